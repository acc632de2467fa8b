// The first stage of the soft-clip feature assembler: per reference position of a
// region, which alleles the reads show (FeaturePos), the soft-clipped read ends turned
// into allele observations by aligning them next to where they were clipped, and the
// filter that keeps positions worth phasing.
//
// Positions are 0-based reference positions of the region [start, end); index i of
// every per-position vector stands for start + i. Allele texts: one base for an
// aligned base, "" for a deleted reference base, and for an insertion the inserted
// bases joined with a neighbouring base (the following one when collected from an
// alignment, the preceding one when produced by a soft-clip extension).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "readdata/bam/read.h"
#include "readdata/bam/read_clip.h"

namespace galvorin {

struct AlleleCount {
  std::string allele;
  int32_t count = 0;
};

struct FeaturePos {
  int32_t pos = 0;
  char refBase = 'N';
  int32_t depth = 0;  // observations added, one per addition whatever its count
  std::vector<AlleleCount> alleles;  // in order of first observation
  std::map<std::string, int32_t> alleleIndex;

  void add(const std::string& allele, int32_t count);
  // Index of the allele, -1 when unknown.
  int32_t find(const std::string& allele) const;
};

// Longer texts first, equal lengths by bytes.
struct ClipTextLess {
  bool operator()(const std::string& a, const std::string& b) const {
    if (a.size() != b.size()) return a.size() > b.size();
    return a < b;
  }
};

struct ClipRuns {
  // Leading clips are stored read backwards (from the base next to the alignment).
  std::map<std::string, std::vector<const Read*>, ClipTextLess> leading, trailing;
};

struct ClipExtension {
  std::string seq;
  std::vector<const Read*> reads;  // sorted, for binary search
  std::vector<std::pair<int32_t, std::string>> generated;  // {position, allele}
  bool hasRead(const Read* r) const;
};

struct ClipExtensions {
  std::vector<ClipExtension> leading, trailing;
};

// The option-set parameters of the feature assembler (defaults as the germline
// callers set them).
struct FeatureParams {
  int32_t minClipLength = 10;
  int32_t minMappingQuality = 20;
  int32_t fg_min_base_qual = 15;  // a base counts when its quality exceeds this
  int32_t fg_min_depth = 0;
  int32_t fg_min_indel_support = 2;
  double fg_min_indel_ratio = 0.01;
  int32_t fg_min_snp_support = 2;
  double fg_min_snp_ratio = 0.01;
  int32_t fg_min_scaffold_support = 0;
  int32_t fg_max_haplotype = 128;
  bool realignHaplotypes = true;
  bool fg_extend_softclip = true;
  int32_t fg_extend_softclip_thresh = -10;
};

// Whether a clip takes part in feature collection and scaffolds.
bool featureClipSelected(const ReadClip& clip, int32_t start, int32_t end, int32_t minClipLength,
                         int32_t minMappingQuality);

// The clip's base qualities by read offset: mate-adjusted over the clip when it has a
// linked mate, the read's own elsewhere.
class ClipQuals {
 public:
  explicit ClipQuals(const ReadClip& clip);
  int quality(int32_t readOffset) const;

 private:
  const ReadClip& clip_;
  std::vector<uint8_t> buffer_;
  const uint8_t* adjusted_ = nullptr;
};

// The allele walk of one clip over [max(sloc, start), min(eloc, end)): calls
// emit(position, allele) for every allele it commits. A base at or below minBaseQual
// opens nothing; the bases after an opened insertion join it whatever their quality.
template <class Emit>
void walkClipAlleles(const ReadClip& clip, const char* bases, const ClipQuals& quals, int32_t start, int32_t end,
                     int32_t minBaseQual, Emit&& emit);

void collectFeatures(int32_t start, int32_t end, const std::vector<ReadClip>& clips, const char* refBases,
                     std::vector<FeaturePos>& features, std::vector<ClipRuns>& runs, int32_t minBaseQual,
                     bool extendSoftclip, int32_t minClipLength, int32_t minMappingQuality);

// Throws std::runtime_error "invalid cigar op " or "pos != s + i" on alignments the
// aligner never produces.
void extendSoftclips(int32_t start, int32_t end, const char* refBases, const std::vector<ClipRuns>& runs,
                     std::vector<FeaturePos>& features, std::vector<ClipExtensions>& extensions, int32_t thresh);

void filterFeatures(const std::vector<FeaturePos>& all, std::vector<FeaturePos>& features,
                    std::vector<FeaturePos>& singleFeatures, const FeatureParams& params);

namespace featuredetail {
void walkClipAllelesImpl(const ReadClip& clip, const char* bases, const ClipQuals& quals, int32_t start, int32_t end,
                         int32_t minBaseQual, void (*emit)(void*, int64_t, const std::string&), void* arg);
}

template <class Emit>
void walkClipAlleles(const ReadClip& clip, const char* bases, const ClipQuals& quals, int32_t start, int32_t end,
                     int32_t minBaseQual, Emit&& emit) {
  featuredetail::walkClipAllelesImpl(
      clip, bases, quals, start, end, minBaseQual,
      [](void* a, int64_t p, const std::string& t) { (*static_cast<std::remove_reference_t<Emit>*>(a))(p, t); },
      &emit);
}

}  // namespace galvorin
