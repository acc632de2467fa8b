// The soft-clip feature assembler: allele collection (insertions, qualities, soft-clip
// runs and their extension), the feature filter, colouring of scaffolds, haplotype
// building and ordering, the assemble_mode plan, and whole regions.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "algo/assembler/cigar_tools.h"
#include "algo/assembler/feature_assembler.h"
#include "algo/assembler/feature_collection.h"
#include "support/read_fixtures.h"

namespace galvorin {
namespace {

using testing_reads::makeRead;
using testing_reads::ReadSpec;

constexpr int32_t kStart = 90, kEnd = 150;
// Position 100 is T; 110..119 are A (a run the soft-clip threshold case aligns to).
const std::string kRef = "GATCCTGACG" "TCAGGCTTAG" "AAAAAAAAAA" "CGTACCATGG" "TTGACCAGTA" "GCATGCAGTC";

char refAt(int32_t pos) { return kRef[size_t(pos - kStart)]; }
std::string refSpan(int32_t from, int32_t to) { return kRef.substr(size_t(from - kStart), size_t(to - from)); }

struct Reads {
  std::vector<std::unique_ptr<BAMRead>> owned;
  std::vector<ReadClip> clips;
  // A read at `pos` (first aligned base) with the given CIGAR and bases; its clip
  // spans the soft clips too.
  const Read* add(int32_t pos, const std::string& cigar, const std::string& bases, uint8_t qual = 30,
                  const std::string& name = "") {
    ReadSpec s;
    s.name = name.empty() ? "r" + std::to_string(owned.size()) : name;
    s.pos = pos;
    s.cigar = cigar;
    s.bases = bases;
    s.quals.assign(bases.size(), qual);
    owned.push_back(makeRead(s));
    const Read* r = owned.back().get();
    const std::vector<uint32_t> c = testing_reads::parseCigar(cigar);
    int32_t lead = 0, trail = 0;
    if (!c.empty() && cigarOp(c.front()) == kCigarS) lead = int32_t(cigarLen(c.front()));
    if (c.size() > 1 && cigarOp(c.back()) == kCigarS) trail = int32_t(cigarLen(c.back()));
    ReadClip clip;
    clip.read = r;
    clip.soff = 0;
    clip.eoff = r->length;
    clip.sloc = r->pos - lead;
    clip.eloc = r->end + trail;
    clips.push_back(clip);
    return r;
  }
};

int32_t countOf(const FeaturePos& f, const std::string& allele) {
  const int32_t i = f.find(allele);
  return i < 0 ? 0 : f.alleles[size_t(i)].count;
}

TEST(FeatureCollection, AllelesFromAlignments) {
  Reads r;
  // Insertion ACG before 100 (aligned to T there): ACGT at 100.
  r.add(90, "10M3I10M", refSpan(90, 100) + "ACG" + refSpan(100, 110));
  // A deletion of 101..102.
  r.add(95, "6M2D10M", refSpan(95, 101) + refSpan(103, 113));
  // An insertion followed by a deletion: the inserted bases alone at the deleted position.
  r.add(92, "8M2I1D10M", refSpan(92, 100) + "GG" + refSpan(101, 111));
  // Base 104 of quality 15 (not above the minimum) opens nothing.
  {
    std::string b = refSpan(100, 112);
    b[4] = 'C';
    r.add(100, "12M", b);
    const_cast<Read*>(r.clips.back().read)->quals[4] = 15;
    const_cast<Read*>(r.clips.back().read)->quals[5] = 16;
  }
  // Fails the selection: mapping quality 19, or fewer than 10 bases.
  r.add(100, "12M", refSpan(100, 112));
  const_cast<Read*>(r.clips.back().read)->mapq = 19;
  r.add(100, "9M", refSpan(100, 109));

  std::vector<FeaturePos> f;
  std::vector<ClipRuns> runs;
  collectFeatures(kStart, kEnd, r.clips, kRef.c_str(), f, runs, 15, true, 10, 20);
  ASSERT_EQ(f.size(), size_t(kEnd - kStart));
  EXPECT_EQ(f[10].pos, 100);
  EXPECT_EQ(f[10].refBase, 'T');
  EXPECT_EQ(countOf(f[10], "ACGT"), 1);
  EXPECT_EQ(countOf(f[11], ""), 1);
  EXPECT_EQ(countOf(f[12], ""), 1);
  EXPECT_EQ(countOf(f[10], "GG"), 1);     // the insertion + deletion read
  EXPECT_EQ(countOf(f[14], "C"), 0);      // quality 15 is not counted
  EXPECT_EQ(countOf(f[15], std::string(1, refAt(105))), 4);
  EXPECT_EQ(f[14].depth, 3);              // reads 1, 2, 3 (the low-quality base adds nothing)
  EXPECT_EQ(f[0].depth, 1);
  for (const ClipRuns& c : runs) EXPECT_TRUE(c.leading.empty() && c.trailing.empty());
}

TEST(FeatureCollection, SoftClipExtensions) {
  Reads r;
  // A trailing clip made of ACG and the reference from 100: the extension aligns it as
  // an insertion joined with the base before it, at 99.
  r.add(90, "10M13S", refSpan(90, 100) + "ACG" + refSpan(100, 110));
  // Leading clips CAGT and CA (read backwards; the reference at 131..134) at 135 form
  // one group.
  r.add(135, "4S10M", std::string("TGAC") + refSpan(135, 145));
  r.add(135, "2S10M", std::string("AC") + refSpan(135, 145));
  // A trailing clip AAACC at 110 scores 3 x 25 - 2 x 50 = -25 against AAAAA.
  r.add(100, "10M5S", refSpan(100, 110) + "AAACC");

  std::vector<FeaturePos> f;
  std::vector<ClipRuns> runs;
  collectFeatures(kStart, kEnd, r.clips, kRef.c_str(), f, runs, 15, true, 10, 20);
  ASSERT_EQ(runs[10].trailing.size(), 1u);
  EXPECT_EQ(runs[10].trailing.begin()->first, "ACG" + refSpan(100, 110));
  ASSERT_EQ(runs[45].leading.size(), 2u);
  EXPECT_EQ(runs[45].leading.begin()->first, "CAGT");  // longer first
  EXPECT_EQ(runs[20].trailing.begin()->first, "AAACC");

  for (int32_t thresh : {-5, -4}) {
    SCOPED_TRACE(thresh);
    std::vector<FeaturePos> g = f;
    std::vector<ClipExtensions> ext;
    extendSoftclips(kStart, kEnd, kRef.c_str(), runs, g, ext, thresh);
    ASSERT_EQ(ext.size(), size_t(kEnd - kStart));
    ASSERT_EQ(ext[10].trailing.size(), 1u);
    EXPECT_EQ(countOf(g[9], std::string(1, refAt(99)) + "ACG"), 1);
    ASSERT_FALSE(ext[10].trailing[0].generated.empty());
    EXPECT_EQ(ext[10].trailing[0].generated.front(), std::make_pair(99, std::string(1, refAt(99)) + "ACG"));

    ASSERT_EQ(ext[45].leading.size(), 1u);
    EXPECT_EQ(ext[45].leading[0].seq, "CAGT");
    EXPECT_EQ(ext[45].leading[0].reads.size(), 2u);
    EXPECT_TRUE(std::is_sorted(ext[45].leading[0].reads.begin(), ext[45].leading[0].reads.end()));
    // The group's observations count once per read: two at each of 131..134.
    ASSERT_EQ(ext[45].leading[0].generated.size(), 4u);
    EXPECT_EQ(ext[45].leading[0].generated.front().first, 131);
    EXPECT_EQ(countOf(g[41], "T") - countOf(f[41], "T"), 2);
    EXPECT_EQ(countOf(g[44], "C") - countOf(f[44], "C"), 2);

    ASSERT_EQ(ext[20].trailing.size(), 1u);
    const bool used = thresh == -5;  // -25 >= -5 x 5, but not >= -4 x 5
    EXPECT_EQ(ext[20].trailing[0].generated.size(), used ? 5u : 0u);
    EXPECT_EQ(countOf(g[24], "C"), used ? 1 : 0);
  }
}

TEST(FeatureCollection, FilterTable) {
  struct Case {
    const char* what;
    char ref;
    std::vector<std::pair<std::string, int>> alleles;
    int extraDepth;  // observations that added nothing new (depth above the allele count)
    FeatureParams params;
    int kind;  // 0 dropped, 1 single, 2 feature
    size_t kept;
  };
  FeatureParams def;
  FeatureParams deep = def;
  deep.fg_min_depth = 10;
  FeatureParams ratio = def;
  ratio.fg_min_snp_ratio = 0.5;
  const std::vector<Case> cases = {
      {"reference only", 'A', {{"A", 9}, {"C", 1}}, 0, def, 0, 1},
      {"reference and one other", 'A', {{"A", 6}, {"C", 4}}, 0, def, 2, 2},
      {"one other", 'A', {{"C", 5}, {"G", 1}}, 0, def, 1, 1},
      {"deletion support", 'A', {{"A", 5}, {"", 2}}, 0, def, 2, 2},
      {"insertion below support", 'A', {{"A", 5}, {"AC", 1}}, 0, def, 0, 1},
      {"too shallow", 'A', {{"A", 5}, {"C", 4}}, 0, deep, 0, 0},
      {"ratio", 'A', {{"A", 4}, {"C", 6}}, 0, ratio, 1, 1},
      {"ratio drops the minority", 'A', {{"A", 6}, {"C", 4}}, 0, ratio, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FeaturePos p;
    p.pos = 7;
    p.refBase = c.ref;
    for (const auto& [a, n] : c.alleles)
      for (int i = 0; i < n; ++i) p.add(a, 1);
    std::vector<FeaturePos> features, singles;
    filterFeatures({p}, features, singles, c.params);
    EXPECT_EQ(features.size(), c.kind == 2 ? 1u : 0u);
    EXPECT_EQ(singles.size(), c.kind == 1 ? 1u : 0u);
    const std::vector<FeaturePos>& out = c.kind == 2 ? features : singles;
    if (c.kind) {
      EXPECT_EQ(out[0].alleles.size(), c.kept);
      EXPECT_EQ(out[0].depth, p.depth + int32_t(c.kept));
      EXPECT_EQ(out[0].pos, 7);
    }
  }
}

TEST(FeatureColouring, Table) {
  struct Case {
    const char* what;
    std::vector<std::pair<FeatureKey, int32_t>> scaffolds;
    int32_t maxColours;
    std::vector<std::pair<FeatureKey, double>> colours;
  };
  const std::vector<Case> cases = {
      {"disagreeing reads start two colours",
       {{{0, 0, -1}, 5}, {{1, 1, -1}, 3}},
       10,
       {{{0, 0, -1}, 5}, {{1, 1, -1}, 3}}},
      {"a later scaffold joins the better supported compatible colour",
       {{{0, -1, -1}, 5}, {{1, -1, -1}, 3}, {{-1, 0, 1}, 2}},
       10,
       {{{0, 0, 1}, 7}, {{1, -1, -1}, 3}}},
      {"ties go to the earlier colour",
       {{{0, -1, -1}, 4}, {{1, -1, -1}, 4}, {{-1, -1, 1}, 1}},
       10,
       // equal counts: the higher key is coloured first and wins the tie
       {{{1, -1, 1}, 5}, {{0, -1, -1}, 4}}},
      {"an incompatible later scaffold starts its own",
       {{{0, 0, -1}, 5}, {{-1, 1, 1}, 2}},
       10,
       {{{0, 0, -1}, 5}, {{-1, 1, 1}, 2}}},
      {"the least supported colours are dropped",
       {{{0, -1}, 5}, {{1, -1}, 3}, {{2, -1}, 1}},
       2,
       {{{0, -1}, 5}, {{1, -1}, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScaffoldMap m;
    for (const auto& [k, n] : c.scaffolds) m[k] = n;
    const std::vector<Colour> colours = colourScaffolds(scaffoldList(m), c.maxColours);
    ASSERT_EQ(colours.size(), c.colours.size());
    for (size_t i = 0; i < colours.size(); ++i) {
      EXPECT_EQ(colours[i].key, c.colours[i].first) << i;
      EXPECT_EQ(colours[i].support, c.colours[i].second) << i;
    }
  }
  // Map order puts assigned entries before -1, so runs come by first feature.
  EXPECT_TRUE(compareFeatureKeys({0, -1}, {-1, 0}));
  EXPECT_TRUE(compareFeatureKeys({0, 1}, {0, -1}));
  EXPECT_TRUE(compareFeatureKeys({0, 1}, {1, 0}));
  EXPECT_FALSE(compareFeatureKeys({0, 1}, {0, 1}));
}

TEST(FeatureColouring, FillTakesTheLastAlleleWithSupport) {
  std::vector<FeaturePos> f(2);
  f[0].add("A", 3);
  f[0].add("C", 2);
  f[0].add("G", 0);
  f[1].add("T", 0);
  std::vector<Colour> c = {{{-1, -1}, 1}, {{0, -1}, 1}};
  fillColours(c, f);
  EXPECT_EQ(c[0].key, (FeatureKey{1, 0}));
  EXPECT_EQ(c[1].key, (FeatureKey{0, 0}));
}

TEST(FeatureColouring, RandomScaffoldSetsStayCompatible) {
  std::mt19937 rng(131);
  for (int trial = 0; trial < 300; ++trial) {
    const int n = 2 + int(rng() % 7);
    ScaffoldMap m;
    const int count = 1 + int(rng() % 30);
    for (int s = 0; s < count; ++s) {
      FeatureKey k(size_t(n), -1);
      const int a = int(rng() % unsigned(n)), b = a + int(rng() % unsigned(n - a));
      for (int j = a; j <= b; ++j)
        if (rng() % 4) k[size_t(j)] = int32_t(rng() % 3);
      if (std::all_of(k.begin(), k.end(), [](int32_t v) { return v < 0; })) k[size_t(a)] = 0;
      m[k] += 1 + int32_t(rng() % 5);
    }
    const std::vector<Scaffold> list = scaffoldList(m);
    std::vector<Colour> colours;
    ASSERT_NO_THROW(colours = colourScaffolds(list, 128)) << trial;
    // Every scaffold went somewhere, and every colour holds only what its members said.
    double total = 0, support = 0;
    for (const Scaffold& s : list) total += s.count;
    for (const Colour& c : colours) support += c.support;
    EXPECT_EQ(total, support) << trial;
  }
}

TEST(FeatureHaplotypes, BuildTable) {
  const GenomeLoc region{kStart, kEnd, "chr1"};
  std::vector<FeaturePos> features(2), singles(1);
  features[0].pos = 100;
  features[0].refBase = 'T';
  features[0].add("T", 3);
  features[0].add("ACGT", 3);
  features[1].pos = 105;
  features[1].refBase = refAt(105);
  features[1].add(std::string(1, refAt(105)), 3);
  features[1].add("", 3);
  singles[0].pos = 120;
  singles[0].refBase = refAt(120);
  singles[0].add("G", 4);
  struct Case {
    FeatureKey key;
    bool withSingle;
    std::string bases;
    const char* cigar;
    bool isRef;
  };
  const std::string r = kRef;
  const std::vector<Case> cases = {
      {{0, 0}, false, r, "60M", true},
      {{1, 0}, false, refSpan(90, 100) + "ACG" + refSpan(100, 150), "10M3I50M", false},
      {{0, 1}, false, refSpan(90, 105) + refSpan(106, 150), "15M1D44M", false},
      {{0, -1}, true, refSpan(90, 120) + "G" + refSpan(121, 150), "60M", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(cigarText(Cigar(c.key.begin(), c.key.end())));
    const std::vector<FeaturePos> none;
    std::unique_ptr<Haplotype> plain(
        buildHaplotype(features, c.key, c.withSingle ? singles : none, region, kRef.c_str(), false));
    EXPECT_EQ(std::string(plain->bases, plain->len), c.bases);
    EXPECT_EQ(cigarText(plain->cigar), c.cigar);
    EXPECT_EQ(plain->isRef, c.isRef);
    EXPECT_EQ(plain->score, 0);
    std::unique_ptr<Haplotype> realigned(
        buildHaplotype(features, c.key, c.withSingle ? singles : none, region, kRef.c_str(), true));
    Cigar expected;
    calculateCigar(kRef.c_str(), int64_t(kRef.size()), c.bases.data(), int64_t(c.bases.size()), expected);
    EXPECT_EQ(realigned->cigar, expected);
  }
  singles[0].pos = 105;
  EXPECT_THROW(buildHaplotype(features, {0, 0}, singles, region, kRef.c_str(), false), std::runtime_error);
}

TEST(FeatureHaplotypes, OrderIsStableAndPutsTheReferenceFirst) {
  auto hap = [](const char* b, double score, bool ref) {
    return std::make_unique<Haplotype>(b, strlen(b), GenomeLoc{}, ref, score, Cigar{});
  };
  auto a = hap("ACGT", 2.0, false), b = hap("ACG", 2.0000001, false), c = hap("AAAA", 5, false),
       r = hap("CCCC", 0, true), d = hap("ACG", 2.0000004, false), e = hap("ACGA", 2, false);
  EXPECT_TRUE(haplotypeLess(r.get(), c.get()));
  EXPECT_FALSE(haplotypeLess(c.get(), r.get()));
  EXPECT_FALSE(haplotypeLess(a.get(), a.get()));
  EXPECT_TRUE(haplotypeLess(c.get(), a.get()));   // higher score first
  EXPECT_TRUE(haplotypeLess(b.get(), a.get()));   // same millionths: shorter first
  EXPECT_TRUE(haplotypeLess(e.get(), a.get()));   // then bytes
  std::vector<Haplotype*> v = {a.get(), b.get(), c.get(), r.get(), d.get(), e.get()};
  std::stable_sort(v.begin(), v.end(), haplotypeLess);
  // b and d have equal millionths and equal bases: they keep their order.
  EXPECT_EQ(v, (std::vector<Haplotype*>{r.get(), c.get(), b.get(), d.get(), e.get(), a.get()}));
}

TEST(FeatureAssembler, AssemblePlanTable) {
  struct Case {
    int32_t mode;
    bool depthBelow, given, germline;
    bool local, multiKmer, feature, fallback;
  };
  const std::vector<Case> cases = {
      {0, true, false, true, true, false, false, false},
      {1, true, false, true, true, false, false, false},
      {1, false, false, true, false, false, true, false},
      {2, true, false, true, false, false, true, false},
      {3, true, false, true, true, false, true, false},
      {4, true, false, true, true, false, false, true},
      {4, false, false, true, false, false, true, false},
      {12, true, false, true, true, true, false, true},
      {12, true, false, false, true, true, false, false},  // tumor/normal: only the value 4
      {4, true, false, false, true, false, false, true},
      {2, true, true, true, true, false, false, false},    // given alleles: local only
      {4, true, true, false, true, false, false, true},    // the tumor/normal fallback stays
      {4, true, true, true, true, false, false, false},
      {5, true, false, true, false, false, false, false},
      {10, false, false, true, false, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + (c.germline ? " germline" : " tumor/normal") + (c.given ? " given" : ""));
    const AssemblePlan p = assemblePlan(c.mode, c.depthBelow, c.given, c.germline);
    EXPECT_EQ(p.local, c.local);
    EXPECT_EQ(p.multiKmer, c.multiKmer);
    EXPECT_EQ(p.feature, c.feature);
    EXPECT_EQ(p.featureFallback, c.fallback);
  }
}

struct Region {
  Reads reads;
  Haplotype ref = Haplotype::reference(kRef.c_str(), GenomeLoc{kStart, kEnd, "chr1"});
};

TEST(FeatureAssembler, PhasesLinkedSnpsIntoHaplotypes) {
  Region g;
  std::string alt = kRef;
  alt[size_t(105 - kStart)] = 'G';
  alt[size_t(125 - kStart)] = 'A';
  // Four reads carry both alternative bases, three carry both reference ones, two
  // cover only the first alternative.
  for (int i = 0; i < 4; ++i) g.reads.add(100 + i, "30M", alt.substr(size_t(10 + i), 30));
  for (int i = 0; i < 3; ++i) g.reads.add(101 + i, "30M", kRef.substr(size_t(11 + i), 30));
  for (int i = 0; i < 2; ++i) g.reads.add(96 + i, "12M", alt.substr(size_t(6 + i), 12));
  FeatureParams p;
  FeatureGraphAssembler fg(&p, 4);
  AssemblyResultSet result;
  testing::internal::CaptureStderr();
  fg.assemble(g.ref, g.reads.clips, result);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(result.added().size(), 2u) << err;
  EXPECT_TRUE(result.added()[0]->isRef);
  EXPECT_EQ(std::string(result.added()[1]->bases, result.added()[1]->len), alt);
  EXPECT_EQ(result.added()[1]->score, 6);  // four joint reads and the two partial ones
  EXPECT_EQ(cigarText(result.added()[1]->cigar), "60M");
  for (const char* line : {"Features at chr1:105(", "Features at chr1:125(", "0:105_G+1:125_A+(4)\n",
                           "0:105_G+(2)\n", "Features covered by color:\n", "total haplotype: 2 \n",
                           "select 2 haplotypes\n", "haplotype 1 : bases="})
    EXPECT_NE(err.find(line), std::string::npos) << line << "\n" << err;
}

TEST(FeatureAssembler, SingleFeaturesAndNoFeatures) {
  {
    // Nothing but the reference: the result gains the reference only.
    Region g;
    for (int i = 0; i < 3; ++i) g.reads.add(100 + i, "20M", kRef.substr(size_t(10 + i), 20));
    FeatureParams p;
    AssemblyResultSet result;
    FeatureGraphAssembler(&p, 0).assemble(g.ref, g.reads.clips, result);
    ASSERT_EQ(result.added().size(), 1u);
    EXPECT_TRUE(result.added()[0]->isRef);
  }
  {
    // Every read shows the same two alternative bases: one haplotype with both, score 0.
    Region g;
    std::string alt = kRef;
    alt[size_t(100 - kStart)] = 'A';
    alt[size_t(130 - kStart)] = 'G';
    for (int i = 0; i < 3; ++i) g.reads.add(95 + i, "40M", alt.substr(size_t(5 + i), 40));
    FeatureParams p;
    AssemblyResultSet result;
    FeatureGraphAssembler(&p, 0).assemble(g.ref, g.reads.clips, result);
    ASSERT_EQ(result.added().size(), 2u);
    EXPECT_EQ(std::string(result.added()[1]->bases, result.added()[1]->len), alt);
    EXPECT_FALSE(result.added()[1]->isRef);
    EXPECT_EQ(result.added()[1]->score, 0);
  }
  {
    // One feature of the reference and a deletion: the reference and one haplotype.
    Region g;
    for (int i = 0; i < 3; ++i) g.reads.add(100 + i, "20M", kRef.substr(size_t(10 + i), 20));
    for (int i = 0; i < 2; ++i) g.reads.add(100, "10M2D10M", refSpan(100, 110) + refSpan(112, 122));
    FeatureParams p;
    AssemblyResultSet result;
    FeatureGraphAssembler(&p, 0).assemble(g.ref, g.reads.clips, result);
    ASSERT_EQ(result.added().size(), 2u);
    EXPECT_TRUE(result.added()[0]->isRef);
    EXPECT_EQ(std::string(result.added()[1]->bases, result.added()[1]->len), refSpan(90, 110) + refSpan(112, 150));
    EXPECT_EQ(cigarText(result.added()[1]->cigar), "20M2D38M");
  }
}

}  // namespace
}  // namespace galvorin

namespace galvorin {
namespace {

TEST(FeatureAssembler, SoftClipDebugLinesAndTheirInsertion) {
  Region g;
  const std::string clipped = "ACG" + refSpan(100, 110);
  for (int i = 0; i < 3; ++i) g.reads.add(90, "10M13S", refSpan(90, 100) + clipped);
  for (int i = 0; i < 3; ++i) g.reads.add(95, "20M", refSpan(95, 115));
  FeatureParams p;
  AssemblyResultSet result;
  testing::internal::CaptureStderr();
  FeatureGraphAssembler(&p, 4).assemble(g.ref, g.reads.clips, result);
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string line = "trailing softclip at chr1:100 " + clipped + " generates 99:" + std::string(1, refAt(99)) +
                           "ACG 100:" + std::string(1, refAt(100)) + " ";
  EXPECT_NE(err.find(line), std::string::npos) << err;
  // The three clipped reads support the insertion at 99 against three reference reads.
  ASSERT_EQ(result.added().size(), 2u) << err;
  EXPECT_EQ(std::string(result.added()[1]->bases, result.added()[1]->len),
            refSpan(90, 100) + "ACG" + refSpan(100, 150));
  // Realigned: the reference before 100 ends in ACG, so the insertion moves left.
  EXPECT_EQ(cigarText(result.added()[1]->cigar), "6M3I54M");

  // Without the extension the clips add nothing.
  p.fg_extend_softclip = false;
  AssemblyResultSet plain;
  FeatureGraphAssembler(&p, 0).assemble(g.ref, g.reads.clips, plain);
  EXPECT_EQ(plain.added().size(), 1u);
}

}  // namespace
}  // namespace galvorin
