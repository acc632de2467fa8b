// ZAVAdaziv: joint genotyping of gVCFs.
//
//   driver -r ref.fa --algo ZAVAdaziv -v a.g.vcf.gz -v b.g.vcf.gz [options] out.vcf.gz
//   driver -r ref.fa --algo ZAVAdaziv [options] out.vcf.gz a.g.vcf.gz b.g.vcf.gz ...
//   (a last input "-" reads further paths from standard input, one per line)
//
// The traversal runs over the reference; every input is a gVCF read through its own
// VCFCache. prepare() merges the input headers (in parallel on the pool, then in input
// order on the calling thread, so the sample order is the input order), settles
// repeated sample names and takes each sample's ploidy from the GT of its input's
// first record. Each walker's engine merges, per position, the records of all inputs
// that describe it into one allele list (REF the longest REF starting there, every
// ALT re-expressed against it, deletions running through the position as "*",
// breakends joined by their haplotypes), prunes it to --max_alt_alleles by summed
// evidence, re-indexes every sample's PL/AD/SAC to the merged order, genotypes the
// site jointly through the shared allele-count model and writes it through the
// shared annotation pass.
//
// Shards: a shard writes only the positions it owns. A deletion called before the
// shard start decides whether "*" is kept at the positions it spans, so a shard first
// genotypes, without writing, the earlier positions whose records reach into it.
//
// Errors: option and input faults throw std::invalid_argument / std::runtime_error
// beginning with the algorithm name; malformed PL, AD or SAC lists stop the run with
// the input path, contig:position and key.
#pragma once

#include <string>
#include <vector>

#include "algo/calling/vcalgo.h"
#include "algo/vcall/joint_site.h"
#include "base/file_limit.h"

namespace galvorin {

class ZAVAdaziv : public VariantCallAlgo {
 public:
  struct Param {
    int max_alt_alleles = 100;  // 0: no limit
    int min_bnd_overlap = 20;
    bool uniquify_samples = false;
  };
  class Engine;

  ZAVAdaziv(RunContext* context, int argc, char** argv);
  ~ZAVAdaziv() override;

  void prepare() override;
  Algo::Engine* createEngine(RunContext* walkerContext, int algoIndex) override;

  // Opens every input, checks it and merges its header and samples into `header`.
  void mergeVCFHeaders();

  Param param;
  std::vector<std::string> inputs;
  std::vector<std::string> annotations;
  std::vector<std::vector<int>> input_sample_maps;
  std::vector<VCFCache*> input_caches;
  std::vector<int> ploidies;

 private:
  bool mergeMode_ = false;
};

namespace zavadaziv {

// Inputs per header task: n inputs over T tasks, the first ones ceil(n / T) each and
// the rest one fewer (possibly none).
std::vector<size_t> taskSizes(size_t n, size_t T);

// Above this many inputs each one's index is read lazily from its index file, which
// stays open beside the data file: two open files per input instead of one.
constexpr size_t kLazyIndexInputs = 100;

// Open files a run over `inputs` gVCFs on `walkers` walkers holds at most.
uint64_t openFilesNeeded(size_t inputs, size_t walkers);

// Why a run that needs `needed` open files cannot start under `limit` (the soft limit
// is what counts: the driver has already raised it as far as it may), naming the
// limit and the `ulimit -n` that would do; empty when it fits.
std::string openFileShortfall(const std::string& name, size_t inputs, uint64_t needed, OpenFileLimit limit);

}  // namespace zavadaziv

}  // namespace galvorin
