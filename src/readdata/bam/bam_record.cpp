/*
 * Holds, decodes, edits and compares single BAM alignment records. Each record keeps name, CIGAR,
 * packed bases, qualities and aux fields back to back in one heap buffer, whose start is shifted
 * by alignShift so that the CIGAR lies 4-byte aligned. Whoever changes l_qname must call
 * bam_relayout before writing the variable data, since the shift depends on it. A raw block passes
 * through bam_decode_core, relayout, the copy and bam_check_record, which vets the lengths that
 * the accessors rely on. The tag functions share one sizing routine, so a damaged field stops them
 * all at the same place. Pointers to tags point into the buffer and go stale when it grows or a
 * field is removed.
 */
#include "readdata/bam/bam_record.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "base/error_catalog.h"

namespace galvorin {
namespace {

// Smallest power of two at or above n (n > 0), capped at INT32_MAX.
int32_t roundUpPow2(int64_t n) {
  int64_t c = 1;
  while (c < n) c <<= 1;
  return c > INT32_MAX ? INT32_MAX : static_cast<int32_t>(c);
}

// Bytes to skip at the start of the allocation so that shift + l_qname is a multiple of 4, which
// puts the CIGAR on a 4-byte boundary. A name of 6 bytes with its NUL gives 2 (2 + 6 = 8), one of
// 8 gives 0.
uint8_t shiftFor(uint8_t l_qname) { return static_cast<uint8_t>((4 - (l_qname & 3)) & 3); }

// Every allocation holds capacity + 3 bytes, so that any shift fits.
bool growTo(bam1_t* r, int64_t cap) {
  if (cap > INT32_MAX - 3) return false;
  // data points alignShift bytes into the allocation, so realloc must be given the address without
  // the shift. The shift stays the same here, so the old bytes remain valid at the new data
  // pointer.
  uint8_t* base = r->data ? r->data - r->alignShift : nullptr;
  auto* p = static_cast<uint8_t*>(std::realloc(base, static_cast<size_t>(cap) + 3));
  // The old buffer is still owned by r and intact after a failed realloc.
  if (!p) return false;
  r->data = p + r->alignShift;
  r->capacity = static_cast<int32_t>(cap);
  return true;
}

// Grows the buffer so that it holds `need` bytes; false when allocation fails.
bool reserve(bam1_t* r, int64_t need) {
  if (need <= r->capacity && r->data) return true;
  if (need > INT32_MAX - 3) return false;
  // Rounding up to a power of two keeps repeated appends from reallocating each time: a need of
  // 700 gives a capacity of 1024.
  return growTo(r, roundUpPow2(need < 1 ? 1 : need));
}

// The address to free is the one before the shift, so alignShift must still belong to this buffer.
// capacity is left as it was; a caller that goes on using the record has to set it.
void freeData(bam1_t* r) {
  if (r->data) std::free(r->data - r->alignShift);
  r->data = nullptr;
}

}  // namespace

bool bam_reserve(bam1_t* r, int64_t need) { return reserve(r, need); }

// Like bam_reserve but without the slack, for records that are not expected to grow. A buffer that
// is already large enough is kept, never shrunk.
bool bam_reserve_exact(bam1_t* r, int64_t need) {
  if (need <= r->capacity && r->data) return true;
  return growTo(r, need < 1 ? 1 : need);
}

// Moves only the data pointer, not the bytes: after a change of shift the old contents no longer
// start at data. Call it once l_qname is set and before the variable data is written. Without a
// buffer it just records the shift, which growTo then applies to the new allocation.
void bam_relayout(bam1_t* r) {
  uint8_t s = shiftFor(r->l_qname);
  if (r->data) r->data = r->data - r->alignShift + s;
  r->alignShift = s;
}

namespace {

// Aux values and raw block fields can start at any address, so they are copied out rather than
// read through a cast pointer. Bytes are taken in host order.
template <typename T>
T load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <typename T>
void store(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// Value bytes of one element of a B array, 0 for an unknown subtype.
int arrayElementSize(uint8_t subtype) {
  switch (subtype) {
    case 'A': case 'c': case 'C': return 1;
    case 's': case 'S': return 2;
    case 'i': case 'I': case 'f': return 4;
    default: return 0;
  }
}

// Comparison class of an aux type.
int typeClass(uint8_t t) {
  switch (t) {
    case 'c': case 'C': case 's': case 'S': case 'i': case 'I': return 1;
    case 'f': return 2;
    case 'd': return 3;
    case 'A': return 4;
    case 'Z': case 'H': return 5;
    default: return 0;
  }
}

// Value comparison of two fields given by their type bytes (same tag).
int compareValues(const uint8_t* a, const uint8_t* b) {
  int ca = typeClass(*a), cb = typeClass(*b);
  // Integer types share a class, so the value 5 stored as C equals 5 stored as i. Different
  // classes are ordered by class number, whatever the values.
  if (ca != cb) return ca - cb;
  switch (ca) {
    case 1: {
      int64_t va = bam_tag_int(a), vb = bam_tag_int(b);
      return va < vb ? -1 : va > vb ? 1 : 0;
    }
    case 4: return int(bam_tag_char(a)) - int(bam_tag_char(b));
    case 5: return std::strcmp(reinterpret_cast<const char*>(a + 1), reinterpret_cast<const char*>(b + 1));
    default: return 0;  // f, d and B values compare equal
  }
}

}  // namespace

bam1_t::~bam1_t() { freeData(this); }

bam1_t::bam1_t(bam1_t&& o) noexcept { *this = std::move(o); }

// Takes over the buffer together with its shift, since the two are only meaningful as a pair. The
// source ends up without a buffer and can be destroyed or filled again. The target's old buffer is
// freed first, so data must be null or owned even when the move constructor calls this on a new
// object.
bam1_t& bam1_t::operator=(bam1_t&& o) noexcept {
  if (this == &o) return *this;
  freeData(this);
  tid = o.tid; pos = o.pos; bin = o.bin; mapq = o.mapq; l_qname = o.l_qname; flag = o.flag;
  n_cigar = o.n_cigar; l_qseq = o.l_qseq; mtid = o.mtid; mpos = o.mpos; isize = o.isize;
  l_aux = o.l_aux; dataLength = o.dataLength; capacity = o.capacity; data = o.data; alignShift = o.alignShift;
  o.data = nullptr;
  o.alignShift = 0;
  o.capacity = o.dataLength = o.l_aux = 0;
  return *this;
}

// The table is built once, on the first call. A character that is not in kBaseLetters gets code 0,
// the same as the first letter there.
uint8_t baseCode(char letter) {
  static const auto table = [] {
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 16; ++i) t[static_cast<uint8_t>(kBaseLetters[i])] = static_cast<uint8_t>(i);
    return t;
  }();
  return table[static_cast<uint8_t>(letter)];
}

// Finds the smallest bin that holds all of [beg, end), trying 16 KiB windows first and then
// windows eight times larger at each step; the added constants are the first bin number of each
// level. [100000, 100100) lies in window 6 and gives 4687, while [16380, 16390) crosses a 16 KiB
// edge and gives 585. For a record without position (beg -1, end 0) the cast to 16 bits yields
// 4680.
uint16_t bam_reg2bin(uint32_t beg, uint32_t end) {
  uint32_t e = end - 1;  // unsigned: an empty record at 0 wraps, as the format does
  if ((beg >> 14) == (e >> 14)) return static_cast<uint16_t>(4681 + (beg >> 14));
  if ((beg >> 17) == (e >> 17)) return static_cast<uint16_t>(585 + (beg >> 17));
  if ((beg >> 20) == (e >> 20)) return static_cast<uint16_t>(73 + (beg >> 20));
  if ((beg >> 23) == (e >> 23)) return static_cast<uint16_t>(9 + (beg >> 23));
  if ((beg >> 26) == (e >> 26)) return static_cast<uint16_t>(1 + (beg >> 26));
  return 0;
}

// Exclusive end on the reference: pos plus the lengths of the CIGAR elements that consume
// reference, so pos itself when there is no CIGAR. The sum is kept in 64 bits and clamped on
// return, so pos -1 without CIGAR gives 0.
Locus bam_ref_end(const bam1_t* r) {
  const uint32_t* cig = r->cigar();
  const int n = r->n_cigar;
  int64_t end = r->pos;
  for (int i = 0; i < n; ++i) {
    uint32_t c = cig[i];
    if (cigarOp(c) != CIGAR_BACK) {
      if (cigarConsumesRef(c)) end += cigarLen(c);
      continue;
    }
    // A step back with nothing behind it has no effect on the end.
    if (i == n - 1) break;
    // Step back over the last L read bases before this element.
    const int64_t want = cigarLen(c);
    // passed counts read bases and back counts reference bases; they part at deletions and
    // insertions. For 10M2D4M6B at pos 100 the end is 116 before the step: 4M gives back 4, 2D
    // adds 2, and the last 2 of the 6 bases come from 10M, so back is 8 and the end becomes 108.
    int64_t back = 0, passed = 0;
    bool found = false;
    for (int j = i - 1; j >= 0; --j) {
      uint32_t d = cig[j];
      int64_t len = cigarLen(d);
      if (cigarConsumesQuery(d)) {
        if (passed + len >= want) {
          if (cigarConsumesRef(d)) back += want - passed;
          found = true;
          break;
        }
        passed += len;
      }
      if (cigarConsumesRef(d)) back += len;
    }
    // When fewer than L read bases come before the element, the step goes back to the start of the
    // record.
    end = found ? end - back : r->pos;
  }
  if (end < 0) end = 0;
  if (end > UINT32_MAX) end = UINT32_MAX;
  return static_cast<Locus>(end);
}

// Writes exactly l_qseq letters and no terminating NUL. With revcomp, records flagged 0x10 come
// out reverse-complemented; others are written as stored.
void bam_get_bases(const bam1_t* r, char* out, bool revcomp) {
  const uint8_t* s = r->seq();
  const int n = r->l_qseq;
  if (revcomp && (r->flag & 0x10)) {
    for (int i = 0; i < n; ++i) {
      // Two bases share a byte, the even index in the high four bits: the shift is 4 for even i
      // and 0 for odd i.
      int code = (s[i >> 1] >> ((~i & 1) << 2)) & 0xf;
      out[n - 1 - i] = kBaseComplements[code];
    }
    return;
  }
  int i = 0;
  for (; i + 1 < n; i += 2) {
    uint8_t b = s[i >> 1];
    out[i] = kBaseLetters[b >> 4];
    out[i + 1] = kBaseLetters[b & 0xf];
  }
  // With an odd length the last base sits alone in the high half of its byte.
  if (i < n) out[i] = kBaseLetters[s[i >> 1] >> 4];
}

// Counterpart of bam_get_bases: with the same flag and revcomp, letters from one can be passed to
// the other. l_qname, n_cigar and l_qseq must be set before, as they fix where the bases lie and
// how many are written.
void bam_set_bases(bam1_t* r, const char* letters, bool revcomp) {
  uint8_t* s = r->seq();
  const int n = r->l_qseq;
  // The loop below only ORs bits in, so old contents have to go first. This also leaves the unused
  // half of the last byte at zero for odd lengths.
  std::memset(s, 0, static_cast<size_t>((n + 1) / 2));
  const bool rc = revcomp && (r->flag & 0x10);
  for (int i = 0; i < n; ++i) {
    uint8_t code;
    if (rc) {
      // The complement of a letter's code is the code of the complement letter.
      uint8_t c = baseCode(letters[n - 1 - i]);
      code = baseCode(kBaseComplements[c]);
    } else {
      code = baseCode(letters[i]);
    }
    s[i >> 1] |= static_cast<uint8_t>(code << ((~i & 1) << 2));
  }
}

namespace {

// The tag walks below run several times per record; kept inline there.
// The first NUL in [p, end), or null. Tag strings are mostly a few bytes long, shorter
// than a library call costs: looked at eight bytes at a time while the record holds
// eight more. In (x - 0x01..) & ~x & 0x80.., the lowest flagged byte is x's first zero
// byte (a higher flag may come from a borrow, never a lower one).
inline const uint8_t* findNul(const uint8_t* p, const uint8_t* end) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // Limited to little-endian hosts because the lowest flagged byte must be the first one in
  // memory.
  for (; end - p >= 8; p += 8) {
    uint64_t x;
    std::memcpy(&x, p, 8);
    const uint64_t zero = (x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull;
    // The flag is the top bit of its byte, so the bit index divided by 8 is the byte index: bit 23
    // gives byte 2.
    if (zero) return p + __builtin_ctzll(zero) / 8;
  }
#endif
  for (; p < end; ++p)
    if (*p == 0) return p;
  return nullptr;
}

// Whole size of the field at f, with its two tag letters and type byte, or -1 when it is damaged
// or runs past limit. A one-byte integer gives 4, the string "abc" 7 with its NUL, and an array of
// three s values 3 + 5 + 6 = 14. Accepted sizes are at least 4, so a walk that adds them always
// moves on.
__attribute__((always_inline)) inline int64_t auxFieldSize(const uint8_t* f, const uint8_t* limit) {
  if (limit - f < 3) return -1;
  const int64_t avail = limit - f - 3;
  const uint8_t* v = f + 3;
  int64_t size;
  switch (f[2]) {
    case 'A': case 'c': case 'C': size = 1; break;
    case 's': case 'S': size = 2; break;
    case 'i': case 'I': case 'f': size = 4; break;
    case 'd': size = 8; break;
    case 'Z': case 'H': {
      const uint8_t* nul = findNul(v, v + avail);
      if (!nul) return -1;
      size = nul - v + 1;
      break;
    }
    case 'B': {
      if (avail < 5) return -1;
      int es = arrayElementSize(v[0]);
      int32_t count = load<int32_t>(v + 1);
      if (es == 0 || count < 0) return -1;
      // Five bytes of subtype and count come before the elements. The product is taken in 64 bits,
      // so a huge count fails the check against avail instead of wrapping.
      size = 5 + int64_t(es) * count;
      break;
    }
    // A type we cannot size leaves the rest of the record unreadable; stepping over
    // it as empty would copy damage into outputs that other tools then refuse.
    default: return -1;
  }
  if (size > avail) return -1;
  return 3 + size;
}

}  // namespace

int64_t bam_aux_field_size(const uint8_t* f, const uint8_t* limit) { return auxFieldSize(f, limit); }

// Returns a pointer to the type byte of the first field with this tag, not to the tag letters; the
// bam_tag_* readers and bam_remove_tag expect that. Null when the tag is absent or lies behind a
// damaged field.
uint8_t* bam_find_tag(const bam1_t* r, const char tag[2]) {
  if (!r->data) return nullptr;
  uint8_t* p = r->aux();
  uint8_t* limit = r->data + r->dataLength;
  while (p < limit) {
    int64_t size = auxFieldSize(p, limit);
    // Sizing comes before the tag comparison, so a field that is returned lies wholly inside the
    // record.
    if (size < 0) return nullptr;
    if (p[0] == static_cast<uint8_t>(tag[0]) && p[1] == static_cast<uint8_t>(tag[1])) return p + 2;
    p += size;
  }
  return nullptr;
}

// Collects pointers to the tag letters, two bytes before what bam_find_tag returns. At a damaged
// field the walk ends and the fields before it stay in the list.
void bam_list_tags(const bam1_t* r, std::vector<uint8_t*>& fields) {
  fields.clear();
  if (!r->data) return;
  uint8_t* p = r->aux();
  uint8_t* limit = r->data + r->dataLength;
  while (p < limit) {
    int64_t size = auxFieldSize(p, limit);
    if (size < 0) return;
    fields.push_back(p);
    p += size;
  }
}

// length counts the value bytes as stored, so with the NUL for Z and with subtype and count for B.
// The value must not point into this record, because growing may move the buffer. An existing
// field with the same tag is not looked for or replaced.
void bam_append_tag(bam1_t* r, const char tag[2], char type, int length, const void* value) {
  int64_t need = int64_t(r->dataLength) + 3 + length;
  if (!reserve(r, need)) throw std::bad_alloc();
  uint8_t* p = r->data + r->dataLength;
  p[0] = static_cast<uint8_t>(tag[0]);
  p[1] = static_cast<uint8_t>(tag[1]);
  p[2] = static_cast<uint8_t>(type);
  if (length > 0) std::memcpy(p + 3, value, static_cast<size_t>(length));
  r->dataLength = static_cast<int32_t>(need);
  r->l_aux += 3 + length;
}

// Expects the pointer from bam_find_tag and does nothing for null. The fields behind close the
// gap, so other pointers to them are stale afterwards.
void bam_remove_tag(bam1_t* r, uint8_t* typePointer) {
  if (!typePointer) return;
  uint8_t* f = typePointer - 2;
  uint8_t* limit = r->data + r->dataLength;
  int64_t size = bam_aux_field_size(f, limit);
  if (size < 0) size = limit - f;  // a damaged last field goes entirely
  std::memmove(f, f + size, static_cast<size_t>(limit - f - size));
  r->dataLength -= static_cast<int32_t>(size);
  r->l_aux -= static_cast<int32_t>(size);
}

void bam_remove_pg(bam1_t* r) { bam_remove_tag(r, bam_find_tag(r, "PG")); }

// A missing tag and a non-integer type both give 0, so callers that must tell these from a stored
// 0 have to check the pointer and type themselves.
int bam_tag_int(const uint8_t* t) {
  if (!t) return 0;
  switch (*t) {
    case 'C': return t[1];
    case 'c': return static_cast<int8_t>(t[1]);
    case 'S': return load<uint16_t>(t + 1);
    case 's': return load<int16_t>(t + 1);
    case 'i': case 'I': return load<int32_t>(t + 1);
    default: return 0;
  }
}

char bam_tag_char(const uint8_t* t) { return t && *t == 'A' ? static_cast<char>(t[1]) : 0; }

// The string stays in the record's buffer and is valid only as long as that is not changed. Null
// for a missing tag or another type.
const char* bam_tag_string(const uint8_t* t) {
  return t && (*t == 'Z' || *t == 'H') ? reinterpret_cast<const char*>(t + 1) : nullptr;
}

// Does not check the field's bounds, so f must come from a walk that has sized it. All integer
// types are written as i, and arrays only as a dash. The result is snprintf's count, which can
// exceed size when the text was cut.
int bam_format_tag(char* buf, size_t size, const uint8_t* f) {
  const char a = static_cast<char>(f[0]), b = static_cast<char>(f[1]), t = static_cast<char>(f[2]);
  const uint8_t* tp = f + 2;
  switch (t) {
    case 'A': return std::snprintf(buf, size, "%c%c:%c:%c", a, b, t, static_cast<char>(f[3]));
    case 'c': case 'C': case 's': case 'S': case 'i': case 'I':
      return std::snprintf(buf, size, "%c%c:i:%d", a, b, bam_tag_int(tp));
    case 'f': return std::snprintf(buf, size, "%c%c:%c:%f", a, b, t, double(load<float>(f + 3)));
    case 'd': return std::snprintf(buf, size, "%c%c:%c:%lf", a, b, t, load<double>(f + 3));
    case 'Z': case 'H': return std::snprintf(buf, size, "%c%c:%c:%s", a, b, t, reinterpret_cast<const char*>(f + 3));
    case 'B': return std::snprintf(buf, size, "%c%c:%c:-", a, b, t);
    default:
      if (size) buf[0] = 0;
      return 0;
  }
}

bool bam_format_tag_sam(std::string& out, const uint8_t* f, const uint8_t* limit) {
  int64_t size = bam_aux_field_size(f, limit);
  // Checked before the first append, so out is unchanged when false is returned.
  if (size < 0) return false;
  char tmp[64];
  out.append(reinterpret_cast<const char*>(f), 2);
  const uint8_t t = f[2];
  const uint8_t* v = f + 3;
  switch (t) {
    case 'A': out += ":A:"; out += static_cast<char>(*v); break;
    case 'c': case 'C': case 's': case 'S': case 'i':
      std::snprintf(tmp, sizeof tmp, ":i:%d", bam_tag_int(f + 2));
      out += tmp;
      break;
    case 'I':
      // An unsigned 32-bit value such as 3000000000 does not fit the int that bam_tag_int returns,
      // so it is read directly.
      std::snprintf(tmp, sizeof tmp, ":i:%" PRIu32, load<uint32_t>(v));
      out += tmp;
      break;
    case 'f':
      std::snprintf(tmp, sizeof tmp, ":f:%g", double(load<float>(v)));
      out += tmp;
      break;
    case 'd':
      std::snprintf(tmp, sizeof tmp, ":d:%g", load<double>(v));
      out += tmp;
      break;
    case 'Z': case 'H':
      out += ':';
      out += static_cast<char>(t);
      out += ':';
      // Strings are appended straight from the record because they can be longer than tmp, which
      // only has to hold one number.
      out += reinterpret_cast<const char*>(v);
      break;
    case 'B': {
      const uint8_t sub = v[0];
      const int32_t count = load<int32_t>(v + 1);
      out += ":B:";
      out += static_cast<char>(sub);
      // Elements start behind the subtype byte and the 4-byte count. The s values 1 and -2 under
      // tag XB come out as XB:B:s,1,-2.
      const uint8_t* e = v + 5;
      for (int32_t i = 0; i < count; ++i) {
        switch (sub) {
          case 'c': std::snprintf(tmp, sizeof tmp, ",%d", int(static_cast<int8_t>(e[i]))); break;
          case 'C': case 'A': std::snprintf(tmp, sizeof tmp, ",%u", unsigned(e[i])); break;
          case 's': std::snprintf(tmp, sizeof tmp, ",%d", int(load<int16_t>(e + 2 * i))); break;
          case 'S': std::snprintf(tmp, sizeof tmp, ",%u", unsigned(load<uint16_t>(e + 2 * i))); break;
          case 'i': std::snprintf(tmp, sizeof tmp, ",%d", load<int32_t>(e + 4 * i)); break;
          case 'I': std::snprintf(tmp, sizeof tmp, ",%" PRIu32, load<uint32_t>(e + 4 * i)); break;
          default: std::snprintf(tmp, sizeof tmp, ",%g", double(load<float>(e + 4 * i))); break;
        }
        out += tmp;
      }
      break;
    }
    default:
      out += ':';
      out += static_cast<char>(t);
      out += ':';
  }
  return true;
}

// Makes an independent copy that the caller releases with bam_free. The buffer is sized exactly,
// so a later append to the copy will reallocate.
bam1_t* bam_clone(const bam1_t* src) {
  auto* r = new bam1_t;
  r->tid = src->tid; r->pos = src->pos; r->bin = src->bin; r->mapq = src->mapq; r->l_qname = src->l_qname;
  r->flag = src->flag; r->n_cigar = src->n_cigar; r->l_qseq = src->l_qseq; r->mtid = src->mtid;
  r->mpos = src->mpos; r->isize = src->isize; r->l_aux = src->l_aux; r->dataLength = src->dataLength;
  // The new record has no buffer yet, so this only sets the shift that the allocation below will
  // use.
  bam_relayout(r);
  if (src->dataLength > 0) {
    if (!bam_reserve_exact(r, src->dataLength)) {
      delete r;
      throw std::bad_alloc();
    }
    std::memcpy(r->data, src->data, static_cast<size_t>(src->dataLength));
  }
  return r;
}

// Reuses dst's buffer when it is large enough, which suits copying into the same record over and
// over. Space is reserved first, so dst is unchanged if that throws.
void bam_assign(bam1_t* dst, const bam1_t* src) {
  if (dst == src) return;
  if (!reserve(dst, src->dataLength)) throw std::bad_alloc();
  dst->tid = src->tid; dst->pos = src->pos; dst->bin = src->bin; dst->mapq = src->mapq;
  dst->l_qname = src->l_qname;
  // Must follow the new l_qname and precede the memcpy, or the bytes would land at the old shift.
  bam_relayout(dst); dst->flag = src->flag; dst->n_cigar = src->n_cigar; dst->l_qseq = src->l_qseq;
  dst->mtid = src->mtid; dst->mpos = src->mpos; dst->isize = src->isize; dst->l_aux = src->l_aux;
  dst->dataLength = src->dataLength;
  if (src->dataLength > 0) std::memcpy(dst->data, src->data, static_cast<size_t>(src->dataLength));
}

void bam_free(bam1_t* r) { delete r; }

// Fills r from separate parts, reusing its buffer. Returns 0, or -1 for sizes out of range or
// failed allocation; a bad name length throws. The inputs must not point into r's own buffer,
// which may be moved and is overwritten here.
int bam_build_record(bam1_t* r, const char* name, int nameLength, uint16_t flag, int32_t tid, int32_t pos,
                     int32_t end, uint8_t mapq, int nCigar, const uint32_t* cigar, int32_t mtid, int32_t mpos,
                     int32_t isize, int32_t length, const char* bases, const uint8_t* quals, int auxLength,
                     const uint8_t* aux) {
  // l_qname is one byte and counts the NUL, so 254 characters make the largest value, 255.
  if (nameLength < 0 || nameLength > 254)
    throw std::invalid_argument(formatError("Read name %.*s is longer than 254 characters and cannot be stored in a BAM record\n",
                                            nameLength < 0 ? 0 : nameLength, name));
  if (nCigar < 0 || nCigar > 0xffff || length < 0 || auxLength < 0) return -1;
  // A 4-character name, one CIGAR element, 10 bases and no aux need 5 + 4 + 5 + 10 = 24 bytes. An
  // odd base count rounds up to a whole byte.
  const int64_t need = int64_t(nameLength) + 1 + 4 * int64_t(nCigar) + (int64_t(length) + 1) / 2 + length + auxLength;
  if (!reserve(r, need)) return -1;
  r->tid = tid;
  r->pos = pos;
  r->bin = bam_reg2bin(static_cast<uint32_t>(pos), static_cast<uint32_t>(end));
  r->mapq = mapq;
  r->l_qname = static_cast<uint8_t>(nameLength + 1);
  bam_relayout(r);
  r->flag = flag;
  r->n_cigar = static_cast<uint16_t>(nCigar);
  r->l_qseq = length;
  r->mtid = mtid;
  r->mpos = mpos;
  r->isize = isize;
  r->l_aux = auxLength;
  r->dataLength = static_cast<int32_t>(need);
  uint8_t* p = r->data;
  std::memcpy(p, name, static_cast<size_t>(nameLength));
  p[nameLength] = 0;
  if (nCigar) std::memcpy(r->cigar(), cigar, 4 * static_cast<size_t>(nCigar));
  if (length) {
    if (bases) {
      uint16_t saved = r->flag;
      r->flag = 0;
      // Bases are stored as given, even for flag 0x10; the caller passes them in the orientation
      // the record is to hold.
      bam_set_bases(r, bases, false);
      r->flag = saved;
    } else {
      std::memset(r->seq(), 0, static_cast<size_t>((length + 1) / 2));
    }
    if (quals) std::memcpy(r->qual(), quals, static_cast<size_t>(length));
    else std::memset(r->qual(), 0xff, static_cast<size_t>(length));
  }
  if (auxLength) std::memcpy(r->aux(), aux, static_cast<size_t>(auxLength));
  return 0;
}

// Sets each read's mate-unmapped (0x8) and mate-reverse (0x20) bits from the other's own 0x4 and
// 0x10, clearing stale ones. The bits read are never the bits written, so the order of the lines
// does not matter. 0x10 and 0x4 become 0x18 and 0x24.
void bam_sync_mate_flags(uint16_t& f1, uint16_t& f2) {
  f2 = static_cast<uint16_t>((f2 & ~0x8) | ((f1 & 0x4) ? 0x8 : 0));
  f1 = static_cast<uint16_t>((f1 & ~0x8) | ((f2 & 0x4) ? 0x8 : 0));
  f2 = static_cast<uint16_t>((f2 & ~0x20) | ((f1 & 0x10) ? 0x20 : 0));
  f1 = static_cast<uint16_t>((f1 & ~0x20) | ((f2 & 0x10) ? 0x20 : 0));
}

// Signed template length as seen from the first read, measured between the 5' ends: pos for a
// forward read, the last base for a reverse one. Forward at 100 and reverse with exclusive end 300
// give 299 - 100 + 1 = 200; with the reads swapped it is -200. Unmapped reads, different contigs
// and equal 5' ends give 0.
int bam_calc_isize(int32_t tid1, uint16_t flag1, int32_t pos1, int32_t end1, int32_t tid2, uint16_t flag2,
                   int32_t pos2, int32_t end2) {
  if ((flag1 & 0x4) || (flag2 & 0x4) || tid1 != tid2) return 0;
  int64_t p1 = (flag1 & 0x10) ? int64_t(end1) - 1 : pos1;
  int64_t p2 = (flag2 & 0x10) ? int64_t(end2) - 1 : pos2;
  int64_t d = p2 - p1;
  if (d > 0) return static_cast<int>(d + 1);
  if (d < 0) return static_cast<int>(d - 1);
  return 0;
}

int bam_compare_core(const bam1_t* a, const bam1_t* b, bool skipTid, uint32_t ignoreMask) {
  // Compared as unsigned, so tid -1 sorts behind all contigs.
  if (!skipTid && a->tid != b->tid) return uint32_t(a->tid) < uint32_t(b->tid) ? -1 : 1;
  if (a->pos != b->pos) return a->pos < b->pos ? -1 : 1;
  bool ra = a->flag & 0x10, rb = b->flag & 0x10;
  if (ra != rb) return ra ? 1 : -1;
  if (int c = std::strcmp(a->qname(), b->qname())) return c;
  // The same mask carries flag bits to leave out and, further down, the switch that skips isize.
  int fa = a->flag & ~ignoreMask, fb = b->flag & ~ignoreMask;
  if (fa != fb) return fa - fb;
  if (a->mapq != b->mapq) return int(a->mapq) - int(b->mapq);
  if (a->mtid != b->mtid) return uint32_t(a->mtid) < uint32_t(b->mtid) ? -1 : 1;
  if (a->mpos != b->mpos) return a->mpos < b->mpos ? -1 : 1;
  if (!(ignoreMask & kCompareIgnoreIsize) && a->isize != b->isize) return a->isize < b->isize ? -1 : 1;
  return int(a->bin) - int(b->bin);
}

// Each depth adds to the one before: 0 compares the core only, 1 also CIGAR, bases and qualities,
// 2 and 3 the listed tags, 4 all tags but the listed ones in any order. Other depths, and 2 or 3
// without a list, compare the aux bytes as stored. coreResult receives the core comparison even
// when later parts decide.
int bam_compare_records(const bam1_t* a, const bam1_t* b, int depth, const std::vector<std::string>* tags,
                        int* coreResult, bool skipTid, uint32_t ignoreMask) {
  int r = bam_compare_core(a, b, skipTid, ignoreMask);
  if (coreResult) *coreResult = r;
  if (r != 0 || depth <= 0) return r;
  const int64_t la = 4 * int64_t(a->n_cigar) + (a->l_qseq + 1) / 2 + a->l_qseq;
  const int64_t lb = 4 * int64_t(b->n_cigar) + (b->l_qseq + 1) / 2 + b->l_qseq;
  if (la != lb) return la < lb ? -1 : 1;
  // The names are equal at this point, so both l_qname offsets match and the compared bytes start
  // at the CIGAR.
  if (la > 0) r = std::memcmp(a->data + a->l_qname, b->data + b->l_qname, static_cast<size_t>(la));
  if (r != 0 || depth <= 1) return r;

  // BI/BD values are quality strings of l_qseq bytes; they must lie inside the data.
  auto checkFits = [](const bam1_t* rec, const uint8_t* tp, const std::string& tag, bool first) {
    if (tag != "BI" && tag != "BD") return;
    if (tp + 1 + rec->l_qseq > rec->data + rec->dataLength) {
      if (first)
        throw std::runtime_error(formatError("Corrupted aux data for tag %s in the first bam file, read name %s\n",
                                             tag.c_str(), rec->qname()));
      throw std::runtime_error(formatError("Corrupted aux data for tag %s in the second bam file, read name %s\n",
                                           tag.c_str(), rec->qname()));
    }
  };

  if ((depth == 2 || depth == 3) && tags) {
    for (const std::string& tag : *tags) {
      if (tag.size() < 2) continue;
      const uint8_t* ta = bam_find_tag(a, tag.c_str());
      const uint8_t* tb = bam_find_tag(b, tag.c_str());
      if (!ta && !tb) continue;
      // A record that has the tag sorts behind one that lacks it; a tag missing from both is
      // skipped.
      if (!tb) return 1;
      if (!ta) return -1;
      checkFits(a, ta, tag, true);
      checkFits(b, tb, tag, false);
      if (int c = compareValues(ta, tb)) return c;
    }
    return 0;
  }
  if (depth == 4) {
    std::vector<uint8_t*> fa, fb;
    bam_list_tags(a, fa);
    bam_list_tags(b, fb);
    if (tags) {
      for (const std::string& tag : *tags) {
        if (tag.size() < 2) continue;
        auto drop = [&tag](std::vector<uint8_t*>& v) {
          // Removes the first field with the tag, so a repeated one still takes part in the
          // comparison.
          auto it = std::find_if(v.begin(), v.end(), [&](uint8_t* f) { return std::memcmp(f, tag.data(), 2) == 0; });
          if (it != v.end()) v.erase(it);
        };
        drop(fa);
        drop(fb);
      }
    }
    if (fa.size() != fb.size()) return fa.size() < fb.size() ? -1 : 1;
    auto byTag = [](const uint8_t* x, const uint8_t* y) { return std::memcmp(x, y, 2) < 0; };
    // Sorting by tag makes the order of fields in the record irrelevant, while the stable sort
    // keeps repeated tags in stored order so they pair up one by one.
    std::stable_sort(fa.begin(), fa.end(), byTag);
    std::stable_sort(fb.begin(), fb.end(), byTag);
    for (size_t i = 0; i < fa.size(); ++i) {
      if (int c = std::memcmp(fa[i], fb[i], 2)) return c;
      std::string tag(reinterpret_cast<const char*>(fa[i]), 2);
      checkFits(a, fa[i] + 2, tag, true);
      checkFits(b, fb[i] + 2, tag, false);
      if (int c = compareValues(fa[i] + 2, fb[i] + 2)) return c;
    }
    return 0;
  }
  if (a->l_aux != b->l_aux) return a->l_aux - b->l_aux;
  if (a->l_aux <= 0) return 0;
  return std::memcmp(a->aux(), b->aux(), static_cast<size_t>(a->l_aux));
}

// Reads the fixed part, with block starting at tid. Nothing is checked, and the data pointer still
// has its old shift until bam_relayout runs.
void bam_decode_core(const uint8_t* block, bam1_t* r) {
  const uint32_t w2 = load<uint32_t>(block + 8), w3 = load<uint32_t>(block + 12);
  r->tid = load<int32_t>(block);
  r->pos = load<int32_t>(block + 4);
  // This word packs the bin in the high 16 bits, then mapq, then the name length in the low byte:
  // 0x12493C08 is bin 4681, mapq 60 and 8 name bytes.
  r->bin = static_cast<uint16_t>(w2 >> 16);
  r->mapq = static_cast<uint8_t>(w2 >> 8);
  r->l_qname = static_cast<uint8_t>(w2);
  r->flag = static_cast<uint16_t>(w3 >> 16);
  r->n_cigar = static_cast<uint16_t>(w3);
  r->l_qseq = load<int32_t>(block + 16);
  r->mtid = load<int32_t>(block + 20);
  r->mpos = load<int32_t>(block + 24);
  r->isize = load<int32_t>(block + 28);
}

// Returns null for a sound record and then sets l_aux, otherwise a constant message with l_aux
// untouched. The order matters: the name length is known to be non-zero and the fixed lengths to
// fit before any byte is read through them.
const char* bam_check_record(bam1_t* r) {
  const int64_t dataLength = r->dataLength;
  const uint8_t* d = r->data;
  if (r->l_qname == 0) return "empty read name";
  if (r->l_qseq < 0) return "negative sequence length";
  const int64_t fixed = r->l_qname + 4 * int64_t(r->n_cigar) + (int64_t(r->l_qseq) + 1) / 2 + r->l_qseq;
  if (fixed > dataLength) return "name, CIGAR and sequence lengths exceed the record";
  if (d[r->l_qname - 1] != 0) return "read name not NUL-terminated";
  // Either part may be absent on its own, so the lengths are compared only when both are there.
  if (r->n_cigar && r->l_qseq) {
    int64_t q = 0;
    const uint8_t* c = d + r->l_qname;
    for (int i = 0; i < r->n_cigar; ++i) {
      uint32_t e = load<uint32_t>(c + 4 * i);
      if (cigarConsumesQuery(e)) q += cigarLen(e);
    }
    if (q != r->l_qseq) return "CIGAR and sequence lengths differ";
  }
  const uint8_t* aux = d + fixed;
  const uint8_t* limit = d + dataLength;
  // Fields must fill the rest of the record exactly; one or two leftover bytes count as damage.
  while (aux < limit) {
    int64_t size = auxFieldSize(aux, limit);
    if (size < 0) return "damaged aux data";
    aux += size;
  }
  r->l_aux = static_cast<int32_t>(dataLength - fixed);
  return nullptr;
}


// Returns null on success or a message. After a failure r may hold the new core fields without
// matching data, so it must be filled again before use.
const char* bam_decode_record(const uint8_t* block, size_t n, bam1_t* r) {
  // Even an empty name needs its NUL, so a block of only the fixed part is refused. The check also
  // keeps the unsigned subtraction below from wrapping.
  if (n <= static_cast<size_t>(kBamCoreSize)) return "block shorter than the fixed part";
  if (n - kBamCoreSize > static_cast<size_t>(INT32_MAX)) return "block too long";
  bam_decode_core(block, r);
  bam_relayout(r);
  const int64_t dataLength = static_cast<int64_t>(n) - kBamCoreSize;
  if (!reserve(r, dataLength)) return "record too large to allocate";
  std::memcpy(r->data, block + kBamCoreSize, static_cast<size_t>(dataLength));
  r->dataLength = static_cast<int32_t>(dataLength);
  return bam_check_record(r);
}

// Exact mirror of bam_decode_core; a change of layout has to be made in both.
void bam_encode_core(const bam1_t* r, uint8_t out[kBamCoreSize]) {
  store<int32_t>(out, r->tid);
  store<int32_t>(out + 4, r->pos);
  // The casts come before the shifts because a 16-bit value would otherwise be promoted to int,
  // and a high bin bit would be shifted into its sign.
  store<uint32_t>(out + 8, uint32_t(r->bin) << 16 | uint32_t(r->mapq) << 8 | r->l_qname);
  store<uint32_t>(out + 12, uint32_t(r->flag) << 16 | r->n_cigar);
  store<int32_t>(out + 16, r->l_qseq);
  store<int32_t>(out + 20, r->mtid);
  store<int32_t>(out + 24, r->mpos);
  store<int32_t>(out + 28, r->isize);
}

}  // namespace galvorin
