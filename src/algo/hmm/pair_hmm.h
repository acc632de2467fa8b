// PairHMM: the log10 likelihood of every read clip under every candidate haplotype,
// one reads x haplotypes matrix (row-major, caller's order of both).
//
// A caller builds one PairHMM (the model picks the factory), sets its parameters once,
// then per region runs computeReadLikelihoods over chunks of clips as pool tasks; each
// chunk writes only its own rows. Every thread owns a main engine and, optionally, a
// double fallback, chosen on its first chunk (selectEngines) from the environment
// variable `phmm` or from the processor: "fhravx" with AVX, else "frhsse" with SSE4.1,
// else "frh", each with its double twin as fallback. A forced name starting with 'd'
// has no fallback; an unknown name is an error naming it. The engines live until the
// thread ends.
//
// Row conventions: a NaN in column 0 before the call skips the read (its row is left
// alone); after the call it marks a read the model judged poorly modelled. Float values
// below -64.12 are recomputed with the fallback engine.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/hmm/engine.h"
#include "algo/hmm/models.h"
#include "readdata/bam/read_clip.h"
#include "readdata/vcf/vcf_record.h"

namespace galvorin {

class thread_coop;

class PairHMM {
 public:
  using Engine = PairHmmEngine;
  using Model = PairHmmModel;

  // Named factories: the three models' constructor arguments are all small integers,
  // which overloads would confuse.
  static PairHMM indel(uint8_t indelGOP, uint8_t indelGCP);
  static PairHMM haplo(int pcrModel);  // 0..3: NONE, HOSTILE, AGGRESSIVE, CONSERVATIVE
  static PairHMM tumorNormal(int pcrModel, int normalSample);

  explicit PairHMM(std::unique_ptr<Model> model) : model_(std::move(model)) {}
  virtual ~PairHMM();
  PairHMM(PairHMM&&) = default;
  PairHMM& operator=(PairHMM&&) = default;

  // Forwards to the model; false when any entry was refused (reported on stderr).
  bool setParam(const std::map<std::string, double>& params) { return model_->setParam(params); }
  const Model& model() const { return *model_; }
  Model& model() { return *model_; }

  // One of the twelve names {d,f}{rh,hr}{,sse,avx}; null for any other text. A vector
  // engine's constructor throws on a processor without its instruction set.
  static std::unique_ptr<Engine> makeEngine(const std::string& name);
  static bool isEngineName(const std::string& name);
  // Fills the calling thread's engine pair unless it already has a main engine.
  // Throws std::runtime_error for an unknown `phmm` value.
  static void selectEngines();
  // The calling thread's engines (null before selectEngines, or no fallback).
  static Engine* mainEngine();
  static Engine* fallbackEngine();
  // The automatic choice for the current processor features: "fhravx", "frhsse", "frh".
  static const char* automaticEngineName();
  // Drops the calling thread's engines, so that the next chunk chooses again.
  static void releaseEngines();

  static constexpr double kRecomputeBelow = -64.12;

 private:
  std::unique_ptr<Model> model_;
};

// Rows first..end-1 of matrix (reads.size() x haplotypes.size()); debugIndex < 0
// dumps every pair, 0 none, k > 0 read (k-1)/H (and the haplotype line of pair k-1).
void computeReadLikelihoods(const PairHMM& hmm, const std::vector<ReadClip>& reads,
                            const std::vector<Allele>& haplotypes, double* matrix, uint32_t first, uint32_t end,
                            int32_t debugIndex);

// The whole matrix as one pool task per chunk of chunkSize reads (0: one chunk), waited
// for on the calling thread, which helps; the first task's exception is rethrown.
void computeLikelihoodMatrix(thread_coop& pool, const PairHMM& hmm, const std::vector<ReadClip>& reads,
                             const std::vector<Allele>& haplotypes, double* matrix, size_t chunkSize,
                             int32_t debugIndex);

}  // namespace galvorin
