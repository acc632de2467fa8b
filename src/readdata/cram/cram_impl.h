// CRAMImpl: CRAM files through the BAMHandle interface, read as BAM files are (the
// open factory builds one for every input that begins with the CRAM magic), and
// CramIndex, the .crai rows that position a region. The handle decodes nothing
// itself: every operation is a call into the engine (cram_decode, cram_io), with the
// reference bases from the process-wide CramRef of the attached reference.
//
// Errors throw std::runtime_error naming the file and the engine's reason; a file
// that fails while it is read ends the run rather than its reads.
// Thread-safety: one thread per handle; threads read through reopen() copies.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "readdata/bam/bam_handle.h"
#include "readdata/bam/bam_index.h"
#include "readdata/cram/cram_index_helper.h"
#include "readdata/cram/cram_structs.h"

namespace galvorin {

class CramRef;

// One .crai row: a slice (or, in multi-reference slices, one reference's run of it).
// In the per-reference tree (cram_index_tree) a row also holds the later rows that lie
// inside it, and a root per reference holds the reference's top-level rows.
struct cram_index_entry {
  int32_t refid = 0;
  int32_t start = 0;  // 1-based
  int32_t span = 0;
  int64_t offset = 0;  // container offset
  int32_t slice = 0;   // slice offset (landmark) in the container
  int32_t size = 0;
  int32_t end = 0;     // start + span - 1 (tree only)
  int32_t line = 0;    // line of the .crai it was read from (0: built)
  std::vector<cram_index_entry> nested;  // tree only
};

// The tree of rows given in file order: slot r + 1 is the root of reference r, slot 0
// that of the unplaced rows (-1). Rows are expected grouped by reference; rows of a
// reference that comes again after another one replace its earlier rows.
std::vector<cram_index_entry> cram_index_tree(const std::vector<cram_index_entry>& rows);
// The row to start reading reference refid at 1-based position pos: the first
// top-level row containing pos; else, when a row starting after pos comes first, the
// one before it (or that first row); else the last row. Null for a reference without
// rows (or out of the table).
const cram_index_entry* cram_index_query(const cram_index_entry* table, int32_t size, int32_t refid, int32_t pos);
// The range option's positioning with the table installed in fd (cram_install_index):
// to the container of the row cram_index_query gives for (range refid, range start),
// the loaded container dropped. 0, or -1 when no row or the seek fails.
int cram_seek_to_refpos(cram_fd* fd, const cram_range* range);

class CramIndex : public BamIndexBase {
 public:
  struct IndexQueryResult : BamIndexBase::IndexQueryResult {
    const cram_index_entry* entry = nullptr;
  };
  explicit CramIndex(const std::string& path) : BamIndexBase(path, "0") {}
  // Loads the index of the CRAM at path (see load); a level above 1 first rebuilds
  // path.crai by reading the whole file with reference (cram_index_build) and derives
  // path.bai from it (cram_bai_from_rows). Throws as load and CRAMImpl::buildIndex do.
  CramIndex(const std::string& path, FAHandle* reference, const std::string& level);
  void finish() override {}
  // Serving a .crai: the first slice (file order) of tid that does not end before beg
  // (0-based); tid -1: the first slice of unplaced reads. 0, or -1 with no entry when
  // there is none. Serving a .bai: its chunks (virtual offsets: container offset << 16
  // | slice number); tid -1: one chunk at the unplaced reads.
  int query(int32_t tid, uint32_t beg, uint32_t end, BamIndexBase::IndexQueryResult* result) override;
  // From the served .bai, else from the rows' tree (a slot per reference).
  int recordsOn(int32_t tid) const override;
  // From the served .bai; a .crai's rows are not read for it (the index cannot tell).
  bool recordStretches(int32_t tid, std::vector<std::pair<uint32_t, uint32_t>>& out) const override;
  // path + ".crai" or path + ".bai" (also remote ones), the .crai first unless the
  // environment variable cram_index_crai_first is 0. A .crai may be gzip-compressed (in
  // any number of members; one cut short throws "Failed to read index file") or plain
  // text. Throws when neither can be found, or the one found cannot be read.
  void load(const std::string& cramPath);
  // Only path + ".crai".
  void loadCrai(const std::string& cramPath);
  // Parses .crai text; throws, naming `file` and the line, for a malformed row and
  // for rows out of file order: container offsets (and slice offsets within one
  // container) going back, a reference coming back after another or after the
  // unplaced rows, or starts going back within a reference; and a reference id not
  // below `references` when that is set. Blank lines are skipped.
  void parse(const std::string& text, const std::string& file);
  // The loaded rows against the CRAM file they index: every slice must lie behind the
  // header (firstContainer) and inside the file's fileSize bytes (not checked when
  // the size is negative, as for a stream of unknown length). Throws naming the .crai.
  void checkRows(int64_t firstContainer, int64_t fileSize) const;
  // The loaded rows against the containers of fd (positioned anywhere; its position
  // and read state are kept): the first and last rows must each name a container that
  // begins at their offset and holds a slice at their landmark, and behind the last
  // row's container (or behind the header, when there is no row) may only come the
  // file's end or containers of unplaced reads. A served .bai must know a slice when
  // the file's first container holds placed reads. Throws naming the index and the CRAM.
  // Rows without unplaced ones, followed by unplaced reads, get the first slice of those
  // in the tree, so that they are read.
  void checkContainers(cram_fd* fd);
  std::vector<cram_index_entry> rows;
  std::vector<cram_index_entry> tree;  // cram_index_tree(rows)
  std::string craiPath;  // the .crai the rows came from, for messages
  // The CRAM file's reference count when known (-1: not checked): a row of a reference
  // beyond it is refused, before the tree gives it a slot.
  int32_t references = -1;
  std::unique_ptr<BamIndex> bai;  // set when a .bai is served instead of the rows
};

// Derives a .bai at baiPath from .crai rows (file order) for nref contigs: one entry per
// slice at its slice virtual offset. Rows after the first unplaced one are not indexed.
// False (with the skip message on stderr, nothing written) when a slice lies beyond
// the BAI's bin space.
bool cram_bai_from_rows(const std::vector<cram_index_entry>& rows, const std::string& baiPath, int32_t nref);

// The .crai rows of a whole file read from its first container on: one per slice, and
// in multi-reference slices one per run of records on one reference (the slice is
// decoded for them). Every slice must begin at its landmark and every container end
// at its length; with checkRecordCounter, each container's record counter must equal
// the records before it (a message names the file). 0, or -1 with the engine's error
// flags set.
int cram_index_rows(cram_fd* fd, std::vector<cram_index_entry>& rows, bool checkRecordCounter = false);

// Writes name + ".crai" (gzip) for the file of fd, positioned at its first data
// container; the record-counter check is on when the environment variable
// cram_check_record_counter exists. 0, or -1 (messages on stderr; error flags set
// unless the .crai could not be created).
int cram_index_build(cram_fd* fd, const char* name);

class CRAMImpl : public BAMHandle {
 public:
  class FetchState : public BAMHandle::FetchState {
   public:
    explicit FetchState(CRAMImpl* h) : BAMHandle::FetchState(h) {}
    void fetch(int32_t tid, int32_t beg, int32_t end, int32_t minStart) override;
    bool next() override;

   private:
    // Refuses a record that sorts before the one read before it in this walk: a region
    // walk would take it for one before its region and lose it.
    void checkOrder(const bam1_t* r);

    // The last placed record read since the walk last jumped (a fresh seek).
    int32_t lastTid_ = -1;
    int32_t lastPos_ = -1;
  };

  explicit CRAMImpl(const std::string& path);
  CRAMImpl(IOHandle* io, const std::string& path);
  ~CRAMImpl() override;

  int open(const char* mode) override;
  int close() override;
  void setReference(FAHandle* ref) override;
  // The "cram_read_options" / "cram_write_options" map of the handle's mode: unknown
  // keys (all of them, after the help) and refused values raise invalid_argument.
  bool setOptions(const std::map<std::string, std::string>& options) override;
  BAMHandle* reopen() override;
  int flushBlocks(thread_coop*, BlockCallback, void*) override { return 0; }
  BAMHandle::FetchState* newFetchState() override { return new FetchState(this); }
  int readHeader() override;
  // Writing: the file definition, the header container (every @SQ line gets its M5)
  // from the header given to setHeader; 0 or negative (not raised).
  int writeHeader() override;
  // Writing: a header gives the engine its own copy (references, read groups), also
  // for part files that never write one.
  void setHeader(RawBamHeader* h) override;
  int seekToUnmapped() override { return seek(-1, -1, -1); }
  int bam_read1(bam1_t*& record) override;
  // Writing: the record goes to the engine's intake; 0 or negative.
  int writeRecord(const bam1_t* record) override;
  int64_t tell() override;
  int flush() override { return 0; }
  void setIndex(BamIndexBase* idx) override;
  int eofBlockSize() const override { return 38; }
  std::string indexSuffix() const override { return ".crai"; }

  // Positions the engine on the first slice of the region (0-based [beg, end)); the
  // new seek status (negative: nothing to read until the next positioning).
  int seek(int32_t tid, int32_t beg, int32_t end);
  // For a container about to be written (encoded, not yet out): one row per slice,
  // with the handle's stream position as container offset, appended to rows; stops at
  // the first slice the engine cannot describe. The number of rows added.
  int addIndexRows(const cram_container* c, std::vector<CramIndexRow>& rows);
  // Writes path + ".crai" from the whole file (cram_index_build); 1, or throws
  // std::runtime_error "Failed to build index for cram %s: %s\n".
  int buildIndex();
  // Writes an encoded container kept from a part file: record counters renumbered from
  // this file's, headers written here and each slice's data bytes copied from `part`
  // (sought to `offset` first when it is not negative). With rows, one row per slice is
  // appended (this file's offset). 0 or -1.
  int writeContainer(cram_container* c, int64_t offset, IOHandle* part, std::vector<CramIndexRow>* rows);
  cram_fd* engine() { return fd_; }

 private:
  [[noreturn]] void failRead();
  cram_fd* fd_ = nullptr;
  int seekStatus_ = 0;
  bool clone_ = false;
  CramRef* cache_ = nullptr;
};

}  // namespace galvorin
