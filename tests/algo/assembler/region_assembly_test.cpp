// One region's k-mer assembly as the callers run it: the settings each caller family
// gives the multi-k-mer assembler reach it.
#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "algo/assembler/region_assembly.h"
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
  EXPECT_EQ(kGermlineMultiKmerSettings.maxIndelLength, 100);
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

}  // namespace
}  // namespace galvorin
