/*
 * Joins branches that dangle off a k-mer graph back to its reference path. For either kind of end,
 * one walk collects the branch in altPath, a second collects the neighbouring stretch from the
 * same vertex in refPath, align compares their bases, and a join step turns the alignment into one
 * new edge. A DanglingBranchAlignment carries the paths, bases and CIGAR between these steps.
 * Tails run downstream from the shared vertex and heads upstream, so head bases are spelled
 * backwards and index 0 is the shared vertex in both.
 */
#include "algo/assembler/dangling_ends.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "algo/assembler/smith_waterman.h"

namespace galvorin {
namespace GRAPH {

using Vertex = SeqKmerGraph::Vertex;
using Edge = SeqKmerGraph::Edge;

namespace {

// Branch bases against the reference stretch: mismatches cost twice a match and gaps
// much more, so only a near-identical stretch with at most a short gap is accepted.
const SWWeights kDanglingWeights = {25, -50, -110, -6};

char lastBase(const Vertex* v) { return v->data.kmer->bases[v->data.kmer->length - 1]; }

}  // namespace

Edge* addKmerEdge(SeqKmerGraph& g, Vertex* source, Vertex* target, const MultiSampleEdge& templ) {
  if (Edge* old = g.findEdge(source, target)) return old;
  // A fresh edge: addEdge copies the template and restarts its sample counts.
  return g.addEdge(source, target, templ);
}

void DanglingEndRecovery::align(DanglingBranchAlignment& a) {
  SWResult r;
  r.cigar_out = &a.cigar;
  SWPairwiseAlignment sw(false, FREE_REFERENCE_END);
  sw.align(&r, a.refBases.data(), static_cast<int32_t>(a.refBases.size()), a.altBases.data(),
           static_cast<int32_t>(a.altBases.size()), &kDanglingWeights);
  if (!a.cigar.empty() && cigarOp(a.cigar.back()) == kCigarD) a.cigar.pop_back();
}

bool DanglingEndRecovery::alignTail(Vertex* v, int32_t pruneFactor, int32_t minDanglingLength,
                                    DanglingBranchAlignment& a) {
  SeqKmerGraph& g = *graph_;
  std::vector<Vertex*>& alt = a.altPath;
  Vertex* c = v;
  // Bounded by the vertex count as well: the walk must end even on a graph that a bug
  // upstream left cyclic.
  size_t steps = 0;
  while (c->in.size() == 1 && c->out.size() < 2 && steps++ <= g.vertexCount()) {
    Edge* e = c->in[0];
    // A weak edge cuts the branch: everything below it is dropped, and the branch then ends at the
    // edge's source. With a shared vertex J, a branch A, B, C and a weak edge from A to B, altPath
    // becomes J, A.
    if (e->data->pruningMultiplicity() < pruneFactor) alt.clear();
    else alt.push_back(c);
    c = e->source;
  }
  alt.push_back(c);
  if (c->out.size() < 2) return false;
  std::reverse(alt.begin(), alt.end());
  if (g.isRefSource(alt[0])) return false;
  // The size includes the shared vertex, so a minimum of 4 needs four branch vertices. The lower
  // bound of 1 guarantees that alt[1] exists for the next step.
  if (static_cast<int64_t>(alt.size()) <= std::max<int64_t>(minDanglingLength, 1)) return false;

  // These edges lead into the branch itself. Where no reference edge leaves a vertex, the walk
  // leaves them out and goes on only if exactly one other edge remains.
  const auto& excluded = alt[1]->in;
  c = alt[0];
  for (;;) {
    a.refPath.push_back(c);
    if (c->out.empty() || a.refPath.size() > g.vertexCount()) break;
    Edge* next = nullptr;
    for (Edge* e : c->out)
      if (e->data->isRef) {
        next = e;
        break;
      }
    if (!next) {
      int32_t free = 0;
      for (Edge* e : c->out)
        if (std::find(excluded.begin(), excluded.end(), e) == excluded.end()) {
          ++free;
          next = e;
        }
      if (free != 1) break;
    }
    c = next->target;
  }
  for (Vertex* x : alt) a.altBases.push_back(lastBase(x));
  for (Vertex* x : a.refPath) a.refBases.push_back(lastBase(x));
  align(a);
  return true;
}

// Finds the common suffix within the last M run and links the branch vertex just before it to the
// reference vertex that begins it. For a 10M alignment in which only the last four bases agree in
// a row, m = 4, refIndex = 6 and altIndex = 5, so the edge runs from altPath[5] to refPath[6].
int32_t DanglingEndRecovery::joinTail(DanglingBranchAlignment& a) {
  const Cigar& c = a.cigar;
  if (c.empty() || cigarOp(c.back()) != kCigarM) throw std::runtime_error("The last cigar is not M");
  const int64_t refLen = cigarRefLength(c), readLen = cigarReadLength(c);
  const int64_t altLen = static_cast<int64_t>(a.altBases.size());
  int64_t matched = 0;
  while (matched < altLen && refLen - 1 - matched >= 0 &&
         a.refBases[static_cast<size_t>(refLen - 1 - matched)] == a.altBases[static_cast<size_t>(altLen - 1 - matched)])
    ++matched;
  const int64_t m = std::min<int64_t>(matched, cigarLen(c.back()));
  if (m == 0) return 0;
  int64_t refIndex = refLen - m;
  // Here the whole branch matches after a leading deletion, and altPath[0] already supplies the
  // first matched base. For 3D5M, m = 5 and refIndex goes from 3 to 4; without this step that base
  // would be spelled twice.
  if (cigarOp(c.front()) == kCigarD && cigarLen(c.front()) + m == refLen) ++refIndex;
  if (refIndex == 0 || refIndex >= static_cast<int64_t>(a.refPath.size())) return 0;
  const int64_t altIndex = std::max<int64_t>(readLen - m - 1, 0);
  if (altIndex >= static_cast<int64_t>(a.altPath.size())) return 0;
  std::unique_ptr<MultiSampleEdge> e = graph_->createEdge(false, 1);
  addKmerEdge(*graph_, a.altPath[static_cast<size_t>(altIndex)], a.refPath[static_cast<size_t>(refIndex)], *e);
  return 1;
}

int32_t DanglingEndRecovery::recoverTail(Vertex* v, int32_t pruneFactor, int32_t minDanglingLength) {
  if (!v->out.empty()) throw std::runtime_error("recover dangling tail for vertex out-degree > 0");
  DanglingBranchAlignment a;
  if (!alignTail(v, pruneFactor, minDanglingLength, a)) return 0;
  const size_t n = a.cigar.size();
  if (n < 1 || n > 3 || cigarOp(a.cigar.back()) != kCigarM) return 0;
  return joinTail(a);
}

int32_t DanglingEndRecovery::recoverDanglingTails(int32_t pruneFactor, int32_t minDanglingLength) {
  int32_t added = 0;
  for (Vertex& v : graph_->vertices())
    if (v.out.empty() && !graph_->isRefSink(&v)) added += recoverTail(&v, pruneFactor, minDanglingLength);
  return added;
}

bool DanglingEndRecovery::alignHead(Vertex* v, int32_t pruneFactor, int32_t minDanglingLength,
                                    DanglingBranchAlignment& a) {
  SeqKmerGraph& g = *graph_;
  std::vector<Vertex*>& alt = a.altPath;
  Vertex* c = v;
  size_t steps = 0;
  while (!c->data.isRef && c->out.size() == 1 && steps++ <= g.vertexCount()) {
    Edge* e = c->out[0];
    if (e->data->pruningMultiplicity() < pruneFactor) alt.clear();
    else alt.push_back(c);
    c = e->target;
  }
  alt.push_back(c);
  std::reverse(alt.begin(), alt.end());
  if (!c->data.isRef) return false;
  if (g.isRefSink(alt[0])) return false;
  if (static_cast<int64_t>(alt.size()) <= minDanglingLength) return false;

  c = alt[0];
  while (c && a.refPath.size() <= g.vertexCount()) {
    a.refPath.push_back(c);
    Vertex* up = nullptr;
    for (Edge* e : c->in)
      if (e->data->isRef) {
        up = e->source;
        break;
      }
    c = up;
  }
  auto spell = [](const std::vector<Vertex*>& path, std::string& out) {
    for (Vertex* x : path) {
      // A vertex without incoming edges has nothing upstream to spell its earlier bases, so its
      // whole k-mer is added in reverse. altBases can therefore be longer than altPath: three
      // vertices with k = 4, the last of them such a source, give 2 + 4 = 6 bases.
      if (x->in.empty()) {
        const Kmer* k = x->data.kmer;
        for (int64_t i = k->length - 1; i >= 0; --i) out.push_back(k->bases[i]);
      } else {
        out.push_back(lastBase(x));
      }
    }
  };
  spell(alt, a.altBases);
  spell(a.refPath, a.refBases);
  align(a);
  return true;
}

// Lengthens altPath up to the index joinHead needs by turning bases inside the source k-mer into
// vertices of their own. With three vertices and idx = 5, n is 4: the last vertex is popped and
// four are added, so altPath[5] exists. The checks that return false all come before the graph is
// changed.
bool DanglingEndRecovery::extendHead(DanglingBranchAlignment& a, int32_t n) {
  SeqKmerGraph& g = *graph_;
  const int64_t r = static_cast<int64_t>(a.altPath.size()) - 1 + n;
  if (r >= static_cast<int64_t>(a.refPath.size())) return false;
  Vertex* s = a.altPath.back();
  if (s->out.empty()) return false;
  const Kmer* sk = s->data.kmer;
  const Kmer* rk = a.refPath[static_cast<size_t>(r)]->data.kmer;
  const int64_t k = sk->length;
  if (n > rk->length) return false;
  // The text is n bases of the reference k-mer at refPath[r] followed by the source k-mer. Offset
  // n spells the source k-mer again, and offset 1 the k-mer next to the join.
  auto* text = new std::string(rk->bases, static_cast<size_t>(n));
  text->append(sk->bases, static_cast<size_t>(k));
  const std::string* x = factory_->own(text);
  a.altPath.pop_back();

  Edge* first = s->out[0];
  Vertex* p = first->target;
  // Read before the edge is removed, since each new edge takes over this multiplicity.
  const int32_t m = first->data->multiplicity;
  g.removeEdge(first);
  for (int32_t i = n; i >= 1; --i) {
    const char* b = x->data() + i;
    const uint64_t id = factory_->intern(b, k, kmerHash(b, k));
    Vertex* nv = g.addVertex();
    nv->data.kmer = factory_->infos()[static_cast<size_t>(id)].kmer;
    nv->data.id = g.nextVertexId();
    nv->data.kmerId = static_cast<int32_t>(id);
    std::unique_ptr<MultiSampleEdge> e = g.createEdge(false, 1);
    addKmerEdge(g, nv, p, *e)->data->multiplicity = m;
    a.altPath.push_back(nv);
    p = nv;
  }
  return true;
}

int32_t DanglingEndRecovery::joinHead(DanglingBranchAlignment& a) {
  const Cigar& c = a.cigar;
  if (c.empty() || cigarOp(c.front()) != kCigarM) throw std::runtime_error("The first Cigar element is not M");
  const int64_t L = cigarLen(c.front());
  // Without an explicit limit, one mismatch is allowed per k-mer length in the run, and at least
  // one: L = 60 with k = 25 allows 2.
  const int64_t budget = maxMismatchesInHead >= 1 ? maxMismatchesInHead
                                                  : std::max<int64_t>(1, L / graph_->kmerSize);
  const int64_t span = std::min<int64_t>({L, static_cast<int64_t>(a.altBases.size()),
                                          static_cast<int64_t>(a.refBases.size())});
  int64_t count = 0, idx = -1;
  for (int64_t i = 0; i < span; ++i) {
    if (a.altBases[static_cast<size_t>(i)] == a.refBases[static_cast<size_t>(i)]) continue;
    if (++count > budget) return 0;
    idx = i;
  }
  // idx is the mismatch farthest upstream, so joining just above it keeps all the mismatches on
  // the branch: for mismatches at 2 and 5 the edge runs from refPath[6] to altPath[5]. A value of
  // -1 means no difference, and at the end of refPath there is no vertex idx + 1 to join from.
  if (idx <= 0 || idx >= static_cast<int64_t>(a.refPath.size()) - 1) return 0;
  if (idx >= static_cast<int64_t>(a.altPath.size()) &&
      !extendHead(a, static_cast<int32_t>(idx - static_cast<int64_t>(a.altPath.size()) + 2)))
    return 0;
  std::unique_ptr<MultiSampleEdge> e = graph_->createEdge(false, 1);
  addKmerEdge(*graph_, a.refPath[static_cast<size_t>(idx + 1)], a.altPath[static_cast<size_t>(idx)], *e);
  return 1;
}

int32_t DanglingEndRecovery::recoverHead(Vertex* v, int32_t pruneFactor, int32_t minDanglingLength) {
  DanglingBranchAlignment a;
  if (!alignHead(v, pruneFactor, minDanglingLength, a)) return 0;
  const size_t n = a.cigar.size();
  if (n < 1 || n > 3 || cigarOp(a.cigar.front()) != kCigarM) return 0;
  return joinHead(a);
}

int32_t DanglingEndRecovery::recoverDanglingHeads(int32_t pruneFactor, int32_t minDanglingLength) {
  // Heads are listed first because extendHead adds vertices that have no incoming edge at first,
  // and a walk over the live list could take them for new heads.
  std::vector<Vertex*> heads;
  for (Vertex& v : graph_->vertices())
    if (v.in.empty() && !graph_->isRefSource(&v)) heads.push_back(&v);
  int32_t added = 0;
  for (Vertex* v : heads) added += recoverHead(v, pruneFactor, minDanglingLength);
  return added;
}

}  // namespace GRAPH
}  // namespace galvorin
