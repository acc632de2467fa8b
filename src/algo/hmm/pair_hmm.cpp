/*
 * Fills a matrix of log10 likelihoods, one row per read clip and one column per haplotype, using
 * engines kept per thread. computeLikelihoodMatrix cuts the reads into chunks for the pool; each
 * chunk runs computeReadLikelihoods, which takes the running thread's engines and leads each read
 * through the model's setup, the haplotypes and the model's finishing. Tasks share the model,
 * reads and haplotypes without a lock and write separate rows, so parameters must not change while
 * a matrix is being computed.
 */
#include "algo/hmm/pair_hmm.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "algo/hmm/cpu_features.h"
#include "algo/hmm/engine_vector.h"
#include "base/coop.h"

namespace galvorin {
namespace {

struct ThreadEngines {
  std::unique_ptr<PairHmmEngine> main;
  std::unique_ptr<PairHmmEngine> fallback;
};

// The pair is created on a thread's first call and belongs to that thread alone, so using it needs
// no lock.
ThreadEngines& threadEngines() {
  static thread_local ThreadEngines engines;
  return engines;
}

// Must list the same names as makeEngine: selectEngines checks a forced name against this table
// and then uses makeEngine's result, so a name found only here would leave a null main engine.
const char* const kEngineNames[] = {"drh",    "frh",    "dhr",    "fhr",    "drhsse", "frhsse",
                                    "dhrsse", "fhrsse", "drhavx", "frhavx", "dhravx", "fhravx"};

}  // namespace

PairHMM PairHMM::indel(uint8_t gop, uint8_t gcp) { return PairHMM(std::make_unique<IndelModel>(gop, gcp)); }
PairHMM PairHMM::haplo(int pcrModel) { return PairHMM(std::make_unique<HaploModel>(pcrModel)); }
PairHMM PairHMM::tumorNormal(int pcrModel, int normalSample) {
  return PairHMM(std::make_unique<TumorNormalModel>(pcrModel, normalSample));
}

PairHMM::~PairHMM() = default;

bool PairHMM::isEngineName(const std::string& name) {
  for (const char* n : kEngineNames)
    if (name == n) return true;
  return false;
}

std::unique_ptr<PairHmmEngine> PairHMM::makeEngine(const std::string& n) {
  if (n == "drh") return std::make_unique<EngineRH<double>>();
  if (n == "frh") return std::make_unique<EngineRH<float>>();
  if (n == "dhr") return std::make_unique<EngineHR<double>>();
  if (n == "fhr") return std::make_unique<EngineHR<float>>();
  if (n == "drhsse") return std::make_unique<EngineRHSSE<double>>();
  if (n == "frhsse") return std::make_unique<EngineRHSSE<float>>();
  if (n == "dhrsse") return std::make_unique<EngineHRSSE<double>>();
  if (n == "fhrsse") return std::make_unique<EngineHRSSE<float>>();
  if (n == "drhavx") return std::make_unique<EngineRHAVX<double>>();
  if (n == "frhavx") return std::make_unique<EngineRHAVX<float>>();
  if (n == "dhravx") return std::make_unique<EngineHRAVX<double>>();
  if (n == "fhravx") return std::make_unique<EngineHRAVX<float>>();
  return nullptr;
}

const char* PairHMM::automaticEngineName() {
  const CpuFeatures f = cpuFeatures();
  // AVX is tested first because processors with AVX also have SSE4.1 and would otherwise stop at
  // the SSE engine.
  if (f.supportsAvx()) return "fhravx";
  if (f.supportsSse41()) return "frhsse";
  return "frh";
}

void PairHMM::selectEngines() {
  ThreadEngines& t = threadEngines();
  // The environment is read only while the thread has no main engine, so a later change to phmm
  // takes effect on this thread only after releaseEngines.
  if (t.main) return;
  std::string name;
  const char* forced = std::getenv("phmm");
  if (forced) {
    name = forced;
    if (!isEngineName(name)) {
      std::string all;
      for (const char* n : kEngineNames) all += std::string(all.empty() ? "" : ", ") + n;
      throw std::runtime_error("phmm: unknown likelihood engine '" + name + "' (one of " + all + ")");
    }
  } else {
    name = automaticEngineName();
  }
  // Built into locals first: a constructor that throws leaves the thread without engines.
  std::unique_ptr<PairHmmEngine> main = makeEngine(name);
  std::unique_ptr<PairHmmEngine> fallback;
  // Swapping the first letter keeps the rest of the engine's name: fhravx is paired with dhravx.
  if (name[0] != 'd') fallback = makeEngine("d" + name.substr(1));
  t.main = std::move(main);
  t.fallback = std::move(fallback);
}

PairHmmEngine* PairHMM::mainEngine() { return threadEngines().main.get(); }
PairHmmEngine* PairHMM::fallbackEngine() { return threadEngines().fallback.get(); }

void PairHMM::releaseEngines() {
  ThreadEngines& t = threadEngines();
  t.main.reset();
  t.fallback.reset();
}

void computeReadLikelihoods(const PairHMM& hmm, const std::vector<ReadClip>& reads,
                            const std::vector<Allele>& haplotypes, double* matrix, uint32_t first, uint32_t end,
                            int32_t debugIndex) {
  const PairHmmModel& model = hmm.model();
  const int H = static_cast<int>(haplotypes.size());
  int maxReadLen = 0, maxHapLen = 0, refIndex = -1;
  for (uint32_t r = first; r < end; ++r) maxReadLen = std::max(maxReadLen, reads[r].eoff - reads[r].soff);
  for (int h = 0; h < H; ++h) {
    maxHapLen = std::max(maxHapLen, haplotypes[h].length);
    // If several haplotypes are marked, the last one wins; with none, refIndex stays -1 and
    // finishRead treats them all as alternatives.
    if (haplotypes[h].refMark) refIndex = h;
  }
  // Neighbours in base order share long prefixes, which the engines reuse.
  std::vector<int> order(static_cast<size_t>(H));
  for (int h = 0; h < H; ++h) order[h] = h;
  // Only indices are sorted, so each result still lands in the caller's column. When one text is a
  // prefix of the other, the shorter comes first: ACG before ACGT.
  std::sort(order.begin(), order.end(), [&](int a, int b) {
    const Allele& x = haplotypes[a];
    const Allele& y = haplotypes[b];
    const int c = std::memcmp(x.bases, y.bases, static_cast<size_t>(std::min(x.length, y.length)));
    return c != 0 ? c < 0 : x.length < y.length;
  });

  PairHMM::selectEngines();
  PairHmmEngine& engine = *PairHMM::mainEngine();
  PairHmmEngine* fallback = PairHMM::fallbackEngine();
  // The engine outlives the chunk, so it is sized again for this chunk's longest read and
  // haplotype before setupRead writes to its buffers.
  engine.init(maxReadLen, maxHapLen, model.qualBufSize(maxReadLen));
  for (uint32_t r = first; r < end; ++r) {
    // r counts rows of the whole matrix, not of the chunk. The size_t product keeps large matrices
    // from overflowing 32 bits.
    double* row = matrix + static_cast<size_t>(r) * H;
    if (std::isnan(row[0])) continue;
    const ReadClip& clip = reads[r];
    // debugIndex counts pairs from 1 in the caller's order: with H = 4, index 10 is pair 9, that
    // is read 2 and haplotype 1.
    const bool debug = debugIndex < 0 || (debugIndex > 0 && static_cast<uint32_t>((debugIndex - 1) / H) == r);
    model.setupRead(clip, engine, debug);
    const char* readBases = const_cast<Read*>(clip.read)->getBases() + clip.soff;
    const int readLen = clip.eoff - clip.soff;
    for (int h : order) {
      const Allele& hap = haplotypes[h];
      if (debugIndex < 0 || static_cast<int64_t>(debugIndex) - 1 == static_cast<int64_t>(r) * H + h)
        fprintf(stderr, "%s\t%.*s\n", hap.refMark ? "REF" : "HAP", hap.length, hap.bases);
      double value = engine.computeLikelihood(readLen, readBases, hap.length, hap.bases, debug);
      // The test is made per haplotype, so one row can mix values from both engines. The fallback
      // is set up anew for each low value, since it may still hold the priors of another read.
      if (value < PairHMM::kRecomputeBelow && fallback) {
        fallback->init(maxReadLen, maxHapLen, model.qualBufSize(maxReadLen));
        model.setupRead(clip, *fallback, debug);
        value = fallback->computeLikelihood(readLen, readBases, hap.length, hap.bases, debug);
      }
      row[h] = value;
    }
    model.finishRead(clip, row, H, refIndex);
  }
}

void computeLikelihoodMatrix(thread_coop& pool, const PairHMM& hmm, const std::vector<ReadClip>& reads,
                             const std::vector<Allele>& haplotypes, double* matrix, size_t chunkSize,
                             int32_t debugIndex) {
  const size_t n = reads.size();
  // A step of zero would keep the loop below from advancing, so it becomes the full read count, or
  // 1 when there are no reads.
  if (chunkSize == 0) chunkSize = n ? n : 1;
  std::vector<std::future<void>> done;
  // Ten reads with a chunk size of 4 give the ranges [0, 4), [4, 8) and [8, 10); no reads give no
  // tasks.
  for (size_t first = 0; first < n; first += chunkSize) {
    const uint32_t end = static_cast<uint32_t>(std::min(n, first + chunkSize));
    // The objects captured by reference must outlive the tasks, which is why this function waits
    // for them at the end. first and end are copied because they change with each turn of the
    // loop.
    thread_coop::task_type task([&hmm, &reads, &haplotypes, matrix, first, end, debugIndex] {
      computeReadLikelihoods(hmm, reads, haplotypes, matrix, static_cast<uint32_t>(first), end, debugIndex);
    });
    // The future has to be taken before the task is moved into the pool.
    done.push_back(task.get_future());
    pool.enqueue(std::move(task));
  }
  pool.wait_all(done.begin(), done.end());
}

}  // namespace galvorin
