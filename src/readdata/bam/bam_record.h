// The in-memory BAM alignment record and the small C-style toolkit on it.
//
// A record is the 32 fixed bytes of a BAM alignment, unpacked into fields, plus one
// owned heap buffer with the variable part laid out exactly as in a BAM file:
//
//   data: | name + NUL | CIGAR (n_cigar x u32) | bases (4 bit, (l_qseq+1)/2) |
//         | quals (l_qseq bytes, 0xff first = absent) | aux fields (l_aux bytes) |
//         0         l_qname                                      dataLength <= capacity
//
// CIGAR words are length << 4 | op, op indexing "MIDNSHP=XB". Bases are codes into
// "=ACMGRSVTWYHKDBN", first base in the high nibble. Aux fields are two tag
// characters, a type character and the value.
//
// Coordinates are 0-based; ends are exclusive.
//
// Ownership: a record owns `data` and frees it when destroyed; copying is explicit
// (`bam_clone`, `bam_assign`). Anything that grows or shrinks the buffer (append,
// remove, assign) may move it, so pointers into the data are stale after.
//
// Alignment: the buffer is placed `alignShift` (0..3) bytes into its allocation so
// that the CIGAR words behind the name are 4-byte aligned and can be read as
// uint32_t. Allocate, grow and free `data` only through the functions below
// (bam_reserve, bam_reserve_exact, bam_relayout), never with malloc/free directly.
//
// Functions below assume a well-formed record (one that came through
// `bam_decode_record` or was built with `bam_build_record`); aux walks never step
// beyond `dataLength`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "readdata/reference/locus.h"

namespace galvorin {

struct bam1_t {
  // The BAM fixed part, in file order (the file packs bin/mapq/l_qname and
  // flag/n_cigar into two words; see bam_decode_record).
  int32_t tid = -1;
  int32_t pos = -1;
  uint16_t bin = 0;
  uint8_t mapq = 0;
  uint8_t l_qname = 0;
  uint16_t flag = 0;
  uint16_t n_cigar = 0;
  int32_t l_qseq = 0;
  int32_t mtid = -1;
  int32_t mpos = -1;
  int32_t isize = 0;
  // The variable part.
  int32_t l_aux = 0;
  int32_t dataLength = 0;
  int32_t capacity = 0;
  uint8_t* data = nullptr;
  uint8_t alignShift = 0;  // data - start of its allocation

  bam1_t() = default;
  ~bam1_t();
  bam1_t(const bam1_t&) = delete;
  bam1_t& operator=(const bam1_t&) = delete;
  bam1_t(bam1_t&& o) noexcept;
  bam1_t& operator=(bam1_t&& o) noexcept;

  // Views into the data (valid until the buffer changes).
  char* qname() const { return reinterpret_cast<char*>(data); }
  uint32_t* cigar() const { return reinterpret_cast<uint32_t*>(data + l_qname); }
  uint8_t* seq() const { return data + l_qname + 4 * n_cigar; }
  uint8_t* qual() const { return seq() + (l_qseq + 1) / 2; }
  uint8_t* aux() const { return qual() + l_qseq; }
};

// Bytes of the packed fixed part in a BAM file.
constexpr int kBamCoreSize = 32;

// CIGAR helpers. Unknown op codes (10..15) print as '?' and consume nothing.
constexpr const char* kCigarOps = "MIDNSHP=XB";
enum CigarOp : uint32_t {
  CIGAR_MATCH = 0, CIGAR_INS = 1, CIGAR_DEL = 2, CIGAR_REF_SKIP = 3, CIGAR_SOFT_CLIP = 4,
  CIGAR_HARD_CLIP = 5, CIGAR_PAD = 6, CIGAR_EQUAL = 7, CIGAR_DIFF = 8, CIGAR_BACK = 9,
};
inline uint32_t cigarOp(uint32_t c) { return c & 0xf; }
inline uint32_t cigarLen(uint32_t c) { return c >> 4; }
inline char cigarOpChar(uint32_t c) { return cigarOp(c) < 10 ? kCigarOps[cigarOp(c)] : '?'; }
// Two bits per op (table 0x3C1A7): bit 0 consumes the read, bit 1 the reference.
inline bool cigarConsumesQuery(uint32_t c) { return (0x3C1A7u >> (2 * cigarOp(c))) & 1; }
inline bool cigarConsumesRef(uint32_t c) { return (0x3C1A7u >> (2 * cigarOp(c))) & 2; }

// Base letters by 4-bit code, and the complement letter of each code.
constexpr const char* kBaseLetters = "=ACMGRSVTWYHKDBN";
constexpr const char* kBaseComplements = "=TGKCYWBASRDMHVN";
// The 4-bit code of a letter; 0 ('=') for letters outside the table.
uint8_t baseCode(char letter);

// The standard BAI bin of a record covering [beg, end) (reg2bin of beg and end - 1).
uint16_t bam_reg2bin(uint32_t beg, uint32_t end);

// Reference end: pos plus the reference lengths of the CIGAR, B elements stepping back.
// A record without CIGAR gives pos.
Locus bam_ref_end(const bam1_t* record);

// Decodes the l_qseq bases into letters (out holds l_qseq chars, not NUL-terminated).
// With revcomp and a reverse-strand record the result is the reverse complement.
void bam_get_bases(const bam1_t* record, char* out, bool revcomp);
// Packs l_qseq letters into the base area (zeroed first).
void bam_set_bases(bam1_t* record, const char* letters, bool revcomp);

// Pointer to the type byte of the first aux field with that tag, or null.
uint8_t* bam_find_tag(const bam1_t* record, const char tag[2]);
// Appends one aux field of `length` value bytes; grows the buffer to a power of two.
void bam_append_tag(bam1_t* record, const char tag[2], char type, int length, const void* value);
// Removes the field whose type byte is `typePointer`.
void bam_remove_tag(bam1_t* record, uint8_t* typePointer);
void bam_remove_pg(bam1_t* record);
// Bytes of one aux field (tag, type, value) starting at `field`, never beyond `limit`;
// -1 when the field does not fit.
int64_t bam_aux_field_size(const uint8_t* field, const uint8_t* limit);

// Typed values of a field given by its type byte.
int bam_tag_int(const uint8_t* typePointer);
char bam_tag_char(const uint8_t* typePointer);
const char* bam_tag_string(const uint8_t* typePointer);

// SAM text of one field (given by its first tag byte), at most `size` bytes including
// the NUL: "XX:A:c", "XX:i:5", "XX:f:%f", "XX:d:%lf", "XX:Z:text", "XX:B:-". Nothing
// for other types. Returns the length written (snprintf semantics, 0 for nothing).
int bam_format_tag(char* buffer, size_t size, const uint8_t* field);
// Full SAM text of one field as samtools prints it, B arrays with their values
// ("XX:B:c,1,-2"), floats with %g. Bounded by `limit`; false when the field is damaged.
bool bam_format_tag_sam(std::string& out, const uint8_t* field, const uint8_t* limit);
// Pointers to the first byte (tag) of every aux field, in order.
void bam_list_tags(const bam1_t* record, std::vector<uint8_t*>& fields);

bam1_t* bam_clone(const bam1_t* record);
void bam_assign(bam1_t* dst, const bam1_t* src);
// Frees a record made by bam_clone or new (buffer included); null is ignored.
void bam_free(bam1_t* record);
struct BamRecordDeleter {
  void operator()(bam1_t* r) const { bam_free(r); }
};
using BamRecordPtr = std::unique_ptr<bam1_t, BamRecordDeleter>;

// Fills a record from parts. `quals` null writes 0xff; `cigar` and `aux` may be null
// when their counts are 0. Returns 0, or -1 when the buffer cannot be grown (the record
// is left as it was). A name longer than 254 characters cannot be stored (its length
// with the NUL is one byte) and throws std::invalid_argument.
int bam_build_record(bam1_t* record, const char* name, int nameLength, uint16_t flag, int32_t tid,
                     int32_t pos, int32_t end, uint8_t mapq, int nCigar, const uint32_t* cigar,
                     int32_t mtid, int32_t mpos, int32_t isize, int32_t length, const char* bases,
                     const uint8_t* quals, int auxLength, const uint8_t* aux);

// Makes two mates' mate-unmapped and mate-reverse bits agree with the other's flags.
void bam_sync_mate_flags(uint16_t& flag1, uint16_t& flag2);
// Insert size of mate 1 relative to mate 2 (5' to 5', 0 when unmapped or on other contigs).
int bam_calc_isize(int32_t tid1, uint16_t flag1, int32_t pos1, int32_t end1, int32_t tid2,
                   uint16_t flag2, int32_t pos2, int32_t end2);

// Bit of ignoreMask that skips the insert-size comparison.
constexpr uint32_t kCompareIgnoreIsize = 0x10000000;
int bam_compare_core(const bam1_t* a, const bam1_t* b, bool skipTid, uint32_t ignoreMask);
// depth 0: core; 1: + CIGAR/bases/quals; 2-3 with tags: the listed tags; 4: all tags but
// the listed ones, order-insensitive; otherwise: the raw aux bytes.
int bam_compare_records(const bam1_t* a, const bam1_t* b, int depth, const std::vector<std::string>* tags,
                        int* coreResult, bool skipTid, uint32_t ignoreMask);

// Decodes one BAM alignment block (the bytes behind its 4-byte length: the 32-byte
// core and the variable data) into `record`, reusing its buffer (grown to a power of
// two). Every length is checked against the block before use. Returns null on
// success, else a short description of what is wrong (the record is then unusable
// until decoded again).
const char* bam_decode_record(const uint8_t* block, size_t blockLength, bam1_t* record);
// Packs the fixed fields into the 32-byte file form, and back.
void bam_encode_core(const bam1_t* record, uint8_t out[kBamCoreSize]);
void bam_decode_core(const uint8_t in[kBamCoreSize], bam1_t* record);
// Checks the variable data of a record whose core and `dataLength` bytes of data are in
// place (name, CIGAR, bases, qualities and aux walk all inside the data; CIGAR read
// length equals l_qseq when both are present) and sets l_aux. Null when sound, else
// what is wrong.
const char* bam_check_record(bam1_t* record);
// Makes the buffer hold at least `need` bytes (power-of-two growth, contents kept);
// false when it cannot be allocated.
bool bam_reserve(bam1_t* record, int64_t need);
// The same, growing to exactly `need` bytes.
bool bam_reserve_exact(bam1_t* record, int64_t need);
// Re-places the buffer for the current l_qname so that the CIGAR is aligned. The
// contents are not moved: call it after setting l_qname and before writing the data.
void bam_relayout(bam1_t* record);

}  // namespace galvorin
