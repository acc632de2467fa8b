// TNcnv's engine and per-shard result, for this folder's files only.
#pragma once

#include <vector>

#include "algo/cnv/tncnv.h"

namespace galvorin {
class Read;

namespace cnv {

class TNcnv::Result : public Algo::Result {
 public:
  std::vector<HetSite> tumorHetSites;
  std::vector<HetSite> normalHetSites;
};

inline std::vector<HetSite>& resultNormalSites(TNcnv::Result& r) { return r.normalHetSites; }
inline std::vector<HetSite>& resultTumorSites(TNcnv::Result& r) { return r.tumorHetSites; }

// One per walker. Per step: the reference of the window, the positions inside targets
// (from the target cursor, which never moves backwards within a shard), base counts of
// both samples there, then the site test of each such position.
class TNcnv::Engine : public Algo::Engine {
 public:
  Engine(RunContext* walkerContext, TNcnv* algo);
  void beginShard() override;
  void process(Locus from, Locus to) override;
  Algo::Result* endShard() override;

 private:
  void countRead(Read& read, Locus from, Locus until, std::vector<BaseCounts>& counts);

  TNcnv* tn_;
  std::vector<char> reference_;
  uint32_t targetCursor_ = 0;
  std::string currentContig_;
  std::vector<BaseCounts> tumorCounts_;
  std::vector<BaseCounts> normalCounts_;
  std::vector<bool> marked_;
  std::vector<Read*> reads_;
  std::vector<HetSite> normalHetSites_;
  std::vector<HetSite> tumorHetSites_;
};

}  // namespace cnv
}  // namespace galvorin
