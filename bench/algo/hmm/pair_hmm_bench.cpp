// Cell updates per second of the twelve likelihood engines: 150-base reads against 32
// haplotypes of 300-400 bases, cold (unrelated haplotypes, nothing to reuse) and as
// the front end visits them (variants of one sequence in base order, prefix and suffix
// reuse). Counter "cells" = read length x haplotype length per call, per second.
//
// "clips_near/<engine>", "clips_far/<engine>": the front end (computeReadLikelihoods,
// haplotype-caller model) with a float engine forced, on clips of bwa-mem-aligned
// simulated 150-base reads cut to 340-base windows; the haplotypes are each window's
// reference and seven copies one to three edits away ("near"), or with two of them
// 10 and 25 edits away ("far"). "cells" counts every pair once, recomputed or not.
// Counter "recomputed_pct" = per cent of the engine's values below the threshold, which
// the front end computes again in double. The reads come from scripts/data/make_bam.sh in a
// temporary directory, or from GALVORIN_PHMM_BENCH_DATA=DIR holding ref.fa and
// reads.bam (make_bam.sh's layout; the first contig's windows are used).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <list>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "algo/hmm/pair_hmm.h"
#include "readdata/bam/bam_handle.h"
#include "readdata/bam/bam_record.h"
#include "readdata/bam/mate_pair.h"
#include "readdata/bam/read.h"
#include "readdata/bam/read_clip.h"

namespace galvorin {
namespace {

const char* const kEngines[] = {"drh",    "frh",    "dhr",    "fhr",    "drhsse", "frhsse",
                                "dhrsse", "fhrsse", "drhavx", "frhavx", "dhravx", "fhravx"};

std::string randomBases(std::mt19937& rng, size_t n) {
  std::string s(n, 'A');
  for (auto& c : s) c = "ACGT"[rng() % 4];
  return s;
}

struct Workload {
  std::vector<std::string> haps;
  std::vector<std::string> reads;
  int maxHap = 0;
};

Workload makeWorkload(bool related) {
  std::mt19937 rng(42);
  Workload w;
  const std::string base = randomBases(rng, 350);
  for (int h = 0; h < 32; ++h) {
    if (related) {
      std::string v = base;
      const size_t at = 20 + rng() % 300;
      if (h % 3 == 0) v.insert(at, randomBases(rng, 1 + rng() % 40));
      else if (h % 3 == 1) v.erase(at, 1 + rng() % 30);
      else v[at] = "ACGT"[(v[at] + 1) % 4];
      w.haps.push_back(v);
    } else {
      w.haps.push_back(randomBases(rng, 300 + rng() % 101));
    }
    w.maxHap = std::max<int>(w.maxHap, static_cast<int>(w.haps.back().size()));
  }
  std::sort(w.haps.begin(), w.haps.end());
  for (int r = 0; r < 8; ++r) {
    const std::string& src = w.haps[rng() % w.haps.size()];
    std::string read = src.substr(rng() % (src.size() - 150), 150);
    read[rng() % 150] = 'N';
    w.reads.push_back(read);
  }
  return w;
}

void BM_Engine(benchmark::State& state, const char* name, bool related) {
  const Workload w = makeWorkload(related);
  auto e = PairHMM::makeEngine(name);
  e->init(150, w.maxHap, 150);
  double cells = 0;
  for (auto _ : state) {
    for (const auto& read : w.reads) {
      for (int i = 0; i < 150; ++i) e->setPriors(150, i, 30, 45, 45, 10);
      for (const auto& h : w.haps) {
        benchmark::DoNotOptimize(
            e->computeLikelihood(150, read.data(), static_cast<int>(h.size()), h.data(), false));
        cells += 150.0 * h.size();
      }
    }
  }
  state.counters["cells"] = benchmark::Counter(cells, benchmark::Counter::kIsRate);
}

std::string mutateBases(std::mt19937& rng, std::string s, int edits) {
  for (int e = 0; e < edits; ++e) {
    const size_t p = 1 + rng() % (s.size() - 2);
    switch (rng() % 3) {
      case 0: {
        char c;
        do c = "ACGT"[rng() % 4];
        while (c == s[p]);
        s[p] = c;
        break;
      }
      case 1: s.insert(p, randomBases(rng, 1 + rng() % 6)); break;
      default: s.erase(p, 1 + rng() % 6); break;
    }
  }
  return s;
}

// One window's candidates: the reference and copies of it, in caller's order, with the
// order the front end visits them in (by bases).
struct HapSet {
  std::vector<std::string> text;
  std::vector<Allele> haps;
  std::vector<size_t> order;
  int maxHap = 0;

  // The alleles point into `text`: built in place, never copied.
  explicit HapSet(std::vector<std::string> t) : text(std::move(t)) {
    for (size_t h = 0; h < text.size(); ++h) {
      haps.emplace_back(text[h].data(), static_cast<int32_t>(text[h].size()));
      haps.back().refMark = h == 0;
      maxHap = std::max(maxHap, static_cast<int>(text[h].size()));
      order.push_back(h);
    }
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return text[a] < text[b]; });
  }
  HapSet(const HapSet&) = delete;
  HapSet& operator=(const HapSet&) = delete;
};

struct ClipWindow {
  std::vector<ReadClip> clips;
  int maxRead = 0;
  // [0]: eight candidates one to three edits from the reference; [1]: the same with the
  // last two replaced by distant ones (10 and 25 edits), as a wrong assembly path gives.
  std::vector<std::unique_ptr<HapSet>> sets;
};

// The aligned reads and their windows, made once per process.
struct RealClips {
  std::string tmpDir;  // removed at exit; empty for a given directory
  std::string error;
  std::vector<std::unique_ptr<BAMRead>> reads;
  std::vector<ClipWindow> windows;

  RealClips() {
    try {
      load();
    } catch (const std::exception& e) {
      error = e.what();
    }
  }
  ~RealClips() {
    std::error_code ec;
    if (!tmpDir.empty()) std::filesystem::remove_all(tmpDir, ec);
  }

  void load() {
    std::string dir;
    if (const char* given = std::getenv("GALVORIN_PHMM_BENCH_DATA")) {
      dir = given;
    } else {
      std::string pattern = (std::filesystem::temp_directory_path() / "galvorin-bench-XXXXXX").string();
      if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
      tmpDir = pattern;
      dir = tmpDir + "/data";
      const std::string cmd = "bash " GALVORIN_SOURCE_DIR "/scripts/data/make_bam.sh " + dir +
                              " 2000 7 --contigs 1 --length 20000 --readlen 150 >/dev/null 2>&1";
      if (std::system(cmd.c_str()) != 0) throw std::runtime_error("make_bam.sh failed (bwa, samtools installed?)");
    }
    std::ifstream fa(dir + "/ref.fa");
    if (!fa) throw std::runtime_error(dir + "/ref.fa: cannot open");
    std::string line, genome;
    std::getline(fa, line);
    while (std::getline(fa, line) && (line.empty() || line[0] != '>')) genome += line;

    std::unique_ptr<BAMHandle> in(BAMHandle::open(dir + "/reads.bam", nullptr, false));
    in->readHeader();
    BamRecordPtr holder(new bam1_t);
    bam1_t* rec = holder.get();
    while (in->bam_read1(rec) > 0) {
      auto r = std::make_unique<BAMRead>(*rec, nullptr, false, 0);
      if (r->tid != 0 || (r->flag & (bamflag::kUnmapped | bamflag::kSecondary | bamflag::kSupplementary))) continue;
      if (r->length <= 0) continue;
      r->getBases();
      reads.push_back(std::move(r));
    }
    std::mt19937 rng(5);
    const Locus width = 340;
    size_t first = 0;  // reads are sorted by position
    for (Locus beg = 200; beg + width + 200 <= static_cast<Locus>(genome.size()) && windows.size() < 6;
         beg += 4 * width) {
      const Locus end = beg + width;
      ClipWindow w;
      const std::string ref = genome.substr(static_cast<size_t>(beg), static_cast<size_t>(width));
      std::vector<std::string> near = {ref};
      for (int h = 1; h < 8; ++h) near.push_back(mutateBases(rng, ref, 1 + h / 3));
      std::vector<std::string> far(near.begin(), near.end() - 2);
      far.push_back(mutateBases(rng, ref, 10));
      far.push_back(mutateBases(rng, ref, 25));
      w.sets.push_back(std::make_unique<HapSet>(near));
      w.sets.push_back(std::make_unique<HapSet>(far));
      while (first < reads.size() && reads[first]->pos + 1000 < beg) ++first;
      std::list<Read*> overlapping;
      for (size_t r = first; r < reads.size() && reads[r]->pos < end; ++r)
        if (reads[r]->end > beg) overlapping.push_back(reads[r].get());
      std::vector<int> mateIndex;
      makeSortedReadClips(beg, end, overlapping, w.clips, mateIndex);
      linkMateClips(w.clips);
      for (const ReadClip& c : w.clips) w.maxRead = std::max(w.maxRead, c.length());
      if (!w.clips.empty()) windows.push_back(std::move(w));
    }
    if (windows.empty()) throw std::runtime_error(dir + ": no aligned reads on the first contig");
  }
};

void BM_RealClips(benchmark::State& state, const char* name, int set) {
  static RealClips data;
  if (!data.error.empty()) {
    state.SkipWithError(data.error.c_str());
    return;
  }
  const PairHMM hmm = PairHMM::haplo(3);
  const PairHmmModel& model = hmm.model();
  // The share, from the engine alone on the same clips in the same order.
  double values = 0, low = 0, cellsPerPass = 0;
  {
    auto e = PairHMM::makeEngine(name);
    for (const ClipWindow& w : data.windows) {
      const HapSet& hs = *w.sets[set];
      e->init(w.maxRead, hs.maxHap, model.qualBufSize(w.maxRead));
      for (const ReadClip& c : w.clips) {
        model.setupRead(c, *e, false);
        const char* bases = const_cast<Read*>(c.read)->getBases() + c.soff;
        for (size_t h : hs.order) {
          const std::string& hap = hs.text[h];
          low += e->computeLikelihood(c.length(), bases, static_cast<int>(hap.size()), hap.data(), false) <
                 PairHMM::kRecomputeBelow;
          ++values;
          cellsPerPass += static_cast<double>(c.length()) * hap.size();
        }
      }
    }
  }
  setenv("phmm", name, 1);
  PairHMM::releaseEngines();
  std::vector<std::vector<double>> matrices(data.windows.size());
  for (size_t i = 0; i < data.windows.size(); ++i)
    matrices[i].resize(data.windows[i].clips.size() * data.windows[i].sets[set]->haps.size());
  double cells = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < data.windows.size(); ++i) {
      const ClipWindow& w = data.windows[i];
      std::fill(matrices[i].begin(), matrices[i].end(), 0.0);
      computeReadLikelihoods(hmm, w.clips, w.sets[set]->haps, matrices[i].data(), 0,
                             static_cast<uint32_t>(w.clips.size()), 0);
      benchmark::DoNotOptimize(matrices[i].data());
    }
    cells += cellsPerPass;
  }
  PairHMM::releaseEngines();
  unsetenv("phmm");
  state.counters["cells"] = benchmark::Counter(cells, benchmark::Counter::kIsRate);
  state.counters["recomputed_pct"] = 100 * low / values;
  state.counters["values"] = values;
}

int registerAll() {
  for (const char* name : kEngines) {
    benchmark::RegisterBenchmark((std::string("cold/") + name).c_str(), BM_Engine, name, false);
    benchmark::RegisterBenchmark((std::string("sorted/") + name).c_str(), BM_Engine, name, true);
  }
  for (const char* name : kEngines)
    if (name[0] == 'f')
      for (int set : {0, 1})
        benchmark::RegisterBenchmark((std::string(set ? "clips_far/" : "clips_near/") + name).c_str(), BM_RealClips,
                                     name, set);
  return 0;
}
const int registered = registerAll();

}  // namespace
}  // namespace galvorin
