// One region's k-mer assembly as the callers run it: the settings each caller family
// gives the multi-k-mer assembler reach it, and a sample's own haplotype survives a
// joint graph with more paths than are kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "algo/assembler/region_assembly.h"
#include "readdata/bam/merged_bam_header.h"
#include "support/read_fixtures.h"

namespace galvorin {
namespace {

std::string randomBases(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s;
  for (size_t i = 0; i < n; ++i) s.push_back("ACGT"[rng() % 4]);
  return s;
}

TEST(RegionAssembly, CallerSettingsSitSideBySide) {
  EXPECT_EQ(kGermlineMultiKmerSettings.maxHaplotypes, 16);
  EXPECT_EQ(kGermlineMultiKmerSettings.maxNonPathVertices, 100000);
  EXPECT_EQ(kGermlineMultiKmerSettings.maxIndelLength, 400);
  EXPECT_EQ(kTumorNormalMultiKmerSettings.maxHaplotypes, 128);
  EXPECT_EQ(kTumorNormalMultiKmerSettings.maxNonPathVertices, 500);
  EXPECT_EQ(kTumorNormalMultiKmerSettings.maxIndelLength, 100);
  // A bare assembler is the tumor/normal one; a region assembly is germline unless told.
  MultiKmerAssembler bare;
  EXPECT_EQ(bare.maxHaplotypes, 128);
  EXPECT_EQ(bare.maxNonPathVertices, 500);
  RegionAssemblySettings s;
  EXPECT_EQ(s.caller.maxHaplotypes, 16);
  EXPECT_EQ(s.caller.maxNonPathVertices, 100000);
}

// Five SNVs 70 bases apart under 40-base reads: nothing phases them, so the graph holds
// 2^5 = 32 paths. The germline settings keep 16 of them, the tumor/normal ones all.
TEST(RegionAssembly, MultiKmerRegionUsesTheCallersHaplotypeCap) {
  const std::string ref = randomBases(420, 97);
  std::string alt = ref;
  for (size_t p = 70; p < 420 - 40; p += 70) alt[p] = alt[p] == 'A' ? 'C' : 'A';
  const int32_t start = 1000;
  std::vector<std::unique_ptr<BAMRead>> owned;
  std::list<Read*> reads;
  int n = 0;
  for (const std::string* h : {&ref, static_cast<const std::string*>(&alt)})
    for (size_t s = 0; s + 40 <= h->size(); s += 3)
      for (int copy = 0; copy < 2; ++copy) {
        testing_reads::ReadSpec spec;
        spec.name = "r" + std::to_string(n++);
        spec.pos = start + static_cast<int32_t>(s);
        spec.cigar = "40M";
        spec.bases = h->substr(s, 40);
        owned.push_back(testing_reads::makeRead(spec));
        reads.push_back(owned.back().get());
      }
  std::vector<ReadClip> clips;
  makeReadClips(start, start + 420, 10, reads, clips, 0);
  const GenomeLoc loc{start, start + 420, "c"};
  const Haplotype refHap = Haplotype::reference(ref.data(), loc);
  const std::vector<int32_t> sizes{10};
  struct Case {
    const char* name;
    MultiKmerCallerSettings caller;
    size_t haplotypes;  // the reference included
  } cases[] = {{"germline", kGermlineMultiKmerSettings, 16}, {"tumor/normal", kTumorNormalMultiKmerSettings, 32}};
  for (const Case& c : cases) {
    RegionAssemblySettings settings;
    settings.multiKmer = true;
    settings.kmerSizes = &sizes;
    settings.caller = c.caller;
    AssemblyResultSet result;
    assembleRegionReads(settings, clips, refHap, {}, {}, nullptr, result);
    EXPECT_EQ(result.size(), c.haplotypes) << c.name;
  }
}

// A homozygous 150-base deletion under 100-base reads. The germline graph keeps it; a
// graph told to take a branch longer than 100 bases for a repeat jump raises its k-mer
// size past the window and keeps the reference alone (as a long event the graph loses
// on the way to the read length leaves it), and then, when asked, the region goes to
// read threading, whose haplotype holds the deletion.
TEST(RegionAssembly, ALongIndelTheMultiKmerGraphLosesIsReadThreaded) {
  const std::string ref = randomBases(500, 211);
  const size_t cut = 170, len = 150;
  const std::string alt = ref.substr(0, cut) + ref.substr(cut + len);
  const int32_t start = 3000;
  std::vector<std::unique_ptr<BAMRead>> owned;
  std::list<Read*> reads;
  int n = 0;
  for (size_t s = 0; s + 100 <= alt.size(); s += 2)
    for (int copy = 0; copy < 2; ++copy) {
      testing_reads::ReadSpec spec;
      spec.name = "r" + std::to_string(n++);
      spec.bases = alt.substr(s, 100);
      if (s + 100 <= cut) {
        spec.pos = start + static_cast<int32_t>(s);
        spec.cigar = "100M";
      } else if (s >= cut) {
        spec.pos = start + static_cast<int32_t>(s + len);
        spec.cigar = "100M";
      } else {
        spec.pos = start + static_cast<int32_t>(s);
        spec.cigar = std::to_string(cut - s) + "M" + std::to_string(len) + "D" + std::to_string(s + 100 - cut) + "M";
      }
      owned.push_back(testing_reads::makeRead(spec));
      reads.push_back(owned.back().get());
    }
  std::vector<ReadClip> clips;
  makeReadClips(start, start + 500, 10, reads, clips, 0);
  const GenomeLoc loc{start, start + 500, "c"};
  const Haplotype refHap = Haplotype::reference(ref.data(), loc);
  const std::vector<int32_t> sizes{10, 25};
  auto longestDeletion = [](const AssemblyResultSet& r) {
    uint32_t best = 0;
    for (const Haplotype* h : r.added())
      for (uint32_t e : h->cigar)
        if (cigarOp(e) == kCigarD) best = std::max(best, cigarLen(e));
    return best;
  };
  struct Case {
    int32_t maxIndel, fallback;
    bool readThreaded;
    uint32_t deletion;
  } cases[] = {{kGermlineMultiKmerSettings.maxIndelLength, 100, false, len},
               {100, 0, false, 0},
               {100, 100, true, len}};
  for (const Case& c : cases) {
    RegionAssemblySettings settings;
    settings.multiKmer = true;
    settings.kmerSizes = &sizes;
    settings.caller.maxIndelLength = c.maxIndel;
    settings.readThreadLongerIndels = c.fallback;
    AssemblyResultSet result;
    const auto assembly = assembleRegionReads(settings, clips, refHap, {}, {}, nullptr, result);
    SCOPED_TRACE("maxIndelLength " + std::to_string(c.maxIndel) + ", fallback " + std::to_string(c.fallback));
    EXPECT_EQ(assembly->readThreaded, c.readThreaded);
    EXPECT_EQ(longestDeletion(result), c.deletion);
    ASSERT_TRUE(result.referenceHaplotype());
  }
}

// Sample B: five unphased het SNVs (70 bases apart, 40-base reads, three copies of each
// read) give 32 paths; sample A, at a third of the depth, carries two SNVs of its own on
// one haplotype. With eight paths kept, the best ones are all B's combinations with A's
// reference, and covering every branch adds A's SNVs one at a time: A's haplotype holding
// both only comes back from A's clips assembled on their own.
TEST(RegionAssembly, EachSamplesHaplotypeSurvivesAJointGraphPastThePathCap) {
  const std::string ref = randomBases(420, 131);
  std::string altB = ref, altA = ref;
  for (size_t p = 70; p < 420 - 40; p += 70) altB[p] = altB[p] == 'A' ? 'C' : 'A';
  for (size_t p : {105u, 245u}) altA[p] = altA[p] == 'G' ? 'T' : 'G';
  const int32_t start = 2000;
  ReadGroupRecord groupA, groupB;
  groupA.sampleIndex = 0;
  groupB.sampleIndex = 1;
  std::vector<std::unique_ptr<BAMRead>> owned;
  std::list<Read*> reads;
  int n = 0;
  auto addReads = [&](const std::string& h, const ReadGroupRecord* rg, int copies) {
    for (size_t s = 0; s + 40 <= h.size(); s += 3)
      for (int copy = 0; copy < copies; ++copy) {
        testing_reads::ReadSpec spec;
        spec.name = "r" + std::to_string(n++);
        spec.pos = start + static_cast<int32_t>(s);
        spec.cigar = "40M";
        spec.bases = h.substr(s, 40);
        owned.push_back(testing_reads::makeRead(spec, rg));
        reads.push_back(owned.back().get());
      }
  };
  addReads(ref, &groupB, 3);
  addReads(altB, &groupB, 3);
  addReads(ref, &groupA, 1);
  addReads(altA, &groupA, 1);
  std::vector<ReadClip> clips;
  makeReadClips(start, start + 420, 10, reads, clips, 0);
  const GenomeLoc loc{start, start + 420, "c"};
  const Haplotype refHap = Haplotype::reference(ref.data(), loc);
  const std::vector<int32_t> sizes{25};
  auto holds = [](const AssemblyResultSet& r, const std::string& bases) {
    for (const Haplotype* h : r.added())
      if (std::string(h->bases, h->len) == bases) return true;
    return false;
  };
  struct Case {
    bool apart;
    bool holdsA;
    int32_t samplesApart;
  } cases[] = {{false, false, 0}, {true, true, 2}};
  for (const Case& c : cases) {
    RegionAssemblySettings settings;
    settings.kmerSizes = &sizes;
    settings.maxPathsPerGraph = 8;
    settings.coverEveryBranch = true;
    settings.assembleSamplesApart = c.apart;
    AssemblyResultSet result;
    const auto assembly = assembleRegionReads(settings, clips, refHap, {}, {}, nullptr, result);
    EXPECT_TRUE(assembly->pathCapReached) << c.apart;
    EXPECT_EQ(assembly->samplesApart, c.samplesApart) << c.apart;
    EXPECT_EQ(holds(result, altA), c.holdsA) << c.apart;
    // A's SNVs one at a time are there either way (the branch cover).
    for (size_t p : {105u, 245u}) {
      std::string one = ref;
      one[p] = altA[p];
      EXPECT_TRUE(holds(result, one)) << c.apart << ' ' << p;
    }
  }

  // One sample past the cap: nothing to assemble apart.
  std::vector<ReadClip> onlyB;
  for (const ReadClip& c : clips)
    if (c.read->readGroup == &groupB) onlyB.push_back(c);
  RegionAssemblySettings settings;
  settings.kmerSizes = &sizes;
  settings.maxPathsPerGraph = 8;
  settings.assembleSamplesApart = true;
  AssemblyResultSet result;
  const auto assembly = assembleRegionReads(settings, onlyB, refHap, {}, {}, nullptr, result);
  EXPECT_TRUE(assembly->pathCapReached);
  EXPECT_EQ(assembly->samplesApart, 0);
  EXPECT_EQ(result.size(), 8u);  // the eight best paths, the reference among them
  EXPECT_TRUE(holds(result, ref));
}

}  // namespace
}  // namespace galvorin
