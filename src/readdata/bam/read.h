// Read: the aligned read every read-based algorithm sees, and BAMRead, the read built
// from one in-memory BAM (or CRAM) record.
//
// Flags: the 16-bit BAM flag plus an 8-bit extended flag byte; the combined word
// (extFlags << 16) | flag is what read flag masks test. Bit i of the combined word is
// named by letter i of kReadFlagLetters ("pPuUrR12sqdS----MFN0C").
//
// A BAMRead owns one buffer: [record data, dataLength bytes][room for `length` decoded
// bases]. name, cigar and quals point into the record data; bases stays null until
// getBases() decodes them into the room behind the data, so decoding never allocates.
//
// Thread-safety: a read belongs to the thread whose read cache made it; getBases and
// addBIBD modify it without locks.
#pragma once

#include <cstdint>
#include <string>

#include "readdata/bam/bam_record.h"

namespace galvorin {

struct ReadGroupRecord;  // the merged header's read-group record (header merge)

// BAM flag bits.
namespace bamflag {
constexpr uint16_t kPaired = 0x1;
constexpr uint16_t kProperPair = 0x2;
constexpr uint16_t kUnmapped = 0x4;
constexpr uint16_t kMateUnmapped = 0x8;
constexpr uint16_t kReverse = 0x10;
constexpr uint16_t kMateReverse = 0x20;
constexpr uint16_t kRead1 = 0x40;
constexpr uint16_t kRead2 = 0x80;
constexpr uint16_t kSecondary = 0x100;
constexpr uint16_t kQcFail = 0x200;
constexpr uint16_t kDuplicate = 0x400;
constexpr uint16_t kSupplementary = 0x800;
}  // namespace bamflag

// Extended flag bits (the byte above the BAM flag in the combined word).
namespace extflag {
constexpr uint8_t kBadMate = 1;      // paired, mate mapped, mate on another contig
constexpr uint8_t kMalformed = 2;    // defined; never set when a read is made
constexpr uint8_t kNoMapQual = 4;    // mapq 255
constexpr uint8_t kZeroMapQual = 8;  // mapq 0
constexpr uint8_t kBadCigar = 16;    // defined; never set when a read is made
}  // namespace extflag

// Letter of combined-flag bit i (21 bits); '-' for bits 12..15.
constexpr const char* kReadFlagLetters = "pPuUrR12sqdS----MFN0C";
constexpr int kReadFlagBits = 21;
// Name of combined-flag bit i ("paired", ..., "badCigar"), null for bits 12..15 and
// beyond 20.
const char* readFlagName(int bit);
// The letters of a mask from the highest bit down, '-' for clear bits: 12 characters
// (bits 11..0), or 21 (bits 20..0) when mask >= 0x10000. `buffer` holds 22 bytes.
// Returns buffer.
char* readFlagMaskString(uint32_t mask, char* buffer);

// "%u%c" per element; empty for no elements.
std::string cigarToString(int count, const uint32_t* elements);

class Read {
 public:
  const char* name = nullptr;
  char* bases = nullptr;
  uint8_t* quals = nullptr;
  int32_t length = 0;
  uint8_t mapq = 0;
  uint8_t extFlags = 0;
  uint16_t flag = 0;
  int32_t tid = -1;
  Locus pos = 0;
  Locus end = 0;
  int32_t mateTid = -1;
  int32_t matePos = -1;
  int32_t isize = 0;
  uint32_t* cigar = nullptr;
  int32_t nCigar = 0;
  int32_t inputIndex = 0;
  const ReadGroupRecord* readGroup = nullptr;

  Read() = default;
  virtual ~Read();
  Read(const Read&) = delete;
  Read& operator=(const Read&) = delete;

  virtual const char* getBases() { return bases; }
  // Whether getBases() gives letters, without decoding them.
  virtual bool hasBases() const { return bases != nullptr; }
  virtual const uint8_t* getQuals() { return quals; }
  // Base-insertion / base-deletion quality strings (`length` characters, not
  // NUL-terminated). The base versions give the shared run of 'N' (nRun(length)).
  virtual const char* getBI();
  virtual const char* getBD();
  // Makes sure BI and BD strings are stored with the read; the base does nothing.
  virtual void addBIBD() {}
  // Writes the read as a record: core from the fields, data = name, CIGAR, packed
  // getBases(), getQuals(); no aux. Throws std::invalid_argument for a name longer
  // than 254 characters (it cannot be stored).
  virtual void toBam(bam1_t& record);
  // Sets the fields from a record, pointing into its data (bases = null).
  virtual void fromBam(const bam1_t& record);
  // The record toBam copies from, for a writer that writes it in place (with tid,
  // mateTid and flag from the fields and no "PG" field, as toBam gives it); null when
  // toBam builds the record from the fields.
  virtual const bam1_t* storedRecord() const { return nullptr; }

  int32_t getLength() const { return length; }
  uint32_t combinedFlag() const { return (uint32_t(extFlags) << 16) | flag; }
  bool isReverse() const { return flag & bamflag::kReverse; }
  bool isUnmapped() const { return flag & bamflag::kUnmapped; }

  // Names of tid / mateTid in the merged header's contigs (through readGroup); null
  // without a read group, for a negative index or one beyond the contig list.
  const char* contigName() const;
  const char* mateContigName() const;
  std::string cigarString() const { return cigarToString(nCigar, cigar); }

  // Order of two reads at one position: forward strand first, then name, flag, mapq,
  // mateTid, matePos, isize. Position and contig are not compared.
  int compare(const Read& other) const;

  // The shared run of 'N' characters (not NUL-terminated), at least max(atLeast,
  // kNRunLength) long; it grows for longer reads, and a run handed out stays valid.
  static const char* nRun(int64_t atLeast = kNRunLength);
  static constexpr int kNRunLength = 4096;
};

class BAMRead : public Read {
 public:
  // Copies `src` (and, with wantBIBD, appends missing BI/BD tags of 'N' x length).
  BAMRead(const bam1_t& src, const ReadGroupRecord* readGroup, bool wantBIBD, int inputIndex);
  ~BAMRead() override;

  // Reads are made and freed by the million on every walker: the objects and their
  // record buffers come from, and go back to, free lists of the thread at hand.
  static void* operator new(size_t size);
  static void operator delete(void* p, size_t size);

  const char* getBases() override;
  bool hasBases() const override { return true; }
  const char* getBI() override;
  const char* getBD() override;
  void addBIBD() override;
  // Copies the stored record but takes tid, mateTid and flag from the fields, and drops
  // a "PG" aux field.
  void toBam(bam1_t& record) override;
  const bam1_t* storedRecord() const override { return &record_; }

  const bam1_t& record() const { return record_; }
  int32_t biOffset() const { return biOffset_; }
  int32_t bdOffset() const { return bdOffset_; }

 private:
  void appendNTag(const char tag[2], int32_t* offset);
  // Keeps usable BI/BD fields, replaces unusable ones and appends missing ones (room
  // reserved by the caller); sets the offsets.
  void placeBIBD();
  void printFlagged() const;

  bam1_t record_;
  int32_t biOffset_ = 0;
  int32_t bdOffset_ = 0;
};

}  // namespace galvorin
