// The soft-clip feature assembler: candidate haplotypes phased from per-position
// alleles instead of k-mer graphs.
//
// Positions with two or more supported alleles are features, those with one supported
// non-reference allele single features (feature_collection.h). Each read spanning
// features gives a key (the allele it shows at each feature, -1 where it shows none);
// keys with their read counts are scaffolds. Scaffolds are merged greedily, most
// supported first, into compatible colours; every colour becomes one haplotype: the
// reference with the colour's alleles and every single feature applied.
//
// Errors: "coloring result is not compatiable", "p_scaffold == p_singleFeature" and
// the collection's errors are std::runtime_error and end the region's assembly.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "algo/assembler/feature_collection.h"
#include "algo/assembler/haplotype.h"
#include "readdata/bam/read_clip.h"

namespace galvorin {

using FeatureKey = std::vector<int32_t>;

// At the first differing entry: a is less when b's is -1, or when neither is -1 and
// a's is smaller (an assigned entry sorts before an unassigned one).
bool compareFeatureKeys(const FeatureKey& a, const FeatureKey& b);
struct FeatureKeyLess {
  bool operator()(const FeatureKey& a, const FeatureKey& b) const { return compareFeatureKeys(a, b); }
};
using ScaffoldMap = std::map<FeatureKey, int32_t, FeatureKeyLess>;

struct Scaffold {
  FeatureKey key;
  int32_t count = 0;
  int32_t first = 0;  // lowest assigned index
  int32_t last = 0;   // highest assigned index + 1
};

struct Colour {
  FeatureKey key;
  double support = 0;
};

// The order of candidate haplotypes: the reference first, then higher score (in
// millionths), then shorter, then bytes.
bool haplotypeLess(const Haplotype* a, const Haplotype* b);

// Which assemblers a region runs for an assemble_mode value.
struct AssemblePlan {
  bool local = false;          // the read-threading (or, with bit 8, multi-k-mer) assembler
  bool multiKmer = false;      // bit 8: the multi-k-mer assembler takes the local one's place
  bool feature = false;        // the feature assembler, after the local one when both run
  bool featureFallback = false;  // the feature assembler when the local one left < 2 haplotypes
};
// germline: the fallback follows the mode without bit 8 (so also 12); otherwise only
// the value 4. depthBelow: the region's depth is below resample_depth. A region with
// given alleles runs the local assembler only (the tumor/normal fallback stays).
AssemblePlan assemblePlan(int32_t assembleMode, bool depthBelow, bool givenAlleles, bool germline);

void buildScaffolds(int32_t start, int32_t end, const std::vector<ReadClip>& clips,
                    const std::vector<FeaturePos>& features, const std::vector<ClipExtensions>& extensions,
                    ScaffoldMap& scaffolds, const FeatureParams& params);
// The colours of the scaffolds (in map order), most supported first, at most
// maxColours of them, before the fill.
std::vector<Colour> colourScaffolds(const std::vector<Scaffold>& scaffolds, int32_t maxColours);
std::vector<Scaffold> scaffoldList(const ScaffoldMap& map);
bool scaffoldCompatible(const Colour& c, const Scaffold& s);
// Every unassigned entry gets the feature's last allele with a positive count.
void fillColours(std::vector<Colour>& colours, const std::vector<FeaturePos>& features);
// A new haplotype owned by the caller (bases owned); loc is left to the caller.
Haplotype* buildHaplotype(const std::vector<FeaturePos>& features, const FeatureKey& key,
                          const std::vector<FeaturePos>& singleFeatures, const GenomeLoc& region, const char* refBases,
                          bool realign);
std::string scaffoldKeyText(const FeatureKey& key, const std::vector<FeaturePos>& features);

class FeatureGraphAssembler {
 public:
  FeatureGraphAssembler(const FeatureParams* params, int32_t debugBits) : params(params), debugBits(debugBits) {}
  virtual ~FeatureGraphAssembler() = default;

  // Adds the region's haplotypes (reference first, haplotypeLess order) to `result`.
  void assemble(const Haplotype& refHaplotype, const std::vector<ReadClip>& clips, AssemblyResultSet& result) const;

  const FeatureParams* params;
  int32_t debugBits;
};

}  // namespace galvorin
