// VariantCallAlgo: the base of every algorithm that writes a VCF or gVCF of calls.
//
// It owns what the callers share: the output header (reference, contig, sample and
// command-line lines), the call and emit settings, the enabled INFO and FORMAT
// annotations and the annotators built from them, the dbSNP input, the genotype-prior
// settings, the output writer with the merge of per-shard temporary VCFs, the --merge
// mode that joins the partial outputs of a sharded run, and sample-group splitting.
// The base reads no option itself: derived callers parse their own options into the
// fields below and call the parsing helpers offered here.
//
// Life: the derived constructor runs the base constructor, buildCommandLine with its
// arguments, its option parsing (then initMerge in merge mode, which does the whole
// job there), parseAnnotations, parseGQBands and loadSplitConfig. prepare() completes
// and writes the header, builds the annotators and opens the writer; merge() appends
// each shard's temporary file in genome order; finish() closes the output.
//
// Errors: configuration errors throw std::invalid_argument whose text begins with the
// algorithm name; where one run can hold several faults (unknown annotations, split
// groups) each is printed to standard error first, then one collective error follows.
//
// Thread-safety: during the traversal the object is read-only to the engines; merge()
// runs on the merger thread, finish() and reportMetrics() after the walkers.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "algo/algo.h"
#include "algo/annotation.h"
#include "readdata/vcf/genome_index.h"
#include "readdata/vcf/gvcf_writer.h"
#include "readdata/vcf/vcf_header.h"

namespace galvorin {

class VCFCache;
class VCFWriter;

// Emit modes of the callers.
enum EmitMode : int { kEmitVariant = 0, kEmitConfident = 1, kEmitAll = 2, kEmitGVCF = 3 };

// Variant-type bits (Allele::variantType).
enum VariantTypeBit : int { kVariantSNP = 1, kVariantIndel = 2, kVariantMNP = 4, kVariantBreakend = 8 };

// The genotype-prior settings every caller shares; the pseudo-counts are set by
// prepare() in the multinomial model.
struct GenotypePriors {
  double snpHeterozygosity = 0.001;
  double indelHeterozygosity = 0.000125;
  double heterozygosityStdDev = 0.01;
  double refPseudoCount = 0;
  double snpPseudoCount = 0;
  double indelPseudoCount = 0;
  // Log10 priors per ploidy and allele count, filled on first use by the engines.
  std::vector<std::vector<double>> snpPriorCache;
  std::vector<std::vector<double>> indelPriorCache;
};

// The assembly name a reference path suggests ("hg19", "b37", "hg38", ...; "unknown").
const char* guessAssembly(const char* text);

class VariantCallAlgo : public Algo {
 public:
  // What an engine hands over per shard: the temporary VCF and its writer result.
  class Result : public Algo::Result {
   public:
    Result(std::string path, GVCFWriter::Result* r) : tempPath(std::move(path)), writerResult(r) {}
    std::string tempPath;
    std::unique_ptr<GVCFWriter::Result> writerResult;
  };

  VariantCallAlgo(RunContext* context, const char* name);
  ~VariantCallAlgo() override;

  void prepare() override;
  void finish() override;
  void merge(const Shard& shard, Algo::Result* result, int algoIndex) override;
  void reportMetrics(JobMetrics& metrics) override;

  // Records `"<driver command line> --algo <argv...>"` in the header.
  void buildCommandLine(int argc, char** argv);
  // modelSupplied, when not empty, goes into the record as what a model file added.
  void addCommandLineHeader(const std::string& commandLine, const std::string& modelSupplied = "");

  // False, changing nothing, when no annotation builder suits this algorithm for `id`.
  bool enableInfoAnnotation(const char* id);
  bool enableFormatAnnotation(const char* id);
  bool disableInfoAnnotation(const char* id);
  bool disableFormatAnnotation(const char* id);
  // Entries in order: "" skipped, "none" clears both sets, "!ID" disables, else enables.
  // Every unknown ID is printed; then std::invalid_argument ": unknown annotations".
  void parseAnnotations(const std::vector<std::string>& list);
  // One annotator per chosen builder, enabled IDs handed to it, header lines added.
  void initAnnotators();
  // "low-high/step" items (N alone is N-N+1), ascending; INT_MAX closes the list. A
  // null text gives INT_MAX alone. False on a malformed list (the caller reports it).
  static bool parseGQBands(std::vector<int>& bands, const char* text);
  // Tab-separated "group<TAB>sample..." lines into splitGroups.
  void loadSplitConfig(const char* path);
  // A GVCFWriter (no groups, or a partial output) or a VCFSplitWriter, opened on the
  // output path. The caller owns it.
  static VCFWriter* createVCFWriter(const std::string& algoName, const std::string& outputPath,
                                    const std::map<std::string, std::vector<std::string>>& splitGroups,
                                    VCFHeader& header, const GenomeIndex::Param& param);
  // Joins the partial outputs of a sharded run (in order) into outputPath.
  void initMerge(int argc, char** argv);
  // Handles "--model PATH" / "--model=PATH": reads the model file, checks its
  // algo_name, records its model_ID, and replaces the model option in argc/argv by the
  // model's algo_param options. algo_param is data, not a command line: it must hold
  // "--option value" or "--option=value" pairs of options named in `tuningOptions`
  // only; anything else (positional arguments, --model, --merge, inputs, outputs or
  // any undeclared option) is refused, so a model file cannot redirect what a run
  // reads or writes.
  void loadModelHeader(int& argc, char**& argv, const std::set<std::string>& tuningOptions);

  VCFHeader header;
  std::vector<Annotator*> annotators;
  std::set<std::string> infoAnnotations;
  std::set<std::string> formatAnnotations;
  std::vector<std::string> samples;
  std::vector<int> columnToSample;
  std::vector<int> sampleToColumn;
  double callConf = 30.0;
  double emitConf = 30.0;
  int emitMode = kEmitVariant;
  int genotypeModel = 0;  // 0 coalescent, 1 multinomial
  int variantTypes = kVariantSNP | kVariantIndel;
  VCFWriter* writer = nullptr;
  std::vector<int> gqBands;
  std::vector<std::string> inputFiles;
  std::string outputPath;
  std::string dbsnpPath;
  std::map<std::string, std::vector<std::string>> splitGroups;
  VCFCache* dbsnp = nullptr;
  VCFCache* given = nullptr;
  GenotypePriors priors;
  std::string modelPath;
  std::string modelId;
  std::vector<std::string> modelParams;  // option/value texts the model supplied
  std::vector<char*> modelArgs;          // argv with the model option replaced

 private:
  std::string commandLine_;
  std::vector<std::string> modelArgStore_;
  bool toggle(const AnnotationRegistry& registry, std::set<std::string>& enabled, const char* id, bool on);
};

}  // namespace galvorin
