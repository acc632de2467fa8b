// VariantEvaluator: eval tracks against comp tracks over the walked intervals, written as
// one report of eight tables. Each walker pairs the records that start at one position
// (per eval track and comp track), stratifies every pair and counts it into its own
// slots; the merger adds the shards' slots in genome order.
#include <errno.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>

#include "algo/algo.h"
#include "algo/metrics/metric_text_file.h"
#include "algo/varcal/variant_evaluator.h"
#include "base/error_catalog.h"
#include "base/options.h"
#include "base/timers.h"
#include "readdata/vcf/vcf_cache.h"

namespace galvorin {
namespace {

using vareval::Evaluation;
using vareval::SitePair;
using vareval::TrackSite;
using Slots = std::vector<std::unique_ptr<Evaluation>>;

// The constructor fixes the track lists, prepare() turns them into stratifiers and evaluators and
// sizes the slot array, the engines fill such arrays shard by shard, merge() sums them and
// finish() prints the sum. All of them share one index: slot = stratum * evaluator count +
// evaluator. A slot stays null until its evaluator first needs counters, and a null slot prints no
// row. In help mode the constructor returns before any track or path is set, so the later steps
// test for that.
class VariantEvaluator : public Algo {
 public:
  class Engine;
  // Used both for one shard's counts and for the run's total in merged_, so the two arrays must
  // have the same layout and length.
  struct Result : Algo::Result {
    uint64_t lociProcessed = 0;
    Slots slots;
  };

  VariantEvaluator(RunContext* context, int argc, char** argv) : Algo(context, argc, argv) {
    // comp, eval and name all carry code 0, so the parsing loop tells them apart by their index in
    // this table; dbsnp and known come back as their letters.
    static const OptionDescriptor kOptions[] = {
        {"dbsnp", required_argument, 'd', "dbSNP file"},
        {"known", required_argument, 'k', "Known variants file"},
        {"comp", required_argument, 0, "Comparison file"},
        {"eval", required_argument, 0, "Evaluation file (required)"},
        {"name", required_argument, 0, "Track name for the next comp or eval file"},
        {nullptr, 0, 0, nullptr},
    };
    OptionSet options(kOptions);
    if (helpMode()) {
      std::fprintf(stderr,
                   "Usage for %s:\n  driver -r reference.fasta [driver_options] \\\n"
                   "         --algo %s [algo_options] --eval eval.vcf report.txt\n\n",
                   name_.c_str(), name_.c_str());
      options.printHelp(stderr, "Options for %s:\n", name_.c_str());
      return;
    }
    FAHandle* reference = context_ ? context_->reference : nullptr;
    auto check = [&](const std::string& path, bool strict) {
      if (!checkVcfContigs(reference, path.c_str(), strict))
        throw std::invalid_argument(name_ + ": Contigs in vcf " + path + " are not compatible with reference");
    };
    // Sorted maps make track numbers follow the names and not the command line: "--name b --comp x
    // --name a --comp y" gives a track 0 and b track 1. A name used again keeps the last file.
    std::map<std::string, std::string> evals, comps;
    std::set<std::string> known;
    std::string pending;
    int index = 0;
    for (int c; (c = options.parse(argc, argv, &index)) != -1;) {
      const std::string value = optarg ? optarg : "";
      if (c == 'd') {
        check(value, false);
        comps["dbsnp"] = value;
      } else if (c == 'k') {
        // The value is matched as a comp track's name, such as dbsnp, and not opened as a path. It
        // is looked up after the loop, so --known may come before the --comp it refers to.
        known.insert(value);
      } else if (c == 0 && !std::strcmp(kOptions[index].name, "comp")) {
        check(value, true);
        comps[pending.empty() ? "comp" : pending] = value;
      } else if (c == 0 && !std::strcmp(kOptions[index].name, "eval")) {
        check(value, true);
        evals[pending.empty() ? "eval" : pending] = value;
      } else if (c == 0 && !std::strcmp(kOptions[index].name, "name")) {
        pending = value;
      } else {
        throw std::invalid_argument(name_ + ": unknown option");
      }
    }
    if (optind >= argc) throw std::invalid_argument(name_ + ": missing output file");
    if (optind + 1 < argc) throw std::invalid_argument(name_ + ": extra argument after output");
    if (!reference) throw std::invalid_argument(formatError("%s: Missing reference", name_.c_str()));
    outputFile_ = argv[optind];
    if (evals.empty()) throw std::invalid_argument(name_ + ": no evaluation track");
    for (const auto& [name, file] : comps) {
      // compNames_ has not grown yet, so its size is the number this track is about to get.
      if (known.count(name)) knownComps_.insert(static_cast<int32_t>(compNames_.size()));
      compNames_.push_back(name);
      compFiles_.push_back(file);
    }
    // --known names comp tracks; one that names none would silently count every site
    // as novel.
    for (const std::string& k : known)
      if (!comps.count(k)) throw std::invalid_argument(name_ + ": --known " + k + " names no comp track");
    for (const auto& [name, file] : evals) {
      evalNames_.push_back(name);
      evalFiles_.push_back(file);
    }
    for (const std::string& f : evalFiles_) declareInput(f);
    for (const std::string& f : compFiles_) declareInput(f);
    // Position t in the caches, in the name list and in the rod stratifier's states must mean the
    // same track: collect() takes the cache's position as the track number, and the rods set the
    // bit of that number.
    for (const std::string& f : evalFiles_) evalCaches_.emplace_back(new VCFCache(f.c_str(), GenomeIndex::Param()));
    for (const std::string& f : compFiles_) compCaches_.emplace_back(new VCFCache(f.c_str(), GenomeIndex::Param()));
    for (auto* list : {&evalCaches_, &compCaches_})
      for (auto& cache : *list) cache->keepPositionZero(true);
  }

  std::vector<std::string> outputFiles() const override {
    if (outputFile_.empty()) return {};
    return {outputFile_};
  }

  void prepare() override {
    if (context_ && context_->mode == kModeHelp) return;
    stratifiers_ = vareval::makeStratifiers(compNames_, evalNames_, knownComps_);
    // The evaluators keep this address and read it only when they print. The total is still 0 here
    // and grows in merge(), so merged_ must stay where it is until finish() is done.
    evaluators_ = vareval::makeEvaluators(&merged_.lociProcessed);
    // Two comp tracks and one eval track give 8 * 2 * 1 * 1 * 3 = 48 slots. Without a comp track
    // the product is 0, and the report has table headers but no rows.
    slotCount_ = evaluators_.size();
    for (const auto& s : stratifiers_) slotCount_ *= s->states().size();
    merged_.slots.resize(slotCount_);
  }

  void merge(const Shard&, Algo::Result* result, int) override {
    // Takes over the raw pointer that endShard() released, so the result is freed on every path
    // out of here.
    std::unique_ptr<Result> r(static_cast<Result*>(result));
    if (!r) return;
    merged_.lociProcessed += r->lociProcessed;
    // The evaluator is the low digit of i: with 8 evaluators, slot 19 is evaluator 3 of stratum 2,
    // and only that evaluator knows the counters' type.
    for (size_t i = 0; i < r->slots.size() && i < merged_.slots.size(); ++i) {
      // The evaluators' merge functions dereference both sides, so an empty source is skipped and
      // an empty target takes the source's counters over whole.
      if (!r->slots[i]) continue;
      if (!merged_.slots[i])
        merged_.slots[i] = std::move(r->slots[i]);
      else
        evaluators_[i % evaluators_.size()]->merge(merged_.slots[i], r->slots[i]);
    }
  }

  Algo::Engine* createEngine(RunContext* walkerContext, int) override;

  void finish() override {
    if (outputFile_.empty()) return;
    MetricTextFile file;
    if (!file.open(outputFile_)) {
      std::perror(outputFile_.c_str());
      throw std::invalid_argument("VariantEvaluator: failed to open output file");
    }
    std::FILE* out = file.stream();
    const size_t nEval = evaluators_.size();
    const size_t strata = nEval ? slotCount_ / nEval : 0;
    std::fprintf(out, "#:GATKReport.v1.1:%zu\n", nEval);
    std::vector<size_t> digits(stratifiers_.size());
    for (size_t k = 0; k < nEval; ++k) {
      const vareval::Evaluator& ev = *evaluators_[k];
      // The row count stands in the table's header, before the rows, so the filled strata are
      // counted first. The test must match the one that skips strata further down.
      int rows = 0;
      for (size_t s = 0; s < strata; ++s)
        if (merged_.slots[s * nEval + k]) rows += ev.rowsPerStratum();
      std::fprintf(out, "#:GATKTable:%d:%d:", static_cast<int>(1 + stratifiers_.size() + ev.columns().size()), rows);
      for (size_t i = 0; i <= stratifiers_.size(); ++i) std::fputs("%s:", out);
      // The format is printed here as plain text. The values go through printRow()'s own formats,
      // so a column marked %d may be written with %llu.
      for (const vareval::ReportColumn& c : ev.columns()) std::fprintf(out, "%s:", c.format);
      std::fputs(";\n", out);
      std::fprintf(out, "#:GATKTable:%s:%s\n", ev.name(), ev.description());
      std::fputs(ev.name(), out);
      for (const auto& st : stratifiers_) std::fprintf(out, "\t%s", st->name());
      for (const vareval::ReportColumn& c : ev.columns()) std::fprintf(out, "\t%s", c.name);
      std::fputc('\n', out);
      for (size_t s = 0; s < strata; ++s) {
        const Evaluation* e = merged_.slots[s * nEval + k].get();
        if (!e) continue;
        // The stratum's state of each stratifier: its mixed-radix digits, last fastest.
        size_t rest = s;
        // Undoes the index that Engine::count() builds. With radices 2, 1, 1, 3, stratum 4 gives 4
        // % 3 = 1 (known), then 0 and 0, then 1 % 2 = 1, the second comp track.
        for (size_t i = stratifiers_.size(); i-- > 0;) {
          const size_t radix = stratifiers_[i]->states().size();
          digits[i] = rest % radix;
          rest /= radix;
        }
        for (int row = 0; row < ev.rowsPerStratum(); ++row) {
          std::fputs(ev.name(), out);
          for (size_t i = 0; i < stratifiers_.size(); ++i)
            std::fprintf(out, "\t%s", stratifiers_[i]->states()[digits[i]].c_str());
          ev.printRow(out, *e, row);
          std::fputc('\n', out);
        }
      }
      std::fputc('\n', out);
    }
    // Closing comes before commit(), so a failure reported by close() throws and commit() is not
    // reached.
    if (!file.close())
      throw std::runtime_error(formatError("%s: Failed to close file %s: %s\n", name_.c_str(), outputFile_.c_str(),
                                           std::strerror(errno)));
    file.commit();
    evalCaches_.clear();
    compCaches_.clear();
  }

  const std::vector<std::unique_ptr<VCFCache>>& evalCaches() const { return evalCaches_; }
  const std::vector<std::unique_ptr<VCFCache>>& compCaches() const { return compCaches_; }
  size_t slotCount() const { return slotCount_; }
  const std::vector<std::unique_ptr<vareval::Stratifier>>& stratifiers() const { return stratifiers_; }
  const std::vector<std::unique_ptr<vareval::Evaluator>>& evaluators() const { return evaluators_; }

 private:
  std::vector<std::string> evalFiles_, evalNames_, compFiles_, compNames_;
  std::set<int32_t> knownComps_;
  std::string outputFile_;
  std::vector<std::unique_ptr<vareval::Evaluator>> evaluators_;
  std::vector<std::unique_ptr<vareval::Stratifier>> stratifiers_;
  size_t slotCount_ = 0;
  Result merged_;
  std::vector<std::unique_ptr<VCFCache>> evalCaches_, compCaches_;
};

// Whatever an engine writes is its own: cloned caches, slots and scratch buffers. It shares only
// the algorithm's stratifiers and evaluators, which it calls through const methods.
class VariantEvaluator::Engine : public Algo::Engine {
 public:
  Engine(RunContext* walkerContext, VariantEvaluator* algo) : Algo::Engine(walkerContext, algo), algo_(algo) {
    for (const auto& c : algo->evalCaches()) evals_.push_back(c->clone());
    for (const auto& c : algo->compCaches()) comps_.push_back(c->clone());
    bits_.resize(algo->stratifiers().size());
  }
  // The clones go before their parents, which the algorithm owns.
  ~Engine() override {
    evals_.clear();
    comps_.clear();
  }

  // The slots are cleared before they are resized, since resizing alone would keep counters left
  // in the array; each shard must start with null slots.
  void beginShard() override {
    Algo::Engine::beginShard();
    for (auto& c : evals_) c->setContig(context_->shard.contig);
    for (auto& c : comps_) c->setContig(context_->shard.contig);
    lociProcessed_ = 0;
    slots_.clear();
    slots_.resize(algo_->slotCount());
  }

  void process(Locus from, Locus to) override;

  Algo::Result* endShard() override {
    auto* r = new Result;
    r->lociProcessed = lociProcessed_;
    r->slots = std::move(slots_);
    slots_.clear();
    return r;
  }

 private:
  // Appends one half-filled pair per record. process() must call this for the eval tracks first,
  // because it finds the border between eval and comp entries by position.
  void collect(std::vector<std::unique_ptr<VCFCache>>& caches, bool eval, Locus from, Locus to) {
    for (size_t t = 0; t < caches.size(); ++t) {
      events_.clear();
      caches[t]->fetch(from, to);
      caches[t]->getEvents(from, to, events_);
      for (const VCFCache::Event* e : events_) {
        // A record at POS 0 (start -1) is counted by the contig's first step.
        const uint32_t s = static_cast<uint32_t>(std::max<int32_t>(e->start, 0));
        // A record belongs to the step that holds its start. For a step from 1000 to 2000, one
        // starting at 999 is left to the step before and one at 2000 to the next, so a long record
        // is not counted twice.
        if (s < from || s >= to) continue;
        SitePair p;
        (eval ? p.eval : p.comp).init(e, static_cast<int32_t>(t));
        byStart_[s].push_back(p);
      }
    }
  }
  void count(const SitePair& pair);

  VariantEvaluator* algo_;
  std::vector<std::unique_ptr<VCFCache>> evals_, comps_;
  Slots slots_;
  uint64_t lociProcessed_ = 0;
  std::vector<const VCFCache::Event*> events_;
  std::map<uint32_t, std::vector<SitePair>> byStart_;
  std::vector<std::vector<char>> bits_;
  std::vector<size_t> odometer_;
};

void VariantEvaluator::Engine::process(Locus from, Locus to) {
  static TimerStats* const fetchTimer = getTimerStats("fetch");
  static TimerStats* const evalTimer = getTimerStats("eval");
  byStart_.clear();
  {
    ScopedTimer t(fetchTimer);
    // The contig's last step also counts the records placed past its end.
    const Locus reach = context_->contig ? readsEnd(*context_->contig, to) : to;
    collect(evals_, true, from, reach);
    collect(comps_, false, from, reach);
  }
  {
    ScopedTimer t(evalTimer);
    const int32_t E = static_cast<int32_t>(evals_.size()), C = static_cast<int32_t>(comps_.size());
    for (auto& [start, list] : byStart_) {
      // Eval entries lead each list, so after the scan nEval is the index of the first comp entry.
      size_t nEval = 0;
      while (nEval < list.size() && list[nEval].eval.event) ++nEval;
      for (int32_t i = 0; i < E; ++i) {
        for (int32_t j = 0; j < C; ++j) {
          // Drops the matches made for the previous eval track. The empty side still gets track i,
          // so that EvalRod can place an unmatched comp record in a stratum.
          for (size_t c = nEval; c < list.size(); ++c)
            if (list[c].comp.track == j) list[c].eval.init(nullptr, i);
          for (size_t e = 0; e < nEval; ++e) {
            SitePair& ev = list[e];
            if (ev.eval.track != i) continue;
            // Likewise, an eval record without a match is counted under comp track j. Each eval
            // record is therefore counted once per comp track.
            ev.comp.init(nullptr, j);
            int best = 0;
            for (size_t c = nEval; c < list.size(); ++c) {
              SitePair& cp = list[c];
              if (cp.comp.track != j) continue;
              const int score = vareval::matchScore(ev.eval, cp.comp);
              if (score == 0) continue;
              // The first exact match wins, and a weaker one only fills an empty side. With scores
              // 1, 2, 2 the pair ends up with the second comp record.
              if (score == 2 && best != 2)
                ev.comp = cp.comp;
              else if (!ev.comp.event)
                ev.comp = cp.comp;
              // Every comp record that can pair is marked, also one that was not chosen, and so is
              // not counted as unmatched below.
              cp.eval = ev.eval;
              best = std::max(best, score);
            }
          }
          // Counting waits until all eval records of track i have been tried, because only then is
          // it known which comp records stayed unmatched.
          for (size_t e = 0; e < nEval; ++e)
            if (list[e].eval.track == i) count(list[e]);
          for (size_t c = nEval; c < list.size(); ++c)
            if (list[c].comp.track == j && !list[c].eval.event) count(list[c]);
        }
      }
    }
  }
  // Uses to and not reach, so records past the contig's end add no loci. Steps without any record
  // count too.
  lociProcessed_ += static_cast<uint32_t>(to - from);
}

// Every combination of the stratifiers' set state bits, the last stratifier fastest;
// each stratum's eight slots get the pair.
void VariantEvaluator::Engine::count(const SitePair& pair) {
  const auto& strat = algo_->stratifiers();
  const auto& evals = algo_->evaluators();
  const size_t n = strat.size();
  // Each entry is the index of the state now chosen for one stratifier, starting at its first set
  // bit.
  odometer_.assign(n, 0);
  for (size_t i = 0; i < n; ++i) {
    strat[i]->stratify(pair, bits_[i]);
    while (odometer_[i] < bits_[i].size() && !bits_[i][odometer_[i]]) ++odometer_[i];
    if (odometer_[i] == bits_[i].size()) return;  // a stratifier with no state: no stratum
  }
  for (;;) {
    size_t stratum = 0;
    // A pair matched to known comp track 1 of 2 has Novelty bits all and known, which gives strata
    // 1 * 3 + 0 = 3 and 1 * 3 + 1 = 4.
    for (size_t i = 0; i < n; ++i) stratum = stratum * bits_[i].size() + odometer_[i];
    for (size_t k = 0; k < evals.size(); ++k) evals[k]->update(slots_[stratum * evals.size() + k], pair);
    size_t i = n;
    // Moves the last digit to its next set bit. A digit that has none goes back to its first set
    // bit and the carry moves left; the loop before has shown that such a bit exists.
    while (i-- > 0) {
      size_t next = odometer_[i] + 1;
      while (next < bits_[i].size() && !bits_[i][next]) ++next;
      if (next < bits_[i].size()) {
        odometer_[i] = next;
        break;
      }
      odometer_[i] = 0;
      while (!bits_[i][odometer_[i]]) ++odometer_[i];
    }
    // i wraps to this value only when every digit was used up; a break leaves it below n.
    if (i == static_cast<size_t>(-1)) return;
  }
}

Algo::Engine* VariantEvaluator::createEngine(RunContext* walkerContext, int) { return new Engine(walkerContext, this); }

[[maybe_unused]] TemplateAlgoBuilder<VariantEvaluator> variantEvaluator("VariantEvaluator", "__INTERNAL__");

}  // namespace
}  // namespace galvorin
