// VIRizodApply: a tumor/normal VCF copied with the learned filter's verdict on every
// record (INFO ML_PROB, FILTER MLrejected or PASS). The driver's traversal only walks
// the input region by region: every engine rewrites the records of its shard into a
// shard file, each record written by the step holding its start, and the shard files
// are appended in genome order. Two lines on standard output say where the output went
// and how many records passed.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/algo.h"
#include "algo/command_line_header.h"
#include "algo/mlfilter/variant_model.h"
#include "algo/mlfilter/virizod.h"
#include "algo/calling/sharded_vcf_output.h"
#include "base/error_catalog.h"
#include "base/options.h"
#include "readdata/reference/fasta.h"
#include "readdata/stream/io_handle.h"
#include "readdata/vcf/genome_index.h"
#include "readdata/vcf/vcf_cache.h"
#include "readdata/vcf/vcf_header.h"
#include "readdata/vcf/vcf_record.h"
#include "readdata/vcf/vcf_writer.h"

namespace galvorin {
namespace {

class VIRizodApplyAlgo : public Algo {
 public:
  class Engine;
  // Carries one shard's output from endShard to merge. It owns the counts, so they are freed
  // together with it once merge has added them up.
  struct Result : Algo::Result {
    ShardedVcfOutput::File file;
    std::unique_ptr<VariantModel::Result> counts;
  };

  // In help mode the constructor stops after printing, so input_ and model_ stay null and the
  // later calls must not touch them.
  VIRizodApplyAlgo(RunContext* context, int argc, char** argv) : Algo(context, argc, argv) {
    static const OptionDescriptor kOptions[] = {
        {"model", required_argument, 'm', "Model File"},
        {"vcf", required_argument, 'v', "Input VCF file for model prediction"},
        {nullptr, 0, 0, nullptr},
    };
    OptionSet options(kOptions);
    if (helpMode()) {
      std::fprintf(stderr,
                   "Usage for %s: \n driver -r reference.fasta [driver_options] \\\n"
                   "        --algo %s [algo_options] --vcf/v input.vcf \\\n"
                   "        --model/-m model.file output.vcf \n\n",
                   name_.c_str(), name_.c_str());
      options.printHelp(stderr, "Options for %s:\n", name_.c_str());
      return;
    }
    // Taken before parsing, because getopt may reorder argv and the header record would then
    // differ from what was typed.
    commandLine_ = quotedCommandLine(context_, argc, argv);
    FAHandle* reference = context_ ? context_->reference : nullptr;
    int index = 0;
    for (int c; (c = options.parse(argc, argv, &index)) != -1;) {
      if (c == 'm') {
        modelPath_ = optarg;
        // F_OK tests only that the path exists. Unreadable or malformed content shows up later,
        // when the model is built.
        if (access(modelPath_.c_str(), F_OK) != 0) throw std::invalid_argument(name_ + ": Cannot access the model file");
      } else if (c == 'v') {
        inputPath_ = optarg;
        // Not strict: a contig the reference lacks is warned about at prepare.
        if (!checkVcfContigs(reference, inputPath_.c_str(), false))
          throw std::invalid_argument(name_ + ": Contigs in vcf " + inputPath_ + " are not compatible with reference");
      } else {
        throw std::invalid_argument(name_ + ": unkown option");
      }
    }
    // After parsing, optind is the first argument that is not an option, and exactly one must
    // remain. With argc 6, optind 5 is accepted, 6 means no output was given and 4 means there is
    // one too many.
    if (optind >= argc) throw std::invalid_argument(name_ + ":missing output file");
    if (optind + 1 < argc) throw std::invalid_argument(name_ + ": extra argument after output");
    if (!reference) throw std::invalid_argument(formatError("%s: Missing reference", name_.c_str()));
    outputPath_ = argv[optind];
    if (inputPath_.empty()) throw std::invalid_argument(name_ + ": no vcf file for analysis");
    if (modelPath_.empty()) throw std::invalid_argument(name_ + ": no model file is provided");

    input_.reset(new VCFCache(inputPath_.c_str(), GenomeIndex::Param()));
    if (!input_->readHeader(header_))
      throw std::invalid_argument(name_ + ": Failed to read the header of " + inputPath_);
    // header_ has to be filled before the model is built, since the features are compiled against
    // the headers listed here. inputs_.inputs stays empty because nothing is trained.
    inputs_.headers.push_back(&header_);
    model_ = std::make_unique<VIRizodApply>(&inputs_, modelPath_);

    declareInput(inputPath_);
    declareInput(modelPath_);
    // The index names are declared beside the output: out.vcf also claims out.vcf.tbi and
    // out.vcf.idx.
    for (const char* suffix : {"", ".tbi", ".idx"}) declareOutput(outputPath_ + suffix);
  }

  void prepare() override {
    // Every run mode is taken: a run without walkers writes the header alone.
    if (context_ && context_->mode == kModeHelp) return;
    warnUnwalkedContigs();
    // A second copy of the header takes the added lines. header_ stays as read, because the model
    // was compiled against it and the engines take their sample names from it.
    VCFHeader out;
    if (!input_->readHeader(out)) throw std::runtime_error(name_ + ": Failed to read the header of " + inputPath_);
    out.addLine("FILTER", "MLrejected", "Description", "\"Rejected by machine learning model\"", nullptr);
    out.addInfo("ML_PROB", "1", "Float", "\"Machine learning probability\"");
    addCommandLineRecord(out, name_, commandLine_);
    // The header is handed over here, so every line must have been added to it before this call.
    output_.open(context_, name_, outputPath_, out);
    model_->reset();
  }

  Algo::Engine* createEngine(RunContext* walkerContext, int) override;

  void merge(const Shard&, Algo::Result* result, int) override {
    if (!result) return;
    // Ownership is taken before the type check, so the result is freed on the throwing path too. r
    // only points into owned.
    std::unique_ptr<Algo::Result> owned(result);
    auto* r = dynamic_cast<Result*>(result);
    if (!r) throw std::logic_error(name_ + ": shard result of another kind");
    output_.append(r->file);
    model_->merge(r->counts.get());
  }

  void finish() override {
    // The output is not open when prepare returned early, as it does in help mode, and then there
    // is nothing to close or report.
    if (!output_.isOpen()) return;
    output_.close();
    std::printf("Output File %s is produced\n", outputPath_.c_str());
    std::fflush(stdout);
    std::printf("%s\n", model_->summary().c_str());
    std::fflush(stdout);
  }

  // An engine carries nothing from one shard to the next: beginShard sets the contig, starts a new
  // shard file and clears the counts.
  bool shardIndependent() const override { return true; }

  void reportMetrics(JobMetrics& metrics) override {
    metrics["output file size"].push_back(std::to_string(static_cast<long>(IOHandle::file_size(outputPath_.c_str()))));
  }

  const VCFCache& input() const { return *input_; }
  const VCFHeader& header() const { return header_; }
  ShardedVcfOutput& output() { return output_; }
  VIRizodApply& model() const { return *model_; }

 private:
  // Records on a contig the reference lacks are never walked, so they would vanish
  // from the copy without a word: name each such contig and its record count.
  void warnUnwalkedContigs() {
    // Without a reference there is no contig list to compare with, so no warning can be given.
    if (!context_ || !context_->reference) return;
    std::vector<Contig> refContigs;
    std::map<std::string, int> refIndex;
    context_->reference->getContigs(refContigs, refIndex);
    std::unique_ptr<VCFCache> reader;
    for (const Contig& c : input_->getContigs()) {
      if (!c.name || refIndex.count(c.name)) continue;
      // Cloned at the first contig that needs it, so a fully matching input costs nothing and
      // input_ keeps its own position for the engines to clone.
      if (!reader) reader = input_->clone();
      reader->setContig(c.name);
      size_t records = 0;
      std::vector<const VCFCache::Event*> events;
      constexpr Locus kChunk = 1u << 24;
      // Counting in chunks of 16777216 bases limits how many events are held at once. The 64-bit
      // counter keeps from + kChunk from wrapping near the end of the range, where b is clamped to
      // kContigEnd.
      for (uint64_t from = 0; from < kContigEnd; from += kChunk) {
        const Locus a = static_cast<Locus>(from);
        const Locus b = from + kChunk >= kContigEnd ? kContigEnd : static_cast<Locus>(from + kChunk);
        events.clear();
        reader->fetch(a, b);
        reader->getEvents(a, b, events);
        // A record crossing a chunk border can be returned by both chunks. It counts only where it
        // starts: one starting at 16777210 is counted in the first chunk and not in the second.
        for (const VCFCache::Event* e : events) records += static_cast<Locus>(e->start) >= a;
        // A contig of 40000000 bases ends with the third chunk, whose b is 50331648. A length of 0
        // gives no bound, so the scan goes on to kContigEnd.
        if (c.length && b >= c.length) break;
      }
      std::fprintf(stderr, "%s: warning: %s: contig %s is not in the reference; its %zu records are not written\n",
                   name_.c_str(), inputPath_.c_str(), c.name, records);
    }
  }

  std::string inputPath_, outputPath_, modelPath_, commandLine_;
  std::unique_ptr<VCFCache> input_;
  VCFHeader header_;
  ModelInputs inputs_;
  // Declared after header_ and inputs_, which it was built from, so it is destroyed before them.
  std::unique_ptr<VIRizodApply> model_;
  ShardedVcfOutput output_;
};

// One walker's worker: per step the records starting in it are scored and written,
// so a record reaching into the next step or shard is written once.
class VIRizodApplyAlgo::Engine : public Algo::Engine {
 public:
  // Each engine gets its own reader and model clone, so walkers do not share a read position or
  // pass counts. The algorithm must outlive its engines, which keep a pointer to it.
  Engine(RunContext* walkerContext, VIRizodApplyAlgo* algo)
      : Algo::Engine(walkerContext, algo),
        algo_(algo),
        input_(algo->input().clone()),
        shard_(algo->output()),
        model_(algo->model().clone()) {}

  void beginShard() override {
    Algo::Engine::beginShard();
    const Shard& shard = context_->shard;
    input_->setContig(shard.contig);
    shard_.begin(shard);
    model_->reset();
  }

  void process(Locus from, Locus to) override {
    // Moved on before the early return, so an empty step still advances the position.
    start = to;
    if (to <= from) return;
    events_.clear();
    input_->fetch(from, to);
    input_->getEvents(from, to, events_);
    VCFWriter& writer = shard_.writer();
    IOHandle* out = nullptr;
    const std::vector<std::string>& samples = algo_->header().samples;
    for (const VCFCache::Event* e : events_) {
      // With steps 900 to 1000 and 1000 to 1100, a record starting at 995 and ending at 1005
      // passes this test in the first step and is skipped in the second.
      if (static_cast<Locus>(e->start) < from) continue;
      record_.clear();
      model_->apply(e, record_);
      out = shard_.output();
      // The guard lives until the end of the iteration, so it spans the whole write of the record
      // whose start and end it was given.
      VCFWriter::IndexGuard guard(writer, static_cast<uint32_t>(e->start), static_cast<uint32_t>(e->end));
      record_.write(out, samples);
    }
    // Checked once per step, not per record. out stays null when no record started in the step,
    // and then nothing was written that could have failed.
    if (out && out->error())
      throw std::runtime_error(algo_->name() + ": Failed to write to file " + shard_.path() + ", " + out->error_string());
  }

  // The shard file is ended before the counts are collected, and release passes ownership of both
  // to merge.
  Algo::Result* endShard() override {
    auto r = std::make_unique<Result>();
    shard_.end(r->file);
    r->counts.reset(model_->makeResult());
    return r.release();
  }

 private:
  VIRizodApplyAlgo* algo_;
  std::unique_ptr<VCFCache> input_;
  ShardedVcfOutput::Shard shard_;
  std::unique_ptr<VariantModel> model_;
  std::vector<const VCFCache::Event*> events_;
  VCFRecord record_;
};

// Defined down here because it needs the complete Engine type, which the class above only
// declares.
Algo::Engine* VIRizodApplyAlgo::createEngine(RunContext* walkerContext, int) {
  return new Engine(walkerContext, this);
}

[[maybe_unused]] TemplateAlgoBuilder<VIRizodApplyAlgo> virizodApply("VIRizodApply", "Somarix");

}  // namespace
}  // namespace galvorin
