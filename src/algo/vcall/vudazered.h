// Vudazered: the pileup caller of germline SNPs and short indels for one or more samples.
//
//   driver -r ref.fa -i in.bam --algo Vudazered [--var_type snp|indel|both] [--emit_mode all]
//          [--given sites.vcf] out.vcf.gz
//
// No error model is evaluated per base at run time: GenotypeLookup holds, for every
// effective quality (min of base and mapping quality) and every observed base, the
// log10 likelihood of the observation under each genotype over A, C, G, T; diploid runs
// also hold the joint row of the two bases that overlapping mates show at one position
// (the template base is shared, so a fragment error counts once per pair). Per step the
// engine sums those rows per sample and position, then calls each position from the
// sums through the shared calling engine (calcAlleleCounts, AnnotationContext).
//
// Genotype rows: genotypes over the four bases as allele counts summing to the ploidy,
// in VCF genotype order over the alleles A, C, G, T (diploid: AA AC CC AG CG GG AT CT
// GT TT, bases j <= k at k(k+1)/2 + j). Rows are padded to an even length.
//
// Indels: candidates come from the reads' CIGAR insertions and deletions (or from the
// given sites); each candidate is edited into the step's reference window (200 bases of
// margin on each side) as one haplotype, every read over the anchor is scored against
// short slices of the reference and the haplotypes with the indel pair-HMM, and the
// record's alleles are cut back to the anchor base and the longest deletion.
//
// Thread-safety: the algorithm and its lookup are read-only once constructed; each
// walker owns its engine.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/hmm/pair_hmm.h"
#include "readdata/bam/read_clip.h"
#include "algo/calling/vcalgo.h"
#include "base/nucleotide.h"

namespace galvorin {

class Read;

// 'A' 0, 'C' 1, 'G' 2, 'T' 3, every other byte (lower case too) 4.
inline constexpr const uint8_t (&kPileupBaseCode)[256] = kAcgtCodes.code;

class GenotypeLookup {
 public:
  GenotypeLookup() = default;
  GenotypeLookup(const GenotypeLookup&) = delete;
  GenotypeLookup& operator=(const GenotypeLookup&) = delete;

  // Builds the single rows, and the pair rows when ploidy is 2.
  void init(int ploidy, unsigned minBaseQual);

  // C(ploidy + 3, 3) rounded up to an even count.
  static int genotypeCountFor(int ploidy);

  const double* single(unsigned q, unsigned base) const {
    return values_.data() + static_cast<size_t>(q * 4 + base) * genotypeCount;
  }
  // Null unless diploid. A quality of 0 stands for a mate base that carries nothing.
  const double* pair(unsigned q1, unsigned q2, unsigned b1, unsigned b2) const {
    if (ploidy != 2) return nullptr;
    return values_.data() + (1024 + static_cast<size_t>(q1) * 4096 + q2 * 16 + b1 * 4 + b2) * genotypeCount;
  }

  int ploidy = 0;
  int genotypeCount = 0;
  unsigned minBaseQual = 0;

 private:
  std::vector<double> values_;
};

class Vudazered : public VariantCallAlgo {
 public:
  struct Param {
    int varType = 1;  // bit 0 SNP, bit 1 indel
    int minBaseQual = 17;
    int ploidy = 2;
    uint32_t readFlagMask = 0x50704;
    uint32_t lockedFlagBits = 0x40204;
  };
  class Engine;

  Vudazered(RunContext* context, int argc, char** argv);
  ~Vudazered() override;
  Algo::Engine* createEngine(RunContext* walkerContext, int algoIndex) override;

  Param param;
  std::unique_ptr<PairHMM> indelHmm;
  GenotypeLookup lookup;
  std::string givenPath;
};

// One per walker. Per step: the given sites (with --given), the reference window, the
// dbSNP events and the reads of the step; the per-sample likelihood sums; then one
// pass over the positions.
class Vudazered::Engine : public VariantCallAlgo::Engine {
 public:
  struct PositionCounts {
    int depth = 0;      // aligned read bases over the position (both mates of a pair)
    int deletions = 0;  // reads with a deletion over it
  };

  Engine(RunContext* walkerContext, Vudazered* algo);
  ~Engine() override;

  void process(Locus from, Locus to) override;

  // Test seams: the pileup of one read list over [from, to), with the reference
  // window set by the caller (refStart, refWindow).
  void resetPileup(size_t n);
  void pileupReads(const std::list<Read*>& reads, Locus from, Locus to);
  void pileupMatePairs(const std::list<Read*>& pairs, Locus from, Locus to);
  const double* row(int sample, Locus pos, Locus from) const {
    return pileup_.data() + (static_cast<size_t>(sample) * capacity_ + (pos - from)) * gc_;
  }
  const PositionCounts& counts(Locus pos, Locus from) const { return counts_[pos - from]; }
  // Given sites of the step: false when none was kept; from and to narrowed to them.
  bool loadGivenAlleles(Locus& from, Locus& to);

  // Discovered candidates leave the anchor base out of their alleles (kDiscovered set);
  // given ones include it.
  struct IndelCandidate {
    static constexpr uint32_t kDiscovered = 0x80000000u;
    Allele ref;
    Allele alt;
    uint32_t flags = 0;
    bool discovered() const { return (flags & kDiscovered) != 0; }
  };
  // Indel candidates of the step's reads, into indelSites: anchors with more than 4
  // indel reads over all samples, at least 80 reference bases of the window on each
  // side; alleles with more than 4 supporting reads from samples where at least a
  // quarter of the reads that could show an indel at the anchor do. A read could when
  // it covers the indel's span (the whole tandem repeat it may slide in) with a flank
  // of the indel's length plus one on each side; a read clipped at the anchor supports
  // an allele seen there when its clipped bases spell the allele's haplotype.
  void collectIndelCandidates(const std::list<Read*>& reads, Locus from, Locus to);

  // The reference span [need.first, need.second) that a read's alignment must cover to
  // show an insertion of `ins` before x, or a deletion of [x, end), in its CIGAR.
  struct IndelSpan {
    std::pair<Locus, Locus> need;
  };
  static constexpr int64_t kMaxSlide = 300;
  IndelSpan insertionSpan(Locus x, const char* ins, int32_t len) const;
  IndelSpan deletionSpan(Locus x, Locus end) const;

  std::map<Locus, std::vector<std::pair<Allele, Allele>>> snpSites;
  std::map<Locus, std::vector<IndelCandidate>> indelSites;
  std::map<Locus, std::vector<std::pair<Allele, Allele>>> refSites;

 private:
  // The usable window of a read inside [from, to): clamped to its span and cut where a
  // short insert makes the read run into adapter. False when empty.
  bool usableWindow(const Read& r, Locus from, Locus to, Locus& ws, Locus& we) const;
  int outputSample(const Read& r) const;
  bool refIsN(Locus x) const;
  void accumulate(double* dst, const double* src) const;
  void accumulateRead(Read& r, int sample, Locus from, Locus ws, Locus we, bool deletionsToo);
  void callSnp(Locus p, Locus from, const std::list<Read*>& reads);
  void callIndel(Locus p, Locus from, const std::list<Read*>& reads);
  void writeBareRecord(Locus p, const std::list<Read*>* reads);

  Param param_;
  const Vudazered* vz_;
  const GenotypeLookup* lookup_;
  int gc_ = 0;
  size_t capacity_ = 0;
  std::vector<double> pileup_;
  std::vector<PositionCounts> counts_;
  std::vector<Allele> alleles_;
  std::vector<GenotypeLikelihoods> sampleLikelihoods_;
  std::vector<const VCFCache::Event*> givenEvents_;
  std::vector<std::string> givenText_;  // allele texts of the step, owned here
  // Indel discovery: per step position {covering reads, indel starts} of one sample, and
  // the reference span [first, second) a read must cover to show the anchor's indels.
  std::vector<std::pair<int32_t, int32_t>> indelScratch_;
  std::vector<std::pair<Locus, Locus>> indelSpan_;
  // Indel calling, reused from site to site.
  std::vector<char> haplotypeBuffer_;
  std::vector<int32_t> haplotypeDiff_;
  std::vector<ReadClip> readClips_;
  std::vector<double> readLikelihoods_;
};

}  // namespace galvorin
