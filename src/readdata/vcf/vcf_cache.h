// VCFCache: block-cached, indexed reading of a coordinate-sorted VCF or gVCF file,
// window by window.
//
// The caller selects a contig and asks for windows [start, end) that (mostly) move
// forward. The cache keeps every line of the contig that overlaps the window, parsed
// in place inside large text blocks:
//
//   block list (FIFO):  [blk 0: lines...][blk 1: lines...][blk 2: lines... free]
//   events (deque):      ^ev ^ev ^ev      ^ev ^ev          ^ev ^ev
//
// As the window moves on, blocks whose every event ends at or before the new start
// are recycled, and only what lies past the cached end is read: sequentially (no
// seek, no index) when the new window starts within VCFCACHE_MINSKIP bases of the
// cached end, through the index otherwise. A fill stops after the first event that
// starts at or beyond the window's end, so the cache normally holds one event
// beyond the window. A window starting before the cached one resets the cache.
//
// Normal-size blocks are recycled through a per-thread free list (no lock on the
// reading path). A line longer than a block doubles this cache's block size, up to
// MAX_VCF_RECORD_SIZE.
//
// Ownership and threads: one cache per file per algorithm; every engine uses its own
// clone(), which shares the parent's GenomeIndex (only read) and has its own stream,
// blocks and events. Clones must be destroyed before their parent.
// Errors: std::runtime_error with formatError texts naming the file. After an error
// thrown while reading, the cache may only be destroyed.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "readdata/reference/locus.h"
#include "readdata/vcf/genome_index.h"

namespace galvorin {

class IOHandle;
class FAHandle;
class VCFHeader;

class VCFCache {
 public:
  // One data line parsed in place. The tabs ending CHROM .. INFO and the one after
  // FORMAT are replaced by NUL, so those columns are C strings; the sample columns
  // stay one tab-separated string. Missing columns point at the line's closing NUL.
  struct Event {
    char* line = nullptr;
    int32_t start = 0;  // POS - 1
    int32_t end = 0;    // INFO END when present, else start + strlen(REF)
    uint32_t id = 0, ref = 0, alt = 0, qual = 0, filter = 0, info = 0, format = 0, samples = 0;

    // 0, or -1 for a line with fewer than three columns.
    int parse(char* text);
    // After parse, the checks every reader of a file relies on: a POS of digits only,
    // the eight fixed columns present and none empty, an END that is a number not
    // before POS, one sample column per header sample after a FORMAT column (none
    // when the header names no sample), and for variants a QUAL that is "." or a
    // number. 0 when sound, else one of the kBad* codes. REF and ALT alleles made of
    // bases alone are upper-cased in place, so that lower-case files compare like
    // upper-case ones.
    int validate(size_t headerSamples, bool variants = true);
    static constexpr int kBadPos = -3, kMissingColumn = -4, kBadEnd = -5, kEndBeforePos = -6, kBadQual = -7,
                         kSampleColumns = -8;
    // The sample columns of the line (0 without any).
    size_t sampleColumns() const;
    const char* chrom() const { return line; }
    const char* idText() const { return line + id; }
    const char* refText() const { return line + ref; }
    const char* altText() const { return line + alt; }
    const char* qualText() const { return line + qual; }
    const char* filterText() const { return line + filter; }
    const char* infoText() const { return line + info; }
    const char* formatText() const { return line + format; }
    const char* samplesText() const { return line + samples; }
  };

  struct Stats {
    uint64_t fills = 0, seeks = 0, records = 0, skipped = 0, dropped = 0, fetched = 0;
    uint64_t cbn = 0;  // most blocks held at once
    uint64_t cbs = 0;  // largest block allocated
  };

  // What the lines hold: variants, or (kOther) records of another kind that borrow
  // the VCF layout and its index, whose QUAL column is no quality (score-info files,
  // the SV evidence files).
  enum class Content { kVariants, kOther };
  // Opens and checks the file (its header as checkVcfHeader does) and loads its
  // index.
  VCFCache(const char* path, const GenomeIndex::Param& param, Content content = Content::kVariants);
  ~VCFCache();
  VCFCache(const VCFCache&) = delete;
  VCFCache& operator=(const VCFCache&) = delete;

  // A cache on the same file sharing this cache's index (one per engine).
  std::unique_ptr<VCFCache> clone() const;

  // Selects the contig whose events are read; null deselects. A contig the index does
  // not know makes every later fetch empty.
  void setContig(const char* contig);
  // Makes [start, end) of the current contig available.
  void fetch(Locus start, Locus end);
  // Appends the cached events overlapping [start, end). The pointers stay valid until
  // the window moves past them, the contig changes or the cache is destroyed.
  void getEvents(Locus start, Locus end, std::vector<const Event*>& out);

  // Fills header from the start of the file; the stream position is restored.
  bool readHeader(VCFHeader& header);
  // Reads the header and the first data line; buffer receives the event followed by
  // the line's text. Null when there is no data line.
  const Event* readFirstEvent(VCFHeader& header, std::vector<char>& buffer);
  // The index's contig list, with lengths taken from the header where the index has
  // none.
  const std::vector<Contig>& getContigs();
  // Compatibility of the file's contig lines with the reference contigs (index maps
  // a reference name to its position), and of the contigs that hold records: none of
  // them in the reference fails, some missing warn once with their count, and
  // (checkContigs only, which reads each contig's last stretch) records past their
  // contig's end warn once with theirs, unless the reader copies them (pastEndCopied).
  // Messages go to standard error.
  bool checkContigs(const std::vector<Contig>& reference, const std::map<std::string, int>& referenceIndex,
                    bool strict, bool pastEndCopied = false);
  bool compareContigs(VCFHeader& header, const std::vector<Contig>& reference,
                      const std::map<std::string, int>& referenceIndex, bool strict);
  // For readers that count or copy every record: a record at POS 0 (a telomere, before
  // the contig's first base, start -1) is then handed out with every window that
  // starts at 0, although it overlaps no base. Other readers never see one. Clones
  // keep the setting.
  void keepPositionZero(bool keep) { keepPositionZero_ = keep; }
  // Own block size: the power of two above n's highest set bit, when larger than the
  // process-wide size. Only while the cache holds no block.
  void setCacheBlockSize(unsigned n);

  const std::string& path() const { return path_; }
  GenomeIndex* index() const { return index_; }
  const Stats& stats() const { return stats_; }
  Locus windowStart() const { return windowStart_; }
  Locus windowEnd() const { return windowEnd_; }
  bool sequential() const { return sequential_; }
  size_t blockCount() const { return nblocks_; }
  unsigned blockSize() const { return blockSize_; }

  // Process-wide settings (read from the environment once).
  static unsigned maxRecordSize();
  static unsigned normalBlockSize();
  static unsigned minSkip();
  // The environment value parser: base-10 number with an optional K/M/G suffix; the
  // default for anything else or a value <= 0.
  static unsigned parseSetting(const char* text, unsigned fallback);

  struct Block;

 private:
  VCFCache(const VCFCache& parent, int);
  void fill(Locus from, Locus to, Locus prevEnd);
  void dropAll();
  Block* newBlock();
  void retire(Block* b);
  void recycle(Block* b);

  std::string path_;
  GenomeIndex* index_ = nullptr;
  std::unique_ptr<IOHandle> handle_;
  bool borrowed_ = false;
  GenomeIndex::ContigIndex* current_ = nullptr;
  Locus windowStart_ = 0;
  Locus windowEnd_ = 0;
  std::deque<Event> events_;
  bool sequential_ = false;
  Stats stats_;
  Stats* parent_ = nullptr;
  Block* head_ = nullptr;
  Block* tail_ = nullptr;
  size_t nblocks_ = 0;
  unsigned blockSize_ = 0;
  size_t headerSamples_ = 0;  // sample columns of the file's "#CHROM" line
  bool variants_ = true;
  bool keepPositionZero_ = false;
  bool lastLineEnds_ = false;  // the end of the data ends a last line without newline
};

// Iterates the INFO items (sample < 0) or the FORMAT keys paired with sample column
// `sample` of one event. Keys and values point into the event's text and are bounded
// by their lengths, not NUL-terminated.
class VCFFieldIterator {
 public:
  // Positions on the first item; index() is -1 when there is none.
  void init(const VCFCache::Event* event, int sample);
  // Moves to the next item; false (index -1) once exhausted.
  bool next();

  int index = -1;
  const char* key = nullptr;
  int keyLength = 0;
  const char* value = nullptr;
  int valueLength = 0;
  // Sample mode: false for a key past the end of a sample column shorter than FORMAT
  // (value is then empty and points at the column's end).
  bool present = true;

 private:
  const VCFCache::Event* event_ = nullptr;
  int sample_ = -1;
  const char* columnEnd_ = nullptr;
};

// The header checks every reader of a VCF file relies on, made when the file is
// opened: a "#CHROM" line (without it the columns, and so the samples, are unknown),
// and sample names that are unique and hold no control character (they are written
// to outputs' column lines and tables). Throws an Error naming the file.
void checkVcfHeader(const VCFHeader& header, const char* path);

// The record check every reader makes (VCFCache::Event::parse and validate), for
// readers that read the lines themselves: `text` is one data line without its line
// end, cut up in place. Throws the Error a VCFCache would throw for the line.
void checkVcfRecord(char* text, size_t headerSamples, const char* path, bool variants = true);
// The same check of a line read elsewhere: a line that plainly passes is seen in one
// pass without a copy; any other is copied into `scratch` and checked as above, so the
// Error is the same.
void checkVcfRecord(std::string_view line, size_t headerSamples, const char* path, std::string& scratch,
                    bool variants = true);
// True only for a line that checkVcfRecord accepts: every column in its common form
// (a POS and an END of at most nine digits, a QUAL of digits or "."), no NUL. False
// for every line it refuses and for the uncommon forms it may accept.
// With `fields`, a line that passes has its fixed columns' places and its POS put
// there, so that a reader needs no search of its own.
struct VcfRecordColumns {
  size_t tabs[7];   // the tabs that end CHROM, POS, ID, REF, ALT, QUAL and FILTER
  int64_t pos = 0;  // POS
  int64_t soleEnd = 0;  // the END of an INFO that is "END=n" alone; 0 for any other
};
bool vcfRecordPlainlySound(std::string_view line, size_t headerSamples, bool variants = true,
                           VcfRecordColumns* fields = nullptr);

// The message of every reader for a file whose records are not sorted: the record at
// chrom:pos (1-based, as written) comes after the one at prevChrom:prevPos. Names
// the command that sorts the file.
std::string vcfUnsortedMessage(const char* path, const std::string& chrom, int64_t pos, const std::string& prevChrom,
                               int64_t prevPos);
// For a file that cannot be read through an index: its first pair of records out of
// order (a position going back, or a contig coming back), thrown as an Error with
// vcfUnsortedMessage; nothing when the records are sorted or the file cannot be read.
void refuseUnsortedVcf(const char* path);

// The form every reader needs, checked before a file is opened: BGZF where it is
// compressed, and a plain file with its index. Throws an Error naming the command
// that makes an indexed VCF.
void checkVcfFileForm(const char* path);

// Whether the end of the data of `in` (opened on `path`) is the end of the file as
// written: a local BGZF file ending with its end-of-file block. Only then may the last
// line lack its newline (a record, as htslib reads it); elsewhere that is a file cut
// short.
bool isWholeFile(const char* path, IOHandle* in);

// The head check every reader makes when it opens a file, from the stream's start: a
// VCF 4 fileformat line (a BCF file is refused with the command that converts it),
// then the header, read into `header` and checked as checkVcfHeader does. The stream
// is left at the first data line. Returns the number of samples.
size_t readCheckedVcfHeader(IOHandle* in, const char* path, VCFHeader& header);

// The contig check of a VCF option against the reference: true with no reference;
// otherwise the file's contig lines must agree with the reference (strict: a contig
// the reference lacks is an error too).
bool checkVcfContigs(FAHandle* reference, const char* path, bool strict, bool pastEndCopied = false);

}  // namespace galvorin
