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
// arguments, its option parsing (then initMerge in merge mode, which records the
// partial files there, which prepare() joins: the whole job of a merge run),
// parseAnnotations, parseGQBands and loadSplitConfig. prepare() completes and writes
// the header, builds the annotators, opens the writer and makes the shard directory
// (see shardDirectory); each walker's Engine (below) writes one temporary VCF per
// shard; merge() appends each in genome order and deletes it; finish() closes the
// output and removes the shard directory. The output and its index are written under
// temporary names (VCFWriter::openOutput) and take their names only when the run
// succeeds: a failed or interrupted run leaves an earlier file of the name as it was.
// The recorded command line has its credentials masked, and a header value with a
// control character (a model file's model_ID, ...) is refused.
//
// Errors: configuration errors throw std::invalid_argument whose text begins with the
// algorithm name; where one run can hold several faults (unknown annotations, split
// groups) each is printed to standard error first, then one collective error follows.
//
// Thread-safety: during the traversal the object is read-only to the engines; merge()
// runs on the merger thread, finish() and reportMetrics() after the walkers.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "algo/algo.h"
#include "algo/calling/annotation.h"
#include "algo/calling/genotype.h"
#include "algo/shard_directory.h"
#include "readdata/vcf/genome_index.h"
#include "readdata/vcf/gvcf_writer.h"
#include "readdata/vcf/vcf_cache.h"
#include "readdata/vcf/vcf_header.h"
#include "readdata/vcf/vcf_record.h"

namespace galvorin {

class FAHandle;
class VCFWriter;

// Emit modes of the callers.
enum EmitMode : int { kEmitVariant = 0, kEmitConfident = 1, kEmitAll = 2, kEmitGVCF = 3 };

// Variant-type bits (Allele::variantType).
enum VariantTypeBit : int { kVariantSNP = 1, kVariantIndel = 2, kVariantMNP = 4, kVariantBreakend = 8 };

// The assembly name a reference path suggests ("hg19", "b37", "hg38", ...; "unknown").
const char* guessAssembly(const char* text);

class VariantCallAlgo : public Algo {
 public:
  class Engine;
  class Result;

  VariantCallAlgo(RunContext* context, const char* name);
  ~VariantCallAlgo() override;

  void prepare() override;
  void finish() override;
  void merge(const Shard& shard, Algo::Result* result, int algoIndex) override;
  void reportMetrics(JobMetrics& metrics) override;

  // Whether a given record's REF (`ref`) is not the reference's bases (`bases`, from
  // the record's start on, `available` of them); N on either side matches anything.
  static bool givenRefDiffers(const char* ref, const char* bases, size_t available);
  // Counts such a record (--given): the callers call and write the reference's bases,
  // so finish() says how many records were changed.
  void countGivenRefMismatch() const { ++givenRefMismatches_; }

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
  // --merge mode: records the partial outputs of a sharded run (in order), which
  // prepare() joins into outputPath (non-traversal mode), after the run has checked
  // its outputs against its inputs.
  void initMerge(int argc, char** argv);
  // The output (with its index) and, in a split run, each group's output.
  std::vector<std::string> outputFiles() const override;
  // The dbSNP, given-alleles, model, split-config and partial files, and what the
  // caller declared.
  std::vector<std::string> inputFiles() const override;
  // Handles "--model PATH" / "--model=PATH": reads the model file, checks its
  // algo_name, records its model_ID, and replaces the model option in argc/argv by the
  // model's algo_param options. algo_param is data, not a command line: it must hold
  // "--option value" or "--option=value" pairs of options named in `tuningOptions`
  // only; anything else (positional arguments, --model, --merge, inputs, outputs or
  // any undeclared option) is refused, so a model file cannot redirect what a run
  // reads or writes.
  void loadModelHeader(int& argc, char**& argv, const std::set<std::string>& tuningOptions);
  // Where the engines create their shard files: the job directory, or when the run has
  // none, a private directory (mode 0700) made beside the output by prepare() and
  // removed by finish(). Empty before prepare().
  const std::string& shardDirectory() const { return shardDir_.path(); }
  // The merger's own reference reader in a gVCF run with a reference (null otherwise):
  // the engines drop the bases of their edge blocks only when the merger can read them
  // again (edge_block_bases.h).
  FAHandle* blockReference() const { return blockReference_.get(); }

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
  std::vector<std::string> reportedInputs;  // variant files read, reported in the job metrics
  std::string outputPath;
  std::string writtenPath_;  // see writtenOutput()
  // Set before prepare() when the output is a temporary file the run reads again
  // itself: it is then written in place instead of taking its name at the run's end.
  bool intermediateOutput = false;
  // Where the output's bytes are after finish and until the run commits its outputs
  // (a kept output's temporary name, else outputPath): what the run reads again.
  const std::string& writtenOutput() const { return writtenPath_; }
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
  mutable std::atomic<uint64_t> givenRefMismatches_{0};  // counted by the engines
  std::string commandLine_;
  ShardDirectory shardDir_;
  std::unique_ptr<FAHandle> blockReference_;
  std::string splitConfigPath_;
  bool mergeMode_ = false;
  std::vector<std::string> mergePartials_;
  void mergePartials();
  std::vector<std::string> modelArgStore_;
  bool toggle(const AnnotationRegistry& registry, std::set<std::string>& enabled, const char* id, bool on);
};

// The per-walker engine of a caller. Per shard it writes one temporary VCF (created
// at the shard's first line, exclusively, named after the output and the shard number, in the job directory or,
// without one, in the caller's private directory beside the output), folds reference
// sites into GQ blocks (gVCF mode), and hands the file with its index piece and its
// edge blocks to the merger: nothing (a null result) for a shard that wrote no line,
// unless its edge blocks (gVCF) or its empty piece (a partial output) say something.
//
// Blocks: `block` is the open block; `firstBlock` the first block completed in the
// shard, held back (never written to the shard file) so that the merger can join it
// with the previous shard's last one; start = ~0u there means none yet. After a
// variant record the annotation pass leaves `block` with start = the record's end and
// end = its position (end < start), which addRefSites reads as "covered up to start".
//
// A derived engine implements process(): per site it calls calcAlleleCounts (defined
// with the models in algo/vcall/allele_count.cpp), the annotation pass
// (AnnotationContext::annotate) for what it emits, and addRefSites for reference
// stretches in gVCF mode, in increasing position order.
class VariantCallAlgo::Engine : public Algo::Engine {
 public:
  Engine(RunContext* walkerContext, VariantCallAlgo* algo);
  ~Engine() override;

  void beginShard() override;
  Algo::Result* endShard() override;
  // Writes the line and its index entry; a stream error throws std::runtime_error
  // "<algo>: failed to write to temp file" (after perror of the path).
  virtual void writeRecord(VCFRecord& rec);

  // Reference-confidence sites [from, to): ref[i - from] the base, depth[i - from] the
  // read depth and likelihoods[(i - from) * (ploidy + 1) ...] the genotype log10
  // likelihoods (hom-ref first) of position i. Positions the open block (or the last
  // record) already covers are skipped.
  void addRefSites(unsigned from, unsigned to, const char* ref, const int* depth, const double* likelihoods,
                   int ploidy);
  // The same for positions without evidence (depth 0, every likelihood 0), at a cost
  // that does not grow with the stretch: fetch(a, b, bases) gives the reference bases of
  // [a, b) for the few the block keeps.
  void addEmptySites(unsigned from, unsigned to, int ploidy,
                     const std::function<void(unsigned, unsigned, std::vector<char>&)>& fetch);
  // Closes the open block: into firstBlock when the shard has none yet, else through
  // writeBlock.
  void flushGQBlock();
  // Writes a closed block as its record: by default the record of convertGQBlock
  // through writeRecord, so that an override of writeRecord sees every line. An
  // engine whose writeRecord only writes may pass blocks to writeBlockLine instead.
  virtual void writeBlock(GQBlock& blk);

 protected:
  // The line and index entry that writeBlock's record gives through this class's
  // writeRecord, formatted straight from the block.
  void writeBlockLine(const GQBlock& blk);

 private:
  // Where the positions of [from, to) that no block or record covers yet begin (to when
  // none), with the open block made ready to take them.
  unsigned firstNewSite(unsigned from, unsigned to);
  // Closes the open block before position i and opens the GQ band of gq there.
  void openBand(unsigned i, int gq);
  // One line into the shard file with its index entry [pos, end); a stream error throws.
  void writeLine(const std::string& line, uint32_t pos, uint32_t end);
  // Creates the shard's temporary file (tempPath) and opens the writer on it.
  IOHandle* openShardFile();

 public:

  // Runs the genotype model over the site and decides what is emitted: n > 0 a call
  // with n ALTs kept, 0 nothing, -1 a reference call. Fills acResult, writes *qual
  // (unless no sample has likelihoods) and may set dropped ALTs' length to 0.
  int calcAlleleCounts(const Allele& ref, std::vector<Allele>& alts, const std::vector<GenotypeLikelihoods>& gls,
                       double* qual, int emitMode, double callConf, double emitConf, int genotypeModel, bool snp);

  VariantCallAlgo* caller() const { return static_cast<VariantCallAlgo*>(algo_); }

  VCFHeader* header;
  const std::vector<Annotator*>* annotators;
  const std::vector<std::string>* samples;
  const std::vector<int>* columnToSample;
  const std::vector<int>* sampleToColumn;
  std::string outputPath;
  std::string tempPath;
  double callConf;
  double emitConf;
  int emitMode;
  int genotypeModel;
  int variantTypes;
  VCFWriter* writer = nullptr;
  const std::vector<int>* gqBands;
  GQBlock block;
  GQBlock firstBlock;
  GenotypePriors priors;
  AlleleCountResult acResult;
  VCFRecord record;
  VCFCache* dbsnp = nullptr;
  VCFCache* given = nullptr;
  std::vector<const VCFCache::Event*> dbsnpEvents;
  uint32_t refStart = 0;
  uint32_t refEnd = 0;
  std::vector<char> refWindow;
};

// A shard's temporary file with its contig index piece and its edge blocks (head: the
// shard's first block, tail: the block open at its end). Does not delete the file;
// the merge does. tempPath is empty when the shard wrote no line and made no file.
class VariantCallAlgo::Result : public Algo::Result, public GVCFWriter::Result {
 public:
  explicit Result(std::string path) : tempPath(std::move(path)) {}
  // 1024 plus 16 bytes per position held in the two edge blocks.
  uint64_t memoryEstimate() const override;
  std::string tempPath;
  // How many reference bases head and tail held before they kept their first one only
  // (0: they keep what they hold), and the contig they are read again from.
  uint32_t headBases = 0;
  uint32_t tailBases = 0;
  std::string contig;
};

}  // namespace galvorin
