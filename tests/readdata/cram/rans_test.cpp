#include "readdata/cram/rANS_static.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "readdata/cram/rANS_byte.h"

namespace galvorin {
namespace {

using Bytes = std::vector<unsigned char>;

struct Freed {
  unsigned char* p;
  ~Freed() { std::free(p); }
};

// The inputs every codec round trip runs over.
std::vector<std::pair<std::string, Bytes>> inputTable() {
  std::vector<std::pair<std::string, Bytes>> t;
  t.push_back({"one byte", Bytes{7}});
  t.push_back({"two bytes", Bytes{1, 200}});
  t.push_back({"three bytes", Bytes{'A', 'C', 'A'}});
  t.push_back({"five bytes", Bytes{'A', 'C', 'G', 'T', 'N'}});
  t.push_back({"one symbol", Bytes(10007, 'Q')});
  Bytes all;
  for (int r = 0; r < 40; ++r)
    for (int s = 0; s < 256; ++s) all.push_back(static_cast<unsigned char>(s));
  t.push_back({"256 symbols", all});
  // 56 equally common values and 200 values seen once in a large block: the simple
  // scaling leaves the most common symbol at zero or below.
  Bytes rare;
  for (int r = 0; r < 20000; ++r)
    for (int s = 0; s < 56; ++s) rare.push_back(static_cast<unsigned char>(s));
  for (int s = 56; s < 256; ++s) rare.push_back(static_cast<unsigned char>(s));
  t.push_back({"56 common 200 rare", rare});
  std::mt19937 rng(5);
  Bytes quals(1 << 20), bases(1 << 20);
  for (auto& q : quals) q = static_cast<unsigned char>(33 + std::min(40.0, std::max(0.0, std::normal_distribution<>(30, 6)(rng))));
  const char* acgt = "ACGTN";
  for (auto& b : bases) b = static_cast<unsigned char>(acgt[rng() % 1000 < 5 ? 4 : rng() % 4]);
  t.push_back({"1 MB qualities", quals});
  t.push_back({"1 MB bases", bases});
  Bytes noise(70001);
  for (auto& b : noise) b = static_cast<unsigned char>(rng());
  t.push_back({"noise", noise});
  return t;
}

Bytes roundTrip(const Bytes& in, int order, unsigned* compressedSize) {
  unsigned clen = 0, dlen = 0;
  Freed c{rans_compress(in.data(), static_cast<unsigned>(in.size()), &clen, order)};
  if (!c.p) return {};
  *compressedSize = clen;
  Freed d{rans_uncompress(c.p, clen, &dlen)};
  if (!d.p) return {};
  return Bytes(d.p, d.p + dlen);
}

TEST(Rans, EveryInputRoundTripsInBothOrders) {
  for (const auto& [name, in] : inputTable())
    for (int order : {0, 1}) {
      unsigned clen = 0;
      EXPECT_EQ(roundTrip(in, order, &clen), in) << name << " order " << order;
      EXPECT_LE(clen, rans_compress_bound(in.size())) << name;
    }
}

TEST(Rans, CompressesLikeAnEntropyCoder) {
  for (const auto& [name, in] : inputTable()) {
    if (name != "1 MB bases" && name != "one symbol") continue;
    unsigned c0 = 0, c1 = 0;
    roundTrip(in, 0, &c0);
    roundTrip(in, 1, &c1);
    if (name == "one symbol") {
      EXPECT_LT(c0, 40u);  // 10007 symbols of frequency 4095 cost almost nothing
    } else {
      // About 2 bits per base, order 1 no worse than order 0 (plus its larger table).
      EXPECT_LT(c0, in.size() / 4 + in.size() / 50);
      EXPECT_LT(c1, c0 + 2000);
    }
  }
}

TEST(Rans, BranchFreeEncodingWritesWhatTheLoopWrites) {
  // Every frequency class (1 sheds up to two bytes, below 16 sometimes two, the rest at
  // most one) over states across [2^23, 2^31), including both ends.
  std::mt19937 rng(11);
  for (uint32_t freq : {1u, 2u, 3u, 15u, 16u, 17u, 255u, 2048u, 4094u, 4095u}) {
    rans::EncSymbol sym;
    rans::encSymbolInit(&sym, rans::kTotal - freq, freq);
    for (int k = 0; k < 20000; ++k) {
      uint32_t x = rans::kLower + rng() % ((1u << 31) - rans::kLower);
      if (k == 0) x = rans::kLower;
      if (k == 1) x = (1u << 31) - 1;
      unsigned char a[8] = {}, b[8] = {};
      unsigned char *pa = a + 8, *pb = b + 8;
      uint32_t xa = x, xb = x;
      rans::encPut(&xa, &pa, &sym);
      rans::encPutFast(&xb, &pb, &sym);
      ASSERT_EQ(xa, xb) << "freq " << freq << " state " << x;
      ASSERT_EQ(pa - a, pb - b) << "freq " << freq << " state " << x;
      EXPECT_EQ(Bytes(pa, a + 8), Bytes(pb, b + 8)) << "freq " << freq << " state " << x;
      EXPECT_GE(xb, rans::kLower);
      EXPECT_LT(xb, 1u << 31);
    }
  }
}

TEST(Rans, Order1StreamsDoNotDependOnEarlierBlocks) {
  // The order-1 counts are kept per thread between blocks: a block must code the same
  // after others of other contexts and sizes, at every length around the quarters.
  std::mt19937 rng(21);
  auto block = [&](size_t n, int alphabet, int base) {
    Bytes b(n);
    for (auto& c : b) c = static_cast<unsigned char>(base + rng() % alphabet);
    return b;
  };
  auto code = [](const Bytes& in, int order) {
    unsigned clen = 0;
    Freed c{rans_compress(in.data(), static_cast<unsigned>(in.size()), &clen, order)};
    return c.p ? Bytes(c.p, c.p + clen) : Bytes();
  };
  for (size_t n = 4; n <= 40; ++n) {
    const Bytes a = block(n, 3, 'A');
    const Bytes first = code(a, 1);
    code(block(5000 + n, 200, 0), 1);
    code(block(n + 1, 2, 250), 1);
    EXPECT_EQ(code(a, 1), first) << n;
    for (int order : {0, 1}) {
      unsigned clen = 0;
      EXPECT_EQ(roundTrip(a, order, &clen), a) << n << " order " << order;
    }
  }
  // Rare symbols (frequency 1 in their context) among common ones, so that states shed
  // two bytes at once.
  Bytes rare = block(200003, 2, 'a');
  for (size_t i = 0; i < rare.size(); i += 997) rare[i] = static_cast<unsigned char>(i % 251);
  for (int order : {0, 1}) {
    unsigned clen = 0;
    EXPECT_EQ(roundTrip(rare, order, &clen), rare) << "order " << order;
  }
}

// The run-length list of the standard: each present entry's index (skipped inside a
// run), a run length after an index whose predecessor is present, its body; closed by 0.
void putList(Bytes& out, const std::function<bool(int)>& present, const std::function<void(int)>& body) {
  int rle = 0;
  for (int j = 0; j < 256; ++j) {
    if (!present(j)) continue;
    if (rle) {
      --rle;
    } else {
      out.push_back(static_cast<unsigned char>(j));
      if (j && present(j - 1)) {
        int k = j + 1;
        while (k < 256 && present(k)) ++k;
        rle = k - (j + 1);
        out.push_back(static_cast<unsigned char>(rle));
      }
    }
    body(j);
  }
  out.push_back(0);
}

// The order-1 table of a stream is that of the input's pair counts (the previous byte
// of each quarter's first byte counted both as it is and as 0), normalised context by
// context, for small blocks and for the large ones whose context totals come from the
// pair counts instead of a pass over the bytes.
TEST(Rans, Order1TableFollowsThePairCounts) {
  std::mt19937 rng(31);
  for (size_t n : {5, 1001, (1 << 17) - 1, 1 << 17, 300007}) {
    Bytes in(n);
    // Skewed, so that contexts differ in their symbols and some symbols stay rare.
    for (auto& c : in) c = static_cast<unsigned char>(33 + std::min<unsigned>(rng() % 50, rng() % 50));
    std::vector<std::vector<uint32_t>> counts(256, std::vector<uint32_t>(256));
    std::vector<uint64_t> total(256);
    auto count = [&](unsigned char prev, unsigned char b) {
      ++counts[prev][b];
      ++total[prev];
    };
    for (size_t i = 0; i < n; ++i) count(i ? in[i - 1] : 0, in[i]);
    for (size_t k = 1; k < 4; ++k) count(0, in[k * (n / 4)]);
    Bytes want;
    putList(
        want, [&](int c) { return total[static_cast<size_t>(c)] != 0; },
        [&](int c) {
          uint32_t f[256];
          ASSERT_TRUE(rans_detail::normalise(counts[static_cast<size_t>(c)].data(), total[static_cast<size_t>(c)], true, f));
          putList(
              want, [&](int b) { return f[b] != 0; },
              [&](int b) {
                if (f[b] < 128) {
                  want.push_back(static_cast<unsigned char>(f[b]));
                } else {
                  want.push_back(static_cast<unsigned char>(0x80 | (f[b] >> 8)));
                  want.push_back(static_cast<unsigned char>(f[b] & 0xff));
                }
              });
        });
    unsigned clen = 0;
    Freed c{rans_compress(in.data(), static_cast<unsigned>(n), &clen, 1)};
    ASSERT_TRUE(c.p);
    ASSERT_GT(clen, 9 + want.size());
    EXPECT_EQ(c.p[0], 1);
    EXPECT_EQ(Bytes(c.p + 9, c.p + 9 + want.size()), want) << n << " bytes";
    unsigned dlen = 0;
    Freed d{rans_uncompress(c.p, clen, &dlen)};
    ASSERT_TRUE(d.p);
    EXPECT_EQ(Bytes(d.p, d.p + dlen), in) << n << " bytes";
  }
}

TEST(Rans, ShortOrder1InputIsAnOrder0Stream) {
  for (size_t n = 1; n <= 3; ++n) {
    Bytes in(n, 'x');
    unsigned clen = 0, dlen = 0;
    Freed c{rans_compress(in.data(), static_cast<unsigned>(n), &clen, 1)};
    ASSERT_TRUE(c.p);
    EXPECT_EQ(c.p[0], 0) << n;
    Freed d{rans_uncompress(c.p, clen, &dlen)};
    ASSERT_TRUE(d.p);
    EXPECT_EQ(Bytes(d.p, d.p + dlen), in);
  }
}

TEST(Rans, SingleSymbolGetsFrequency4095) {
  uint32_t counts[256] = {0}, F[256];
  counts['Q'] = 12345;
  ASSERT_TRUE(rans_detail::normalise(counts, 12345, false, F));
  EXPECT_EQ(F['Q'], 4095u);
  Bytes in(12345, 'Q');
  unsigned clen = 0;
  Freed c{rans_compress(in.data(), static_cast<unsigned>(in.size()), &clen, 0)};
  ASSERT_TRUE(c.p);
  // Table: symbol, two-byte frequency 0x8f 0xff, closing 0.
  EXPECT_EQ(c.p[9], 'Q');
  EXPECT_EQ(c.p[10], 0x8f);
  EXPECT_EQ(c.p[11], 0xff);
  EXPECT_EQ(c.p[12], 0);
}

TEST(Rans, NormalisationKeepsEveryPresentSymbolAndSumsTo4095) {
  for (bool order1 : {false, true}) {
    uint32_t counts[256] = {0}, F[256];
    uint64_t total = 0;
    for (int s = 0; s < 56; ++s) total += counts[s] = 20000;
    for (int s = 56; s < 256; ++s) total += counts[s] = 1;
    ASSERT_TRUE(rans_detail::normalise(counts, total, order1, F));
    uint32_t sum = 0;
    for (int s = 0; s < 256; ++s) {
      EXPECT_GE(F[s], 1u) << s;
      sum += F[s];
    }
    EXPECT_EQ(sum, 4095u);
  }
}

// A stream built by hand: order 0, table {A: f} closed by 0, four states.
Bytes handMadeO0(uint32_t freq, uint32_t outSize) {
  Bytes s = {0, 0, 0, 0, 0, 0, 0, 0, 0, 'A'};
  if (freq < 128) {
    s.push_back(static_cast<unsigned char>(freq));
  } else {
    s.push_back(static_cast<unsigned char>(0x80 | (freq >> 8)));
    s.push_back(static_cast<unsigned char>(freq & 0xff));
  }
  s.push_back(0);
  for (int j = 0; j < 4; ++j) {  // states at the lower bound 2^23
    s.push_back(0);
    s.push_back(0);
    s.push_back(0x80);
    s.push_back(0);
  }
  uint32_t rest = static_cast<uint32_t>(s.size() - 9);
  std::memcpy(&s[1], &rest, 4);
  std::memcpy(&s[5], &outSize, 4);
  return s;
}

TEST(Rans, Order0TablesUpTo4096AreDecoded) {
  // Other writers normalise to 4096: a single symbol of frequency 4096 decodes; one
  // over the format's limit does not.
  Bytes ok = handMadeO0(4096, 9);
  unsigned dlen = 0;
  Freed d{rans_uncompress(ok.data(), static_cast<unsigned>(ok.size()), &dlen)};
  ASSERT_TRUE(d.p);
  EXPECT_EQ(Bytes(d.p, d.p + dlen), Bytes(9, 'A'));
  Bytes over = handMadeO0(4097, 9);
  Freed e{rans_uncompress(over.data(), static_cast<unsigned>(over.size()), &dlen)};
  EXPECT_FALSE(e.p);
}

TEST(Rans, Order1ZeroFrequencyMeans4096) {
  // Contexts 0 and 'A' each hold only 'A', stored with frequency 0.
  Bytes s = {1, 0, 0, 0, 0, 0, 0, 0, 0};
  s.insert(s.end(), {0, 'A', 0, 0});       // context 0: {A: 0->4096}
  s.insert(s.end(), {'A', 'A', 0, 0, 0});  // context 'A': {A: 4096}, then the closing 0
  for (int j = 0; j < 4; ++j) s.insert(s.end(), {0, 0, 0x80, 0});
  uint32_t rest = static_cast<uint32_t>(s.size() - 9), n = 11;
  std::memcpy(&s[1], &rest, 4);
  std::memcpy(&s[5], &n, 4);
  unsigned dlen = 0;
  Freed d{rans_uncompress(s.data(), static_cast<unsigned>(s.size()), &dlen)};
  ASSERT_TRUE(d.p);
  EXPECT_EQ(Bytes(d.p, d.p + dlen), Bytes(11, 'A'));
}

TEST(Rans, DamagedStreamsAreRefused) {
  Bytes in(5000);
  std::mt19937 rng(9);
  for (auto& b : in) b = static_cast<unsigned char>('A' + rng() % 20);
  for (int order : {0, 1}) {
    unsigned clen = 0, dlen = 0;
    Freed c{rans_compress(in.data(), static_cast<unsigned>(in.size()), &clen, order)};
    ASSERT_TRUE(c.p);
    Bytes s(c.p, c.p + clen);
    // Stored size disagreeing with the input size.
    Freed a{rans_uncompress(s.data(), clen - 1, &dlen)};
    EXPECT_FALSE(a.p);
    // The first byte names the other order.
    Bytes other = s;
    other[0] = order ? 0 : 1;
    Freed b{order ? rans_uncompress_O1(other.data(), clen, &dlen) : rans_uncompress_O0(other.data(), clen, &dlen)};
    EXPECT_FALSE(b.p);
    // Cut inside the renormalisation bytes (prefix patched to match): the input runs out.
    Bytes cut(s.begin(), s.begin() + static_cast<long>(clen / 2));
    uint32_t rest = static_cast<uint32_t>(cut.size() - 9);
    std::memcpy(&cut[1], &rest, 4);
    Freed e{rans_uncompress(cut.data(), static_cast<unsigned>(cut.size()), &dlen)};
    EXPECT_FALSE(e.p) << order;
    // A table that never ends.
    Bytes tableOnly(s.begin(), s.begin() + 12);
    rest = 3;
    std::memcpy(&tableOnly[1], &rest, 4);
    Freed f{rans_uncompress(tableOnly.data(), static_cast<unsigned>(tableOnly.size()), &dlen)};
    EXPECT_FALSE(f.p);
  }
}

}  // namespace
}  // namespace galvorin
