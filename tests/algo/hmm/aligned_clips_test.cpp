// The likelihood engines and the front end on clips of reads that bwa mem aligned to a
// seeded synthetic genome: real alignments bring soft clips, indels, mismatches and
// reads hanging over the window edge, which the random scenarios of engine_test.cpp
// only approximate. The reference is the long-double forward recurrence.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <list>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "algo/hmm/hmm_oracle.h"
#include "algo/hmm/pair_hmm.h"
#include "readdata/bam/bam_handle.h"
#include "readdata/bam/bam_record.h"
#include "readdata/bam/mate_pair.h"
#include "readdata/bam/read.h"
#include "readdata/bam/read_clip.h"
#include "support/run_child.h"
#include "support/temp_dir.h"

namespace galvorin {
namespace {

const char* const kAllEngines[] = {"drh",    "frh",    "dhr",    "fhr",    "drhsse", "frhsse",
                                   "dhrsse", "fhrsse", "drhavx", "frhavx", "dhravx", "fhravx"};

bool haveTool(const std::string& tool) {
  int status = -1;
  testing_support::runCommand("command -v " + tool + " >/dev/null 2>&1", &status);
  return status == 0;
}

// One window of the genome: the reference haplotype, a few mutated copies, and two clip
// sets of the reads that overlap it: cut to the window at their alignment (as the
// callers cut them) and whole (soft clips and overhang included, so that some values
// fall far below the float engines' recompute threshold).
struct Window {
  std::vector<std::string> hapText;
  std::vector<Allele> haps;
  std::vector<ReadClip> cut, whole;
  int maxRead = 0, maxHap = 0;
};

struct AlignedData {
  testing_support::TempDir dir;
  std::string genome;
  std::vector<std::unique_ptr<BAMRead>> reads;
  std::vector<Window> windows;
};

std::string readSingleContig(const std::string& path) {
  std::ifstream in(path);
  std::string line, seq;
  std::getline(in, line);
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '>') break;
    seq += line;
  }
  return seq;
}

class AlignedClips : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    toolsMissing_ = !haveTool("bwa") || !haveTool("samtools") || !haveTool("python3");
    if (toolsMissing_) return;
    auto d = std::make_unique<AlignedData>();
    int status = -1;
    const std::string out =
        testing_support::runCommand("bash " GALVORIN_SOURCE_DIR "/scripts/data/make_bam.sh " + d->dir.path() +
                                        "/data 200 5 --contigs 1 --length 5000 2>&1",
                                    &status);
    ASSERT_EQ(status, 0) << out;
    d->genome = readSingleContig(d->dir.file("data/ref.fa"));
    ASSERT_EQ(d->genome.size(), 5000u);

    std::unique_ptr<BAMHandle> in(BAMHandle::open(d->dir.file("data/reads.bam"), nullptr, false));
    in->readHeader();
    BamRecordPtr holder(new bam1_t);
    bam1_t* rec = holder.get();
    // The simulated qualities are all 40; every other read gets a seeded falling
    // profile instead, so that base and mate-adjusted qualities vary along reads.
    std::mt19937 rng(9);
    while (in->bam_read1(rec) > 0) {
      auto r = std::make_unique<BAMRead>(*rec, nullptr, false, 0);
      if (r->flag & (bamflag::kUnmapped | bamflag::kSecondary | bamflag::kSupplementary)) continue;
      if (r->length <= 0) continue;
      r->getBases();
      if (d->reads.size() % 2 == 1)
        for (int i = 0; i < r->length; ++i)
          r->quals[i] = static_cast<uint8_t>(std::max(2, 41 - i / 4 - static_cast<int>(rng() % 12)));
      d->reads.push_back(std::move(r));
    }
    ASSERT_GT(d->reads.size(), 300u);

    for (Locus beg : {700, 2900}) {
      const Locus end = beg + 300;
      Window w;
      const std::string ref = d->genome.substr(static_cast<size_t>(beg), static_cast<size_t>(end - beg));
      // Copies one or two edits apart, as a caller's candidates are: in base order
      // they share long prefixes and suffixes, which the engines reuse.
      w.hapText = {ref, hmm_test::mutate(rng, ref, 1), hmm_test::mutate(rng, ref, 1)};
      w.hapText.push_back(hmm_test::mutate(rng, w.hapText[1], 2));
      w.hapText.push_back(hmm_test::mutate(rng, ref, 12));
      for (size_t h = 0; h < w.hapText.size(); ++h) {
        w.haps.emplace_back(w.hapText[h].data(), static_cast<int32_t>(w.hapText[h].size()));
        w.haps.back().refMark = h == 0;
        w.maxHap = std::max(w.maxHap, static_cast<int>(w.hapText[h].size()));
      }
      std::list<Read*> overlapping;
      for (const auto& r : d->reads)
        if (r->end > beg && r->pos < end) overlapping.push_back(r.get());
      std::vector<int> mateIndex;
      makeSortedReadClips(beg, end, overlapping, w.cut, mateIndex);
      linkMateClips(w.cut);
      for (Read* r : overlapping) {
        ReadClip c;
        c.read = r;
        c.eoff = r->length;
        c.sloc = r->pos;
        c.eloc = r->end;
        w.whole.push_back(c);
      }
      for (const auto* clips : {&w.cut, &w.whole})
        for (const ReadClip& c : *clips) w.maxRead = std::max(w.maxRead, c.length());
      ASSERT_GT(w.cut.size(), 15u);
      d->windows.push_back(std::move(w));
    }
    data_ = d.release();
  }
  static void TearDownTestSuite() {
    delete data_;
    data_ = nullptr;
  }
  void SetUp() override {
    if (toolsMissing_) GTEST_SKIP() << "bwa, samtools or python3 not installed: no aligned reads to test with";
    if (!data_) FAIL() << "the aligned reads could not be made (see the suite set-up failure)";
  }

  static AlignedData* data_;
  static bool toolsMissing_;
};

AlignedData* AlignedClips::data_ = nullptr;
bool AlignedClips::toolsMissing_ = false;

// Collects what a model hands an engine, for the oracle.
class PriorRecorder : public PairHmmEngine {
 public:
  void setPriors(int, int pos, int baseQ, int insQ, int delQ, int gcp) override {
    if (pos == 0) {
      priors = hmm_test::ReadPriors();
      gcps.clear();
    }
    priors.baseQ.push_back(baseQ);
    priors.insQ.push_back(insQ);
    priors.delQ.push_back(delQ);
    gcps.push_back(gcp);
  }
  double computeLikelihood(int, const char*, int, const char*, bool) override { return 0; }

  hmm_test::ReadPriors priors;
  std::vector<int> gcps;
};

const char* clipBases(const ReadClip& c) { return const_cast<Read*>(c.read)->getBases() + c.soff; }

// The front end's visiting order: by bases, so neighbours share prefixes.
std::vector<size_t> sortedOrder(const std::vector<std::string>& haps) {
  std::vector<size_t> order(haps.size());
  for (size_t h = 0; h < order.size(); ++h) order[h] = h;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return haps[a] < haps[b]; });
  return order;
}

TEST_F(AlignedClips, EnginesMatchLongDoubleRecurrence) {
  const PairHMM haplo = PairHMM::haplo(3), indel = PairHMM::indel(45, 10);
  // The haplotype callers' model on the cut clips of both windows and the whole reads
  // of one; the pileup model's homopolymer gap penalties on the other window's cut
  // clips (the long-double recurrence is what costs time here).
  const struct {
    const char* name;
    const PairHMM& hmm;
    bool whole;
    int window;  // -1: both
  } runs[] = {{"haplo cut", haplo, false, -1}, {"haplo whole", haplo, true, 0}, {"indel cut", indel, false, 1}};
  std::vector<std::unique_ptr<PairHmmEngine>> engines;
  for (const char* name : kAllEngines) engines.push_back(PairHMM::makeEngine(name));
  std::vector<int> checked(engines.size(), 0);
  int floatSkipped = 0;
  for (const auto& m : runs) {
    const PairHmmModel& model = m.hmm.model();
    for (size_t wi = 0; wi < data_->windows.size(); ++wi) {
      if (m.window >= 0 && static_cast<size_t>(m.window) != wi) continue;
      const Window& w = data_->windows[wi];
      {
        const std::vector<ReadClip>* clips = m.whole ? &w.whole : &w.cut;
        // The model's priors and the oracle per clip, shared by all engines.
        std::vector<std::vector<double>> want;
        PriorRecorder recorder;
        recorder.init(w.maxRead, w.maxHap, model.qualBufSize(w.maxRead));
        for (const ReadClip& c : *clips) {
          model.setupRead(c, recorder, false);
          ASSERT_EQ(recorder.gcps.size(), static_cast<size_t>(c.length()));
          ASSERT_TRUE(std::all_of(recorder.gcps.begin(), recorder.gcps.end(),
                                  [&](int g) { return g == recorder.gcps[0]; }))
              << "the oracle takes one gap continuation penalty per read";
          recorder.priors.gcp = recorder.gcps[0];
          recorder.priors.bases.assign(clipBases(c), static_cast<size_t>(c.length()));
          want.emplace_back();
          for (const std::string& h : w.hapText) want.back().push_back(hmm_test::oracleLog10(recorder.priors, h));
        }
        for (size_t e = 0; e < engines.size(); ++e) {
          SCOPED_TRACE(std::string(kAllEngines[e]) + " " + m.name);
          const bool isFloat = kAllEngines[e][0] == 'f';
          PairHmmEngine& engine = *engines[e];
          engine.init(w.maxRead, w.maxHap, model.qualBufSize(w.maxRead));
          for (size_t r = 0; r < clips->size(); ++r) {
            const ReadClip& c = (*clips)[r];
            model.setupRead(c, engine, false);
            for (size_t h : sortedOrder(w.hapText)) {
              const double got = engine.computeLikelihood(c.length(), clipBases(c),
                                                          static_cast<int>(w.hapText[h].size()),
                                                          w.hapText[h].data(), false);
              if (want[r][h] < (isFloat ? -60 : -300)) {
                floatSkipped += isFloat;
                continue;
              }
              EXPECT_NEAR(got, want[r][h], isFloat ? 1e-3 : 1e-9) << c.read->name << " hap " << h;
              ++checked[e];
            }
          }
        }
      }
    }
  }
  for (size_t e = 0; e < engines.size(); ++e) EXPECT_GT(checked[e], 400) << kAllEngines[e];
  EXPECT_GT(floatSkipped, 0);  // the whole reads do reach the float engines' limit
}

// Values a float engine leaves below the threshold are stored exactly as its double
// twin computes them for that read alone (the front end starts the twin afresh for
// each); the other values stay close to the double run's. A double engine's value
// depends on the haplotype before it (the split point) in its last bits, so the
// double run itself is only compared within a tolerance.
TEST_F(AlignedClips, StoredLowValuesAreTheDoubleEngines) {
  const PairHMM hmm = PairHMM::indel(45, 10);  // rows stored as computed
  const PairHmmModel& model = hmm.model();
  for (const char* name : {"frh", "fhr", "frhsse", "fhrsse", "frhavx", "fhravx"}) {
    SCOPED_TRACE(name);
    const std::string twin = std::string("d") + (name + 1);
    auto fresh = PairHMM::makeEngine(twin);
    int low = 0, high = 0;
    for (const Window& w : data_->windows) {
      const size_t H = w.haps.size();
      const auto run = [&](const std::string& engine) {
        setenv("phmm", engine.c_str(), 1);
        PairHMM::releaseEngines();
        std::vector<double> m(w.whole.size() * H, 0.0);
        computeReadLikelihoods(hmm, w.whole, w.haps, m.data(), 0, static_cast<uint32_t>(w.whole.size()), 0);
        PairHMM::releaseEngines();
        unsetenv("phmm");
        return m;
      };
      const std::vector<double> stored = run(name), doubles = run(twin);
      for (size_t i = 0; i < stored.size(); ++i) {
        if (stored[i] < PairHMM::kRecomputeBelow) {
          ++low;
          const ReadClip& c = w.whole[i / H];
          const std::string& hap = w.hapText[i % H];
          fresh->init(w.maxRead, w.maxHap, model.qualBufSize(w.maxRead));
          model.setupRead(c, *fresh, false);
          EXPECT_EQ(stored[i], fresh->computeLikelihood(c.length(), clipBases(c), static_cast<int>(hap.size()),
                                                        hap.data(), false))
              << c.read->name << " hap " << i % H;
          EXPECT_NEAR(stored[i], doubles[i], 1e-9) << c.read->name << " hap " << i % H;
        } else {
          ++high;
          EXPECT_NEAR(stored[i], doubles[i], 1e-3) << i;
        }
      }
    }
    EXPECT_GT(low, 10);
    EXPECT_GT(high, 100);
  }
}

}  // namespace
}  // namespace galvorin
