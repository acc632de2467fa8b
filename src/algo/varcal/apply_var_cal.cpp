/*
 * Copies a VCF and, from the scores in recalibration files, adds VQSLOD annotations and sets the
 * FILTER column. The constructor turns options into models, prepare() loads their tranches and
 * recal files and writes the merged header, and only then can engines be created, since they clone
 * those readers. Each engine runs beginShard, process and endShard, joining input records to recal
 * records by position and writing them to a temporary file of the shard. merge() appends that file
 * to the output and sums the match counts. finish() checks these counts before it closes the
 * output, so a mismatched recal file stops the run.
 */
#include "algo/varcal/apply_var_cal.h"

#include <errno.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <stdexcept>

#include "algo/algo.h"
#include "algo/command_line_header.h"
#include "base/error_catalog.h"
#include "base/options.h"
#include "base/parse.h"
#include "base/run_files.h"
#include "base/text.h"
#include "base/timers.h"
#include "readdata/reference/fasta.h"
#include "readdata/stream/io_handle.h"
#include "readdata/vcf/genome_index.h"
#include "readdata/vcf/vcf_writer.h"

namespace galvorin {
namespace applyvarcal {

namespace {

const char* const kTypeNames[] = {"SNP", "INDEL", "BOTH"};

// annotatable() spells out the same test, so the two have to change together.
bool isPassLike(const std::string& f) { return f.empty() || f == "." || strcasecmp(f.c_str(), "PASS") == 0; }

}  // namespace

// Returns a bit set over the ALT alleles: 1 for a single-base change, 2 for a change of length, 4
// for a longer change of equal length. REF "A" with ALT "G,AT" gives 1 | 2 = 3. Empty alleles and
// alleles equal to REF add no bit, yet altCount includes them.
int variantTypeBits(const char* ref, const char* alt, int* altCount) {
  const size_t refLen = std::strlen(ref);
  int bits = 0, n = 0;
  for (const char* p = alt;; ++n) {
    const char* comma = std::strchr(p, ',');
    const size_t len = comma ? static_cast<size_t>(comma - p) : std::strlen(p);
    if (len != 0 && !(len == refLen && std::strncmp(p, ref, len) == 0)) {
      if (len == refLen)
        bits |= len == 1 ? 1 : 4;
      else
        bits |= 2;
    }
    if (!comma) {
      ++n;
      break;
    }
    p = comma + 1;
  }
  if (altCount) *altCount = n;
  return bits;
}

// Goes on after an error so that one run prints every bad, unknown or missing parameter, and
// returns false if there was one. The model may then be half filled, and the callers throw.
bool parseModelParams(VqsrModel& m, const std::map<std::string, std::string>& pairs) {
  m.params = pairs;
  bool ok = true;
  const char* nm = m.name.c_str();
  for (const auto& [key, value] : pairs) {
    const char* k = key.c_str();
    const char* v = value.c_str();
    if (key == "var_type") {
      int t = 0;
      // The name's index plus one gives SNP 1, INDEL 2 and BOTH 3. As BOTH is 1 | 2, addModel()
      // and process() can test types with a bitwise and, so the order of the names matters.
      for (int i = 0; i < 3; ++i)
        if (strcasecmp(v, kTypeNames[i]) == 0) t = i + 1;
      if (t == 0) {
        std::fprintf(stderr, "%s", formatError("%s: Invalid %s value %s\n", nm, k, v));
        ok = false;
      } else {
        m.varType = t;
      }
    } else if (key == "recal") {
      m.recalPath = value;
    } else if (key == "tranches_file") {
      m.tranchesPath = value;
    } else if (key == "sensitivity") {
      const double lo = 0, hi = 100;
      double x = 0;
      const int rc = parseDoubleInRange(v, &lo, &hi, &x);
      if (rc == kParseNoNumber) {
        std::fprintf(stderr, "%s", formatError("%s: Invalid %s value %s\n", nm, k, v));
        ok = false;
      } else if (rc != kParseOk) {
        const std::string l = printfText("%f", lo), h = printfText("%f", hi);
        std::fprintf(stderr, "%s", formatError("%s: %s val %s is out of range [%s, %s]\n", nm, k, v, l.c_str(), h.c_str()));
        ok = false;
      } else {
        m.sensitivity = x;
      }
    } else if (key == "vqslod_cutoff") {
      double x = 0;
      if (parseDouble(v, &x) != kParseOk) {
        std::fprintf(stderr, "%s", formatError("%s: Invalid %s value %s\n", nm, k, v));
        ok = false;
      } else {
        m.vqslodCutoff = x;
      }
    } else {
      std::fprintf(stderr, "%s", formatError("%s: Unknown param %s\n", nm, k));
      ok = false;
    }
  }
  // The sensitivity and the cutoff are not demanded here, since loadModel() settles what happens
  // when neither or both are given.
  for (const char* required : {"recal", "var_type", "tranches_file"}) {
    if (pairs.count(required)) continue;
    std::fprintf(stderr, "%s", formatError("%s: Missing param %s\n", nm, required));
    ok = false;
  }
  return ok;
}

// Expects a model that parseModelParams() accepted. A negative sensitivity and a cutoff of
// -DBL_MAX stand for "not given"; with neither given, the cutoff becomes 0.
bool loadModel(VqsrModel& m) {
  bool ok = true;
  const bool cutoffGiven = m.vqslodCutoff != -DBL_MAX;
  if (m.sensitivity >= 0 && cutoffGiven) {
    std::fprintf(stderr, "%s",
                 formatError("%s: Cannot set both --sensitivity and --vqslod_cutoff\n", m.name.c_str()));
    ok = false;
  } else if (!cutoffGiven && m.sensitivity < 0) {
    m.vqslodCutoff = 0;
  }
  std::vector<Tranche*> read = readTranchesFile(m.tranchesPath);
  m.tranches.clear();
  // Tranches cut at the VQSLOD of their own model: an INDEL file would filter SNPs at
  // INDEL cuts.
  for (const Tranche* t : read)
    if (m.trancheMode() && t->model >= 1 && t->model <= 3 && t->model != m.varType) {
      std::fprintf(stderr, "%s",
                   formatError("%s: the tranches file %s is of the %s model, not of the %s model of var_type (give "
                               "the tranches file VarCal wrote with the recal file)\n",
                               m.name.c_str(), m.tranchesPath.c_str(), variantTypeName(t->model),
                               variantTypeName(m.varType)));
      ok = false;
      break;
    }
  // Keeps the tranches at or above the requested sensitivity: asking for 99 drops a 90 tranche and
  // keeps 99, 99.9 and 100. The pointers are owned here, so the loop frees each one, and it runs
  // even after the model check failed.
  for (Tranche* t : read) {
    if (t->targetTruthSensitivity >= m.sensitivity) m.tranches.push_back(*t);
    delete t;
  }
  // Only a warning, as decideFilter() falls back to the cutoff when the list is empty.
  if (m.tranches.empty()) std::fprintf(stderr, "Warning: no tranche in the tranches file %s\n", m.tranchesPath.c_str());
  if (!m.recalPath.empty()) {
    m.recalCache.reset(new VCFCache(m.recalPath.c_str(), GenomeIndex::Param()));
    m.recalCache->keepPositionZero(true);  // the recal row of a telomere record
  }
  return ok;
}

// Relies on minVQSLod rising from the front of the tranche list to its back. With minima -5, 0 and
// 3, a score of 3.5 is PASS, 1 gets the name of the second tranche, -2 that of the first, and -9
// the first name with "+". A NaN fails every comparison, so it ends in the "+" filter with
// tranches and as PASS with a cutoff.
std::string decideFilter(const VqsrModel& m, double x) {
  std::string f;
  if (m.trancheMode() && !m.tranches.empty()) {
    const std::vector<Tranche>& t = m.tranches;
    if (x >= t.back().minVQSLod) {
      f = "PASS";
    } else {
      // The decrement sits in the condition, so the loop starts at the tranche before the last and
      // ends after index 0 without the unsigned index wrapping inside the body. With a single
      // tranche the body does not run.
      for (size_t i = t.size() - 1; i-- > 0;) {
        if (t[i].minVQSLod <= x) {
          f = t[i].name;
          break;
        }
      }
      if (f.empty()) f = t.front().name + "+";
    }
  } else {
    f = x < m.vqslodCutoff ? "LOW_VQSLOD" : "PASS";
  }
  return f.empty() ? "PASS" : f;
}

// Only the first entry decides whether the list counts as passing. {"PASS"} plus "LOW_VQSLOD"
// becomes {"LOW_VQSLOD"}, while {"q10"} becomes {"q10", "LOW_VQSLOD"}; a name already in the list
// is not added twice.
void setFilter(std::vector<std::string>& filters, const std::string& f) {
  if (filters.empty() || isPassLike(filters.front())) {
    filters.assign(1, f);
  } else if (std::find(filters.begin(), filters.end(), f) == filters.end()) {
    filters.push_back(f);
  }
}

// Finds the ID wherever it stands among the fields. In ##FILTER=<Description="a,b",ID=q10> the
// quoted comma does not split, and the result is "q10". A line without an ID gives "", so callers
// that key a map by the result keep only the first such line.
std::string headerLineId(const std::string& line) {
  const size_t open = line.find("=<");
  if (open == std::string::npos) return "";
  std::string rest = line.substr(open + 2);
  if (!rest.empty() && rest.back() == '\n') rest.pop_back();
  if (!rest.empty() && rest.back() == '\r') rest.pop_back();
  if (!rest.empty() && rest.back() == '>') rest.pop_back();
  bool quoted = false;
  size_t begin = 0;
  // Runs one step past the last character so that the final field, which has no comma after it, is
  // tested too.
  for (size_t i = 0; i <= rest.size(); ++i) {
    if (i < rest.size()) {
      if (rest[i] == '"' && (i == 0 || rest[i - 1] != '\\')) quoted = !quoted;
      if (quoted || rest[i] != ',') continue;
    }
    if (rest.compare(begin, 3, "ID=") == 0) return rest.substr(begin + 3, i - begin - 3);
    begin = i + 1;
  }
  return "";
}

// FILTER and INFO come from the arguments and the other columns from the record's own text. INFO
// keys are written in the map's byte order, not in the order of the input.
void appendRecordLine(const VCFCache::Event& e, const std::vector<std::string>& filters,
                      const std::map<std::string, std::string>& info, std::string& out) {
  out += e.chrom();
  out += '\t';
  char pos[16];
  // A record at POS 0 has start -1; as an unsigned number that plus one wraps round to 0, the
  // position it had.
  std::snprintf(pos, sizeof pos, "%u", static_cast<uint32_t>(e.start) + 1u);
  out += pos;
  const char* cols[8] = {e.idText(),   e.refText(),  e.altText(),    e.qualText(),
                         e.filterText(), e.infoText(), e.formatText(), e.samplesText()};
  // Trailing empty columns are left off, so a record without samples ends at its last filled
  // column instead of in bare tabs.
  int last = 0;
  for (int c = 0; c < 8; ++c)
    if (*cols[c]) last = c;
  for (int c = 0; c <= last; ++c) {
    out += '\t';
    if (c == 4) {
      if (filters.empty()) out += "PASS";
      for (size_t i = 0; i < filters.size(); ++i) {
        if (i) out += ';';
        out += filters[i];
      }
    } else if (c == 5) {
      if (info.empty()) out += '.';
      bool first = true;
      for (const auto& [k, v] : info) {
        if (!first) out += ';';
        first = false;
        out += k;
        // A key without a value is a flag and gets no equals sign.
        if (!v.empty()) {
          out += '=';
          out += v;
        }
      }
    } else {
      out += cols[c];
    }
  }
  out += '\n';
}

}  // namespace applyvarcal

namespace {

using namespace applyvarcal;

const char kVersion[] = "galvorin-genomics-201808.05";

// An INFO of "." holds nothing: parsed as a key it would be written beside copied keys.
void parseInfo(const char* text, std::map<std::string, std::string>& info) {
  info.clear();
  if (std::strcmp(text, ".") == 0 || !*text) return;
  parseKeyValueMap(text, ";", "=", info);
  // Stray semicolons, as in "A=1;;B=2", must not lead to an entry without a name.
  info.erase("");
}

// Reads one header line of any length into `line` (with its line end, a CR LF made
// LF: the lines are copied to the output); false at the end.
bool readLine(IOHandle* in, std::string& line, const std::string& algo, const std::string& path) {
  line.clear();
  char buf[4095];
  for (;;) {
    const int64_t n = in->read_until(buf, sizeof buf, '\n');
    if (n < 0)
      throw std::runtime_error(algo + ": Failed to read from file " + path + ", " + std::strerror(errno));
    // A last line without a line end is still returned; the call after it finds nothing and
    // returns false.
    if (n == 0) return !line.empty();
    line.append(buf, static_cast<size_t>(n));
    if (buf[n - 1] == '\n') {
      // Looked up in the collected line and not in buf, because a long line can be split between
      // its CR and its LF.
      if (line.size() >= 2 && line[line.size() - 2] == '\r') line.erase(line.size() - 2, 1);
      return true;
    }
  }
}

std::unique_ptr<IOHandle> openText(const std::string& path, const std::string& algo) {
  std::unique_ptr<IOHandle> in(IOHandle::open_compressed(path.c_str(), "r"));
  if (!in) throw std::runtime_error(algo + ": Failed to open file " + path + ", " + std::strerror(errno));
  return in;
}

// Holds what the shards share: the models, the ignored filters, the input reader and the output
// writer. Engines clone the readers and the writer and hand their work back through Result.
class ApplyVarCal : public Algo {
 public:
  class Engine;
  // Per model: the records of its type that it was to score, and how many of them
  // its recal file had a record for.
  struct Coverage {
    uint64_t records = 0;
    uint64_t matched = 0;
  };
  // Serves two sides at once: as an Algo::Result it is passed to merge(), and as a
  // VCFWriter::Result it carries what endContig() recorded to mergeFile(). An empty tempPath means
  // the shard wrote no record.
  struct Result : Algo::Result, VCFWriter::Result {
    std::string tempPath;
    std::vector<Coverage> coverage;  // by model
  };

  // In help mode it returns early, with no models and no writer, which is why prepare() and
  // finish() check before they use them. Otherwise any bad option or combination throws here,
  // before an output file is opened.
  ApplyVarCal(RunContext* context, int argc, char** argv) : Algo(context, argc, argv) {
    static const OptionDescriptor kOptions[] = {
        {"vcf", required_argument, 'v', "VCF file"},
        {"var_type", required_argument, 0, "Variant type: SNP, INDEL, or BOTH (default: SNP)"},
        {"recal", required_argument, 0, "Recalibration file, output from algo VarCal "},
        {"vqsr_model", required_argument, 0, nullptr},
        {"ignore_input_filters", required_argument, 0, nullptr},
        {"tranches_file", required_argument, 0, "Tranches file, output from algo VarCal"},
        {"sensitivity", required_argument, 0, "Truth sensitivity level"},
        {"vqslod_cutoff", required_argument, 0, nullptr},
        {nullptr, 0, 0, nullptr},
    };
    OptionSet options(kOptions);
    if (helpMode()) {
      std::fprintf(stderr,
                   "Usage for %s:\n  driver -r reference.fasta [driver_options] \\\n"
                   "         --algo %s --vcf input.vcf --var_type SNP \\\n"
                   "         --recal recal.vcf --sensitivity 99 \\\n"
                   "         --tranches_file tranches_file [algo_options] output.recal.vcf\n\n",
                   name_.c_str(), name_.c_str());
      options.printHelp(stderr, "Options for %s:\n", name_.c_str());
      return;
    }
    // Recorded in the output header, where a signed URL must not show its secrets.
    commandLine_ = quotedCommandLine(context_, argc, argv);

    FAHandle* reference = context_ ? context_->reference : nullptr;
    // Single-model options are only collected here, because whether they may be used depends on
    // --vqsr_model, which can come later on the command line.
    std::map<std::string, std::string> modelOptions;
    bool anyModelOption = false;
    int index = 0;
    for (int c; (c = options.parse(argc, argv, &index)) != -1;) {
      const std::string value = optarg ? optarg : "";
      if (c == 'v') {
        inputPath_ = value;
        // Records past their contig's end are copied, as bcftools copies them.
        if (!checkVcfContigs(reference, inputPath_.c_str(), true, true))
          throw std::invalid_argument(name_ + ": Contigs in vcf " + inputPath_ + " are not compatible with reference");
        continue;
      }
      if (c != 0) throw std::invalid_argument(name_ + ": unknown option");
      const std::string opt = kOptions[index].name;
      if (opt == "vqsr_model") {
        addModel(value);
      } else if (opt == "ignore_input_filters") {
        std::vector<std::string> pieces;
        tokenize(value.c_str(), ",", pieces);
        for (const std::string& p : pieces)
          if (p != ".") ignore_.insert(p);
      } else {
        modelOptions[opt] = value;
        anyModelOption = true;
      }
    }
    if (optind >= argc) throw std::invalid_argument(name_ + ": missing output file");
    if (optind + 1 < argc) throw std::invalid_argument(name_ + ": extra argument after output");
    if (!reference) throw std::invalid_argument(formatError("%s: Missing reference", name_.c_str()));
    if (inputPath_.empty()) throw std::invalid_argument(name_ + ": missing input vcf file");
    if (models_.empty()) {
      auto m = std::make_unique<VqsrModel>();
      m->name = name_;
      // The default has to be set before parsing, as parseModelParams() rejects a model without
      // var_type.
      if (!modelOptions.count("var_type")) modelOptions["var_type"] = "SNP";
      if (!parseModelParams(*m, modelOptions))
        throw std::invalid_argument(formatError("%s: Failed to parse recal model\n", name_.c_str()));
      models_.push_back(std::move(m));
    } else if (anyModelOption) {
      throw std::invalid_argument(formatError(
          "%s: --vqsr_model and other options in [var_type, recal, tranches_file, sensitivity, vqslod_cutoff] are "
          "exclusive\n",
          name_.c_str()));
    }
    outputPath_ = argv[optind];
    declareInput(inputPath_);
    for (const auto& m : models_) {
      declareInput(m->recalPath);
      declareInput(m->tranchesPath);
    }
    for (const char* suffix : {"", ".tbi", ".idx"}) declareOutput(outputPath_ + suffix);
    std::map<std::string, int> indexOf;
    reference->getContigs(contigs_, indexOf);
    GenomeIndex::Param p;
    p.format = "vcf";
    p.partial = context_ && context_->mode == kModeShardedTraversal;
    writer_.reset(new VCFWriter(name_, p));
  }

  // The models have to be loaded before the header is written, because its FILTER lines are made
  // from their tranches or cutoff.
  void prepare() override {
    if (context_ && context_->mode == kModeHelp) return;
    Algo::prepare();
    input_.reset(new VCFCache(inputPath_.c_str(), GenomeIndex::Param()));
    // Every record is copied, a telomere record at POS 0 too.
    input_->keepPositionZero(true);
    for (auto& m : models_)
      if (!loadModel(*m)) throw std::invalid_argument(formatError("%s: Failed to load vqsr model\n", m->name.c_str()));
    writeOutputHeader();
  }

  // Takes ownership of the result, which is freed on every way out, exceptions included. The
  // shard's file is removed only after its content was merged.
  void merge(const Shard&, Algo::Result* result, int) override {
    if (!result) return;
    std::unique_ptr<Algo::Result> owned(result);
    auto* r = dynamic_cast<Result*>(result);
    if (!r) throw std::logic_error(name_ + ": shard result of another kind");
    writer_->mergeFile(r, r->tempPath.c_str());
    if (!r->tempPath.empty()) {
      unlink(r->tempPath.c_str());
      forgetRunFile(r->tempPath);
    }
    coverage_.resize(models_.size());
    // Counts are matched by model index, so models_ must keep its order from the engines'
    // construction to the last merge.
    for (size_t i = 0; i < r->coverage.size() && i < coverage_.size(); ++i) {
      coverage_[i].records += r->coverage[i].records;
      coverage_[i].matched += r->coverage[i].matched;
    }
  }

  Algo::Engine* createEngine(RunContext* walkerContext, int) override;

  void finish() override {
    // A recal file scores the very records VarCal read; when most records of the
    // model's type find none, the recal and tranches belong to another call set (or
    // the positions moved), and the output would carry no VQSLOD and no filter.
    for (size_t i = 0; i < coverage_.size() && i < models_.size(); ++i) {
      const Coverage& c = coverage_[i];
      // Half is enough: 50 matches of 100 records pass and 49 throw. A model that had no record to
      // score is not judged. The throw comes before the writer is closed.
      if (c.records == 0 || c.matched * 2 >= c.records) continue;
      const VqsrModel& m = *models_[i];
      const char* type = m.varType == 1 ? "SNP" : m.varType == 2 ? "INDEL" : "SNP and INDEL";
      throw std::runtime_error(name_ + ": the recal file " + m.recalPath + " has records for " +
                               std::to_string(c.matched) + " of the " + std::to_string(c.records) + " " + type +
                               " records of " + (input_ ? input_->path() : std::string("the input")) +
                               " it should score; give the recal and tranches files that VarCal wrote for this VCF");
    }
    input_.reset();
    for (auto& m : models_) {
      m->recalCache.reset();
      m->tranches.clear();
    }
    if (writer_ && writer_->output()) writer_->close();
    writer_.reset();
    ignore_.clear();
  }

  void reportMetrics(JobMetrics& metrics) override {
    metrics["output file size"].push_back(std::to_string(static_cast<long>(IOHandle::file_size(outputPath_.c_str()))));
  }

  const std::vector<std::unique_ptr<VqsrModel>>& models() const { return models_; }
  const std::set<std::string>& ignoreSet() const { return ignore_; }
  // Usable only between prepare(), which opens the reader, and finish(), which drops it.
  const VCFCache& input() const { return *input_; }
  VCFWriter& writer() const { return *writer_; }
  const std::string& outputPath() const { return outputPath_; }
  const std::string& inputPath() const { return inputPath_; }

 private:
  // Adds one --vqsr_model value. The types of the models must not share a bit: SNP (1) and INDEL
  // (2) can stand together, while BOTH (3) clashes with either. A record is therefore scored by at
  // most one model.
  void addModel(const std::string& text) {
    std::map<std::string, std::string> pairs;
    parseKeyValueMap(text.c_str(), ",", "=", pairs);
    auto m = std::make_unique<VqsrModel>();
    // A provisional name for the parser's messages; the final one needs var_type, which is known
    // only after parsing.
    m->name = "recal_mode";
    if (!parseModelParams(*m, pairs))
      throw std::invalid_argument(
          formatError("%s: Failed to parse recal model \"%s\"\n", name_.c_str(), text.c_str()));
    const std::string type = pairs["var_type"];
    m->name = "vqsl_model_" + type;
    for (const auto& other : models_) {
      if (other->varType == m->varType)
        throw std::invalid_argument(
            formatError("%s: Duplicated vqsr model for var_type %s\n", name_.c_str(), type.c_str()));
      if (other->varType & m->varType)
        throw std::invalid_argument(
            formatError("%s: vqsr model for var_type %s is conflicting with some other vqsr model var_type %s\n",
                        name_.c_str(), type.c_str(), other->params["var_type"].c_str()));
    }
    models_.push_back(std::move(m));
  }

  void writeOutputHeader();
  void writeCommandLineRecord(std::string& out) const;

  std::string inputPath_, outputPath_, commandLine_;
  std::vector<std::unique_ptr<VqsrModel>> models_;
  std::vector<Coverage> coverage_;  // by model, summed over the merged shards
  std::set<std::string> ignore_;
  std::vector<Contig> contigs_;
  std::unique_ptr<VCFWriter> writer_;
  std::unique_ptr<VCFCache> input_;
};

void ApplyVarCal::writeCommandLineRecord(std::string& out) const {
  char date[32];
  const std::time_t now = std::time(nullptr);
  struct tm tmv;
  gmtime_r(&now, &tmv);
  std::strftime(date, sizeof date, "%FT%TZ", &tmv);
  out += "##GalvorinCommandLine." + name_ + "=<ID=" + name_ + ",Version=\"" + kVersion + "\",Date=\"" + date +
         "\",CommandLine=" + commandLine_ + ">\n";
}

// Merges the recal headers with the input's header, collects the text in memory and writes it in
// one go, so the tranches must be loaded by now.
void ApplyVarCal::writeOutputHeader() {
  // Written under a temporary name until finish(), so a failed run leaves no output and
  // an earlier file of the name as it was.
  writer_->openOutput(outputPath_.c_str());
  if (writer_->index()) writer_->index()->setContigs(contigs_);

  std::unique_ptr<IOHandle> in = openText(inputPath_, name_);
  // Keyed by ID, and emplace keeps the first line it gets. The recal files are read before the
  // input, so on a shared ID their INFO line and the FILTER lines made here win over the input's.
  std::map<std::string, std::string> filters, infos;
  std::string commands, line;
  for (const auto& m : models_) {
    std::unique_ptr<IOHandle> recal = openText(m->recalPath, name_);
    while (readLine(recal.get(), line, name_, m->recalPath) && line.compare(0, 6, "#CHROM") != 0) {
      if (line.compare(0, 6, "##INFO") == 0)
        infos.emplace(headerLineId(line), line);
      else if (line.compare(0, 21, "##GalvorinCommandLine") == 0)
        commands += line;
    }
    if (recal->error()) throw std::runtime_error(name_ + ": " + recal->error_string());
    recal->close();
    auto add = [&filters](const std::string& l) { filters.emplace(headerLineId(l), l); };
    if (m->trancheMode()) {
      const std::vector<Tranche>& t = m->tranches;
      // One line for each tranche but the last, whose scores decideFilter() calls PASS. The ranges
      // and names here have to stay in step with that function.
      for (size_t i = 0; i + 1 < t.size(); ++i)
        add(printfText("##FILTER=<ID=%s,Description=\"Truth sensitivity tranche level for %s model at VQS Lod: %f <= x "
                       "< %f\">\n",
                       t[i].name.c_str(), variantTypeName(t[i].model), t[i].minVQSLod, t[i + 1].minVQSLod));
      if (!t.empty())
        add(printfText("##FILTER=<ID=%s+,Description=\"Truth sensitivity tranche level for %s model at VQS Lod < %f\">\n",
                       t.front().name.c_str(), variantTypeName(t.front().model), t.front().minVQSLod));
    } else {
      add(printfText("##FILTER=<ID=LOW_VQSLOD,Description=\"VQSLOD < %f\">\n", m->vqslodCutoff));
    }
    add("##FILTER=<ID=PASS,Description=\"Passed all filters\">\n");
  }
  std::string out;
  // The command lines of the recal files and of this run go right after the first run of command
  // lines in the input. If the input has none, or nothing follows them, they are written just
  // before #CHROM.
  bool seen = false, written = false, chrom = false;
  auto commandBlock = [&]() {
    out += commands;
    writeCommandLineRecord(out);
    written = true;
  };
  while (readLine(in.get(), line, name_, inputPath_)) {
    if (line.compare(0, 6, "#CHROM") == 0) {
      chrom = true;
      break;
    }
    if (line.find("CommandLine.") != std::string::npos)
      seen = true;
    else if (seen && !written)
      commandBlock();
    if (line.compare(0, 6, "##INFO") == 0)
      infos.emplace(headerLineId(line), line);
    else if (line.compare(0, 8, "##FILTER") == 0)
      filters.emplace(headerLineId(line), line);
    else
      out += line;
  }
  if (in->error()) throw std::runtime_error(name_ + ": " + in->error_string());
  if (!chrom) throw std::runtime_error(name_ + ": Failed to read from file " + inputPath_ + ", no #CHROM line");
  for (const auto& f : filters) out += f.second;
  for (const auto& i : infos) out += i.second;
  if (!written) commandBlock();
  // The loop stopped on the #CHROM line, so line still holds it; it has to come after all the
  // metadata.
  out += line;
  // The input may end at #CHROM without a line end, and the first record would then run into the
  // header.
  if (out.back() != '\n') out += '\n';
  in->close();
  IOHandle* o = writer_->output();
  if (o->write(out.data(), out.size()) < 0 || o->flush() != 0)
    throw std::runtime_error(name_ + ": Failed to write to file " + outputPath_ + ", " + std::strerror(errno));
}

// A model as one engine uses it: the algorithm's settings and tranches, its own recal
// reader clone and the recal records of the current window by start.
struct ModelCopy {
  // Borrowed from the algorithm, whose models must outlive the engines.
  const VqsrModel* model;
  std::unique_ptr<VCFCache> recal;
  // The events belong to the recal reader; byStart refers to them by their index here, so the two
  // are always rebuilt together.
  std::vector<const VCFCache::Event*> window;
  std::vector<std::pair<int32_t, uint32_t>> byStart;  // (start, window position), sorted stably
};

// Does the work of one walker, a shard at a time. It has its own clones of the writer and the
// readers, and reads the models and the ignore set from the algorithm without changing them.
class ApplyVarCal::Engine : public Algo::Engine {
 public:
  Engine(RunContext* walkerContext, ApplyVarCal* algo)
      : Algo::Engine(walkerContext, algo), algo_(algo), writer_(algo->writer().clone()), input_(algo->input().clone()) {
    for (const auto& m : algo->models()) {
      ModelCopy c;
      c.model = m.get();
      if (m->recalCache) c.recal = m->recalCache->clone();
      models_.push_back(std::move(c));
    }
  }
  ~Engine() override {
    models_.clear();
    input_.reset();
    writer_.reset();
  }

  void beginShard() override {
    Algo::Engine::beginShard();
    // The shard's file is made at its first record: a shard without any (a contig or a
    // stretch without calls) costs no file to create, open again and remove. Its piece
    // starts at 0, as a new file's does.
    tempPath_.clear();
    writer_->beginContig(context_->shard.contig);
    input_->setContig(context_->shard.contig);
    for (ModelCopy& m : models_)
      if (m.recal) m.recal->setContig(context_->shard.contig);
    // Starts from zero for each shard, since merge() adds up the shards and would otherwise count
    // earlier ones again.
    coverage_.assign(models_.size(), Coverage());
    // Stays 0 when the reference has no contig of that name; process() then never reaches beyond
    // its window.
    contigLength_ = 0;
    for (const Contig& c : algo_->contigs_)
      if (c.name == context_->shard.contig) contigLength_ = static_cast<Locus>(std::min<uint64_t>(c.length, INT32_MAX));
  }

  // Handles one window [from, to): loads the recal records of every model, then annotates and
  // writes the input records that start in it. An empty window does nothing.
  void process(Locus from, Locus to) override {
    static TimerStats* const timer = getTimerStats("fetch_db");
    ScopedTimer t(timer);
    start = to;
    if (to <= from) return;
    // The contig's last window also takes the records past its end (a file may hold
    // them), which are copied as bcftools copies them.
    const Locus reach = contigLength_ > 0 && to >= contigLength_ ? static_cast<Locus>(INT32_MAX) : to;
    for (ModelCopy& m : models_) {
      m.window.clear();
      m.byStart.clear();
      if (!m.recal) continue;
      m.recal->fetch(from, reach);
      m.recal->getEvents(from, reach, m.window);
      for (uint32_t i = 0; i < m.window.size(); ++i) m.byStart.emplace_back(m.window[i]->start, i);
      // annotate() searches this list by binary search on start. The stable sort keeps recal
      // records with the same start in window order, so the first fitting one wins.
      std::stable_sort(m.byStart.begin(), m.byStart.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    events_.clear();
    input_->fetch(from, reach);
    input_->getEvents(from, reach, events_);
    IOHandle* out = writer_->output();
    for (const VCFCache::Event* e : events_) {
      // Written by the window it starts in; one at POS 0 (start -1) only comes with the
      // window from 0.
      if (e->start >= 0 && static_cast<Locus>(e->start) < from) continue;
      const int bits = variantTypeBits(e->refText(), e->altText());
      if (bits == 0) continue;
      filters_.clear();
      tokenize(e->filterText(), ";", filters_);
      parseInfo(e->infoText(), info_);
      // A record held back by a filter that is not ignored is still written, but it gets no score
      // and does not count towards the coverage.
      if (annotatable()) {
        // Any change of length makes the whole record an indel: bits 3, from "G,AT" on REF "A",
        // gives class 2. Bits 1, 4 or 5 give class 1, so longer substitutions of equal length are
        // scored with the SNPs.
        const int cls = (bits & 2) ? 2 : 1;
        for (size_t i = 0; i < models_.size(); ++i)
          if (models_[i].model->varType & cls) {
            ++coverage_[i].records;
            if (annotate(*e, models_[i])) ++coverage_[i].matched;
          }
      }
      line_.clear();
      appendRecordLine(*e, filters_, info_, line_);
      if (!out) out = openShardFile();
      if (out->write(line_.data(), line_.size()) < 0)
        throw std::runtime_error(algo_->name() + ": Failed to write to file " + tempPath_ + ", " +
                                 std::strerror(errno));
      // A record at POS 0 has start -1, which would wrap to a huge unsigned number, so it is
      // indexed at 0. The end is never put before the start.
      const int32_t at = std::max(e->start, 0);
      writer_->indexRecord(static_cast<uint32_t>(at), static_cast<uint32_t>(std::max(e->end, at)));
    }
  }

  // Creates the shard's temporary file (tempPath_) and opens the writer on it.
  IOHandle* openShardFile() {
    const RunContext* driver = algo_->context();
    const std::string& out = algo_->outputPath();
    if (driver && !driver->temp_dir.empty()) {
      tempPath_ = tempfile(out, 0);
    } else {
      // Without a job directory the shard goes beside the output under a unique name, so
      // that no file of the user's is overwritten (and then removed by the merge).
      const size_t slash = out.rfind('/');
      // For "/out/a.vcf" the directory is "/out", for "/a.vcf" it is "/", and for a bare "a.vcf"
      // it is "."; the leading dot of the name below hides the file in a plain listing.
      const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : out.substr(0, slash));
      const std::string base = slash == std::string::npos ? out : out.substr(slash + 1);
      tempPath_ = Algo::tempfile(dir, "." + base + "_" + std::to_string(context_->shard.seq), 0);
    }
    writer_->setOpenExistingOnly(true);
    writer_->open(tempPath_.c_str());
    return writer_->output();
  }

  // The caller gets ownership of the result. tempPath is still empty if process() wrote nothing,
  // and merge() then has no file to remove.
  Algo::Result* endShard() override {
    auto* r = new Result;
    r->tempPath = tempPath_;
    r->coverage = coverage_;
    writer_->endContig(r);
    writer_->close();
    return r;
  }

 private:
  // True when each filter is pass-like or named by --ignore_input_filters; a record without
  // filters qualifies as well.
  bool annotatable() const {
    for (const std::string& f : filters_)
      if (!(f.empty() || f == "." || strcasecmp(f.c_str(), "PASS") == 0) && !algo_->ignoreSet().count(f)) return false;
    return true;
  }

  // True when the recal file has a record for e.
  bool annotate(const VCFCache::Event& e, const ModelCopy& m) {
    bool matched = false;
    // Only the start is compared, so the search lands on the first recal record at that position
    // and the loop goes through all that share it.
    auto it = std::lower_bound(m.byStart.begin(), m.byStart.end(), std::make_pair(e.start, 0u),
                               [](const auto& a, const auto& b) { return a.first < b.first; });
    for (; it != m.byStart.end() && it->first == e.start; ++it) {
      parseInfo(m.window[it->second]->infoText(), recalInfo_);
      auto end = recalInfo_.find("END");
      if (end == recalInfo_.end() || !recalInfo_.count("VQSLOD")) continue;
      char* stop = nullptr;
      errno = 0;
      const long long v = std::strtoll(end->second.c_str(), &stop, 10);
      // END must be a whole number without trailing text, within range and equal to the record's
      // end. REF and ALT are not compared; start and end alone make the match.
      if (stop == end->second.c_str() || *stop || errno || v != e.end) continue;
      // insert() leaves keys the record already has untouched, so only new keys are copied from
      // the recal record.
      for (const auto& kv : recalInfo_) info_.insert(kv);
      info_.erase("END");
      matched = true;
      break;
    }
    // Looks at the record's INFO and not at the match, so a VQSLOD that the input already carried
    // sets the filter even when no recal record was found.
    auto q = info_.find("VQSLOD");
    if (q == info_.end()) return matched;
    double x = NAN;
    // Text that is no number becomes NaN, which decideFilter() settles by its failing comparisons.
    if (parseDouble(q->second.c_str(), &x) == kParseNoNumber) x = NAN;
    setFilter(filters_, decideFilter(*m.model, x));
    return matched;
  }

  ApplyVarCal* algo_;
  Locus contigLength_ = 0;  // of the shard's contig in the reference
  std::unique_ptr<VCFWriter> writer_;
  std::unique_ptr<VCFCache> input_;
  std::vector<ModelCopy> models_;
  std::string tempPath_, line_;
  std::vector<const VCFCache::Event*> events_;
  // filters_ and info_ hold the record in progress: process() fills them, annotate() changes them
  // and appendRecordLine() writes them. They are members so that their storage is reused from
  // record to record.
  std::vector<std::string> filters_;
  std::map<std::string, std::string> info_, recalInfo_;
  std::vector<Coverage> coverage_;
};

// Must not run before prepare(), as the engine's constructor clones the input reader opened there.
Algo::Engine* ApplyVarCal::createEngine(RunContext* walkerContext, int) { return new Engine(walkerContext, this); }

// Built at program start for the sake of its constructor, which is given the algorithm's name;
// nothing here refers to the variable again, hence the attribute.
[[maybe_unused]] TemplateAlgoBuilder<ApplyVarCal> applyVarCal("ApplyVarCal", "VarCal");

}  // namespace
}  // namespace galvorin
