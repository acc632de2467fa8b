#include "algo/learn/revedovivuduz.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/algo.h"
#include "algo/command_line_header.h"
#include "algo/learn/feature_vector.h"
#include "algo/learn/germline_features.h"
#include "algo/learn/germline_model.h"
#include "algo/learn/tree_model.h"
#include "algo/calling/sharded_vcf_output.h"
#include "base/error_catalog.h"
#include "base/options.h"
#include "base/run_files.h"
#include "base/text.h"
#include "base/timers.h"
#include "readdata/stream/io_handle.h"
#include "readdata/vcf/genome_index.h"
#include "readdata/vcf/vcf_cache.h"
#include "readdata/vcf/vcf_header.h"
#include "readdata/vcf/vcf_parser.h"
#include "readdata/vcf/vcf_record.h"
#include "readdata/vcf/vcf_writer.h"

namespace galvorin {
namespace learn {

int modelClass(const double* p) {
  int best = -1;
  for (int c = 0; c < 4; ++c)
    if (!std::isnan(p[c]) && (best < 0 || p[c] > p[best])) best = c;
  return best < 0 ? 0 : best;
}

namespace {

std::string genotypeText(const VCFRecord& r, const std::string& sample) {
  const std::vector<std::string>& gt = r.getFormat(sample, "GT");
  if (gt.empty()) return "./.";
  std::string s = gt[0];
  for (size_t i = 1; i < gt.size(); ++i) s += "," + gt[i];
  return s;
}

}  // namespace

void recountAlleles(VCFRecord& r, const std::vector<std::string>& samples) {
  std::vector<int> ac(r.alts.size(), 0);
  int an = 0;
  for (const std::string& s : samples) {
    for (const std::string& gt : r.getFormat(s, "GT")) {
      size_t i = 0;
      while (i < gt.size()) {
        size_t j = i;
        while (j < gt.size() && gt[j] != '/' && gt[j] != '|') ++j;
        const std::string allele = gt.substr(i, j - i);
        i = j + 1;
        if (allele.empty() || allele == ".") continue;
        const long a = std::strtol(allele.c_str(), nullptr, 10);
        ++an;
        if (a >= 1 && static_cast<size_t>(a) <= ac.size()) ++ac[static_cast<size_t>(a - 1)];
      }
    }
  }
  // Only what the record carries is rewritten, in the caller's own formats.
  const bool hasAc = r.infoMap.count("AC") != 0, hasAf = r.infoMap.count("AF") != 0;
  if (r.infoMap.count("AN")) {
    r.infoMap.erase("AN");
    r.addInfo("AN", "%d", an);
  }
  r.infoMap.erase("AC");
  r.infoMap.erase("AF");
  for (int c : ac) {
    if (hasAc) r.addInfo("AC", "%d", c);
    if (hasAf && an > 0) r.addInfo("AF", "%.3f", static_cast<double>(c) / an);
  }
}

namespace {

// The alternate allele a class-1 (0/x) or class-2 (x/x) verdict names: the caller's
// own (the lowest non-reference allele of its genotype, so 0/2 stays a call of allele
// 2), or 1 when the genotype has none (0/0, ./.).
long verdictAllele(const std::string& genotype) {
  long alt = -1;
  size_t i = 0;
  while (i <= genotype.size()) {
    size_t j = i;
    while (j < genotype.size() && genotype[j] != '/' && genotype[j] != '|') ++j;
    const std::string allele = genotype.substr(i, j - i);
    i = j + 1;
    if (allele.empty() || allele == "." || allele == "0") continue;
    char* end = nullptr;
    const long a = std::strtol(allele.c_str(), &end, 10);
    if (*end || a <= 0) continue;
    if (alt < 0 || a < alt) alt = a;
  }
  return alt > 0 ? alt : 1;
}

}  // namespace

void applyVerdict(VCFRecord& r, const std::vector<std::string>& samples, int cls, double prob0) {
  const std::string& sample = samples.front();
  const std::string before = genotypeText(r, sample);
  if (before != "1/2" && (cls == 1 || cls == 2)) {
    const long alt = verdictAllele(before);
    std::vector<std::string>& gt = r.formatMap[sample]["GT"];
    const std::string a = std::to_string(alt);
    gt.assign(1, cls == 1 ? "0/" + a : a + "/" + a);
    if (genotypeText(r, sample) != before) recountAlleles(r, samples);
  }
  if (cls == 0) {
    // A rejected call has not passed every filter.
    r.filters.erase("PASS");
    r.filters.insert("MLrejected");
  }
  r.infoMap.erase("ML_PROB");
  r.addInfo("ML_PROB", "%.2f", prob0);
}

namespace {

// What the output header says the model changed in the records.
const char* const kRewrittenDescription =
    "\"The first sample's GT follows the model's class (1: 0/x, 2: x/x, x its lowest alternate allele) unless it is "
    "1/2; where it changed, AC, AF and "
    "AN are recounted from the new genotypes. PL, GQ, MLEAC and MLEAF are the caller's, from its likelihoods\"";

// Records this far around a step are read so that the step's records see their
// neighbours (the widest neighbour window).
constexpr Locus kMargin = 1000;

class REVEdoviVuduz : public Algo {
 public:
  class Engine;
  struct Result : Algo::Result {
    ShardedVcfOutput::File file;
  };

  REVEdoviVuduz(RunContext* context, int argc, char** argv) : Algo(context, argc, argv) {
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
    commandLine_ = quotedCommandLine(context_, argc, argv);

    FAHandle* reference = context_ ? context_->reference : nullptr;
    int index = 0;
    for (int c; (c = options.parse(argc, argv, &index)) != -1;) {
      if (c == 'm') {
        modelPath_ = optarg;
        struct stat st;
        if (stat(modelPath_.c_str(), &st) != 0) throw std::invalid_argument(name_ + ": Cannot access the model file");
      } else if (c == 'v') {
        inputPath_ = optarg;
        // Strict: records on a contig the reference lacks would never be walked, and
        // so would be missing from the copy.
        if (!checkVcfContigs(reference, inputPath_.c_str(), true))
          throw std::invalid_argument(name_ + ": Contigs in vcf " + inputPath_ + " are not compatible with reference");
      } else {
        throw std::invalid_argument(name_ + ": unkown option");
      }
    }
    if (optind >= argc) throw std::invalid_argument(name_ + ":missing output file");
    if (optind + 1 < argc) throw std::invalid_argument(name_ + ": extra argument after output");
    if (!reference) throw std::invalid_argument(formatError("%s: Missing reference", name_.c_str()));
    outputPath_ = argv[optind];
    if (inputPath_.empty()) throw std::invalid_argument(name_ + ": no vcf file for analysis");
    if (modelPath_.empty()) throw std::invalid_argument(name_ + ": no model file is provided");

    model_ = loadGermlineModel(modelPath_, name_);
    // Loaded once and shared: a text that does not describe a 4-class model reading
    // its list's columns is refused here, before any output exists.
    snpClassifier_ = loadGermlineClassifier(name_, false, model_.snpModel, model_.snpFeatures);
    indelClassifier_ = loadGermlineClassifier(name_, true, model_.indelModel, model_.indelFeatures);

    input_.reset(new VCFCache(inputPath_.c_str(), GenomeIndex::Param()));
    // A header without sample columns reads as incomplete; it is refused below.
    const bool headerRead = input_->readHeader(header_);
    if (!model_.modelId.empty()) {
      size_t cursor = 0;
      const char* id = header_.getOther("GalvorinModelID", cursor);
      if (!id)
        throw std::invalid_argument(name_ +
                                    ": The Lumenvar output VCF does not contain a model ID. Please include the model "
                                    "file when running Lumenvar. " + inputPath_ +
                                    " has no ##GalvorinModelID line: call with --algo Lumenvar --model " + modelPath_ +
                                    ".");
      if (model_.modelId != id)
        throw std::invalid_argument(name_ + ": The Model ID does not match. Please check your VCF input.");
    }
    if (header_.samples.empty()) throw std::invalid_argument(name_ + ": input VCF has no sample column");
    if (!headerRead) throw std::invalid_argument(name_ + ": Failed to read the header of " + inputPath_);
    {
      VCFHeader first;
      std::vector<char> buffer;
      if (const VCFCache::Event* e = input_->readFirstEvent(first, buffer)) {
        VCFRecord r;
        parseVcfRecord(*e, header_, r);
        const std::vector<std::string>& gt = r.getFormat(header_.samples.front(), "GT");
        std::string text = gt.empty() ? "./." : gt[0];
        for (size_t i = 1; i < gt.size(); ++i) text += "," + gt[i];
        size_t separators = 0;
        for (char ch : text) separators += ch == '/' || ch == '|';
        if (separators != 1) throw std::invalid_argument(name_ + ": only accept diploid calls ");
      }
    }
    const char *number = nullptr, *type = nullptr, *description = nullptr;
    dbFlag_ = header_.getInfo("DB", number, type, description) ? 1 : 0;

    declareInput(inputPath_);
    declareInput(modelPath_);
    for (const char* suffix : {"", ".tbi", ".idx"}) declareOutput(outputPath_ + suffix);
  }

  void prepare() override {
    // Every run mode is taken: a run without walkers writes the header alone.
    if (context_ && context_->mode == kModeHelp) return;
    VCFHeader out;
    if (!input_->readHeader(out)) throw std::runtime_error(name_ + ": Failed to read the header of " + inputPath_);
    out.addLine("FILTER", "MLrejected", "Description", "\"Rejected by machine learning model\"", nullptr);
    out.addInfo("ML_PROB", "1", "Float", "\"Machine learning reject probability\"");
    out.addLine(name_.c_str(), "GT", "Description", kRewrittenDescription, nullptr);
    addCommandLineRecord(out, name_, commandLine_);
    output_.open(context_, name_, outputPath_, out);
  }

  void merge(const Shard&, Algo::Result* result, int) override {
    if (!result) return;
    std::unique_ptr<Algo::Result> owned(result);
    auto* r = dynamic_cast<Result*>(result);
    if (!r) throw std::logic_error(name_ + ": shard result of another kind");
    output_.append(r->file);
  }

  Algo::Engine* createEngine(RunContext* walkerContext, int) override;

  void finish() override {
    if (!output_.isOpen()) return;
    output_.close();
    std::fprintf(stderr, "Output File %s is produced\n", outputPath_.c_str());
  }

  // A record's features reach 1000 bases each way and every step reads that far
  // beyond its edges, so where the shards are cut changes nothing.
  bool shardIndependent() const override { return true; }

  void reportMetrics(JobMetrics& metrics) override {
    metrics["output file size"].push_back(std::to_string(static_cast<long>(IOHandle::file_size(outputPath_.c_str()))));
  }

  const VCFCache& input() const { return *input_; }
  const VCFHeader& header() const { return header_; }
  ShardedVcfOutput& output() { return output_; }
  const std::string& inputPath() const { return inputPath_; }
  const std::string& outputPath() const { return outputPath_; }
  const SnpEncoderSet& snpEncoders() const { return snpEncoders_; }
  const IndelEncoderSet& indelEncoders() const { return indelEncoders_; }
  int dbFlag() const { return dbFlag_; }
  const GermlineModel& model() const { return model_; }
  const TreeModel& classifier(bool indel) const { return indel ? indelClassifier_ : snpClassifier_; }

 private:
  std::string inputPath_, outputPath_, modelPath_, commandLine_;
  std::unique_ptr<VCFCache> input_;
  VCFHeader header_;
  SnpEncoderSet snpEncoders_;
  IndelEncoderSet indelEncoders_;
  int dbFlag_ = 0;
  GermlineModel model_;
  TreeModel snpClassifier_, indelClassifier_;
  ShardedVcfOutput output_;
};

// One walker's worker. Per step [from, to): the records of [from - 1000, to + 1000)
// become features, those starting in the step are predicted (one call per type) and
// written with their verdicts, so each record is written by the step holding its start.
class REVEdoviVuduz::Engine : public Algo::Engine {
 public:
  Engine(RunContext* walkerContext, REVEdoviVuduz* algo)
      : Algo::Engine(walkerContext, algo),
        algo_(algo),
        input_(algo->input().clone()),
        shard_(algo->output()) {}


  void beginShard() override {
    Algo::Engine::beginShard();
    const Shard& shard = context_->shard;
    shard_.begin(shard);
    input_->setContig(shard.contig);
    records_.clear();
    texts_.clear();
  }

  void process(Locus from, Locus to) override {
    start = to;
    if (to <= from) return;
    static TimerStats* const collectTimer = getTimerStats("collect_data");
    static TimerStats* const writeDataTimer = getTimerStats("write_data");
    static TimerStats* const predictTimer = getTimerStats("predict");
    static TimerStats* const getPredictTimer = getTimerStats("get_predict");
    static TimerStats* const writeVcfTimer = getTimerStats("write_vcf");

    ScopedTimer collect(collectTimer);
    const Locus lo = from <= kMargin ? 0 : from - kMargin;
    const Locus hi = to > kContigEnd - kMargin ? kContigEnd : to + kMargin;
    events_.clear();
    input_->fetch(lo, hi);
    input_->getEvents(lo, hi, events_);
    if (events_.empty()) return;
    inStep_.clear();
    nextRecords_.clear();
    nextTexts_.clear();
    // Windows overlap by 2000 bases: a record parsed for the last step is taken over
    // (both lists are in file order), only the new ones are parsed.
    size_t k = 0;
    for (const VCFCache::Event* e : events_) {
      const Locus s = static_cast<Locus>(e->start);
      if (static_cast<uint64_t>(s) + kMargin < from) continue;
      text_.assign(e->line, e->samples + std::strlen(e->samplesText()));
      while (k < texts_.size() && records_[k].pos < e->start) ++k;
      size_t j = k;
      while (j < texts_.size() && records_[j].pos == e->start && texts_[j] != text_) ++j;
      if (j < texts_.size() && records_[j].pos == e->start) {
        nextRecords_.push_back(std::move(records_[j]));
        nextTexts_.push_back(std::move(texts_[j]));
        k = j + 1;
      } else {
        // The record is written out again with its verdict.
        parseVcfRecord(*e, algo_->header(), record_);
        nextRecords_.emplace_back();
        try {
          parseFeatureRecord(record_, algo_->header(), nextRecords_.back());
        } catch (const std::invalid_argument& err) {
          throw std::invalid_argument(algo_->name() + ": " + algo_->inputPath() + ": " + err.what());
        }
        nextTexts_.push_back(text_);
      }
      if (s >= from && s < to) inStep_.push_back({e, nextRecords_.size() - 1, false, 0});
    }
    records_.swap(nextRecords_);
    texts_.swap(nextTexts_);
    setDbPresent(records_, algo_->dbFlag());
    computeNeighbourFeatures(records_);
    collect.stop();

    ScopedTimer writeData(writeDataTimer);
    for (int t = 0; t < 2; ++t) {
      matrix_[t].clear();
      rows_[t] = 0;
    }
    for (Row& row : inStep_) {
      FeatureRecord& copy = copy_;
      copy = records_[row.record];
      encodeCategories(copy, algo_->snpEncoders(), algo_->indelEncoders());
      // Values only: every record of a kind has the same names, resolved once.
      assembleFeatureVector(copy, false);
      row.indel = copy.indel;
      const int t = copy.indel ? 1 : 0;
      if (!resolved_[t]) {
        columnsOf_[t] = featureColumns(t ? algo_->model().indelFeatures : algo_->model().snpFeatures, t == 1);
        resolved_[t] = true;
      }
      appendFeatureColumns(copy, matrix_[t], columnsOf_[t]);
      row.index = rows_[t]++;
    }
    writeData.stop();

    ScopedTimer predict(predictTimer);
    for (int t = 0; t < 2; ++t) {
      probs_[t].clear();
      if (rows_[t] > 0)
        algo_->classifier(t == 1).predict(matrix_[t].data(), rows_[t], matrix_[t].size() / rows_[t], probs_[t]);
    }
    predict.stop();

    {
      ScopedTimer getPredict(getPredictTimer);
      for (int t = 0; t < 2; ++t)
        if (probs_[t].size() != rows_[t] * 4) throw std::logic_error(algo_->name() + ": wrong prediction result");
    }

    ScopedTimer writeVcf(writeVcfTimer);
    VCFWriter& writer = shard_.writer();
    IOHandle* out = nullptr;
    const std::vector<std::string>& samples = algo_->header().samples;
    for (const Row& row : inStep_) {
      // Each record its own row: a SNP and an indel at one start keep their own verdicts.
      const double* p = &probs_[row.indel ? 1 : 0][row.index * 4];
      parseVcfRecord(*row.event, algo_->header(), record_);
      applyVerdict(record_, samples, modelClass(p), p[0]);
      out = shard_.output();
      VCFWriter::IndexGuard guard(writer, static_cast<uint32_t>(row.event->start),
                                  static_cast<uint32_t>(row.event->end));
      record_.write(out, samples);
    }
    if (out && out->error())
      throw std::runtime_error(algo_->name() + ": Failed to write to file " + shard_.path() + ", " + out->error_string());
  }

  Algo::Result* endShard() override {
    auto r = std::make_unique<Result>();
    shard_.end(r->file);
    return r.release();
  }

 private:
  struct Row {
    const VCFCache::Event* event;
    size_t record;  // in records_
    bool indel;
    size_t index;  // row of its type's matrix
  };

  REVEdoviVuduz* algo_;
  std::unique_ptr<VCFCache> input_;
  ShardedVcfOutput::Shard shard_;
  std::vector<const VCFCache::Event*> events_;
  // The records of the last window, raw features (before the neighbour pass) with the
  // line each came from, in file order.
  std::vector<FeatureRecord> records_, nextRecords_;
  std::vector<std::string> texts_, nextTexts_;
  std::string text_;
  std::vector<Row> inStep_;
  VCFRecord record_;
  std::vector<double> matrix_[2], probs_[2];
  size_t rows_[2] = {0, 0};
  FeatureRecord copy_;
  // Vector positions of the SNP and the INDEL list, found at the first row of the kind
  // (where an unknown name fails).
  std::vector<int32_t> columnsOf_[2];
  bool resolved_[2] = {false, false};
};

Algo::Engine* REVEdoviVuduz::createEngine(RunContext* walkerContext, int) { return new Engine(walkerContext, this); }

[[maybe_unused]] TemplateAlgoBuilder<REVEdoviVuduz> revedovivuduz("REVEdoviVuduz", "Lumenvar");

}  // namespace
}  // namespace learn
}  // namespace galvorin
