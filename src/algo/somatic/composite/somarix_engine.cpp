// Somarix::Engine: one engine per detector behind one read window.
#include <limits>

#include "algo/sv/evidence/vava_engine.h"
#include "algo/somatic/composite/somarix.h"

namespace galvorin {

// In sv_solver mode neither child engine is made, so the other methods must test svSolver_ or the
// pointers before using them.
Somarix::Engine::Engine(RunContext* walkerContext, Somarix* algo) : Algo::Engine(walkerContext, algo) {
  const SomarixConfig& c = algo->config();
  svSolver_ = c.sv_solver;
  if (svSolver_) return;
  if (algo->snvDetector() && !c.disable_snv_indel)
    snv_.reset(static_cast<DAdavoziruruRazoBase::Engine*>(algo->snvDetector()->createEngine(walkerContext, 0)));
  if (algo->svDetector()) sv_ = std::make_unique<VAva::Engine>(walkerContext, algo->svDetector());
}

Somarix::Engine::~Engine() {
  snv_.reset();  // the SNV/indel engine first, as they were made
  sv_.reset();
}

void Somarix::Engine::beginShard() {
  if (svSolver_) {
    Algo::Engine::beginShard();
    return;
  }
  // These start values let the loop build the union of the children's windows: [900, 2600) and
  // [500, 2100) give [500, 2600).
  start = std::numeric_limits<Locus>::max();
  end = 0;
  for (Algo::Engine* e : {static_cast<Algo::Engine*>(snv_.get()), sv_.get()}) {
    if (!e) continue;
    e->beginShard();
    start = std::min(start, e->start);
    end = std::max(end, e->end);
  }
}

void Somarix::Engine::process(Locus from, Locus to) {
  if (svSolver_) {
    start = from;
    return;
  }
  // Starts from the step's end and falls back to the earliest position a child still needs, as
  // both share one read window.
  start = to;
  for (Algo::Engine* e : {static_cast<Algo::Engine*>(snv_.get()), sv_.get()}) {
    if (!e) continue;
    e->process(from, to);
    start = std::min(start, e->start);
  }
}

Algo::Result* Somarix::Engine::endShard() {
  // The unique_ptr frees the result if a child's endShard throws; release hands it to the caller.
  auto r = std::make_unique<Somarix::Result>();
  if (svSolver_) return r.release();
  if (snv_) r->snv = static_cast<DAdavoziruruRazoBase::Result*>(snv_->endShard());
  if (sv_) r->sv = static_cast<VAva::Result*>(sv_->endShard());
  return r.release();
}

}  // namespace galvorin
