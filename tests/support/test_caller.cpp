/*
 * Runs the variant-calling base class on likelihoods taken from a fixture VCF, so that genotyping,
 * gVCF blocks and annotation can be tested without a real likelihood model. The constructor parses
 * the options and opens the sites; createEngine then picks the engine that calls them, or one that
 * calls nothing when there are none. In each step the engine walks its positions from left to
 * right, alternating stretches of made-up reference likelihoods with calls at the fixture sites.
 * Reads from the cache serve the annotators alone and never change a genotype. Two annotators
 * bound to this caller register test INFO fields.
 */
#include "support/test_caller.h"

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/calling/annotation_context.h"
#include "base/text.h"
#include "readdata/bam/cigar_walk.h"
#include "readdata/bam/read_cache.h"
#include "readdata/reference/fasta.h"

namespace galvorin {
namespace {

// Used when no sites are given: shards are still traversed, but each ends with a null result.
class NoCallEngine : public Algo::Engine {
 public:
  using Engine::Engine;
  void process(Locus, Locus) override {}
  Algo::Result* endShard() override { return nullptr; }
};

// Calls from per-site likelihoods in a fixture VCF (FORMAT GL, log10, one column per
// sample in the output's sample order); in gVCF mode every other position gets
// reference likelihoods that depend on its position alone, so any thread count, step
// or shard split must give the same output.
class FixtureEngine : public VariantCallAlgo::Engine {
 public:
  FixtureEngine(RunContext* walkerContext, TestCaller* algo) : Engine(walkerContext, algo), readMode_(algo->readMode) {
    // Each engine needs its own clone because setContig and fetch move the cache's position, which
    // engines on other threads must not see.
    if (algo->sites) sites_ = algo->sites->clone();
  }

  void beginShard() override {
    Engine::beginShard();
    if (sites_) sites_->setContig(context_->shard.contig);
  }

  void process(Locus from, Locus to) override {
    // Nothing is held back for a later step, so start can move to the end of this one at once.
    start = to;
    const Locus contigEnd = context_->contig ? context_->contig->length : to;
    // The window reaches past the step so that the base after a call is known.
    refStart = from;
    // With a step of [1000, 2000) on a contig of 2100 bases the window ends at 2100, not 2256. It
    // is filled with 'N' first, so a missing reference reads as 'N'.
    refEnd = std::min<Locus>(contigEnd, to + 256);
    refWindow.assign(refEnd - refStart, 'N');
    if (context_->reference && refEnd > refStart)
      context_->reference->fetch(context_->shard.contig, refStart, refEnd, refWindow.data());
    events_.clear();
    if (sites_) {
      sites_->fetch(from, to);
      sites_->getEvents(from, to, events_);
    }
    dbsnpEvents.clear();
    if (dbsnp) {
      dbsnp->fetch(from, to);
      dbsnp->getEvents(from, to, dbsnpEvents);
    }
    // cursor is the first position not yet handled. For a step of [100, 200) with events at 120,
    // 120 and 150, the reference stretches are [100, 120), [121, 150) and [151, 200); the second
    // event at 120 lies before the cursor and is skipped. Events that start outside the step are
    // skipped too, so no position is handled twice.
    Locus cursor = from;
    for (const VCFCache::Event* ev : events_) {
      const Locus pos = static_cast<Locus>(ev->start);
      if (pos < from || pos >= to || pos < cursor) continue;
      refSites(cursor, pos);
      callSite(*ev);
      cursor = pos + 1;
    }
    refSites(cursor, to);
  }

  // Reference likelihoods of a position: GQ bands change every few positions, with
  // longer quiet stretches, so blocks of every length cross steps and shards.
  static void syntheticSite(Locus pos, double* gl, int& depth) {
    // Position 100 is in run 4: gq is 148 % 100 = 48, the likelihoods are 0, -4.85 and -9.7, and
    // the depth is 53 % 40 = 13. In run 5 gq changes at each base instead, with 5 at position 115
    // and 12 at 116. The small constants keep the first genotype the best even when gq is 0.
    const unsigned run = pos / 23;
    const double gq = run % 5 == 0 ? (pos * 7) % 100 : (run * 37) % 100;
    gl[0] = 0;
    gl[1] = -gq / 10.0 - 0.05;
    gl[2] = -2.0 * gq / 10.0 - 0.1;
    depth = static_cast<int>((run * 13 + pos % 3) % 40);
  }

 private:
  // Does nothing outside gVCF mode or for an empty range, so callers needn't check. It reads the
  // step's reference window, which must therefore be in place.
  void refSites(Locus from, Locus to) {
    if (emitMode != kEmitGVCF || from >= to) return;
    const size_t n = to - from;
    gl_.resize(n * 3);
    depth_.resize(n);
    bases_.resize(n);
    for (size_t i = 0; i < n; ++i) {
      syntheticSite(from + static_cast<Locus>(i), &gl_[i * 3], depth_[i]);
      bases_[i] = from + i < refEnd ? refWindow[from + i - refStart] : 'N';
    }
    addRefSites(from, to, bases_.data(), depth_.data(), gl_.data(), 2);
  }

  // Builds the alleles and each sample's likelihoods from the fixture record and lets
  // calcAlleleCounts decide. A nonzero code sends the site on to annotation; zero turns it into an
  // ordinary reference position, so that a gVCF has no gap there.
  void callSite(const VCFCache::Event& ev) {
    const Locus pos = static_cast<Locus>(ev.start);
    ref_ = Allele(ev.refText(), static_cast<int32_t>(std::strlen(ev.refText())));
    alts_.clear();
    // Splits the ALT text at commas, so "C,<DEL>" gives a one-base allele and a symbolic one. The
    // comma is stepped over only if there was one, which lets the last allele end at the
    // terminator.
    for (const char* p = ev.altText(); *p;) {
      const char* comma = std::strchr(p, ',');
      const size_t len = comma ? static_cast<size_t>(comma - p) : std::strlen(p);
      if (len > 2 && p[0] == '<')
        alts_.emplace_back(Allele::lookupSymbolic(p, static_cast<int>(len)), 1);
      else
        alts_.emplace_back(p, static_cast<int32_t>(len));
      p += len + (comma ? 1 : 0);
    }
    gls_.assign(samples->size(), GenotypeLikelihoods());
    VCFFieldIterator it;
    for (size_t s = 0; s < samples->size(); ++s) {
      it.init(&ev, static_cast<int>(s));
      for (; it.index >= 0; it.next()) {
        if (it.keyLength != 2 || std::strncmp(it.key, "GL", 2) != 0 || !it.present) continue;
        std::string values(it.value, static_cast<size_t>(it.valueLength));
        // A sample whose GL is "." keeps an empty likelihood list. Otherwise the ploidy is worked
        // out from the number of values, and a number that fits none stops the run with the site
        // in the message.
        if (values == ".") break;
        for (const std::string& v : splitByChar(values, ',')) gls_[s].gl.push_back(std::strtod(v.c_str(), nullptr));
        gls_[s].ploidy = ploidyOf(static_cast<int>(alts_.size()), static_cast<int>(gls_[s].gl.size()));
        if (gls_[s].ploidy < 0)
          throw std::runtime_error(algo_->name() + ": " + sites_->path() + ": " + context_->shard.contig + ":" +
                                   std::to_string(pos + 1) + ": " + std::to_string(gls_[s].gl.size()) +
                                   " GL values fit no ploidy of " + std::to_string(alts_.size() + 1) + " alleles");
        break;
      }
    }
    // True only if REF and every ALT have length 1; a single longer allele makes the whole site a
    // non-SNP.
    bool snp = true;
    for (const Allele& a : alts_) snp = snp && a.length == ref_.length && ref_.length == 1;
    double qual = NAN;
    const int code = calcAlleleCounts(ref_, alts_, gls_, &qual, emitMode, callConf, emitConf, genotypeModel, snp);
    if (code != 0) {
      const std::list<Read*>* pileup = nullptr;
      const std::vector<ReadClip>* entries = nullptr;
      if (readMode_ != kReadsNone && context_->cache) {
        pileup_.clear();
        // Reads are fetched after the site has passed, so rejected sites cost no read access. The
        // annotators get either the pileup or the entries with their rows, never both.
        context_->cache->getReads(pos, pos + 1, kSkippedReads, pileup_);
        if (readMode_ == kReadsPileup) {
          pileup = &pileup_;
        } else {
          readEntries(pos);
          entries = &clips_;
        }
      }
      // Must be paired with useStepWindow after the annotators: later reference stretches index
      // refWindow from the step's own refStart.
      useCallWindow(pos);
      AnnotationContext::annotate(*this, pos, &ref_, alts_, gls_, pileup, qual, entries,
                                  entries ? rows_.data() : nullptr);
      useStepWindow();
    } else {
      refSites(pos, pos + 1);
    }
  }

  // The annotators read the reference (GC, repeat extension) through a window of each
  // call's own, [pos - kCallMargin, pos + 1 + kCallMargin) within the contig, so that
  // what they see depends on the position alone and not on where a step began.
  void useCallWindow(Locus pos) {
    stepStart_ = refStart;
    stepEnd_ = refEnd;
    // Swapping puts the step's bases aside without copying them; useStepWindow swaps them back.
    stepWindow_.swap(refWindow);
    const Locus contigEnd = context_->contig ? context_->contig->length : pos + 1 + kCallMargin;
    // The test keeps the start from going below zero: position 150 gives [0, 351) and position
    // 1000 gives [800, 1201), if the contig is long enough.
    refStart = pos > kCallMargin ? pos - kCallMargin : 0;
    refEnd = std::min<Locus>(contigEnd, pos + 1 + kCallMargin);
    refWindow.assign(refEnd - refStart, 'N');
    if (context_->reference && refEnd > refStart) {
      const int got = context_->reference->fetch(context_->shard.contig, refStart, refEnd, refWindow.data());
      if (got < 0) throw std::runtime_error(algo_->name() + ": reference fetch failed at " + context_->shard.contig +
                                            ":" + std::to_string(pos + 1));
    }
  }

  void useStepWindow() {
    refStart = stepStart_;
    refEnd = stepEnd_;
    refWindow.swap(stepWindow_);
  }

  // The read's base at reference position `pos`, 0 when it has none there.
  static char baseAt(Read& read, Locus pos) {
    CigarCursor c;
    beginCigarWalk(read, c, pos, pos + 1, cigarkind::SNP);
    while (nextCigarEvent(read, c)) {
      // An event that starts at reference 100 and read base 20 gives base 23 for position 103. If
      // no event covers the position the function returns 0, which readEntries takes as no allele
      // shown.
      if (c.refStart <= pos && pos < c.refEnd) return read.getBases()[c.readStart + (pos - c.refStart)];
    }
    return 0;
  }

  // One entry per read over the site, its row favouring the allele whose first base the
  // read shows there by 3 (log10), all alleles equal when it shows none of them.
  void readEntries(Locus pos) {
    // clips_ and rows_ run in parallel, with n consecutive values in rows_ for each clip. For REF
    // A and ALTs C and G, a read showing C adds -3, 0, -3 and one showing T adds -1, -1, -1.
    clips_.clear();
    rows_.clear();
    const size_t n = alts_.size() + 1;
    for (Read* r : pileup_) {
      ReadClip clip;
      clip.read = r;
      clip.soff = 0;
      clip.eoff = r->length;
      clip.sloc = r->pos;
      clip.eloc = r->end;
      clip.alignStart = r->pos;
      clip.alignEnd = r->end;
      clips_.push_back(clip);
      const char b = baseAt(*r, pos);
      int allele = -1;
      if (b && b == ref_.bases[0]) allele = 0;
      // REF is tried first, and just one-base ALTs can match. At an insertion or deletion site a
      // read with the REF base therefore counts for REF.
      for (size_t a = 0; a < alts_.size() && allele < 0 && b; ++a)
        if (alts_[a].length > 0 && !alts_[a].isSymbolic() && alts_[a].bases[0] == b && alts_[a].length == 1)
          allele = static_cast<int>(a + 1);
      for (size_t a = 0; a < n; ++a) rows_.push_back(allele < 0 ? -1.0 : (static_cast<int>(a) == allele ? 0.0 : -3.0));
    }
  }

  static constexpr uint32_t kSkippedReads =
      bamflag::kUnmapped | bamflag::kSecondary | bamflag::kDuplicate | bamflag::kQcFail;

  // Finds the ploidy whose genotype count equals the number of values, up to 8. With one ALT, two
  // values mean ploidy 1 and three mean ploidy 2; -1 tells the caller that nothing fits.
  static int ploidyOf(int nAlts, int values) {
    for (int p = 1; p <= 8; ++p)
      if (GenotypeIndex::count(nAlts, p) == values) return p;
    return -1;
  }

  static constexpr Locus kCallMargin = 200;
  // The step's window, put aside while a call is annotated; valid only between useCallWindow and
  // useStepWindow.
  Locus stepStart_ = 0, stepEnd_ = 0;
  std::vector<char> stepWindow_;
  int readMode_;
  std::list<Read*> pileup_;
  std::vector<ReadClip> clips_;
  std::vector<double> rows_;
  std::unique_ptr<VCFCache> sites_;
  std::vector<const VCFCache::Event*> events_;
  std::vector<double> gl_;
  std::vector<int> depth_;
  std::vector<char> bases_;
  Allele ref_;
  std::vector<Allele> alts_;
  std::vector<GenotypeLikelihoods> gls_;
};

// Adds nothing to a record; it gives the definitions in kBoundDefs a class to be registered with.
class DepthAnnotator : public Annotator {
 public:
  using Annotator::Annotator;
  void annotate(VCFRecord&, AnnotationContext&) override {}
};

const AnnotationDef kBoundDefs[] = {
    {kInfoAnnotation, "_TBOUND", "1", "Float", "\"Test value of _TestCaller only\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

// Counts the called samples of a call and the ALTs it was given (dropped ones too),
// so that a run shows the annotators of the registry taking part in the pass.
class CalledAnnotator : public Annotator {
 public:
  using Annotator::Annotator;
  void annotate(VCFRecord& record, AnnotationContext& ctx) override {
    int called = 0;
    // A sample counts as called when it has likelihoods, whatever its genotype.
    for (const GenotypeLikelihoods& s : *ctx.genotypeLikelihoods) called += !s.gl.empty();
    addInfoInt(record, "_TCALLED", called);
    addInfoInt(record, "_TALTS", static_cast<int>(ctx.alts->size()));
  }
};
const AnnotationDef kCalledDefs[] = {
    {kInfoAnnotation, "_TCALLED", "1", "Integer", "\"Called samples (test)\""},
    {kInfoAnnotation, "_TALTS", "1", "Integer", "\"ALTs given to the annotators (test)\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

AlgoSpecificAnnotatorBuilder<CalledAnnotator, TestCaller> kCalledBuilder(kCalledDefs);
AlgoSpecificAnnotatorBuilder<DepthAnnotator, TestCaller> kBoundBuilder(kBoundDefs);

// The index in the list is returned as the mode, so the names must stay in the order of the emit
// mode constants. Case is ignored: "GVCF" gives 3.
int parseEmitMode(const std::string& name, const std::string& v) {
  const char* modes[] = {"variant", "confident", "all", "gvcf"};
  for (int i = 0; i < 4; ++i)
    if (strcasecmp(v.c_str(), modes[i]) == 0) return i;
  throw std::invalid_argument(name + ": invalid emit_mode " + v);
}

int parseReadMode(const std::string& name, const std::string& v) {
  if (v == "none") return kReadsNone;
  if (v == "pileup") return kReadsPileup;
  if (v == "entries") return kReadsEntries;
  throw std::invalid_argument(name + ": invalid reads mode " + v);
}

}  // namespace

TestCaller::TestCaller(RunContext* context, int argc, char** argv)
    : VariantCallAlgo(context, argc > 0 ? argv[0] : "_TestCaller") {
  if (helpMode()) return;
  buildCommandLine(argc, argv);
  loadModelHeader(argc, argv, {"call_conf", "emit_conf"});
  std::vector<std::string> positional;
  std::string annotation, bands, split;
  bool haveBands = false, merge = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--", 0) != 0) {
      positional.push_back(a);
      continue;
    }
    std::string key = a.substr(2), value;
    size_t eq = key.find('=');
    // Handled before any value is looked for, since otherwise --merge would swallow the next
    // argument, such as the output path.
    if (key == "merge") {
      merge = true;
      continue;
    }
    // Accepts both "--reads=pileup" and "--reads pileup". In the second form the next argument is
    // taken as it is, even if it starts with dashes.
    if (eq != std::string::npos) {
      value = key.substr(eq + 1);
      key.resize(eq);
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      throw std::invalid_argument(name() + ": option --" + key + " needs a value");
    }
    if (key == "emit_mode") emitMode = parseEmitMode(name(), value);
    else if (key == "annotation") annotation = value;
    else if (key == "gq_bands") bands = value, haveBands = true;
    else if (key == "dbsnp") dbsnpPath = value;
    else if (key == "call_conf") callConf = std::stod(value);
    else if (key == "emit_conf") emitConf = std::stod(value);
    else if (key == "split_by_sample") split = value;
    else if (key == "sites") sitesPath = value;
    else if (key == "reads") readMode = parseReadMode(name(), value);
    else throw std::invalid_argument(name() + ": unknown option --" + key);
  }
  if (positional.empty()) throw std::invalid_argument(name() + ": no output file");
  outputPath = positional[0];
  if (!split.empty()) loadSplitConfig(split.c_str());
  // The first positional argument is the output and the rest are the parts to merge. Returning
  // here leaves annotations, GQ bands and the sites cache unset in merge mode. The pointers passed
  // on refer to strings that end with this constructor.
  if (merge) {
    std::vector<char*> parts;
    for (size_t i = 1; i < positional.size(); ++i) parts.push_back(&positional[i][0]);
    initMerge(static_cast<int>(parts.size()), parts.data());
    return;
  }
  if (!annotation.empty()) parseAnnotations(splitByChar(annotation, ','));
  // The flag tells an empty band list, which still goes to the parser, from an option that was not
  // given.
  if (haveBands && !parseGQBands(gqBands, bands.c_str()))
    throw std::invalid_argument(name() + ": invalid GQ bands " + bands);
  if (!sitesPath.empty()) {
    GenomeIndex::Param p;
    // Owned by this object and deleted in its destructor; the engines work on clones.
    sites = new VCFCache(sitesPath.c_str(), p);
  }
}

TestCaller::~TestCaller() { delete sites; }

Algo::Engine* TestCaller::createEngine(RunContext* walkerContext, int) {
  if (sites) return new FixtureEngine(walkerContext, this);
  return new NoCallEngine(walkerContext, this);
}

namespace {
const TemplateAlgoBuilder<TestCaller> kTestCaller("_TestCaller", "_test");
}  // namespace

}  // namespace galvorin
