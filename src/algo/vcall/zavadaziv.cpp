#include "algo/vcall/zavadaziv.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <strings.h>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/annotation_context.h"
#include "algo/annotator/raw_data.h"
#include "algo/assembler/cigar_tools.h"
#include "base/coop.h"
#include "base/error_catalog.h"
#include "base/options.h"
#include "base/text.h"
#include "base/timers.h"
#include "readdata/reference/fasta.h"
#include "readdata/stream/io_handle.h"

namespace galvorin {

namespace {

const OptionDescriptor kOptions[] = {
    {"annotation", required_argument, 0, "Annotations to include, or exclude using '!' prefix"},
    {"dbsnp", required_argument, 'd', "dbSNP file"},
    {"vcf", required_argument, 'v', "Input gVCF file"},
    {"call_conf", required_argument, 0, "Call confidence level (default: 30)"},
    {"emit_conf", required_argument, 0, "Emit confidence level (default: 30)"},
    {"emit_mode", required_argument, 0, "Emit mode: variant, confident or all (default: variant)"},
    {"genotype_model", required_argument, 0, "Genotype model: coalescent or multinomial (default: coalescent)"},
    {"indel_heterozygosity", required_argument, 0, nullptr},
    {"max_alt_alleles", required_argument, 0, "Maximum number of alternate alleles (default: 100)"},
    {"merge", no_argument, 0, nullptr},
    {"snp_heterozygosity", required_argument, 0, nullptr},
    {"split_by_sample", required_argument, 0, nullptr},
    {"uniquify_samples", no_argument, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

const char kStarText[] = "*";

bool isBreakendText(const char* b, int n) { return n > 0 && (b[0] == '.' || b[n - 1] == '.'); }

// One input allele at the current site: bytes in the record text (or a code byte, or
// the extension buffer) and its number in the merged list (0 NON_REF, -1 neither a
// merged allele itself nor NON_REF, k >= 1 the k-th merged ALT).
struct SiteAllele {
  const char* bases = nullptr;
  int length = 0;
  int index = 0;
  bool nonRef() const { return length == 1 && bases[0] == kNonRefAllele.bases[0]; }
  bool star() const { return length == 1 && bases[0] == '*'; }
  bool symbolic() const { return length == 1 && static_cast<unsigned char>(bases[0]) < 32; }
};

struct SiteEvent {
  const VCFCache::Event* src = nullptr;
  const char* ref = nullptr;
  int refLength = 0;
  bool starts = false;
  std::vector<SiteAllele> alts;
};

struct GenotypeAttr {
  std::vector<int> ad;
  std::vector<int> sac;
  int dp = 0;
  std::vector<std::pair<std::string, std::string>> others;
};

struct CalledDeletion {
  uint32_t start, end;
};

long choose(long n, long k) {
  if (k < 0 || k > n) return 0;
  long r = 1;
  for (long i = 1; i <= k; ++i) {
    r = r * (n - k + i) / i;
    if (r > (1L << 40)) return LONG_MAX;
  }
  return r;
}

// The ":"-separated subfields of one sample column.
void splitColon(const char* b, const char* e, std::vector<std::pair<const char*, const char*>>& out) {
  out.clear();
  const char* s = b;
  for (const char* p = b;; ++p) {
    if (p == e || *p == ':') {
      out.emplace_back(s, p);
      if (p == e) break;
      s = p + 1;
    }
  }
}

bool isMissing(const char* b, const char* e) { return e - b == 1 && *b == '.'; }

int gtPloidy(const char* b, const char* e) {
  if (b == e) return 0;
  int n = 1;
  for (const char* p = b; p < e; ++p) n += (*p == '/' || *p == '|');
  return n;
}

// Comma-separated integers; false on a malformed item.
bool parseInts(const char* b, const char* e, std::vector<long>& out) {
  out.clear();
  const char* s = b;
  for (const char* p = b;; ++p) {
    if (p == e || *p == ',') {
      if (p == s) return false;
      if (p - s == 1 && *s == '.') {
        out.push_back(0);
      } else {
        char* end = nullptr;
        std::string item(s, p);
        long v = std::strtol(item.c_str(), &end, 10);
        if (*end) return false;
        out.push_back(v);
      }
      if (p == e) break;
      s = p + 1;
    }
  }
  return true;
}

// Trailing bases the allele shares with REF, at most allele length - 1.
int sharedTail(const char* a, int an, const char* r, int rn) {
  int d = 0;
  while (d < an - 1 && d < rn - 1 && a[an - 1 - d] == r[rn - 1 - d]) ++d;
  return d;
}

}  // namespace

namespace zavadaziv {

int genotypeIndexOf(const std::vector<int>& sortedAlleles) {
  long index = 0;
  for (size_t k = 0; k < sortedAlleles.size(); ++k)
    index += choose(sortedAlleles[k] + static_cast<long>(k), static_cast<long>(k) + 1);
  return static_cast<int>(index);
}

std::vector<size_t> taskSizes(size_t n, size_t T) {
  std::vector<size_t> sizes(T, 0);
  if (T == 0 || n == 0) return sizes;
  const size_t c = (n + T - 1) / T;
  const size_t full = n - T * (c - 1);
  for (size_t t = 0; t < T; ++t) sizes[t] = t < full ? c : c - 1;
  return sizes;
}

long genotypeCount(int alleles, int ploidy) { return choose(alleles - 1 + ploidy, ploidy); }

int clipCigar(std::vector<uint32_t>& cigar, int a, int b) {
  static const char kConsumesQuery[] = {1, 1, 0, 0, 1, 0, 0, 1, 1, 0};
  static const char kConsumesRef[] = {1, 0, 1, 1, 0, 0, 0, 1, 1, 0};
  std::vector<uint32_t> out;
  int q = 0, r = 0, refAtA = -1;
  for (uint32_t op : cigar) {
    if (q >= b) break;
    const uint32_t kind = op & 15, len = op >> 4;
    const bool cq = kind < 10 && kConsumesQuery[kind], cr = kind < 10 && kConsumesRef[kind];
    const int qEnd = q + (cq ? static_cast<int>(len) : 0);
    if (refAtA < 0 && cq && qEnd > a) refAtA = r + (cr ? std::max(0, a - q) : 0);
    if (cq ? qEnd > a : q >= a) {
      uint32_t keep = len;
      if (cq) keep = static_cast<uint32_t>(std::min(qEnd, b) - std::max(q, a));
      if (keep > 0) {
        if (!out.empty() && (out.back() & 15) == kind)
          out.back() += keep << 4;
        else
          out.push_back(keep << 4 | kind);
      }
    }
    q = qEnd;
    if (cr) r += static_cast<int>(len);
  }
  cigar.swap(out);
  return refAtA < 0 ? r : refAtA;
}

}  // namespace zavadaziv

// ------------------------------------------------------------------ algorithm

ZAVAdaziv::ZAVAdaziv(RunContext* context, int argc, char** argv)
    : VariantCallAlgo(context, argc > 0 ? argv[0] : "ZAVAdaziv") {
  OptionSet opts(kOptions);
  if (helpMode()) {
    const char* n = name_.c_str();
    fprintf(stderr,
            "Usage for %s:\n  driver -r reference.fasta [driver_options] \\\n         --algo %s -v "
            "input.g.vcf[.gz] [algo_options] output.vcf[.gz]\n",
            n, n);
    fprintf(stderr, "Or,\n");
    fprintf(stderr,
            "  driver -r reference.fasta [driver_options] \\\n         --algo %s [algo_options] output.vcf[.gz] "
            "input.g.vcf[.gz] ...\n\n",
            n);
    opts.printHelp(stderr, "Options for %s:\n", n);
    return;
  }
  buildCommandLine(argc, argv);
  std::string split;
  int index = 0;
  for (int c; (c = opts.parse(argc, argv, &index)) != -1;) {
    std::string o;
    if (c == 0)
      o = kOptions[index].name;
    else if (c == 'd')
      o = "dbsnp";
    else if (c == 'v')
      o = "vcf";
    else
      throw std::invalid_argument(name_ + ": unknown option");
    const std::string v = optarg ? optarg : "";
    if (o == "annotation") {
      for (const std::string& a : splitByChar(v, ',')) annotations.push_back(a);
    } else if (o == "dbsnp") {
      dbsnpPath = v;
    } else if (o == "vcf") {
      inputs.push_back(v);
    } else if (o == "call_conf") {
      callConf = std::atof(v.c_str());
    } else if (o == "emit_conf") {
      emitConf = std::atof(v.c_str());
    } else if (o == "emit_mode") {
      if (!strcasecmp(v.c_str(), "variant"))
        emitMode = kEmitVariant;
      else if (!strcasecmp(v.c_str(), "confident"))
        emitMode = kEmitConfident;
      else if (!strcasecmp(v.c_str(), "all"))
        emitMode = kEmitAll;
      else
        throw std::invalid_argument(name_ + ": unknown emit mode " + v);
    } else if (o == "genotype_model") {
      if (!strcasecmp(v.c_str(), "coalescent"))
        genotypeModel = 0;
      else if (!strcasecmp(v.c_str(), "multinomial"))
        genotypeModel = 1;
      else
        throw std::invalid_argument(name_ + ": unknown genotype model " + v);
    } else if (o == "indel_heterozygosity") {
      priors.indelHeterozygosity = std::atof(v.c_str());
    } else if (o == "snp_heterozygosity") {
      priors.snpHeterozygosity = std::atof(v.c_str());
    } else if (o == "max_alt_alleles") {
      param.max_alt_alleles = static_cast<int>(std::strtol(v.c_str(), nullptr, 10));
      if (param.max_alt_alleles < 0) throw std::invalid_argument(name_ + ": invalid max_alt_alleles " + v);
    } else if (o == "merge") {
      mergeMode_ = true;
    } else if (o == "split_by_sample") {
      split = v;
    } else if (o == "uniquify_samples") {
      param.uniquify_samples = true;
    }
  }
  if (optind >= argc) throw std::invalid_argument(name_ + ": missing output file");
  outputPath = argv[optind];
  if (!split.empty()) loadSplitConfig(split.c_str());
  const int mode = context_ ? context_->mode : kModeNonTraversal;
  addSupportedMode(kModeShardedTraversal);
  addSupportedMode(kModeNonTraversal);
  if (mergeMode_) {
    if (mode != kModeNonTraversal)
      throw std::invalid_argument(name_ + ": --merge must not have input reference or bam files");
    if (optind + 1 >= argc) throw std::invalid_argument(name_ + ": no partial files for merge");
    initMerge(argc - optind - 1, argv + optind + 1);
    return;
  }
  for (int i = optind + 1; i < argc; ++i) inputs.emplace_back(argv[i]);
  if (!inputs.empty() && inputs.back() == "-") {
    inputs.pop_back();
    // Whole lines, however long; a blank line is no path.
    std::string line;
    long number = 0;
    for (int ch;;) {
      line.clear();
      bool any = false;
      while ((ch = std::getchar()) != EOF) {
        any = true;
        if (ch == '\n') break;
        line += static_cast<char>(ch);
      }
      if (!any) break;
      ++number;
      while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
      if (line.empty())
        throw std::invalid_argument(name_ + ": blank line " + std::to_string(number) +
                                    " in the input list on standard input");
      inputs.push_back(line);
      if (ch == EOF) break;
    }
  }
  if (inputs.empty()) throw std::invalid_argument(name_ + ": missing input vcf files");
  std::map<std::string, int> seen;
  for (const std::string& p : inputs) ++seen[p];
  for (const auto& kv : seen)
    if (kv.second > 1)
      fprintf(stderr, "Warning: %s: input file %s specified more than once\n", name_.c_str(), kv.first.c_str());
  if (!context_ || !context_->reference)
    throw std::invalid_argument(formatError("%s: Missing reference", name_.c_str()));
  inputFiles = inputs;
}

ZAVAdaziv::~ZAVAdaziv() {
  for (VCFCache* c : input_caches) delete c;
}

std::vector<std::string> ZAVAdaziv::outputFiles() const {
  if (outputPath.empty()) return {};
  return {outputPath};
}

void ZAVAdaziv::prepare() {
  const int mode = context_ ? context_->mode : kModeNonTraversal;
  if (mode != kModeNonTraversal && mode != kModeHelp && !mergeMode_) mergeVCFHeaders();
  VariantCallAlgo::prepare();
}

namespace {

struct HeaderTask {
  size_t first = 0, count = 0;
  VCFHeader header;
  std::vector<int> ploidies;
  std::string error;
  bool failed = false;
};

}  // namespace

void ZAVAdaziv::mergeVCFHeaders() {
  std::vector<Contig> refContigs;
  std::map<std::string, int> refIndex;
  context_->reference->getContigs(refContigs, refIndex);
  const size_t n = inputs.size();
  input_sample_maps.assign(n, {});
  input_caches.assign(n, nullptr);
  GenomeIndex::Param indexParam;
  indexParam.partial = false;
  indexParam.gvcf = true;
  indexParam.lazy = n > 100;

  thread_coop* pool = context_->pool;
  size_t T = pool ? pool->worker_count() : 0;
  if (T == 0) T = 1;
  const bool chatty = n > 100 && pool;
  if (chatty) fprintf(stderr, "Preparing input files\n");
  const std::vector<size_t> sizes = zavadaziv::taskSizes(n, T);
  std::vector<HeaderTask> tasks(T);
  size_t next = 0;
  for (size_t t = 0; t < T; ++t) {
    tasks[t].first = next;
    tasks[t].count = sizes[t];
    next += tasks[t].count;
    tasks[t].header = header;
  }

  auto run = [&](HeaderTask& task) {
    try {
      for (size_t i = task.first; i < task.first + task.count; ++i) {
        const std::string& path = inputs[i];
        input_caches[i] = new VCFCache(path.c_str(), indexParam);
        VCFHeader h;
        std::vector<char> buffer;
        const VCFCache::Event* first = input_caches[i]->readFirstEvent(h, buffer);
        if (!input_caches[i]->compareContigs(h, refContigs, refIndex, true))
          throw std::runtime_error("contigs in vcf " + path + " are not compatible with the reference");
        size_t cur = 0;
        bool gvcf = h.findLine("ALT", "NON_REF", cur) != nullptr;
        cur = 0;
        gvcf = gvcf && h.findLine("INFO", "END", cur) != nullptr;
        bool block = false;
        for (const std::string& o : h.otherLines) block = block || o.rfind("GVCFBlock", 0) == 0;
        if (!gvcf || !block) throw std::runtime_error("Input file " + path + " is not a gvcf file");
        std::vector<int>& map = input_sample_maps[i];
        if (!task.header.merge(h, map)) throw std::runtime_error("Incompatible input file " + path);
        int largest = -1;
        for (int s : map) largest = std::max(largest, s);
        if (largest >= 0 && static_cast<int>(task.ploidies.size()) < largest + 1)
          task.ploidies.resize(largest + 1, 2);
        if (!first) continue;
        // Ploidy from the first record's GT ("0|1" is as diploid as "0/1").
        std::vector<std::string> keys = splitByChar(first->formatText(), ':');
        int gt = -1;
        for (size_t k = 0; k < keys.size(); ++k)
          if (keys[k] == "GT") gt = static_cast<int>(k);
        if (gt < 0) continue;
        std::vector<std::string> columns = splitByChar(first->samplesText(), '\t');
        for (size_t col = 0; col < columns.size() && col < map.size(); ++col) {
          if (map[col] < 0) continue;
          std::vector<std::string> values = splitByChar(columns[col], ':');
          if (gt >= static_cast<int>(values.size())) continue;
          const std::string& v = values[gt];
          task.ploidies[map[col]] = gtPloidy(v.data(), v.data() + v.size());
        }
      }
    } catch (const std::exception& e) {
      task.failed = true;
      task.error = e.what();
    }
  };

  if (pool && T > 1) {
    std::vector<std::future<void>> futures;
    for (size_t t = 0; t < T; ++t) {
      thread_coop::task_type job([&, t] { run(tasks[t]); });
      futures.push_back(job.get_future());
      pool->enqueue(std::move(job));
    }
    pool->wait_all(futures.begin(), futures.end());
  } else {
    for (HeaderTask& t : tasks) run(t);
  }
  for (const HeaderTask& t : tasks) {
    if (!t.failed) continue;
    std::string text = t.error;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    fprintf(stderr, "%s: %s\n", name_.c_str(), text.c_str());
    throw std::runtime_error(name_ + ": Failed to open some input vcf files");
  }
  if (chatty) fprintf(stderr, "Merging input headers\n");
  for (HeaderTask& t : tasks) {
    if (t.count == 0) continue;
    std::vector<int> outIndex;
    if (!header.merge(t.header, outIndex))
      throw std::invalid_argument(name_ + ": Incompatible input file " + inputs[t.first]);
    int largest = -1;
    for (int s : outIndex) largest = std::max(largest, s);
    if (largest >= 0 && static_cast<int>(ploidies.size()) < largest + 1) ploidies.resize(largest + 1, 2);
    for (size_t s = 0; s < outIndex.size(); ++s)
      if (outIndex[s] >= 0 && s < t.ploidies.size()) ploidies[outIndex[s]] = t.ploidies[s];
    for (size_t i = t.first; i < t.first + t.count; ++i)
      for (int& s : input_sample_maps[i])
        if (s >= 0) s = s < static_cast<int>(outIndex.size()) ? outIndex[s] : -1;
  }
  if (chatty) fprintf(stderr, "Input files ready\n");

  std::map<std::string, int> counts;
  for (const std::string& s : header.samples) ++counts[s];
  bool repeated = false;
  for (const auto& kv : counts) repeated = repeated || kv.second > 1;
  if (repeated) {
    if (!param.uniquify_samples) {
      for (size_t i = 0; i < n; ++i)
        for (int s : input_sample_maps[i])
          if (s >= 0 && counts[header.samples[s]] > 1)
            fprintf(stderr, "%s: sample name %s in %s is a duplicate\n", name_.c_str(), header.samples[s].c_str(),
                    inputs[i].c_str());
      throw std::invalid_argument(name_ + ": Duplicate sample names");
    }
    header.makeSampleNamesUnique();
  }
  samples = std::move(header.samples);
  header.samples.clear();
  ploidies.resize(samples.size(), 2);
  columnToSample.assign(samples.size(), -1);
  sampleToColumn.clear();

  for (size_t i = 0; i < header.otherLines.size();) {
    if (header.otherLines[i].rfind("GVCFBlock", 0) == 0)
      header.otherLines.erase(header.otherLines.begin() + static_cast<long>(i));
    else
      ++i;
  }
  // Breakend inputs make breakend sites, whose SVTYPE needs its header line.
  size_t cursor = 0;
  if (header.findLine("INFO", "BNDHAP", cursor)) variantTypes |= kVariantBreakend;
  header.removeLine("ALT", "NON_REF");
  header.removeLine("FILTER", "LowQual");
  header.removeLine("INFO", "END");

  infoAnnotations.clear();
  formatAnnotations.clear();
  for (const char* id : {"AC", "AF", "AN"}) enableInfoAnnotation(id);
  std::vector<std::string> infoIds, formatIds;
  auto it = header.lines.find("INFO");
  if (it != header.lines.end())
    for (const VCFHeader::Line& l : it->second) infoIds.push_back(l.id);
  it = header.lines.find("FORMAT");
  if (it != header.lines.end())
    for (const VCFHeader::Line& l : it->second) formatIds.push_back(l.id);
  for (const std::string& id : infoIds) enableInfoAnnotation(id.c_str());
  for (const std::string& id : formatIds) enableFormatAnnotation(id.c_str());
  if (!annotations.empty()) parseAnnotations(annotations);
}

// ------------------------------------------------------------------ engine

class ZAVAdaziv::Engine : public VariantCallAlgo::Engine {
 public:
  Engine(RunContext* walkerContext, ZAVAdaziv* algo)
      : VariantCallAlgo::Engine(walkerContext, algo), algo_(algo), param_(algo->param),
        sampleMaps_(algo->input_sample_maps), ploidies_(algo->ploidies) {
    for (VCFCache* c : algo->input_caches) clones_.push_back(c->clone());
    gls_.resize(samples->size());
    attrs_.resize(samples->size());
    alleleMaps_.resize(clones_.size());
    events_.resize(clones_.size());
    records_.resize(clones_.size());
    alive_.resize(clones_.size());
  }

  void beginShard() override {
    VariantCallAlgo::Engine::beginShard();
    for (auto& c : clones_) c->setContig(context_->shard.contig);
    deletions_.clear();
    // Deletions that began before the shard decide what "*" means inside it: genotype
    // the positions of records reaching into the shard again, writing nothing. Whether
    // a "*" at such a position counts (and so reaches on into the shard) depends in
    // turn on deletions called before it, so the look-back follows overlapping records
    // until none reaches over its start.
    const Locus shardStart = context_->shard.start;
    Locus back = shardStart;
    for (Locus at = shardStart; at > 0; at = back) {
      for (auto& c : clones_) {
        c->fetch(at, at + 1);
        std::vector<const VCFCache::Event*> evs;
        c->getEvents(at, at + 1, evs);
        for (const VCFCache::Event* ev : evs) {
          const int32_t refLen = static_cast<int32_t>(std::strlen(ev->refText()));
          if (ev->start < static_cast<int32_t>(at) && refLen > 1 && ev->start + refLen > static_cast<int32_t>(at))
            back = std::min<Locus>(back, static_cast<Locus>(ev->start));
        }
      }
      if (back == at) break;
    }
    if (back < shardStart) {
      dryRun_ = true;
      process(back, shardStart);
      dryRun_ = false;
    }
    start = shardStart;
  }

  Algo::Result* endShard() override {
    deletions_.clear();
    return VariantCallAlgo::Engine::endShard();
  }

  void process(Locus from, Locus to) override;

 private:
  void makeEvent(size_t input, const VCFCache::Event* ev, uint32_t p);
  void mergeBndHap(uint32_t p);
  bool buildSite(uint32_t p);
  void prune();
  void reindex(uint32_t p);
  void mergeGenotypes(size_t input, uint32_t p);
  int genotypeSite(uint32_t p, double& qual);
  void emitSite(uint32_t p);
  [[noreturn]] void malformed(size_t input, uint32_t p, const char* key, const std::string& what) const;
  bool starIsLast() const { return !alts_.empty() && alts_.back().length == 1 && alts_.back().bases[0] == '*'; }

  ZAVAdaziv* algo_;
  const Param& param_;
  std::vector<std::vector<int>> sampleMaps_;
  const std::vector<int>& ploidies_;
  std::vector<std::unique_ptr<VCFCache>> clones_;
  std::vector<std::vector<const VCFCache::Event*>> records_;
  std::vector<size_t> alive_;
  std::vector<SiteEvent> events_;
  std::vector<std::vector<int>> alleleMaps_;
  std::vector<GenotypeLikelihoods> gls_;
  std::vector<GenotypeAttr> attrs_;
  std::vector<CalledDeletion> deletions_;
  Allele ref_;
  std::vector<Allele> alts_;
  std::vector<std::string> bndhaps_;
  std::vector<char> ext_;
  bool snpLike_ = false;
  bool placeholder_ = false;
  bool dryRun_ = false;
  std::vector<std::pair<const char*, const char*>> fields_;
  std::vector<long> numbers_;
  std::vector<char> starts_;
};

void ZAVAdaziv::Engine::malformed(size_t input, uint32_t p, const char* key, const std::string& what) const {
  throw std::runtime_error(algo_->name() + ": " + algo_->inputs[input] + ": " + context_->shard.contig + ":" +
                           std::to_string(p + 1) + ": " + key + " " + what);
}

void ZAVAdaziv::Engine::process(Locus from, Locus to) {
  static TimerStats* const tRef = getTimerStats("fetch_ref");
  static TimerStats* const tDb = getTimerStats("fetch_db");
  static TimerStats* const tVc = getTimerStats("fetch_vc");
  static TimerStats* const tCall = getTimerStats("call");
  if (!dryRun_) start = to;
  if (from >= to) return;
  {
    ScopedTimer t(tRef);
    refStart = from >= 10 ? from - 10 : 0;
    refEnd = to + 10;
    refWindow.assign(refEnd - refStart, 'N');
    const int got = context_->reference
                        ? context_->reference->fetch(context_->shard.contig, refStart, refEnd, refWindow.data())
                        : -1;
    if (got <= 0) return;
    refEnd = refStart + static_cast<Locus>(got);
    refWindow.resize(static_cast<size_t>(got));
    if (to > refEnd) to = refEnd;
    if (from >= to) return;
  }
  if (dbsnp && !dryRun_) {
    ScopedTimer t(tDb);
    dbsnpEvents.clear();
    dbsnp->fetch(from, to);
    dbsnp->getEvents(from, to, dbsnpEvents);
  }
  {
    ScopedTimer t(tVc);
    for (size_t i = 0; i < clones_.size(); ++i) {
      records_[i].clear();
      alive_[i] = 0;
      clones_[i]->fetch(from, to);
      clones_[i]->getEvents(from, to, records_[i]);
    }
  }
  ScopedTimer t(tCall);
  // In variant mode only positions where some record starts can make a site: mark
  // them once instead of asking every input at every position.
  starts_.assign(to - from, emitMode != kEmitVariant);
  if (emitMode == kEmitVariant)
    for (const auto& recs : records_)
      for (const VCFCache::Event* ev : recs)
        if (ev->start >= static_cast<int32_t>(from) && ev->start < static_cast<int32_t>(to)) starts_[ev->start - from] = 1;
  std::vector<const VCFCache::Event*> slots(clones_.size());
  for (uint32_t p = from; p < to; ++p) {
    if (!starts_[p - from]) continue;
    int covering = 0, starting = 0;
    for (size_t i = 0; i < clones_.size(); ++i) {
      std::vector<const VCFCache::Event*>& recs = records_[i];
      size_t& a = alive_[i];
      while (a < recs.size() && recs[a]->end <= static_cast<int32_t>(p)) ++a;
      const VCFCache::Event* startsHere = nullptr;
      const VCFCache::Event* covers = nullptr;
      for (size_t k = a; k < recs.size(); ++k) {
        const VCFCache::Event* ev = recs[k];
        if (ev->start > static_cast<int32_t>(p)) break;
        if (ev->end <= static_cast<int32_t>(p)) continue;
        if (ev->start == static_cast<int32_t>(p)) {
          startsHere = ev;
          break;
        }
        if (!covers) covers = ev;
      }
      slots[i] = startsHere ? startsHere : covers;
      covering += slots[i] != nullptr;
      starting += startsHere != nullptr;
    }
    if (covering == 0 || (starting == 0 && emitMode == kEmitVariant)) continue;
    for (size_t i = 0; i < clones_.size(); ++i) makeEvent(i, slots[i], p);
    if (!buildSite(p)) continue;
    prune();
    reindex(p);
    emitSite(p);
  }
}

void ZAVAdaziv::Engine::makeEvent(size_t input, const VCFCache::Event* ev, uint32_t p) {
  SiteEvent& e = events_[input];
  e.src = ev;
  e.alts.clear();
  if (!ev) return;
  e.ref = ev->refText();
  e.refLength = static_cast<int>(std::strlen(e.ref));
  e.starts = ev->start == static_cast<int32_t>(p);
  const char* alt = ev->altText();
  if (std::strcmp(alt, ".") == 0) return;
  for (const char* s = alt;;) {
    const char* comma = std::strchr(s, ',');
    const int len = comma ? static_cast<int>(comma - s) : static_cast<int>(std::strlen(s));
    SiteAllele a;
    a.bases = s;
    a.length = len;
    if (len >= 3 && s[0] == '<' && s[len - 1] == '>') {
      const char* code = Allele::lookupSymbolic(s, len);
      if (code[0]) {
        a.bases = code;
        a.length = 1;
      }
    }
    e.alts.push_back(a);
    if (!comma) break;
    s = comma + 1;
  }
}

namespace {

// The k-th item of an INFO key's comma-separated value, or "" when absent.
std::string infoItem(const VCFCache::Event* ev, const char* key, int k) {
  VCFFieldIterator it;
  const int klen = static_cast<int>(std::strlen(key));
  for (it.init(ev, -1); it.index >= 0; it.next()) {
    if (it.keyLength != klen || std::strncmp(it.key, key, klen) != 0) continue;
    std::string v(it.value, static_cast<size_t>(it.valueLength));
    std::vector<std::string> items = splitByChar(v, ',');
    return k < static_cast<int>(items.size()) ? items[k] : std::string();
  }
  return std::string();
}

}  // namespace

void ZAVAdaziv::Engine::mergeBndHap(uint32_t) {
  alts_.clear();
  bndhaps_.clear();
  struct Candidate {
    SiteAllele* allele;
    size_t input;
    int alt;
  };
  std::vector<Candidate> cands;
  for (size_t i = 0; i < events_.size(); ++i) {
    SiteEvent& e = events_[i];
    if (!e.src || !e.starts) continue;
    for (size_t k = 0; k < e.alts.size(); ++k) {
      SiteAllele& a = e.alts[k];
      a.index = -2;  // not joined (yet)
      if (a.symbolic() || a.star() || !isBreakendText(a.bases, a.length)) continue;
      cands.push_back({&a, i, static_cast<int>(k)});
    }
  }
  // Longest first; among equal lengths the later input, then the later ALT.
  std::stable_sort(cands.begin(), cands.end(), [](const Candidate& x, const Candidate& y) {
    if (x.allele->length != y.allele->length) return x.allele->length > y.allele->length;
    if (x.alt != y.alt) return x.alt > y.alt;
    return x.input > y.input;
  });
  const int minOverlap = param_.min_bnd_overlap;
  for (Candidate& cand : cands) {
    const std::string h = infoItem(events_[cand.input].src, "BNDHAP", cand.alt);
    const char* c = cand.allele->bases;
    const int cn = cand.allele->length;
    bool joined = false;
    const size_t hbar = h.find('|');
    for (size_t j = 0; j < alts_.size() && !joined && hbar != std::string::npos; ++j) {
      const char* m = alts_[j].bases;
      const int mn = alts_[j].length;
      std::string& H = bndhaps_[j];
      const size_t Hbar = H.find('|');
      if (Hbar == std::string::npos || cn > mn) continue;
      int k = 0;
      bool right = false;
      if (c[cn - 1] == '.' && m[mn - 1] == '.') {
        if (std::memcmp(c, m, static_cast<size_t>(cn - 1)) != 0) continue;
        right = true;
        while (k < static_cast<int>(hbar) && k < static_cast<int>(Hbar) && h[hbar - 1 - k] == H[Hbar - 1 - k]) ++k;
      } else if (c[0] == '.' && m[0] == '.') {
        if (std::memcmp(c + 1, m + mn - (cn - 1), static_cast<size_t>(cn - 1)) != 0) continue;
        while (k < static_cast<int>(hbar) && k < static_cast<int>(Hbar) && h[k] == H[k]) ++k;
      } else {
        continue;
      }
      if (k < minOverlap) continue;
      if (k < static_cast<int>(Hbar)) {
        const int hapLen = static_cast<int>(Hbar);
        Cigar cig = parseCigar(H.substr(Hbar + 1));
        std::string stretch;
        if (right) {
          stretch = H.substr(Hbar - k, static_cast<size_t>(k));
          zavadaziv::clipCigar(cig, hapLen - k, hapLen + mn - 2);
        } else {
          stretch = H.substr(0, static_cast<size_t>(k));
          zavadaziv::clipCigar(cig, 0, k + mn - 2);
        }
        H = stretch + "|" + cigarText(cig);
      }
      cand.allele->bases = m;
      cand.allele->length = mn;
      cand.allele->index = static_cast<int>(j);
      joined = true;
    }
    if (joined || h.empty()) continue;
    cand.allele->index = static_cast<int>(alts_.size());
    alts_.emplace_back(c, cn);
    bndhaps_.push_back(h);
  }
}

bool ZAVAdaziv::Engine::buildSite(uint32_t p) {
  mergeBndHap(p);
  const int nBnd = static_cast<int>(alts_.size());
  ref_ = Allele(&refWindow[p - refStart], 1);
  int L = 1;
  for (const SiteEvent& e : events_)
    if (e.src && e.starts) L = std::max(L, e.refLength);
  // Alleles are re-expressed against the longest REF; take its text from the first
  // record that has it (the reference itself when the longest REF came with no ALT).
  for (const SiteEvent& e : events_) {
    if (e.src && e.starts && e.refLength == L) {
      ref_ = Allele(e.ref, L);
      break;
    }
  }
  int stars = 0;
  size_t extSpace = 0;
  for (SiteEvent& e : events_) {
    if (!e.src) continue;
    for (SiteAllele& a : e.alts) {
      if (a.nonRef()) continue;
      if (a.length == 1 && a.bases[0] == 4) {  // <*:DEL>
        a.bases = kStarText;
        a.length = 1;
      }
      if (e.starts) {
        if (a.star())
          ++stars;
        else if (e.refLength < L)
          extSpace += static_cast<size_t>(L - e.refLength + a.length);
      } else if (a.length < e.refLength) {
        ++stars;
      } else {
        a.length = 0;
      }
    }
  }
  ext_.clear();
  ext_.reserve(extSpace + 1);
  snpLike_ = false;
  for (SiteEvent& e : events_) {
    if (!e.src) continue;
    for (SiteAllele& a : e.alts) {
      if (a.nonRef()) {
        a.index = 0;
        continue;
      }
      if (!e.starts || a.star()) {
        a.index = -1;
        continue;
      }
      if (a.index >= 0 && isBreakendText(a.bases, a.length) && !a.symbolic()) {
        a.index += 1;
        continue;
      }
      // Breakends without a haplotype, and every other allele, merge by their bytes.
      if (e.refLength < L && !a.symbolic() && !isBreakendText(a.bases, a.length)) {
        const size_t at = ext_.size();
        ext_.insert(ext_.end(), a.bases, a.bases + a.length);
        ext_.insert(ext_.end(), ref_.bases + e.refLength, ref_.bases + L);
        a.bases = ext_.data() + at;
        a.length += L - e.refLength;
      }
      int found = -1;
      for (size_t j = static_cast<size_t>(nBnd); j < alts_.size(); ++j)
        if (alts_[j].length == a.length && std::memcmp(alts_[j].bases, a.bases, static_cast<size_t>(a.length)) == 0)
          found = static_cast<int>(j);
      if (found < 0) {
        found = static_cast<int>(alts_.size());
        alts_.emplace_back(a.bases, a.length);
        bndhaps_.emplace_back();
        if (a.length == L) snpLike_ = true;
      }
      a.index = found + 1;
    }
  }
  if (stars) {
    alts_.push_back(kSpanDelAllele);
    bndhaps_.emplace_back();
    if (L == 1) snpLike_ = true;
  }
  placeholder_ = false;
  if (alts_.empty()) {
    if (emitMode == kEmitVariant) return false;
    alts_.push_back(kNonRefAllele);
    bndhaps_.emplace_back();
    placeholder_ = true;
  }
  return true;
}

void ZAVAdaziv::Engine::prune() {
  const int M = param_.max_alt_alleles;
  const int nAlts = static_cast<int>(alts_.size());
  if (M == 0 || nAlts <= M) return;
  std::vector<long> sums(static_cast<size_t>(nAlts) + 1, 0);
  const bool star = starIsLast();
  for (size_t i = 0; i < events_.size(); ++i) {
    const SiteEvent& e = events_[i];
    if (!e.src) continue;
    std::vector<char> carried(static_cast<size_t>(nAlts) + 1, 0);
    for (const SiteAllele& a : e.alts)
      if (a.index > 0 && a.length > 0) carried[a.index] = 1;
    int cNonRef = 0;
    for (int k = 1; k <= nAlts && !cNonRef; ++k)
      if (!carried[k]) cNonRef = k;
    std::vector<int> running;
    for (size_t k = 0; k < e.alts.size(); ++k)
      if (e.alts[k].index == -1 && e.alts[k].length > 0) running.push_back(static_cast<int>(k) + 1);
    std::vector<std::string> keys = splitByChar(e.src->formatText(), ':');
    int gtAt = -1, plAt = -1;
    for (size_t k = 0; k < keys.size(); ++k) {
      if (keys[k] == "GT" && gtAt < 0) gtAt = static_cast<int>(k);
      if (keys[k] == "PL" && plAt < 0) plAt = static_cast<int>(k);
    }
    if (gtAt < 0 || plAt < gtAt) continue;
    const int A = static_cast<int>(e.alts.size());
    const char* col = e.src->samplesText();
    for (size_t s = 0; *col || s == 0; ++s) {
      const char* colEnd = std::strchr(col, '\t');
      if (!colEnd) colEnd = col + std::strlen(col);
      if (s < sampleMaps_[i].size() && sampleMaps_[i][s] >= 0) {
        splitColon(col, colEnd, fields_);
        if (static_cast<int>(fields_.size()) > plAt) {
          const int P = gtPloidy(fields_[gtAt].first, fields_[gtAt].second);
          if (P > 0 && !isMissing(fields_[plAt].first, fields_[plAt].second) &&
              parseInts(fields_[plAt].first, fields_[plAt].second, numbers_) &&
              static_cast<long>(numbers_.size()) == zavadaziv::genotypeCount(A + 1, P)) {
            int chosenRun = -1;
            long bestRun = LONG_MAX;
            for (int r : running) {
              const long pl = numbers_[static_cast<size_t>(choose(r + P, P) - 1)];
              if (pl < bestRun) bestRun = pl, chosenRun = r;
            }
            auto counts = [&](int recAllele) {
              if (recAllele == 0) return false;
              const SiteAllele& a = e.alts[recAllele - 1];
              if (a.index > 0 && a.length > 0) return true;
              if (a.nonRef()) return cNonRef >= 1;
              return star && recAllele == chosenRun;
            };
            long best = numbers_[0];
            std::vector<int> chosen;
            GenotypeIndex g(A, P);
            do {
              bool usable = false, hasNonRef = false;
              for (int k = 1; k <= A; ++k) {
                if (!g.counts[k]) continue;
                usable = usable || counts(k);
                hasNonRef = hasNonRef || e.alts[k - 1].nonRef();
              }
              if (cNonRef == 0 && hasNonRef) continue;
              if (usable && numbers_[g.index] < best) {
                best = numbers_[g.index];
                chosen = g.counts;
              }
            } while (g.next());
            for (int k = 1; k < static_cast<int>(chosen.size()); ++k) {
              if (!chosen[k] || !counts(k)) continue;
              const SiteAllele& a = e.alts[k - 1];
              const int merged = a.index > 0 ? a.index : a.nonRef() ? cNonRef : nAlts;
              sums[merged] += best - numbers_[0];
            }
          }
        }
      }
      if (!*colEnd) break;
      col = colEnd + 1;
    }
  }
  std::vector<long> sorted(sums.begin() + 1, sums.end());
  std::nth_element(sorted.begin(), sorted.begin() + (M - 1), sorted.end());
  const long t = sorted[M - 1];
  int e = 0;
  for (int k = 0; k < M; ++k) e += sorted[k] == t;
  // nth_element leaves the M smallest in front, in any order; count ties among them.
  std::vector<int> newIndex(static_cast<size_t>(nAlts) + 1, -1);
  newIndex[0] = 0;
  int next = 1;
  for (int k = 1; k <= nAlts; ++k) {
    if (sums[k] < t || (sums[k] == t && e > 0)) {
      if (sums[k] == t) --e;
      newIndex[k] = next++;
    }
  }
  const bool starKept = !star || newIndex[nAlts] > 0;
  for (SiteEvent& ev : events_) {
    for (SiteAllele& a : ev.alts) {
      if (a.index > 0) {
        a.index = newIndex[a.index];
        if (a.index < 0) a.length = 0, a.index = -1;
      } else if (a.index == -1 && a.length > 0 && !starKept) {
        a.length = 0;
      }
    }
  }
  std::vector<Allele> kept;
  std::vector<std::string> keptHaps;
  for (int k = 1; k <= nAlts; ++k) {
    if (newIndex[k] < 0) continue;
    kept.push_back(alts_[k - 1]);
    keptHaps.push_back(bndhaps_[k - 1]);
  }
  alts_.swap(kept);
  bndhaps_.swap(keptHaps);
}

void ZAVAdaziv::Engine::reindex(uint32_t p) {
  for (size_t s = 0; s < gls_.size(); ++s) {
    gls_[s].ploidy = s < ploidies_.size() ? ploidies_[s] : 2;
    gls_[s].gl.clear();
    attrs_[s].ad.clear();
    attrs_[s].sac.clear();
    attrs_[s].dp = 0;
    attrs_[s].others.clear();
  }
  for (size_t i = 0; i < events_.size(); ++i) {
    if (!events_[i].src) continue;
    alleleMaps_[i].assign(alts_.size() + 1, 0);
    mergeGenotypes(i, p);
  }
}

void ZAVAdaziv::Engine::mergeGenotypes(size_t input, uint32_t p) {
  const SiteEvent& e = events_[input];
  std::vector<int>& map = alleleMaps_[input];
  const int R = static_cast<int>(map.size());
  const int A = static_cast<int>(e.alts.size());
  int nonRef = 0;
  for (int k = 0; k < A && !nonRef; ++k)
    if (e.alts[k].nonRef()) nonRef = k + 1;
  std::fill(map.begin(), map.end(), nonRef);
  map[0] = 0;
  const bool star = starIsLast();
  std::vector<int> running;
  for (int k = 0; k < A; ++k) {
    const SiteAllele& a = e.alts[k];
    if (a.index > 0 && a.length > 0 && a.index < R) {
      map[a.index] = k + 1;
    } else if (a.index == -1 && a.length > 0) {
      if (running.empty() && star) map[R - 1] = k + 1;
      running.push_back(k + 1);
    }
  }
  std::vector<std::string> keys = splitByChar(e.src->formatText(), ':');
  int gtAt = -1, plAt = -1, adAt = -1, dpAt = -1, sacAt = -1, minDpAt = -1;
  std::vector<int> keptByName;
  for (size_t k = 0; k < keys.size(); ++k) {
    const std::string& key = keys[k];
    const int at = static_cast<int>(k);
    if (key == "GT") gtAt = at;
    else if (key == "PL") plAt = at;
    else if (key == "AD") adAt = at;
    else if (key == "DP") dpAt = at;
    else if (key == "SAC") sacAt = at;
    else if (key != "GQ") keptByName.push_back(at);
    if (key == "MIN_DP") minDpAt = at;
  }
  const char* col = e.src->samplesText();
  const std::vector<int>& smap = sampleMaps_[input];
  for (size_t s = 0;; ++s) {
    const char* colEnd = std::strchr(col, '\t');
    if (!colEnd) colEnd = col + std::strlen(col);
    const int out = s < smap.size() ? smap[s] : -1;
    if (out >= 0 && *e.src->formatText()) {
      GenotypeLikelihoods& gl = gls_[out];
      GenotypeAttr& attr = attrs_[out];
      gl.ploidy = 0;
      gl.gl.clear();
      splitColon(col, colEnd, fields_);
      auto field = [&](int at, const char*& b, const char*& en) {
        if (at < 0 || at >= static_cast<int>(fields_.size())) return false;
        b = fields_[at].first;
        en = fields_[at].second;
        return true;
      };
      const char *b, *en;
      if (field(gtAt, b, en)) gl.ploidy = gtPloidy(b, en);
      const int P = gl.ploidy;
      if (plAt > gtAt && gtAt >= 0 && P > 0 && field(plAt, b, en) && !isMissing(b, en)) {
        const long want = zavadaziv::genotypeCount(A + 1, P);
        if (!parseInts(b, en, numbers_) || static_cast<long>(numbers_.size()) != want)
          malformed(input, p, "PL", "does not hold " + std::to_string(want) + " integers (\"" + std::string(b, en) +
                                        "\")");
        std::vector<int> m = map;
        if (running.size() > 1 && star) {
          long bestPl = LONG_MAX;
          for (int r : running) {
            const long pl = numbers_[static_cast<size_t>(choose(r + P, P) - 1)];
            if (pl < bestPl) bestPl = pl, m[R - 1] = r;
          }
        }
        if (P == 2) {
          gl.gl.reserve(static_cast<size_t>(R) * (R + 1) / 2);
          for (int i = 0; i < R; ++i) {
            for (int j = 0; j <= i; ++j) {
              const int lo = std::min(m[i], m[j]), hi = std::max(m[i], m[j]);
              gl.gl.push_back(-0.1 * static_cast<double>(numbers_[static_cast<size_t>(lo + hi * (hi + 1) / 2)]));
            }
          }
        } else {
          GenotypeIndex g(R - 1, P);
          std::vector<int> alleles;
          do {
            alleles.clear();
            for (int k = 0; k < R; ++k)
              for (int c = 0; c < g.counts[k]; ++c) alleles.push_back(m[k]);
            std::sort(alleles.begin(), alleles.end());
            gl.gl.push_back(-0.1 * static_cast<double>(numbers_[static_cast<size_t>(zavadaziv::genotypeIndexOf(alleles))]));
          } while (g.next());
        }
      }
      if (field(dpAt, b, en)) attr.dp = isMissing(b, en) ? 0 : std::atoi(std::string(b, en).c_str());
      if (field(adAt, b, en)) {
        if (isMissing(b, en)) {
          numbers_.assign(static_cast<size_t>(A) + 1, 0);
        } else if (!parseInts(b, en, numbers_) || static_cast<int>(numbers_.size()) != A + 1) {
          malformed(input, p, "AD", "does not hold " + std::to_string(A + 1) + " values");
        }
        attr.ad.resize(static_cast<size_t>(R));
        for (int j = 0; j < R; ++j) attr.ad[j] = static_cast<int>(numbers_[static_cast<size_t>(map[j])]);
      }
      if (field(sacAt, b, en)) {
        if (isMissing(b, en)) {
          numbers_.assign(2 * (static_cast<size_t>(A) + 1), 0);
        } else if (!parseInts(b, en, numbers_) || static_cast<int>(numbers_.size()) != 2 * (A + 1)) {
          malformed(input, p, "SAC", "does not hold " + std::to_string(2 * (A + 1)) + " values");
        }
        attr.sac.resize(2 * static_cast<size_t>(R));
        for (int j = 0; j < R; ++j) {
          attr.sac[2 * j] = static_cast<int>(numbers_[2 * static_cast<size_t>(map[j])]);
          attr.sac[2 * j + 1] = static_cast<int>(numbers_[2 * static_cast<size_t>(map[j]) + 1]);
        }
      }
      if (field(minDpAt, b, en) && !isMissing(b, en)) attr.dp = std::atoi(std::string(b, en).c_str());
      for (int at : keptByName)
        if (field(at, b, en) && b != en && !isMissing(b, en)) attr.others.emplace_back(keys[at], std::string(b, en));
    }
    if (!*colEnd) break;
    col = colEnd + 1;
  }
}

int ZAVAdaziv::Engine::genotypeSite(uint32_t p, double& qual) {
  int n = calcAlleleCounts(ref_, alts_, gls_, &qual, emitMode, callConf, emitConf, genotypeModel, snpLike_);
  if (n < 1) return n;
  bool spanned = false;
  for (size_t k = 0; k < deletions_.size();) {
    const CalledDeletion& d = deletions_[k];
    if (d.end <= p) {
      deletions_.erase(deletions_.begin() + static_cast<long>(k));
      continue;
    }
    if (d.start < p && p < d.end) {
      spanned = true;
      break;
    }
    ++k;
  }
  for (Allele& a : alts_) {
    if (a.length == 0) continue;
    const bool isStar = a.length == 1 && a.bases[0] == '*';
    if (!spanned && isStar) {
      a.length = 0;
      --n;
    } else if (a.length < ref_.length && !(a.length == 1 && static_cast<unsigned char>(a.bases[0]) < 32)) {
      const int d = a.length > 1 ? sharedTail(a.bases, a.length, ref_.bases, ref_.length) : 0;
      deletions_.push_back({p, p + static_cast<uint32_t>(ref_.length - d)});
    }
  }
  if (n > 0) return n;
  return emitMode == kEmitVariant ? 0 : -1;
}

void ZAVAdaziv::Engine::emitSite(uint32_t p) {
  double qual = NAN;
  const int result = genotypeSite(p, qual);
  if (result == 0 || dryRun_) return;
  int t = ref_.length - 1;
  bool real = false;
  for (size_t k = 0; k < alts_.size(); ++k) {
    const Allele& a = alts_[k];
    if (a.length == 0) continue;
    const bool isStar = a.length == 1 && a.bases[0] == '*';
    if (!isStar) real = true;
    if (a.isSymbolic() || !bndhaps_[k].empty()) continue;
    t = std::min(t, a.length - 1);
    t = std::min(t, isStar ? 0 : sharedTail(a.bases, a.length, ref_.bases, ref_.length));
  }
  if (result > 0 && !real) {
    record.clear();
    return;
  }
  record.clear();
  std::map<std::string, std::unique_ptr<Annotator::RawData>> acc;
  auto accumulator = [&](const std::string& key) -> Annotator::RawData& {
    auto it = acc.find(key);
    if (it != acc.end()) return *it->second;
    Annotator::RawData* r = nullptr;
    if (AnnotatorBuilder* b = chooseAnnotatorBuilder(infoAnnotationRegistry(), key, algo_)) r = b->createRawData(key);
    if (!r) r = new rawdata::MedianRawData(key);
    return *acc.emplace(key, std::unique_ptr<Annotator::RawData>(r)).first->second;
  };
  const int R = static_cast<int>(alts_.size()) + 1;
  for (size_t i = 0; i < events_.size(); ++i) {
    const SiteEvent& e = events_[i];
    if (!e.src) continue;
    long depth = 0;
    bool haveColumns = false;
    for (int out : sampleMaps_[i]) {
      if (out < 0) continue;
      haveColumns = true;
      GenotypeAttr& attr = attrs_[out];
      if (gls_[out].gl.empty()) continue;
      const std::string& name = (*samples)[out];
      if (attr.ad.empty()) {
        attr.ad.assign(static_cast<size_t>(R), 0);
        attr.ad[0] = attr.dp;
      }
      for (int j = 0; j < R; ++j)
        if (j == 0 || alts_[j - 1].length != 0) record.addFormat(name, "AD", "%d", attr.ad[j]);
      if (!attr.sac.empty())
        for (int j = 0; j < R; ++j)
          if (j == 0 || alts_[j - 1].length != 0) {
            record.addFormat(name, "SAC", "%d", attr.sac[2 * j]);
            record.addFormat(name, "SAC", "%d", attr.sac[2 * j + 1]);
          }
      record.addFormat(name, "DP", "%d", attr.dp);
      for (const auto& kv : attr.others) record.addFormat(name, kv.first, "%s", kv.second.c_str());
      depth += attr.dp;
    }
    bool infoDepth = false;
    VCFFieldIterator it;
    for (it.init(e.src, -1); it.index >= 0; it.next()) {
      const std::string key(it.key, static_cast<size_t>(it.keyLength));
      if (it.valueLength <= 0) continue;
      if (e.starts ? (key == "END" || key == "DB" || key == "BNDHAP") : key != "DP") continue;
      accumulator(key).accumulate(alleleMaps_[i], it.value, it.valueLength);
      if (key == "DP") infoDepth = true;
    }
    if (!infoDepth) {
      const std::string text = std::to_string(haveColumns ? depth : 0);
      accumulator("DP").accumulate(alleleMaps_[i], text.data(), static_cast<int>(text.size()));
    }
  }
  for (auto& kv : acc) {
    std::string key, value;
    if (kv.second->output(key, value)) record.addInfo(key, "%s", value.c_str());
  }
  acc.clear();
  if (result > 0) {
    auto it = record.infoMap.find("DP");
    double sum = 0;
    if (it != record.infoMap.end())
      for (const std::string& v : it->second) sum += std::atof(v.c_str());
    if (it == record.infoMap.end() || sum == 0) {
      record.clear();
      return;
    }
  } else if (placeholder_) {
    bool anyLeft = false;
    for (GenotypeLikelihoods& g : gls_) {
      if (g.gl.empty()) continue;
      double sum = 0;
      for (double v : g.gl) sum += v;
      if (sum > -0.09)
        g.gl.clear();
      else
        anyLeft = true;
    }
    if (!anyLeft) {
      if (emitMode != kEmitAll) {
        record.clear();
        return;
      }
      qual = NAN;
    }
  }
  bool anyHap = false;
  for (size_t k = 0; k < alts_.size(); ++k) anyHap = anyHap || (alts_[k].length != 0 && !bndhaps_[k].empty());
  if (anyHap)
    for (size_t k = 0; k < alts_.size(); ++k)
      if (alts_[k].length != 0) record.addInfo("BNDHAP", "%s", bndhaps_[k].c_str());
  ref_.length -= t;
  for (size_t k = 0; k < alts_.size(); ++k) {
    Allele& a = alts_[k];
    if (a.length == 0 || a.isSymbolic() || !bndhaps_[k].empty()) continue;
    if (a.length == 1 && a.bases[0] == '*') continue;
    a.length -= t;
  }
  AnnotationContext::annotate(*this, p, &ref_, alts_, gls_, nullptr, qual, nullptr, nullptr);
}

Algo::Engine* ZAVAdaziv::createEngine(RunContext* walkerContext, int) { return new Engine(walkerContext, this); }

namespace {
const TemplateAlgoBuilder<ZAVAdaziv> kRegistration("ZAVAdaziv", "Vadeduzode");
}  // namespace

}  // namespace galvorin
