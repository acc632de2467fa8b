// DadarAdodivoze: the first pass of duplicate marking. It writes the score-info file
// (score_info.h): one line for each paired read whose mate is far away, filed under
// the mate's position, for the second pass to find when it reaches the mate.
//
// Per step [from, to) of a shard the engine fetches the reads over
// [from - readbehind, to (+ readahead at the shard end)) and writes those starting in
// [from - readahead, to - readahead) (clamped to the shard; the last step reaches the
// shard end), so the steps of a shard cover it once while every written read sees
// readahead bases of neighbours on either side. Lines go to one temporary file per
// shard; merge hands them to a VcfSorter, finish sorts and writes the file with its
// index.
//
// Reduce filter (on unless fixmate or --score_info_reduce 0): after sorting the step's
// reads by (5' position, orientation, mate contig, window index), a read gets a line
// only when a sorted neighbour shares its 5' position, mate contig and orientation.
//
// Errors: option errors throw std::invalid_argument at construction; file errors of
// the engines and of finish std::runtime_error.
#pragma once

#include <cstdint>
#include <cstdio>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "algo/algo.h"
#include "algo/preproc/score_info.h"
#include "base/file_ptr.h"

namespace galvorin {

class Read;
class VcfSorter;

class DadarAdodivoze : public Algo {
 public:
  class Engine;
  class Result;

  // One fetched read in the per-step sort.
  struct Entry {
    Read* read = nullptr;
    int32_t fivePrime = 0;
    int32_t mateContig = -1;
    int32_t orientation = 0;  // bit 0 read reverse, bit 1 mate reverse
    int32_t windowIndex = 0;
  };

  static constexpr uint32_t kMask = 0x90C;
  static constexpr uint32_t kFixmateMask = 0x900;

  DadarAdodivoze(RunContext* context, int argc, char** argv);
  ~DadarAdodivoze() override;

  void finish() override;
  void merge(const Shard& shard, Algo::Result* result, int algoIndex) override;
  Algo::Engine* createEngine(RunContext* walkerContext, int algoIndex) override;

  // Appends the lines of the reads that start in [from, to) to out (tests use it
  // without an engine).
  void scoreLines(int32_t from, int32_t to, const std::list<Read*>& reads, std::string& out) const;

  int32_t pairStartDistThr = 600;
  int32_t readbehind = 0;
  int32_t readahead = 0;
  int32_t scoreInfoReduce = 1;
  int32_t function = 0;  // 0 score_info, 1 fixmate
  int32_t fixmate = 0;
  int32_t blockSize = 1000000;
  std::string outputPath;
  uint32_t readFlagMask = kMask;

 private:
  std::unique_ptr<VcfSorter> sorter_;
  ScoreInfoReads walked_;  // every shard's reads, for the header record
};

class DadarAdodivoze::Engine : public Algo::Engine {
 public:
  Engine(RunContext* walkerContext, DadarAdodivoze* algo);
  ~Engine() override;

  void beginShard() override;
  void process(Locus from, Locus to) override;
  Algo::Result* endShard() override;
  virtual void writeScoreInfo(Locus from, Locus to, const std::list<Read*>& reads);

 private:
  // Creates the shard's temporary file (tempPath_) and opens temp_ on it.
  void openPart();

  DadarAdodivoze* da_;
  std::string tempPath_;  // empty until the shard's first line
  FilePtr temp_;
  std::list<Read*> reads_;
  std::string lines_;
  ScoreInfoReads walked_;  // this shard's
};

class DadarAdodivoze::Result : public Algo::Result {
 public:
  explicit Result(std::string p) : path(std::move(p)) {}
  std::string path;  // empty when the shard wrote no line and made no file
  ScoreInfoReads walked;
};

}  // namespace galvorin
