// VAva::Engine: one per walker. Per shard it creates the two shard files (breakpoint
// file first), appends each step's evidence lines (vava_evidence.cpp) and hands both
// files to the merger in a VAva::Result.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "algo/sv/evidence/vava.h"
#include "algo/sv/evidence/vava_evidence.h"

namespace galvorin {

class Read;

class VAva::Engine : public Algo::Engine {
 public:
  Engine(RunContext* walkerContext, VAva* algo);
  ~Engine() override;  // a shard abandoned by a failing run leaves no file

  // Read window: the shard widened by the step margin on both sides (within the
  // contig); opens the shard's two files.
  void beginShard() override;
  void process(Locus from, Locus to) override;
  Algo::Result* endShard() override;

  static constexpr Locus kStepMargin = vava::kStepLag;

 private:
  void openFile(const std::string& base, std::string& path, std::FILE*& file);
  void closeFiles(bool discard);
  void writeText(std::FILE* file, const std::string& path, const std::string& text);

  VAva* vava_;
  std::string dataTemp_, mateTemp_;
  std::FILE* dataFile_ = nullptr;
  std::FILE* mateFile_ = nullptr;
  vava::StepWindow window_;
  std::vector<Read*> reads_;
  vava::StepOutput out_;
};

}  // namespace galvorin
