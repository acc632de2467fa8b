/*
 * Cuts reads into usable segments and threads them, with the reference, into a k-mer graph. The
 * builder's constructor turns each long enough sequence into a row of k-mer ids, grouped by
 * sample; a build call then walks the rows, following edges that exist and adding the others.
 * buildGraph gives repeated k-mers separate vertices, while buildDeBruijnGraph keeps one vertex
 * per k-mer. Both use per-k-mer tables sized from the factory when the build starts. The factory
 * and the list are held by pointer and must outlive the builder's use of them.
 */
#include "algo/assembler/read_threading.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <stdexcept>

#include "algo/assembler/graph_dot.h"
#include "base/timers.h"

namespace galvorin {
namespace GRAPH {

// Splits the range at each N and each base below minBaseQuality and keeps runs of at least
// minLength. With 10 bases, a bad one at 4 and minLength 5, the four bases before it are dropped
// and 5 to 10 is stored. Stored offsets count from bases + from, and the bases are not copied.
void ReadSequenceList::addReadSegments(const char* sample, const char* name, const char* bases,
                                       const char* qualities, int32_t from, int32_t to) {
  const char* q = bases + from;
  const int32_t len = to - from;
  auto good = [&](int32_t p) {
    // Read as signed, a quality byte of 255, BAM's mark for missing qualities, becomes -1 and
    // fails any threshold from 0 up.
    return q[p] != 'N' && static_cast<signed char>(qualities[from + p]) >= minBaseQuality;
  };
  int32_t d = 0;
  while (d < len) {
    int32_t e = d;
    while (e < len && !good(e)) ++e;
    if (e >= len) break;
    int32_t j = e + 1;
    while (j < len && good(j)) ++j;
    d = j + 1;  // the bad base at j needs no second look
    if (j - e >= minLength) {
      sequences.push_back(ReadSequence{sample, name, q, e, j, 1, false});
      totalLength += j - e;
      ++count;
      maxLength = std::max(maxLength, j - e);
    }
  }
}

// The k-mer ids are prepared once, here, and the groups keep pointers to the list's entries, so
// the list must stay unchanged while the builder is in use.
ReadSequenceKmerGraphBuilder::ReadSequenceKmerGraphBuilder(KMerFactory* factory, ReadSequenceList* list,
                                                           int32_t kmerSize, bool startAtKnownVertex, bool,
                                                           int32_t, int32_t singleSampleCapacity,
                                                           bool allowRefRepeats)
    : kmerSize(kmerSize),
      singleSampleCapacity(singleSampleCapacity),
      factory(factory),
      list(list),
      allowRefRepeats(allowRefRepeats),
      startAtKnownVertex(startAtKnownVertex) {
  if (kmerSize <= 0) throw std::runtime_error("bad minkKmerSize");
  static TimerStats* const ts = getTimerStats("\"assemble_kg_build_prepare\"");
  ComputeTimer t(ts);
  try {
    prepare();
  } catch (...) {
    clearSamples();
    throw;
  }
}

ReadSequenceKmerGraphBuilder::~ReadSequenceKmerGraphBuilder() {
  static TimerStats* const ts = getTimerStats("\"assemble_kg_build_clear\"");
  ComputeTimer t(ts);
  clearSamples();
}

void ReadSequenceKmerGraphBuilder::clearSamples() {
  samples.clear();
  kmerIds.clear();
}

// Ids are filled from position 0, not from start, so that a base position directly indexes its
// k-mer. A segment from 5 to 30 with k = 10 gets 21 ids, of which those at 5 to 20 lie inside it.
void ReadSequenceKmerGraphBuilder::prepare() {
  const int64_t k = kmerSize;
  const int64_t factor = kmerRollFactor(k);
  auto& infos = factory->infos();
  size_t total = 0;
  for (const ReadSequence& s : list->sequences)
    if (s.stop - s.start >= kmerSize) total += static_cast<size_t>(s.stop - k + 1);
  kmerIds.reserve(total);
  for (const ReadSequence& s : list->sequences) {
    if (s.stop - s.start < kmerSize) continue;
    SampleGroup* group = nullptr;
    for (SampleGroup& g : samples)
      if (g.sample == s.sample) group = &g;
    if (!group) {
      samples.push_back(SampleGroup{s.sample, {}});
      group = &samples.back();
    }
    const int64_t n = s.stop - k + 1;
    // The row is stored as an offset, which stays right when kmerIds grows.
    group->sequences.push_back(SequenceKmers{&s, kmerIds.size(), static_cast<size_t>(n)});
    kmerIds.resize(kmerIds.size() + static_cast<size_t>(n));
    int64_t* ids = kmerIds.data() + group->sequences.back().first;
    const char* b = s.bases;
    int64_t prev = static_cast<int64_t>(factory->intern(b, k, kmerHash(b, k)));
    ids[0] = prev;
    for (int64_t i = 1; i < n; ++i) {
      const char in = b[i + k - 1];
      const int cls = kmerBaseIndex(in);
      int64_t id;
      if (!s.isRef) {
        ++cacheLookups;
        // A k-mer and the base after it settle the next k-mer, so next remembers it: after ACG, a
        // T leads to CGT without hashing. -1 marks a successor not yet met. The reference skips
        // this lookup but still fills the cache for later sequences.
        const int32_t cached = infos[static_cast<size_t>(prev)].next[cls];
        if (cached != -1) {
          ++cacheHits;
          ids[i] = cached;
          prev = cached;
          continue;
        }
      }
      const int64_t h = kmerRoll(infos[static_cast<size_t>(prev)].kmer->hash, b[i - 1], in, factor);
      id = static_cast<int64_t>(factory->intern(b + i, k, h));
      factory->infos()[static_cast<size_t>(prev)].next[cls] = static_cast<int32_t>(id);
      ids[i] = id;
      prev = id;
    }
  }
}

// A k-mer's count goes up once for every sequence that holds it twice or more. Marks are
// per k-mer: 2s means "seen once in sequence s", 2s + 1 "already counted for s", so no
// sequence needs sorting and nothing is cleared between sequences.
bool ReadSequenceKmerGraphBuilder::countRepeats() {
  bool first = true;
  bool refRepeats = false;
  // Marks start at 0 and the first sequence uses 2. In the second, with mark 4, the first sight of
  // a k-mer sets 4, the second sets 5 and raises the count, and a third matches neither test.
  repeatMarks.assign(factory->count(), 0);
  uint64_t mark = 0;
  for (SampleGroup& g : samples) {
    for (const SequenceKmers& sk : g.sequences) {
      mark += 2;
      const int64_t* ids = idsOf(sk);
      for (size_t i = 0; i < sk.count; ++i) {
        const size_t id = static_cast<size_t>(ids[i]);
        if (repeatMarks[id] < mark) {
          repeatMarks[id] = mark;
        } else if (repeatMarks[id] == mark) {
          repeatMarks[id] = mark + 1;
          ++repeatCount[id];
          if (first) refRepeats = true;
        }
      }
      first = false;
    }
  }
  return refRepeats;
}

// Registers the new vertex as the k-mer's shared one only if its repeat count is 0. Repeated
// k-mers stay unregistered, so each call for one gives a separate vertex.
ReadSequenceKmerGraphBuilder::Vertex* ReadSequenceKmerGraphBuilder::newVertex(SeqKmerGraph& g, int64_t x) {
  Vertex* v = g.addVertex();
  v->data.id = g.nextVertexId();
  v->data.kmer = factory->infos()[static_cast<size_t>(x)].kmer;
  v->data.kmerId = static_cast<int32_t>(x);
  if (repeatCount[static_cast<size_t>(x)] == 0 && !kmerVertex[static_cast<size_t>(x)])
    kmerVertex[static_cast<size_t>(x)] = v;
  return v;
}

ReadSequenceKmerGraphBuilder::Vertex* ReadSequenceKmerGraphBuilder::extendChain(SeqKmerGraph& g, Vertex* u,
                                                                                 int64_t x,
                                                                                 const ReadSequence& s) {
  Vertex* v;
  Vertex* known = kmerVertex[static_cast<size_t>(x)];
  if (mergeAnyVertex) {
    v = known ? known : newVertex(g, x);
  } else if (x == refSourceKmerId) {
    // Sequences reaching the reference's first k-mer get a new vertex, so no edge added here runs
    // back into the reference start. The id is -1 until the reference has been walked.
    v = newVertex(g, x);
  } else if (known && s.isRef) {
    // A registered k-mer is repeated in no sequence, so the reference can meet one only if another
    // sequence was threaded before it. The reference therefore has to come first.
    throw std::runtime_error("unique vertex merged into the reference graph " + vertexName(u->data) + " -> " +
                             vertexName(known->data));
  } else {
    v = known ? known : newVertex(g, x);
  }
  g.addEdge(u, v, g.edgeRecord(s.isRef, s.count));
  return v;
}

// Credits a sequence to the edges leading into its start vertex, whose k-mer already spells those
// bases. For ACGT the walk wants predecessors ending in G, then C, then A, so it goes back at most
// k - 1 steps. Without countThroughBranches it stops where several edges come in.
void ReadSequenceKmerGraphBuilder::countBackward(const ReadSequence& s, Vertex* v, const Kmer* k, int32_t o) {
  if (o == -1) return;
  const bool single = v->in.size() == 1;
  for (SeqKmerGraph::Edge* e : v->in) {
    const Kmer* wk = e->source->data.kmer;
    if (wk->bases[wk->length - 1] == k->bases[o] && (countThroughBranches || single)) {
      e->data->addCount(s.count);
      countBackward(s, e->source, k, o - 1);
    }
  }
}

void ReadSequenceKmerGraphBuilder::threadSequence(SeqKmerGraph& g, const SequenceKmers& sk) {
  const ReadSequence& s = *sk.sequence;
  const int64_t* ids = idsOf(sk);
  const int32_t k = kmerSize;
  int32_t i;
  if (s.isRef) {
    i = 0;
  } else {
    i = -1;
    // The last k-mer is not tried as a start, since nothing would follow it; a segment of exactly
    // k bases is thus skipped.
    for (int32_t p = s.start; p < s.stop - k; ++p) {
      const size_t id = static_cast<size_t>(ids[static_cast<size_t>(p)]);
      if (startAtKnownVertex ? kmerVertex[id] != nullptr : repeatCount[id] == 0) {
        i = p;
        break;
      }
    }
    if (i < 0) return;
  }
  const int64_t startId = ids[static_cast<size_t>(i)];
  Vertex* start = kmerVertex[static_cast<size_t>(startId)];
  if (!start) start = newVertex(g, startId);
  if (countBackwards) countBackward(s, start, start->data.kmer, k - 2);
  Vertex* cur = start;
  for (int32_t j = i + 1; j <= s.stop - k; ++j) {
    const int64_t x = ids[static_cast<size_t>(j)];
    SeqKmerGraph::Edge* follow = nullptr;
    // Existing edges are tried first, which lets sequences share even the unregistered vertices of
    // repeated k-mers.
    for (SeqKmerGraph::Edge* e : cur->out) {
      if (e->target->data.kmerId == x) {
        follow = e;
        break;
      }
    }
    if (follow) {
      follow->data->addCount(s.count);
      cur = follow->target;
    } else {
      cur = extendChain(g, cur, x, s);
    }
  }
  if (s.isRef) {
    if (refSourceKmerId != -1)
      throw std::runtime_error("Found two refSources! prev: " + std::to_string(refSourceKmerId) + ", new: " +
                               std::to_string(start->data.kmerId) + " " + vertexName(start->data));
    refSourceKmerId = static_cast<int32_t>(ids[static_cast<size_t>(s.start)]);
    g.refSource = start;
    g.refSink = cur;
    g.refSourceKmerId = static_cast<int32_t>(ids[0]);
    g.refSinkKmerId = static_cast<int32_t>(ids[static_cast<size_t>(s.stop - k)]);
  }
}

// Takes charge of g while threading: on an exception it is deleted here, so the caller must not
// free it again.
SeqKmerGraph* ReadSequenceKmerGraphBuilder::thread(int32_t*, int debugFlags, SeqKmerGraph* g) {
  try {
    for (SampleGroup& grp : samples) {
      for (const SequenceKmers& sk : grp.sequences) {
        threadSequence(*g, sk);
        if (debugFlags & 0x20) {
          const ReadSequence& s = *sk.sequence;
          char name[1024];
          std::snprintf(name, sizeof name, "threading_%d.%d.%s.%s_%d_%d.dot", kmerSize, dumpCounter++, s.sample,
                        s.name, s.start, s.stop);
          std::cerr << name << '\n';
          writeThreadingGraphDot(*g);
        }
      }
      // Counts are flushed once per sample, after its last sequence, which relies on prepare
      // having grouped the sequences.
      for (auto& e : g->edges()) e.data->flushSampleCount();
    }
  } catch (...) {
    delete g;
    throw;
  }
  for (Vertex* v : kmerVertex)
    if (v) v->data.marker = '+';
  return g;
}

// Returns null when the reference repeats a k-mer and that is not allowed; the builder is then
// emptied and cannot be used for another try. Otherwise the caller owns the graph.
SeqKmerGraph* ReadSequenceKmerGraphBuilder::buildGraph(int32_t* vertexIdCounter, int debugFlags) {
  refSourceKmerId = -1;
  dumpCounter = 0;
  repeatCount.clear();
  kmerVertex.clear();
  mergeAnyVertex = false;
  auto* g = new SeqKmerGraph(kmerSize, vertexIdCounter, singleSampleCapacity);
  {
    static TimerStats* const ts = getTimerStats("\"assemble_kg_build_prepare\"");
    ComputeTimer t(ts);
    repeatCount.assign(factory->count(), 0);
    kmerVertex.assign(factory->count(), nullptr);
  }
  bool refRepeats;
  {
    static TimerStats* const ts = getTimerStats("\"assemble_kg_build_calcsize\"");
    ComputeTimer t(ts);
    refRepeats = countRepeats();
  }
  if (refRepeats && !allowRefRepeats) {
    static TimerStats* const ts = getTimerStats("\"assemble_kg_build_clear\"");
    ComputeTimer t(ts);
    clearSamples();
    delete g;
    return nullptr;
  }
  static TimerStats* const ts = getTimerStats("\"assemble_kg_build_threading\"");
  ComputeTimer t(ts);
  return thread(vertexIdCounter, debugFlags, g);
}

// With mergeAnyVertex set and the repeat counts left at 0, a k-mer repeated within a sequence
// leads back to its own vertex and closes a loop, which buildPathGraph later tests for.
SeqKmerGraph* ReadSequenceKmerGraphBuilder::buildDeBruijnGraph(int32_t* vertexIdCounter, int debugFlags) {
  static TimerStats* const ts = getTimerStats("\"assemble_kg_build_threading\"");
  ComputeTimer t(ts);
  refSourceKmerId = -1;
  dumpCounter = 0;
  countBackwards = false;
  mergeAnyVertex = true;
  auto* g = new SeqKmerGraph(kmerSize, vertexIdCounter, singleSampleCapacity);
  repeatCount.assign(factory->count(), 0);
  kmerVertex.assign(factory->count(), nullptr);
  return thread(vertexIdCounter, debugFlags, g);
}

// Files each position of a wanted k-mer under its slot; a negative slot means unwanted. With slot
// 3 and nonRefShift 10 the reference goes to bucket 3 and other sequences to 13, so buckets must
// be sized for both.
void ReadSequenceKmerGraphBuilder::collectKmerOccurrences(const std::vector<int32_t>& slotOfKmer,
                                                          std::vector<KmerThreadingInfo>& buckets,
                                                          int32_t nonRefShift) const {
  for (const SampleGroup& g : samples) {
    for (const SequenceKmers& sk : g.sequences) {
      const int64_t* ids = idsOf(sk);
      for (size_t i = static_cast<size_t>(sk.sequence->start); i < sk.count; ++i) {
        int32_t slot = slotOfKmer[static_cast<size_t>(ids[i])];
        if (slot < 0) continue;
        if (!sk.sequence->isRef) slot += nonRefShift;
        buckets[static_cast<size_t>(slot)].occurrences.push_back({sk.sequence, static_cast<int32_t>(i)});
      }
    }
  }
}

// Appends each non-reference position whose k-mer id is not in excluded; occurrences already in
// info are kept.
void ReadSequenceKmerGraphBuilder::getInvEvidence(const std::set<int>& excluded, KmerThreadingInfo& info) const {
  info.kmerSize = kmerSize;
  for (const SampleGroup& g : samples) {
    for (const SequenceKmers& sk : g.sequences) {
      if (sk.sequence->isRef) continue;
      const int64_t* ids = idsOf(sk);
      for (size_t i = static_cast<size_t>(sk.sequence->start); i < sk.count; ++i) {
        if (!excluded.count(static_cast<int>(ids[i])))
          info.occurrences.push_back({sk.sequence, static_cast<int32_t>(i)});
      }
    }
  }
}

}  // namespace GRAPH
}  // namespace galvorin
