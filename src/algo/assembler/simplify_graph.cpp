/*
 * Drives the rewriting of a sequence graph to a fixed point. The loop zips chains once, then runs
 * passes until one reports no change, a cycle limit is reached, or two successive late passes
 * leave the same graph. Within a pass each rewrite is swept over the vertices until it no longer
 * applies, and a quiet pass returns after the first rewrite that changed something, so the later
 * ones see only graphs the earlier ones leave alone. Vertex ids tie the steps together: they mark
 * the vertices already tried and decide whether two graphs count as equal.
 */
#include "algo/assembler/simplify_graph.h"

#include <cstdio>
#include <iostream>
#include <memory>
#include <set>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "algo/assembler/graph_dot.h"
#include "algo/assembler/seq_graph_merge.h"
#include "algo/assembler/split_shared_sequence.h"
#include "base/logger.h"

namespace galvorin {
namespace GRAPH {
namespace {

using Vertex = SeqGraph::Vertex;

Logger logger("SeqGraphUtil");

// The step must return true exactly when it changed the graph. The result tells whether any sweep
// made a change; the last sweep always visits every vertex without one.
template <class F>
bool toCompletion(SeqGraph& g, F step) {
  bool any = false;
  for (bool again = true; again;) {
    again = false;
    for (Vertex& v : g.vertices()) {
      if (step(&v)) {
        any = again = true;
        break;  // the lists changed: start over from the first vertex
      }
    }
  }
  return any;
}

// The format must take a string and then an integer; a name longer than 1023 characters is cut,
// not overrun.
std::string dumpName(const char* fmt, const std::string& prefix, int32_t pass) {
  char buf[1024];
  std::snprintf(buf, sizeof buf, fmt, prefix.c_str(), pass);
  return buf;
}

}  // namespace

void dumpSequenceGraph(const SeqGraph& g, const std::string& name, bool print) {
  if (!print) return;
  std::cerr << name << '\n';
  writeSequenceGraphDot(g, std::cerr, 0, true);
  std::cerr.flush();
}

bool simplifyDiamond(SeqGraph& g, Vertex* top) {
  if (top->out.size() < 2) return false;
  std::vector<Vertex*> middles;
  for (auto* e : top->out) middles.push_back(e->target);
  Vertex* bottom = nullptr;
  for (Vertex* m : middles) {
    // A middle vertex may be entered only from top and must lead on, so factoring it cannot affect
    // a path that bypasses top.
    if (m->out.empty() || m->in.size() != 1) return false;
    for (auto* e : m->out) {
      if (!bottom) bottom = e->target;
      if (e->target != bottom) return false;
    }
  }
  // Each middle has at least one edge into bottom, so equal counts leave no room for a predecessor
  // from outside the diamond.
  if (bottom->in.size() != middles.size()) return false;
  SplitSharedSequence split(&g, &middles);
  split.computeSharedSequence();
  if (split.prefix.empty() && split.suffix.empty()) {
    // the ids the split graph's prefix and suffix vertices would have taken
    g.nextVertexId();
    g.nextVertexId();
    return false;
  }
  split.buildSplitGraph();
  split.applyToGraph(top, bottom);
  return true;
}

bool simplifyTail(SeqGraph& g, Vertex* top) {
  if (top->out.size() < 2) return false;
  std::vector<Vertex*> tails;
  for (auto* e : top->out) tails.push_back(e->target);
  // Tails must be sinks with no other predecessor.
  for (Vertex* t : tails)
    if (!t->out.empty() || t->in.size() > 1) return false;
  SplitSharedSequence split(&g, &tails);
  split.computeSharedSequence();
  // One shared end of at least 10 bases is enough: 4 and 10 go ahead, 9 and 9 do not.
  if (split.prefix.size() <= 9 && split.suffix.size() <= 9) return false;
  split.buildSplitGraph();
  split.applyToGraph(top, nullptr);
  return true;
}

bool simplifyGraphPass(SeqGraph& g, int32_t pass, const std::string& prefix, bool print) {
  dumpSequenceGraph(g, dumpName("%ssimplifyGraph.%d.1.dot", prefix, pass), print);
  const bool diamonds = toCompletion(g, [&](Vertex* v) { return simplifyDiamond(g, v); });
  dumpSequenceGraph(g, dumpName("%ssimplifyGraph.%d.2.diamonds.dot", prefix, pass), print);
  if (diamonds && !print) return true;
  const bool tails = toCompletion(g, [&](Vertex* v) { return simplifyTail(g, v); });
  dumpSequenceGraph(g, dumpName("%ssimplifyGraph.%d.2.tails.dot", prefix, pass), print);
  if (tails && !print) return true;
  std::set<int32_t> tried;
  const bool split = toCompletion(g, [&](Vertex* v) {
    // Sweeps restart after every change, so the id set limits each vertex to one attempt per pass;
    // vertices made by a split carry new ids and still get their turn.
    if (!tried.insert(v->data.id).second) return false;
    return splitSharedSuffix(g, v);
  });
  dumpSequenceGraph(g, dumpName("%ssimplifyGraph.%d.3.split_suffix.dot", prefix, pass), print);
  if (split && !print) return true;
  const bool merged = toCompletion(g, [&](Vertex* v) { return mergeSharedPredecessors(g, v); });
  dumpSequenceGraph(g, dumpName("%ssimplifyGraph.%d.4.merge_suffix.dot", prefix, pass), print);
  if (merged && !print) return true;
  const bool zipped = zipChains(g);
  return diamonds || tails || split || merged || zipped;
}

SeqGraph* copySequenceGraph(const SeqGraph& g) {
  auto c = std::make_unique<SeqGraph>(g.kmerSize, g.vertexIdCounter);
  std::unordered_map<const Vertex*, Vertex*> map;
  for (const Vertex& v : g.vertices()) {
    Vertex* n = c->addVertex();
    n->data.sequence = v.data.sequence;
    n->data.marker = v.data.marker;
    // Replaces the id drawn from the copy's own counter, since sameStructure compares ids. The
    // caller owns the returned graph.
    n->data.id = v.data.id;
    map[&v] = n;
  }
  for (const auto& e : g.edges())
    c->addEdge(map[e.source], map[e.target], SimpleEdge(e.data->isRef, e.data->multiplicity));
  return c.release();
}

bool sameStructure(const SeqGraph& copy, const SeqGraph& g) {
  if (copy.kmerSize != g.kmerSize || copy.vertexCount() != g.vertexCount() || copy.edgeCount() != g.edgeCount())
    return false;
  std::unordered_map<const Vertex*, const Vertex*> pair;
  auto a = copy.vertices().begin();
  // The equal counts checked above let both lists advance in lockstep; the same vertices in
  // another order count as different.
  for (const Vertex& v : g.vertices()) {
    if (a->data.id != v.data.id) return false;
    pair[&*a] = &v;
    ++a;
  }
  auto e = copy.edges().begin();
  for (const auto& x : g.edges()) {
    if (e->data->multiplicity != x.data->multiplicity || e->data->isRef != x.data->isRef) return false;
    if (pair[e->source] != x.source || pair[e->target] != x.target) return false;
    ++e;
  }
  return true;
}

void simplifyGraph(bool print, SeqGraph& g, const std::string& prefix, int32_t maxCycles) {
  zipChains(g);
  if (maxCycles <= 0) return;
  std::unique_ptr<SeqGraph> previous;
  for (int32_t i = 0;;) {
    if (!simplifyGraphPass(g, i, prefix, print)) return;
    // Passes 0 to 5 are not compared. Pass 6 stores the first snapshot, so the earliest stop on an
    // unchanged graph comes after pass 7.
    if (i > 5) {
      if (previous && sameStructure(*previous, g)) return;
      previous.reset(copySequenceGraph(g));
    }
    ++i;
    // Tested before the guard, so a limit of 101 or less returns normally and only a larger one
    // can reach the throw.
    if (i == maxCycles) return;
    if (i == 101) {
      if (print) {
        // The guard's dump goes to standard error like every other: its name carries
        // contig names from the input and must not become a path.
        logger.warn("Infinite loop detected in simpliciation routines.  Writing current graph to debugMeZelt.dot");
        dumpSequenceGraph(g, prefix + "debugMeZelt.dot", true);
      }
      throw std::runtime_error("Infinite loop detected in simplification routines for kmer graph " +
                               std::to_string(g.kmerSize));
    }
  }
}

}  // namespace GRAPH
}  // namespace galvorin
