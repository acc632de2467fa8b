#include "algo/learn/zozovevuzezi.h"

#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/algo.h"
#include "algo/learn/feature_vector.h"
#include "algo/learn/germline_features.h"
#include "algo/learn/germline_model.h"
#include "algo/calling/model_file.h"
#include "algo/shard_directory.h"
#include "base/error_catalog.h"
#include "base/options.h"
#include "base/run_files.h"
#include "base/text.h"
#include "readdata/vcf/genome_index.h"
#include "readdata/vcf/vcf_cache.h"
#include "readdata/vcf/vcf_header.h"
#include "readdata/vcf/vcf_parser.h"
#include "readdata/vcf/vcf_record.h"

namespace galvorin {
namespace learn {

using nlohmann::json;

namespace {

std::string formatValue(const VCFRecord& r, const std::string& sample, const char* key) {
  auto s = r.formatMap.find(sample);
  if (s == r.formatMap.end()) return std::string();
  auto k = s->second.find(key);
  if (k == s->second.end()) return std::string();
  return joinWithChar(k->second, ',');
}

bool oneOf(const std::string& s, std::initializer_list<const char*> texts) {
  for (const char* t : texts)
    if (s == t) return true;
  return false;
}

}  // namespace

int truthLabel(const VCFRecord& truth, const VCFHeader& header) {
  const std::string& t = header.samples.at(0);
  const std::string& q = header.samples.at(1);
  const std::string qbd = formatValue(truth, q, "BD");
  if (qbd == "TP") {
    const std::string gt = formatValue(truth, q, "GT");
    return gt == "0/1" ? 1 : gt == "1/1" ? 2 : 3;
  }
  if (qbd != "FP") return -1;
  if (formatValue(truth, t, "BD") != "FN") return 0;
  const std::string tgt = formatValue(truth, t, "GT");
  if (oneOf(tgt, {"0/1", "0/2", "0|1", "1|0", "0|2", "2|0"})) return 1;
  if (oneOf(tgt, {"1/1", "2/2", "1|1", "2|2", "3|3", "3/3"})) return 2;
  if (formatValue(truth, q, "GT") == "1/2") return 3;
  return -1;
}

int labelFromInfo(const VCFRecord& call) {
  auto it = call.infoMap.find("LABEL");
  if (it == call.infoMap.end() || it->second.empty() || it->second[0].empty()) return -1;
  const char* text = it->second[0].c_str();
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (end == text || errno == ERANGE || v < INT_MIN || v > INT_MAX) throw std::invalid_argument("stol");
  return static_cast<int>(v);
}

std::string modelFileHeader(const std::tm& d) {
  char text[96];
  std::snprintf(text, sizeof text, "##Created on %d-%d-%d by Galvorin Inc \n", d.tm_year + 1900, d.tm_mon + 1,
                d.tm_mday);
  return text;
}

namespace {

std::string stringParam(const json& param, const char* key) {
  static const json kNull;
  auto it = param.is_object() ? param.find(key) : param.end();
  const json& v = param.is_object() && it != param.end() ? *it : kNull;
  if (!v.is_string()) throw std::invalid_argument(std::string("type must be string, but is ") + v.type_name());
  return v.get<std::string>();
}

std::string readWhole(const std::string& path, const std::string& algoName, const char* key) {
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    const int err = errno ? errno : ENOENT;
    throw std::runtime_error(algoName + ": cannot read the " + key + " file " + path + ": " + std::strerror(err));
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw std::runtime_error(algoName + ": cannot read the " + key + " file " + path + ": read error");
  return text.str();
}

}  // namespace

std::string packModelPayload(const json& param, const std::string& algoName) {
  if (!param.is_object() && !param.is_null())
    throw std::invalid_argument(std::string("cannot use operator[] with ") + param.type_name());
  std::string strings[5];
  const char* keys[5] = {"model_ID", "algo_name", "algo_param", "SNP_model", "INDEL_model"};
  for (int i = 0; i < 5; ++i) strings[i] = stringParam(param, keys[i]);
  json payload = json::object();
  for (int i = 0; i < 3; ++i) payload[keys[i]] = strings[i];
  for (const char* key : {"SNP_features", "INDEL_features"})
    if (param.is_object() && param.contains(key)) payload[key] = stringList(param.at(key));
  // A model text that cannot be read would pack a model that never loads.
  payload["SNP_model"] = readWhole(strings[3], algoName, "SNP_model");
  payload["INDEL_model"] = readWhole(strings[4], algoName, "INDEL_model");
  // json keeps object members in byte order of their keys; dump() is compact.
  try {
    return payload.dump();
  } catch (const json::type_error& e) {
    throw std::invalid_argument(algoName + ": a model text is not valid UTF-8");
  }
}

namespace {

// Calls are read this far around a step so that the step's calls see their neighbours
// (the widest neighbour window).
constexpr Locus kMargin = 1000;

// A FILE* that names its path in every failure.
class TableFile {
 public:
  TableFile() = default;
  ~TableFile() {
    if (f_) std::fclose(f_);
  }
  TableFile(const TableFile&) = delete;
  TableFile& operator=(const TableFile&) = delete;

  // mode "w" truncates; "r+" writes into an existing (freshly made) file. `name` is
  // the name messages give (the output's own name when `path` is its temporary one).
  bool open(const std::string& path, const char* mode, const std::string& name = "") {
    close(nullptr);
    path_ = name.empty() ? path : name;
    f_ = mode[0] == 'r' && !std::strchr(mode, '+') ? std::fopen(path.c_str(), mode) : openWriteStream(path, mode);
    if (f_) std::setvbuf(f_, nullptr, _IOFBF, 1 << 18);
    return f_ != nullptr;
  }
  bool isOpen() const { return f_ != nullptr; }
  const std::string& path() const { return path_; }
  FILE* file() const { return f_; }
  // Throws std::runtime_error "<algo>: failed to write <path>: <error>".
  void write(const char* data, size_t n, const std::string& algo) {
    if (n && (!f_ || std::fwrite(data, 1, n, f_) != n || std::ferror(f_)))
      throw std::runtime_error(algo + ": failed to write " + path_ + ": " + std::strerror(errno ? errno : EIO));
  }
  // False with errno set when the close (or an earlier write) failed.
  bool close(int* err) {
    if (!f_) return true;
    const bool bad = std::ferror(f_) != 0;
    const int rc = std::fclose(f_);
    f_ = nullptr;
    if (err) *err = bad && rc == 0 ? EIO : errno;
    return !bad && rc == 0;
  }

 private:
  FILE* f_ = nullptr;
  std::string path_;
};

class ZOZOvevuZezi : public Algo {
 public:
  // The categorical encoders, by the name the training side knows them.
  template <class T>
  using Encoder = learn::Encoder<T>;
  class Engine;
  struct Result : Algo::Result {
    std::string snpPath, indelPath;
  };

  ZOZOvevuZezi(RunContext* context, int argc, char** argv) : Algo(context, argc, argv) {
    static const OptionDescriptor kOptions[] = {
        {"truth", required_argument, 't', "Truth File"},
        {"vcf", required_argument, 'v', "Input VCF file for model prediction"},
        {"param", required_argument, 'p', "Model Parameter File"},
        {nullptr, 0, 0, nullptr},
    };
    OptionSet options(kOptions);
    if (helpMode()) {
      std::fprintf(stderr,
                   "Usage for %s: \n driver -r reference.fasta [driver_options] \\\n"
                   "        --algo %s [algo_options] --vcf/v input.vcf \\\n"
                   "        --truth/-t truth.vcf output.vcf \n\n",
                   name_.c_str(), name_.c_str());
      options.printHelp(stderr, "Options for %s:\n", name_.c_str());
      return;
    }
    std::string paramPath;
    int index = 0;
    for (int c; (c = options.parse(argc, argv, &index)) != -1;) {
      if (c == 't') {
        truthPaths_ = splitList(optarg);
      } else if (c == 'v') {
        callPaths_ = splitList(optarg);
      } else if (c == 'p') {
        paramPath = optarg;
      } else {
        throw std::invalid_argument(name_ + ": unkown option");
      }
    }
    if (optind >= argc) throw std::invalid_argument(name_ + ":missing output file");
    if (optind + 1 < argc) throw std::invalid_argument(name_ + ": extra argument after output");
    outputPath_ = argv[optind];

    const int mode = context_ ? context_->mode : kModeTraversal;
    if (mode == kModeNonTraversal) {
      packing_ = true;
      declareInput(paramPath);
      declareOutput(outputPath_);
      // Everything but the write is checked here, so that a bad parameter file or
      // missing sealing material is a start-up error; the file is written in finish,
      // once the run has checked the output against the inputs.
      const std::string problem = modelCertificateProblem();
      if (!problem.empty()) throw std::invalid_argument(name_ + ": cannot seal the model file: " + problem);
      packPayload_ = checkedPackPayload(readParam(paramPath), paramPath);
      return;
    }

    // An unreadable --param would silently give tables of other columns than the
    // model packed from the same file reads; without --param the defaults are meant.
    snpFeatures_ = defaultFeatureNames(false);
    indelFeatures_ = defaultFeatureNames(true);
    if (!paramPath.empty()) {
      declareInput(paramPath);
      const json p = readParam(paramPath);
      if (p.is_object() && p.contains("SNP_features") && p.contains("INDEL_features")) {
        inParamFile(paramPath, [&] {
          snpFeatures_ = stringList(p.at("SNP_features"));
          indelFeatures_ = stringList(p.at("INDEL_features"));
        });
      }
    }
    // Vector positions of the lists; an unknown name fails here, before any output. An
    // empty list writes no feature columns, as its header line has none.
    for (int t = 0; t < 2; ++t)
      if (!features(t == 1).empty()) columns_[t] = featureColumns(features(t == 1), t == 1);
    FAHandle* reference = context_ ? context_->reference : nullptr;
    if (!reference) throw std::invalid_argument(formatError("%s: Missing reference", name_.c_str()));

    noTruth_ = truthPaths_.empty();
    if (!noTruth_ && truthPaths_.size() != callPaths_.size())
      throw std::invalid_argument(name_ + ": Number of truth VCF files do not match number of training VCF files.");
    for (size_t i = 0; i < callPaths_.size(); ++i) {
      if (!noTruth_) truthReaders_.push_back(openInput(reference, truthPaths_[i]));
      callReaders_.push_back(openInput(reference, callPaths_[i]));
    }
    for (size_t i = 0; i < callReaders_.size(); ++i) {
      VCFHeader h;
      callReaders_[i]->readHeader(h);
      // The features read the first sample's values; a sites-only file has none.
      if (h.samples.empty())
        throw std::invalid_argument(name_ + ": " + callPaths_[i] + ": input VCF has no sample column");
      const char *number = nullptr, *type = nullptr, *description = nullptr;
      dbFlags_.push_back(h.getInfo("DB", number, type, description) ? 1 : 0);
    }
    // Checked here rather than at the first labelled call, deep in the traversal.
    for (size_t i = 0; i < truthReaders_.size(); ++i) {
      VCFHeader h;
      truthReaders_[i]->readHeader(h);
      if (h.samples.size() != 2)
        throw std::invalid_argument("truth vcf is problematic: " + truthPaths_[i] + " has " +
                                    std::to_string(h.samples.size()) +
                                    " sample columns; a truth comparison has two, the truth's and the "
                                    "calls' (e.g. TRUTH and QUERY), with FORMAT GT and BD (TP, FP or FN)");
    }

    for (int t = 0; t < 2; ++t) declareOutput(outputPath_ + (t ? ".INDEL" : ".SNP"));
  }

  void prepare() override {
    if (packing_ || outputPath_.empty()) return;
    // Under temporary names: a run that fails keeps the tables of an earlier one.
    for (int t = 0; t < 2; ++t) {
      const std::string path = outputPath_ + (t ? ".INDEL" : ".SNP");
      try {
        tableOut_[t] = OutputFile(path);
      } catch (const std::runtime_error&) {
        const int err = errno ? errno : EIO;
        const std::string folder = outputFolderProblem(path);
        throw std::invalid_argument(name_ + ": failed to create output file " + outputPath_ + ": " +
                                    std::strerror(err) + (folder.empty() ? "" : " (" + folder + ")"));
      }
      if (!tables_[t].open(tableOut_[t].writePath(), "w", path))
        throw std::invalid_argument(name_ + ": failed to create output file " + outputPath_ + ": " +
                                    std::strerror(errno));
    }
    for (int t = 0; t < 2; ++t) {
      std::string header = "TRUTH,CHROM,POS";
      for (const std::string& n : t ? indelFeatures_ : snpFeatures_) header += "," + n;
      header += '\n';
      tables_[t].write(header.data(), header.size(), name_);
    }
    shardDir_.make(context_, outputPath_, name_);
  }

  Algo::Engine* createEngine(RunContext* walkerContext, int) override;

  void merge(const Shard&, Algo::Result* result, int) override {
    if (!result) return;
    std::unique_ptr<Algo::Result> owned(result);
    auto* r = dynamic_cast<Result*>(result);
    if (!r) throw std::logic_error(name_ + ": shard result of another kind");
    append(r->snpPath, tables_[0]);
    append(r->indelPath, tables_[1]);
    for (const std::string* p : {&r->snpPath, &r->indelPath}) {
      unlink(p->c_str());
      forgetRunFile(*p);
    }
  }

  void finish() override {
    if (packing_) {
      writePackedModel();
      return;
    }
    if (!tables_[0].isOpen()) return;
    for (int t = 0; t < 2; ++t) {
      const std::string path = tables_[t].path();
      int err = 0;
      if (!tables_[t].close(&err))
        throw std::runtime_error(
            formatError("%s: Failed to close file %s: %s\n", name_.c_str(), path.c_str(), std::strerror(err)));
    }
    for (OutputFile& out : tableOut_) out.commit();
    shardDir_.remove();
  }

  // A call's features reach 1000 bases each way and every step reads that far beyond
  // its edges, so where the shards are cut changes nothing.
  bool shardIndependent() const override { return true; }

  bool noTruth() const { return noTruth_; }
  const std::vector<std::unique_ptr<VCFCache>>& callReaders() const { return callReaders_; }
  const std::vector<std::unique_ptr<VCFCache>>& truthReaders() const { return truthReaders_; }
  const std::vector<std::string>& callPaths() const { return callPaths_; }
  const std::vector<std::string>& truthPaths() const { return truthPaths_; }
  const std::vector<int>& dbFlags() const { return dbFlags_; }
  const std::vector<std::string>& features(bool indel) const { return indel ? indelFeatures_ : snpFeatures_; }
  const std::vector<int32_t>& columns(bool indel) const { return columns_[indel ? 1 : 0]; }
  const SnpEncoderSet& snpEncoders() const { return snpEncoders_; }
  const IndelEncoderSet& indelEncoders() const { return indelEncoders_; }
  const std::string& outputPath() const { return outputPath_; }
  const std::string& shardDirectory() const { return shardDir_.path(); }

 private:
  // Cut at every comma; a piece before a comma counts even when empty, a comma at the
  // very end adds none.
  static std::vector<std::string> splitList(const char* text) {
    std::vector<std::string> out;
    std::string s = text ? text : "";
    size_t at = 0;
    while (at < s.size()) {
      const size_t comma = s.find(',', at);
      if (comma == std::string::npos) {
        out.push_back(s.substr(at));
        break;
      }
      out.push_back(s.substr(at, comma - at));
      at = comma + 1;
    }
    return out;
  }

  // The JSON reader's texts name no file: they get the parameter file's name.
  template <typename F>
  void inParamFile(const std::string& path, F&& f) const {
    try {
      f();
    } catch (const std::invalid_argument& e) {
      const std::string what = e.what();
      if (what.compare(0, name_.size() + 1, name_ + ":") == 0)
        throw std::invalid_argument(what + " (parameter file " + path + ")");
      throw std::invalid_argument(name_ + ": parameter file " + path + ": " + what);
    }
  }

  json readParam(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    if (path.empty() || !in) throw std::invalid_argument(name_ + ": missing parameter file");
    std::ostringstream text;
    text << in.rdbuf();
    json value;
    inParamFile(path, [&] { value = parseJsonText(text.str()); });
    return value;
  }

  std::string checkedPackPayload(const json& param, const std::string& paramPath) const {
    std::string payload;
    inParamFile(paramPath, [&] { payload = packModelPayload(param, name_); });
    // The packed file must load as the model filter loads it: an empty or cut model
    // text would otherwise make a model file that is refused only when applied.
    const GermlineModel m = parseGermlineModel(payload, name_);
    for (const bool indel : {false, true}) {
      const char* key = indel ? "INDEL_model" : "SNP_model";
      try {
        loadGermlineClassifier(name_, indel, indel ? m.indelModel : m.snpModel, indel ? m.indelFeatures : m.snpFeatures);
      } catch (const std::invalid_argument& e) {
        throw std::invalid_argument(std::string(e.what()) + " (" + key + " file " + param.at(key).get<std::string>() +
                                    " of parameter file " + paramPath + ")");
      }
    }
    return payload;
  }

  void writePackedModel() const {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    if (!writeModelFile(outputPath_, modelFileHeader(local), packPayload_))
      throw std::runtime_error("Failed to save the model to file.");
  }

  std::unique_ptr<VCFCache> openInput(FAHandle* reference, const std::string& path) {
    if (!checkVcfContigs(reference, path.c_str(), true))
      throw std::invalid_argument(name_ + ": Contigs in vcf " + path + " are not compatible with reference");
    declareInput(path);
    return std::make_unique<VCFCache>(path.c_str(), GenomeIndex::Param());
  }

  void append(const std::string& tmp, TableFile& out) {
    FILE* in = std::fopen(tmp.c_str(), "rb");
    if (!in)
      throw std::invalid_argument(name_ + ": failed to open tmp file " + tmp + ": " + std::strerror(errno));
    char block[1024];
    size_t n;
    try {
      while ((n = std::fread(block, 1, sizeof block, in)) > 0) out.write(block, n, name_);
    } catch (...) {
      std::fclose(in);
      throw;
    }
    const bool readError = std::ferror(in) != 0;
    if (std::fclose(in) != 0 || readError)
      throw std::runtime_error(formatError("%s: Failed to close file %s: %s\n", name_.c_str(), tmp.c_str(),
                                           std::strerror(readError ? EIO : errno)));
  }

  std::vector<std::string> callPaths_, truthPaths_;
  std::string outputPath_;
  std::vector<std::unique_ptr<VCFCache>> truthReaders_, callReaders_;
  SnpEncoderSet snpEncoders_;
  IndelEncoderSet indelEncoders_;
  std::vector<int> dbFlags_;
  std::vector<std::string> snpFeatures_, indelFeatures_;
  std::vector<int32_t> columns_[2];
  bool noTruth_ = true;
  bool packing_ = false;
  OutputFile tableOut_[2];
  TableFile tables_[2];
  std::string packPayload_;
  ShardDirectory shardDir_;
};

// One walker's worker. Per step [from, to): the calls of [from - 1000, to + 1000) of
// each call set are labelled and featurised as one batch (its neighbour pass), and the
// labelled calls that start in the step become rows, so each call is written once.
class ZOZOvevuZezi::Engine : public Algo::Engine {
 public:
  Engine(RunContext* walkerContext, ZOZOvevuZezi* algo) : Algo::Engine(walkerContext, algo), algo_(algo) {
    for (size_t i = 0; i < algo->callReaders().size(); ++i) {
      calls_.push_back(algo->callReaders()[i]->clone());
      callHeaders_.emplace_back();
      calls_.back()->readHeader(callHeaders_.back());
      if (!algo->noTruth()) {
        truths_.push_back(algo->truthReaders()[i]->clone());
        truthHeaders_.emplace_back();
        truths_.back()->readHeader(truthHeaders_.back());
      }
    }
  }

  void beginShard() override {
    Algo::Engine::beginShard();
    const Shard& shard = context_->shard;
    for (auto& r : calls_) r->setContig(shard.contig);
    for (auto& r : truths_) r->setContig(shard.contig);
    cache_.assign(calls_.size(), Cache());
    // Each table made exclusively under its own name, suffix included, so that no
    // other shard's or run's file can be opened in its place.
    const std::string base = algo_->outputPath() + "_" + std::to_string(shard.seq);
    for (int t = 0; t < 2; ++t) {
      const char* suffix = t ? ".INDEL" : ".SNP";
      const std::string path = Algo::tempfile(algo_->shardDirectory(), base + suffix, static_cast<int>(std::strlen(suffix)));
      if (!tables_[t].open(path, "r+"))
        throw std::runtime_error(algo_->name() + ": failed to open tmp file " + path + ": " + std::strerror(errno));
      rows_[t].clear();
    }
  }

  void process(Locus from, Locus to) override {
    start = to;
    if (to <= from) return;
    const Locus lo = from <= kMargin ? 0 : from - kMargin;
    const Locus hi = to > kContigEnd - kMargin ? kContigEnd : to + kMargin;
    for (size_t k = 0; k < calls_.size(); ++k) {
      Cache& c = cache_[k];
      c.nextRecords.clear();
      c.nextTexts.clear();
      c.at = 0;
      callEvents_.clear();
      calls_[k]->fetch(lo, hi);
      calls_[k]->getEvents(lo, hi, callEvents_);
      if (algo_->noTruth()) {
        for (const VCFCache::Event* e : callEvents_) {
          if (static_cast<Locus>(e->start) < lo) continue;
          addCall(*e, k, nullptr);
        }
      } else {
        labelFromTruth(k, lo, hi);
      }
      c.records.swap(c.nextRecords);
      c.texts.swap(c.nextTexts);
      finishBatch(c.records, k, from, to);
    }
    for (int t = 0; t < 2; ++t) {
      tables_[t].write(rows_[t].data(), rows_[t].size(), algo_->name());
      rows_[t].clear();
    }
  }

  Algo::Result* endShard() override {
    auto r = std::make_unique<Result>();
    for (int t = 0; t < 2; ++t) {
      (t ? r->indelPath : r->snpPath) = tables_[t].path();
      int err = 0;
      if (!tables_[t].close(&err))
        throw std::runtime_error(algo_->name() + ": failed to write " + tables_[t].path() + ": " +
                                 std::strerror(err));
    }
    return r.release();
  }

 private:
  // The calls of the last window of one call set, raw features with their labels and
  // the lines they came from, in batch order.
  struct Cache {
    std::vector<FeatureRecord> records, nextRecords;
    std::vector<std::string> texts, nextTexts;
    size_t at = 0;
  };

  struct Tagged {
    int32_t start, end;
    int source;  // 0 truth record, 1 call
    const VCFCache::Event* event;
  };

  // A call is labelled only from a truth record of its own pair with the same start
  // and end: the last one met in the sorted walk (truth sorts before the call).
  void labelFromTruth(size_t k, Locus lo, Locus hi) {
    const VCFHeader& th = truthHeaders_[k];
    if (th.samples.size() != 2) throw std::runtime_error("truth vcf is problematic");
    truthEvents_.clear();
    truths_[k]->fetch(lo, hi);
    truths_[k]->getEvents(lo, hi, truthEvents_);
    tagged_.clear();
    for (const VCFCache::Event* e : truthEvents_) tagged_.push_back({e->start, e->end, 0, e});
    for (const VCFCache::Event* e : callEvents_) tagged_.push_back({e->start, e->end, 1, e});
    std::stable_sort(tagged_.begin(), tagged_.end(), [](const Tagged& a, const Tagged& b) {
      if (a.start != b.start) return a.start < b.start;
      if (a.end != b.end) return a.end < b.end;
      return a.source < b.source;
    });
    const VCFCache::Event* held = nullptr;
    for (const Tagged& t : tagged_) {
      if (t.source == 0) {
        held = t.event;
        continue;
      }
      if (static_cast<Locus>(t.start) < lo || !held || held->start != t.start || held->end != t.end) continue;
      addCall(*t.event, k, held);
    }
  }

  // One call into the batch, labelled from `truth` (null: from its INFO LABEL). Windows
  // overlap by 2000 bases: a call met in the last window (same start and line; the
  // batches are in start order) is taken over with its label, only new ones parsed.
  void addCall(const VCFCache::Event& e, size_t k, const VCFCache::Event* truth) {
    Cache& c = cache_[k];
    text_.assign(e.line, e.samples + std::strlen(e.samplesText()));
    while (c.at < c.texts.size() && c.records[c.at].pos < e.start) ++c.at;
    size_t j = c.at;
    while (j < c.texts.size() && c.records[j].pos == e.start && c.texts[j] != text_) ++j;
    if (j < c.texts.size() && c.records[j].pos == e.start) {
      c.nextRecords.push_back(std::move(c.records[j]));
      c.nextTexts.push_back(std::move(c.texts[j]));
      c.at = j + 1;
      return;
    }
    const VCFHeader& h = callHeaders_[k];
    parseVcfRecord(e, h, record_);
    c.nextRecords.emplace_back();
    try {
      parseFeatureRecord(record_, h, c.nextRecords.back());
      if (truth) {
        parseVcfRecord(*truth, truthHeaders_[k], truthRecord_);
        c.nextRecords.back().label = truthLabel(truthRecord_, truthHeaders_[k]);
      } else {
        c.nextRecords.back().label = labelFromInfo(record_);
      }
    } catch (const std::invalid_argument& err) {
      c.nextRecords.pop_back();
      if (std::strcmp(err.what(), "stol") == 0) throw;
      throw std::invalid_argument(algo_->name() + ": " + algo_->callPaths()[k] + ": " + err.what());
    }
    c.nextTexts.push_back(text_);
  }

  // The neighbour pass rewrites every neighbour value, so it runs on the cached
  // records; the encoders rewrite texts, so each row is made from a copy.
  void finishBatch(std::vector<FeatureRecord>& batch, size_t k, Locus from, Locus to) {
    if (batch.empty()) return;
    setDbPresent(batch, algo_->dbFlags()[k]);
    computeNeighbourFeatures(batch);
    for (const FeatureRecord& f : batch) {
      const Locus pos = static_cast<Locus>(f.pos);
      if (f.label < 0 || pos < from || pos >= to) continue;
      copy_ = f;
      encodeCategories(copy_, algo_->snpEncoders(), algo_->indelEncoders());
      assembleFeatureVector(copy_, false);
      const int t = copy_.indel ? 1 : 0;
      appendFeatureText(copy_, algo_->columns(t == 1), rows_[t]);
    }
  }

  ZOZOvevuZezi* algo_;
  std::vector<std::unique_ptr<VCFCache>> calls_, truths_;
  std::vector<VCFHeader> callHeaders_, truthHeaders_;
  std::vector<const VCFCache::Event*> callEvents_, truthEvents_;
  std::vector<Tagged> tagged_;
  FeatureRecord copy_;
  std::vector<Cache> cache_;
  std::string text_;
  VCFRecord record_, truthRecord_;
  std::string rows_[2];
  TableFile tables_[2];
};

Algo::Engine* ZOZOvevuZezi::createEngine(RunContext* walkerContext, int) { return new Engine(walkerContext, this); }

[[maybe_unused]] TemplateAlgoBuilder<ZOZOvevuZezi> zozovevuzezi("ZOZOvevuZezi", "_DNAModelTrain_");

}  // namespace
}  // namespace learn
}  // namespace galvorin
