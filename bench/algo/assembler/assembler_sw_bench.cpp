// The vector engine per lane width on read-against-haplotype pairs (150-base reads,
// 300-600-base haplotypes, SOFTCLIP, fill and traceback), beside parasail's striped
// semi-global alignment of the same pairs (score only, and with its traceback); the
// direction fills per lane width (scalar the reference loop) on the same pairs: the
// marked aligner as the soft-clip extension calls it and the zero-floor LOCAL
// alignment of the haplotype CIGARs, each fill and traceback; and
// haplotype CIGARs per second through the buffered two-sided path against the plain one
// for 128 sorted haplotypes of one window.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "algo/assembler/cigar_tools.h"
#include "algo/assembler/smith_waterman.h"
#include "algo/assembler/sw_simd.h"

#ifdef GALVORIN_HAVE_PARASAIL
#include <parasail.h>
#endif

namespace galvorin {
namespace {

std::string randomSeq(std::mt19937& rng, size_t n) {
  static const char kBases[] = "ACGT";
  std::string s(n, 'A');
  for (char& c : s) c = kBases[rng() % 4];
  return s;
}

// Applies `edits` random changes: a substitution, which may redraw the same base, an insertion of
// 1 to 5 bases, or a deletion of up to 5, cut short at the end of the string. s must not be empty
// or run empty on the way, since the position is taken modulo its size.
std::string mutate(std::mt19937& rng, std::string s, int edits) {
  for (int k = 0; k < edits; ++k) {
    const size_t p = rng() % s.size();
    switch (rng() % 3) {
      case 0: s[p] = "ACGT"[rng() % 4]; break;
      case 1: s.insert(p, randomSeq(rng, 1 + rng() % 5)); break;
      default: s.erase(p, 1 + rng() % 5); break;
    }
  }
  return s;
}

struct Pair {
  std::string hap, read;
};

// One fixed set of 64 pairs serves the vector engine, the direction fills and parasail, so their
// cells/s figures can be compared directly.
const std::vector<Pair>& pairs() {
  static const std::vector<Pair> ps = [] {
    std::mt19937 rng(150);
    std::vector<Pair> v;
    for (int k = 0; k < 64; ++k) {
      const std::string hap = randomSeq(rng, 300 + rng() % 301);
      // A haplotype has at least 300 bases, so the modulus is 150 or more and the 150-base slice
      // always fits.
      std::string read = mutate(rng, hap.substr(rng() % (hap.size() - 150), 150), 3);
      // Three edits leave a length between 135 and 165; this cuts the read or pads it with A, so
      // that each pair has 150 read bases.
      read.resize(150, 'A');
      v.push_back({hap, read});
    }
    return v;
  }();
  return ps;
}

int64_t cellsPerPass() {
  int64_t c = 0;
  for (const Pair& p : pairs()) c += int64_t(p.hap.size()) * int64_t(p.read.size());
  return c;
}

// The forced lane width lives outside this benchmark's own objects, so it is reset at the end;
// otherwise it would carry over into the benchmarks that run next. The early return for an
// unsupported width comes before the force and has nothing to undo.
void BM_VectorEngine(benchmark::State& state) {
  const SwSimd w = SwSimd(state.range(0));
  if (!swSimdSupported(w)) {
    state.SkipWithError("lane width not supported by this CPU");
    return;
  }
  swSimdForce(w);
  SWPairwiseAlignment sw(false, SOFTCLIP);
  for (auto _ : state) {
    for (const Pair& p : pairs()) {
      Cigar c;
      SWResult r;
      r.cigar_out = &c;
      sw.align(&r, p.hap.data(), int32_t(p.hap.size()), p.read.data(), int32_t(p.read.size()), &default_sw_weights);
      benchmark::DoNotOptimize(r.score);
    }
  }
  swSimdReset();
  state.SetLabel(swSimdName(w));
  // Takes the cells of one pass; the library multiplies by the iterations and divides by the time.
  state.counters["cells/s"] = benchmark::Counter(double(cellsPerPass()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_VectorEngine)->Arg(int(SwSimd::kScalar))->Arg(int(SwSimd::kSse41))->Arg(int(SwSimd::kAvx2))->Arg(int(SwSimd::kAvx512));

// Arguments: lane width, then 0 for the marked aligner (FREE_REFERENCE_END, the
// soft-clip extension's weights) or 1 for the scalar engine's LOCAL alignment.
void BM_DirectionFill(benchmark::State& state) {
  const SwSimd w = SwSimd(state.range(0));
  if (!swSimdSupported(w)) {
    state.SkipWithError("lane width not supported by this CPU");
    return;
  }
  const bool local = state.range(1) != 0;
  static const SWWeights kClipWeights = {25, -50, -110, -6}, kLocalWeights = {1, -4, -6, -1};
  swSimdForce(w);
  SWPairwiseAlignmentWithAlterPath marked(false, FREE_REFERENCE_END);
  SWPairwiseAlignment scalar(true, LOCAL);
  // Both aligners are called through the base class, so one timed loop serves both modes.
  SWPairwiseAlignment& sw = local ? scalar : marked;
  for (auto _ : state) {
    for (const Pair& p : pairs()) {
      Cigar c;
      SWResult r;
      r.cigar_out = &c;
      sw.align(&r, p.hap.data(), int32_t(p.hap.size()), p.read.data(), int32_t(p.read.size()),
               local ? &kLocalWeights : &kClipWeights);
      benchmark::DoNotOptimize(r.score);
    }
  }
  swSimdReset();
  state.SetLabel(std::string(swSimdName(w)) + (local ? " scalar engine LOCAL" : " marked"));
  state.counters["cells/s"] = benchmark::Counter(double(cellsPerPass()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_DirectionFill)->ArgsProduct({{int(SwSimd::kScalar), int(SwSimd::kSse41), int(SwSimd::kAvx2),
                                            int(SwSimd::kAvx512)},
                                           {0, 1}});

#ifdef GALVORIN_HAVE_PARASAIL
using ParasailFn = parasail_result_t* (*)(const char*, int, const char*, int, int, int, const parasail_matrix_t*);

void parasailPairs(benchmark::State& state, ParasailFn fn, const char* label) {
  parasail_matrix_t* m = parasail_matrix_create("ACGTN", default_sw_weights.match, default_sw_weights.mismatch);
  for (auto _ : state) {
    for (const Pair& p : pairs()) {
      // The library expects gap costs as positive penalties, while the weights store them as
      // negative scores, hence the signs. Each result is allocated by the call and must be freed
      // for each pair, which is part of the time.
      parasail_result_t* r = fn(p.read.data(), int(p.read.size()), p.hap.data(), int(p.hap.size()),
                                -default_sw_weights.gap_open, -default_sw_weights.gap_extend, m);
      benchmark::DoNotOptimize(r->score);
      parasail_result_free(r);
    }
  }
  parasail_matrix_free(m);
  state.SetLabel(label);
  state.counters["cells/s"] = benchmark::Counter(double(cellsPerPass()), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ParasailStripedSg(benchmark::State& state) {
  switch (state.range(0)) {
    case 1: return parasailPairs(state, parasail_sg_striped_sse41_128_32, "sse4.1 score");
    case 2: return parasailPairs(state, parasail_sg_striped_avx2_256_32, "avx2 score");
    default: return parasailPairs(state, parasail_sg_trace_striped_32, "dispatched, with traceback");
  }
}
BENCHMARK(BM_ParasailStripedSg)->Arg(1)->Arg(2)->Arg(0);
#endif

// 128 haplotypes of one 400-base window, sorted by bases as the assemblers align them.
struct HapSet {
  std::string window;
  std::vector<std::string> haps;
};

const HapSet& hapSet() {
  static const HapSet s = [] {
    std::mt19937 rng(128);
    HapSet h;
    h.window = randomSeq(rng, 400);
    while (h.haps.size() < 128) h.haps.push_back(mutate(rng, h.window, 1 + int(rng() % 3)));
    // Sorting puts haplotypes with long common prefixes next to each other; the buffered path
    // reuses rows between neighbours and gains from that order.
    std::sort(h.haps.begin(), h.haps.end());
    return h;
  }();
  return s;
}

void BM_HaplotypeCigarsPlain(benchmark::State& state) {
  const HapSet& s = hapSet();
  for (auto _ : state)
    for (const std::string& h : s.haps) {
      Cigar c;
      benchmark::DoNotOptimize(calculateCigar(s.window.data(), int64_t(s.window.size()), h.data(), int64_t(h.size()), c));
    }
  state.SetItemsProcessed(state.iterations() * int64_t(s.haps.size()));
}
BENCHMARK(BM_HaplotypeCigarsPlain);

// Each haplotype is split into forward rows for its front and backward rows for its end. Rows
// still valid from the previous haplotype are not refilled, and prevForward and prevBackward
// record how many of each the buffer holds.
void BM_HaplotypeCigarsBuffered(benchmark::State& state) {
  const HapSet& s = hapSet();
  size_t longest = 0;
  for (const std::string& h : s.haps) longest = std::max(longest, h.size());
  uint32_t cap = 0;
  void* buf = nullptr;
  AlignmentBuffer ab;
  // Sized once for the longest haplotype, outside the timed loop, so no alignment has to grow the
  // buffer.
  prepareAlignmentBuffer(cap, buf, int64_t(s.window.size()), int64_t(longest), ab);
  const int32_t P = int32_t(alignmentPad.size());
  // Reuse values as a caller derives them: forward rows of the prefix shared with the
  // previous haplotype, backward rows of the suffix shared with the next one.
  auto prefix = [](const std::string& a, const std::string& b) {
    int32_t k = 0;
    while (size_t(k) < a.size() && size_t(k) < b.size() && a[k] == b[k]) ++k;
    return k;
  };
  auto suffix = [](const std::string& a, const std::string& b) {
    int32_t k = 0;
    while (size_t(k) < a.size() && size_t(k) < b.size() && a[a.size() - 1 - k] == b[b.size() - 1 - k]) ++k;
    return k;
  };
  for (auto _ : state) {
    // Each pass starts with no reusable rows, because the buffer still holds those of the last
    // haplotype of the pass before.
    int32_t prevForward = 0, prevBackward = 0;
    for (size_t k = 0; k < s.haps.size(); ++k) {
      const std::string& h = s.haps[k];
      const int32_t L = int32_t(h.size()) + 2 * P;
      int32_t keep = 0, back = 1, suffixRows = 0;
      if (k > 0) {
        // The pad is the same for both haplotypes, so it adds P shared rows. Reuse is also capped
        // by what was filled: a shared prefix of 120 with prevForward at 90 gives keep = 90.
        keep = std::min(prefix(s.haps[k - 1], h) + P, prevForward);
        // back is one past the number of reusable backward rows, so 1 means none.
        back = 1 + std::min(suffix(s.haps[k - 1], h) + P, prevBackward);
      }
      if (k + 1 < s.haps.size()) {
        // The suffix shared with the next haplotype is worth filling backwards now, as that one
        // can reuse it. The cap leaves at least 3 rows to the forward part, and a suffix of 2 rows
        // or fewer is dropped, so the forward rows then cover all of L.
        suffixRows = std::min(suffix(h, s.haps[k + 1]) + P, L - 3);
        if (suffixRows <= 2) suffixRows = 0;
      }
      Cigar c;
      benchmark::DoNotOptimize(calculateCigarBuffered(s.window.data(), int64_t(s.window.size()), h.data(),
                                                      int64_t(h.size()), c, keep, suffixRows ? L - suffixRows : L, back,
                                                      suffixRows, ab));
      // With L = 420 and suffixRows = 100, the forward part ends at 320, and the next haplotype
      // may reuse up to 321 forward and 99 backward rows.
      prevForward = suffixRows ? L - suffixRows + 1 : L;
      // Without a new backward fill the old rows stay in the buffer, but only those in the suffix
      // shared with this haplotype still count.
      prevBackward = suffixRows ? suffixRows - 1 : std::min(back - 1, prevBackward);
    }
  }
  freeAlignmentBuffer(buf, cap);
  state.SetItemsProcessed(state.iterations() * int64_t(s.haps.size()));
}
BENCHMARK(BM_HaplotypeCigarsBuffered);

}  // namespace
}  // namespace galvorin
