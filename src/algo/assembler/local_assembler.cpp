/*
 * Turns the reference, given alleles and read clips of one region into candidate haplotypes, and
 * derives the depth and z-score thresholds for k-mer coverage. addReads first builds the sequence
 * list; runLocalAssembly then takes it through assembleAllKmerSizes, which calls createGraph once
 * per k-mer size, and hands the graphs that have both reference ends to findHaplotypes. Ordinary
 * exceptions are absorbed near the k-mer size or graph that raised them, while AssemblyCheckError
 * travels up to runLocalAssembly and drops the whole region's work. The vertex id counters, the
 * alignment buffer and the trace of attempts are members shared by these steps.
 */
#include "algo/assembler/local_assembler.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "algo/assembler/cigar_tools.h"
#include "algo/assembler/dangling_ends.h"
#include "algo/assembler/graph_dot.h"
#include "algo/assembler/haplotype_cigars.h"
#include "algo/assembler/haplotype_paths.h"
#include "algo/assembler/kmer_factory.h"
#include "algo/assembler/seq_graph_merge.h"
#include "algo/assembler/simplify_graph.h"
#include "base/logger.h"
#include "base/logmath.h"
#include "base/timers.h"
#include "readdata/bam/merged_bam_header.h"

namespace galvorin {

namespace {

Logger logger("HCAssembler");
// Sample label for sequences that do not come from reads: the reference and the given alleles.
const char* const kRefSample = "XXX_UNNAMED_XXX";

// Callers keep the result in a function-local static, so the lookup by name happens once per call
// site.
TimerStats* timer(const char* name) { return getTimerStats(name); }

std::string describe(const std::exception& e) { return e.what(); }

}  // namespace

// Searches for the smallest depth on a grid, then the smallest z on another. The first three
// fields are written before the searches, so a failed search leaves them set while the later ones
// keep their old values.
void KmerDepthParam::estimate(int32_t k, int32_t c, KmerDepthParam& out, double f, double m, int32_t L) {
  // Written as a negated range test so that NaN, for which both comparisons are false, is rejected
  // too.
  if (!(m > 0 && m < 1))
    throw std::invalid_argument("k-mer missing rate " + std::to_string(m) + " is not between 0 and 1");
  if (!(f > 0 && f <= 1))
    throw std::invalid_argument("allele fraction " + std::to_string(f) + " is not in (0, 1]");
  // With k equal to L the factor L - k below would be zero and its logarithm minus infinity.
  if (k >= L || k < 1)
    throw std::invalid_argument("k-mer size " + std::to_string(k) + " does not fit reads of length " +
                                std::to_string(L));
  out.fraction = f;
  out.missingRate = m;
  out.log10MissingRate = std::log10(m);
  // Chance that one read shows the k-mer: the allele fraction times the share of the read where a
  // k-mer can start. With f = 0.2, L = 150 and k = 25 it is 0.2 * 125 / 150, about 0.167.
  const double log10p = std::log10(f * static_cast<double>(L - k) / static_cast<double>(L));
  // Enough depth for any practical rate is far below this; beyond it the rate cannot
  // be met (the binomial tail is flat in double precision).
  constexpr int32_t kMaxDepth = 1000000;
  // One term for each count below c: c = 3 sums the chances of seeing 0, 1 and 2 copies. At least
  // one term is kept, so c = 0 is treated like c = 1.
  const int32_t terms = std::max(c, 1);
  std::vector<double> t(static_cast<size_t>(terms));
  int32_t depth = -1;
  // Results are multiples of 5, from 10 up. For c = 1, a chance of 1/6 and m = 1e-9, depth 110
  // leaves (5/6)^110, about 1.9e-9, and 115 leaves about 7.8e-10, so the answer is 115.
  for (int32_t d = 10; d <= kMaxDepth; d += 5) {
    for (int32_t i = 0; i < terms; ++i) t[static_cast<size_t>(i)] = log10BinomialPmf(d, i, log10p);
    if (log10SumPow10(t, 0) < out.log10MissingRate) {
      depth = d;
      break;
    }
  }
  if (depth < 0)
    throw std::invalid_argument("no depth up to " + std::to_string(kMaxDepth) + " keeps the k-mer missing rate " +
                                std::to_string(m));
  out.depth = depth;
  double z = -1;
  // Tries z = 3.0, 3.2, ... up to 43. The erfc expression is the normal distribution function at
  // zz; for m = 1e-9, 5.8 still leaves a tail of about 3.3e-9 and 6.0 is the first to pass.
  for (int32_t step = 0; step <= 200; ++step) {
    const double zz = 3.0 + 0.2 * step;
    if (std::erfc(-zz / std::sqrt(2.0)) / 2 > 1 - m) {
      z = zz;
      break;
    }
  }
  // Reached when m is so small that 1 - m rounds to 1 in double precision, which no value of the
  // distribution function can exceed.
  if (z < 0)
    throw std::invalid_argument("k-mer missing rate " + std::to_string(m) + " is too small for a normal quantile");
  out.zScore = z;
}

AssemblerBase::~AssemblerBase() { freeAlignmentBuffer(alignBuffer, alignBufferCapacity); }

// Both `bases` and `quals` are indexed by read offset, not clip offset, so a rewritten quality
// buffer must keep the read's indexing.
void AssemblerBase::addClipSegments(GRAPH::ReadSequenceList& list, const ReadClip& c, size_t index,
                                    const char* bases, const char* quals, std::ostream* dbg) {
  const Read* r = c.read;
  const char* sample = r->readGroup && r->readGroup->sample ? r->readGroup->sample : "";
  if (dbg) {
    char buf[64];
    std::snprintf(buf, sizeof buf, " %d:%u:", static_cast<int>(index), static_cast<unsigned>(c.sloc + 1));
    *dbg << sample << buf << r->name << '\n';
    dbg->write(bases + c.soff, c.length());
    *dbg << " Q:";
    // Adding 33 gives the printable quality character: quality 10 is written as '+'.
    for (int32_t p = c.soff; p < c.eoff; ++p) *dbg << static_cast<char>(static_cast<uint8_t>(quals[p]) + 33);
    *dbg << '\n';
  }
  list.addReadSegments(sample, r->name, bases, quals, c.soff, c.eoff);
}

// Each size is followed by a space, the last one included: sizes 10 and 25 give "kmerSizes=[10 25
// ]".
std::string HCLocalAssembler::toString() const {
  std::string s = "ReadThreadingAssembler{kmerSizes=[";
  if (kmerSizes)
    for (int32_t k : *kmerSizes) s += std::to_string(k) + " ";
  return s + "]}";
}

// The caller owns the returned list and must keep `holder` alive as long as the list is used.
GRAPH::ReadSequenceList* HCLocalAssembler::addReads(const std::vector<ReadClip>& clips, const Haplotype& refHap,
                                                    const std::vector<const Haplotype*>& alleles,
                                                    std::ostream* dbg, int32_t minSegmentLength,
                                                    ReadListHolder& holder) const {
  static TimerStats* const ts = timer("\"assemble_addRead\"");
  ScopedTimer t(ts);
  auto list = std::make_unique<GRAPH::ReadSequenceList>();
  list->minLength = minSegmentLength;
  list->minBaseQuality = static_cast<int32_t>(minBaseQuality);
  // The reference goes in first, with count 1 and the only true flag; alleles get count 1000 and
  // false.
  list->addSequence("ref", kRefSample, refHap.bases, 0, static_cast<int32_t>(refHap.len), 1, true);
  for (const Haplotype* a : alleles)
    list->addSequence("activeAllele", kRefSample, a->bases, 0, static_cast<int32_t>(a->len), 1000, false);
  if (dbg) *dbg << "sorted read clips : \n";
  for (size_t i = 0; i < clips.size(); ++i) {
    const ReadClip& c = clips[i];
    Read* r = const_cast<Read*>(c.read);
    const char* bases = r->getBases();
    const char* quals = reinterpret_cast<const char*>(r->getQuals());
    if (c.mate) {
      // Rewritten in a copy the size of the read, indexed by read offset like the original.
      auto q = std::make_unique<std::string>(quals, static_cast<size_t>(r->length));
      // The adjusted qualities may come back in the buffer passed in or elsewhere; only in the
      // second case are they copied over the clip's range. Bases outside the clip keep their
      // original qualities.
      const uint8_t* adj = c.mateAdjustedQuals(reinterpret_cast<uint8_t*>(&(*q)[static_cast<size_t>(c.soff)]));
      if (adj != reinterpret_cast<const uint8_t*>(q->data() + c.soff))
        std::memcpy(&(*q)[static_cast<size_t>(c.soff)], adj, static_cast<size_t>(c.length()));
      // The pointer outlives the move because only the unique_ptr moves, not the string. Strings
      // held directly in the vector could relocate their characters when it grows.
      quals = q->data();
      holder.quals.push_back(std::move(q));
    }
    addClipSegments(*list, c, i, bases, quals, dbg);
  }
  return list.release();
}

// Depends on debugBits alone; setting `debug` does not make these messages appear.
void HCLocalAssembler::caught(const char* what) const {
  if (debugBits) logger.error("%s", what);
}

// A non-null result does not mean a usable graph: status 1 marks a cleaned graph lacking a
// reference end, and only status 2 goes on to path finding.
std::unique_ptr<GRAPH::SeqGraphResult> HCLocalAssembler::createGraph(GRAPH::ReadSequenceList& list,
                                                                     const Haplotype& refHap, int32_t k, bool lowOk,
                                                                     bool repeatsOk) {
  if (static_cast<int64_t>(refHap.len) < k) return std::make_unique<GRAPH::SeqGraphResult>(0, nullptr);
  static TimerStats* const tBuild = timer("\"assemble_buildGraph\"");
  static TimerStats* const tOp1 = timer("\"assemble_kg_op1\"");
  static TimerStats* const tOp2 = timer("\"assemble_kg_op2\"");
  static TimerStats* const tOp3 = timer("\"assemble_kg_op3\"");
  static TimerStats* const tCreate = timer("\"assemble_sg_create\"");
  static TimerStats* const tClean = timer("\"assemble_sg_clean\"");
  const std::string L = refHap.loc.toString();
  auto name = [&](const char* stage) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "-sequenceGraph.%d.%s.dot", k, stage);
    return L + buf;
  };
  GRAPH::GraphDumper dumper;
  dumper.debugBits = dumpOn() ? 4 : 0;
  dumper.pruneFactor = pruneFactor;

  KMerFactory factory;
  GRAPH::ReadSequenceKmerGraphBuilder builder(&factory, &list, k, !recoverDangling, debug,
                                              static_cast<int32_t>(minBaseQuality), builderOption, repeatsOk);
  std::unique_ptr<GRAPH::SeqKmerGraph> kg;
  {
    ScopedTimer t(tBuild);
    kg.reset(builder.buildGraph(&kmerVertexIds, static_cast<int>(debugBits)));
  }
  if (!kg) return nullptr;
  dumper.dumpGraph(*kg, name("0.0.raw_readthreading_graph"));
  // Rejection is only recorded here; recovery is then skipped and the null return happens at the
  // start of the third stage.
  bool rejected = false;
  {
    ScopedTimer t(tOp1);
    // The cycle test has no override: lowOk relaxes only the complexity test below.
    if (GRAPH::hasCycle(*kg)) {
      rejected = true;
      if (debug) logger.info("Not using kmer size of %d in read threading assembler because it contains a cycle", k);
    } else {
      const size_t n = builder.repeatCount.size();
      size_t a = 0, b = 0;
      for (int32_t c : builder.repeatCount) a += c != 0;
      for (size_t i = 0; i < n && i < builder.kmerVertex.size(); ++i) b += builder.kmerVertex[i] != nullptr;
      // Here `a` counts nonzero repeat counts and `b` the entries that have a vertex. At least
      // four vertices per nonzero count are required: with a = 30, b = 119 is rejected and b = 120
      // is kept.
      if (!lowOk && n > 0 && b < 4 * a) {
        rejected = true;
        if (debug)
          logger.info("Not using kmer size of %d in read threading assembler because it does not produce a graph "
                      "with enough complexity",
                      k);
      } else {
        GRAPH::pruneLowWeightChains(*kg, pruneFactor);
        dumper.dumpGraph(*kg, name("0.0.pruneLowWeightChains"));
      }
    }
  }
  {
    ScopedTimer t(tOp2);
    if (!rejected && recoverDangling) {
      // Recovery needs the k-mer graph and its factory, so it has to run before the conversion to
      // a sequence graph. It works on the graph after pruning, tails before heads.
      GRAPH::DanglingEndRecovery rec(kg.get(), &factory, -1);
      rec.recoverDanglingTails(pruneFactor, minDanglingLength);
      dumper.dumpGraph(*kg, name("0.0.recoverDanglingTails"));
      rec.recoverDanglingHeads(pruneFactor, minDanglingLength);
      dumper.dumpGraph(*kg, name("0.0.recoverDanglingHeads"));
    }
  }
  {
    ScopedTimer t(tOp3);
    if (rejected) return nullptr;
    if (pruneUnreferenced) {
      GRAPH::removeUnreferencedPaths(*kg);
      dumper.dumpGraph(*kg, name("0.1.cleaned_readthreading_graph"));
    }
  }
  std::unique_ptr<GRAPH::SeqGraph> sg;
  {
    ScopedTimer t(tCreate);
    sg.reset(GRAPH::convertToSeqGraph(*kg, &seqVertexIds));
    dumper.dumpGraph(*sg, name("0.1.initial_seqgraph"));
  }
  // Later steps use only the sequence graph, so the k-mer graph's memory is released before the
  // cleanup.
  kg.reset();
  // The raw graph is given status 2 without any cleanup, so runLocalAssembly treats it like a
  // finished one.
  if (returnRawGraph) return std::make_unique<GRAPH::SeqGraphResult>(2, sg.release());
  ScopedTimer t(tClean);
  if (debug) logger.info("Using kmer size of %d in read threading assembler", sg->kmerSize);
  dumper.dumpGraph(*sg, name("0.2.initial_seqgraph"));
  GRAPH::trimNonRefEnds(*sg);
  const int32_t status = cleanupSequenceGraph(*sg);
  return std::make_unique<GRAPH::SeqGraphResult>(status, sg.release());
}

// Returns 2 when the graph is ready for path finding and 1 when a reference end is lacking. The
// order matters: what is not connected to the reference goes before the first simplification, and
// the second one works on what path removal leaves.
int32_t HCLocalAssembler::cleanupSequenceGraph(GRAPH::SeqGraph& g) {
  using Vertex = GRAPH::SeqGraph::Vertex;
  char prefixBuf[48];
  std::snprintf(prefixBuf, sizeof prefixBuf, "sequenceGraph.%d.", g.kmerSize);
  const std::string P = prefixBuf;
  GRAPH::GraphDumper dumper;
  dumper.debugBits = dumpOn() ? 4 : 0;
  dumper.pruneFactor = pruneFactor;
  dumper.dumpGraph(g, P + "1.dot");
  GRAPH::zipChains(g);
  dumper.dumpGraph(g, P + "2.zipped.dot");
  g.removeOrphanVertices();
  dumper.dumpGraph(g, P + "3.removeSingletonOrphanVertices.dot");
  Vertex* source = g.refSource ? g.refSource : g.findRefSource();
  if (source) {
    // Flood fill from the reference source on an explicit stack. Vertices are blackened when
    // pushed, so each is pushed at most once, even in a cycle.
    for (Vertex& v : g.vertices()) v.color = GRAPH::kWhite;
    std::vector<Vertex*> stack{source};
    source->color = GRAPH::kBlack;
    while (!stack.empty()) {
      Vertex* v = stack.back();
      stack.pop_back();
      for (auto* e : v->out)
        if (e->target->color == GRAPH::kWhite) {
          e->target->color = GRAPH::kBlack;
          stack.push_back(e->target);
        }
      // In-edges are followed as well, so a branch that only leads into the reference, and cannot
      // be reached forward from the source, is still kept.
      for (auto* e : v->in)
        if (e->source->color == GRAPH::kWhite) {
          e->source->color = GRAPH::kBlack;
          stack.push_back(e->source);
        }
    }
    auto& vs = g.vertices();
    for (auto it = vs.begin(); it != vs.end();) {
      Vertex* v = &*it;
      // Step past the vertex before removing it, since the removal would invalidate an iterator
      // still pointing at it.
      ++it;
      if (v->color != GRAPH::kBlack) g.removeVertex(v);
    }
  } else {
    // Without a reference source there is no component to keep, so the graph is emptied.
    auto& vs = g.vertices();
    while (!vs.empty()) g.removeVertex(&vs.front());
  }
  dumper.dumpGraph(g, P + "3.pruned.dot");
  // Unlike the dumper, which also follows `debug`, the simplification prints only on this bit.
  const bool print = (debugBits & 4) != 0;
  GRAPH::simplifyGraph(print, g, P + "1_", INT_MAX);
  dumper.dumpGraph(g, P + "4.merged.dot");
  // Looked up afresh, because the simplification may have changed the vertices at the ends.
  const bool hasSource = g.refSource ? true : g.findRefSource() != nullptr;
  const bool hasSink = g.refSink ? true : g.findRefSink() != nullptr;
  if (!hasSource || !hasSink) return 1;
  GRAPH::removeUnreferencedPaths(g);
  GRAPH::simplifyGraph(print, g, P + "2_", INT_MAX);
  // A graph merged into one vertex has no edge for a path to follow. A second vertex, given only
  // an id, and a reference edge make source and sink distinct.
  if (g.vertexCount() == 1) {
    Vertex* only = &g.vertices().front();
    Vertex* tail = g.addVertex();
    tail->data.id = seqVertexIds++;
    g.addEdge(only, tail, GRAPH::SimpleEdge(true, 0));
  }
  dumper.dumpGraph(g, P + "5.final.dot");
  return 2;
}

// Tries every configured size, even after a success. Larger sizes are tried only if none gave a
// result and the sizes are not fixed.
void HCLocalAssembler::assembleAllKmerSizes(GRAPH::ReadSequenceList& list, const Haplotype& refHap,
                                            std::vector<std::unique_ptr<GRAPH::SeqGraphResult>>& results) {
  // Returns true for any non-null result, including status 0 and 1, and records exactly one entry
  // in `attempts` unless a check error passes through.
  auto attempt = [&](int32_t k, bool lowOk, bool repeatsOk) {
    try {
      std::unique_ptr<GRAPH::SeqGraphResult> r = createGraph(list, refHap, k, lowOk, repeatsOk);
      attempts.push_back({k, r ? static_cast<char>('0' + r->status) : 'n'});
      if (r) {
        results.push_back(std::move(r));
        return true;
      }
    } catch (const GRAPH::AssemblyCheckError&) {
      throw;
    } catch (const std::exception& e) {
      attempts.push_back({k, 'r'});
      caught(describe(e).c_str());
    } catch (const std::string& s) {
      attempts.push_back({k, 'r'});
      caught(s.c_str());
    } catch (const char* s) {
      attempts.push_back({k, 'r'});
      caught(s);
    }
    return false;
  };
  int32_t largest = 0;
  if (kmerSizes)
    for (int32_t k : *kmerSizes) {
      // Fixed sizes have no fallback, so low complexity is accepted for them at once.
      attempt(k, fixedKmerSizes, allowRefRepeats);
      largest = std::max(largest, k);
    }
  if (!results.empty() || fixedKmerSizes) return;
  // With sizes 10 and 25 the fallback tries 35, 45, 55, 65, 75 and 85, stopping at the first
  // result. Only the last try accepts both low complexity and repeated reference k-mers.
  const int32_t k0 = largest + 10;
  for (int32_t i = 0; i < 6; ++i) {
    const bool last = i == 5;
    if (attempt(k0 + 10 * i, last, last ? true : allowRefRepeats)) return;
  }
}

void HCLocalAssembler::findHaplotypes(const std::vector<GRAPH::SeqGraph*>& graphs, const Haplotype& refHap,
                                      AssemblyResultSet& resultSet) {
  if (refHap.len == 0) {
    logger.warn("Warning in Smith-Waterman: zero ref length");
    return;
  }
  static TimerStats* const tCigar = timer("\"assemble_computecigar\"");
  for (GRAPH::SeqGraph* g : graphs) {
    try {
      std::vector<GRAPH::HaplotypeInfo> paths;
      GRAPH::bestPaths(*g, maxPathsPerGraph, paths, false);
      // A full list is taken as cut off by the limit; a limit of zero or less never counts as
      // reached. This must be computed before coverEveryBranch can lengthen the list.
      const bool capped = maxPathsPerGraph > 0 && paths.size() >= static_cast<size_t>(maxPathsPerGraph);
      pathCapReached = pathCapReached || capped;
      if (pathsCoverEveryBranch && capped) GRAPH::coverEveryBranch(*g, paths);
      ScopedTimer t(tCigar);
      computeCigarComplete(paths, resultSet, refHap.loc, refHap.bases, static_cast<int32_t>(refHap.len),
                           static_cast<int32_t>(bufferedAlignMinHaplotypes), alignBufferCapacity, alignBuffer,
                           g->kmerSize, logger, debug);
    } catch (const GRAPH::AssemblyCheckError&) {
      throw;
    } catch (const std::exception& e) {
      caught(describe(e).c_str());
    } catch (const std::string& s) {
      caught(s.c_str());
    } catch (const char* s) {
      caught(s);
    }
  }
}

void HCLocalAssembler::runLocalAssembly(GRAPH::ReadSequenceList& list, const Haplotype& refHap,
                                        AssemblyResultSet& resultSet) {
  static TimerStats* const tAssemble = timer("\"assemble\"");
  static TimerStats* const tCheck = timer("\"checkGraph\"");
  static TimerStats* const tFind = timer("\"findHaplotype\"");
  // Assembled into a set of our own first: a broken invariant of this region's graphs
  // leaves the caller's set with the reference alone.
  AssemblyResultSet local;
  local.add(&refHap);
  try {
    // Owns the graphs; `graphs` below holds plain pointers into it, so it has to live until
    // findHaplotypes returns.
    std::vector<std::unique_ptr<GRAPH::SeqGraphResult>> results;
    {
      ScopedTimer t(tAssemble);
      assembleAllKmerSizes(list, refHap, results);
    }
    std::vector<GRAPH::SeqGraph*> graphs;
    {
      ScopedTimer t(tCheck);
      for (const auto& r : results) {
        // This also protects the dereference below, since a status 0 result carries no graph.
        if (r->status != 2) continue;
        GRAPH::SeqGraph* g = r->graph;
        // The throws inside are caught in the same pass, so a graph without a reference end is
        // left out and the others go on.
        try {
          auto* source = g->refSource ? g->refSource : g->findRefSource();
          if (!source) throw std::runtime_error("reference source vertex is NULL_Vertex");
          auto* sink = g->refSink ? g->refSink : g->findRefSink();
          if (!sink) throw std::runtime_error("reference sink vertex is NULL_Vertex");
          graphs.push_back(g);
        } catch (const std::exception& e) {
          caught(e.what());
        }
      }
    }
    {
      ScopedTimer t(tFind);
      findHaplotypes(graphs, refHap, local);
    }
  } catch (const GRAPH::AssemblyCheckError& e) {
    // `local` is abandoned here, including haplotypes already found from other graphs.
    logger.warn("region %s: %s; assembled as the reference only", refHap.loc.toString().c_str(), e.what());
    resultSet.add(&refHap);
    return;
  }
  for (const Haplotype* h : local.added()) resultSet.add(h);
}

}  // namespace galvorin
