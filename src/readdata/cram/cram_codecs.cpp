/*
 * Turns CRAM data series into bits or bytes and back. Readers get a codec from
 * cram_codec_for_decoding, which parses stored parameters, and call its decode pointer; writers
 * get one from cram_codec_for_encoding, need its out block set, then call encode, and store for
 * the header. Position is kept in the blocks (byte and bit fields), not in the codecs, so series
 * sharing a block must be decoded in the order they were encoded. Bit codecs read the block passed
 * as `in`, while EXTERNAL and BYTE_ARRAY_STOP find theirs in the slice by content id. Failures
 * give -1 or a null codec; an unknown encoding id aborts.
 */
#include "readdata/cram/cram_codecs.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "readdata/cram/cram_io.h"
#include "readdata/cram/cram_stats.h"
#include "readdata/cram/cram_varint.h"

namespace galvorin {

// The position in the table is the codec id, so the order of the names must follow the numbering
// of the format. Ids outside 0..9 may come straight from a file and are caught before the table is
// indexed.
const char* cram_encoding_name(int id) {
  static const char* const kNames[] = {"NULL", "EXTERNAL", "GOLOMB", "HUFFMAN", "BYTE_ARRAY_LEN",
                                       "BYTE_ARRAY_STOP", "BETA", "SUBEXP", "GOLOMB_RICE", "GAMMA"};
  return id >= 0 && id <= 9 ? kNames[id] : "(unknown)";
}

// The field `bit` is the next bit to use, counted down from 7, so 7 - bit bits of the current byte
// are gone. With 2 bytes, byte 0 and bit 4, that is 16 - 3 = 13 bits left. A cursor at or past the
// end gives 0, never a negative number.
int64_t cram_block_bits_left(const cram_block* b) {
  const size_t size = static_cast<size_t>(b->uncomp_size);
  if (b->byte >= size) return 0;
  return static_cast<int64_t>(size - b->byte) * 8 - (7 - b->bit);
}

namespace {

// Bits are taken from the highest of a byte to the lowest, the order in which cram_block_put_bits
// lays them down. There is no bounds check here: callers ask cram_block_bits_left first.
inline int getBit(cram_block* b) {
  const int v = (b->data[b->byte] >> b->bit) & 1;
  if (--b->bit < 0) {
    b->bit = 7;
    ++b->byte;
  }
  return v;
}

// n <= 32 bits, checked against the block by the caller.
inline uint32_t getBits(cram_block* b, int n) {
  // The first bit read becomes the highest of the result. n = 0 gives 0 and leaves the cursor
  // where it is.
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 1) | static_cast<uint32_t>(getBit(b));
  return v;
}

// Makes room for `need` bytes from the cursor on, by doubling: at byte 1022 of 1024, a need of 5
// gives 2048. The data may move, so pointers into the block taken earlier are void afterwards.
bool growFor(cram_block* b, size_t need) {
  if (b->byte + need <= b->alloc) return true;
  size_t cap = b->alloc ? b->alloc * 2 : 1024;
  while (cap < b->byte + need) cap *= 2;
  unsigned char* d = static_cast<unsigned char*>(std::realloc(b->data, cap));
  // A failed realloc leaves the old memory alone, so data and alloc still belong together and the
  // block can be freed as usual.
  if (!d) return false;
  b->data = d;
  b->alloc = cap;
  return true;
}

// `i` counts elements, not bytes. E_INT and E_LONG both use 32-bit slots, so the caller's array
// must be of int32_t for either; for other kinds only the low 8 bits of v are kept.
void storeValue(cram_codec* c, void* out, int i, int32_t v) {
  if (c->value_kind == E_INT || c->value_kind == E_LONG)
    static_cast<int32_t*>(out)[i] = v;
  else
    static_cast<unsigned char*>(out)[i] = static_cast<unsigned char>(v);
}

// Common start of a codec: the caller adds the decode, encode and store functions that suit its
// use. Filling val2code with -1 matters to huffmanPut, which takes -1 as "this symbol has no
// code".
cram_codec* newCodec(int kind, int value_kind) {
  cram_codec* c = new (std::nothrow) cram_codec;
  if (!c) return nullptr;
  c->kind = kind;
  c->value_kind = value_kind;
  std::fill(std::begin(c->huffman.val2code), std::end(c->huffman.val2code), -1);
  c->free = cram_codec_free;
  return c;
}

using Params = itf8_reader;

// Returns the number of bytes appended, which the store functions add up to their total. A null
// prefix counts as 0 bytes and is no failure; lenStore relies on that for its inner codecs.
int appendPrefix(cram_block* b, const char* prefix) {
  if (!prefix) return 0;
  const size_t n = std::strlen(prefix);
  return cram_block_append(b, prefix, n) < 0 ? -1 : static_cast<int>(n);
}

// Five bytes are the longest ITF8 form of a 32-bit value, hence the buffer size.
int appendItf8(cram_block* b, int32_t v) {
  unsigned char buf[5];
  const int n = itf8_put(buf, v);
  return cram_block_append(b, buf, static_cast<size_t>(n)) < 0 ? -1 : n;
}

// id, parameter size, parameters.
int storeParams(cram_codec* c, cram_block* b, const char* prefix, const std::vector<int32_t>& params) {
  // The size stands before the parameters, so it is summed up before anything is written. For BETA
  // with offset 5 and 3 bits, both parameters take one byte: the output is the id, 2, 5, 3, and
  // without a prefix the result is 4.
  int size = 0;
  for (int32_t v : params) size += itf8_size(v);
  int n = appendPrefix(b, prefix);
  if (n < 0) return -1;
  int total = n;
  if ((n = appendItf8(b, c->kind)) < 0) return -1;
  total += n;
  if ((n = appendItf8(b, size)) < 0) return -1;
  total += n;
  for (int32_t v : params) {
    if ((n = appendItf8(b, v)) < 0) return -1;
    total += n;
  }
  return total;
}

// ---------------------------------------------------------------- EXTERNAL

int externalDecode(cram_slice* s, cram_codec* c, cram_block*, void* out, int* count) {
  cram_block* b = s ? cram_slice_block_by_id(s, c->external.content_id) : nullptr;
  // A slice may lack the block of a series that has no values in it, so a missing block is an
  // error only when values are asked for.
  if (!b) return *count ? -1 : 0;
  const unsigned char* end = b->data + b->uncomp_size;
  switch (c->value_kind) {
    case E_INT:
    case E_LONG:
      for (int i = 0; i < *count; ++i) {
        int32_t v = 0;
        const int n = itf8_get(b->data + b->byte, end, &v);
        // A length of 0 means no whole value could be read before `end`. Values decoded before the
        // failure stay in `out`, and the cursor stands behind the last of them.
        if (!n) return -1;
        b->byte += static_cast<size_t>(n);
        static_cast<int32_t*>(out)[i] = v;
      }
      return 0;
    case E_BYTE:
    case E_BYTE_ARRAY:
      if (*count < 0 || static_cast<size_t>(b->uncomp_size) - b->byte < static_cast<size_t>(*count)) return -1;
      if (*count) std::memcpy(out, b->data + b->byte, static_cast<size_t>(*count));
      b->byte += static_cast<size_t>(*count);
      return 0;
    // For E_BYTE_ARRAY_BLOCK `out` is itself a cram_block, and the bytes are appended to what it
    // already holds. It grows as needed, so no capacity is asked of the caller.
    default:
      if (*count < 0 || static_cast<size_t>(b->uncomp_size) - b->byte < static_cast<size_t>(*count)) return -1;
      if (cram_block_append(static_cast<cram_block*>(out), b->data + b->byte, static_cast<size_t>(*count)) < 0)
        return -1;
      b->byte += static_cast<size_t>(*count);
      return 0;
  }
}

int externalEncodeInt(cram_slice*, cram_codec* c, const void* in, int) {
  // Straight into the block: one value per call, for most records' series.
  cram_block* b = c->out;
  // Five bytes is the most one ITF8 value can take; the room must be there before itf8_put writes
  // straight to the cursor.
  if (!cram_block_room(b, 5)) return -1;
  b->byte += static_cast<size_t>(itf8_put(b->data + b->byte, *static_cast<const int32_t*>(in)));
  // Keeping the size level with the cursor after each value means the block can be finished at any
  // point without a closing call.
  b->uncomp_size = static_cast<int32_t>(b->byte);
  return 0;
}

int externalEncodeBytes(cram_slice*, cram_codec* c, const void* in, int count) {
  return cram_block_append(c->out, in, static_cast<size_t>(count));
}

// The value kind is not part of the stored form; whoever reads the header has to supply it to the
// decoding side.
int externalStore(cram_codec* c, cram_block* b, const char* prefix, int) {
  return storeParams(c, b, prefix, {c->external.content_id});
}

cram_codec* externalDecodeInit(const unsigned char* data, int size, int value_kind) {
  Params p{data, data + size};
  const int32_t id = p.itf8();
  if (!p.done()) {
    std::fprintf(stderr, "Malformed external header stream\n");
    return nullptr;
  }
  cram_codec* c = newCodec(E_EXTERNAL, value_kind);
  if (!c) return nullptr;
  c->external.content_id = id;
  c->decode = externalDecode;
  c->store = externalStore;
  return c;
}

// ---------------------------------------------------------------- HUFFMAN

int huffmanDecode(cram_slice*, cram_codec* c, cram_block* in, void* out, int* count) {
  // Decodes with the table huffmanDecodeInit sorted by length and symbol, where p is a code's
  // value minus its index, the same for all codes of one length. Subtracting p from the bits read
  // so far therefore gives an index. With codes 0, 10, 11 (p = 0, 1, 1) and input 11: one bit
  // gives 1 - 0 = 1, entry 1 is longer and does not match; a second bit gives 3 - 1 = 2, and entry
  // 2 matches.
  const int32_t n = c->huffman.ncodes;
  const cram_huffman_code* codes = c->huffman.codes;
  if (n == 0) return *count ? -1 : 0;
  // A code of length 0, as a series with a single distinct value gets, yields its symbol without
  // reading a bit, so `in` is not touched at all.
  if (codes[0].len == 0) {
    for (int i = 0; i < *count; ++i) storeValue(c, out, i, codes[0].symbol);
    return 0;
  }
  for (int i = 0; i < *count; ++i) {
    int32_t idx = 0, nbits = 0;
    uint32_t val = 0;
    for (;;) {
      const int32_t len = codes[idx].len;
      const int32_t dlen = len - nbits;
      // Each pass must read at least one more bit. A candidate of the same length whose code
      // differs would give dlen 0 and loop for ever, so it is taken as damaged input.
      if (dlen <= 0 || cram_block_bits_left(in) < dlen) return -1;
      val = (val << dlen) | getBits(in, dlen);
      nbits = len;
      const int64_t cand = static_cast<int64_t>(val) - codes[idx].p;
      // Bits that match no code can point outside the table in either direction; the index is
      // tested in 64 bits before it is used.
      if (cand < 0 || cand >= n) return -1;
      idx = static_cast<int32_t>(cand);
      if (static_cast<uint32_t>(codes[idx].code) == val && codes[idx].len == nbits) {
        storeValue(c, out, i, codes[idx].symbol);
        break;
      }
    }
  }
  return 0;
}

// Stores count, symbols, count, lengths. The codes themselves are left out because the reader
// rebuilds them from the lengths, which works only while both sides sort by byLengthThenSymbol and
// number the codes in the same way.
int huffmanStore(cram_codec* c, cram_block* b, const char* prefix, int) {
  std::vector<int32_t> params;
  params.push_back(c->huffman.ncodes);
  for (int32_t i = 0; i < c->huffman.ncodes; ++i) params.push_back(c->huffman.codes[i].symbol);
  params.push_back(c->huffman.ncodes);
  for (int32_t i = 0; i < c->huffman.ncodes; ++i) params.push_back(c->huffman.codes[i].len);
  return storeParams(c, b, prefix, params);
}

bool byLengthThenSymbol(const cram_huffman_code& a, const cram_huffman_code& b) {
  return a.len != b.len ? a.len < b.len : a.symbol < b.symbol;
}

cram_codec* huffmanDecodeInit(const unsigned char* data, int size, int value_kind) {
  // Values are delivered one by one as array elements through storeValue, which cannot append to a
  // block.
  if (value_kind == E_BYTE_ARRAY_BLOCK) return nullptr;
  Params p{data, data + size};
  auto malformed = []() -> cram_codec* {
    std::fprintf(stderr, "Malformed huffman header stream\n");
    return nullptr;
  };
  const int32_t n = p.itf8();
  // A stored symbol takes at least one byte, so a count above the parameter size cannot be true.
  // Testing it here keeps a damaged count from causing a huge allocation.
  if (!p.ok || n < 0 || n > size) return malformed();
  std::vector<cram_huffman_code> codes(static_cast<size_t>(n));
  for (int32_t i = 0; i < n && p.ok; ++i) codes[static_cast<size_t>(i)].symbol = p.itf8();
  if (!p.ok || p.p >= p.end) return malformed();
  const int32_t nlen = p.itf8();
  if (!p.ok || nlen != n) return malformed();
  int32_t maxLen = 0;
  for (int32_t i = 0; i < n && p.ok; ++i) {
    const int32_t len = p.itf8();
    // Lengths up to 31 keep a code within a non-negative int32_t. Clearing ok ends the loop, and
    // the done() test below then refuses the codec.
    if (len < 0 || len > 31) p.ok = false;
    codes[static_cast<size_t>(i)].len = len;
    maxLen = std::max(maxLen, len);
  }
  // A Huffman tree of n leaves is at most n - 1 deep: three symbols can need 2 bits but not 3, and
  // a single symbol must have length 0.
  if (!p.done() || (n > 0 && maxLen >= n)) return malformed();
  std::stable_sort(codes.begin(), codes.end(), byLengthThenSymbol);
  // Numbers the codes in sorted order: add one, then shift left by the growth in length. Starting
  // from -1 makes the first code 0. Lengths 1, 2, 2 give 0, then (0 + 1) << 1 = 2, then 3, that is
  // 0, 10, 11.
  int64_t code = -1;
  int32_t curLen = 0, prevLen = -1, offset = 0;
  for (size_t i = 0; i < codes.size(); ++i) {
    ++code;
    code <<= (codes[i].len - curLen);
    curLen = codes[i].len;
    codes[i].code = static_cast<int32_t>(code);
    // The offset is taken anew at the first code of each length and shared by the rest of that
    // length: for codes 0, 2, 3 at indexes 0, 1, 2 it is 0, 1, 1.
    if (codes[i].len > prevLen) offset = static_cast<int32_t>(code - static_cast<int64_t>(i));
    prevLen = codes[i].len;
    codes[i].p = offset;
  }
  cram_codec* c = newCodec(E_HUFFMAN, value_kind);
  if (!c) return nullptr;
  c->huffman.ncodes = n;
  if (n) {
    c->huffman.codes = new (std::nothrow) cram_huffman_code[static_cast<size_t>(n)];
    if (!c->huffman.codes) {
      delete c;
      return nullptr;
    }
    std::copy(codes.begin(), codes.end(), c->huffman.codes);
  }
  c->decode = huffmanDecode;
  c->store = huffmanStore;
  return c;
}

// Appends one symbol's code. Symbols -1..127 are looked up directly, shifted by one so that -1
// uses slot 0; others are searched for in the table, which costs time in proportion to its size. A
// symbol that was not in the statistics has no code and gives -1.
int huffmanPut(cram_codec* c, int32_t sym) {
  int32_t idx = -1;
  if (sym >= -1 && sym < 128) {
    idx = c->huffman.val2code[sym + 1];
  } else {
    for (int32_t i = 0; i < c->huffman.ncodes; ++i)
      if (c->huffman.codes[i].symbol == sym) {
        idx = i;
        break;
      }
  }
  if (idx < 0) return -1;
  const cram_huffman_code& code = c->huffman.codes[idx];
  return cram_block_put_bits(c->out, static_cast<uint32_t>(code.code), code.len);
}

// Failures are collected rather than ending the loop, so after -1 the block can hold the codes of
// the other values; the output is then unusable as a whole.
int huffmanEncodeInt(cram_slice*, cram_codec* c, const void* in, int count) {
  int r = 0;
  for (int i = 0; i < count; ++i) r |= huffmanPut(c, static_cast<const int32_t*>(in)[i]);
  return r ? -1 : 0;
}

// Bytes are widened as unsigned, so 200 is looked up as symbol 200 and not as a negative number.
int huffmanEncodeChar(cram_slice*, cram_codec* c, const void* in, int count) {
  int r = 0;
  for (int i = 0; i < count; ++i) r |= huffmanPut(c, static_cast<const unsigned char*>(in)[i]);
  return r ? -1 : 0;
}

// ---------------------------------------------------------------- BETA, SUBEXP, GAMMA

int betaDecode(cram_slice*, cram_codec* c, cram_block* in, void* out, int* count) {
  // Tests the whole batch at once, in 64 bits so the product cannot overflow. With nbits 0 every
  // value is equal: nothing is read and each result is -offset.
  const int nbits = c->beta.nbits;
  if (nbits && cram_block_bits_left(in) < static_cast<int64_t>(nbits) * *count) return -1;
  for (int i = 0; i < *count; ++i) {
    const uint32_t v = nbits ? getBits(in, nbits) : 0;
    // The encoder adds the offset and the decoder takes it off: with offset -10, value 12 is
    // stored as 2 and comes back as 2 + 10. Unsigned arithmetic makes an extreme offset wrap
    // instead of overflowing a signed type.
    storeValue(c, out, i, static_cast<int32_t>(v - static_cast<uint32_t>(c->beta.offset)));
  }
  return 0;
}

int betaStore(cram_codec* c, cram_block* b, const char* prefix, int) {
  return storeParams(c, b, prefix, {c->beta.offset, c->beta.nbits});
}

// Only the low nbits of the sum are written, so each value must lie in the range the codec was
// made for; a value outside it is not reported.
int betaEncodeInt(cram_slice*, cram_codec* c, const void* in, int count) {
  int r = 0;
  for (int i = 0; i < count; ++i)
    r |= cram_block_put_bits(c->out, static_cast<uint32_t>(static_cast<const int32_t*>(in)[i] + c->beta.offset),
                             c->beta.nbits);
  return r ? -1 : 0;
}

int betaEncodeChar(cram_slice*, cram_codec* c, const void* in, int count) {
  int r = 0;
  for (int i = 0; i < count; ++i)
    r |= cram_block_put_bits(c->out, static_cast<uint32_t>(static_cast<const unsigned char*>(in)[i] + c->beta.offset),
                             c->beta.nbits);
  return r ? -1 : 0;
}

// The offset comes first and the parameter second, here and in the other two-parameter bit codecs,
// as bitDecodeInit reads them in that order.
int subexpStore(cram_codec* c, cram_block* b, const char* prefix, int) {
  return storeParams(c, b, prefix, {c->subexp.offset, c->subexp.k});
}

int gammaStore(cram_codec* c, cram_block* b, const char* prefix, int) {
  return storeParams(c, b, prefix, {c->gamma.offset});
}

int golombStore(cram_codec* c, cram_block* b, const char* prefix, int) {
  return storeParams(c, b, prefix, {c->golomb.offset, c->golomb.m});
}

int golombRiceStore(cram_codec* c, cram_block* b, const char* prefix, int) {
  return storeParams(c, b, prefix, {c->golomb_rice.offset, c->golomb_rice.log2m});
}

// Value i of an encoder's input, by its value kind, plus the codec's offset: what the
// bits hold.
uint32_t codedValue(const cram_codec* c, const void* in, int i, int32_t offset) {
  const int32_t v = c->value_kind == E_INT || c->value_kind == E_LONG ? static_cast<const int32_t*>(in)[i]
                                                                      : static_cast<const unsigned char*>(in)[i];
  // The sum wraps modulo 2^32, and the decoders subtract the offset modulo 2^32 as well, so the
  // pair gives back the value even where the sum passes the 32-bit range.
  return static_cast<uint32_t>(v) + static_cast<uint32_t>(offset);
}

// n 1-bits and a 0-bit.
int putUnary(cram_block* out, uint32_t n) {
  // Long runs go out 31 bits at a time. What remains is at most 30, so the last put with its 0-bit
  // still fits in 32 bits: n = 3 gives ((8 - 1) << 1) = 1110 in 4 bits.
  for (; n >= 31; n -= 31)
    if (cram_block_put_bits(out, 0x7FFFFFFFu, 31) < 0) return -1;
  return cram_block_put_bits(out, ((uint32_t(1) << n) - 1) << 1, static_cast<int>(n) + 1);
}

int bitLength(uint32_t v) {  // floor(log2 v) + 1; 0 for 0
  int n = 0;
  for (; v; v >>= 1) ++n;
  return n;
}

// The width of a Golomb remainder's longer code: remainders below 2^b - m take b - 1 bits.
int ceilLog2(uint32_t m) { return m > 1 ? bitLength(m - 1) : 0; }

// Writes as many 0-bits as the value has bits after its top one, then the value itself. For 5
// (101) that is 00 followed by 101; the decoder learns the width from the zeros.
int gammaEncode(cram_slice*, cram_codec* c, const void* in, int count) {
  for (int i = 0; i < count; ++i) {
    const uint32_t v = codedValue(c, in, i, c->gamma.offset);
    if (v == 0) return -1;  // gamma holds 1 and up
    const int n = bitLength(v) - 1;
    if (cram_block_put_bits(c->out, 0, n) < 0 || cram_block_put_bits(c->out, v, n + 1) < 0) return -1;
  }
  return 0;
}

// Values below 2^k take a 0-bit and k plain bits; larger ones a unary prefix that tells the width,
// then the bits below the top one. With k = 2, value 3 is 0 11, and value 9 has b = 3, prefix 110
// and low bits 001.
int subexpEncode(cram_slice*, cram_codec* c, const void* in, int count) {
  const int k = c->subexp.k;
  for (int i = 0; i < count; ++i) {
    const uint32_t v = codedValue(c, in, i, c->subexp.offset);
    if (static_cast<uint64_t>(v) < (uint64_t(1) << k)) {
      if (cram_block_put_bits(c->out, 0, 1) < 0 || cram_block_put_bits(c->out, v, k) < 0) return -1;
    } else {
      const int b = bitLength(v) - 1;
      if (putUnary(c->out, static_cast<uint32_t>(b - k + 1)) < 0 || cram_block_put_bits(c->out, v, b) < 0) return -1;
    }
  }
  return 0;
}

// The quotient by m goes out in unary, the remainder in b - 1 or b bits. For m = 5, b is 3 and cut
// is 8 - 5 = 3: value 13 has quotient 2 (110) and remainder 3, which is written as 3 + 3 = 110,
// while remainder 1 takes just the two bits 01.
int golombEncode(cram_slice*, cram_codec* c, const void* in, int count) {
  const uint32_t m = static_cast<uint32_t>(c->golomb.m);
  const int b = ceilLog2(m);
  const uint32_t cut = static_cast<uint32_t>((uint64_t(1) << b) - m);
  for (int i = 0; i < count; ++i) {
    const uint32_t v = codedValue(c, in, i, c->golomb.offset);
    const uint32_t r = v % m;
    if (putUnary(c->out, v / m) < 0) return -1;
    // With m = 1 the remainder is always 0 and the unary quotient is the whole value. Going on
    // would ask for b - 1 = -1 bits.
    if (b == 0) continue;
    const int put = r < cut ? cram_block_put_bits(c->out, r, b - 1) : cram_block_put_bits(c->out, r + cut, b);
    if (put < 0) return -1;
  }
  return 0;
}

// Golomb with the divisor 2^k, so the remainder is simply the low k bits: for k = 2, value 13 is
// 1110 for the quotient 3, then 01. cram_block_put_bits drops the higher bits of v by itself.
int golombRiceEncode(cram_slice*, cram_codec* c, const void* in, int count) {
  const int k = c->golomb_rice.log2m;
  for (int i = 0; i < count; ++i) {
    const uint32_t v = codedValue(c, in, i, c->golomb_rice.offset);
    if (putUnary(c->out, v >> k) < 0 || cram_block_put_bits(c->out, v, k) < 0) return -1;
  }
  return 0;
}

int subexpDecode(cram_slice*, cram_codec* c, cram_block* in, void* out, int* count) {
  const int k = c->subexp.k;
  for (int i = 0; i < *count; ++i) {
    int prefix = 0;
    for (;;) {
      if (cram_block_bits_left(in) < 1) return -1;
      if (!getBit(in)) break;
      // The longest usable prefix is 32: with k = 0 it means b = 31, the top bit of a 32-bit
      // value. The limit also ends a long run of 1-bits in damaged input.
      if (++prefix > 32) return -1;
    }
    uint32_t v;
    if (prefix == 0) {
      if (cram_block_bits_left(in) < k) return -1;
      v = getBits(in, k);
    } else {
      // The prefix gives the position of the top bit, which is not stored and is added back. With
      // k = 2, prefix 2 means b = 3, and the low bits 001 give 8 + 1 = 9.
      const int b = prefix + k - 1;
      if (b > 31 || cram_block_bits_left(in) < b) return -1;
      v = (uint32_t(1) << b) + getBits(in, b);
    }
    storeValue(c, out, i, static_cast<int32_t>(v - static_cast<uint32_t>(c->subexp.offset)));
  }
  return 0;
}

// Counts 0-bits up to the first 1-bit, which is already the value's top bit and is put back as 1
// << n. For 00101, n is 2, the rest is 01, and the value is 4 + 1 = 5. More than 31 zeros cannot
// belong to a 32-bit value.
int gammaDecode(cram_slice*, cram_codec* c, cram_block* in, void* out, int* count) {
  for (int i = 0; i < *count; ++i) {
    int n = 0;
    for (;;) {
      if (cram_block_bits_left(in) < 1) return -1;
      if (getBit(in)) break;
      if (++n > 31) return -1;
    }
    if (cram_block_bits_left(in) < n) return -1;
    const uint32_t v = (uint32_t(1) << n) | getBits(in, n);
    storeValue(c, out, i, static_cast<int32_t>(v - static_cast<uint32_t>(c->gamma.offset)));
  }
  return 0;
}

// The unary quotient of GOLOMB and GOLOMB_RICE: 1-bits up to a 0-bit; -1 past the
// block or beyond any 32-bit value.
int64_t unaryOnes(cram_block* in) {
  int64_t q = 0;
  for (;;) {
    if (cram_block_bits_left(in) < 1) return -1;
    if (!getBit(in)) return q;
    if (++q > UINT32_MAX) return -1;
  }
}

int golombDecode(cram_slice*, cram_codec* c, cram_block* in, void* out, int* count) {
  const uint32_t m = static_cast<uint32_t>(c->golomb.m);
  const int b = ceilLog2(m);
  const uint64_t cut = (uint64_t(1) << b) - m;  // remainders below it take b - 1 bits
  for (int i = 0; i < *count; ++i) {
    const int64_t q = unaryOnes(in);
    if (q < 0) return -1;
    uint64_t r = 0;
    if (b > 0) {
      if (cram_block_bits_left(in) < b - 1) return -1;
      r = b > 1 ? getBits(in, b - 1) : 0;
      // Below cut the short form was complete; otherwise one more bit belongs to the remainder.
      // With m = 5, bits 11 are 3, not below cut 3, so a following 0 gives 6 - 3 = 3. With m = 2,
      // cut is 0 and no short form exists: the remainder is just that one bit.
      if (r >= cut) {
        if (cram_block_bits_left(in) < 1) return -1;
        r = ((r << 1) | static_cast<uint64_t>(getBit(in))) - cut;
      }
    }
    // The product is formed in 64 bits, where a quotient below 2^32 and a 31-bit divisor cannot
    // overflow; only then is it held against the 32-bit limit.
    const uint64_t v = static_cast<uint64_t>(q) * m + r;
    if (v > UINT32_MAX) return -1;
    storeValue(c, out, i, static_cast<int32_t>(static_cast<uint32_t>(v) - static_cast<uint32_t>(c->golomb.offset)));
  }
  return 0;
}

int golombRiceDecode(cram_slice*, cram_codec* c, cram_block* in, void* out, int* count) {
  const int k = c->golomb_rice.log2m;
  for (int i = 0; i < *count; ++i) {
    const int64_t q = unaryOnes(in);
    if (q < 0 || cram_block_bits_left(in) < k) return -1;
    // For k = 0 the quotient is the value and no remainder is read. The 64-bit shift keeps a large
    // quotient whole for the range test that follows.
    const uint64_t v = (static_cast<uint64_t>(q) << k) | (k ? getBits(in, k) : 0);
    if (v > UINT32_MAX) return -1;
    const uint32_t offset = static_cast<uint32_t>(c->golomb_rice.offset);
    storeValue(c, out, i, static_cast<int32_t>(static_cast<uint32_t>(v) - offset));
  }
  return 0;
}

// Whether `param` fits the bit codec `id`: more than 32 bits per value is not a number
// this engine can hold, k beyond 31 would shift past the value, a Golomb divisor is at
// least 1; GAMMA has none.
bool bitParamFits(int id, int32_t param) {
  switch (id) {
    case E_BETA: return param >= 0 && param <= 32;
    case E_SUBEXP:
    case E_GOLOMB_RICE: return param >= 0 && param <= 31;
    case E_GOLOMB: return param >= 1;
    default: return true;
  }
}

// A BETA, SUBEXP, GOLOMB, GOLOMB_RICE or GAMMA codec, both ways, from its offset and
// parameter (which must fit).
cram_codec* newBitCodec(int id, int value_kind, int32_t offset, int32_t param) {
  cram_codec* c = newCodec(id, value_kind);
  if (!c) return nullptr;
  // Only BETA has separate encoders for integers and bytes. The other bit codecs choose the input
  // type per value in codedValue, and so use one function for both.
  const bool ints = value_kind == E_INT || value_kind == E_LONG;
  switch (id) {
    case E_BETA:
      c->beta = {offset, param};
      c->decode = betaDecode;
      c->encode = ints ? betaEncodeInt : betaEncodeChar;
      c->store = betaStore;
      break;
    case E_SUBEXP:
      c->subexp = {offset, param};
      c->decode = subexpDecode;
      c->encode = subexpEncode;
      c->store = subexpStore;
      break;
    case E_GOLOMB:
      c->golomb = {offset, param};
      c->decode = golombDecode;
      c->encode = golombEncode;
      c->store = golombStore;
      break;
    case E_GOLOMB_RICE:
      c->golomb_rice = {offset, param};
      c->decode = golombRiceDecode;
      c->encode = golombRiceEncode;
      c->store = golombRiceStore;
      break;
    default:
      c->gamma.offset = offset;
      c->decode = gammaDecode;
      c->encode = gammaEncode;
      c->store = gammaStore;
  }
  return c;
}

cram_codec* bitDecodeInit(int id, const unsigned char* data, int size, int value_kind) {
  if (value_kind == E_BYTE_ARRAY_BLOCK) return nullptr;
  Params p{data, data + size};
  const int32_t a = p.itf8();
  // GAMMA stores one parameter where the others store two; the 0 in place of its second one passes
  // bitParamFits, which accepts anything for GAMMA.
  const int32_t b = id == E_GAMMA ? 0 : p.itf8();
  if (!p.done() || !bitParamFits(id, b)) {
    const char* what = id == E_BETA          ? "beta"
                       : id == E_SUBEXP      ? "subexp"
                       : id == E_GOLOMB      ? "golomb"
                       : id == E_GOLOMB_RICE ? "golomb_rice"
                                             : "gamma";
    std::fprintf(stderr, "Malformed %s header stream\n", what);
    return nullptr;
  }
  return newBitCodec(id, value_kind, a, b);
}

// The encoders of the bit codecs the writer never chooses, from their parameters.
cram_codec* bitEncodeInit(int id, int value_kind, const cram_bit_init* init) {
  // The parameters are taken from the caller without a look at the data. GAMMA in particular needs
  // an offset that makes each value at least 1, otherwise its encoder returns -1.
  if (!init || value_kind == E_BYTE_ARRAY || value_kind == E_BYTE_ARRAY_BLOCK || !bitParamFits(id, init->param))
    return nullptr;
  return newBitCodec(id, value_kind, init->offset, init->param);
}

// ---------------------------------------------------------------- NULL

// A series stored as nothing: every value 0, no bytes, nothing read or written.
int nullDecode(cram_slice*, cram_codec* c, cram_block*, void* out, int* count) {
  // A byte array comes back with length 0, set through *count. For a block nothing is appended and
  // *count is left as the caller passed it.
  if (c->value_kind == E_BYTE_ARRAY) {
    *count = 0;
  } else if (c->value_kind != E_BYTE_ARRAY_BLOCK) {
    for (int i = 0; i < *count; ++i) storeValue(c, out, i, 0);
  }
  return 0;
}

int nullEncode(cram_slice*, cram_codec*, const void*, int) { return 0; }

int nullStore(cram_codec* c, cram_block* b, const char* prefix, int) { return storeParams(c, b, prefix, {}); }

// Serves both directions, since there are no parameters to parse: the encoding side passes size 0,
// the decoding side the stored size, which must be 0 too.
cram_codec* nullCodec(int size, int value_kind) {
  if (size != 0) {
    std::fprintf(stderr, "Malformed null header stream\n");
    return nullptr;
  }
  cram_codec* c = newCodec(E_NULL, value_kind);
  if (!c) return nullptr;
  c->decode = nullDecode;
  c->encode = nullEncode;
  c->store = nullStore;
  return c;
}

// ---------------------------------------------------------------- BYTE_ARRAY_STOP

int stopDecode(cram_slice* s, cram_codec* c, cram_block*, void* out, int* count) {
  // Takes the bytes up to the stop byte and moves the cursor behind it. On entry *count is the
  // capacity of `out` (not used for a block), on return the length: with stop 0, the bytes 65 66 0
  // 67 0 give length 2, and the next call starts at 67.
  cram_block* b = s ? cram_slice_block_by_id(s, c->byte_array_stop.content_id) : nullptr;
  if (!b) return -1;
  const size_t size = static_cast<size_t>(b->uncomp_size);
  // Even an empty array occupies its stop byte, so an exhausted block is an error, unlike an
  // EXTERNAL read of zero values.
  if (b->byte >= size) return -1;
  const unsigned char* start = b->data + b->byte;
  const unsigned char* stop =
      static_cast<const unsigned char*>(std::memchr(start, c->byte_array_stop.stop, size - b->byte));
  if (c->value_kind == E_BYTE_ARRAY_BLOCK) {
    // When a block is the target, a value without a stop byte runs to the end of the data, and the
    // cursor then ends exactly at the size. For plain arrays a missing stop byte is refused below.
    const size_t n = stop ? static_cast<size_t>(stop - start) : size - b->byte;
    if (cram_block_append(static_cast<cram_block*>(out), start, n) < 0) return -1;
    b->byte += n + (stop ? 1 : 0);
    *count = static_cast<int>(n);
    return 0;
  }
  if (!stop) return -1;
  const size_t n = static_cast<size_t>(stop - start);
  // The length is held against the capacity before the copy, and a value that does not fit leaves
  // the cursor on its first byte.
  if (n > static_cast<size_t>(std::max(*count, 0))) return -1;
  std::memcpy(out, start, n);
  b->byte += n + 1;
  *count = static_cast<int>(n);
  return 0;
}

// The value must not contain the stop byte itself: the decoder would end there and read the rest
// as the next value.
int stopEncode(cram_slice*, cram_codec* c, const void* in, int count) {
  if (cram_block_append(c->out, in, static_cast<size_t>(count)) < 0) return -1;
  return cram_block_append(c->out, &c->byte_array_stop.stop, 1);
}

int stopStore(cram_codec* c, cram_block* b, const char* prefix, int version) {
  int n = appendPrefix(b, prefix);
  if (n < 0) return -1;
  int total = n;
  const bool v1 = (version >> 8) == 1;
  // The high byte of `version` is the major version. Version 1 stores the content id as four
  // bytes, lowest first, later ones as ITF8. The size counts the stop byte too, so it is 5 in
  // version 1, the one size stopDecodeInit then accepts.
  const int size = 1 + (v1 ? 4 : itf8_size(c->byte_array_stop.content_id));
  if ((n = appendItf8(b, c->kind)) < 0) return -1;
  total += n;
  if ((n = appendItf8(b, size)) < 0) return -1;
  total += n;
  unsigned char buf[5];
  buf[0] = c->byte_array_stop.stop;
  if (cram_block_append(b, buf, 1) < 0) return -1;
  if (v1) {
    const uint32_t id = static_cast<uint32_t>(c->byte_array_stop.content_id);
    for (int i = 0; i < 4; ++i) buf[i] = static_cast<unsigned char>(id >> (8 * i));
    if (cram_block_append(b, buf, 4) < 0) return -1;
  } else if (appendItf8(b, c->byte_array_stop.content_id) < 0) {
    return -1;
  }
  // The stop byte and the id make up exactly `size` bytes, so they are added here in one go.
  return total + size;
}

cram_codec* stopDecodeInit(const unsigned char* data, int size, int value_kind, int version) {
  auto malformed = []() -> cram_codec* {
    std::fprintf(stderr, "Malformed byte_array_stop header stream\n");
    return nullptr;
  };
  // The stop byte is read from data[0] in both layouts, so at least one byte must be there.
  if (size < 1) return malformed();
  int32_t id = 0;
  if ((version >> 8) == 1) {
    if (size != 5) return malformed();
    id = static_cast<int32_t>(uint32_t(data[1]) | uint32_t(data[2]) << 8 | uint32_t(data[3]) << 16 |
                              uint32_t(data[4]) << 24);
  } else {
    Params p{data + 1, data + size};
    id = p.itf8();
    if (!p.done()) return malformed();
  }
  cram_codec* c = newCodec(E_BYTE_ARRAY_STOP, value_kind);
  if (!c) return nullptr;
  c->byte_array_stop.stop = data[0];
  c->byte_array_stop.content_id = id;
  c->decode = stopDecode;
  c->store = stopStore;
  return c;
}

// ---------------------------------------------------------------- BYTE_ARRAY_LEN

int lenDecode(cram_slice* s, cram_codec* c, cram_block* in, void* out, int* count) {
  int32_t len = 0;
  int one = 1;
  cram_codec* lc = c->byte_array_len.len_codec;
  cram_codec* vc = c->byte_array_len.val_codec;
  // The length has to be decoded before the bytes: it says how many to take, and both codecs may
  // read from the same stream.
  if (lc->decode(s, lc, in, &len, &one) < 0 || len < 0) return -1;
  // The capacity is tested before the value codec writes into `out`, since that codec is told the
  // length and not the room. A block grows by itself and needs no test.
  if (c->value_kind != E_BYTE_ARRAY_BLOCK && len > std::max(*count, 0)) return -1;
  int n = len;
  if (vc->decode(s, vc, in, out, &n) < 0) return -1;
  *count = len;
  return 0;
}

// The length goes out first, as lenDecode expects. Each inner codec writes to its own out block,
// so the caller must set both; the outer codec's out is not used.
int lenEncode(cram_slice* s, cram_codec* c, const void* in, int count) {
  cram_codec* lc = c->byte_array_len.len_codec;
  cram_codec* vc = c->byte_array_len.val_codec;
  if (lc->encode(s, lc, &count, 1) < 0) return -1;
  return vc->encode(s, vc, in, count);
}

int lenStore(cram_codec* c, cram_block* b, const char* prefix, int version) {
  // The inner codecs are stored into temporary blocks because their joint size precedes them. Two
  // EXTERNAL codecs with one-byte ids take 3 bytes each, so the outer size is 6 and the total 8
  // without a prefix.
  cram_block* inner[2] = {cram_new_block(CRAM_EXTERNAL, 0), cram_new_block(CRAM_EXTERNAL, 0)};
  cram_codec* parts[2] = {c->byte_array_len.len_codec, c->byte_array_len.val_codec};
  int total = -1;
  int sizes[2] = {-1, -1};
  if (inner[0] && inner[1]) {
    // Inner codecs get no prefix: the prefix names the series and stands once, before the outer
    // id. A codec without a store function counts as a failure.
    for (int i = 0; i < 2; ++i) sizes[i] = parts[i]->store ? parts[i]->store(parts[i], inner[i], nullptr, version) : -1;
  }
  if (sizes[0] >= 0 && sizes[1] >= 0) {
    int n = appendPrefix(b, prefix), m = 0, k = 0;
    if (n >= 0 && (m = appendItf8(b, c->kind)) >= 0 && (k = appendItf8(b, sizes[0] + sizes[1])) >= 0 &&
        cram_block_append(b, inner[0]->data, inner[0]->byte) == 0 &&
        cram_block_append(b, inner[1]->data, inner[1]->byte) == 0)
      total = n + m + k + sizes[0] + sizes[1];
  }
  cram_free_block(inner[0]);
  cram_free_block(inner[1]);
  return total;
}

// The inner codecs go through cram_codec_free so that each is released in its own way, also when
// it is a BYTE_ARRAY_LEN codec itself.
void lenFree(cram_codec* c) {
  cram_codec_free(c->byte_array_len.len_codec);
  cram_codec_free(c->byte_array_len.val_codec);
  c->byte_array_len.len_codec = c->byte_array_len.val_codec = nullptr;
  delete c;
}

// A BYTE_ARRAY_LEN codec owning its two inner codecs (freed here when it cannot be made).
cram_codec* newLenCodec(cram_codec* lc, cram_codec* vc, int value_kind) {
  cram_codec* c = newCodec(E_BYTE_ARRAY_LEN, value_kind);
  if (!c) {
    cram_codec_free(lc);
    cram_codec_free(vc);
    return nullptr;
  }
  c->byte_array_len.len_codec = lc;
  c->byte_array_len.val_codec = vc;
  c->decode = lenDecode;
  c->encode = lenEncode;
  c->store = lenStore;
  c->free = lenFree;
  return c;
}

// One stored codec (id, size, parameters) at p; its byte length in *used.
cram_codec* innerDecodeInit(const unsigned char* p, const unsigned char* end, int value_kind, int version, int* used) {
  Params q{p, end};
  const int32_t id = q.itf8();
  const int32_t size = q.itf8();
  // The inner size is held against the bytes left in the outer parameters, so an inner codec
  // cannot parse beyond them.
  if (!q.ok || size < 0 || size > end - q.p) return nullptr;
  *used = static_cast<int>(q.p - p) + size;
  return cram_codec_for_decoding(id, q.p, size, value_kind, version);
}

cram_codec* lenDecodeInit(const unsigned char* data, int size, int value_kind, int version) {
  const unsigned char* end = data + size;
  int used1 = 0, used2 = 0;
  cram_codec* lc = innerDecodeInit(data, end, E_INT, version, &used1);
  // The second codec starts where the first one ended, so it can be tried only once the first has
  // been made. The length is decoded as an integer, while the values take the kind asked of the
  // whole codec.
  cram_codec* vc = lc ? innerDecodeInit(data + used1, end, value_kind, version, &used2) : nullptr;
  // The two parts must fill the parameters exactly. Both codecs are freed otherwise;
  // cram_codec_free accepts the null of a part that was not made.
  if (!lc || !vc || used1 + used2 != size) {
    if (lc && (!vc || used1 + used2 != size)) std::fprintf(stderr, "Malformed byte_array_len header stream\n");
    cram_codec_free(lc);
    cram_codec_free(vc);
    return nullptr;
  }
  return newLenCodec(lc, vc, value_kind);
}

}  // namespace

// Appends the low nbits of v, highest first; nbits is 0 to 32. After a failure part of the bits
// may already be in the block.
int cram_block_put_bits(cram_block* b, uint32_t v, int nbits) {
  // The std::min keeps the subtraction from wrapping when the cursor lies beyond the allocated
  // size.
  if (b->alloc - std::min(b->alloc, b->byte) < 5 && !growFor(b, 5)) return -1;
  for (int i = nbits - 1; i >= 0; --i) {
    if (b->byte + 1 >= b->alloc && !growFor(b, 5)) return -1;
    // Bits are set by OR, and memory from realloc holds arbitrary content, so a byte is cleared
    // when its first bit is about to be written.
    if (b->bit == 7) b->data[b->byte] = 0;
    if ((v >> i) & 1) b->data[b->byte] |= static_cast<unsigned char>(1u << b->bit);
    if (--b->bit < 0) {
      b->bit = 7;
      ++b->byte;
    }
  }
  // A byte begun counts as a whole one: after 10 bits the cursor is at byte 1, bit 5, and the size
  // is 2.
  b->uncomp_size = static_cast<int32_t>(b->byte + (b->bit != 7 ? 1 : 0));
  return 0;
}

void cram_codec_free(cram_codec* c) {
  if (!c) return;
  // A codec with a free function of its own is handed to it. The comparison with this very
  // function prevents endless recursion, since newCodec sets it as the default.
  if (c->free && c->free != cram_codec_free) {
    c->free(c);
    return;
  }
  delete[] c->huffman.codes;
  delete c;
}

// The caller owns the result and releases it with cram_codec_free. The version matters only to
// BYTE_ARRAY_STOP, whose layout depends on it, and to BYTE_ARRAY_LEN, which may contain one.
cram_codec* cram_codec_for_decoding(int id, const unsigned char* data, int size, int value_kind, int version) {
  if (size < 0) return nullptr;
  switch (id) {
    case E_EXTERNAL: return externalDecodeInit(data, size, value_kind);
    case E_HUFFMAN: return huffmanDecodeInit(data, size, value_kind);
    case E_BYTE_ARRAY_LEN: return lenDecodeInit(data, size, value_kind, version);
    case E_BYTE_ARRAY_STOP: return stopDecodeInit(data, size, value_kind, version);
    case E_BETA:
    case E_SUBEXP:
    case E_GOLOMB:
    case E_GOLOMB_RICE:
    case E_GAMMA: return bitDecodeInit(id, data, size, value_kind);
    case E_NULL: return nullCodec(size, value_kind);
    default:
      // Every codec of the format (0..9) has its decoder above: this is an id that names
      // none: a damaged or foreign file, which then fails like any damaged file.
      std::fprintf(stderr, "Unimplemented codec of type %s\n", cram_encoding_name(id));
      return nullptr;
  }
}

// Builds a Huffman codec from value counts, in three steps: a tree for the code lengths, a sort,
// and the codes numbered from the lengths. With counts 5, 2, 1 for the values 0, 1, 2, the last
// two are joined to weight 3 and then with 5 to 8, so the lengths are 1, 2, 2 and the codes 0, 10,
// 11.
cram_codec* cram_huffman_encode_init(cram_stats* st, int value_kind) {
  std::vector<int32_t> vals, weights;
  for (int32_t v = 0; v < 1024; ++v)
    if (st->freqs[v] > 0) {
      vals.push_back(v);
      weights.push_back(st->freqs[v]);
    }
  // The order of the leaves settles ties in the tree: the wide values follow the
  // small ones in rising order.
  for (const auto& [v, n] : cram_stats_wide_values(st)) {
    vals.push_back(v);
    weights.push_back(n);
  }
  const size_t nvals = vals.size();
  if (nvals == 0) return nullptr;
  // Quadratic tree over leaves then internal nodes; ties go to the lower index.
  std::vector<int64_t> w(weights.begin(), weights.end());
  // Leaves keep the indexes of `vals` and joined nodes are added behind them, so w, parent and
  // live must grow together. A parent of -1 marks a node not joined yet, at the end the root.
  std::vector<int64_t> parent(nvals, -1);
  std::vector<bool> live(nvals, true);
  for (;;) {
    int64_t low1 = -1, low2 = -1;
    for (size_t i = 0; i < w.size(); ++i) {
      if (!live[i]) continue;
      if (low1 < 0 || w[i] < w[static_cast<size_t>(low1)]) {
        // The former lowest becomes the second lowest, so one pass finds both. The strict
        // comparison leaves a tie with the node met first.
        low2 = low1;
        low1 = static_cast<int64_t>(i);
      } else if (low2 < 0 || w[i] < w[static_cast<size_t>(low2)]) {
        low2 = static_cast<int64_t>(i);
      }
    }
    // With one live node left the tree is done. A single distinct value gets here at once, keeps
    // parent -1 and so has a code of length 0.
    if (low2 < 0) break;
    const size_t node = w.size();
    w.push_back(w[static_cast<size_t>(low1)] + w[static_cast<size_t>(low2)]);
    live.push_back(true);
    parent.push_back(-1);
    parent[static_cast<size_t>(low1)] = parent[static_cast<size_t>(low2)] = static_cast<int64_t>(node);
    live[static_cast<size_t>(low1)] = live[static_cast<size_t>(low2)] = false;
  }
  std::vector<cram_huffman_code> codes(nvals);
  for (size_t i = 0; i < nvals; ++i) {
    int32_t len = 0;
    // The code length is the number of steps from the leaf up to the root.
    for (int64_t k = parent[i]; k >= 0; k = parent[static_cast<size_t>(k)]) ++len;
    codes[i].symbol = vals[i];
    codes[i].len = len;
  }
  std::stable_sort(codes.begin(), codes.end(), byLengthThenSymbol);
  // Codes of one length are consecutive, with a 0-bit appended whenever the length grows. This
  // must give the same numbers as huffmanDecodeInit, because only the lengths reach the file.
  uint32_t code = 0;
  int32_t curLen = codes[0].len;
  for (auto& e : codes) {
    while (curLen < e.len) {
      code <<= 1;
      ++curLen;
    }
    e.code = static_cast<int32_t>(code);
    ++code;
  }
  cram_codec* c = newCodec(E_HUFFMAN, value_kind);
  if (!c) return nullptr;
  c->huffman.codes = new (std::nothrow) cram_huffman_code[nvals];
  if (!c->huffman.codes) {
    delete c;
    return nullptr;
  }
  std::copy(codes.begin(), codes.end(), c->huffman.codes);
  c->huffman.ncodes = static_cast<int32_t>(nvals);
  // Filled after the sort, as the entries are positions in the sorted table. Symbols outside
  // -1..127 get no entry and are found by the search in huffmanPut.
  for (size_t i = 0; i < nvals; ++i)
    if (codes[i].symbol >= -1 && codes[i].symbol < 128) c->huffman.val2code[codes[i].symbol + 1] = static_cast<int32_t>(i);
  c->encode = value_kind == E_BYTE || value_kind == E_BYTE_ARRAY ? huffmanEncodeChar : huffmanEncodeInt;
  c->store = huffmanStore;
  return c;
}

cram_codec* cram_beta_encode_init(cram_stats* st, int value_kind, const cram_beta_init* range) {
  int64_t lo = 0, hi = 0;
  if (range) {
    lo = range->min_val;
    hi = range->max_val;
  } else {
    bool any = false;
    auto note = [&](int32_t v) {
      if (!any || v < lo) lo = v;
      if (!any || v > hi) hi = v;
      any = true;
    };
    for (int32_t v = 0; v < 1024; ++v)
      if (st && st->freqs[v] > 0) note(v);
    if (st && st->overflow)
      for (const auto& s : st->overflow->slots)
        if (s.count > 0) note(s.value);
  }
  if (hi < lo) return nullptr;
  int nbits = 0;
  // The width is the bit length of the span: 10..17 spans 7, so 3 bits with offset -10, and a
  // single value needs 0 bits. Holding the bounds in 64 bits keeps the difference of extreme
  // values from overflowing.
  for (uint64_t d = static_cast<uint64_t>(hi - lo); d; d >>= 1) ++nbits;
  cram_codec* c = newCodec(E_BETA, value_kind);
  if (!c) return nullptr;
  c->beta.offset = static_cast<int32_t>(-lo);
  c->beta.nbits = nbits;
  c->encode = value_kind == E_INT || value_kind == E_LONG ? betaEncodeInt : betaEncodeChar;
  c->store = betaStore;
  return c;
}

// The type behind `dat` depends on the id: the content id for EXTERNAL, an optional range for
// BETA, the matching init struct for others. Passing the wrong one is not detected. The codec's
// out block is not set here; the caller must do so before encoding.
cram_codec* cram_codec_for_encoding(int id, cram_stats* st, int value_kind, void* dat, int version) {
  // Statistics without values mean there is nothing to encode, which gives null just as a failure
  // does. Null statistics skip this test.
  if (st && st->nvals == 0) return nullptr;
  cram_codec* c = nullptr;
  switch (id) {
    case E_EXTERNAL:
      if (value_kind < E_INT || value_kind > E_BYTE_ARRAY_BLOCK || !dat) return nullptr;
      if (!(c = newCodec(E_EXTERNAL, value_kind))) return nullptr;
      c->external.content_id = *static_cast<int32_t*>(dat);
      c->encode = value_kind == E_INT || value_kind == E_LONG ? externalEncodeInt : externalEncodeBytes;
      c->store = externalStore;
      break;
    case E_HUFFMAN: c = st ? cram_huffman_encode_init(st, value_kind) : nullptr; break;
    case E_BETA: c = cram_beta_encode_init(st, value_kind, static_cast<cram_beta_init*>(dat)); break;
    case E_GAMMA:
    case E_SUBEXP:
    case E_GOLOMB:
    case E_GOLOMB_RICE: c = bitEncodeInit(id, value_kind, static_cast<cram_bit_init*>(dat)); break;
    case E_NULL: c = nullCodec(0, value_kind); break;
    case E_BYTE_ARRAY_STOP: {
      if (!dat || !(c = newCodec(E_BYTE_ARRAY_STOP, value_kind))) return nullptr;
      const auto* init = static_cast<cram_byte_array_stop_init*>(dat);
      c->byte_array_stop.stop = init->stop;
      c->byte_array_stop.content_id = init->content_id;
      c->encode = stopEncode;
      c->store = stopStore;
      break;
    }
    case E_BYTE_ARRAY_LEN: {
      if (!dat) return nullptr;
      const auto* init = static_cast<cram_byte_array_len_init*>(dat);
      // The inner codecs get no statistics, so HUFFMAN is refused for either of them. The bytes
      // are encoded as E_BYTE_ARRAY, whatever kind the outer codec has.
      cram_codec* lc = cram_codec_for_encoding(init->len_encoding, nullptr, E_INT, init->len_dat, version);
      cram_codec* vc = cram_codec_for_encoding(init->val_encoding, nullptr, E_BYTE_ARRAY, init->val_dat, version);
      if (!lc || !vc) {
        cram_codec_free(lc);
        cram_codec_free(vc);
        return nullptr;
      }
      c = newLenCodec(lc, vc, value_kind);
      break;
    }
    default:
      // Every codec of the format has its encoder above; the writer only asks for ids it
      // chose itself, so another id is a fault of the calling code, never of the data.
      std::fprintf(stderr, "Unimplemented codec of type %s\n", cram_encoding_name(id));
      std::abort();
  }
  return c;
}

// Tells which block a codec's data is in: a content id, -1 for the shared bit stream, or -2 for no
// data at all. The second id is -2 except for BYTE_ARRAY_LEN: with lengths in block 5 and bytes in
// block 6 it returns 5 and sets *id2 to 6.
int cram_codec_block_ids(const cram_codec* c, int* id2) {
  if (id2) *id2 = -2;
  switch (c->kind) {
    case E_EXTERNAL: return c->external.content_id;
    case E_BYTE_ARRAY_STOP: return c->byte_array_stop.content_id;
    case E_BYTE_ARRAY_LEN: {
      int unused = 0;
      if (id2) *id2 = cram_codec_block_ids(c->byte_array_len.val_codec, &unused);
      return cram_codec_block_ids(c->byte_array_len.len_codec, &unused);
    }
    // One symbol means a code of length 0, so such a codec has no bits in any block.
    case E_HUFFMAN: return c->huffman.ncodes == 1 ? -2 : -1;
    case E_NULL: return -2;
    case E_BETA:
    case E_SUBEXP:
    case E_GAMMA:
    case E_GOLOMB:
    case E_GOLOMB_RICE: return -1;
    default: std::fprintf(stderr, "Unknown codec type %d\n", c->kind); return -1;
  }
}

}  // namespace galvorin
