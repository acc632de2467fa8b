// VarCal: options, inputs and the per-shard collection of the records to train on.
// The training pipeline and the writers are in varcal_train.cpp.
#include "algo/varcal/varcal.h"

#include <strings.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <unordered_map>

#include "algo/command_line_header.h"
#include "algo/varcal/apply_var_cal.h"
#include "algo/varcal/gaussian_mixture.h"
#include "base/error_catalog.h"
#include "base/options.h"
#include "base/parse.h"
#include "base/text.h"
#include "base/timers.h"
#include "readdata/reference/fasta.h"
#include "readdata/vcf/genome_index.h"
#include "readdata/vcf/vcf_cache.h"

namespace galvorin {
namespace varcal {

// The count is capped at 32767 so that it fits the 16-bit field: 40000 alternatives are stored as
// 32767 and do not wrap to a negative number. altCount may be null when the caller wants only the
// type bits.
int classifyVariant(const char* ref, const char* alt, int16_t* altCount) {
  int n = 0;
  const int bits = applyvarcal::variantTypeBits(ref, alt, &n);
  if (altCount) *altCount = static_cast<int16_t>(std::min(n, static_cast<int>(INT16_MAX)));
  return bits;
}

// Reads phred as an error probability and returns the log10 odds of being right. For 10 the error
// is 0.1, q is 0.9 and the result is log10(0.9 / 0.1), about 0.954. A value of 0 makes q 0 and the
// result minus infinity.
double priorLog10Odds(double phred) {
  const double q = 1 - std::pow(10.0, -phred / 10);
  return std::log10(q) - std::log10(1 - q);
}

}  // namespace varcal

namespace {

// Error texts of any length (a typed value or a path may be long).
template <typename... A>
std::string errorText(const char* fmt, A... args) {
  // The arguments pass through a C variadic call, so strings must be given as char pointers and
  // the types must match the format.
  return "Error: " + printfText(fmt, args...);
}

// Takes one filter or a whole filter text. convert calls it per filter, while markResources passes
// the unsplit text, where "PASS;PASS" would not match.
bool isPassLike(const char* f) { return !*f || std::strcmp(f, ".") == 0 || strcasecmp(f, "PASS") == 0; }

// The rows of the option table in the order they are described; only `vcf` has a letter.
const OptionDescriptor kOptions[] = {
    {"vcf", required_argument, 'v', "VCF file"},
    {"var_type", required_argument, 0, "Variant type: SNP, INDEL, or BOTH (default: SNP)"},
    {"resource", required_argument, 0, "Resource VCF file name"},
    {"resource_param", required_argument, 0, "Resource params, must be paired with --resource"},
    {"aggregate_data", required_argument, 0, "Aggregate VCF file"},
    {"annotation", required_argument, 0, "Annotation"},
    {"tranche", required_argument, 0, "truth sensitivity level (default: [90,99,99.9,100])"},
    {"all_poly", required_argument, 0, nullptr},
    {"ignore_input_filters", required_argument, 0, nullptr},
    {"max_gaussians", required_argument, 0, "Maximum of gaussians for the positive model\n(default: 8/SNP, 4/INDEL)"},
    {"max_neg_gaussians", required_argument, 0, "Maximum of gaussians for the negative model (default: 2)"},
    {"srand", required_argument, 0, "random seed"},
    {"consistent", no_argument, 0, nullptr},
    {"partsize", required_argument, 0, nullptr},
    {"shrinkage", required_argument, 0, nullptr},
    {"dirichlet", required_argument, 0, nullptr},
    {"prior_counts", required_argument, 0, nullptr},
    {"max_mq", required_argument, 0, "Maximum MQ"},
    {"kmeans_iter", required_argument, 0, nullptr},
    {"max_iter", required_argument, 0, "Maximum of VBEM iterations (default: 150)"},
    {"min_iter", required_argument, 0, nullptr},
    {"min_training_variants", required_argument, 0, nullptr},
    {"std_thresh", required_argument, 0, nullptr},
    {"prob_tol", required_argument, 0, nullptr},
    {"min_accept_lod", required_argument, 0, nullptr},
    {"bad_lod_thresh", required_argument, 0, nullptr},
    {"tranches_file", required_argument, 0, "Tranches output file"},
    {"plot_sample_size", required_argument, 0, nullptr},
    {"plot_simu_steps", required_argument, 0, nullptr},
    {"plot_file", required_argument, 0, "Plot data output file"},
    {"target_titv", required_argument, 0, nullptr},
    {"iter_for_marginal", required_argument, 0, nullptr},
    {"iter_for_marginal_mode", required_argument, 0, nullptr},
    {"debug", required_argument, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

// Converts option values, throwing the option messages with the value as typed.
struct ValueParser {
  // Holds a reference and pointers, no copies, so a parser must not outlive the algorithm name or
  // the option text it was built from.
  const std::string& algo;
  const char* option;
  const char* text;

  [[noreturn]] void invalid() const {
    throw std::invalid_argument(errorText("%s: Invalid %s value %s\n", algo.c_str(), option, text));
  }
  [[noreturn]] void outOfBounds(const std::string& range) const {
    throw std::invalid_argument(errorText("%s: %s val %s is %s\n", algo.c_str(), option, text, range.c_str()));
  }
  // Turns the two failure codes into exceptions; any other code returns normally, and the caller
  // then uses the parsed value.
  void check(int rc) const {
    if (rc == kParseNoNumber) invalid();
    if (rc == kParseRange)
      throw std::invalid_argument(errorText("%s: %s val %s is out of range\n", algo.c_str(), option, text));
  }
  int integer() const {
    int v = 0;
    check(parseInt(text, &v));
    return v;
  }
  // The lower bound matters beyond the message: the constructor treats a negative max_gaussians as
  // not given, and a value accepted here cannot be mistaken for that.
  int atLeastOne() const {
    const int lo = 1, hi = INT_MAX;
    int v = 0;
    const int rc = parseIntInRange(text, &lo, &hi, &v);
    if (rc == kParseNoNumber) invalid();
    if (rc != kParseOk) outOfBounds(printfText("not an integer >= %d", lo));
    return v;
  }
  double real() const {
    double v = 0;
    check(parseDouble(text, &v));
    return v;
  }
  // Text that is no number and a number outside the bounds give different messages; the second one
  // names the permitted range.
  double inRange(double lo, double hi) const {
    double v = 0;
    const int rc = parseDoubleInRange(text, &lo, &hi, &v);
    if (rc == kParseNoNumber) invalid();
    if (rc != kParseOk) outOfBounds(rangeErrorText(lo, hi));
    return v;
  }
};

}  // namespace

// These members are defined here because destroying the unique_ptr to the cache needs the complete
// VCFCache type.
VarCal::Resource::Resource() = default;
VarCal::Resource::~Resource() = default;
// The cache pointer makes a Resource movable but not copyable. With noexcept, a vector of them can
// grow by moving its elements.
VarCal::Resource::Resource(Resource&&) noexcept = default;

// Parses the options, then checks what depends on several of them, and last declares the files. In
// help mode it returns after printing, so the paths, contigs and random generator stay unset. VCF
// caches are not opened here but in prepare.
VarCal::VarCal(RunContext* context, int argc, char** argv) : Algo(context, argc, argv) {
  OptionSet options(kOptions);
  if (helpMode()) {
    std::fprintf(stderr,
                 "Usage for %s:\n  driver -r reference.fasta [driver_options] \\\n"
                 "         --algo %s --vcf input.vcf --var_type SNP \\\n"
                 "         --resource resource.vcf --resource_param resource_params \\\n"
                 "         --annotation AN1 --annotation AN2 --plot_file plot_data_output \\\n"
                 "         --tranches_file tranches_file [algo_options] recal.vcf\n\n",
                 name_.c_str(), name_.c_str());
    options.printHelp(stderr, "Options for %s:\n", name_.c_str());
    return;
  }
  commandLine_ = quotedCommandLine(context_, argc, argv);

  FAHandle* reference = context_ ? context_->reference : nullptr;
  std::set<std::string> ignored;
  // Pairs each --resource with the --resource_param after it. Other options may stand between the
  // two, but a second --resource, a --resource_param without a resource, or the end of the options
  // while one is waiting throws.
  std::string waiting;
  bool isWaiting = false;
  long seed = 47382911;
  std::string plotSizeText, plotStepsText;
  const std::string needFollow = name_ + ": --resource_param need follow --resource";
  int index = 0;
  for (int c; (c = options.parse(argc, argv, &index)) != -1;) {
    const char* value = optarg ? optarg : "";
    // The letter identifies vcf, so its row is set by hand; this relies on vcf staying the first
    // row of kOptions.
    if (c == 'v') index = 0;
    else if (c != 0) throw std::invalid_argument(name_ + ": unknown option");
    const std::string opt = kOptions[index].name;
    const ValueParser v{name_, kOptions[index].name, value};
    if (opt == "vcf") {
      inputPath_ = value;
      if (!checkVcfContigs(reference, value, true))
        throw std::invalid_argument(name_ + ": Contigs in vcf " + inputPath_ + " are not compatible with reference");
    } else if (opt == "var_type") {
      if (strcasecmp(value, "SNP") == 0) variantType_ = 1;
      else if (strcasecmp(value, "INDEL") == 0) variantType_ = 2;
      else if (strcasecmp(value, "BOTH") == 0) variantType_ = 3;
      else v.invalid();
      variantTypeText_ = value;
    } else if (opt == "resource") {
      if (isWaiting) throw std::invalid_argument(needFollow);
      if (!checkVcfContigs(reference, value, false))
        throw std::invalid_argument(name_ + ": Contigs in vcf " + std::string(value) +
                                    " are not compatible with reference");
      waiting = value;
      isWaiting = true;
    } else if (opt == "resource_param") {
      if (!isWaiting) throw std::invalid_argument(needFollow);
      resourceSpecs_.emplace_back(waiting, value);
      isWaiting = false;
    } else if (opt == "aggregate_data") {
      aggregatePaths_.push_back(value);
    } else if (opt == "annotation") {
      for (const std::string& a : annotations_)
        if (a == value) throw std::invalid_argument(name_ + ": --annotation " + a + " duplicated");
      // The order given here is the order of the values in each datum's x, so x[k] belongs to
      // annotations_[k].
      annotations_.push_back(value);
    } else if (opt == "tranche") {
      trancheLevels_.push_back(v.inRange(0, 100));
    } else if (opt == "all_poly") {
      if (parseBool(value, &allPoly_) != kParseOk) v.invalid();
    } else if (opt == "ignore_input_filters") {
      std::vector<std::string> pieces;
      tokenize(value, ",", pieces);
      for (const std::string& p : pieces)
        if (!p.empty() && p != ".") ignored.insert(p);
    } else if (opt == "max_gaussians") {
      param_.max_gaussians = v.atLeastOne();
    } else if (opt == "max_neg_gaussians") {
      param_.max_neg_gaussians = v.atLeastOne();
    } else if (opt == "srand") {
      v.check(parseLong(value, &seed));
    } else if (opt == "consistent") {
      param_.consistent = 1;
    } else if (opt == "partsize") {
      param_.partsize = v.atLeastOne();
    } else if (opt == "shrinkage") {
      param_.shrinkage = v.real();
    } else if (opt == "dirichlet") {
      param_.dirichlet = v.real();
    } else if (opt == "prior_counts") {
      param_.prior_counts = v.real();
    } else if (opt == "max_mq") {
      param_.max_mq = v.inRange(0, DBL_MAX);
    } else if (opt == "kmeans_iter") {
      param_.kmeans_iter = v.integer();
    } else if (opt == "max_iter") {
      // The models need at least one iteration to have fitted anything.
      param_.max_iter = v.atLeastOne();
    } else if (opt == "min_iter") {
      param_.min_iter = v.integer();
    } else if (opt == "min_training_variants") {
      param_.min_training_variants = v.integer();
    } else if (opt == "std_thresh") {
      param_.std_thresh = v.inRange(0, DBL_MAX);
    } else if (opt == "prob_tol") {
      param_.prob_tol = v.inRange(0, DBL_MAX);
    } else if (opt == "min_accept_lod") {
      param_.min_accept_lod = v.real();
    } else if (opt == "bad_lod_thresh") {
      param_.bad_lod_thresh = v.real();
    } else if (opt == "tranches_file") {
      tranchesFile_ = value;
    } else if (opt == "plot_sample_size") {
      plotSampleSize_ = v.integer();
      // Keeps the text as typed, because the lower bound is checked only after the loop and the
      // message quotes it.
      plotSizeText = value;
    } else if (opt == "plot_simu_steps") {
      plotSimuSteps_ = v.integer();
      plotStepsText = value;
    } else if (opt == "plot_file") {
      plotFile_ = value;
    } else if (opt == "target_titv") {
      targetTitv_ = v.inRange(0, DBL_MAX);
    } else if (opt == "iter_for_marginal") {
      param_.iter_for_marginal = v.integer();
    } else if (opt == "iter_for_marginal_mode") {
      param_.iter_for_marginal_mode = v.integer();
    } else if (opt == "debug") {
      param_.debug = v.integer();
    }
  }
  if (isWaiting) throw std::invalid_argument(needFollow);
  // The plot needs a sample and at least one grid step.
  if (!plotFile_.empty()) {
    // The limits apply only when a plot file is wanted, and --plot_file may come after the sizes,
    // so the check has to wait until the options are read.
    if (plotSampleSize_ < 1) ValueParser{name_, "plot_sample_size", plotSizeText.c_str()}.outOfBounds("not an integer >= 1");
    if (plotSimuSteps_ < 1) ValueParser{name_, "plot_simu_steps", plotStepsText.c_str()}.outOfBounds("not an integer >= 1");
  }
  // A negative value means the option was not given. The default depends on --var_type, which may
  // come later on the command line, so it is chosen here: 4 for INDEL, 8 for SNP and BOTH.
  if (param_.max_gaussians < 0) param_.max_gaussians = variantType_ == 2 ? 4 : 8;
  std::fprintf(stderr, "maxGaussians = %d\n", param_.max_gaussians);

  // After parsing, optind is the first argument that is no option. Exactly one must remain, the
  // output path.
  if (optind >= argc) throw std::invalid_argument(name_ + ": missing output file");
  if (optind + 1 < argc) throw std::invalid_argument(name_ + ": extra argument after output");
  if (!reference) throw std::invalid_argument(formatError("%s: Missing reference", name_.c_str()));
  if (inputPath_.empty()) throw std::invalid_argument(name_ + ": missing input vcf file");
  if (resourceSpecs_.empty()) throw std::invalid_argument(name_ + ": missing options --resource and --resource_param");
  if (tranchesFile_.empty()) throw std::invalid_argument(name_ + ": missing option --tranches_file");
  if (annotations_.empty()) throw std::invalid_argument(name_ + ": missing option --annotation");

  outputPath_ = argv[optind];
  reference->getContigs(contigs_, contigIndex_);
  ignoredFilters_ = std::make_unique<std::set<std::string>>(std::move(ignored));

  // A seed of 0 asks for one from the system, so results vary between runs; any other seed, the
  // built-in default included, starts the generator from the same state each time.
  seed_ = seed != 0 ? seed : static_cast<int64_t>(readUrandomSeed());
  random_ = std::make_unique<Random48>(seed_);
  random_->discard(801);

  declareInput(inputPath_);
  for (const auto& r : resourceSpecs_) declareInput(r.first);
  for (const auto& a : aggregatePaths_) declareInput(a);
  // For out.vcf this declares out.vcf, out.vcf.tbi and out.vcf.idx.
  for (const char* suffix : {"", ".tbi", ".idx"}) declareOutput(outputPath_ + suffix);
  declareOutput(tranchesFile_);
  declareOutput(plotFile_);
  if (const char* dump = std::getenv("varcal_dump")) dumpPath_ = dump;
}

VarCal::~VarCal() = default;

// The text is a name, a comma and key=value pairs, such as
// "setA,known=false,training=true,truth=true,prior=15". Without a comma it throws. Unknown keys
// are passed over, and keys left out keep the defaults of the Resource.
void VarCal::parseResourceParam(Resource& r, const std::string& path, const std::string& text) {
  const size_t comma = text.find(',');
  if (comma == std::string::npos)
    throw std::runtime_error(errorText("%s: Failed to parse training data source %s\n", "ValCal", text.c_str()));
  r.name = text.substr(0, comma);
  std::map<std::string, std::string> pairs;
  parseKeyValueMap(text.c_str() + comma + 1, ",", "=", pairs);
  for (const auto& [key, value] : pairs) {
    bool* flag = key == "known"       ? &r.known
                 : key == "training"  ? &r.training
                 : key == "bad"       ? &r.bad
                 : key == "truth"     ? &r.truth
                 : key == "consensus" ? &r.consensus
                                      : nullptr;
    const int rc = flag ? parseBool(value.c_str(), flag) : key == "prior" ? parseDouble(value.c_str(), &r.prior) : kParseOk;
    if (rc != kParseOk)
      throw std::runtime_error(errorText("%s: Invalid %s value %s\n", "resource_param", key.c_str(), value.c_str()));
  }
  // The file is opened last, so malformed parameters are reported without touching it.
  r.cache = std::make_unique<VCFCache>(path.c_str(), GenomeIndex::Param());
}

// Opens the caches that the engines later clone, so it has to run before createEngine. In help
// mode there are no paths to open.
void VarCal::prepare() {
  if (context_ && context_->mode == kModeHelp) return;
  for (const std::string& p : aggregatePaths_)
    aggregateCaches_.push_back(std::make_unique<VCFCache>(p.c_str(), GenomeIndex::Param()));
  for (const auto& [path, text] : resourceSpecs_) {
    // Filled as a local and moved in afterwards, so a throw while parsing leaves no half-filled
    // entry in the list.
    Resource r;
    parseResourceParam(r, path, text);
    resources_.push_back(std::move(r));
  }
  input_ = std::make_unique<VCFCache>(inputPath_.c_str(), GenomeIndex::Param());
}

struct VarCal::Result : Algo::Result {
  std::vector<VariantDatum> data;
};

// Takes ownership of the result, so it is freed on each path, also when it is null or of another
// type and nothing is added. Data are appended in the order of the calls.
void VarCal::merge(const Shard&, Algo::Result* result, int) {
  std::unique_ptr<Algo::Result> owned(result);
  auto* r = dynamic_cast<Result*>(result);
  if (!r) return;
  if (data_.empty()) {
    // The first batch is taken over whole. Later ones are moved element by element, which spares
    // copying each datum's annotation vector.
    data_ = std::move(r->data);
  } else {
    data_.insert(data_.end(), std::make_move_iterator(r->data.begin()), std::make_move_iterator(r->data.end()));
  }
}

// Collects the data of one shard at a time. beginShard points the caches at the contig, process
// adds the records of one step and marks them from the resources, and endShard converts the priors
// and hands the data over. It reads through its own clones of the caches, so engines do not share
// a read position.
class VarCal::Engine : public Algo::Engine {
 public:
  Engine(RunContext* walkerContext, VarCal* algo) : Algo::Engine(walkerContext, algo), algo_(algo) {
    for (const auto& a : algo->aggregateCaches()) aggregates_.push_back(a->clone());
    for (const Resource& r : algo->resources()) {
      // A Resource cannot be copied because of its cache pointer, so the fields are copied one by
      // one. A field added to Resource must be added here too, or the engines will see its
      // default.
      Resource copy;
      copy.cache = r.cache->clone();
      copy.known = r.known;
      copy.training = r.training;
      copy.bad = r.bad;
      copy.truth = r.truth;
      copy.consensus = r.consensus;
      copy.prior = r.prior;
      copy.name = r.name;
      resources_.push_back(std::move(copy));
    }
    if (algo->inputCache()) input_ = algo->inputCache()->clone();
  }
  // The clones go before their parents, which the algorithm owns.
  ~Engine() override {
    aggregates_.clear();
    resources_.clear();
    input_.reset();
  }

  // The later fetch calls pass positions but no contig, so each cache has to be set to the shard's
  // contig before the first step.
  void beginShard() override {
    Algo::Engine::beginShard();
    const char* contig = context_->shard.contig;
    for (auto& a : aggregates_) a->setContig(contig);
    for (Resource& r : resources_) r.cache->setContig(contig);
    if (input_) input_->setContig(contig);
  }

  // Inputs and aggregates are collected first and marked afterwards, so aggregate records receive
  // the resource flags as well.
  void process(Locus from, Locus to) override {
    // Static, so the lookup by name happens once and the engines share the same counter.
    static TimerStats* const timer = getTimerStats("fetch_db");
    ScopedTimer t(timer);
    start = to;
    events_.clear();
    if (!input_ || to <= from) return;
    // data_ grows over the whole shard; this index separates the new data of this step from those
    // already marked.
    const size_t first = data_.size();
    collect(*input_, from, to, false);
    for (auto& a : aggregates_) collect(*a, from, to, true);
    markResources(first, from, to);
  }

  Algo::Result* endShard() override {
    // Until here prior holds the phred value, on which markResources takes its maximum. Converting
    // once, at the end, keeps the two scales apart: resources with 10 and 15 give 15, which
    // becomes about 1.49.
    for (VariantDatum& d : data_) d.prior = varcal::priorLog10Odds(d.prior);
    auto* r = new Result;
    r->data = std::move(data_);
    data_.clear();
    return r;
  }

 private:
  // Keeps a record only in the step that holds its start. For the step from 100 to 200, a record
  // starting at 95 that reaches into it is skipped, one starting at 199 is taken and one at 200 is
  // left for the next step. Without this, a long record would be collected twice.
  void collect(VCFCache& cache, Locus from, Locus to, bool aggregate) {
    events_.clear();
    cache.fetch(from, to);
    cache.getEvents(from, to, events_);
    for (const VCFCache::Event* e : events_) {
      const Locus s = static_cast<Locus>(e->start);
      if (s < from || s >= to) continue;  // taken by the step it starts in
      convert(*e, aggregate, cache.path());
    }
  }

  // Turns one record into a datum, or drops it when it has no variant type, is of a type not asked
  // for, or carries a filter that is neither passing nor ignored. The info text is parsed last, so
  // dropped records do not pay for it.
  void convert(const VCFCache::Event& e, bool aggregate, const std::string& path) {
    VariantDatum d;
    d.aggregate = aggregate;
    const int t = varcal::classifyVariant(e.refText(), e.altText(), &d.altCount);
    if (t == 0) return;
    // Bit 2 decides the class: a type with it set counts as an indel, the others as SNPs. A record
    // of type 3 is therefore class 2 and is dropped in a SNP run, while BOTH (3) accepts either
    // class.
    const int cls = (t & 2) ? 2 : 1;
    if (!(algo_->variantType() & cls)) return;
    d.variantType = static_cast<int16_t>(t);
    d.position = static_cast<uint32_t>(e.start);
    d.refLength = static_cast<int32_t>(std::strlen(e.refText()));
    auto c = algo_->contigIndex().find(e.chrom());
    // A contig that the reference does not list gets -1.
    d.contig = c == algo_->contigIndex().end() ? -1 : c->second;
    // A SNP with several alternative alleles is not flagged, so the single-letter comparison below
    // has just one pair to look at.
    d.snp = t == 1 && d.altCount == 1;
    if (d.snp) {
      const int diff = std::abs(static_cast<int>(static_cast<unsigned char>(e.altText()[0])) -
                                static_cast<int>(static_cast<unsigned char>(e.refText()[0])));
      // Compares character codes: A and G differ by 6, C and T by 17, and these are the
      // transitions. The other pairs differ by 2, 4, 13 or 19. Both letters must have the same
      // case for this to work.
      d.ti = diff == 6 || diff == 17;
    }
    d.qual = std::strtod(e.qualText(), nullptr);
    filters_.clear();
    tokenize(e.filterText(), ";", filters_);
    // One unaccepted filter is enough to drop the record: with only LowQual ignored, "LowQual;q10"
    // is dropped because of q10.
    for (const std::string& f : filters_)
      if (!isPassLike(f.c_str()) && !algo_->ignoredFilters().count(f)) return;
    info_.clear();
    parseKeyValueMap(e.infoText(), ";", "=", info_);
    const std::vector<std::string>& keys = algo_->annotations();
    // NaN stands for a missing annotation, so x keeps one slot per requested key even when the
    // record lacks the key or gives it no value.
    d.x.assign(keys.size(), NAN);
    for (size_t k = 0; k < keys.size(); ++k) {
      auto it = info_.find(keys[k]);
      if (it != info_.end() && !it->second.empty()) d.x[k] = std::strtod(it->second.c_str(), nullptr);
      // An infinite value would make the annotation's mean infinite and its spread
      // nan, which reads as constant training data; name the record instead.
      if (std::isinf(d.x[k]))
        throw std::runtime_error(algo_->name() + ": annotation " + keys[k] + "=" + it->second + " of the record at " +
                                 e.chrom() + ":" + std::to_string(e.start + 1) + " in " + path +
                                 " is not a finite number; correct the record or leave " + keys[k] +
                                 " out of the annotations");
    }
    data_.push_back(std::move(d));
  }

  // Marks the data collected in this step (from index `first`) with the resources'
  // records starting in the step; a record spanning several steps is seen once.
  void markResources(size_t first, Locus from, Locus to) {
    if (first == data_.size() || resources_.empty()) return;
    byPosition_.clear();
    // A multimap, since an input record and aggregate records may share a position and each of
    // them must be marked.
    for (size_t i = first; i < data_.size(); ++i) byPosition_.emplace(data_[i].position, i);
    for (Resource& r : resources_) {
      events_.clear();
      r.cache->fetch(from, to);
      r.cache->getEvents(from, to, events_);
      for (const VCFCache::Event* e : events_) {
        const Locus s = static_cast<Locus>(e->start);
        if (s < from || s >= to) continue;
        auto range = byPosition_.equal_range(static_cast<uint32_t>(e->start));
        if (range.first == range.second) continue;
        // Alleles are not compared with the datum: the same start and the same indel bit make a
        // match.
        const int t = varcal::classifyVariant(e->refText(), e->altText());
        // An alternative of "." offers no allele to match, and a filtered resource record is not
        // trusted to vouch for a datum.
        const bool usable = t != 0 && std::strcmp(e->altText(), ".") != 0 && isPassLike(e->filterText());
        for (auto it = range.first; it != range.second; ++it) {
          VariantDatum& d = data_[it->second];
          // Set before the usable and type tests, so a record of a bad resource marks each datum
          // at its position, even a filtered record or one of another type. A SNP record there
          // also marks an indel as bad.
          if (r.bad) d.bad = true;
          if (!usable || ((t & 2) != (d.variantType & 2))) continue;
          // Flags are only added, never cleared, so the order of the resources does not matter and
          // a datum ends up with the union of its matches.
          d.known |= r.known;
          d.truth |= r.truth;
          d.training |= r.training;
          // Counts matching records, not resources: two matching records of one consensus resource
          // at the same position add 2.
          if (r.consensus) ++d.consensusCount;
          // The highest phred prior among the matching resources wins; it is turned into log odds
          // in endShard.
          d.prior = std::max(d.prior, r.prior);
        }
      }
    }
  }

  VarCal* algo_;
  std::vector<std::unique_ptr<VCFCache>> aggregates_;
  std::vector<Resource> resources_;
  std::unique_ptr<VCFCache> input_;
  // Scratch list used by both collect and markResources, each clearing it before use. The pointers
  // are borrowed and not deleted here.
  std::vector<const VCFCache::Event*> events_;
  std::vector<VariantDatum> data_;
  std::vector<std::string> filters_;
  std::map<std::string, std::string> info_;
  // Holds indexes into data_, not pointers, and is rebuilt for each step that has new data and
  // resources to mark.
  std::unordered_multimap<uint32_t, size_t> byPosition_;
};

// The new engine clones the caches as they stand now, so files opened after this call would not
// reach it.
Algo::Engine* VarCal::createEngine(RunContext* walkerContext, int) { return new Engine(walkerContext, this); }

namespace {
// No code here refers to this object, hence the attribute; it has its effect by being constructed
// when the program starts.
[[maybe_unused]] TemplateAlgoBuilder<VarCal> varCal("VarCal", "VarCal");
}

}  // namespace galvorin
