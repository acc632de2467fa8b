// SVSolver: single breakends of a VCF paired into adjacencies, and the VCF written again
// with mate-bracket alleles, CIPOS and BNDOVL for the paired ones. The traversal does
// nothing: loading, solving and saving all run in finish.
#include <errno.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <stdexcept>

#include "algo/algo.h"
#include "algo/sv/solver/sv_solver.h"
#include "base/coop.h"
#include "base/error_catalog.h"
#include "base/options.h"
#include "base/timers.h"
#include "readdata/stream/io_handle.h"
#include "readdata/vcf/vcf_cache.h"
#include "readdata/vcf/vcf_header.h"
#include "readdata/vcf/vcf_writer.h"

namespace galvorin {
namespace {

using svsolver::Adjacency;
using svsolver::Breakend;
using svsolver::BreakendMap;

constexpr uint32_t kWindow = 1000;
constexpr size_t kChunk = 100;

// The value of INFO key `key` (the text after '=' up to ';'), or false.
bool infoValue(const char* info, const char* key, std::string& out) {
  const size_t klen = std::strlen(key);
  for (const char* p = info; *p;) {
    const char* semi = std::strchr(p, ';');
    const size_t len = semi ? static_cast<size_t>(semi - p) : std::strlen(p);
    // The '=' right after the name makes the match exact: END finds END=5 but neither ENDPOS=5 nor
    // a bare flag END. An empty value counts as found.
    if (len > klen && std::strncmp(p, key, klen) == 0 && p[klen] == '=') {
      out.assign(p + klen + 1, len - klen - 1);
      return true;
    }
    if (!semi) break;
    p = semi + 1;
  }
  return false;
}

// Empty pieces are kept, so the k-th piece belongs to the k-th allele or field: "a,,b" gives three
// pieces, an empty string one empty piece.
std::vector<std::string> split(const std::string& s, char c) {
  std::vector<std::string> out;
  size_t at = 0;
  for (;;) {
    const size_t next = s.find(c, at);
    out.push_back(s.substr(at, next == std::string::npos ? std::string::npos : next - at));
    if (next == std::string::npos) return out;
    at = next + 1;
  }
}

// Walks every record of the input once, contig by contig in the input's order and in
// windows of 1000 bases, each record taken by the window holding its start; the last
// window reaches past the contig's end, where a record may be placed too.
template <typename F>
void forEachRecord(VCFCache& cache, F&& f) {
  std::vector<const VCFCache::Event*> events;
  const std::vector<Contig> contigs = cache.getContigs();
  for (const Contig& c : contigs) {
    cache.setContig(c.name);
    // A contig of unknown length is read as one window.
    const bool known = c.length != UINT32_MAX && c.length > 0;
    // Counting in 64 bits keeps the loop from wrapping near the end of the 32-bit range. With an
    // unknown length the step equals the length, so the loop runs once.
    const uint64_t length = known ? c.length : UINT32_MAX;
    const uint64_t step = known ? kWindow : UINT32_MAX;
    bool begun = false;
    for (uint64_t w = 0; w < length; w += step) {
      const uint32_t from = static_cast<uint32_t>(w);
      const uint32_t to = readsEnd(c, static_cast<uint32_t>(std::min<uint64_t>(w + step, UINT32_MAX)));
      events.clear();
      cache.fetch(from, to);
      cache.getEvents(from, to, events);
      for (const VCFCache::Event* e : events) {
        // A record at POS 0 (start -1) belongs to the contig's first window.
        const uint32_t s = static_cast<uint32_t>(std::max<int32_t>(e->start, 0));
        // A record spanning two windows can turn up in both; testing its start gives it to one.
        // One covering [990, 1010) is taken by [0, 1000) and passed over by [1000, 2000).
        if (s < from || s >= to) continue;
        f(c, *e, begun);
        // The callback sees false for the contig's first record only; save opens the contig on it,
        // so a contig without records is never opened.
        begun = true;
      }
    }
  }
}

// The three steps of finish share breakends_ and adjacencies_: load fills the first with null
// links, solve computes the second and assign sets the links, save looks them up. save recognises
// a breakend of an adjacency by its address, so breakends_ must not change after solve.
class SVSolver : public Algo {
 public:
  class Engine : public Algo::Engine {
   public:
    using Algo::Engine::Engine;
    void process(Locus, Locus to) override { start = to; }
    Algo::Result* endShard() override { return new Algo::Result; }
  };

  SVSolver(RunContext* context, int argc, char** argv) : Algo(context, argc, argv) {
    static const OptionDescriptor kOptions[] = {
        {"vcf", required_argument, 'v', "Input VCF file\n"},
        {"min_support", required_argument, 0, nullptr},
        {"min_match", required_argument, 0, nullptr},
        {"max_insertion", required_argument, 0, nullptr},
        {"max_overlap", required_argument, 0, nullptr},
        {"dump_matches", no_argument, 0, nullptr},
        {nullptr, 0, 0, nullptr},
    };
    OptionSet options(kOptions);
    if (helpMode()) {
      std::fprintf(stderr,
                   "Usage for %s:\n  driver -r reference.fasta [driver_options] \\\n"
                   "         --algo %s [algo_options] output.vcf[.gz]\n\n",
                   name_.c_str(), name_.c_str());
      options.printHelp(stderr, "Options for %s:\n", name_.c_str());
      // Leaves output_ empty, which outputFiles and finish take as nothing to do.
      return;
    }
    int index = 0;
    for (int c; (c = options.parse(argc, argv, &index)) != -1;) {
      if (c == 'v') {
        input_ = optarg ? optarg : "";
        declareInput(input_);
        continue;
      }
      // Options without a letter come back as 0, and index tells which table entry was meant; of
      // these only dump_matches takes no number.
      if (c != 0) throw std::invalid_argument(name_ + ": unknown option");
      const std::string option = kOptions[index].name;
      if (option == "dump_matches") {
        dump_ = true;
        continue;
      }
      const int64_t v = number(option, optarg ? optarg : "");
      if (option == "min_support") {
        s_.minSupport = v;
      } else if (option == "min_match") {
        // An empty seed would match everywhere and never move the search on.
        if (v < 1) throw std::invalid_argument(name_ + ": min_match must be at least 1");
        s_.minMatch = v;
      } else if (option == "max_insertion" || option == "max_overlap") {
        if (v < 0) throw std::invalid_argument(name_ + ": " + option + " must not be negative");
        (option == "max_insertion" ? s_.maxInsertion : s_.maxOverlap) = v;
      }
    }
    if (optind >= argc) throw std::invalid_argument(name_ + ": missing output file");
    output_ = argv[optind];
    if (!context_ || !context_->reference) throw std::invalid_argument(formatError("%s: Missing reference", name_.c_str()));
    if (input_.empty()) throw std::invalid_argument(name_ + ": no input VCF (--vcf)");
  }

  std::vector<std::string> outputFiles() const override {
    if (output_.empty()) return {};
    // x.vcf.gz gets x.vcf.gz.tbi and x.vcf gets x.vcf.idx. The size test also keeps size() - 3
    // from wrapping on a short name.
    return {output_, output_ + (output_.size() > 3 && output_.compare(output_.size() - 3, 3, ".gz") == 0 ? ".tbi" : ".idx")};
  }

  void merge(const Shard&, Algo::Result* result, int) override { delete result; }
  Algo::Engine* createEngine(RunContext* walkerContext, int) override { return new Engine(walkerContext, this); }

  void finish() override {
    if (output_.empty()) return;
    load();
    solve();
    save();
  }

 private:
  // A whole decimal number, truncated to 32 bits and sign-extended.
  int64_t number(const std::string& option, const char* text) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (!*text || *end || errno == ERANGE)
      throw std::invalid_argument(name_ + ": " + option + " takes a whole number, not \"" + text + "\"");
    // Where long has 64 bits, 4294967297 becomes 1 and 3000000000 becomes -1294967296, which
    // max_insertion and max_overlap then refuse as negative.
    return static_cast<int32_t>(v);
  }

  void load() {
    static TimerStats* const timer = getTimerStats("svsolver_load");
    ScopedTimer t(timer);
    VCFCache cache(input_.c_str(), GenomeIndex::Param());
    cache.keepPositionZero(true);
    VCFHeader header;
    cache.readHeader(header);
    std::vector<Breakend> found;
    std::string bndhap;
    forEachRecord(cache, [&](const Contig& c, const VCFCache::Event& e, bool) {
      const char* alt = e.altText();
      if (!std::strcmp(alt, ".")) return;
      found.clear();
      const std::vector<std::string> alleles = split(alt, ',');
      // Maps an allele index to its place in found, with -1 for an allele that is no single
      // breakend: T,.ACG gives -1 and 0. BNDHAP and AD are read by allele index and need this
      // translation.
      std::vector<int> breakendOf(alleles.size(), -1);
      for (size_t i = 0; i < alleles.size(); ++i) {
        const std::string& a = alleles[i];
        // A single breakend has a dot at one end: .ACG is side 0, ACG. is side 1. The length test
        // rules out a lone dot, which would match both.
        if (a.size() < 2 || (a.front() != '.' && a.back() != '.')) continue;
        Breakend b;
        b.contig = c.name;
        b.pos = static_cast<uint32_t>(e.start);
        b.end = static_cast<uint32_t>(e.end);
        b.allele = a;
        b.alleleIndex = static_cast<int32_t>(i);
        b.side = a.front() == '.' ? 0 : 1;
        breakendOf[i] = static_cast<int>(found.size());
        found.push_back(b);
      }
      if (found.empty()) return;
      if (infoValue(e.infoText(), "BNDHAP", bndhap)) {
        const std::vector<std::string> items = split(bndhap, ',');
        for (size_t i = 0; i < items.size() && i < alleles.size(); ++i) {
          if (breakendOf[i] < 0) continue;
          Breakend& b = found[static_cast<size_t>(breakendOf[i])];
          const size_t bar = items[i].find('|');
          // Without a '|' bar is npos, so the whole item is used and cigar is left alone. With
          // one, the text before it goes to breakendHaplotype and the text after it is the cigar.
          const std::string item = items[i].substr(0, bar);
          if (bar != std::string::npos) b.cigar = items[i].substr(bar + 1);
          b.hap = svsolver::breakendHaplotype(b.allele, b.side, item);
        }
      }
      addDepths(e, alleles.size(), breakendOf, found);
      for (Breakend& b : found) {
        // Runs after addDepths, since altDepth must be complete. A breakend refused here is
        // missing from breakends_, so it cannot be paired and save writes its allele unchanged.
        if (svsolver::isTandemRepeat(b.hap, s_) || static_cast<int64_t>(b.hap.size()) < s_.minMatch ||
            static_cast<int32_t>(b.altDepth) < static_cast<int32_t>(s_.minSupport))
          continue;
        // An entry with an equal key that is already there stays, as emplace does not replace it.
        // The null link means unpaired until assign has run.
        breakends_.emplace(std::move(b), nullptr);
      }
    });
  }

  // AD entry k of every sample adds to the breakend of allele k - 1.
  static void addDepths(const VCFCache::Event& e, size_t alleles, const std::vector<int>& breakendOf,
                        std::vector<Breakend>& found) {
    // The place of AD can differ from record to record, so it is looked up in each FORMAT: in
    // GT:AD:DP it is 1. Without AD or samples the depths stay as they are.
    int adIndex = -1;
    {
      const std::vector<std::string> keys = split(e.formatText(), ':');
      for (size_t k = 0; k < keys.size(); ++k)
        if (keys[k] == "AD") {
          adIndex = static_cast<int>(k);
          break;
        }
    }
    if (adIndex < 0 || !*e.samplesText()) return;
    for (const std::string& column : split(e.samplesText(), '\t')) {
      const std::vector<std::string> fields = split(column, ':');
      if (static_cast<size_t>(adIndex) >= fields.size()) continue;
      const std::vector<std::string> ad = split(fields[static_cast<size_t>(adIndex)], ',');
      // Entry 0 is the reference allele. AD 12,5,3 adds 5 to allele 0 and 3 to allele 1; a second
      // sample with 7,2,0 makes that 7 and 3. A missing value '.' counts as 0.
      for (size_t k = 1; k < ad.size() && k - 1 < alleles; ++k) {
        const int b = breakendOf[k - 1];
        if (b >= 0) found[static_cast<size_t>(b)].altDepth += static_cast<int32_t>(std::strtol(ad[k].c_str(), nullptr, 10));
      }
    }
  }

  void solve() {
    static TimerStats* const timer = getTimerStats("svsolver_solve");
    thread_coop* pool = context_ ? context_->pool : nullptr;
    // Built before any task starts and then only shared, while breakends_ stays unchanged until
    // assign.
    const svsolver::SeedIndex index(breakends_, s_);
    if (!pool || breakends_.size() <= kChunk) {
      ScopedTimer t(timer);
      svsolver::solveChunk(index, breakends_.begin(), breakends_.end(), 0, s_, adjacencies_);
    } else {
      const size_t runs = (breakends_.size() + kChunk - 1) / kChunk;
      // Sized once, so the reference each task holds to its own list stays valid and the tasks
      // need no lock for their results.
      std::vector<std::vector<Adjacency>> lists(runs);
      std::vector<std::future<void>> futures;
      auto it = breakends_.cbegin();
      for (size_t r = 0; r < runs; ++r) {
        auto first = it;
        for (size_t k = 0; k < kChunk && it != breakends_.cend(); ++k) ++it;
        auto last = it;
        // The place of the run's first breakend in the order of breakends_: 250 breakends make 3
        // runs with ordinals 0, 100 and 200, the last holding 50.
        const uint32_t ordinal = static_cast<uint32_t>(r * kChunk);
        thread_coop::task_type task([this, &index, first, last, ordinal, &list = lists[r]] {
          ScopedTimer t(timer);
          svsolver::solveChunk(index, first, last, ordinal, s_, list);
        });
        // The future has to be taken before the task is moved into the queue.
        futures.push_back(task.get_future());
        pool->enqueue(std::move(task));
      }
      pool->wait_all(futures.begin(), futures.end());
      // Joined by run, not by completion, so the order of the list passed to assign does not
      // depend on how the tasks were scheduled.
      for (auto& l : lists) adjacencies_.insert(adjacencies_.end(), l.begin(), l.end());
    }
    svsolver::assign(adjacencies_, breakends_, dump_ ? stderr : nullptr);
  }

  void save() {
    static TimerStats* const timer = getTimerStats("svsolver_save");
    ScopedTimer t(timer);
    VCFCache cache(input_.c_str(), GenomeIndex::Param());
    cache.keepPositionZero(true);
    VCFHeader header;
    cache.readHeader(header);
    header.addInfo("CIPOS", "2", "Integer", "\"Confidence interval around POS for imprecise variants\"");
    header.addInfo("BNDOVL", "A", "Integer", "\"Overlapped bases between breakend mates\"");
    VCFWriter writer(name_, GenomeIndex::Param{"vcf", false, false, false});
    // Under a temporary name until the run succeeds.
    writer.openOutput(output_.c_str());
    writer.index()->setContigs(cache.getContigs());
    writer.writeHeader(header);
    IOHandle* out = writer.output();
    // With samples in the header, the FORMAT and sample columns are written even when their text
    // is empty, so the line keeps its column count.
    const bool samples = !header.samples.empty();
    std::string contig;
    bool open = false;
    Breakend key;
    std::string altOut, extra;
    forEachRecord(cache, [&](const Contig& c, const VCFCache::Event& e, bool begun) {
      if (!begun) {
        if (open) writer.finishContig();
        writer.beginContig(c.name);
        open = true;
      }
      altOut = e.altText();
      extra.clear();
      if (std::strcmp(e.altText(), ".") != 0) {
        const std::vector<std::string> alleles = split(e.altText(), ',');
        std::vector<int32_t> overlaps(alleles.size(), 0);
        bool paired = false;
        // Starting at 0 keeps POS itself inside the interval: offsets -3 and 5 from two alleles
        // give CIPOS=-3,5, a single 4 gives 0,4, and zeros alone write no CIPOS.
        int32_t lo = 0, hi = 0;
        // Contig, pos, end and alleleIndex have to be filled from the record just as load does, or
        // the lookup would miss.
        key.contig = c.name;
        key.pos = static_cast<uint32_t>(e.start);
        key.end = static_cast<uint32_t>(e.end);
        std::string joined;
        for (size_t i = 0; i < alleles.size(); ++i) {
          std::string text = alleles[i];
          key.alleleIndex = static_cast<int32_t>(i);
          auto found = breakends_.find(key);
          if (found != breakends_.end() && found->second) {
            const Adjacency& a = *found->second;
            text = svsolver::pairedAllele(found->first, a);
            paired = true;
            // BNDOVL has one value per allele, so unpaired ones keep 0: with only the second of
            // two alleles paired and an overlap of 4 it reads 0,4.
            overlaps[i] = a.overlap;
            if (a.junctionOffset > 0) {
              // The adjacency points at its breakends, so the address of the map's key tells which
              // of the two offsets belongs to this record.
              const int32_t own = a.first == &found->first ? a.firstOffset : a.secondOffset;
              lo = std::min(lo, own);
              hi = std::max(hi, own);
            }
          }
          if (i) joined += ',';
          joined += text;
        }
        if (paired) {
          altOut = joined;
          char buf[64];
          if (lo != 0 || hi != 0) {
            std::snprintf(buf, sizeof buf, ";CIPOS=%d,%d", lo, hi);
            extra += buf;
          }
          extra += ";BNDOVL";
          for (size_t i = 0; i < overlaps.size(); ++i) {
            std::snprintf(buf, sizeof buf, "%c%d", i ? ',' : '=', overlaps[i]);
            extra += buf;
          }
        }
      }
      int n = out->printf("%s\t%u\t%s\t%s\t%s\t%s\t%s\t%s%s", e.chrom(), static_cast<uint32_t>(e.start) + 1, e.idText(),
                          e.refText(), altOut.c_str(), e.qualText(), e.filterText(), e.infoText(), extra.c_str());
      // After a failed write the rest of the line is skipped, so the one check below covers all of
      // them.
      if (n >= 0 && (samples || *e.formatText())) n = out->printf("\t%s", e.formatText());
      if (n >= 0 && (samples || *e.samplesText())) n = out->printf("\t%s", e.samplesText());
      if (n >= 0) n = out->printf("\n");
      if (n < 0)
        throw std::runtime_error(formatError("%s: Failed to write to file %s: %s\n", name_.c_str(), output_.c_str(),
                                             out->error_string()));
      // A record at POS 0 is indexed as one at the contig's first base.
      const int32_t at = std::max<int32_t>(e.start, 0);
      writer.indexRecord(static_cast<uint32_t>(at), static_cast<uint32_t>(std::max(e.end, at)));
    });
    // Finishes the last contig, which no later first record does; an input without records has
    // none open. A failed write has thrown before this, so close is not reached then.
    if (open) writer.finishContig();
    writer.close();
  }

  svsolver::Settings s_;
  bool dump_ = false;
  std::string input_, output_;
  BreakendMap breakends_;
  std::vector<Adjacency> adjacencies_;
};

// Nothing here names this object, hence the attribute; it matters through its constructor, which
// runs during static initialization.
[[maybe_unused]] TemplateAlgoBuilder<SVSolver> svSolver("SVSolver", "SVSolver");

}  // namespace
}  // namespace galvorin
