/*
 * Drives the CRAM codecs, the statistics that choose among them and the compression-header parser,
 * with blocks built in memory. Round trips encode into a block, rebuild the decoder from the
 * encoder's stored parameters and decode from a rewound block; other tests feed parameters and
 * bits written by hand. Bit codecs read the block passed to decode, while EXTERNAL and the
 * byte-array codecs find theirs in a slice by content id. A block has one position for writing and
 * reading, so it must be reset before decoding.
 */
#include "readdata/cram/cram_codecs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "readdata/cram/cram_headers.h"
#include "readdata/cram/cram_io.h"
#include "readdata/cram/cram_stats.h"
#include "readdata/cram/cram_varint.h"

namespace galvorin {
namespace {

using Bytes = std::vector<unsigned char>;

// Owns the codec and frees it at the end of the scope. Copying is deleted because two owners would
// free the same codec twice.
struct Codec {
  cram_codec* c = nullptr;
  explicit Codec(cram_codec* p) : c(p) {}
  ~Codec() { cram_codec_free(c); }
  Codec(const Codec&) = delete;
};

struct Block {
  cram_block* b;
  explicit Block(int id = 0) : b(cram_new_block(CRAM_EXTERNAL, id)) {}
  ~Block() { cram_free_block(b); }
  Block(const Block&) = delete;
};

// The parameter bytes of a stored codec (after its id and size).
Bytes storedParams(cram_codec* c, int version, int* id) {
  Block out;
  EXPECT_GT(c->store(c, out.b, nullptr, version), 0);
  const unsigned char* p = out.b->data;
  const unsigned char* end = p + out.b->byte;
  int32_t size = 0;
  // Both fields are ITF-8 integers. The size must count exactly the bytes that follow it, so after
  // this step p stands on the first parameter byte.
  p += itf8_get(p, end, id);
  p += itf8_get(p, end, &size);
  EXPECT_EQ(end - p, size);
  return Bytes(p, end);
}

// Builds the decoder from the stored bytes and not from the encoder's fields, so each round trip
// also tests storing and parsing. The kind may differ from the encoder's, as with the block
// decoder below. The caller owns the result.
cram_codec* decoderFor(cram_codec* enc, int kind, int version = 0x300) {
  int id = 0;
  Bytes params = storedParams(enc, version, &id);
  return cram_codec_for_decoding(id, params.data(), static_cast<int>(params.size()), kind, version);
}

// A slice that holds the given block as its only data block (found by linear search).
struct OneBlockSlice {
  cram_slice* s = cram_new_slice(CRAM_MAPPED_SLICE, 0);
  // The slice takes over the block, because cram_free_slice frees the blocks it lists. Pass one
  // that nothing else frees, such as a result of copyOf.
  OneBlockSlice(cram_block* b) {
    s->block.push_back(cram_new_block(CRAM_CORE, 0));
    s->block.push_back(b);
  }
  ~OneBlockSlice() { cram_free_slice(s); }
};

cram_block* copyOf(const cram_block* src, int id) {
  cram_block* b = cram_new_block(CRAM_EXTERNAL, id);
  cram_block_append(b, src->data, static_cast<size_t>(src->uncomp_size));  // a part-filled last byte too
  // Appending left the position at the end. Reading starts at byte 0 with bit 7, the highest,
  // since bits are stored from the top of each byte down.
  b->byte = 0;
  b->bit = 7;
  return b;
}

// A name that matches none of the branches gives an empty list.
std::vector<int32_t> alphabet(const std::string& name, std::mt19937& rng) {
  std::vector<int32_t> v;
  if (name == "one value") v.assign(40, 7);
  if (name == "four equal")
    for (int i = 0; i < 200; ++i) v.push_back(i % 4);
  if (name == "skewed bytes")
    for (int i = 0; i < 250; ++i) v.push_back(i % 10 == 0 ? static_cast<int32_t>(rng() % 128) : 'A');
  // Gives 0 to 198 once each, then 57 more fives, so 5 occurs 58 times in 256 values.
  if (name == "199 distinct")
    for (int i = 0; i < 256; ++i) v.push_back(i < 199 ? i : 5);
  // Values run from -1000 to 3999, so this alphabet does not fit a byte and the round trip skips
  // its byte kinds.
  if (name == "wide with negatives")
    for (int i = 0; i < 250; ++i) v.push_back(static_cast<int32_t>(rng() % 5000) - 1000);
  return v;
}

// Every encoder kind with a decoder, over int and byte values and several alphabets:
// what is encoded decodes back, through the stored parameters.
TEST(CramCodecs, RoundTripsOverCodecsKindsAndAlphabets) {
  struct Case {
    int id;
    int kind;
  };
  const Case cases[] = {{E_HUFFMAN, E_INT}, {E_HUFFMAN, E_BYTE}, {E_BETA, E_INT}, {E_BETA, E_BYTE},
                        {E_EXTERNAL, E_INT}, {E_EXTERNAL, E_BYTE}};
  const char* alphabets[] = {"one value", "four equal", "skewed bytes", "199 distinct", "wide with negatives"};
  for (const Case& k : cases)
    for (const char* a : alphabets) {
      // Seeded afresh for each case, so every codec sees the same values for a given alphabet.
      std::mt19937 rng(11);
      std::vector<int32_t> values = alphabet(a, rng);
      const bool bytes = k.kind == E_BYTE;
      if (bytes) {
        bool fits = true;
        for (int32_t v : values) fits = fits && v >= 0 && v < 256;
        if (!fits) continue;
      }
      SCOPED_TRACE(std::string(cram_encoding_name(k.id)) + (bytes ? " bytes, " : " ints, ") + a);
      cram_stats* st = cram_stats_new();
      for (int32_t v : values) cram_stats_add(st, v);
      // The codec it picks is ignored, since the table fixes the one under test.
      cram_stats_encoding(nullptr, st);
      // EXTERNAL needs a content id. The output block and its copy use the same 21, which is how
      // the decoder finds the data in the slice; the other codecs here take no such parameter.
      int32_t contentId = 21;
      Codec enc(cram_codec_for_encoding(k.id, st, k.kind, k.id == E_EXTERNAL ? &contentId : nullptr, 0x300));
      cram_stats_free(st);
      ASSERT_NE(enc.c, nullptr);
      Block out(21);
      enc.c->out = out.b;
      for (int32_t v : values) {
        // The encoder reads elements of the width its kind implies, so byte kinds get a pointer to
        // a real byte; pointing at the int would depend on the machine's byte order.
        const unsigned char byte = static_cast<unsigned char>(v);
        ASSERT_EQ(enc.c->encode(nullptr, enc.c, bytes ? static_cast<const void*>(&byte) : &v, 1), 0);
      }
      Codec dec(decoderFor(enc.c, k.kind));
      ASSERT_NE(dec.c, nullptr);
      cram_block* in = copyOf(out.b, 21);
      OneBlockSlice slice(in);
      std::vector<int32_t> got(values.size());
      std::string gotBytes(values.size(), '\0');
      int n = static_cast<int>(values.size());
      ASSERT_EQ(dec.c->decode(slice.s, dec.c, in, bytes ? static_cast<void*>(gotBytes.data()) : got.data(), &n), 0);
      for (size_t i = 0; i < values.size(); ++i)
        ASSERT_EQ(bytes ? static_cast<unsigned char>(gotBytes[i]) : got[i], values[i]) << "value " << i;
      // Nothing more than was written can be read.
      int32_t extra = 0;
      int one = 1;
      // Only EXTERNAL is sure to fail here. A one-symbol Huffman code reads no bits and so never
      // runs out, and a bit codec may find one more code in the padding of the last byte.
      if (k.id == E_EXTERNAL) {
        EXPECT_EQ(dec.c->decode(slice.s, dec.c, in, &extra, &one), -1);
      }
    }
}

TEST(CramCodecs, ByteArrayCodecsRoundTripAndStopAtTheirBlock) {
  cram_byte_array_stop_init stop{'\t', 30};
  Codec enc(cram_codec_for_encoding(E_BYTE_ARRAY_STOP, nullptr, E_BYTE_ARRAY, &stop, 0x300));
  Block out(30);
  enc.c->out = out.b;
  // Covers an empty word, which is stored as its stop byte alone, and a 300-byte word that serves
  // below as the value too long for a small buffer.
  const std::vector<std::string> words = {"read/1", "", "x", std::string(300, 'q')};
  for (const auto& w : words) ASSERT_EQ(enc.c->encode(nullptr, enc.c, w.data(), static_cast<int>(w.size())), 0);
  Codec dec(decoderFor(enc.c, E_BYTE_ARRAY));
  cram_block* in = copyOf(out.b, 30);
  OneBlockSlice slice(in);
  for (const auto& w : words) {
    char buf[400];
    // For byte arrays n is the buffer's capacity on entry and the value's length on return, so it
    // has to be set again before each call.
    int n = sizeof buf;
    ASSERT_EQ(dec.c->decode(slice.s, dec.c, nullptr, buf, &n), 0);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), w);
  }
  char buf[8];
  int n = sizeof buf;
  EXPECT_EQ(dec.c->decode(slice.s, dec.c, nullptr, buf, &n), -1);  // at the block's end

  // A value longer than the caller's buffer is refused, not written past it.
  in->byte = 0;
  for (int i = 0; i < 3; ++i) {
    n = 400;
    dec.c->decode(slice.s, dec.c, nullptr, buf, &n);
  }
  char small[10];
  n = sizeof small;
  EXPECT_EQ(dec.c->decode(slice.s, dec.c, nullptr, small, &n), -1);

  // The block decoder takes a last value without its stop byte whole.
  Codec blockDec(decoderFor(enc.c, E_BYTE_ARRAY_BLOCK));
  Block noStop(31);
  cram_block_append(noStop.b, "abc\tdef", 7);
  noStop.b->byte = 0;
  // The stored parameters name block 30, so the decoder is pointed at the new block 31 by hand.
  blockDec.c->byte_array_stop.content_id = 31;
  cram_slice* s = cram_new_slice(CRAM_MAPPED_SLICE, 0);
  s->block.push_back(noStop.b);
  Block sink;
  // This kind appends to a block and the sink is not cleared between calls, so the second result
  // is "abc" followed by "def".
  for (const char* want : {"abc", "abcdef"}) {
    n = 0;
    ASSERT_EQ(blockDec.c->decode(s, blockDec.c, nullptr, sink.b, &n), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(sink.b->data), sink.b->byte), want);
  }
  // The list is emptied first because noStop frees its own block; otherwise cram_free_slice would
  // free it as well.
  s->block.clear();
  cram_free_slice(s);

  // BYTE_ARRAY_LEN over two EXTERNAL codecs.
  int32_t lenId = 40, valId = 41;
  cram_byte_array_len_init init{E_EXTERNAL, E_EXTERNAL, &lenId, &valId};
  Codec lenEnc(cram_codec_for_encoding(E_BYTE_ARRAY_LEN, nullptr, E_BYTE_ARRAY, &init, 0x300));
  Block lens(40), vals(41);
  // The lengths and the bytes go through separate inner codecs, so each needs its own output
  // block; the outer codec's out is not set.
  lenEnc.c->byte_array_len.len_codec->out = lens.b;
  lenEnc.c->byte_array_len.val_codec->out = vals.b;
  for (const auto& w : words) ASSERT_EQ(lenEnc.c->encode(nullptr, lenEnc.c, w.data(), static_cast<int>(w.size())), 0);
  Codec lenDec(decoderFor(lenEnc.c, E_BYTE_ARRAY));
  ASSERT_NE(lenDec.c, nullptr);
  int id2 = 0;
  // The codec reads two blocks: the id of the lengths is the return value and the id of the bytes
  // comes back through the pointer.
  EXPECT_EQ(cram_codec_block_ids(lenDec.c, &id2), 40);
  EXPECT_EQ(id2, 41);
  cram_slice* two = cram_new_slice(CRAM_MAPPED_SLICE, 0);
  two->block.push_back(copyOf(lens.b, 40));
  two->block.push_back(copyOf(vals.b, 41));
  for (const auto& w : words) {
    char b2[400];
    n = sizeof b2;
    ASSERT_EQ(lenDec.c->decode(two, lenDec.c, nullptr, b2, &n), 0);
    EXPECT_EQ(std::string(b2, static_cast<size_t>(n)), w);
  }
  cram_free_slice(two);
}

// An ITF-8 integer takes 1 to 5 bytes: 7 is one byte, and 300 is the two bytes 0x81 0x2C.
Bytes itf8s(std::initializer_list<int32_t> values) {
  Bytes out;
  unsigned char buf[5];
  for (int32_t v : values) {
    const int n = itf8_put(buf, v);
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

TEST(CramCodecs, HuffmanConstructionFollowsTheCanonicalRules) {
  // Four equal counts: lengths 2, 2, 2, 2 and codes 0..3 in symbol order.
  cram_stats* st = cram_stats_new();
  // The symbols are added out of order, so the check below shows that codes follow the symbol's
  // value and not the order of arrival.
  for (int v : {9, 3, 5, 7})
    for (int i = 0; i < 5; ++i) cram_stats_add(st, v);
  Codec enc(cram_huffman_encode_init(st, E_INT));
  cram_stats_free(st);
  ASSERT_EQ(enc.c->huffman.ncodes, 4);
  const int32_t symbols[] = {3, 5, 7, 9};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(enc.c->huffman.codes[i].symbol, symbols[i]);
    EXPECT_EQ(enc.c->huffman.codes[i].len, 2);
    EXPECT_EQ(enc.c->huffman.codes[i].code, i);
  }
  // One symbol of length 0: any number of values, no bits read; reads no block.
  Bytes one = itf8s({1, 42, 1, 0});
  // Huffman parameters are a counted list of symbols, then a counted list of code lengths. Here
  // that is one symbol, 42, and one length, 0.
  Codec single(cram_codec_for_decoding(E_HUFFMAN, one.data(), static_cast<int>(one.size()), E_INT, 0x300));
  ASSERT_NE(single.c, nullptr);
  // The answer is -2 for a codec that reads no block, -1 for one that reads the core block, and
  // otherwise a content id.
  EXPECT_EQ(cram_codec_block_ids(single.c, nullptr), -2);
  Block empty;
  std::vector<int32_t> got(1000);
  int n = 1000;
  ASSERT_EQ(single.c->decode(nullptr, single.c, empty.b, got.data(), &n), 0);
  EXPECT_EQ(got[999], 42);
  EXPECT_EQ(empty.b->byte, 0u);
  // A multi-symbol code reads the core block, and fails when its bits run out.
  Bytes two = itf8s({2, 0, 1, 2, 1, 1});
  // Symbols 0 and 1 both have one-bit codes, so each bit read is the value itself.
  Codec pair(cram_codec_for_decoding(E_HUFFMAN, two.data(), static_cast<int>(two.size()), E_INT, 0x300));
  ASSERT_NE(pair.c, nullptr);
  EXPECT_EQ(cram_codec_block_ids(pair.c, nullptr), -1);
  Block bits;
  cram_block_put_bits(bits.b, 0x5, 3);  // 1, 0, 1
  bits.b->byte = 0;
  bits.b->bit = 7;
  n = 3;
  ASSERT_EQ(pair.c->decode(nullptr, pair.c, bits.b, got.data(), &n), 0);
  EXPECT_EQ(got[0], 1);
  EXPECT_EQ(got[1], 0);
  EXPECT_EQ(got[2], 1);
  n = 6;  // 5 bits remain in the byte
  EXPECT_EQ(pair.c->decode(nullptr, pair.c, bits.b, got.data(), &n), -1);
}

TEST(CramCodecs, MalformedParametersAreRefusedWithTheirMessage) {
  struct Case {
    const char* what;
    int id;
    Bytes params;
    int version;
    const char* message;
  };
  // Without the final 0 these are the two-symbol parameters that the previous test accepts, so
  // only the extra byte can cause the refusal.
  Bytes trailing = itf8s({2, 0, 1, 2, 1, 1, 0});
  const Case cases[] = {
      {"huffman: largest length equals the symbol count", E_HUFFMAN, itf8s({2, 0, 1, 2, 2, 1}), 0x300,
       "Malformed huffman header stream\n"},
      {"huffman: length count differs", E_HUFFMAN, itf8s({2, 0, 1, 1, 1}), 0x300, "Malformed huffman header stream\n"},
      {"huffman: trailing bytes", E_HUFFMAN, trailing, 0x300, "Malformed huffman header stream\n"},
      {"external: trailing bytes", E_EXTERNAL, itf8s({4, 4}), 0x300, "Malformed external header stream\n"},
      {"beta: more than 32 bits", E_BETA, itf8s({0, 33}), 0x300, "Malformed beta header stream\n"},
      {"beta: missing width", E_BETA, itf8s({0}), 0x300, "Malformed beta header stream\n"},
      {"subexp: trailing bytes", E_SUBEXP, itf8s({0, 2, 2}), 0x300, "Malformed subexp header stream\n"},
      {"gamma: trailing bytes", E_GAMMA, itf8s({0, 1}), 0x300, "Malformed gamma header stream\n"},
      {"byte_array_stop in 1.x: size other than 5", E_BYTE_ARRAY_STOP, Bytes{'\t', 3}, 0x100,
       "Malformed byte_array_stop header stream\n"},
      {"byte_array_len: inner codec size past the end", E_BYTE_ARRAY_LEN, itf8s({1, 9, 4}), 0x300, ""},
      {"golomb: missing divisor", E_GOLOMB, itf8s({1}), 0x300, "Malformed golomb header stream\n"},
      {"golomb: divisor 0", E_GOLOMB, itf8s({0, 0}), 0x300, "Malformed golomb header stream\n"},
      {"golomb_rice: log2 M of 32", E_GOLOMB_RICE, itf8s({0, 32}), 0x300, "Malformed golomb_rice header stream\n"},
      {"null: with parameters", E_NULL, itf8s({1}), 0x300, "Malformed null header stream\n"},
      {"id 12", 12, itf8s({1}), 0x300, "Unimplemented codec of type (unknown)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::internal::CaptureStderr();
    cram_codec* codec =
        cram_codec_for_decoding(c.id, c.params.data(), static_cast<int>(c.params.size()), E_INT, c.version);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(codec, nullptr);
    cram_codec_free(codec);
    // An empty message in the table means the text is not compared; the codec must still be
    // refused.
    if (*c.message) {
      EXPECT_EQ(err, c.message);
    }
  }
  // 1.x BYTE_ARRAY_STOP: stop byte and a 4-byte little-endian content id.
  const Bytes v1 = {'\t', 0x34, 0x12, 0, 0};
  Codec ok(cram_codec_for_decoding(E_BYTE_ARRAY_STOP, v1.data(), 5, E_BYTE_ARRAY, 0x100));
  ASSERT_NE(ok.c, nullptr);
  EXPECT_EQ(ok.c->byte_array_stop.content_id, 0x1234);
  // HUFFMAN and BETA do not serve the block kind.
  const Bytes beta = itf8s({0, 8});
  EXPECT_EQ(cram_codec_for_decoding(E_BETA, beta.data(), 2, E_BYTE_ARRAY_BLOCK, 0x300), nullptr);
}

TEST(CramCodecs, BitCodecsStopAtTheirBlock) {
  // BETA with 0 bits: -offset for every value, nothing read.
  const Bytes zero = itf8s({-5, 0});
  // The decoder subtracts the offset from what it reads: with offset -5 and no bits, each value is
  // 0 - (-5) = 5.
  Codec beta0(cram_codec_for_decoding(E_BETA, zero.data(), static_cast<int>(zero.size()), E_INT, 0x300));
  Block empty;
  int32_t got[4] = {};
  int n = 4;
  ASSERT_EQ(beta0.c->decode(nullptr, beta0.c, empty.b, got, &n), 0);
  EXPECT_EQ(got[3], 5);
  // GAMMA (offset 1): 1 -> 0; 010 -> 1; 011 -> 2; 00100 -> 3.
  const Bytes g = itf8s({1});
  Codec gamma(cram_codec_for_decoding(E_GAMMA, g.data(), 1, E_INT, 0x300));
  Block bits;
  // Each pair is a bit pattern and its width. {4, 5} writes 00100: two zeros announce two more
  // bits after the leading 1, 100 is 4, and taking off the offset 1 gives 3.
  for (auto [v, w] : {std::pair<uint32_t, int>{1, 1}, {2, 3}, {3, 3}, {4, 5}}) cram_block_put_bits(bits.b, v, w);
  bits.b->byte = 0;
  bits.b->bit = 7;
  n = 4;
  ASSERT_EQ(gamma.c->decode(nullptr, gamma.c, bits.b, got, &n), 0);
  EXPECT_EQ(std::vector<int32_t>(got, got + 4), (std::vector<int32_t>{0, 1, 2, 3}));
  n = 2;  // only zero padding is left
  EXPECT_EQ(gamma.c->decode(nullptr, gamma.c, bits.b, got, &n), -1);
  // SUBEXP (offset 0, k 2): 0 xx -> 0..3; 10 xx -> 4..7; 110 xxx -> 8..15.
  const Bytes sp = itf8s({0, 2});
  Codec subexp(cram_codec_for_decoding(E_SUBEXP, sp.data(), static_cast<int>(sp.size()), E_INT, 0x300));
  Block sb;
  // The patterns are 011, 1001 and 110101. The second has prefix 10 and bits 01, so 4 + 1 = 5; the
  // third has prefix 110 and bits 101, so 8 + 5 = 13. Together they use 13 bits and leave three of
  // padding.
  for (auto [v, w] : {std::pair<uint32_t, int>{0x3, 3}, {0x9, 4}, {0x35, 6}}) cram_block_put_bits(sb.b, v, w);
  sb.b->byte = 0;
  sb.b->bit = 7;
  n = 3;
  ASSERT_EQ(subexp.c->decode(nullptr, subexp.c, sb.b, got, &n), 0);
  EXPECT_EQ(std::vector<int32_t>(got, got + 3), (std::vector<int32_t>{3, 5, 13}));
  n = 2;  // the three padding bits hold one more value (0), not two
  EXPECT_EQ(subexp.c->decode(nullptr, subexp.c, sb.b, got, &n), -1);
  // Byte kinds write one byte per value.
  Codec subexpBytes(cram_codec_for_decoding(E_SUBEXP, sp.data(), static_cast<int>(sp.size()), E_BYTE, 0x300));
  sb.b->byte = 0;
  sb.b->bit = 7;
  // A four-byte write would change all of this array, so an unchanged second byte shows that only
  // one was written.
  char guard[4] = {'x', 'x', 'x', 'x'};
  n = 1;
  ASSERT_EQ(subexpBytes.c->decode(nullptr, subexpBytes.c, sb.b, guard, &n), 0);
  EXPECT_EQ(guard[0], 3);
  EXPECT_EQ(guard[1], 'x');
}

// A block holding the bits of a text of '0' and '1', read from its start.
void fillBits(Block& b, const std::string& bits) {
  for (char c : bits) cram_block_put_bits(b.b, c == '1', 1);
  b.b->byte = 0;
  b.b->bit = 7;
}

// GOLOMB and GOLOMB_RICE codes written out by hand: the quotient in unary (1-bits, then
// a 0), the remainder in truncated binary (M 3: 0 in one bit, 1 and 2 as 10 and 11) or
// in log2 M bits; NULL reads nothing and gives zeros.
TEST(CramCodecs, GolombRiceAndNullDecodeHandWrittenCodes) {
  struct Case {
    const char* what;
    int id;
    Bytes params;
    std::string bits;
    std::vector<int32_t> values;
  };
  // Spaces in the strings part the codes, apart from the M 4 and rice cases that split one code in
  // places. For M 3, 11010 is quotient 2 (110) and remainder 1 (10), so 2 * 3 + 1 = 7. For M 4
  // with offset 2, 110 and 01 form one code: 2 * 4 + 1 - 2 = 7.
  const Case cases[] = {
      {"golomb M 3", E_GOLOMB, itf8s({0, 3}), "00" "010" "011" "100" "1011" "11010", {0, 1, 2, 3, 5, 7}},
      {"golomb M 4 (a power of 2), offset 2", E_GOLOMB, itf8s({2, 4}), "010" "000" "10" "11" "110" "01",
       {0, -2, 5, 7}},
      {"golomb M 1 (unary)", E_GOLOMB, itf8s({0, 1}), "0" "10" "11110", {0, 1, 4}},
      {"golomb_rice log2 M 2", E_GOLOMB_RICE, itf8s({0, 2}), "000" "1001" "111001", {0, 5, 13}},
      {"golomb_rice log2 M 0, offset -1", E_GOLOMB_RICE, itf8s({-1, 0}), "0" "110", {1, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Codec codec(cram_codec_for_decoding(c.id, c.params.data(), static_cast<int>(c.params.size()), E_INT, 0x300));
    ASSERT_NE(codec.c, nullptr);
    Block bits;
    fillBits(bits, c.bits);
    std::vector<int32_t> got(c.values.size());
    int n = static_cast<int>(got.size());
    ASSERT_EQ(codec.c->decode(nullptr, codec.c, bits.b, got.data(), &n), 0);
    EXPECT_EQ(got, c.values);
    // What the code's last byte leaves is zero padding: fewer than 8 more values.
    std::vector<int32_t> more(8);
    n = 8;
    EXPECT_EQ(codec.c->decode(nullptr, codec.c, bits.b, more.data(), &n), -1);
  }
  // A unary run that never ends, and a remainder cut off by the block's end.
  const Bytes g3 = itf8s({0, 3});
  Codec golomb(cram_codec_for_decoding(E_GOLOMB, g3.data(), static_cast<int>(g3.size()), E_INT, 0x300));
  // The first text has no 0 to end its quotient. The second ends its quotient with the last bit of
  // the second byte, so the remainder would start past the block.
  for (const char* bits : {"11111111", "1111111111111110"}) {
    Block b;
    fillBits(b, bits);
    int32_t v = 0;
    int n = 1;
    EXPECT_EQ(golomb.c->decode(nullptr, golomb.c, b.b, &v, &n), -1) << bits;
  }

  Codec null(cram_codec_for_decoding(E_NULL, nullptr, 0, E_INT, 0x300));
  ASSERT_NE(null.c, nullptr);
  EXPECT_EQ(cram_codec_block_ids(null.c, nullptr), -2);
  Block empty;
  // Filled with 7 beforehand, so the zeros found later must have been written by the decoder.
  int32_t zeros[3] = {7, 7, 7};
  int n = 3;
  ASSERT_EQ(null.c->decode(nullptr, null.c, empty.b, zeros, &n), 0);
  EXPECT_EQ(std::vector<int32_t>(zeros, zeros + 3), (std::vector<int32_t>{0, 0, 0}));
  Codec nullBytes(cram_codec_for_decoding(E_NULL, nullptr, 0, E_BYTE_ARRAY, 0x300));
  char buf[4];
  n = 4;
  ASSERT_EQ(nullBytes.c->decode(nullptr, nullBytes.c, empty.b, buf, &n), 0);
  // For a byte array, NULL gives a value of length 0, not a run of zero bytes.
  EXPECT_EQ(n, 0);
}

// The bit codecs the writer never chooses, encoded and read back through their stored
// parameters: seeded values over each codec's range, ints and bytes.
TEST(CramCodecs, OtherBitCodecsRoundTripThroughTheirStoredParameters) {
  struct Case {
    const char* what;
    int id;
    cram_bit_init init;
    // Each lo is the smallest value the codec can hold once the offset is added. Gamma needs a sum
    // of at least 1, so offset 20 allows -19; the others need at least 0, so offset -3 starts at
    // 3.
    int32_t lo, hi;
  };
  // hi sets the longest unary quotient: 40 one-bits for M 1, 4194 for 1 << 22 with M 1000, and
  // none for INT32_MAX with log2 M 31.
  const Case cases[] = {
      {"gamma, offset 1", E_GAMMA, {1, 0}, 0, 100000},
      {"gamma, offset 20", E_GAMMA, {20, 0}, -19, 300},
      {"subexp k 0", E_SUBEXP, {0, 0}, 0, 5000},
      {"subexp k 3, offset 4", E_SUBEXP, {4, 3}, -4, 1 << 20},
      {"golomb M 1", E_GOLOMB, {0, 1}, 0, 40},
      {"golomb M 5", E_GOLOMB, {0, 5}, 0, 400},
      {"golomb M 16, offset -3", E_GOLOMB, {-3, 16}, 3, 3000},
      {"golomb M 1000", E_GOLOMB, {0, 1000}, 0, 1 << 22},
      {"golomb_rice log2 M 0", E_GOLOMB_RICE, {0, 0}, 0, 70},
      {"golomb_rice log2 M 4, offset 10", E_GOLOMB_RICE, {10, 4}, -10, 5000},
      {"golomb_rice log2 M 31", E_GOLOMB_RICE, {0, 31}, 0, INT32_MAX},
  };
  // One generator runs through all the cases, so adding or moving a case changes the values that
  // later ones get.
  std::mt19937 rng(11);
  for (const Case& c : cases) {
    for (int kind : {E_INT, E_BYTE}) {
      SCOPED_TRACE(testing::Message() << c.what << (kind == E_INT ? ", ints" : ", bytes"));
      cram_bit_init init = c.init;
      Codec enc(cram_codec_for_encoding(c.id, nullptr, kind, &init, 0x300));
      ASSERT_NE(enc.c, nullptr);
      Codec dec(decoderFor(enc.c, kind));
      ASSERT_NE(dec.c, nullptr);
      // Byte kinds are held to the part of the range that fits a byte: -19 to 300 becomes 0 to
      // 255. Without this the conversion to unsigned char below would change the values.
      const int32_t hi = kind == E_BYTE ? std::min(c.hi, 255) : c.hi;
      const int32_t lo = kind == E_BYTE ? std::max(c.lo, 0) : c.lo;
      std::uniform_int_distribution<int32_t> pick(lo, hi);
      // Both ends of the range are always tested, whatever the random picks are.
      std::vector<int32_t> values = {lo, hi};
      for (int i = 0; i < 300; ++i) values.push_back(pick(rng));
      Block bits;
      enc.c->out = bits.b;
      if (kind == E_INT) {
        ASSERT_EQ(enc.c->encode(nullptr, enc.c, values.data(), static_cast<int>(values.size())), 0);
      } else {
        std::vector<unsigned char> bytes(values.begin(), values.end());
        ASSERT_EQ(enc.c->encode(nullptr, enc.c, bytes.data(), static_cast<int>(bytes.size())), 0);
      }
      // The block just written is read in place, so its position goes back to the first bit. The
      // codecs read the block they are given, which is why the slice may be null.
      bits.b->byte = 0;
      bits.b->bit = 7;
      int n = static_cast<int>(values.size());
      if (kind == E_INT) {
        std::vector<int32_t> got(values.size());
        ASSERT_EQ(dec.c->decode(nullptr, dec.c, bits.b, got.data(), &n), 0);
        EXPECT_EQ(got, values);
      } else {
        std::vector<unsigned char> got(values.size());
        ASSERT_EQ(dec.c->decode(nullptr, dec.c, bits.b, got.data(), &n), 0);
        EXPECT_EQ(std::vector<int32_t>(got.begin(), got.end()), values);
      }
    }
  }
  // Out-of-range parameters build no encoder; gamma cannot hold value + offset 0.
  for (cram_bit_init bad : {cram_bit_init{0, 0}, cram_bit_init{0, -1}}) {
    // A divisor must be at least 1, so both 0 and -1 are refused.
    EXPECT_EQ(cram_codec_for_encoding(E_GOLOMB, nullptr, E_INT, &bad, 0x300), nullptr);
  }
  cram_bit_init k32{0, 32};
  EXPECT_EQ(cram_codec_for_encoding(E_GOLOMB_RICE, nullptr, E_INT, &k32, 0x300), nullptr);
  EXPECT_EQ(cram_codec_for_encoding(E_SUBEXP, nullptr, E_INT, nullptr, 0x300), nullptr);
  cram_bit_init g{0, 0};
  Codec gamma(cram_codec_for_encoding(E_GAMMA, nullptr, E_INT, &g, 0x300));
  Block out;
  gamma.c->out = out.b;
  const int32_t zero = 0;
  // A gamma code starts at the highest 1-bit of value plus offset, and 0 has none, so encoding
  // fails.
  EXPECT_EQ(gamma.c->encode(nullptr, gamma.c, &zero, 1), -1);
  // NULL stores no parameters and writes nothing.
  Codec null(cram_codec_for_encoding(E_NULL, nullptr, E_INT, nullptr, 0x300));
  ASSERT_NE(null.c, nullptr);
  null.c->out = out.b;
  // The block was already handed to the gamma encoder, so the test compares positions before and
  // after instead of expecting 0.
  const size_t before = out.b->byte;
  EXPECT_EQ(null.c->encode(nullptr, null.c, &zero, 1), 0);
  EXPECT_EQ(out.b->byte, before);
  int id = -1;
  EXPECT_TRUE(storedParams(null.c, 0x300, &id).empty());
  EXPECT_EQ(id, E_NULL);
}

TEST(CramCodecs, ExternalIntsFailPastTheirBlock) {
  const Bytes p = itf8s({5});
  Codec ext(cram_codec_for_decoding(E_EXTERNAL, p.data(), 1, E_INT, 0x300));
  cram_block* b = cram_new_block(CRAM_EXTERNAL, 5);
  // Two values in three bytes, as 300 takes two, so a request for three values runs past the end.
  const Bytes two = itf8s({300, 7});
  cram_block_append(b, two.data(), two.size());
  b->byte = 0;
  OneBlockSlice slice(b);
  int32_t got[3];
  int n = 3;
  EXPECT_EQ(ext.c->decode(slice.s, ext.c, nullptr, got, &n), -1);
  // The failed call may have moved the position, so the block is rewound before the request that
  // fits.
  b->byte = 0;
  n = 2;
  ASSERT_EQ(ext.c->decode(slice.s, ext.c, nullptr, got, &n), 0);
  EXPECT_EQ(got[0], 300);
  // A missing block fails unless nothing is asked for.
  ext.c->external.content_id = 6;
  EXPECT_EQ(ext.c->decode(slice.s, ext.c, nullptr, got, &n), -1);
  n = 0;
  EXPECT_EQ(ext.c->decode(slice.s, ext.c, nullptr, got, &n), 0);
}

TEST(CramStats, ChoiceOfCodecAndOverflowMap) {
  struct Case {
    const char* what;
    std::vector<int32_t> values;
    int want;
    int nvals;
  };
  std::vector<int32_t> three, distinct256, distinct199, single(10000, 4);
  for (int i = 0; i < 300; ++i) three.push_back(i % 3);
  // Multiples of 3 up to 765: 256 different values, none outside the range 0..1023.
  for (int i = 0; i < 256; ++i) distinct256.push_back(i * 3);
  // The values 0 to 56 occur twice and 57 to 198 once.
  for (int i = 0; i < 256; ++i) distinct199.push_back(i % 199);
  const Case cases[] = {
      {"300 samples of 3 values", three, E_EXTERNAL, 3},
      {"256 distinct", distinct256, E_BETA, 256},
      {"256 samples of 199 distinct", distinct199, E_HUFFMAN, 199},
      {"one value 10000 times", single, E_HUFFMAN, 1},
      {"no values", {}, E_HUFFMAN, 0},
      {"values outside 0..1023", {-1, 1024, 5000, -1}, E_HUFFMAN, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cram_stats* st = cram_stats_new();
    for (int32_t v : c.values) cram_stats_add(st, v);
    EXPECT_EQ(cram_stats_encoding(nullptr, st), c.want);
    // nvals counts different values and nsamp counts samples with repeats: {-1, 1024, 5000, -1}
    // gives 3 and 4.
    EXPECT_EQ(st->nvals, c.nvals);
    EXPECT_EQ(st->nsamp, static_cast<int32_t>(c.values.size()));
    // With no samples the choice still names Huffman, but no encoder can be built from it, so a
    // caller must expect null for an empty series.
    if (c.nvals == 0) {
      EXPECT_EQ(cram_codec_for_encoding(E_HUFFMAN, st, E_INT, nullptr, 0x300), nullptr);
    }
    cram_stats_free(st);
  }
  cram_stats* st = cram_stats_new();
  cram_stats_add(st, 1024);
  cram_stats_add(st, -1);
  ASSERT_NE(st->overflow, nullptr);
  using Wide = std::vector<std::pair<int32_t, int32_t>>;
  // Wide values are listed as value and count in rising order, although 1024 was added before -1.
  EXPECT_EQ(cram_stats_wide_values(st), (Wide{{-1, 1}, {1024, 1}}));
  cram_stats_del(st, 1024);
  EXPECT_EQ(cram_stats_wide_values(st), (Wide{{-1, 1}}));
  testing::internal::CaptureStderr();
  // The count of 1024 is already 0, so this removal only prints a message and nsamp stays at 1.
  cram_stats_del(st, 1024);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to remove val 1024 from cram_stats\n");
  EXPECT_EQ(st->nsamp, 1);
  cram_stats_free(st);
}

TEST(CramCodecs, WideStatsCountLikeAnOrderedMapThroughGrowthAndRemoval) {
  // Mate positions: many distinct wide values, each added and mostly removed again, some
  // re-added after their count fell to 0. Counts, distinct values and the codec choice
  // must match a plain ordered count of the same values.
  std::mt19937 rng(5);
  std::map<int32_t, int32_t> want;
  cram_stats* st = cram_stats_new();
  std::vector<int32_t> added;
  for (int i = 0; i < 20000; ++i) {
    // Gives -5000 to -1 for about a third of the values and 1024 to 41023 for the rest, so none
    // falls in the small range 0..1023.
    const int32_t v = rng() % 3 == 0 ? -static_cast<int32_t>(rng() % 5000) - 1 : 1024 + static_cast<int32_t>(rng() % 40000);
    cram_stats_add(st, v);
    ++want[v];
    added.push_back(v);
    if (rng() % 4 != 0) {
      const int32_t gone = added[rng() % added.size()];
      // The pick is made from everything ever added and may be used up already. Such a value is
      // passed over, because removing it would be an error and not a count.
      if (want.count(gone) && want[gone] > 0) {
        cram_stats_del(st, gone);
        // The model drops a value when its count reaches 0, since the stats must not list it any
        // more either.
        if (--want[gone] == 0) want.erase(gone);
      }
    }
  }
  const std::vector<std::pair<int32_t, int32_t>> wantValues(want.begin(), want.end());
  EXPECT_EQ(cram_stats_wide_values(st), wantValues);
  int32_t total = 0;
  for (const auto& [v, n] : want) total += n;
  EXPECT_EQ(st->nsamp, total);
  EXPECT_EQ(cram_stats_encoding(nullptr, st), E_EXTERNAL);
  EXPECT_EQ(st->nvals, static_cast<int32_t>(want.size()));
  cram_stats_free(st);

  // Equal counts of wide values on both sides of the small range: the Huffman leaves
  // follow the small values, then the wide ones in rising order, whatever order they
  // were added in.
  st = cram_stats_new();
  for (int32_t v : {70000, -3, 1500, 7, -90000})
    for (int i = 0; i < 3; ++i) cram_stats_add(st, v);
  // Adding and removing this value leaves a count of 0, which must not become a sixth leaf.
  cram_stats_add(st, 2000000);
  cram_stats_del(st, 2000000);
  cram_stats_encoding(nullptr, st);
  EXPECT_EQ(st->nvals, 5);
  Codec enc(cram_huffman_encode_init(st, E_INT));
  cram_stats_free(st);
  ASSERT_NE(enc.c, nullptr);
  ASSERT_EQ(enc.c->huffman.ncodes, 5);
  // Five equal weights over the leaves 7, -90000, -3, 1500, 70000: the first two pair
  // first and end at depth 3, the other three at depth 2; another leaf order would give
  // the long codes to other symbols.
  std::vector<std::pair<int32_t, int32_t>> got;
  for (int i = 0; i < 5; ++i) got.emplace_back(enc.c->huffman.codes[i].len, enc.c->huffman.codes[i].symbol);
  // The codes are listed by length, then symbol. With weight 3 each, 7 and -90000 merge into 6,
  // and -3 and 1500 into another 6; 70000 joins the first 6 to make 9, and the root joins 9 with
  // the remaining 6.
  const std::vector<std::pair<int32_t, int32_t>> wantCodes = {{2, -3}, {2, 1500}, {2, 70000}, {3, -90000}, {3, 7}};
  EXPECT_EQ(got, wantCodes);
}

// A compression-header block from its three maps (each given as entry count and bytes).
struct HeaderBytes {
  Bytes pres, series, tags;
  // These counts are set by hand and must match the entries in the byte lists, since block()
  // writes them as they are.
  int npres = 0, nseries = 0, ntags = 0;
  Bytes block() const {
    Bytes out;
    for (auto [n, body] : {std::pair<int, const Bytes*>{npres, &pres}, {nseries, &series}, {ntags, &tags}}) {
      Bytes count = itf8s({n});
      // The size covers the count as well as the entries. An empty map is therefore the bytes 1,
      // 0, and a header of three empty maps is 1, 0, 1, 0, 1, 0.
      Bytes size = itf8s({static_cast<int32_t>(count.size() + body->size())});
      out.insert(out.end(), size.begin(), size.end());
      out.insert(out.end(), count.begin(), count.end());
      out.insert(out.end(), body->begin(), body->end());
    }
    return out;
  }
};

cram_compression_header* decodeHeader(cram_fd* fd, const Bytes& bytes) {
  cram_block* b = cram_new_block(CRAM_COMPRESSION_HEADER, 0);
  cram_block_append(b, bytes.data(), bytes.size());
  cram_compression_header* h = cram_decode_compression_header(fd, b);
  // The block is freed before the header is used, so the tests read a header that must not depend
  // on the block's bytes.
  cram_free_block(b);
  return h;
}

TEST(CramHeaders, CompressionHeaderMapsKeysAndChecks) {
  // One descriptor serves every header in this test. Decoding writes to it, so no_ref and err
  // carry over from one header to the next.
  cram_fd* fd = new cram_fd;
  fd->version = 0x300;
  // Defaults: no names, delta positions, default matrix, empty dictionary.
  HeaderBytes empty;
  cram_compression_header* h = decodeHeader(fd, empty.block());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->read_names_included, 0);
  EXPECT_EQ(h->AP_delta, 1);
  EXPECT_EQ(std::string(h->substitution_matrix[4], 4), "ACGT");
  EXPECT_TRUE(h->tag_lines.empty());
  cram_free_compression_header(h);

  // RR = 0 switches no_ref on; an unknown key is skipped with one value byte; a
  // dictionary not ending in NUL gets one; a null encoding leaves its series without codec.
  HeaderBytes hb;
  hb.npres = 4;
  hb.pres = {'R', 'R', 0, 'R', 'N', 1, 'Z', 'Z', 9, 'T', 'D'};
  // Two lines of three-byte entries, a two-letter tag and a type: NMC, then XYZ and MDZ. The last
  // line has no NUL of its own, and the check below that reads it as a C string relies on the one
  // added.
  const Bytes dict = {'N', 'M', 'C', 0, 'X', 'Y', 'Z', 'M', 'D', 'Z'};
  Bytes dl = itf8s({static_cast<int32_t>(dict.size())});
  hb.pres.insert(hb.pres.end(), dl.begin(), dl.end());
  hb.pres.insert(hb.pres.end(), dict.begin(), dict.end());
  hb.nseries = 3;
  // An entry is a two-letter key, a codec id, the size of the parameters and the parameters, so RL
  // reads content id 17. The null encoding of BF stands alone, with no size after it.
  hb.series = {'B', 'F', E_NULL, 'R', 'L', E_EXTERNAL, 1, 17, 'Q', 'Q', E_EXTERNAL, 1, 18};
  hb.ntags = 1;
  hb.tags = {0xC0, 'N', 'M', 'C', E_EXTERNAL, 1, 99};
  testing::internal::CaptureStderr();
  h = decodeHeader(fd, hb.block());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unrecognised preservation map key ZZ\n");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(fd->no_ref, 1);
  EXPECT_EQ(h->read_names_included, 1);
  ASSERT_EQ(h->tag_lines.size(), 2u);
  const unsigned char* triples = nullptr;
  EXPECT_EQ(cram_tag_line(h, 1, &triples), 2);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(triples)), "XYZMDZ");
  EXPECT_EQ(cram_tag_line(h, 2, &triples), -1);
  EXPECT_EQ(h->codecs[DS_BF], nullptr);
  ASSERT_NE(h->codecs[DS_RL], nullptr);
  EXPECT_EQ(h->codecs[DS_RL]->external.content_id, 17);
  // The key packs the tag's two letters and its type into one number, here 0x4E4D43.
  cram_map_entry* e = cram_find_tag_encoding(h, 'N' << 16 | 'M' << 8 | 'C');
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(cram_codec_block_ids(e->codec, nullptr), 99);
  cram_free_compression_header(h);

  // RR = 1 switches it off again; a header without RR leaves it.
  HeaderBytes on;
  on.npres = 1;
  on.pres = {'R', 'R', 1};
  h = decodeHeader(fd, on.block());
  cram_free_compression_header(h);
  EXPECT_EQ(fd->no_ref, 0);

  // Size mismatches, fields past the block and bad codecs reject the header.
  HeaderBytes badSize = empty;
  Bytes bytes = badSize.block();
  // The first map now claims five bytes while its count of 0 accounts for only one, so size and
  // contents disagree.
  bytes[0] = 5;
  HeaderBytes badCodec;
  badCodec.nseries = 1;
  // The two parameter bytes give one symbol and stop before the code lengths, so the codec cannot
  // be built and the whole header fails with it.
  badCodec.series = {'R', 'L', E_HUFFMAN, 2, 1, 1};
  HeaderBytes pastEnd;
  pastEnd.nseries = 1;
  // Claims 40 parameter bytes where far fewer are left in the block.
  pastEnd.series = {'R', 'L', E_EXTERNAL, 40, 1};
  for (const Bytes& b : {bytes, badCodec.block(), pastEnd.block(), Bytes{}}) {
    testing::internal::CaptureStderr();
    // Cleared each time, so the error bit checked below must come from this header and not from an
    // earlier one.
    fd->err = 0;
    EXPECT_EQ(decodeHeader(fd, b), nullptr);
    testing::internal::GetCapturedStderr();
    EXPECT_NE(fd->err & CRAM_ERR_IO, 0);
  }
  delete fd;
}

}  // namespace
}  // namespace galvorin
