// The read-threading assembler end to end on hand-made regions, its parameter
// estimation, read lists and the haplotype CIGAR step.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/assembler/cigar_tools.h"
#include "algo/assembler/haplotype_cigars.h"
#include "algo/assembler/haplotype_paths.h"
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

TEST(KmerDepthParam, EstimateTable) {
  struct Case {
    int32_t k, c;
    double f, m;
    int32_t depth;
    double z;
  } cases[] = {
      {10, 2, 0.25, 1e-9, 100, 6.0},
      {25, 2, 0.25, 1e-9, 130, 6.0},
  };
  for (const Case& c : cases) {
    KmerDepthParam p;
    KmerDepthParam::estimate(c.k, c.c, p, c.f, c.m, 80);
    EXPECT_EQ(p.depth, c.depth) << c.k;
    EXPECT_NEAR(p.zScore, c.z, 1e-9) << c.k;
    EXPECT_DOUBLE_EQ(p.fraction, c.f);
    EXPECT_DOUBLE_EQ(p.log10MissingRate, -9.0);
  }
  // c of 0 and 1 both sum the single term for no k-mer seen.
  KmerDepthParam a, b;
  KmerDepthParam::estimate(10, 0, a, 0.25, 1e-9, 80);
  KmerDepthParam::estimate(10, 1, b, 0.25, 1e-9, 80);
  EXPECT_EQ(a.depth, b.depth);
  // Values no loop can satisfy are refused, never looped on.
  struct Bad {
    int32_t k;
    double f, m;
  } bad[] = {{10, 0.25, 0.0}, {10, 0.25, 1.0}, {10, 0.25, -1}, {10, 0.0, 1e-9}, {10, -0.5, 1e-9},
             {80, 0.25, 1e-9}, {90, 0.25, 1e-9}, {10, 0.25, 1e-300}};
  for (const Bad& x : bad) {
    KmerDepthParam p;
    EXPECT_THROW(KmerDepthParam::estimate(x.k, 2, p, x.f, x.m, 80), std::invalid_argument) << x.k << " " << x.f << " " << x.m;
  }
}

struct Region {
  std::string ref;
  std::string contig = "c";
  GenomeLoc loc;
  std::unique_ptr<Haplotype> refHap;
  std::vector<std::string> reads;
  GRAPH::ReadSequenceList list;
  explicit Region(std::string r) : ref(std::move(r)) {
    loc = GenomeLoc{1000, 1000 + static_cast<int32_t>(ref.size()), contig.c_str()};
    refHap = std::make_unique<Haplotype>(Haplotype::reference(ref.data(), loc).bases, ref.size(), loc, true, 0,
                                         Cigar{cigarElem(static_cast<uint32_t>(ref.size()), kCigarM)});
    list.minLength = 10;
    list.minBaseQuality = 10;
    list.addSequence("ref", "XXX_UNNAMED_XXX", ref.data(), 0, static_cast<int32_t>(ref.size()), 1, true);
  }
  // Reads tiling `hap` every `step` bases, `copies` times.
  void tile(const std::string& hap, size_t len, size_t step, int copies) {
    for (size_t s = 0; s + len <= hap.size(); s += step)
      for (int c = 0; c < copies; ++c) reads.push_back(hap.substr(s, len));
  }
  void finishReads() {
    for (const std::string& r : reads)
      list.addSequence("read", "sample", r.data(), 0, static_cast<int32_t>(r.size()), 1, false);
  }
};

TEST(HCLocalAssembler, AssemblesASnvAndAnInsertion) {
  std::string ref = randomBases(200, 3);
  std::string alt = ref;
  alt[80] = alt[80] == 'A' ? 'G' : 'A';
  alt.insert(140, "TTG");
  Region r(ref);
  r.tile(alt, 60, 5, 3);
  r.finishReads();
  std::vector<int32_t> sizes{10, 25};
  HCLocalAssembler a;
  a.kmerSizes = &sizes;
  AssemblyResultSet rs;
  a.runLocalAssembly(r.list, *r.refHap, rs);
  bool found = false;
  for (const Haplotype* h : rs.added()) {
    if (std::string(h->bases, h->len) != alt) continue;
    found = true;
    EXPECT_EQ(cigarText(h->cigar), "140M3I60M");
    EXPECT_EQ(h->loc.start, 1000);
  }
  EXPECT_TRUE(found);
  EXPECT_TRUE(rs.referenceHaplotype());
  ASSERT_EQ(a.attempts.size(), 2u);
  EXPECT_EQ(a.attempts[0], (std::pair<int32_t, char>{10, '2'}));
}

// A SNV that reads only show within a few bases of their ends gives dangling branches
// alone: its haplotype is assembled only when they are joined back.
TEST(HCLocalAssembler, SnvNearReadEndsNeedsDanglingRecovery) {
  const std::string ref = randomBases(200, 17);
  std::string alt = ref;
  const size_t snv = 100, len = 60;
  alt[snv] = alt[snv] == 'C' ? 'T' : 'C';
  struct Case {
    bool recover;
    int32_t minDangling;
    bool found;
  } cases[] = {{true, 4, true}, {false, 4, false}, {true, 30, false}};
  for (const Case& c : cases) {
    Region r(ref);
    r.tile(ref, len, 10, 2);
    for (int copies = 0; copies < 3; ++copies) {
      r.reads.push_back(alt.substr(snv + 4 - len, len));  // ends three bases past the SNV
      r.reads.push_back(alt.substr(snv - 3, len));        // starts three bases before it
    }
    r.finishReads();
    std::vector<int32_t> sizes{25};
    HCLocalAssembler a;
    a.kmerSizes = &sizes;
    a.recoverDangling = c.recover;
    a.minDanglingLength = c.minDangling;
    AssemblyResultSet rs;
    a.runLocalAssembly(r.list, *r.refHap, rs);
    bool found = false;
    for (const Haplotype* h : rs.added()) {
      if (h->isRef) continue;
      const std::string b(h->bases, h->len);
      EXPECT_NE(b.find(alt.substr(snv - 20, 41)), std::string::npos) << "an unexpected haplotype " << b;
      found = found || b == alt;
    }
    EXPECT_EQ(found, c.found) << c.recover << " " << c.minDangling;
    EXPECT_TRUE(rs.referenceHaplotype());
  }
}

TEST(HCLocalAssembler, RetriesLargerKmerSizes) {
  // A 90-base repeat in the reference: every size up to 85 repeats a reference k-mer;
  // only the sixth retry, which allows repeats and low complexity, builds a graph.
  const std::string x = randomBases(90, 11);
  Region r(randomBases(20, 12) + x + randomBases(20, 13) + x + randomBases(20, 14));
  r.finishReads();
  std::vector<int32_t> sizes{10, 25};
  HCLocalAssembler a;
  a.kmerSizes = &sizes;
  AssemblyResultSet rs;
  a.runLocalAssembly(r.list, *r.refHap, rs);
  std::vector<int32_t> tried;
  for (const auto& t : a.attempts) tried.push_back(t.first);
  EXPECT_EQ(tried, (std::vector<int32_t>{10, 25, 35, 45, 55, 65, 75, 85}));
  EXPECT_NE(a.attempts.back().second, 'n');
  EXPECT_EQ(rs.size(), 1u);

  HCLocalAssembler fixed;
  fixed.kmerSizes = &sizes;
  fixed.fixedKmerSizes = true;
  AssemblyResultSet rs2;
  fixed.runLocalAssembly(r.list, *r.refHap, rs2);
  EXPECT_EQ(fixed.attempts.size(), 2u);  // no retry with fixed sizes
  EXPECT_EQ(rs2.size(), 1u);

  // A reference shorter than every size: status-0 results count, nothing is retried.
  Region shortRef(randomBases(8, 15));
  shortRef.finishReads();
  HCLocalAssembler s;
  s.kmerSizes = &sizes;
  AssemblyResultSet rs3;
  s.runLocalAssembly(shortRef.list, *shortRef.refHap, rs3);
  ASSERT_EQ(s.attempts.size(), 2u);
  EXPECT_EQ(s.attempts[0].second, '0');
  EXPECT_EQ(s.attempts[1].second, '0');
  EXPECT_EQ(rs3.size(), 1u);
}

// Breaks a graph invariant at one k-mer size of the region whose reference is `tripOn`,
// after the sizes before it have built their graphs.
class TrippingAssembler : public HCLocalAssembler {
 public:
  std::string tripOn;
  int32_t tripK = 25;
  std::unique_ptr<GRAPH::SeqGraphResult> createGraph(GRAPH::ReadSequenceList& list, const Haplotype& refHap, int32_t k,
                                                     bool lowOk, bool repeatsOk) override {
    if (k == tripK && std::string(refHap.bases, refHap.len) == tripOn)
      throw GRAPH::AssemblyCheckError("in-degree of the reference sink is 2");
    return HCLocalAssembler::createGraph(list, refHap, k, lowOk, repeatsOk);
  }
};

// A broken invariant costs its region, not the run: that region keeps the reference
// alone with a WARN naming it, even though a smaller k-mer size had built a good graph,
// and the same assembler then assembles the next region.
TEST(HCLocalAssembler, BrokenGraphCheckLeavesTheRegionReferenceOnly) {
  auto plant = [](const std::string& ref, size_t at) {
    std::string alt = ref;
    alt[at] = alt[at] == 'A' ? 'G' : 'A';
    return alt;
  };
  const std::string badRef = randomBases(200, 3), goodRef = randomBases(200, 5);
  const std::string badAlt = plant(badRef, 80), goodAlt = plant(goodRef, 120);
  std::vector<int32_t> sizes{10, 25};
  TrippingAssembler a;
  a.kmerSizes = &sizes;
  a.tripOn = badRef;
  auto assemble = [&](const std::string& ref, const std::string& alt, AssemblyResultSet& rs) {
    Region r(ref);
    r.tile(alt, 60, 5, 3);
    r.finishReads();
    testing::internal::CaptureStderr();
    a.runLocalAssembly(r.list, *r.refHap, rs);
    return testing::internal::GetCapturedStderr();
  };
  auto has = [](const AssemblyResultSet& rs, const std::string& bases) {
    for (const Haplotype* h : rs.added())
      if (std::string(h->bases, h->len) == bases) return true;
    return false;
  };

  AssemblyResultSet bad;
  const std::string err = assemble(badRef, badAlt, bad);
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_TRUE(bad.added()[0]->isRef);
  EXPECT_EQ(bad.referenceHaplotype(), bad.added()[0]);
  EXPECT_NE(err.find("HCAssembler WARN :region c:1000-1200: in-degree of the reference sink is 2; assembled as the "
                     "reference only"),
            std::string::npos)
      << err;
  ASSERT_EQ(a.attempts.size(), 1u);  // the 10-mer graph was built; the 25-mer one threw
  EXPECT_EQ(a.attempts[0], (std::pair<int32_t, char>{10, '2'}));

  AssemblyResultSet good;
  const std::string err2 = assemble(goodRef, goodAlt, good);
  EXPECT_EQ(err2.find("assembled as the reference only"), std::string::npos) << err2;
  EXPECT_TRUE(good.referenceHaplotype());
  EXPECT_TRUE(has(good, goodAlt));

  // The region that broke assembles once nothing trips.
  a.tripOn.clear();
  AssemblyResultSet again;
  assemble(badRef, badAlt, again);
  EXPECT_TRUE(has(again, badAlt));
}

TEST(HCLocalAssembler, SingleVertexGraphGetsAnEmptyTail) {
  int32_t ids = 0;
  GRAPH::SeqGraph g(10, &ids);
  auto* v = g.addVertex();
  v->data.sequence = "ACGTACGTACGT";
  v->data.isRef = true;
  HCLocalAssembler a;
  a.seqVertexIds = 7;
  EXPECT_EQ(a.cleanupSequenceGraph(g), 2);
  ASSERT_EQ(g.vertexCount(), 2u);
  ASSERT_EQ(g.edgeCount(), 1u);
  const auto& e = g.edges().front();
  EXPECT_TRUE(e.data->isRef);
  EXPECT_EQ(e.data->multiplicity, 0);
  EXPECT_EQ(e.target->data.sequence, "");
  EXPECT_EQ(e.target->data.id, 7);
  EXPECT_EQ(a.seqVertexIds, 8);
}

TEST(HCLocalAssembler, ReadListOrderAndMateQualitiesPastOffset1023) {
  // Two mates of 1500 bases overlapping over [1100, 1300) that disagree at 1200: the
  // disagreeing base gets quality 0 and cuts the segment, far beyond offset 1023.
  std::string b1(1500, 'A'), b2(1500, 'A');
  for (size_t i = 0; i < b1.size(); ++i) b1[i] = b2[i] = "ACGT"[(i * 7 + i / 3) % 4];
  b2[1200] = b1[1200] == 'A' ? 'C' : 'A';
  std::vector<uint8_t> q(1500, 30);
  Read r1, r2;
  r1.name = "pair";
  r2.name = "pair";
  r1.bases = &b1[0];
  r2.bases = &b2[0];
  r1.quals = q.data();
  r2.quals = q.data();
  r1.length = r2.length = 1500;
  std::vector<ReadClip> clips(2);
  for (int i = 0; i < 2; ++i) {
    clips[static_cast<size_t>(i)].read = i ? &r2 : &r1;
    clips[static_cast<size_t>(i)].soff = 1100;
    clips[static_cast<size_t>(i)].eoff = 1300;
  }
  clips[0].mate = &clips[1];
  clips[1].mate = &clips[0];
  clips[0].mateLength = clips[1].mateLength = 200;

  const std::string ref = randomBases(50, 4), allele = randomBases(50, 5);
  const GenomeLoc loc{0, 50, "c"};
  Haplotype refHap = Haplotype::reference(ref.data(), loc);
  Haplotype a1(allele.data(), allele.size(), loc, false, 0, Cigar{});
  HCLocalAssembler a;
  ReadListHolder holder;
  std::unique_ptr<GRAPH::ReadSequenceList> list(a.addReads(clips, refHap, {&a1}, nullptr, 10, holder));
  ASSERT_EQ(list->sequences.size(), 6u);
  EXPECT_STREQ(list->sequences[0].name, "ref");
  EXPECT_TRUE(list->sequences[0].isRef);
  EXPECT_STREQ(list->sequences[1].name, "activeAllele");
  EXPECT_EQ(list->sequences[1].count, 1000);
  EXPECT_STREQ(list->sequences[1].sample, "XXX_UNNAMED_XXX");
  for (size_t i = 2; i < 6; ++i) {
    const auto& s = list->sequences[i];
    const int32_t from = static_cast<int32_t>(s.bases - (i < 4 ? b1.data() : b2.data()));
    EXPECT_EQ(from, 1100);
    EXPECT_EQ(s.start, i % 2 == 0 ? 0 : 101);  // the base at 1200 (quality 0) is left out
    EXPECT_EQ(s.stop, i % 2 == 0 ? 100 : 200);
  }
  EXPECT_EQ(holder.quals.size(), 2u);
  EXPECT_EQ(q[1200], 30);  // the read's own qualities are never written

  // Without a mate the read's own qualities are used as they are; the debug listing
  // shows each clip's sample, index, 1-based start and name, then its bases and
  // qualities.
  clips[0].mate = nullptr;
  clips[0].soff = 1100;
  clips[0].eoff = 1104;
  clips[0].sloc = 41;
  ReadListHolder none;
  std::vector<ReadClip> one{clips[0]};
  std::ostringstream dbg;
  std::unique_ptr<GRAPH::ReadSequenceList> l2(a.addReads(one, refHap, {}, &dbg, 1, none));
  EXPECT_EQ(l2->sequences.size(), 2u);
  EXPECT_TRUE(none.quals.empty());
  EXPECT_EQ(dbg.str(), "sorted read clips : \n 0:42:pair\n" + b1.substr(1100, 4) + " Q:????\n");
}

Logger quiet("test");

TEST(HaplotypeCigars, AcceptanceAndBufferedMode) {
  // 29 reference bases accept no haplotype but the reference; 30 accept.
  for (int32_t n : {29, 30}) {
    const std::string ref = randomBases(static_cast<size_t>(n), 21);
    std::string alt = ref;
    alt[15] = alt[15] == 'A' ? 'C' : 'A';
    std::vector<GRAPH::HaplotypeInfo> haps(2);
    haps[0].bases = ref;
    haps[0].isRef = true;
    haps[1].bases = alt;
    haps.push_back(haps[1]);  // offered twice, aligned once
    AssemblyResultSet rs;
    const GenomeLoc loc{100, 100 + n, "c"};
    uint32_t cap = 0;
    void* buf = nullptr;
    computeCigarComplete(haps, rs, loc, ref.data(), n, 16, cap, buf, 10, quiet, false);
    EXPECT_EQ(rs.size(), n == 30 ? 2u : 1u) << n;
    ASSERT_TRUE(rs.referenceHaplotype());
    EXPECT_EQ(cigarText(rs.referenceHaplotype()->cigar), std::to_string(n) + "M");
    freeAlignmentBuffer(buf, cap);
  }
  // 16 haplotypes are aligned one by one; 17 switch to the buffered aligner. Both give
  // the same CIGARs.
  const std::string ref = randomBases(120, 22);
  std::vector<GRAPH::HaplotypeInfo> haps;
  std::mt19937 rng(5);
  for (int i = 0; i < 17; ++i) {
    GRAPH::HaplotypeInfo h;
    h.bases = ref;
    const size_t p = 20 + rng() % 80;
    if (i % 3 == 0) h.bases.insert(p, "GT");
    else if (i % 3 == 1) h.bases.erase(p, 3);
    else h.bases[p] = h.bases[p] == 'A' ? 'T' : 'A';
    haps.push_back(h);
  }
  const GenomeLoc loc{0, 120, "c"};
  std::vector<std::string> plain, buffered;
  for (size_t n : {16u, 17u}) {
    std::vector<GRAPH::HaplotypeInfo> some(haps.begin(), haps.begin() + static_cast<long>(n));
    AssemblyResultSet rs;
    uint32_t cap = 0;
    void* buf = nullptr;
    computeCigarComplete(some, rs, loc, ref.data(), 120, 16, cap, buf, 10, quiet, false);
    EXPECT_EQ(cap == 0, n == 16) << n;
    for (const Haplotype* h : rs.ordered())
      if (h->len) (n == 16 ? plain : buffered).push_back(std::string(h->bases, h->len) + " " + cigarText(h->cigar));
    freeAlignmentBuffer(buf, cap);
  }
  // The sixteen shared haplotypes get equal CIGARs either way.
  size_t shared = 0;
  for (const std::string& p : plain)
    for (const std::string& b : buffered) shared += p == b;
  EXPECT_EQ(shared, plain.size());
}

TEST(HaplotypeCigars, ReuseValues) {
  const std::string a = "ACGTACGTACGTACGTACGTACGTACGTAC", b = "ACGTACGTACGTACGTTTGTACGTACGTAC";
  const GenomeLoc loc{0, 30, "c"};
  Haplotype h1(a.data(), a.size(), loc, false, 0, {}), h2(b.data(), b.size(), loc, false, 0, {});
  std::vector<CigarReuse> r = bufferedReuseValues({&h1, &h2});
  ASSERT_EQ(r.size(), 2u);
  // pre = 16, lim = 30 - 1 - 26 = 3, suf = 3 (the last bases agree): 13 > 2.
  EXPECT_EQ(r[0].keepRows, 0);
  EXPECT_EQ(r[0].backFrom, 1);
  EXPECT_EQ(r[0].suffixRows, 13);
  EXPECT_EQ(r[0].cutRow, 20 + 30 - 13);
  EXPECT_EQ(r[1].keepRows, 26);
  EXPECT_EQ(r[1].backFrom, 13);
  EXPECT_EQ(r[1].suffixRows, 0);
  EXPECT_EQ(r[1].cutRow, 50);
}

TEST(HaplotypeCigars, DanglingPlacement) {
  const std::string ref = randomBases(200, 31);
  const GenomeLoc loc{1000, 1200, "c"};
  struct Case {
    std::string bases;
    bool realign;
    std::string cigar;
    int32_t start;
  };
  // A head starting at 60 with a SNP; a tail ending at 150; a head with 5 foreign bases
  // before its placement at 40 (a leading clip inside the window).
  std::string head = ref.substr(60, 80);
  head[30] = head[30] == 'A' ? 'C' : 'A';
  const std::string clipped = "GGGGG" + ref.substr(40, 100);
  Case cases[] = {
      {head, false, "200M", 1000},
      {ref.substr(20, 130), false, "", 0},  // equals the reference once completed
      {clipped, true, "5S160M", 1040},
  };
  for (const Case& c : cases) {
    std::vector<GRAPH::HaplotypeInfo> haps(2);
    haps[0].bases = ref;
    haps[0].isRef = true;
    haps[1].bases = c.bases;
    haps[1].hasRefStart = false;
    AssemblyResultSet rs;
    uint32_t cap = 0;
    void* buf = nullptr;
    computeCigar(haps, rs, loc, ref.data(), 200, 16, cap, buf, 10, quiet, c.realign, 0);
    freeAlignmentBuffer(buf, cap);
    if (c.cigar.empty()) {
      EXPECT_EQ(rs.size(), 1u);
      continue;
    }
    ASSERT_EQ(rs.size(), 2u) << c.cigar;
    const Haplotype* h = rs.added()[1];
    EXPECT_EQ(cigarText(h->cigar), c.cigar);
    EXPECT_EQ(h->loc.start, c.start);
  }
}

}  // namespace
}  // namespace galvorin
