#include "readdata/cram/rANS_static.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "readdata/cram/rANS_byte.h"

namespace galvorin {

using rans::DecSymbol;
using rans::EncSymbol;

namespace {

constexpr unsigned kPrefix = 9;
constexpr uint32_t kNormTotal = 4095;  // what the encoders normalise to

void put32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

uint32_t get32(const unsigned char* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// One frequency: one byte below 128, else two.
unsigned char* putFreq(unsigned char* cp, uint32_t f) {
  if (f < 128) {
    *cp++ = static_cast<unsigned char>(f);
  } else {
    *cp++ = static_cast<unsigned char>(0x80 | (f >> 8));
    *cp++ = static_cast<unsigned char>(f & 0xff);
  }
  return cp;
}

// A run-length coded list of the present entries of a 256-entry table: each entry's
// index (skipped inside a run), a run byte after an index whose predecessor is present,
// and `body` for the entry; closed by 0.
template <typename Present, typename Body>
unsigned char* putRunList(unsigned char* cp, Present present, Body body) {
  int rle = 0;
  for (int j = 0; j < 256; ++j) {
    if (!present(j)) continue;
    if (rle) {
      --rle;
    } else {
      *cp++ = static_cast<unsigned char>(j);
      if (j && present(j - 1)) {
        int k = j + 1;
        while (k < 256 && present(k)) ++k;
        rle = k - (j + 1);
        *cp++ = static_cast<unsigned char>(rle);
      }
    }
    cp = body(cp, j);
  }
  *cp++ = 0;
  return cp;
}

unsigned char* putFreqTable(unsigned char* cp, const uint32_t* F) {
  return putRunList(cp, [F](int j) { return F[j] != 0; }, [F](unsigned char* p, int j) { return putFreq(p, F[j]); });
}

// Bounded reader over the table part of a stream.
struct Reader {
  const unsigned char* p;
  const unsigned char* end;
  bool ok = true;
  int get() {
    if (p >= end) {
      ok = false;
      return 0;
    }
    return *p++;
  }
};

// The next symbol (or context) of a run-length list after `last`: within a run the one
// after it, else read, a symbol right after `last` opening a run of the count that
// follows. 1: `sym` holds the next; 0: the list ended; -1: damaged.
int nextListed(Reader& r, int& sym, int last, int& rle) {
  if (rle > 0) {
    --rle;
    sym = last + 1;
    if (sym > 255) return -1;
  } else {
    sym = r.get();
    if (sym == last + 1) rle = r.get();
  }
  if (!r.ok) return -1;
  return sym == 0 ? 0 : 1;
}

// Reads one order-0 style table into F/C and fills `lookup`; false when damaged or over
// the 4096 limit. zeroIs4096: the order-1 reading of a stored 0.
bool readFreqTable(Reader& r, DecSymbol* D, unsigned char* lookup, bool zeroIs4096) {
  int sym = r.get();
  int last = -1, rle = 0;
  uint32_t total = 0;
  for (;;) {
    if (!r.ok || sym <= last) return false;  // symbols only ever increase
    uint32_t f = static_cast<uint32_t>(r.get());
    if (f >= 128) f = ((f & 0x7f) << 8) | static_cast<uint32_t>(r.get());
    if (!r.ok) return false;
    if (f == 0 && zeroIs4096) f = rans::kTotal;
    if (f > rans::kTotal - total) return false;
    D[sym].start = static_cast<uint16_t>(total);
    D[sym].freq = static_cast<uint16_t>(f);
    std::memset(lookup + total, sym, f);
    total += f;
    last = sym;
    const int step = nextListed(r, sym, last, rle);
    if (step < 0) return false;
    if (step == 0) break;
  }
  return true;
}

// Per-thread order-1 tables: encoder entries (1 MiB), decoder entries (256 KiB).
struct O1Scratch {
  EncSymbol enc[256][256];
  DecSymbol dec[256][256];
};

O1Scratch* scratch() {
  thread_local std::unique_ptr<O1Scratch> s;
  if (!s) s.reset(new (std::nothrow) O1Scratch);
  return s.get();
}

// Renormalises the four states after a group of symbols: without bounds checks while
// 8 bytes remain (each state takes at most 2), else checked; false when the input ends.
inline bool renormFour(uint32_t* R, const unsigned char** ptr, const unsigned char* end) {
  if (end - *ptr >= 8) {
    for (int j = 0; j < 4; ++j) rans::decRenormFast(&R[j], ptr);
    return true;
  }
  for (int j = 0; j < 4; ++j)
    if (!rans::decRenorm(&R[j], ptr, end)) return false;
  return true;
}

// Byte counts in four tables, so that a run of one byte does not wait on its own
// increments.
void countBytes(const unsigned char* in, unsigned n, uint32_t* counts) {
  uint32_t c[4][256] = {};
  unsigned i = 0;
  for (; i + 4 <= n; i += 4) {
    ++c[0][in[i]];
    ++c[1][in[i + 1]];
    ++c[2][in[i + 2]];
    ++c[3][in[i + 3]];
  }
  for (; i < n; ++i) ++c[0][in[i]];
  for (int j = 0; j < 256; ++j) counts[j] = c[0][j] + c[1][j] + c[2][j] + c[3][j];
}

// Per-thread order-1 pair counts, kept zero between calls: a call clears only the rows
// it filled.
struct O1Counts {
  uint32_t counts[256 * 256];
};

O1Counts* o1Counts() {
  thread_local std::unique_ptr<O1Counts> k;
  if (!k) k.reset(new (std::nothrow) O1Counts());
  return k.get();
}

constexpr unsigned kRowSumBytes = 1u << 17;

// Counts of each (previous byte, byte) pair of in (the first byte after a 0) into
// counts, and T[c]: the pairs whose previous byte is c, which are the bytes c before
// the last one (and the leading 0). The four quarters are counted side by side, so that
// a run of one pair does not wait on its own increments.
void countPairs(const unsigned char* in, unsigned n, uint32_t* counts, uint64_t* T) {
  // A large block gets T from the sums of the rows counted below (64 Ki additions
  // against a pass over every byte); a small one counts its bytes.
  const bool rowSums = n >= kRowSumBytes;
  if (!rowSums) {
    uint32_t before[256];
    countBytes(in, n - 1, before);
    for (int c = 0; c < 256; ++c) T[c] = before[c];
    ++T[0];
  }
  const unsigned q = n >> 2;
  const unsigned char *s0 = in, *s1 = in + q, *s2 = in + 2 * q, *s3 = in + 3 * q;
  unsigned l0 = 0, l1 = s1[-1], l2 = s2[-1], l3 = s3[-1];
  for (unsigned i = 0; i < q; ++i) {
    const unsigned b0 = s0[i], b1 = s1[i], b2 = s2[i], b3 = s3[i];
    ++counts[l0 << 8 | b0];
    ++counts[l1 << 8 | b1];
    ++counts[l2 << 8 | b2];
    ++counts[l3 << 8 | b3];
    l0 = b0;
    l1 = b1;
    l2 = b2;
    l3 = b3;
  }
  for (unsigned i = 4 * q; i < n; ++i) {  // the last quarter's rest
    ++counts[l3 << 8 | in[i]];
    l3 = in[i];
  }
  if (!rowSums) return;
  // Row c holds one pair for each byte c but the last, and row 0 the leading 0's pair.
  for (int c = 0; c < 256; ++c) {
    const uint32_t* row = counts + static_cast<size_t>(c) * 256;
    uint32_t sum = 0;
    for (int b = 0; b < 256; ++b) sum += row[b];
    T[c] = sum;
  }
}

size_t bound(size_t n) { return static_cast<size_t>(1.05 * static_cast<double>(n) + 257 * 257 * 3 + kPrefix); }

}  // namespace

size_t rans_compress_bound(size_t n) { return bound(n); }

namespace {

// Flushes the four states, moves the coded bytes (written backwards from outEnd) to
// follow the frequency table ending at cp, and fills the prefix: order, coded size,
// input size.
template <typename State>
unsigned char* finishStream(State* R, unsigned char* ptr, unsigned char* outEnd, unsigned char* cp, unsigned char* out,
                            int order, unsigned int in_size, unsigned int* out_size) {
  for (int j = 3; j >= 0; --j) rans::encFlush(R[j], &ptr);
  const size_t coded = static_cast<size_t>(outEnd - ptr);
  std::memmove(cp, ptr, coded);
  const size_t total = static_cast<size_t>(cp - out) + coded;
  out[0] = static_cast<unsigned char>(order);
  put32(out + 1, static_cast<uint32_t>(total - kPrefix));
  put32(out + 5, in_size);
  *out_size = static_cast<unsigned>(total);
  return out;
}

}  // namespace

namespace rans_detail {

bool normalise(const uint32_t* counts, uint64_t total, bool order1, uint32_t* F) {
  uint32_t maxCount = 0;
  int M = -1;
  int64_t fsum = 0;
  int present = 0;
  const uint64_t tr = (uint64_t(rans::kTotal) << 31) / total + (uint64_t(1) << 30) / total;
  const double p = 4096.0 / static_cast<double>(total);
  for (int j = 0; j < 256; ++j) {
    F[j] = 0;
    if (!counts[j]) continue;
    ++present;
    if (counts[j] > maxCount) {
      maxCount = counts[j];
      M = j;
    }
    uint64_t f = order1 ? static_cast<uint64_t>(counts[j] * p) : (counts[j] * tr) >> 31;
    if (f == 0) f = 1;
    F[j] = static_cast<uint32_t>(f);
    fsum += static_cast<int64_t>(f);
  }
  if (M < 0) return true;
  int64_t adjusted = static_cast<int64_t>(F[M]) + static_cast<int64_t>(kNormTotal) - fsum;
  if (adjusted > 0) {
    F[M] = static_cast<uint32_t>(adjusted);
    return true;
  }
  // Too many rare symbols for the simple scaling: every present symbol keeps 1 and the
  // rest is shared by count, remainders largest first (ties to the lower byte).
  if (present > static_cast<int>(kNormTotal)) return false;
  const uint64_t share = kNormTotal - static_cast<uint64_t>(present);
  uint64_t given = 0;
  uint64_t rem[256];
  for (int j = 0; j < 256; ++j) {
    if (!counts[j]) continue;
    uint64_t num = share * counts[j];
    F[j] = 1 + static_cast<uint32_t>(num / total);
    rem[j] = num % total;
    given += F[j];
  }
  int order[256], n = 0;
  for (int j = 0; j < 256; ++j)
    if (counts[j]) order[n++] = j;
  std::stable_sort(order, order + n, [&](int a, int b) { return rem[a] > rem[b]; });
  for (int k = 0; given < kNormTotal; k = (k + 1) % n, ++given) ++F[order[k]];
  return true;
}

}  // namespace rans_detail

unsigned char* rans_compress_O0(const unsigned char* in, unsigned int in_size, unsigned int* out_size) {
  if (in_size == 0) return nullptr;
  const size_t cap = bound(in_size);
  unsigned char* out = static_cast<unsigned char*>(std::malloc(cap));
  if (!out) return nullptr;
  uint32_t counts[256], F[256];
  countBytes(in, in_size, counts);
  if (!rans_detail::normalise(counts, in_size, false, F)) {
    std::free(out);
    return nullptr;
  }
  unsigned char* cp = putFreqTable(out + kPrefix, F);
  EncSymbol syms[256];
  for (uint32_t j = 0, x = 0; j < 256; ++j)
    if (F[j]) {
      rans::encSymbolInit(&syms[j], x, F[j]);
      x += F[j];
    }

  unsigned char* const outEnd = out + cap;
  unsigned char* ptr = outEnd;
  uint32_t R[4] = {rans::kLower, rans::kLower, rans::kLower, rans::kLower};
  unsigned i = in_size;
  // The last in_size % 4 bytes first (byte k is coded on state k % 4), then groups of 4.
  while (i & 3) {
    --i;
    rans::encPutFast(&R[i & 3], &ptr, &syms[in[i]]);
  }
  while (i > 0) {
    // Never write over the table (cannot happen with sane tables): 64 bytes of room at
    // the start of every group of four, which writes at most 8, checked once per run.
    if (ptr - cp < 64) {
      std::free(out);
      return nullptr;
    }
    const size_t safe = static_cast<size_t>(ptr - cp - 64) / 8 + 1;
    const unsigned stop = i / 4 > safe ? i - 4 * static_cast<unsigned>(safe) : 0;
    while (i > stop) {
      i -= 4;
      rans::encPutFast(&R[3], &ptr, &syms[in[i + 3]]);
      rans::encPutFast(&R[2], &ptr, &syms[in[i + 2]]);
      rans::encPutFast(&R[1], &ptr, &syms[in[i + 1]]);
      rans::encPutFast(&R[0], &ptr, &syms[in[i + 0]]);
    }
  }
  return finishStream(R, ptr, outEnd, cp, out, 0, in_size, out_size);
}

unsigned char* rans_compress_O1(const unsigned char* in, unsigned int in_size, unsigned int* out_size) {
  if (in_size < 4) return rans_compress_O0(in, in_size, out_size);
  O1Scratch* S = scratch();
  O1Counts* K = o1Counts();
  if (!S || !K) return nullptr;
  const size_t cap = bound(in_size);
  unsigned char* out = static_cast<unsigned char*>(std::malloc(cap));
  if (!out) return nullptr;
  uint32_t* const counts = K->counts;
  uint64_t T[256];
  const unsigned isz4 = in_size >> 2;
  countPairs(in, in_size, counts, T);
  ++counts[in[isz4]];
  ++counts[in[2 * isz4]];
  ++counts[in[3 * isz4]];
  T[0] += 3;
  // The rows of the contexts seen go back to zero for the next call.
  struct Clear {
    uint32_t* counts;
    const uint64_t* T;
    ~Clear() {
      for (int c = 0; c < 256; ++c)
        if (T[c]) std::memset(counts + static_cast<size_t>(c) * 256, 0, 256 * sizeof *counts);
    }
  } clear{counts, T};

  // Each context's frequencies are normalised as its table is written.
  bool normalised = true;
  unsigned char* cp = putRunList(
      out + kPrefix, [&T](int c) { return T[c] != 0; },
      [&](unsigned char* p, int c) {
        uint32_t f[256];
        if (!normalised || !rans_detail::normalise(&counts[static_cast<size_t>(c) * 256], T[c], true, f)) {
          normalised = false;
          return p;
        }
        for (uint32_t j = 0, x = 0; j < 256; ++j)
          if (f[j]) {
            rans::encSymbolInit(&S->enc[c][j], x, f[j]);
            x += f[j];
          }
        return putFreqTable(p, f);
      });
  if (!normalised) {
    std::free(out);
    return nullptr;
  }

  unsigned char* const outEnd = out + cap;
  unsigned char* ptr = outEnd;
  uint32_t R[4] = {rans::kLower, rans::kLower, rans::kLower, rans::kLower};
  // Stream 3's extra bytes (past 4 * isz4) first, backwards.
  for (unsigned i = in_size; i-- > 4 * isz4;) rans::encPutFast(&R[3], &ptr, &S->enc[in[i - 1]][in[i]]);
  // Each state works down its quarter; symbol i of a quarter is coded in the context of
  // symbol i - 1, the first in context 0.
  const EncSymbol* const enc = &S->enc[0][0];
  const unsigned char* s0 = in;
  const unsigned char* s1 = in + isz4;
  const unsigned char* s2 = in + 2 * isz4;
  const unsigned char* s3 = in + 3 * isz4;
  unsigned i = isz4;  // groups of four left
  while (i > 1) {
    // A group writes at most 8 bytes, so the room left above the table (kept at 64
    // bytes at the start of every group) is checked once for a run of groups rather
    // than before each.
    if (ptr - cp < 64) {
      std::free(out);
      return nullptr;
    }
    const size_t safe = static_cast<size_t>(ptr - cp - 64) / 8 + 1;
    const unsigned stop = i - 1 > safe ? i - static_cast<unsigned>(safe) : 1;
    // The four loads of one group go first: a state's table entry does not wait on the
    // state before it.
    for (; i > stop; --i) {
      const EncSymbol* e3 = enc + (unsigned(s3[i - 2]) << 8 | s3[i - 1]);
      const EncSymbol* e2 = enc + (unsigned(s2[i - 2]) << 8 | s2[i - 1]);
      const EncSymbol* e1 = enc + (unsigned(s1[i - 2]) << 8 | s1[i - 1]);
      const EncSymbol* e0 = enc + (unsigned(s0[i - 2]) << 8 | s0[i - 1]);
      rans::encPutFast(&R[3], &ptr, e3);
      rans::encPutFast(&R[2], &ptr, e2);
      rans::encPutFast(&R[1], &ptr, e1);
      rans::encPutFast(&R[0], &ptr, e0);
    }
  }
  if (i == 1) {
    if (ptr - cp < 64) {
      std::free(out);
      return nullptr;
    }
    rans::encPutFast(&R[3], &ptr, &S->enc[0][s3[0]]);
    rans::encPutFast(&R[2], &ptr, &S->enc[0][s2[0]]);
    rans::encPutFast(&R[1], &ptr, &S->enc[0][s1[0]]);
    rans::encPutFast(&R[0], &ptr, &S->enc[0][s0[0]]);
  }
  return finishStream(R, ptr, outEnd, cp, out, 1, in_size, out_size);
}

unsigned char* rans_uncompress_O0(const unsigned char* in, unsigned int in_size, unsigned int* out_size) {
  if (in_size < kPrefix || in[0] != 0) return nullptr;
  if (get32(in + 1) != in_size - kPrefix) return nullptr;
  const uint32_t out_sz = get32(in + 5);
  Reader r{in + kPrefix, in + in_size};
  DecSymbol D[256] = {};
  unsigned char lookup[rans::kTotal] = {0};
  if (!readFreqTable(r, D, lookup, false)) return nullptr;
  if (r.end - r.p < 16) return nullptr;
  uint32_t R[4];
  for (int j = 0; j < 4; ++j) R[j] = get32(r.p + 4 * j);
  const unsigned char* ptr = r.p + 16;
  const unsigned char* const end = r.end;
  unsigned char* out = static_cast<unsigned char*>(std::malloc(out_sz ? out_sz : 1));
  if (!out) return nullptr;
  constexpr uint32_t mask = rans::kTotal - 1;
  uint32_t i = 0;
  const uint32_t groups = out_sz & ~3u;
  for (; i < groups; i += 4) {
    for (int j = 0; j < 4; ++j) {
      unsigned char s = lookup[R[j] & mask];
      out[i + j] = s;
      R[j] = rans::decAdvance(R[j], D[s].start, D[s].freq);
    }
    if (!renormFour(R, &ptr, end)) {
      std::free(out);
      return nullptr;
    }
  }
  // The last out_sz % 4 symbols, one on each of the first states: no renormalisation needed.
  for (int j = 0; i < out_sz; ++i, ++j) out[i] = lookup[R[j] & mask];
  *out_size = out_sz;
  return out;
}

unsigned char* rans_uncompress_O1(const unsigned char* in, unsigned int in_size, unsigned int* out_size) {
  if (in_size < kPrefix || in[0] != 1) return nullptr;
  if (get32(in + 1) != in_size - kPrefix) return nullptr;
  O1Scratch* S = scratch();
  if (!S) return nullptr;
  const uint32_t out_sz = get32(in + 5);
  std::memset(S->dec, 0, sizeof S->dec);
  // Lookups of the contexts that have a table; the others decode from a zero table
  // (a damaged stream then gives wrong bytes, never a wild read).
  std::unique_ptr<unsigned char[]> tables;
  unsigned char* lookup[256];
  static const unsigned char kZero[rans::kTotal] = {0};
  for (auto& l : lookup) l = const_cast<unsigned char*>(kZero);
  Reader r{in + kPrefix, in + in_size};
  {
    // Count the contexts on a first pass is not needed: allocate lazily per context.
    std::unique_ptr<unsigned char[]> pool(new (std::nothrow) unsigned char[256 * rans::kTotal]);
    if (!pool) return nullptr;
    tables = std::move(pool);
  }
  int ctx = r.get();
  int last = -1, rle = 0;
  for (;;) {
    if (!r.ok || ctx <= last) return nullptr;
    unsigned char* l = tables.get() + static_cast<size_t>(ctx) * rans::kTotal;
    std::memset(l, 0, rans::kTotal);
    if (!readFreqTable(r, S->dec[ctx], l, true)) return nullptr;
    lookup[ctx] = l;
    last = ctx;
    const int step = nextListed(r, ctx, last, rle);
    if (step < 0) return nullptr;
    if (step == 0) break;
  }
  if (r.end - r.p < 16) return nullptr;
  uint32_t R[4];
  for (int j = 0; j < 4; ++j) R[j] = get32(r.p + 4 * j);
  const unsigned char* ptr = r.p + 16;
  const unsigned char* const end = r.end;
  unsigned char* out = static_cast<unsigned char*>(std::malloc(out_sz ? out_sz : 1));
  if (!out) return nullptr;
  constexpr uint32_t mask = rans::kTotal - 1;
  const uint32_t isz4 = out_sz >> 2;
  unsigned char* o[4] = {out, out + isz4, out + 2 * isz4, out + 3 * isz4};
  unsigned char l[4] = {0, 0, 0, 0};
  for (uint32_t i = 0; i < isz4; ++i) {
    for (int j = 0; j < 4; ++j) {
      unsigned char s = lookup[l[j]][R[j] & mask];
      o[j][i] = s;
      const DecSymbol& d = S->dec[l[j]][s];
      R[j] = rans::decAdvance(R[j], d.start, d.freq);
      l[j] = s;
    }
    if (!renormFour(R, &ptr, end)) {
      std::free(out);
      return nullptr;
    }
  }
  // Stream 3 runs on to the end.
  for (uint32_t i = 4 * isz4; i < out_sz; ++i) {
    unsigned char s = lookup[l[3]][R[3] & mask];
    out[i] = s;
    const DecSymbol& d = S->dec[l[3]][s];
    R[3] = rans::decAdvance(R[3], d.start, d.freq);
    l[3] = s;
    if (i + 1 < out_sz && !rans::decRenorm(&R[3], &ptr, end)) {
      std::free(out);
      return nullptr;
    }
  }
  *out_size = out_sz;
  return out;
}

unsigned char* rans_compress(const unsigned char* in, unsigned int in_size, unsigned int* out_size, int order) {
  return order == 0 ? rans_compress_O0(in, in_size, out_size) : rans_compress_O1(in, in_size, out_size);
}

unsigned char* rans_uncompress(const unsigned char* in, unsigned int in_size, unsigned int* out_size) {
  if (in_size < 1) return nullptr;
  return in[0] == 0 ? rans_uncompress_O0(in, in_size, out_size) : rans_uncompress_O1(in, in_size, out_size);
}

}  // namespace galvorin
