// The multi-k-mer assembler's parameter estimate and driver limits, haplotype
// evaluation and CIGAR normalisation, iterative CIGARs and read-clip resampling.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "algo/assembler/cigar_tools.h"
#include "algo/assembler/haplotype_cigars.h"
#include "algo/assembler/haplotype_eval.h"
#include "algo/assembler/kmer_path_graph.h"
#include "algo/assembler/local_assembler.h"
#include "base/logger.h"
#include "readdata/bam/read.h"

namespace galvorin {
namespace {

std::string randomBases(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s;
  for (size_t i = 0; i < n; ++i) s.push_back("ACGT"[rng() % 4]);
  return s;
}

TEST(MultiKmerAssembler, EstimateParameterTable) {
  struct Case {
    int32_t minDp, minKmer, prune;
  } cases[] = {{200, 80, 2}, {1000, 90, 15}};
  for (const Case& c : cases) {
    MultiKmerAssembler a;
    a.minKmerSize = 10;
    a.pruneFactor = 2;
    a.depthParam.fraction = 0.25;
    a.minDp = c.minDp;
    a.estimateParameter(150);
    EXPECT_EQ(a.minKmerSize, c.minKmer) << c.minDp;
    EXPECT_EQ(a.pruneFactor, c.prune) << c.minDp;
  }
}

struct Region {
  std::string ref;
  GenomeLoc loc;
  std::unique_ptr<Haplotype> refHap;
  std::vector<std::string> reads;
  GRAPH::ReadSequenceList list;
  explicit Region(std::string r) : ref(std::move(r)) {
    loc = GenomeLoc{500, 500 + static_cast<int32_t>(ref.size()), "c"};
    refHap = std::make_unique<Haplotype>(ref.data(), ref.size(), loc, true, 0,
                                         Cigar{cigarElem(static_cast<uint32_t>(ref.size()), kCigarM)});
    list.minLength = 10;
    list.addSequence("ref", "XXX_UNNAMED_XXX", ref.data(), 0, static_cast<int32_t>(ref.size()), 1, true);
  }
  void tile(const std::string& hap, size_t len, size_t step, int copies) {
    for (size_t s = 0; s + len <= hap.size(); s += step)
      for (int c = 0; c < copies; ++c) reads.push_back(hap.substr(s, len));
  }
  void finish() {
    for (const std::string& r : reads) {
      list.addSequence("read", "sample", r.data(), 0, static_cast<int32_t>(r.size()), 1, false);
      list.maxLength = std::max<int32_t>(list.maxLength, static_cast<int32_t>(r.size()));
      list.totalLength += static_cast<int64_t>(r.size());
      ++list.count;
    }
  }
};

std::vector<std::string> assembled(const AssemblyResultSet& rs) {
  std::vector<std::string> out;
  for (const Haplotype* h : rs.added()) out.push_back(std::string(h->bases, h->len) + " " + cigarText(h->cigar));
  return out;
}

TEST(MultiKmerAssembler, AssemblesAndKeepsItsLimits) {
  std::string ref = randomBases(300, 41);
  std::string alt = ref;
  alt[150] = alt[150] == 'A' ? 'G' : 'A';
  alt.erase(200, 5);
  for (bool iterative : {false, true}) {
    Region r(ref);
    r.tile(alt, 80, 4, 3);
    r.tile(ref, 80, 4, 3);
    r.finish();
    MultiKmerAssembler a;
    a.minKmerSize = a.maxKmerSize = 10;
    a.iterativeCigar = iterative;
    AssemblyResultSet rs;
    a.runLocalAssembly(r.list, *r.refHap, rs);
    EXPECT_EQ(a.outcome, MultiKmerAssembler::kAssembled);
    EXPECT_EQ(a.maxKmerSize, 80);  // raised to the longest segment
    // The deletion of AGAAA sits in AAAGAAAA: left-aligned by two.
    const std::string want = alt + " 198M5D97M";
    bool found = false;
    for (const std::string& s : assembled(rs)) found |= s == want;
    EXPECT_TRUE(found) << iterative;
  }
  // Reads longer than the window raise the top k-mer size past it: reference only.
  {
    Region r(ref.substr(0, 70));
    r.tile(ref, 80, 10, 2);
    r.finish();
    MultiKmerAssembler a;
    a.minKmerSize = a.maxKmerSize = 10;
    AssemblyResultSet rs;
    a.runLocalAssembly(r.list, *r.refHap, rs);
    EXPECT_EQ(a.outcome, MultiKmerAssembler::kNoGraph);
    EXPECT_EQ(rs.size(), 1u);
  }
  // Too many branching vertices: reference only.
  {
    Region r(ref);
    for (int i = 0; i < 40; ++i) {
      std::string x = ref;
      x[static_cast<size_t>(20 + 6 * i)] = x[static_cast<size_t>(20 + 6 * i)] == 'C' ? 'T' : 'C';
      r.tile(x, 60, 3, 3);
    }
    r.finish();
    MultiKmerAssembler a;
    a.minKmerSize = a.maxKmerSize = 10;
    a.maxNonPathVertices = 20;
    AssemblyResultSet rs;
    a.runLocalAssembly(r.list, *r.refHap, rs);
    EXPECT_EQ(a.outcome, MultiKmerAssembler::kTooManyVertices);
    EXPECT_EQ(rs.size(), 1u);
  }
}

// A window that is one tandem repeat keeps a loop in the path graph at every size up
// to its own length: the fix-up loop ends there with the reference alone instead of
// running on. A repeat inside unique flanks resolves once k spans it.
TEST(MultiKmerAssembler, PersistentLoopEndsAtTheWindow) {
  struct Case {
    std::string ref;
    MultiKmerAssembler::Outcome outcome;
  } cases[] = {
      {std::string(80, 'A'), MultiKmerAssembler::kWindowExceeded},
      {randomBases(40, 51) + std::string(24, 'A') + randomBases(40, 52), MultiKmerAssembler::kAssembled},
  };
  for (const Case& c : cases) {
    Region r(c.ref);
    r.tile(c.ref, 30, 2, 2);
    std::string longer = c.ref;
    longer.insert(50, "AAAA");
    r.tile(longer, 30, 2, 2);
    r.finish();
    MultiKmerAssembler a;
    a.minKmerSize = a.maxKmerSize = 10;
    AssemblyResultSet rs;
    a.runLocalAssembly(r.list, *r.refHap, rs);
    EXPECT_EQ(a.outcome, c.outcome) << c.ref;
    EXPECT_TRUE(rs.referenceHaplotype());
    if (c.outcome != MultiKmerAssembler::kAssembled) {
      EXPECT_EQ(rs.size(), 1u);
    }
  }
}

TEST(HaplotypeEval, EvaluateHapsExamples) {
  GRAPH::ReadSequenceList list;
  const std::string h0 = "AAAACCCCGGGG", h1 = "AAAACCCCGGGG", h2 = "TTTTACGT";
  const std::string r0 = "AACC", r1 = "CCGG", r2 = "TTAC", r3 = "GGGGGG", r4 = "";
  for (const std::string* s : {&r0, &r1, &r2, &r3, &r4})
    list.addSequence("r", "s", s->data(), 0, static_cast<int32_t>(s->size()), 1, false);
  std::vector<HapCoverInfo> out;
  evaluateHaps(list, {h0, h1, h2}, out);
  ASSERT_EQ(out.size(), 3u);
  // h0 and h1 share everything: h0 (lower index) leaves first, h1 then owns the shared reads.
  // The empty read is in every haplotype.
  EXPECT_EQ(out[0].iH, 1);
  EXPECT_EQ(out[0].o_cover, 3);
  EXPECT_EQ(out[0].o_distinct, 0);
  EXPECT_EQ(out[0].p_distinct, 3);
  EXPECT_EQ(out[1].iH, 2);
  EXPECT_EQ(out[1].p_distinct, 1);
  EXPECT_EQ(out[2].iH, 0);
  EXPECT_EQ(out[2].p_distinct, 0);
  EXPECT_EQ(out[0].p_cover, 3);
  EXPECT_EQ(out[1].p_cover, 4);
  EXPECT_EQ(out[2].p_cover, 4);

  evaluateHaps(list, {h2}, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].p_cover, out[0].o_distinct);
  EXPECT_EQ(out[0].o_distinct, 2);  // TTAC and the empty read
}

TEST(HaplotypeEval, NormalizeHapCigarExamples) {
  const std::string ref = "ACGTACGTTGCAAGTC";
  const GenomeLoc rl{100, 116, "c"};
  Haplotype refHap(ref.data(), ref.size(), rl, true, 0, {cigarElem(16, kCigarM)});
  struct Case {
    std::string hap;
    int32_t start;
    std::string cigar, want;
    int32_t newStart, newEnd;
  } cases[] = {
      {"ACGTACCTTG", 100, "10M", "10M", 100, 110},          // a mismatch stays inside M
      {"TTGTACGTTG", 100, "10M", "2S8M", 102, 110},         // unmatched leading bases clip
      {"ACGTAGGCGTTGCA", 100, "5M2I7M", "5M2I7M", 100, 112},
      {"CAACC", 100, "5M", "5S", 100, 100},                 // nothing equal at all
  };
  for (const Case& c : cases) {
    Haplotype h(c.hap.data(), c.hap.size(), GenomeLoc{c.start, c.start + 10, "c"}, false, 0, parseCigar(c.cigar));
    normalizeHapCigar(refHap, h);
    EXPECT_EQ(cigarText(h.cigar), c.want) << c.hap;
    EXPECT_EQ(h.loc.start, c.newStart) << c.hap;
    EXPECT_EQ(h.loc.end, c.newEnd) << c.hap;
  }
}

Logger quiet("test");

TEST(HaplotypeCigars, IterativePlacement) {
  const std::string ref = randomBases(120, 61);
  const GenomeLoc loc{1000, 1120, "c"};
  Haplotype refHap(ref.data(), ref.size(), loc, true, 0, {cigarElem(120, kCigarM)});
  std::string ins = ref;
  ins.insert(60, "GGT");
  std::string insSnv = ins;
  insSnv[90] = insSnv[90] == 'A' ? 'C' : 'A';
  std::vector<GRAPH::HaplotypeInfo> haps(4);
  haps[0].bases = ref;  // equal to the reference: one copy kept
  haps[1].bases = ins;
  haps[2].bases = insSnv;
  haps[3].bases = ref.substr(0, 29);  // too short an alignment to place
  haps[3].hasRefEnd = false;
  AssemblyResultSet rs;
  rs.add(&refHap);
  computeCigarIterative(haps, rs, loc, refHap, quiet, 0);
  std::vector<std::string> got = assembled(rs);
  ASSERT_EQ(got.size(), 3u);
  bool sawIns = false, sawBoth = false;
  for (const Haplotype* h : rs.added()) {
    const std::string b(h->bases, h->len);
    if (b == ins) sawIns = cigarText(h->cigar) == "60M3I60M" && h->loc.start == 1000;
    if (b == insSnv) sawBoth = cigarText(h->cigar) == "60M3I60M" && h->loc.start == 1000;
  }
  EXPECT_TRUE(sawIns);
  EXPECT_TRUE(sawBoth);  // carried through the insertion anchor's CIGAR

  AssemblyResultSet two;
  two.add(&refHap);
  two.add(&refHap);  // same bases: still one
  Haplotype other(ins.data(), ins.size(), loc, false, 0, {});
  two.add(&other);
  EXPECT_THROW(computeCigarIterative(haps, two, loc, refHap, quiet, 0), GRAPH::AssemblyCheckError);
}

// Runs `f`, ending the whole test program if it has not returned within `seconds`: a
// placement loop that never ends must fail the run, not stall it.
template <class F>
void finishesWithin(int seconds, const char* what, F f) {
  std::packaged_task<void()> task(f);
  std::future<void> done = task.get_future();
  std::thread worker(std::move(task));
  if (done.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) {
    // Standard output: the test may be capturing standard error.
    std::printf("%s did not finish within %d s\n", what, seconds);
    std::fflush(stdout);
    std::_Exit(1);
  }
  worker.join();
  done.get();
}

// The placement of `failing` (a hard-penalty local alignment against the reference) takes
// 17M7I54M1I19M at offset 3, but the realignment of the placed part with the default
// weights prefers 3I4M1D13M at its end and stops one reference base short, so it cannot
// be realigned. It scores above `later`, so it is selected before it.
TEST(HaplotypeCigars, IterativePlacementDropsADanglingCandidateThatCannotBeRealigned) {
  const std::string ref =
      "AAACAAAAAAAAACAACCCAACCACACCAACAACAACACAAAACACCCCCAACCCCCAACCCCAAAAACCACAAACACACCCCAAAAAAAAAA";
  const std::string failing =
      "CAAAAAAAAACAACCCACAACCCCACCACACCAACAACAACACAAAACACCCCCAACCCCCAACCCCAAAAACCACAACCCACACCCCCAAAAAAAAA";
  const GenomeLoc loc{2000, 2000 + static_cast<int32_t>(ref.size()), "c"};
  Haplotype refHap(ref.data(), ref.size(), loc, true, 0, {cigarElem(static_cast<uint32_t>(ref.size()), kCigarM)});
  // A complete candidate with a SNV at 20, and a dangling one (no reference start) that
  // starts at 50 and carries a SNV at 60.
  std::string snv = ref;
  snv[20] = 'G';
  std::string later = ref.substr(50);
  later[10] = 'G';
  std::vector<GRAPH::HaplotypeInfo> haps(3);
  haps[0].bases = snv;
  haps[1].bases = failing;
  haps[1].hasRefStart = false;
  haps[2].bases = later;
  haps[2].hasRefStart = false;
  AssemblyResultSet rs;
  rs.add(&refHap);
  testing::internal::CaptureStderr();
  finishesWithin(30, "iterative placement", [&] { computeCigarIterative(haps, rs, loc, refHap, quiet, 4); });
  const std::string trace = testing::internal::GetCapturedStderr();
  // The realignment was tried and failed, once: the candidate is not offered again.
  const std::string failed = "DanglingHap 1 " + failing + " failed to realign";
  const size_t at = trace.find(failed);
  ASSERT_NE(at, std::string::npos) << trace;
  EXPECT_EQ(trace.find(failed, at + 1), std::string::npos) << trace;

  std::string completedLater = ref;
  completedLater[60] = 'G';
  bool sawSnv = false, sawLater = false;
  for (const Haplotype* h : rs.added()) {
    const std::string b(h->bases, h->len);
    EXPECT_EQ(b.find(failing), std::string::npos) << "the unrealignable candidate was kept: " << cigarText(h->cigar);
    if (b == snv) sawSnv = cigarText(h->cigar) == "93M" && h->loc.start == 2000;
    if (b == completedLater) sawLater = cigarText(h->cigar) == "93M" && h->loc.start == 2000;
  }
  EXPECT_EQ(rs.size(), 3u);
  EXPECT_TRUE(sawSnv);
  EXPECT_TRUE(sawLater);  // placed after the dropped one
}

TEST(ReadClipResampling, CapsCrowdedStarts) {
  std::vector<std::unique_ptr<Read>> reads;
  std::vector<ReadClip> clips;
  auto add = [&](int32_t pos, int32_t len) {
    reads.push_back(std::make_unique<Read>());
    reads.back()->pos = pos;
    reads.back()->length = len;
    ReadClip c;
    c.read = reads.back().get();
    c.soff = static_cast<int32_t>(clips.size());  // an identity to follow
    clips.push_back(c);
  };
  // 3000 clips of 150 bases over a 300-base region at target 1000: T = 3000, unchanged.
  for (int i = 0; i < 3000; ++i) add(1000 + i % 300, 150);
  std::vector<ReadClip> out;
  resampleReadClips(clips, out, 300, 1000);
  ASSERT_EQ(out.size(), 3000u);
  for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i].soff, static_cast<int32_t>(i));
  // One more clip than T: capped per start, the same way every time.
  add(1000, 150);
  resampleReadClips(clips, out, 300, 1000);
  EXPECT_LT(out.size(), clips.size());
  std::vector<ReadClip> again;
  resampleReadClips(clips, again, 300, 1000);
  ASSERT_EQ(again.size(), out.size());
  for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(again[i].soff, out[i].soff);
  // Zero-length reads give nothing.
  reads.clear();
  clips.clear();
  add(5, 0);
  resampleReadClips(clips, out, 300, 1000);
  EXPECT_TRUE(out.empty());
}

TEST(ReadClipResampling, BinShuffleIsTheMinimalStandardOne) {
  // Ten clips at one start, cap 2 (T = 2 * 1 / 1 over one bin... made by a tiny region).
  std::vector<std::unique_ptr<Read>> reads;
  std::vector<ReadClip> clips;
  for (int i = 0; i < 10; ++i) {
    reads.push_back(std::make_unique<Read>());
    reads.back()->pos = 7;
    reads.back()->length = 1;
    ReadClip c;
    c.read = reads.back().get();
    c.soff = i;
    clips.push_back(c);
  }
  std::vector<ReadClip> out;
  // n = 0 + 1 = 1 bin, T = 3 * 1 / 1 = 3 < 10: the bin keeps its first 3 after the shuffle.
  resampleReadClips(clips, out, 0, 3);
  ASSERT_EQ(out.size(), 3u);
  // The same shuffle by hand.
  std::vector<int> v(10);
  for (int i = 0; i < 10; ++i) v[static_cast<size_t>(i)] = i;
  uint64_t x = 1;
  for (size_t i = 1; i < v.size(); ++i) {
    const uint64_t g = 2147483645u / (i + 1);
    do x = 16807u * x % 2147483647u;
    while (!(x - 1 < (i + 1) * g));
    std::swap(v[i], v[(x - 1) / g]);
  }
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(out[i].soff, v[i]);
}

}  // namespace
}  // namespace galvorin

namespace galvorin {
namespace {

// Twenty bubbles in a row make 2^20 paths: counted first, above the hard cap the region
// keeps its reference alone; ten bubbles (1024 paths) are enumerated and cut to
// maxHaplotypes by coverage.
TEST(MultiKmerAssembler, PathExplosionIsCountedFirst) {
  for (int bubbles : {10, 20}) {
    const int32_t k = 3;
    auto g = std::make_unique<GRAPH::KmerPathGraph>();
    g->clear(k);
    std::string ref;
    int32_t prev = g->addKmer();
    g->kmers[0].setRef(true);
    for (int b = 0; b < bubbles; ++b) {
      const int32_t next = g->addKmer();
      g->kmers[static_cast<size_t>(next)].setRef(true);
      std::string r = "AAAC" + std::string(1, "ACGT"[b % 4]) + "GTTT", alt = r;
      alt[4] = alt[4] == 'A' ? 'C' : 'A';
      g->addPath(prev, next, r, true);
      g->addPath(prev, next, alt, false);
      prev = next;
    }
    g->ref_source = 0;
    g->ref_sink = prev;
    MultiKmerAssembler::Assembly a;
    a.status = 2;
    a.graph = std::move(g);
    const std::string window(200, 'A');
    const GenomeLoc loc{0, 200, "c"};
    Haplotype refHap(window.data(), window.size(), loc, true, 0, {cigarElem(200, kCigarM)});
    GRAPH::ReadSequenceList list;
    list.addSequence("ref", "XXX_UNNAMED_XXX", window.data(), 0, 200, 1, true);
    MultiKmerAssembler m;
    m.maxHaplotypes = 4;
    AssemblyResultSet rs;
    rs.add(&refHap);
    m.selectAndAlign(a, refHap, rs, list);
    EXPECT_EQ(a.graph->countHaplotypes(UINT64_MAX), uint64_t{1} << bubbles);
    EXPECT_EQ(m.outcome, bubbles == 20 ? MultiKmerAssembler::kTooManyPaths : MultiKmerAssembler::kAssembled);
    EXPECT_EQ(rs.size(), 1u);  // the toy haplotypes do not align to the window either way
  }
}

}  // namespace
}  // namespace galvorin

namespace galvorin {
namespace {

// Two SNVs 60 bases apart under 30-base reads: nothing phases them, so the graph gives
// four haplotypes. maxHaplotypes 4 keeps them all unevaluated; 3 selects by coverage.
TEST(MultiKmerAssembler, SelectionStartsAboveMaxHaplotypes) {
  const std::string ref = randomBases(200, 71);
  std::string a = ref, b = ref;
  a[70] = a[70] == 'A' ? 'C' : 'A';
  b[130] = b[130] == 'G' ? 'T' : 'G';
  for (int32_t cap : {4, 3}) {
    Region r(ref);
    r.tile(ref, 30, 1, 2);
    r.tile(a, 30, 1, 2);
    r.tile(b, 30, 1, 2);
    r.finish();
    MultiKmerAssembler m;
    m.minKmerSize = m.maxKmerSize = 10;
    m.maxHaplotypes = cap;
    m.iterativeCigar = false;
    AssemblyResultSet rs;
    m.runLocalAssembly(r.list, *r.refHap, rs);
    ASSERT_EQ(m.outcome, MultiKmerAssembler::kAssembled);
    EXPECT_EQ(rs.size(), static_cast<size_t>(cap)) << cap;
  }
}

}  // namespace
}  // namespace galvorin

namespace galvorin {
namespace {

// Seeded random regions (plain, low-complexity and repeat-laden references; reads with
// errors, indels and foreign sequence): every assembler finishes, keeps the reference
// first, and every haplotype's CIGAR spans its bases and its location.
TEST(LocalAssemblers, RandomRegionsKeepTheirInvariants) {
  std::mt19937 rng(2025);
  size_t nonRef[3] = {0, 0, 0};
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
  for (int round = 0; round < 30; ++round) {
    const size_t len = 80 + static_cast<size_t>(pick(160));
    std::string ref;
    const int kind = round % 3;
    while (ref.size() < len) {
      if (kind == 1 && pick(3) == 0) ref += std::string(static_cast<size_t>(2 + pick(12)), "ACGT"[pick(4)]);
      else if (kind == 2 && pick(4) == 0) ref += ref.substr(ref.size() / 2, std::min<size_t>(ref.size() / 2, 25));
      else ref.push_back("ACGT"[pick(4)]);
    }
    ref.resize(len);
    std::vector<std::string> reads;
    for (int i = 0; i < 30 + pick(40); ++i) {
      std::string r = ref.substr(static_cast<size_t>(pick(static_cast<int>(len) - 20)));
      r.resize(std::min<size_t>(r.size(), static_cast<size_t>(20 + pick(60))));
      for (char& c : r)
        if (pick(60) == 0) c = "ACGTN"[pick(5)];
      if (pick(4) == 0) r.insert(static_cast<size_t>(pick(static_cast<int>(r.size()))), std::string(static_cast<size_t>(1 + pick(6)), "ACGT"[pick(4)]));
      if (pick(5) == 0 && r.size() > 10) r.erase(static_cast<size_t>(pick(static_cast<int>(r.size()) - 8)), static_cast<size_t>(1 + pick(6)));
      if (pick(10) == 0) r = randomBases(r.size(), static_cast<uint32_t>(rng()));
      reads.push_back(r);
      reads.push_back(r);  // twice, so that its errors survive chain pruning
    }
    for (int mode = 0; mode < 3; ++mode) {
      Region reg(ref);
      reg.reads = reads;
      reg.finish();
      AssemblyResultSet rs;
      std::unique_ptr<AssemblerBase> a;
      std::vector<int32_t> sizes{10, 25};
      if (mode == 0) {
        auto h = std::make_unique<HCLocalAssembler>();
        h->kmerSizes = &sizes;
        a = std::move(h);
      } else {
        auto m = std::make_unique<MultiKmerAssembler>();
        m->minKmerSize = m->maxKmerSize = 10;
        m->iterativeCigar = mode == 2;
        m->computeCigarFlag = true;
        a = std::move(m);
      }
      a->runLocalAssembly(reg.list, *reg.refHap, rs);
      ASSERT_GE(rs.size(), 1u) << round << " " << mode;
      ASSERT_TRUE(rs.added()[0]->isRef) << round << " " << mode;
      for (const Haplotype* h : rs.added()) {
        EXPECT_EQ(cigarReadLength(h->cigar), static_cast<int64_t>(h->len)) << round << " " << mode << " " << cigarText(h->cigar);
        EXPECT_EQ(h->loc.end - h->loc.start, cigarRefLength(h->cigar)) << round << " " << mode << " " << cigarText(h->cigar);
        EXPECT_GE(h->loc.start, reg.loc.start);
        EXPECT_LE(h->loc.end, reg.loc.end);
        std::vector<Event> ev;
        h->getEvents(*rs.added()[0], ev);
      }
      nonRef[mode] += rs.size() - 1;
    }
  }
  // Errors and indels in the reads do give every mode haplotypes to check.
  for (size_t n : nonRef) EXPECT_GT(n, 20u);
  std::printf("non-reference haplotypes: rt %zu, mk %zu, mk iterative %zu\n", nonRef[0], nonRef[1], nonRef[2]);
}

}  // namespace
}  // namespace galvorin

namespace galvorin {
namespace {

// A broken path-graph invariant is the region's failure alone. Lower-case bases, which
// the readers never hand on (the reference reader upper-cases) but a caller of the
// assembler could, leave the path graph's reference sink invalid here: the region becomes
// the reference alone with a WARN naming it, and the same assembler goes on to assemble
// the upper-cased region.
TEST(MultiKmerAssembler, BrokenPathGraphCheckLeavesTheRegionReferenceOnly) {
  const std::string ref =
      "GgTctTCaAAtAatCGtTaCaGAgAAccTatCTCACGatAtgCtTgAtAcCAcAcGaGgtCAgaGGGccacacaaTgAcattGCtCAgAccCgAcTAcTCCaTa"
      "AtatgGgCCtgaggGtGaccgAatCCgGAccgGAagAttGtTgcTAA";
  const std::vector<std::string> reads = {
      "TatCTCAAtgC", "CGtTaCaGAgAAccTatCTCAAtgC", "GtCAgaGGGcc", "CtTgAcCAcAcGtCAgaGGGcc", "AGtTaCaGAgA",
      "gTctTCaAAtAatCAAAAAGtTaCaGAgAAccTatCTCACGatAtgCtTgAtAcC", "cTaAtatgGgC", "ccCgAcTAcTaAtatgGgC",
      "AcattCCCgAc", "caaTgAcattCCCgAc"};
  for (bool iterative : {false, true}) {
    MultiKmerAssembler a;
    a.minKmerSize = a.maxKmerSize = 10;
    a.iterativeCigar = iterative;
    for (bool upper : {false, true}) {
      std::string R = ref;
      std::vector<std::string> rs_ = reads;
      if (upper) {
        for (char& c : R) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        for (std::string& x : rs_)
          for (char& c : x) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      }
      Region r(R);
      r.reads = rs_;
      r.finish();
      AssemblyResultSet rs;
      testing::internal::CaptureStderr();
      a.runLocalAssembly(r.list, *r.refHap, rs);
      const std::string err = testing::internal::GetCapturedStderr();
      const std::string tag = std::string(upper ? "upper" : "mixed") + (iterative ? " iterative" : "");
      if (upper) {
        EXPECT_EQ(a.outcome, MultiKmerAssembler::kAssembled) << tag;
        EXPECT_EQ(err.find("assembled as the reference only"), std::string::npos) << tag;
        EXPECT_TRUE(rs.referenceHaplotype()) << tag;
        continue;
      }
      EXPECT_EQ(a.outcome, MultiKmerAssembler::kCheckFailed) << tag;
      ASSERT_EQ(rs.size(), 1u) << tag;
      EXPECT_TRUE(rs.added()[0]->isRef) << tag;
      EXPECT_NE(err.find("HCAssembler WARN :region c:500-651: "), std::string::npos) << tag << "\n" << err;
      EXPECT_NE(err.find("; assembled as the reference only"), std::string::npos) << tag;
    }
  }
}

}  // namespace
}  // namespace galvorin

namespace galvorin {
namespace {

// The worst-first elimination against a plain scan over random haplotype sets with
// shared and repeated reads: the same records in the same order.
TEST(HaplotypeEval, EvaluateHapsMatchesAScanOverRandomSets) {
  std::mt19937 rng(404);
  for (int round = 0; round < 40; ++round) {
    const std::string base = randomBases(60, static_cast<uint32_t>(round));
    std::vector<std::string> haps;
    const size_t nH = 2 + rng() % 12;
    for (size_t i = 0; i < nH; ++i) {
      std::string h = base;
      if (rng() % 4) h[rng() % h.size()] = "ACGT"[rng() % 4];
      if (rng() % 3 == 0 && !haps.empty()) h = haps[rng() % haps.size()];  // duplicates tie
      haps.push_back(h);
    }
    std::vector<std::string> reads;
    for (int i = 0; i < 30; ++i) {
      const std::string& h = haps[rng() % haps.size()];
      const size_t len = 5 + rng() % 20, at = rng() % (h.size() - len);
      reads.push_back(h.substr(at, len));
    }
    GRAPH::ReadSequenceList list;
    for (const std::string& r : reads) list.addSequence("r", "s", r.data(), 0, static_cast<int32_t>(r.size()), 1, false);
    std::vector<HapCoverInfo> got;
    evaluateHaps(list, haps, got);
    // The scan: the smallest unique count, then the smallest cover, then the lowest index.
    const size_t nR = reads.size();
    std::vector<std::vector<bool>> in(nH, std::vector<bool>(nR));
    std::vector<int> count(nR), cover(nH), unique(nH);
    for (size_t h = 0; h < nH; ++h)
      for (size_t r = 0; r < nR; ++r)
        if (haps[h].find(reads[r]) != std::string::npos) in[h][r] = true, ++count[r], ++cover[h];
    for (size_t r = 0; r < nR; ++r)
      for (size_t h = 0; h < nH; ++h)
        if (count[r] == 1 && in[h][r]) ++unique[h];
    std::vector<bool> gone(nH);
    std::vector<int> order;
    for (size_t step = 0; step < nH; ++step) {
      size_t w = nH;
      for (size_t h = 0; h < nH; ++h)
        if (!gone[h] && (w == nH || unique[h] < unique[w] || (unique[h] == unique[w] && cover[h] < cover[w]))) w = h;
      gone[w] = true;
      order.push_back(static_cast<int>(w));
      for (size_t r = 0; r < nR; ++r)
        if (in[w][r] && count[r]-- == 2)
          for (size_t h = 0; h < nH; ++h)
            if (!gone[h] && in[h][r]) {
              ++unique[h];
              break;
            }
    }
    ASSERT_EQ(got.size(), nH);
    for (size_t i = 0; i < nH; ++i) EXPECT_EQ(got[i].iH, order[nH - 1 - i]) << "round " << round << " rank " << i;
  }
}

// Forty complete candidates, one SNV each. Below the cell limit the coverage selection
// keeps maxHaplotypes of them; at or above it the selection is skipped, and still no
// more than maxHaplotypes reach the CIGAR step (whose cost is quadratic in them).
TEST(MultiKmerAssembler, CandidatesAreCappedWhenTheSelectionIsSkipped) {
  const std::string ref = randomBases(200, 5);
  const GenomeLoc loc{0, 200, "c"};
  Haplotype refHap(ref.data(), ref.size(), loc, true, 0, {cigarElem(200, kCigarM)});
  std::vector<GRAPH::HaplotypeInfo> candidates;
  for (int i = 0; i < 40; ++i) {
    GRAPH::HaplotypeInfo h;
    h.bases = ref;
    const size_t p = 20 + static_cast<size_t>(i) * 4;
    h.bases[p] = h.bases[p] == 'A' ? 'C' : 'A';
    candidates.push_back(h);
  }
  GRAPH::ReadSequenceList list;
  list.addSequence("ref", "XXX_UNNAMED_XXX", ref.data(), 0, 200, 1, true);
  for (const auto& h : candidates) list.addSequence("read", "s", h.bases.data(), 10, 190, 1, false);
  struct Case {
    bool iterative;
    uint64_t cellLimit;
  } cases[] = {{true, 100000000}, {true, 1}, {false, 100000000}, {false, 1}};
  for (const Case& c : cases) {
    MultiKmerAssembler m;
    m.applyCallerSettings(kGermlineMultiKmerSettings);
    m.iterativeCigar = c.iterative;
    m.selectionCellLimit = c.cellLimit;
    std::vector<GRAPH::HaplotypeInfo> haps = candidates;
    AssemblyResultSet rs;
    rs.add(&refHap);
    m.alignCandidates(haps, refHap, rs, list);
    EXPECT_EQ(haps.size(), 16u) << c.iterative << " " << c.cellLimit;
    EXPECT_EQ(rs.size(), 17u) << c.iterative << " " << c.cellLimit;
  }
}

}  // namespace
}  // namespace galvorin
