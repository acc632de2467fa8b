/*
 * Runs the pair-HMM engines and the likelihood front end through several routes and checks that
 * the results agree. The engine tests replace the processor probe or the `phmm` variable, then
 * look at what gets installed, built or refused. The front-end tests draw a seeded region of
 * haplotypes and reads, fill a matrix with one row per read and one column per haplotype, and
 * compare it with a second computation of the same cells. Engines stay with the thread that
 * selected them, so a changed variable or probe takes effect after they are released.
 */
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "algo/hmm/cpu_features.h"
#include "algo/hmm/hmm_oracle.h"
#include "algo/hmm/pair_hmm.h"
#include "base/coop.h"
#include "support/read_fixtures.h"

namespace galvorin {
namespace {

using testing_reads::ReadSpec;

// Sets or clears `phmm` for one test and drops the thread's engines around it.
struct PhmmEnv {
  // A null `value` unsets the variable, which leaves the choice to the processor features. Engines
  // are released after the variable changes, so the next selection reads the new value.
  explicit PhmmEnv(const char* value) {
    if (value)
      setenv("phmm", value, 1);
    else
      unsetenv("phmm");
    PairHMM::releaseEngines();
  }
  // Also runs when an ASSERT leaves the test early, so a forced name or a fake probe cannot reach
  // the next test. The variable ends up unset, not restored to what it was before.
  ~PhmmEnv() {
    unsetenv("phmm");
    PairHMM::releaseEngines();
    setCpuFeatureProbe(nullptr);
  }
};

// The flags are positional. The second one alone separates noVectors from sseOnly, and the fourth
// alone separates avxWithoutOsState from everything, so one flag decides between two engines in
// the tests below.
CpuFeatures noVectors() { return CpuFeatures{true, false, false, false, false}; }
CpuFeatures sseOnly() { return CpuFeatures{true, true, false, false, false}; }
CpuFeatures avxWithoutOsState() { return CpuFeatures{true, true, true, false, true}; }
CpuFeatures everything() { return CpuFeatures{true, true, true, true, true}; }

// AVX code needs the operating system to save the wide registers as well as a processor that has
// the instructions. That is why avxWithoutOsState must land on the SSE engine.
TEST(PairHmmEngines, AutomaticChoiceFollowsProcessorFeatures) {
  PhmmEnv env(nullptr);
  const struct {
    CpuFeatureProbe probe;
    const char* want;
  } cases[] = {{everything, "fhravx"}, {avxWithoutOsState, "frhsse"}, {sseOnly, "frhsse"}, {noVectors, "frh"}};
  for (const auto& c : cases) {
    setCpuFeatureProbe(c.probe);
    EXPECT_STREQ(PairHMM::automaticEngineName(), c.want);
    // Clears what the previous case installed, so the non-null checks below speak for this probe.
    PairHMM::releaseEngines();
    PairHMM::selectEngines();
    ASSERT_NE(PairHMM::mainEngine(), nullptr);
    ASSERT_NE(PairHMM::fallbackEngine(), nullptr);
  }
}

TEST(PairHmmEngines, VectorEnginesRefuseMissingInstructionSets) {
  PhmmEnv env(nullptr);
  setCpuFeatureProbe(sseOnly);
  for (const char* name : {"fhravx", "drhavx"}) {
    try {
      PairHMM::makeEngine(name);
      ADD_FAILURE() << name << " built without AVX";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "AVX instructions are not supported");
    }
  }
  EXPECT_NE(PairHMM::makeEngine("frhsse"), nullptr);
  setCpuFeatureProbe(noVectors);
  try {
    PairHMM::makeEngine("frhsse");
    ADD_FAILURE() << "frhsse built without SSE4.1";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "SSE4.1 instructions are not supported");
  }
  // Through `phmm` the error reaches the caller and no engine is installed.
  setenv("phmm", "fhrsse", 1);
  // The engines built above went to their caller and were not installed. A null main engine after
  // the throw therefore shows that neither makeEngine nor the failed selection left one behind.
  EXPECT_THROW(PairHMM::selectEngines(), std::runtime_error);
  EXPECT_EQ(PairHMM::mainEngine(), nullptr);
}

TEST(PairHmmEngines, ForcedNamesAndFallbacks) {
  const struct {
    const char* phmm;
    // Whether a second engine stands behind the forced one. The two names starting with f get one
    // and the two starting with d do not; the block below checks by type that "fhr" pairs a float
    // engine with a double one.
    bool fallback;
  } cases[] = {{"drh", false}, {"fhr", true}, {"dhravx", false}, {"frhsse", true}};
  // No fake probe is set here, so the vector names are built on the features of the machine that
  // runs the test.
  for (const auto& c : cases) {
    PhmmEnv env(c.phmm);
    PairHMM::selectEngines();
    ASSERT_NE(PairHMM::mainEngine(), nullptr);
    EXPECT_EQ(PairHMM::fallbackEngine() != nullptr, c.fallback) << c.phmm;
  }
  {
    PhmmEnv env("fhr");
    PairHMM::selectEngines();
    EXPECT_NE(dynamic_cast<EngineHR<double>*>(PairHMM::fallbackEngine()), nullptr);
    EXPECT_NE(dynamic_cast<EngineHR<float>*>(PairHMM::mainEngine()), nullptr);
  }
  // Names must match exactly: upper case or a trailing blank is enough to be refused.
  for (const char* bad : {"fastest", "FHRAVX", "drh ", ""}) {
    PhmmEnv env(bad);
    try {
      PairHMM::selectEngines();
      ADD_FAILURE() << "accepted '" << bad << "'";
    } catch (const std::runtime_error& e) {
      // The message has to quote the name, which makes a trailing blank visible.
      EXPECT_NE(std::string(e.what()).find("'" + std::string(bad) + "'"), std::string::npos) << e.what();
    }
    EXPECT_EQ(PairHMM::mainEngine(), nullptr);
    // makeEngine answers an unknown name with null, while a known name whose instructions are
    // missing throws. Callers have to handle both.
    EXPECT_EQ(PairHMM::makeEngine(bad), nullptr);
  }
}

TEST(PairHmmEngines, FlushToZeroOnlyOnTheBuildingThread) {
  // 0x8000 is the flush-to-zero bit of MXCSR, a register that belongs to one thread.
  auto ftz = [] { return (_mm_getcsr() & 0x8000) != 0; };
  // Half of the smallest normal float is subnormal, so it becomes 0 when flushing is on. The
  // volatile variables force the division to happen at run time, under the thread's current mode.
  auto subnormalSurvives = [] {
    volatile float tiny = std::numeric_limits<float>::min();
    volatile float half = tiny / 2.0f;
    return half != 0.0f;
  };
  // New threads copy their creator's MXCSR: start from a clear one.
  const unsigned saved = _mm_getcsr();
  _mm_setcsr(saved & ~0x8000u);
  bool before = true, after = false, flushed = false;
  std::thread builder([&] {
    before = ftz();
    auto e = PairHMM::makeEngine("fhrsse");
    after = ftz();
    flushed = !subnormalSurvives();
  });
  builder.join();
  bool other = true;
  // Started after the builder has finished, this thread inherits the main thread's clear register.
  // A set bit here would mean that building an engine reached beyond its own thread.
  std::thread([&] { other = ftz() || !subnormalSurvives(); }).join();
  EXPECT_FALSE(before);
  EXPECT_TRUE(after);
  EXPECT_TRUE(flushed);
  EXPECT_FALSE(other);
  EXPECT_FALSE(ftz());
  EXPECT_TRUE(subnormalSurvives());
  _mm_setcsr(saved);
}

// Reads drawn from the haplotypes of a small region.
struct Region {
  // Must be complete before `haps` is filled, because the alleles are built from pointers into
  // these strings.
  std::vector<std::string> hapText;
  std::vector<Allele> haps;
  std::vector<std::unique_ptr<BAMRead>> reads;
  // Hold raw pointers to the objects owned by `reads`, so the Region has to outlive any use of its
  // clips.
  std::vector<ReadClip> clips;
};

// Gives seven haplotypes: the reference, five mutated copies, and a repeat of index 2 at index 6.
// The same seed and read count give the same region.
std::unique_ptr<Region> makeRegion(uint32_t seed, int nReads) {
  auto g = std::make_unique<Region>();
  std::mt19937 rng(seed);
  const std::string ref = hmm_test::randomBases(rng, 300, 0.01);
  g->hapText.push_back(ref);
  for (int h = 0; h < 5; ++h) g->hapText.push_back(hmm_test::mutate(rng, ref, 1 + h));
  g->hapText.push_back(g->hapText[2]);
  for (size_t h = 0; h < g->hapText.size(); ++h) {
    g->haps.emplace_back(g->hapText[h].data(), static_cast<int32_t>(g->hapText[h].size()));
    g->haps.back().refMark = h == 0;
  }
  for (int r = 0; r < nReads; ++r) {
    const std::string& src = g->hapText[rng() % g->hapText.size()];
    const int len = 40 + static_cast<int>(rng() % 110);
    // The haplotype must be longer than the read, at most 149 bases. Otherwise the unsigned
    // subtraction gives zero or wraps.
    const size_t from = rng() % (src.size() - len);
    ReadSpec spec;
    spec.name = "r" + std::to_string(r);
    // Reads 8, 17, 26 and so on are random bases unrelated to any haplotype; 40 reads contain four
    // of them. The others are slices of a haplotype.
    spec.bases = r % 9 == 8 ? hmm_test::randomBases(rng, len) : hmm_test::mutate(rng, src.substr(from, len), r % 3 == 0);
    // Taken from the finished bases, not from `len`, so CIGAR and qualities fit the sequence
    // whatever length mutate returns.
    spec.cigar = std::to_string(spec.bases.size()) + "M";
    spec.pos = static_cast<int32_t>(from);
    spec.quals.clear();
    for (size_t i = 0; i < spec.bases.size(); ++i) spec.quals.push_back(static_cast<uint8_t>(15 + rng() % 26));
    g->reads.push_back(testing_reads::makeRead(spec));
  }
  for (auto& rd : g->reads) {
    ReadClip c;
    c.read = rd.get();
    c.soff = 0;
    c.eoff = rd->length;
    c.sloc = rd->pos;
    c.eloc = rd->end;
    g->clips.push_back(c);
  }
  return g;
}

// `threads` includes the calling thread, so 8 starts seven workers and 1 starts none. The pool is
// stopped before the join so that the workers can finish.
std::vector<double> matrixOf(const PairHMM& hmm, const Region& g, int threads, size_t chunk) {
  thread_coop pool;
  if (threads > 1) pool.start_workers(threads - 1);
  std::vector<double> m(g.clips.size() * g.haps.size(), 0.0);
  computeLikelihoodMatrix(pool, hmm, g.clips, g.haps, m.data(), chunk, 0);
  pool.stop();
  pool.join_workers();
  return m;
}

// Compares bytes because NaN is unequal to itself: with == the marked rows would differ even
// between identical runs.
bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

TEST(PairHmmFrontEnd, MatrixIndependentOfChunksAndThreads) {
  PhmmEnv env(nullptr);
  auto g = makeRegion(11, 40);
  const PairHMM hmm = PairHMM::haplo(1);
  const std::vector<double> base = matrixOf(hmm, *g, 1, 0);
  int marked = 0;
  for (size_t r = 0; r < g->clips.size(); ++r) marked += std::isnan(base[r * g->haps.size()]);
  EXPECT_GT(marked, 0);  // the random reads are poorly modelled
  EXPECT_LT(marked, 20);
  for (int threads : {1, 8})
    for (size_t chunk : {size_t(1), size_t(7), size_t(0)})
      EXPECT_TRUE(sameBits(matrixOf(hmm, *g, threads, chunk), base)) << threads << " threads, chunk " << chunk;
}

TEST(PairHmmFrontEnd, ValuesLandAtTheirOwnIndicesAndNanRowsStay) {
  PhmmEnv env("drh");
  auto g = makeRegion(5, 6);
  PairHMM hmm = PairHMM::indel(45, 10);
  std::vector<double> m(g->clips.size() * g->haps.size(), 0.0);
  // NaN in a row's first cell tells the front end to skip that read. The 12345 beside it would be
  // overwritten if the row were computed after all.
  m[2 * g->haps.size()] = std::numeric_limits<double>::quiet_NaN();
  m[2 * g->haps.size() + 1] = 12345;
  computeReadLikelihoods(hmm, g->clips, g->haps, m.data(), 0, static_cast<uint32_t>(g->clips.size()), 0);
  EXPECT_TRUE(std::isnan(m[2 * g->haps.size()]));
  EXPECT_EQ(m[2 * g->haps.size() + 1], 12345);
  // Each row equals that read computed alone (no state leaks from the reads before it),
  // whatever order the haplotypes were visited in.
  for (size_t r = 0; r < g->clips.size(); ++r) {
    if (r == 2) continue;
    const std::vector<ReadClip> one = {g->clips[r]};
    std::vector<double> row(g->haps.size(), 0.0);
    computeReadLikelihoods(hmm, one, g->haps, row.data(), 0, 1, 0);
    for (size_t h = 0; h < g->haps.size(); ++h) EXPECT_EQ(m[r * g->haps.size() + h], row[h]) << r << "," << h;
    // Haplotypes 2 and 6 are the same sequence.
    EXPECT_EQ(row[2], row[6]);
    // Guards the check above: columns 2 and 6 must agree because their sequences do, not because
    // all columns hold one value.
    EXPECT_NE(row[0], row[1]);
  }
}

TEST(PairHmmFrontEnd, LowFloatValuesAreRecomputedInDouble) {
  auto g = makeRegion(23, 30);
  const PairHMM hmm = PairHMM::indel(45, 10);  // no floor, no marks
  std::vector<double> withFallback, doubles;
  {
    PhmmEnv env("fhravx");
    withFallback = matrixOf(hmm, *g, 1, 0);
  }
  {
    PhmmEnv env("dhravx");
    doubles = matrixOf(hmm, *g, 1, 0);
  }
  int low = 0, high = 0;
  for (size_t i = 0; i < doubles.size(); ++i) {
    // A float result below the limit is replaced by the fallback engine's value, so it must equal
    // the double run exactly. Above the limit the float value stays and may differ by up to 1e-3.
    if (withFallback[i] < PairHMM::kRecomputeBelow) {
      ++low;
      EXPECT_EQ(withFallback[i], doubles[i]) << i;
    } else {
      ++high;
      EXPECT_NEAR(withFallback[i], doubles[i], 1e-3) << i;
    }
  }
  // Without cells on both sides of the limit, one of the two branches would go untested.
  EXPECT_GT(low, 0);
  EXPECT_GT(high, 0);
}

TEST(PairHmmFrontEnd, DebugIndexSelectsOneRead) {
  PhmmEnv env("drh");
  auto g = makeRegion(2, 3);
  const PairHMM hmm = PairHMM::haplo(0);
  const int H = static_cast<int>(g->haps.size());
  std::vector<double> m(g->clips.size() * H, 0.0);
  testing::internal::CaptureStderr();
  // The last argument counts cells from 1, row by row. With seven haplotypes H + 3 is 10, which is
  // cell 9 from zero: 1 * 7 + 2.
  computeReadLikelihoods(hmm, g->clips, g->haps, m.data(), 0, 3, H + 3);  // read 1, haplotype 2
  const std::string out = testing::internal::GetCapturedStderr();
  // Equal first and last positions mean a single HAP line. They would also be equal if there were
  // none, which the next check rules out.
  EXPECT_EQ(out.find("HAP\t" + g->hapText[2] + "\n"), out.rfind("HAP\t"));
  EXPECT_NE(out.find("HAP\t"), std::string::npos);
  EXPECT_EQ(out.find("REF\t"), std::string::npos);
  EXPECT_EQ(out.find("r0\t"), std::string::npos);
  EXPECT_EQ(out.find("r1\t"), 0u);  // the model dump comes first
  size_t sums = 0;
  for (size_t at = out.find("sum = "); at != std::string::npos; at = out.find("sum = ", at + 1)) ++sums;
  // The selected read prints a sum for each of the seven haplotypes, although one haplotype alone
  // gets its HAP line.
  EXPECT_EQ(sums, g->haps.size());
}

}  // namespace
}  // namespace galvorin
