// Pair-HMM models: how a read clip's qualities become the engine's per-position
// probabilities (setupRead), and how its finished row of likelihoods is post-processed
// (finishRead).
//
//   IndelModel        pileup indel likelihoods: BI/BD qualities, else homopolymer-run
//                     gap penalties; rows left as computed.
//   HaploModel        haplotype callers: mate-adjusted base qualities capped at the
//                     mapping quality, gap qualities capped by the PCR table over tandem
//                     repeats, a mismapping floor and the poorly-modelled mark (NaN in
//                     column 0).
//   TumorNormalModel  two HaploModels; reads of the normal sample (by read-group sample
//                     index) use the one capped at mapping quality 60.
//
// Reads without BI/BD tags have gap qualities of 45 at every position, whatever their
// length. A model is read-only after setParam and may be used by many threads at once.
// setParam reports each bad value on stderr ("PairHMM param <name> value <%f> is not an
// integer" / "... is out of range"), keeps the old value, goes on with the other names
// and returns false.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "algo/hmm/engine.h"
#include "readdata/bam/read_clip.h"

namespace galvorin {

class PairHmmModel {
 public:
  virtual bool setParam(const std::map<std::string, double>& params) = 0;
  virtual ~PairHmmModel();
  virtual int qualBufSize(int maxReadLen) const { return maxReadLen; }
  // Calls engine.setPriors for every position of the clip; with debug one dump line.
  virtual void setupRead(const ReadClip& clip, PairHmmEngine& engine, bool debug) const = 0;
  virtual void finishRead(const ReadClip& clip, double* row, int nHaps, int refIndex) const = 0;
};

class IndelModel : public PairHmmModel {
 public:
  IndelModel(uint8_t indelGOP, uint8_t indelGCP);
  bool setParam(const std::map<std::string, double>& params) override;
  void setupRead(const ReadClip& clip, PairHmmEngine& engine, bool debug) const override;
  void finishRead(const ReadClip& clip, double* row, int nHaps, int refIndex) const override {}

  std::vector<uint8_t> gapPenalty;  // by homopolymer run length, 20 entries
  uint8_t indelGOP;
  uint8_t indelGCP;
};

class HaploModel : public PairHmmModel {
 public:
  explicit HaploModel(int pcrModel);
  bool setParam(const std::map<std::string, double>& params) override;
  void setupRead(const ReadClip& clip, PairHmmEngine& engine, bool debug) const override;
  void finishRead(const ReadClip& clip, double* row, int nHaps, int refIndex) const override;

  int32_t pcrModel;
  double pcrErrorRate;
  std::vector<uint8_t> pcrPenalty;  // gap-open cap by repeat count; empty: no cap
  uint8_t insQualCap = 255;
  uint8_t delQualCap = 255;
  uint8_t constantGCP = 10;
  uint8_t mapQualCap = 0;  // 0: the read's own mapping quality
  uint8_t baseQualThresh = 18;
  double log10MismapRate = -4.5;
  double maxErrorRatePerBase = 0.02;
  double maxErrorsForRead = 2.0;
  double log10QualPerBase = -4.0;
  int32_t filterPoorlyModeledRead = 1;
};

class TumorNormalModel : public PairHmmModel {
 public:
  TumorNormalModel(int pcrModel, int normalSample);
  // "normal:NAME" / "tumor:NAME" reach one model, other names both.
  bool setParam(const std::map<std::string, double>& params) override;
  void setupRead(const ReadClip& clip, PairHmmEngine& engine, bool debug) const override;
  void finishRead(const ReadClip& clip, double* row, int nHaps, int refIndex) const override;

  const HaploModel& modelOf(const ReadClip& clip) const;

  int32_t normalSample;
  HaploModel tumorModel;
  HaploModel normalModel;
};

// The PCR penalty table for error rate c: 21 entries max(10, round(41 - e^(i/(pi c)))),
// empty when c <= 0.
std::vector<uint8_t> pcrPenaltyTable(double c);

}  // namespace galvorin
