/*
 * Holds a region's k-mer graph with unbranched chains folded into paths, raises its k-mer size by
 * one per fix-up, and reads candidate haplotypes off it. convertKmerGraphToKmerPathGraph fills a
 * graph from the plain k-mer graph; fixupKmerPathGraph turns a graph of size k into one of size
 * k+1, guided by occurrence lists that say where each k-mer lies in the reference and the reads. A
 * path's seq includes both of its end k-mers, so paths that meet share k bases, which joins skip.
 * K-mers and paths refer to each other by index, and removal only sets a flag, so indices hold
 * until clear.
 */
#include "algo/assembler/kmer_path_graph.h"

#include <algorithm>

#include <cmath>
#include <cstdio>
#include <iostream>
#include <utility>

#include "base/timers.h"

namespace galvorin {
namespace GRAPH {

namespace {

void check(bool ok, const char* text) {
  if (!ok) throw AssemblyCheckError(text);
}

int baseIndex(char c) { return kmerBaseIndex(c); }

// In progress means on the current depth-first stack, so a path leading to such a k-mer closes a
// cycle.
constexpr uint32_t kUnvisited = 0, kInProgress = 1, kFinished = 2;

}  // namespace

// The score is printed as a whole number of 1e-8 units: -1.25 gives -125000000*.00000001.
std::string haplotypeInfoText(const HaplotypeInfo& h) {
  std::string s = "bases=" + h.bases + ",";
  if (h.isRef) s += "R";
  if (h.hasRefStart) s += "S";
  if (h.hasRefEnd) s += "E";
  char buf[64];
  std::snprintf(buf, sizeof buf, ",score=%lld*.00000001", static_cast<long long>(std::llround(h.score * 1e8)));
  return s + buf;
}

// Empties the graph but keeps its memory: adjacency lists and path strings go to the spare pools,
// and all occurrence lists count as free again. ref_source and ref_sink keep their old values, so
// the code that refills the graph has to set them.
void KmerPathGraph::clear(int32_t kmerSize) {
  k = kmerSize;
  for (KmerVertex& x : kmers) {
    spareLists_.push_back(std::move(x.inPaths));
    spareLists_.push_back(std::move(x.outPaths));
  }
  kmers.clear();
  for (KmerPath& p : paths) spareSeqs_.push_back(std::move(p.seq));
  paths.clear();
  lastFreeList = static_cast<int32_t>(occurrenceLists.size()) - 1;
}

// Growing kmers can move its elements, so callers keep the returned index and take no reference
// across a call.
int32_t KmerPathGraph::addKmer() {
  kmers.emplace_back();
  KmerVertex& x = kmers.back();
  for (std::vector<int32_t>* list : {&x.inPaths, &x.outPaths}) {
    if (spareLists_.empty()) break;
    *list = std::move(spareLists_.back());
    list->clear();
    spareLists_.pop_back();
  }
  return static_cast<int32_t>(kmers.size() - 1);
}

// Recycled lists go out from the highest index down, then new ones are appended: with three lists
// free, four calls return 2, 1, 0 and 3. Ids are therefore not consecutive, and an append can move
// the lists, so a reference into this graph's lists must not be held across a call.
int32_t KmerPathGraph::newOccurrenceList(int32_t kmerSize) {
  if (lastFreeList < 0) {
    occurrenceLists.emplace_back();
    occurrenceLists.back().kmerSize = kmerSize;
    return static_cast<int32_t>(occurrenceLists.size() - 1);
  }
  KmerThreadingInfo& l = occurrenceLists[static_cast<size_t>(lastFreeList)];
  l.kmerSize = kmerSize;
  l.occurrences.clear();
  return lastFreeList--;
}

// Takes the bases by swapping, so seq comes back empty, with a recycled buffer if one was spare; a
// caller can build its next sequence in the same string. The sequence must be longer than k, so
// that a path advances by at least one base. A path may start and end at the same k-mer, which
// then lists it on both sides.
int32_t KmerPathGraph::addPath(int32_t start, int32_t end, std::string& seq, bool isRef) {
  check(static_cast<int64_t>(seq.size()) > k, "(int)curr.seq.size()>k");
  check(start >= 0 && start < static_cast<int32_t>(kmers.size()),
        "start_kmer_id >= 0 && start_kmer_id < (int)kmers.size()");
  check(end >= 0 && end < static_cast<int32_t>(kmers.size()), "end_kmer_id >= 0 && end_kmer_id < (int)kmers.size()");
  paths.emplace_back();
  KmerPath& p = paths.back();
  if (!spareSeqs_.empty()) {
    p.seq = std::move(spareSeqs_.back());
    spareSeqs_.pop_back();
  }
  p.seq.swap(seq);
  seq.clear();
  p.startKmer = start;
  p.endKmer = end;
  p.isRef = isRef;
  const int32_t id = static_cast<int32_t>(paths.size() - 1);
  kmers[static_cast<size_t>(start)].outPaths.push_back(id);
  kmers[static_cast<size_t>(end)].inPaths.push_back(id);
  return id;
}

// Needs refOcc and the occurrence lists filled in, and both reference ends pointing at valid
// k-mers. It sets the positions that hasLongIndel measures against.
void KmerPathGraph::set_refidx_start_end() {
  check(ref_source >= 0, "ref_source >= 0");
  check(ref_sink >= 0, "ref_sink >= 0");
  check(!kmers[static_cast<size_t>(ref_source)].notValid(), "!kmers[ref_source].not_valid");
  check(!kmers[static_cast<size_t>(ref_sink)].notValid(), "!kmers[ref_sink].not_valid");
  for (KmerVertex& x : kmers) {
    if (!x.isRef() || x.refOcc == -1) continue;
    const auto& occ = occurrenceLists[static_cast<size_t>(x.refOcc)].occurrences;
    // A k-mer that the reference repeats is placed at its first listed occurrence.
    if (!occ.empty()) x.setPos(occ.front().offset);
  }
  // S and E go only to an end k-mer with a single reference occurrence; a repeated one also lies
  // elsewhere in the reference, so reaching it does not prove that a haplotype starts or stops at
  // the reference's end. Flags already set are not cleared here.
  auto once = [&](const KmerVertex& x) {
    return x.refOcc >= 0 && occurrenceLists[static_cast<size_t>(x.refOcc)].occurrences.size() == 1;
  };
  if (once(kmers[static_cast<size_t>(ref_source)])) kmers[static_cast<size_t>(ref_source)].setS(true);
  if (once(kmers[static_cast<size_t>(ref_sink)])) kmers[static_cast<size_t>(ref_sink)].setE(true);
}

// Searches from every valid k-mer not yet visited, so cycles that cannot be reached from the
// reference are found too. The path that closes a cycle gets the loop mark; which one that is
// depends on where the search entered the cycle.
bool KmerPathGraph::hasLoop() {
  for (KmerPath& p : paths) p.loop = false;
  for (KmerVertex& x : kmers) x.setVisit(kUnvisited);
  bool any = false;
  struct Frame {
    int32_t x;
    size_t next;
  };
  std::vector<Frame> stack;
  for (size_t root = 0; root < kmers.size(); ++root) {
    if (kmers[root].notValid() || kmers[root].visit() != kUnvisited) continue;
    kmers[root].setVisit(kInProgress);
    stack.push_back({static_cast<int32_t>(root), 0});
    while (!stack.empty()) {
      Frame& f = stack.back();
      KmerVertex& x = kmers[static_cast<size_t>(f.x)];
      if (f.next == x.outPaths.size()) {
        x.setVisit(kFinished);
        stack.pop_back();
        continue;
      }
      KmerPath& p = paths[static_cast<size_t>(x.outPaths[f.next++])];
      KmerVertex& y = kmers[static_cast<size_t>(p.endKmer)];
      if (y.visit() == kInProgress) {
        p.loop = true;
        any = true;
      } else if (y.visit() == kUnvisited) {
        y.setVisit(kInProgress);
        stack.push_back({p.endKmer, 0});
      }
    }
  }
  return any;
}

// Walks from ref_source and compares each non-reference path's length with the distance between
// its ends. The value at longest is only raised, never reset, and the walk stops at the first path
// beyond maxIndel, so after a true result it covers just the paths seen until then.
bool KmerPathGraph::hasLongIndel(int32_t maxIndel, int64_t* longest) {
  for (KmerVertex& x : kmers) x.setVisit(kUnvisited);
  if (ref_source < 0) return false;
  struct Frame {
    int32_t x;
    size_t next;
  };
  std::vector<Frame> stack;
  kmers[static_cast<size_t>(ref_source)].setVisit(kInProgress);
  stack.push_back({ref_source, 0});
  while (!stack.empty()) {
    Frame& f = stack.back();
    KmerVertex& x = kmers[static_cast<size_t>(f.x)];
    if (f.next == x.outPaths.size()) {
      x.setVisit(kFinished);
      stack.pop_back();
      continue;
    }
    const KmerPath& p = paths[static_cast<size_t>(x.outPaths[f.next++])];
    const int32_t yid = p.endKmer;
    KmerVertex& y = kmers[static_cast<size_t>(yid)];
    // The distance from start to end k-mer: with k = 10, a 25-base sequence moves 15 bases.
    const int64_t d = static_cast<int64_t>(p.seq.size()) - k;
    bool descend = false;
    if (!p.isRef && (y.isRef() || y.visit() == kFinished)) {
      // With x at 100 and y at 130, 30 bases are expected. A path with d = 55 has 25 too many and
      // one with d = 5 has 25 too few; a maxIndel of 20 rejects both, while 25 accepts both.
      const int64_t expected = static_cast<int64_t>(y.pos()) - x.pos();
      if (longest) *longest = std::max(*longest, d > expected ? d - expected : expected - d);
      if (d < expected - maxIndel || d > expected + maxIndel) return true;
      descend = y.visit() == kUnvisited;
    } else if (!p.isRef) {
      // A k-mer off the reference takes its position from the first path that reaches it. Once it
      // is finished, further non-reference paths into it are measured against that position; while
      // it is in progress they are passed over as cycles.
      if (y.visit() == kUnvisited) {
        y.setPos(x.pos() + d);
        descend = true;
      }
    } else if (y.visit() == kUnvisited) {
      if (!y.isRef()) y.setPos(x.pos() + d);
      descend = true;
    }
    if (descend) {
      y.setVisit(kInProgress);
      stack.push_back({yid, 0});  // invalidates f and x; the loop re-reads them
    }
  }
  return false;
}

// One pass is enough, because folding a k-mer leaves the path counts of its neighbours unchanged.
// In a ring of two such k-mers, folding the first leaves a self-loop on the second, which is
// dropped at its turn. The reference ends stay, since ref_source and ref_sink name them by index.
void KmerPathGraph::mergeUnbranchedKmers() {
  for (size_t xi = 0; xi < kmers.size(); ++xi) {
    KmerVertex& x = kmers[xi];
    const int32_t id = static_cast<int32_t>(xi);
    if (x.notValid() || id == ref_source || id == ref_sink) continue;
    if (x.inPaths.size() != 1 || x.outPaths.size() != 1) continue;
    const int32_t a = x.inPaths[0], b = x.outPaths[0];
    KmerPath& pa = paths[static_cast<size_t>(a)];
    KmerPath& pb = paths[static_cast<size_t>(b)];
    if (a == b) {
      // A self-loop through x: nothing to join, both go.
      pa.notValid = true;
      x.setNotValid(true);
      continue;
    }
    // The last k bases of pa and the first k of pb are both x itself, so one copy is skipped: with
    // k = 3, ACGT and CGTA give ACGTA.
    pa.seq.append(pb.seq, std::min(pb.seq.size(), static_cast<size_t>(k)), std::string::npos);
    // The joined path lives on under the lower of the two ids. The far k-mer's entry is rewritten
    // in place, which keeps the length and order of its list.
    if (a < b) {
      pb.notValid = true;
      pa.endKmer = pb.endKmer;
      pa.isRef = pa.isRef && pb.isRef;
      for (int32_t& q : kmers[static_cast<size_t>(pa.endKmer)].inPaths)
        if (q == b) q = a;
    } else {
      pb.seq = std::move(pa.seq);
      pa.seq.clear();
      pa.notValid = true;
      pb.startKmer = pa.startKmer;
      pb.isRef = pa.isRef && pb.isRef;
      for (int32_t& q : kmers[static_cast<size_t>(pb.startKmer)].outPaths)
        if (q == a) q = b;
    }
    x.setNotValid(true);
  }
}

// Writes the graph to os and each disagreement between a k-mer's lists and its paths to err, and
// returns the number of disagreements, 0 for a consistent graph. Sequences are streamed directly
// because they can be longer than buf.
int32_t KmerPathGraph::dump(std::ostream& os, std::ostream& err) const {
  int32_t kc = 0, ec = 0;
  for (const KmerVertex& x : kmers) kc += !x.notValid();
  for (const KmerPath& p : paths) ec += !p.notValid;
  char buf[160];
  std::snprintf(buf, sizeof buf, "PathGraph_K%d_KC%d_EC%d_RS%d_RE%d{\n", k, kc, ec, ref_source, ref_sink);
  os << buf;
  for (size_t i = 0; i < paths.size(); ++i) {
    const KmerPath& p = paths[i];
    if (p.notValid) continue;
    std::snprintf(buf, sizeof buf, "P%d[%d(%d) ", static_cast<int>(i), p.startKmer,
                  kmers[static_cast<size_t>(p.startKmer)].pos());
    os << buf << p.seq;
    std::snprintf(buf, sizeof buf, " %d(%d)]%c%c\n", p.endKmer, kmers[static_cast<size_t>(p.endKmer)].pos(),
                  p.isRef ? 'R' : ' ', p.loop ? 'L' : ' ');
    os << buf;
  }
  for (size_t i = 0; i < kmers.size(); ++i) {
    const KmerVertex& x = kmers[i];
    if (x.notValid()) continue;
    for (int32_t p : x.inPaths) os << p << ' ';
    std::snprintf(buf, sizeof buf, "> V%d(%d)[%d,%d]%s%s%s >", static_cast<int>(i), x.pos(), x.refOcc, x.readOcc,
                  x.isRef() ? "R" : "", x.S() ? "S" : "", x.E() ? "E" : "");
    os << buf;
    for (int32_t p : x.outPaths) os << ' ' << p;
    os << '\n';
  }
  os << "}\n";
  int32_t errors = 0;
  for (size_t i = 0; i < kmers.size(); ++i) {
    const KmerVertex& x = kmers[i];
    if (x.notValid()) continue;
    auto line = [&](const char* fmt, int32_t p, int32_t other) {
      std::snprintf(buf, sizeof buf, fmt, p, static_cast<int>(i), other);
      err << buf;
      ++errors;
    };
    for (int32_t p : x.inPaths) {
      const KmerPath& q = paths[static_cast<size_t>(p)];
      if (q.notValid) line("error : in edge %d of kmer %d is not valid\n", p, 0);
      if (q.endKmer != static_cast<int32_t>(i)) line("error : in edge %d of kmer %d , end kmer id is %d\n", p, q.endKmer);
    }
    for (int32_t p : x.outPaths) {
      const KmerPath& q = paths[static_cast<size_t>(p)];
      if (q.notValid) line("error : in edge %d of kmer %d is not valid\n", p, 0);
      if (q.startKmer != static_cast<int32_t>(i))
        line("error : in edge %d of kmer %d , start kmer id is %d\n", p, q.startKmer);
    }
  }
  return errors;
}

namespace {

// Depth-first over the path graph from `root`, finishing each k-mer after all its
// successors; a successor still in progress (a cycle) counts as a dead end. `leaf(x)`
// fills x's state when it has no out-paths; `join(x, path, y)` adds what the path to the
// finished y contributes.
template <class Leaf, class Join>
void finishFrom(const KmerPathGraph& g, int32_t root, std::vector<uint8_t>& state, Leaf leaf, Join join,
                std::vector<int32_t>* finished) {
  // The state is shared between roots, so a k-mer reached from several of them is worked out once
  // and its result reused.
  if (state[static_cast<size_t>(root)] != kUnvisited) return;
  struct Frame {
    int32_t x;
    size_t next;
  };
  std::vector<Frame> stack{{root, 0}};
  state[static_cast<size_t>(root)] = kInProgress;
  while (!stack.empty()) {
    Frame& f = stack.back();
    const KmerVertex& x = g.kmers[static_cast<size_t>(f.x)];
    if (x.outPaths.empty() && f.next == 0) leaf(f.x);
    if (f.next == x.outPaths.size()) {
      state[static_cast<size_t>(f.x)] = kFinished;
      if (finished) finished->push_back(f.x);
      stack.pop_back();
      continue;
    }
    const int32_t pid = x.outPaths[f.next];
    const int32_t y = g.paths[static_cast<size_t>(pid)].endKmer;
    if (state[static_cast<size_t>(y)] == kUnvisited) {
      state[static_cast<size_t>(y)] = kInProgress;
      stack.push_back({y, 0});  // f is revisited for the same path once y is finished
      continue;
    }
    // Here y is finished or in progress. Only a finished y has a complete result to join; a path
    // back into the stack is stepped over and adds nothing.
    ++f.next;
    if (state[static_cast<size_t>(y)] == kFinished) join(f.x, pid, y);
  }
}

}  // namespace

// Builds sequences back to front: lists[x] holds those running from x to a dead end, so a tail
// shared by several branches is built once. Their number multiplies along the graph, and ten
// two-way bubbles in a row already give 1024. Haplotypes are taken only from k-mers without
// in-paths, and their score stays 0.
void KmerPathGraph::enumerateHaplotypes(std::vector<HaplotypeInfo>& out, bool debug) const {
  out.clear();
  std::vector<std::vector<HaplotypeInfo>> lists(kmers.size());
  std::vector<uint8_t> state(kmers.size(), kUnvisited);
  std::vector<int32_t> finished;
  auto leaf = [&](int32_t xi) {
    const KmerVertex& x = kmers[static_cast<size_t>(xi)];
    // The last k-mer's bases already end the path leading to it, so the tail starts empty and
    // carries only flags.
    HaplotypeInfo h;
    h.isRef = x.isRef();
    h.hasRefStart = x.isRef() && x.S();
    h.hasRefEnd = x.isRef() && x.E();
    lists[static_cast<size_t>(xi)].push_back(std::move(h));
  };
  auto join = [&](int32_t xi, int32_t pid, int32_t y) {
    const KmerVertex& x = kmers[static_cast<size_t>(xi)];
    const KmerPath& p = paths[static_cast<size_t>(pid)];
    for (const HaplotypeInfo& r : lists[static_cast<size_t>(y)]) {
      HaplotypeInfo h;
      h.bases = p.seq;
      // A non-empty tail begins with the k bases of y that also end p.seq, so they are skipped.
      if (!r.bases.empty()) h.bases.append(r.bases, std::min(r.bases.size(), static_cast<size_t>(k)), std::string::npos);
      h.isRef = p.isRef && r.isRef;
      // Set anew at each step back, so the final value belongs to the k-mer where the haplotype
      // starts, whereas hasRefEnd is handed on unchanged from the tail.
      h.hasRefStart = x.isRef() && x.S();
      h.hasRefEnd = r.hasRefEnd;
      lists[static_cast<size_t>(xi)].push_back(std::move(h));
    }
  };
  for (size_t xi = 0; xi < kmers.size(); ++xi) {
    const KmerVertex& x = kmers[xi];
    if (x.notValid() || !x.inPaths.empty()) continue;
    finished.clear();
    finishFrom(*this, static_cast<int32_t>(xi), state, leaf, join, debug ? &finished : nullptr);
    if (debug) {
      for (int32_t f : finished) {
        std::cerr << "kmer " << f << (kmers[static_cast<size_t>(f)].inPaths.empty() ? "*" : "") << '\n';
        const auto& l = lists[static_cast<size_t>(f)];
        for (size_t i = 0; i < l.size(); ++i) std::cerr << i << ' ' << haplotypeInfoText(l[i]) << '\n';
      }
    }
    for (const HaplotypeInfo& h : lists[xi]) out.push_back(h);
  }
}

// Follows the walk of enumerateHaplotypes with sums in place of sequences, so the number is known
// without building them. Sums stop at cap, so a result equal to cap means that many or more. With
// a cap below 2^63 no sum can wrap.
uint64_t KmerPathGraph::countHaplotypes(uint64_t cap) const {
  std::vector<uint64_t> count(kmers.size(), 0);
  std::vector<uint8_t> state(kmers.size(), kUnvisited);
  auto leaf = [&](int32_t xi) { count[static_cast<size_t>(xi)] = 1; };
  auto join = [&](int32_t xi, int32_t, int32_t y) {
    uint64_t& c = count[static_cast<size_t>(xi)];
    c = std::min(cap, c + count[static_cast<size_t>(y)]);
  };
  uint64_t total = 0;
  for (size_t xi = 0; xi < kmers.size(); ++xi) {
    if (kmers[xi].notValid() || !kmers[xi].inPaths.empty()) continue;
    finishFrom(*this, static_cast<int32_t>(xi), state, leaf, join, nullptr);
    total = std::min(cap, total + count[xi]);
  }
  return total;
}

// Vertices that branch, start or end a chain, and the two reference ends, become k-mers of the
// path graph; the chains between them become paths. A ring made up wholly of one-in, one-out
// vertices, with no reference end on it, has no such vertex and drops out.
void convertKmerGraphToKmerPathGraph(const KMerFactory& factory, const SeqKmerGraph& graph,
                                     KmerPathGraph& pg, const ReadSequenceKmerGraphBuilder& builder) {
  using Vertex = SeqKmerGraph::Vertex;
  auto node = [&](const Vertex* v) {
    return v->in.size() != 1 || v->out.size() != 1 || v->data.kmerId == graph.refSourceKmerId ||
           v->data.kmerId == graph.refSinkKmerId;
  };
  // Maps the factory's k-mer id to the index in pg, with -1 for k-mers inside a chain or absent
  // from the graph.
  std::vector<int32_t> slotOfKmer(static_cast<size_t>(factory.count()), -1);
  std::vector<bool> refFlag;
  int32_t n = 0;
  for (const Vertex& v : graph.vertices()) {
    if (!node(&v)) continue;
    slotOfKmer[static_cast<size_t>(v.data.kmerId)] = n++;
    refFlag.push_back(v.data.isRef);
  }
  check(n > 0, "non_path_vertex_num > 0");
  pg.clear(graph.kmerSize);
  for (int32_t i = 0; i < n; ++i) pg.addKmer();
  // The first n entries are the k-mers' reference lists and the next n their read lists, the same
  // layout as buckets. The ids are kept because recycled lists do not come in ascending order.
  std::vector<int32_t> listIds(static_cast<size_t>(2 * n));
  for (int32_t& id : listIds) id = pg.newOccurrenceList(graph.kmerSize);
  std::vector<KmerThreadingInfo> buckets(static_cast<size_t>(2 * n));
  builder.collectKmerOccurrences(slotOfKmer, buckets, n);
  for (size_t i = 0; i < buckets.size(); ++i)
    pg.occurrenceLists[static_cast<size_t>(listIds[i])].occurrences = std::move(buckets[i].occurrences);
  for (int32_t i = 0; i < n; ++i) {
    KmerVertex& x = pg.kmers[static_cast<size_t>(i)];
    x.setRef(refFlag[static_cast<size_t>(i)]);
    x.refOcc = x.isRef() ? listIds[static_cast<size_t>(i)] : -1;
    x.readOcc = listIds[static_cast<size_t>(n + i)];
  }
  auto slot = [&](int32_t kmerId) {
    return kmerId < 0 || kmerId >= static_cast<int32_t>(slotOfKmer.size()) ? -1
                                                                             : slotOfKmer[static_cast<size_t>(kmerId)];
  };
  pg.ref_source = slot(graph.refSourceKmerId);
  pg.ref_sink = slot(graph.refSinkKmerId);
  // The node test keeps both reference ends, so -1 here means the id has no vertex in the graph.
  check(pg.ref_source >= 0, "kmerPathGraph.ref_source>=0");
  check(pg.ref_sink >= 0, "kmerPathGraph.ref_sink>=0");
  for (const Vertex& v : graph.vertices()) {
    if (!node(&v)) continue;
    for (const SeqKmerGraph::Edge* e : v.out) {
      // Starts with the whole first k-mer and adds one base per step: with k = 3, ACG, CGT, GTA
      // give ACGTA.
      std::string s(v.data.kmer->bases, static_cast<size_t>(v.data.kmer->length));
      const Vertex* w = e->target;
      size_t steps = 0;
      for (;;) {
        s.push_back(w->data.kmer->bases[w->data.kmer->length - 1]);
        if (node(w)) break;
        w = w->out[0]->target;
        // More steps than there are vertices would mean the walk is going round without reaching
        // an end.
        check(++steps <= graph.vertexCount(), "unbranched chain without end");
      }
      pg.addPath(slotOfKmer[static_cast<size_t>(v.data.kmerId)], slotOfKmer[static_cast<size_t>(w->data.kmerId)], s,
                 e->data->isRef);
    }
  }
  // Comes last because it reads the reference ends and the occurrence lists filled above.
  pg.set_refidx_start_end();
}

// Each path of prev becomes its first and last (k+1)-mer, joined by the same sequence. Each k-mer
// X of prev then becomes links between in-paths and out-paths, normally where some sequence spans
// both. This is how a larger k separates repeats: if sequences run only a-X-c and b-X-d, two links
// replace four possible walks. The call uses up prev, whose longer path sequences are moved into
// next.
void fixupKmerPathGraph(KmerPathGraph& prev, KmerPathGraph& next, std::vector<HaplotypeInfo>& haps,
                        const std::string& /*ref*/, bool keepIsolated, bool debug, bool linkSingleBranches) {
  static TimerStats* const tLower = getTimerStats("\"kmerpath_add_lower_path\"");
  static TimerStats* const tConnect = getTimerStats("\"kmerpath_connect\"");
  static TimerStats* const tMerge = getTimerStats("\"kmerpath_merge\"");
  const int32_t k = prev.k;
  // Clearing next would wipe prev if they were one graph.
  check(&prev != &next, "the previous and the next k-mer path graph are distinct");
  if (debug) {
    std::cerr << "prev kmerpath graph:\n";
    prev.dump(std::cerr, std::cerr);
  }
  next.clear(k + 1);
  // The thread's scratch, kept from one fix-up to the next: the loops below allocate
  // nothing once these (and the graphs' recycled lists and strings) have grown.
  static thread_local std::vector<std::pair<int32_t, int32_t>> pathMap;
  static thread_local std::vector<std::string> kmerBases;  // per k-mer of `next`
  static thread_local std::vector<int32_t> matrix, inLists, outLists;
  static thread_local std::string link;
  // For each path of prev, the indices in next of its first and last (k+1)-mer; -1 for a removed
  // path.
  pathMap.assign(prev.paths.size(), {-1, -1});
  size_t bases = 0;  // entries of kmerBases in use
  // Called once per addKmer, which keeps kmerBases[u] in step with k-mer u of next. Strings beyond
  // the count are leftovers of earlier calls.
  auto addBases = [&](const char* b) -> void {
    if (bases == kmerBases.size()) kmerBases.emplace_back();
    kmerBases[bases++].assign(b, static_cast<size_t>(k) + 1);
  };
  const size_t K1 = static_cast<size_t>(k) + 1;
  {
    ComputeTimer t(tLower);
    for (size_t pi = 0; pi < prev.paths.size(); ++pi) {
      KmerPath& P = prev.paths[pi];
      if (P.notValid) continue;
      const KmerVertex& os = prev.kmers[static_cast<size_t>(P.startKmer)];
      const KmerVertex& oe = prev.kmers[static_cast<size_t>(P.endKmer)];
      // A path of k+1 bases is a single (k+1)-mer: with k = 3, ACGT becomes one vertex, while
      // ACGTA becomes ACGT and CGTA with a path between them.
      if (P.seq.size() == K1) {
        const int32_t u = next.addKmer();
        KmerVertex& nu = next.kmers[static_cast<size_t>(u)];
        nu.setRef(P.isRef);
        nu.setS(os.S());
        nu.setE(oe.E());
        addBases(P.seq.data());
        pathMap[pi] = {u, u};
      } else {
        const int32_t a = next.addKmer();
        next.kmers[static_cast<size_t>(a)].setRef(P.isRef);
        next.kmers[static_cast<size_t>(a)].setS(os.S());
        addBases(P.seq.data());
        const int32_t b = next.addKmer();
        next.kmers[static_cast<size_t>(b)].setRef(P.isRef);
        next.kmers[static_cast<size_t>(b)].setE(oe.E());
        addBases(P.seq.data() + P.seq.size() - K1);
        pathMap[pi] = {a, b};
        // Both end k-mers are copied before this call, since it leaves P.seq empty.
        next.addPath(a, b, P.seq, P.isRef);
      }
      const auto [s, e] = pathMap[pi];
      // A first setting of the reference ends, from reference paths that touch the old ones. The
      // evidence step overwrites it when it meets an occurrence at the very start or stop of the
      // reference.
      if (P.startKmer == prev.ref_source) {
        if (P.isRef) {
          next.ref_source = s;
          if (P.endKmer == prev.ref_sink) next.ref_sink = e;
        }
      } else if (P.endKmer == prev.ref_sink && P.isRef) {
        next.ref_sink = e;
      }
    }
    if (debug) {
      std::cerr << "After kmerpth add path:\n";
      next.dump(std::cerr, std::cerr);
    }
  }
  {
    ComputeTimer t(tConnect);
    // matrix, inLists and outLists are reused for every k-mer: the link flags and the
    // lists handed out per evidence kind.
    for (size_t xi = 0; xi < prev.kmers.size(); ++xi) {
      const KmerVertex& X = prev.kmers[xi];
      if (X.notValid()) continue;
      const size_t n = X.inPaths.size(), m = X.outPaths.size();
      // In-paths are told apart by the base before X, which is the first base of their last
      // (k+1)-mer, and out-paths by the base after X, the last base of their first one. A base
      // that no path has stays -1.
      int32_t inByBase[5] = {-1, -1, -1, -1, -1}, outByBase[5] = {-1, -1, -1, -1, -1};
      auto newEnd = [&](size_t i) { return pathMap[static_cast<size_t>(X.inPaths[i])].second; };
      auto newStart = [&](size_t j) { return pathMap[static_cast<size_t>(X.outPaths[j])].first; };
      for (size_t i = 0; i < n; ++i)
        if (newEnd(i) >= 0) inByBase[baseIndex(kmerBases[static_cast<size_t>(newEnd(i))][0])] = static_cast<int32_t>(i);
      for (size_t j = 0; j < m; ++j)
        if (newStart(j) >= 0) outByBase[baseIndex(kmerBases[static_cast<size_t>(newStart(j))][K1 - 1])] = static_cast<int32_t>(j);
      matrix.assign(n * m, 0);
      // Reads the bases on either side of each occurrence of X to find which in-path and out-path
      // the sequence follows. With k = 3 and X = ACG at offset 1 of TACGA, it records TACG at 0
      // and ACGA at 1, and flags that pair for linking.
      auto evidence = [&](int32_t listId, int32_t flag, bool isRefList) {
        inLists.resize(n);
        outLists.resize(m);
        for (int32_t& l : inLists) l = next.newOccurrenceList(k + 1);
        for (int32_t& l : outLists) l = next.newOccurrenceList(k + 1);
        // The previous graph's list: handing out lists of the next graph above moves only
        // the next graph's storage (the two are never one graph, checked above).
        const std::vector<KmerOccurrence>& occs = prev.occurrenceLists[static_cast<size_t>(listId)].occurrences;
        for (const KmerOccurrence& oc : occs) {
          const ReadSequence& q = *oc.sequence;
          const int32_t o = oc.offset;
          // Counts only occurrences that lie wholly between the sequence's start and stop.
          if (!(q.start <= o && o + k <= q.stop)) continue;
          const int32_t i = o > q.start ? inByBase[baseIndex(q.bases[o - 1])] : -1;
          if (i >= 0)
            next.occurrenceLists[static_cast<size_t>(inLists[static_cast<size_t>(i)])].occurrences.push_back({&q, o - 1});
          if (o + k < q.stop) {
            const int32_t j = outByBase[baseIndex(q.bases[o + k])];
            if (j >= 0) {
              next.occurrenceLists[static_cast<size_t>(outLists[static_cast<size_t>(j)])].occurrences.push_back({&q, o});
              if (i >= 0) matrix[static_cast<size_t>(i) * m + static_cast<size_t>(j)] |= flag;
            }
          }
          if (!isRefList) continue;
          // No base precedes the reference's first k-mer, so the new source is the (k+1)-mer that
          // starts at the same offset. The sink below mirrors this with the one that ends at the
          // same stop. Without such a path the graph is rejected.
          if (o == q.start) {
            const int32_t j = o + k < q.stop ? outByBase[baseIndex(q.bases[o + k])] : -1;
            check(j >= 0, "out_idx >= 0");
            next.ref_source = newStart(static_cast<size_t>(j));
          }
          if (o + k == q.stop) {
            const int32_t i2 = o > q.start ? inByBase[baseIndex(q.bases[o - 1])] : -1;
            check(i2 >= 0, "in_idx >= 0");
            next.ref_sink = newEnd(static_cast<size_t>(i2));
          }
        }
        for (size_t i = 0; i < n; ++i) {
          // A path of k+1 bases is one vertex met from both its end k-mers, and the list id
          // written last stands. Empty lists are not attached, so they cannot displace a filled
          // one.
          if (next.occurrenceLists[static_cast<size_t>(inLists[i])].occurrences.empty() || newEnd(i) < 0) continue;
          KmerVertex& v = next.kmers[static_cast<size_t>(newEnd(i))];
          (isRefList ? v.refOcc : v.readOcc) = inLists[i];
        }
        for (size_t j = 0; j < m; ++j) {
          if (next.occurrenceLists[static_cast<size_t>(outLists[j])].occurrences.empty() || newStart(j) < 0) continue;
          KmerVertex& v = next.kmers[static_cast<size_t>(newStart(j))];
          (isRefList ? v.refOcc : v.readOcc) = outLists[j];
        }
      };
      // Flag bits add up: 2 for the reference, 1 for a read, 4 for a lone branch below. A value of
      // 3 means both the reference and a read span the pair.
      if (X.isRef() && X.refOcc >= 0) evidence(X.refOcc, 2, true);
      if (X.readOcc >= 0) evidence(X.readOcc, 1, false);
      const int32_t id = static_cast<int32_t>(xi);
      // With a single path on one side there is no choice of partner, so the pair is linked even
      // if no sequence spans all k+2 bases. The reference ends are left to the evidence alone.
      if (linkSingleBranches && id != prev.ref_source && id != prev.ref_sink) {
        if (n == 1)
          for (size_t j = 0; j < m; ++j) matrix[j] |= 4;
        if (m == 1)
          for (size_t i = 0; i < n; ++i) matrix[i * m] |= 4;
      }
      for (size_t i = 0; i < n; ++i) {
        for (size_t j = 0; j < m; ++j) {
          const int32_t f = matrix[i * m + j];
          if (!f || newEnd(i) < 0 || newStart(j) < 0) continue;
          // The link is X with one base on either side, k+2 bases in all, the shortest sequence
          // addPath accepts at the new size.
          link.assign(kmerBases[static_cast<size_t>(newEnd(i))]);
          link.push_back(kmerBases[static_cast<size_t>(newStart(j))][K1 - 1]);
          next.addPath(newEnd(i), newStart(j), link, (f & 2) != 0);
          if (debug) std::fprintf(stderr, "link vertex %d to %d with flag %d\n", newEnd(i), newStart(j), f);
        }
      }
    }
    // Has to follow the loop, which attaches the reference lists and settles the reference ends.
    next.set_refidx_start_end();
    if (debug) {
      std::cerr << "After kmerpath add connect path:\n";
      next.dump(std::cerr, std::cerr);
    }
  }
  ComputeTimer t(tMerge);
  next.mergeUnbranchedKmers();
  for (size_t u = 0; u < next.kmers.size(); ++u) {
    KmerVertex& x = next.kmers[u];
    // Such a k-mer came from a path of just k+1 bases that got no link on either side. With
    // keepIsolated its bases survive as a haplotype without reference flags; otherwise they are
    // lost with it.
    if (x.notValid() || !x.inPaths.empty() || !x.outPaths.empty()) continue;
    if (keepIsolated) {
      HaplotypeInfo h;
      h.bases = kmerBases[u];
      h.isRef = h.hasRefStart = h.hasRefEnd = false;
      haps.push_back(std::move(h));
    }
    if (debug) std::cerr << "remove iso kmer : " << kmerBases[u] << '\n';
    x.setNotValid(true);
  }
  if (debug) {
    std::cerr << "After kmerpth merge path:\n";
    next.dump(std::cerr, std::cerr);
  }
}

}  // namespace GRAPH
}  // namespace galvorin
