/*
 * Checks the likelihood engines in three ways: against the long double recurrence in hmm_oracle.h,
 * vector engines against scalar ones, and against fixed expectations for reuse, empty input and
 * debug output. makeScenario derives reads and haplotypes from a seed, and runAll feeds them to
 * one engine. The calls go in a fixed order: init with the largest sizes, priors for a read, then
 * that read against its haplotypes. An engine keeps rows between haplotypes, so the order of calls
 * is part of what is tested.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "algo/hmm/engine.h"
#include "algo/hmm/pair_hmm.h"
#include "algo/hmm/hmm_oracle.h"

namespace galvorin {
namespace {

using hmm_test::ReadPriors;

// The tests read the first letter of a name as its precision: 'f' gets the wider float tolerance,
// 'd' the double one. In the oracle test the index into this array also selects the engine and its
// counter.
const char* const kAllEngines[] = {"drh",    "frh",    "dhr",    "fhr",    "drhsse", "frhsse",
                                   "dhrsse", "fhrsse", "drhavx", "frhavx", "dhravx", "fhravx"};

void setPriors(PairHmmEngine& e, const ReadPriors& r) {
  const int L = static_cast<int>(r.bases.size());
  // Position 0 is set for every new read, and that is what makes the engine drop rows kept from
  // the read before. A loop that skipped it could return values belonging to the previous read.
  for (int i = 0; i < L; ++i) e.setPriors(L, i, r.baseQ[i], r.insQ[i], r.delQ[i], r.gcp);
}

// The haplotypes are sorted and may repeat. maxRead and maxHap must cover the longest entry of
// each list, because runAll sizes the engine from them once.
struct Scenario {
  std::vector<std::string> haps;
  std::vector<ReadPriors> reads;
  int maxRead = 0, maxHap = 0;
};

// Haplotypes that share prefixes and suffixes (variants of one base sequence), and
// reads drawn from them with errors, or at random.
Scenario makeScenario(uint32_t seed, int maxLen) {
  std::mt19937 rng(seed);
  Scenario s;
  const int baseLen = 1 + static_cast<int>(rng() % maxLen);
  const std::string base = hmm_test::randomBases(rng, baseLen);
  s.haps.push_back(base);
  for (int h = 0; h < 4; ++h) {
    std::string v = hmm_test::mutate(rng, base, 1 + static_cast<int>(rng() % 3));
    // Insertions can push a variant past maxLen, for example a base of 400 plus one insertion.
    // Falling back to base keeps the limit and may add another duplicate.
    if (v.empty() || static_cast<int>(v.size()) > maxLen) v = base;
    s.haps.push_back(v);
  }
  s.haps.push_back(s.haps[1]);  // a repeat
  // Sorting puts equal haplotypes side by side and brings shared prefixes together, so consecutive
  // calls have rows in common to reuse.
  std::sort(s.haps.begin(), s.haps.end());
  for (const auto& h : s.haps) s.maxHap = std::max(s.maxHap, static_cast<int>(h.size()));
  for (int r = 0; r < 4; ++r) {
    std::string bases;
    if (r == 3) {
      bases = hmm_test::randomBases(rng, 1 + static_cast<int>(rng() % maxLen));
    } else {
      const std::string& h = s.haps[rng() % s.haps.size()];
      const size_t from = rng() % h.size();
      // The length stays within what is left after the start, so the piece is never empty. With 10
      // bases and from = 7, len is 1 to 3.
      const size_t len = 1 + rng() % (h.size() - from);
      bases = hmm_test::mutate(rng, h.substr(from, len), static_cast<int>(rng() % 3));
      if (bases.empty()) bases = "A";
    }
    s.reads.push_back(hmm_test::randomPriors(rng, bases));
    s.maxRead = std::max(s.maxRead, static_cast<int>(bases.size()));
  }
  return s;
}

// Returns one row per read and one column per haplotype, in scenario order. The engine is sized
// once and serves all reads, so state left over from an earlier read or haplotype would show up as
// a wrong value.
std::vector<std::vector<double>> runAll(PairHmmEngine& e, const Scenario& s, bool debug = false) {
  e.init(s.maxRead, s.maxHap, s.maxRead);
  std::vector<std::vector<double>> out;
  for (const auto& r : s.reads) {
    setPriors(e, r);
    out.emplace_back();
    for (const auto& h : s.haps)
      out.back().push_back(e.computeLikelihood(static_cast<int>(r.bases.size()), r.bases.data(),
                                               static_cast<int>(h.size()), h.data(), debug));
  }
  return out;
}

TEST(PairHmmEngine, MatchesLongDoubleForwardRecurrence) {
  std::vector<std::unique_ptr<PairHmmEngine>> engines;
  for (const char* name : kAllEngines) engines.push_back(PairHMM::makeEngine(name));
  // Counts real comparisons per engine, since underflowing pairs are skipped. 24 seeds with 4
  // reads and 6 haplotypes give at most 576, and the final check demands more than 150, so the
  // test cannot pass by skipping nearly everything.
  std::vector<int> checked(engines.size(), 0);
  for (uint32_t seed = 1; seed <= 24; ++seed) {
    const Scenario s = makeScenario(seed, 400);
    std::vector<std::vector<double>> want(s.reads.size());
    for (size_t r = 0; r < s.reads.size(); ++r)
      for (const auto& h : s.haps) want[r].push_back(hmm_test::oracleLog10(s.reads[r], h));
    for (size_t e = 0; e < engines.size(); ++e) {
      SCOPED_TRACE(kAllEngines[e]);
      const bool isFloat = kAllEngines[e][0] == 'f';
      const auto got = runAll(*engines[e], s);
      for (size_t r = 0; r < s.reads.size(); ++r)
        for (size_t h = 0; h < s.haps.size(); ++h) {
          // Below these the matrices underflow (float near -74, double near -340).
          if (want[r][h] < (isFloat ? -60 : -300)) continue;
          EXPECT_NEAR(got[r][h], want[r][h], isFloat ? 1e-3 : 1e-9) << "seed " << seed << " read " << r << " hap " << h;
          ++checked[e];
        }
    }
  }
  for (size_t e = 0; e < engines.size(); ++e) EXPECT_GT(checked[e], 150) << kAllEngines[e];
}

// Short lengths around the lane counts, with 'N' and bytes >= 0x80 in every lane.
TEST(PairHmmEngine, EdgeLengthsAndOddBytesAgreeWithOracle) {
  std::mt19937 rng(7);
  const char odd[] = {'N', static_cast<char>(0x80), static_cast<char>(0xCE), static_cast<char>(0xFF), 'A', 'C'};
  for (const char* name : kAllEngines) {
    SCOPED_TRACE(name);
    auto engine = PairHMM::makeEngine(name);
    for (int L : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17}) {
      for (int H : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17}) {
        std::string hap = hmm_test::randomBases(rng, H, 0);
        // The read is the haplotype's prefix, padded with 'G' when it is longer: L = 5 and H = 3
        // give three shared bases and "GG". It is taken before the odd bytes go in, so those bytes
        // land independently in each string.
        std::string read = hap.substr(0, std::min(L, H));
        while (static_cast<int>(read.size()) < L) read += 'G';
        // The haplotype is changed at 0, 3, 6 and so on, the read at 1, 4, 7. Adding the other
        // length rotates the choice: for L = H = 4, hap[0] becomes odd[4] = 'A' and hap[3] becomes
        // odd[1] = 0x80.
        for (int k = 0; k < H; k += 3) hap[k] = odd[(k + L) % 6];
        for (int k = 1; k < L; k += 3) read[k] = odd[(k + H) % 6];
        ReadPriors r = hmm_test::randomPriors(rng, read);
        engine->init(L, H, L);
        setPriors(*engine, r);
        const double got = engine->computeLikelihood(L, read.data(), H, hap.data(), false);
        EXPECT_NEAR(got, hmm_test::oracleLog10(r, hap), name[0] == 'f' ? 1e-3 : 1e-9) << L << "x" << H;
      }
    }
  }
}

// Keeps lines that start with "fx[" or "fm[" and contain no tab. Values stay as printed text, so
// comparing two results demands equal digits, not just close numbers.
std::vector<std::string> forwardLines(const std::string& debug) {
  std::vector<std::string> out;
  std::istringstream in(debug);
  std::string line;
  while (std::getline(in, line))
    if ((line.rfind("fx[", 0) == 0 || line.rfind("fm[", 0) == 0) && line.find('\t') == std::string::npos)
      out.push_back(line);
  return out;
}

// Vector engines against the scalar engine of the same layout and precision.
TEST(PairHmmEngine, VectorEnginesMatchTheirScalarEngine) {
  const struct {
    const char* vec;
    const char* scalar;
    int lanes;
  } pairs[] = {{"frhsse", "frh", 4}, {"drhsse", "drh", 2}, {"fhrsse", "fhr", 4}, {"dhrsse", "dhr", 2},
               {"frhavx", "frh", 8}, {"drhavx", "drh", 4}, {"fhravx", "fhr", 8}, {"dhravx", "dhr", 4}};
  for (const auto& p : pairs) {
    SCOPED_TRACE(p.vec);
    auto vec = PairHMM::makeEngine(p.vec);
    auto scalar = PairHMM::makeEngine(p.scalar);
    // Tighter than the oracle tolerances of 1e-3 and 1e-9, because both engines of a pair work in
    // the same precision and should round almost alike.
    const double tol = p.vec[0] == 'f' ? 1e-5 : 1e-12;
    std::vector<Scenario> scenarios;
    for (uint32_t seed = 100; seed < 110; ++seed) scenarios.push_back(makeScenario(seed, 200));
    // Ranges of W-1, W, W+1 and 2W-1 columns in both directions.
    std::mt19937 rng(p.lanes);
    const int W = p.lanes;
    for (int L : {W - 1, W, W + 1, 2 * W - 1})
      for (int H : {W - 1, W, W + 1, 2 * W - 1}) {
        if (L < 1 || H < 1) continue;
        Scenario s;
        std::string hap = hmm_test::randomBases(rng, H, 0.3);
        hap[rng() % H] = static_cast<char>(0x80 + rng() % 128);
        s.haps = {hap, hmm_test::mutate(rng, hap, 1)};
        if (s.haps[1].empty()) s.haps[1] = "A";
        std::string read = hmm_test::randomBases(rng, L, 0.3);
        read[rng() % L] = static_cast<char>(0x80 + rng() % 128);
        s.reads = {hmm_test::randomPriors(rng, read)};
        s.maxRead = L;
        // One insertion can make the mutated haplotype H + 1 long, so the size must cover both.
        s.maxHap = std::max<int>(H, static_cast<int>(s.haps[1].size()));
        scenarios.push_back(s);
      }
    for (const auto& s : scenarios) {
      // Each capture has to be collected before the next one starts, since stderr can have only
      // one active capture in googletest.
      testing::internal::CaptureStderr();
      const auto a = runAll(*vec, s, true);
      const std::string da = testing::internal::GetCapturedStderr();
      testing::internal::CaptureStderr();
      const auto b = runAll(*scalar, s, true);
      const std::string db = testing::internal::GetCapturedStderr();
      EXPECT_EQ(forwardLines(da), forwardLines(db));
      // Two empty lists would compare equal, so this makes sure debug lines were really produced.
      ASSERT_FALSE(forwardLines(da).empty());
      for (size_t r = 0; r < a.size(); ++r)
        for (size_t h = 0; h < a[r].size(); ++h)
          if (a[r][h] != b[r][h]) {  // equal infinities pass
            EXPECT_NEAR(a[r][h], b[r][h], tol) << r << "," << h;
          }
    }
  }
}

// A repeated haplotype is served wholly from the kept rows: priors changed behind the
// engine's back (position 0 untouched, so no reset) do not alter the second value.
TEST(PairHmmEngine, RepeatedHaplotypeRecomputesNothing) {
  std::mt19937 rng(3);
  for (const char* name : kAllEngines) {
    SCOPED_TRACE(name);
    auto e = PairHMM::makeEngine(name);
    const std::string hap = hmm_test::randomBases(rng, 120);
    const std::string other = hmm_test::mutate(rng, hap, 2);
    ReadPriors r = hmm_test::randomPriors(rng, hap.substr(10, 90));
    const int L = static_cast<int>(r.bases.size());
    // 130 leaves room for the second haplotype, which two insertions can lengthen from 120 to 122.
    e->init(L, 130, L);
    setPriors(*e, r);
    const double first = e->computeLikelihood(L, r.bases.data(), 120, hap.data(), false);
    // Gap qualities of 7 and a gcp of 3 lie below anything randomPriors draws, so these priors
    // differ from the originals at every position changed.
    for (int i = 1; i < L; ++i) e->setPriors(L, i, 2, 7, 7, 3);
    EXPECT_EQ(e->computeLikelihood(L, r.bases.data(), 120, hap.data(), false), first);
    // A different haplotype does recompute and sees the changed priors.
    EXPECT_NE(e->computeLikelihood(L, r.bases.data(), static_cast<int>(other.size()), other.data(), false), first);
  }
}

TEST(PairHmmEngine, EmptyHaplotypeIsNotANumber) {
  for (const char* name : kAllEngines) {
    auto e = PairHMM::makeEngine(name);
    ReadPriors r;
    r.bases = "ACGT";
    r.baseQ = r.insQ = r.delQ = {30, 30, 30, 30};
    e->init(4, 8, 4);
    setPriors(*e, r);
    EXPECT_TRUE(std::isnan(e->computeLikelihood(4, "ACGT", 0, "", false))) << name;
  }
}

TEST(PairHmmEngine, DebugLinesFollowTheTermOrder) {
  for (const char* name : {"drh", "dhr"}) {
    auto e = PairHMM::makeEngine(name);
    ReadPriors r;
    r.bases = "ACG";
    r.baseQ = r.insQ = r.delQ = {30, 30, 30};
    e->init(3, 4, 3);
    setPriors(*e, r);
    testing::internal::CaptureStderr();
    e->computeLikelihood(3, "ACG", 4, "ACGT", true);
    const std::string out = testing::internal::GetCapturedStderr();
    // e = 2, B = 2: two forward pairs, joins at read positions 2 and 1, two start terms.
    std::vector<std::string> heads;
    // Only the text before " = " is compared, so the test fixes the order of terms and not their
    // values.
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) heads.push_back(line.substr(0, line.find(" = ")));
    // Four forward terms, four join terms, two start terms and the sum, the same for both layouts.
    const std::vector<std::string> want = {"fx[3,0]", "fm[3,1]", "fx[3,1]", "fm[3,2]", "fm[2,2]", "fy[2,2]",
                                           "fm[1,2]", "fy[1,2]", "by[3,1]", "by[3,2]", "sum"};
    EXPECT_EQ(heads, want) << name;
  }
}

}  // namespace
}  // namespace galvorin
