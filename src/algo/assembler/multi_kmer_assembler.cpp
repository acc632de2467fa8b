/*
 * Turns a region's read clips into candidate haplotypes. addReads lays out the reference, the
 * active alleles and the clips as sequences; runLocalAssembly takes such a list, tunes the k-mer
 * size and pruning threshold, has buildPathGraph lengthen k until the graph settles, then has
 * selectAndAlign enumerate its paths and align them. The steps communicate through members, so
 * tuning has to precede graph building, and outcome records why a region was given up. When a size
 * limit stops a step, the result set still receives the reference.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>

#include "algo/assembler/cigar_tools.h"
#include "algo/assembler/graph_dot.h"
#include "algo/assembler/graph_ops.h"
#include "algo/assembler/haplotype_cigars.h"
#include "algo/assembler/haplotype_eval.h"
#include "algo/assembler/haplotype_paths.h"
#include "algo/assembler/kmer_factory.h"
#include "algo/assembler/kmer_path_graph.h"
#include "algo/assembler/local_assembler.h"
#include "base/logger.h"
#include "base/logmath.h"
#include "base/timers.h"
#include "readdata/bam/merged_bam_header.h"

namespace galvorin {

namespace {

Logger logger("HCAssembler");
const char* const kRefSample = "XXX_UNNAMED_XXX";

// Returns log10 of the chance that a Binomial(n, p) count stays below c, summing the terms for 0
// to c - 1. With c at 0 or less the term for 0 is still summed, so the list is never empty.
double log10BelowCount(int32_t n, double log10p, int32_t c) {
  std::vector<double> t;
  for (int32_t i = 0; i < std::max(c, 1); ++i) t.push_back(log10BinomialPmf(n, i, log10p));
  return log10SumPow10(t, 0);
}

}  // namespace

MultiKmerAssembler::Assembly::Assembly() = default;
MultiKmerAssembler::Assembly::~Assembly() = default;
MultiKmerAssembler::~MultiKmerAssembler() = default;

// Raises minKmerSize in steps of 5 while the modelled risk of too few supporting reads stays
// within the limit, then derives a pruning threshold from the size reached. Both results stay in
// members and only go up. A return from inside the loop leaves pruneFactor as it was.
void MultiKmerAssembler::estimateParameter(int32_t R) {
  if (R <= 0) return;
  const double f = depthParam.fraction, m = depthParam.missingRate;
  const int32_t c = pruneFactor, n = minDp;
  while (0.6 * R > minKmerSize) {
    // The share of reads covering a whole k-mer shrinks as k grows. The size tested is the next
    // one, k + 5: with R = 100 and k = 25, p is f * 0.7.
    const double p = f * static_cast<double>(R - (minKmerSize + 5)) / R;
    if (p <= 0) return;
    if (log10BelowCount(n, std::log10(p), c) > depthParam.log10MissingRate) return;
    minKmerSize += 5;
  }
  const double p = f * static_cast<double>(R - minKmerSize) / R;
  const double mu = n * p;
  int64_t q;
  if (mu < 100) {
    // The smallest j whose Poisson(mu) lower tail reaches m.
    q = 0;
    // Each Poisson term is the previous one times mu / q, which avoids factorials. With n = 50 and
    // p = 0.2, mu is 10; for m = 0.01 the sum is about 0.0028 at q = 2 and 0.0103 at q = 3, so q
    // ends at 3.
    double term = std::exp(-mu), sum = term;
    while (sum < m && q < 100000) {
      ++q;
      term *= mu / static_cast<double>(q);
      sum += term;
    }
  } else {
    // From 100 up a normal approximation replaces the sum, using the binomial variance n * p * (1
    // - p).
    q = static_cast<int64_t>(mu - depthParam.zScore * std::sqrt((1 - p) * mu));
  }
  pruneFactor = std::max<int32_t>(pruneFactor, static_cast<int32_t>(std::min<int64_t>(q, maxPruneFactor)));
}

// The caller owns the returned list. Its entries can point into the original base arrays, as those
// from addReadSegments do, so the reference, alleles and reads must outlive it.
GRAPH::ReadSequenceList* MultiKmerAssembler::addReads(const std::vector<ReadClip>& clips, const Haplotype& refHap,
                                                      const std::vector<const Haplotype*>& alleles,
                                                      std::ostream* dbg, int32_t minSegmentLength,
                                                      const std::vector<double>& scores,
                                                      ReadListHolder& holder) const {
  static TimerStats* const ts = getTimerStats("\"assemble_addRead\"");
  ComputeTimer t(ts);
  auto list = std::make_unique<GRAPH::ReadSequenceList>();
  list->minLength = minSegmentLength;
  list->minBaseQuality = static_cast<int32_t>(minBaseQuality);
  // The reference goes in ahead of everything else, because the builder's countRepeats takes the
  // first sequence it walks to be the reference.
  list->addSequence("ref", kRefSample, refHap.bases, 0, static_cast<int32_t>(refHap.len), 1, true);
  for (const Haplotype* a : alleles)
    list->addSequence("activeAllele", kRefSample, a->bases, 0, static_cast<int32_t>(a->len), 1000, false);
  if (dbg) {
    *dbg << "sorted read clips : \n";
    *dbg << "active locus in active region:\n";
    for (size_t i = 0; i < scores.size(); ++i) {
      if (!(scores[i] < activeLocusThreshold)) continue;
      char buf[64];
      std::snprintf(buf, sizeof buf, "%lu:%f ", static_cast<unsigned long>(refHap.loc.start + i), scores[i]);
      *dbg << buf;
    }
    *dbg << '\n';
  }
  for (size_t i = 0; i < clips.size(); ++i) {
    const ReadClip& c = clips[i];
    Read* r = const_cast<Read*>(c.read);
    const char* bases = r->getBases();
    const char* quals = reinterpret_cast<const char*>(r->getQuals());
    if (c.mate || maskInactiveMismatches) {
      auto q = std::make_unique<std::string>(quals, static_cast<size_t>(r->length));
      uint8_t* at = reinterpret_cast<uint8_t*>(&(*q)[static_cast<size_t>(c.soff)]);
      if (c.mate) {
        // The mate's adjustment overwrites the clip's span, so it has to come before the masking,
        // whose zeros it would otherwise erase.
        const uint8_t* adj = c.mateAdjustedQuals(at);
        if (adj != at) std::memcpy(at, adj, static_cast<size_t>(c.length()));
      }
      if (maskInactiveMismatches && r->cigar) {
        // Aligned read bases inside the clip's span that disagree with the reference
        // where nothing is active lose their weight.
        int64_t pos = r->pos, off = 0;
        for (int32_t e = 0; e < r->nCigar; ++e) {
          const uint32_t op = cigarOp(r->cigar[e]), len = cigarLen(r->cigar[e]);
          if (op == kCigarM || op == kCigarEq || op == kCigarX) {
            for (uint32_t k = 0; k < len; ++k) {
              const int64_t p = pos + k, o = off + k;
              if (p < c.sloc || p >= c.eloc || o < c.soff || o >= c.eoff) continue;
              // Scores are indexed from the window's start: with a window at 1000, position 1010
              // reads entry 10. A score below the threshold means active, and a mismatch there
              // keeps its quality, as does one past the end of scores.
              const int64_t ri = p - refHap.loc.start;
              if (ri < 0 || ri >= static_cast<int64_t>(refHap.len)) continue;
              if (bases[o] == refHap.bases[ri]) continue;
              if (ri < static_cast<int64_t>(scores.size()) && scores[static_cast<size_t>(ri)] >= activeLocusThreshold)
                (*q)[static_cast<size_t>(o)] = 0;
            }
          }
          if (cigarConsumesRef(op)) pos += len;
          if (cigarConsumesRead(op)) off += len;
        }
      }
      quals = q->data();
      // Moving the unique_ptr leaves the string's buffer in place, so quals stays valid for the
      // call below.
      holder.quals.push_back(std::move(q));
    }
    addClipSegments(*list, c, i, bases, quals, dbg);
  }
  return list.release();
}

// Returns the k-mer size up to which the graph's shape is expected to hold. A k-mer with paths on
// both sides gives g.k; otherwise it is the shortest path with neighbours at both ends, capped by
// bound. Interior paths of 40 and 63 bases with a bound of 100 give 40.
int32_t MultiKmerAssembler::nextTopologyChange(const GRAPH::KmerPathGraph& g, int32_t bound) {
  for (const GRAPH::KmerVertex& x : g.kmers)
    if (!x.notValid() && !x.inPaths.empty() && !x.outPaths.empty()) return g.k;
  int32_t best = bound;
  for (const GRAPH::KmerPath& p : g.paths) {
    if (p.notValid) continue;
    if (g.kmers[static_cast<size_t>(p.startKmer)].inPaths.empty()) continue;
    if (g.kmers[static_cast<size_t>(p.endKmer)].outPaths.empty()) continue;
    best = std::min<int32_t>(best, static_cast<int32_t>(p.seq.size()));
  }
  return best;
}

std::unique_ptr<MultiKmerAssembler::Assembly> MultiKmerAssembler::buildPathGraph(GRAPH::ReadSequenceList& list,
                                                                                const Haplotype& refHap) {
  static TimerStats* const tBuild = getTimerStats("\"assemble_buildGraph\"");
  static TimerStats* const tOp1 = getTimerStats("\"assemble_kg_op1\"");
  static TimerStats* const tConvert = getTimerStats("\"assemble_convert_kmergarph\"");
  static TimerStats* const tFixup = getTimerStats("\"assemble_kp_fixup\"");
  static TimerStats* const tCheck = getTimerStats("\"assemble_kp_check\"");
  auto out = std::make_unique<Assembly>();
  // Since minKmerSize is no larger than maxKmerSize, this also ensures that the builder does not
  // drop the reference for being shorter than k.
  if (static_cast<int64_t>(refHap.len) < maxKmerSize || maxKmerSize < minKmerSize) {
    outcome = kNoGraph;
    return out;
  }
  const bool trace = (debugBits & 4) != 0;
  const std::string L = refHap.loc.toString();
  GRAPH::GraphDumper dumper;
  dumper.debugBits = dumpOn() ? 4 : 0;
  dumper.pruneFactor = pruneFactor;
  auto current = std::make_unique<GRAPH::KmerPathGraph>();
  // The graph the first fix-up writes into stays with the thread from one assembly to
  // the next (its k-mers' lists, paths' strings and occurrence lists), so that the
  // fix-ups allocate nothing once grown; the last graph goes out with the assembly.
  static thread_local std::unique_ptr<GRAPH::KmerPathGraph> keptGraph;
  // Moving from keptGraph leaves it null, so after an early return or an exception the next call
  // simply starts with a new graph.
  std::unique_ptr<GRAPH::KmerPathGraph> spare = keptGraph ? std::move(keptGraph) : std::make_unique<GRAPH::KmerPathGraph>();
  spare->reset();
  const std::string ref(refHap.bases, refHap.len);
  {
    KMerFactory factory;
    int32_t ids = 0;
    GRAPH::ReadSequenceKmerGraphBuilder builder(&factory, &list, minKmerSize, false, debug,
                                                static_cast<int32_t>(minBaseQuality), 1, true);
    std::unique_ptr<GRAPH::SeqKmerGraph> kg;
    {
      ComputeTimer t(tBuild);
      kg.reset(builder.buildDeBruijnGraph(&ids, static_cast<int>(debugBits)));
    }
    char buf[96];
    std::snprintf(buf, sizeof buf, "-sequenceGraph.%d.0.0.raw_readthreading_graph.dot", minKmerSize);
    dumper.dumpGraph(*kg, L + buf);
    {
      ComputeTimer t(tOp1);
      GRAPH::pruneLowWeightChains(*kg, pruneFactor);
    }
    // Counts the vertices that are not the plain inside of a chain. An unbranched reference counts
    // 2, its ends; one bubble adds its fork and its join, making 4.
    int64_t nodes = 0;
    for (const auto& v : kg->vertices())
      nodes += v.in.size() != 1 || v.out.size() != 1 || &v == kg->refSource || &v == kg->refSink ||
               v.data.kmerId == kg->refSourceKmerId || v.data.kmerId == kg->refSinkKmerId;
    std::snprintf(buf, sizeof buf, "-sequenceGraph.%d.0.0.pruneLowWeightChains_%d_%d.dot", minKmerSize, pruneFactor,
                  static_cast<int>(nodes));
    dumper.dumpGraph(*kg, L + buf);
    if (nodes > maxNonPathVertices) {
      logger.warn("failed to assemble %s due to big non_path_vertex_num %d\n", L.c_str(), static_cast<int>(nodes));
      outcome = kTooManyVertices;
      return out;
    }
    ComputeTimer t(tConvert);
    GRAPH::convertKmerGraphToKmerPathGraph(factory, *kg, *current, builder);
    if (dumpOn()) {
      std::cerr << "Converted ";
      current->dump(std::cerr, std::cerr);
    }
  }
  int32_t k = minKmerSize;
  // The flags act as stages: the long indel test first runs once hasLoop answers no, and a flag
  // that has dropped is not tested again. While either is set, k may grow beyond maxKmerSize, up
  // to the reference length.
  bool checkLoop = true, checkIndel = false;
  int32_t topChange = 0;
  for (;;) {
    ++k;
    if (!(k <= maxKmerSize || checkLoop || checkIndel)) break;
    if (k > static_cast<int32_t>(refHap.len)) {
      // A loop or long indel that persists up to the window's length can never be
      // resolved by a longer k-mer.
      logger.warn("region %s: the path graph still has a %s at k-mer size %d, past the reference window; "
                  "assembled as the reference only",
                  L.c_str(), checkLoop ? "loop" : "long indel", k - 1);
      outcome = kWindowExceeded;
      // Returning a new Assembly drops the extra haplotypes that the fix-ups have collected in
      // out.
      return std::make_unique<Assembly>();
    }
    bool clean = true;
    {
      ComputeTimer t(tFixup);
      if (checkLoop) {
        checkLoop = current->hasLoop();
        if (checkLoop) {
          clean = false;
          if (trace) std::fprintf(stderr, "Graph has loop\n");
        } else {
          checkIndel = current->hasLongIndel(maxIndelLength, &longestGraphIndel);
          if (checkIndel) {
            clean = false;
            if (trace) std::fprintf(stderr, "Graph has long indel\n");
          }
        }
      } else if (checkIndel) {
        checkIndel = current->hasLongIndel(maxIndelLength, &longestGraphIndel);
        if (checkIndel) {
          clean = false;
          if (trace) std::fprintf(stderr, "Graph has long indel\n");
        }
      }
      // The fix-up reads current and writes into spare; the swap then makes the new graph current
      // and the old one the next buffer. The loop and indel tests above therefore saw the graph of
      // size k - 1.
      GRAPH::fixupKmerPathGraph(*current, *spare, out->extra, ref, k >= maxKmerSize / 3, dumpOn(), clean);
      std::swap(current, spare);
    }
    if (clean) {
      checkLoop = checkIndel = false;
      // After an answer of 40, sizes up to 40 go through the fix-up alone and 41 scans again. An
      // answer of maxKmerSize or more means no further change is expected in range, so the loop
      // ends early.
      if (topChange < k) {
        ComputeTimer t(tCheck);
        topChange = nextTopologyChange(*current, maxKmerSize);
        if (trace) std::fprintf(stderr, "next_kmersize_top_change is %d\n", topChange);
      }
      if (topChange >= maxKmerSize) break;
    }
  }
  out->status = 2;
  out->graph = std::move(current);
  keptGraph = std::move(spare);
  return out;
}

void MultiKmerAssembler::selectAndAlign(Assembly& a, const Haplotype& refHap, AssemblyResultSet& rs,
                                        const GRAPH::ReadSequenceList& list) {
  if (refHap.len == 0) {
    logger.warn("Warning in Smith-Waterman: zero ref length");
    return;
  }
  const std::string L = refHap.loc.toString();
  // Paths are counted before they are enumerated because they multiply: 20 independent two-way
  // bubbles give 1,048,576. Asking for one more than the limit is enough to tell that it is
  // exceeded.
  const uint64_t paths = a.graph->countHaplotypes(kMaxHaplotypePaths + 1);
  if (paths > kMaxHaplotypePaths) {
    logger.warn("region %s: more than %llu haplotype paths; assembled as the reference only", L.c_str(),
                static_cast<unsigned long long>(kMaxHaplotypePaths));
    outcome = kTooManyPaths;
    return;
  }
  std::vector<GRAPH::HaplotypeInfo> haps;
  a.graph->enumerateHaplotypes(haps, (debugBits & 4) != 0);
  // Extra haplotypes follow the graph's paths, and that order matters when alignCandidates keeps
  // the first ones unranked.
  haps.insert(haps.end(), a.extra.begin(), a.extra.end());
  alignCandidates(haps, refHap, rs, list);
}

void MultiKmerAssembler::alignCandidates(std::vector<GRAPH::HaplotypeInfo>& haps, const Haplotype& refHap,
                                         AssemblyResultSet& rs, const GRAPH::ReadSequenceList& list) {
  if (refHap.len == 0) {
    logger.warn("Warning in Smith-Waterman: zero ref length");
    return;
  }
  const std::string L = refHap.loc.toString();
  const uint64_t h = haps.size(), r = list.sequences.size();
  // A negative maxHaplotypes counts as 0; cast directly, it would become a huge limit.
  const size_t cap = static_cast<size_t>(std::max(maxHaplotypes, 0));
  if (h > cap) {
    // Ranking work is measured as haplotypes times sequences: 300 by 2000 gives 600,000 to hold
    // against the limit.
    if (h * r < selectionCellLimit) {
      static TimerStats* const tSelect = getTimerStats("\"selectHaplotype\"");
      ComputeTimer t(tSelect);
      std::vector<std::string> seqs;
      for (const auto& x : haps) seqs.push_back(x.bases);
      std::vector<HapCoverInfo> order;
      evaluateHaps(list, seqs, order);
      std::vector<GRAPH::HaplotypeInfo> kept;
      // iH indexes seqs, which was filled in the order of haps, so haps must not be reordered
      // before this copy.
      for (size_t i = 0; i < order.size() && kept.size() < cap; ++i)
        kept.push_back(haps[static_cast<size_t>(order[i].iH)]);
      haps.swap(kept);
    } else {
      logger.warn("skip selectHaplotype %s due to big read number %lu and big hap number %lu\n", L.c_str(),
                  static_cast<unsigned long>(r), static_cast<unsigned long>(h));
      // Too many to rank by coverage, and every one kept would make the CIGAR step
      // quadratic in their number: keep the first ones in enumeration order, complete
      // candidates before dangling ones (which rank below them when placed anyway).
      std::stable_partition(haps.begin(), haps.end(), [](const GRAPH::HaplotypeInfo& x) { return x.complete(); });
      haps.resize(cap);
      logger.warn("region %s: kept the first %lu of %lu candidate haplotypes unranked", L.c_str(),
                  static_cast<unsigned long>(cap), static_cast<unsigned long>(h));
    }
  }
  static TimerStats* const tCigar = getTimerStats("\"assemble_computecigar\"");
  ComputeTimer t(tCigar);
  try {
    if (iterativeCigar)
      computeCigarIterative(haps, rs, refHap.loc, refHap, logger, static_cast<int32_t>(debugBits));
    else
      computeCigar(haps, rs, refHap.loc, refHap.bases, static_cast<int32_t>(refHap.len),
                   static_cast<int32_t>(bufferedAlignMinHaplotypes), alignBufferCapacity, alignBuffer, minKmerSize,
                   logger, computeCigarFlag, static_cast<int32_t>(debugBits));
  } catch (const GRAPH::AssemblyCheckError&) {
    // Failed checks have to reach runLocalAssembly, which falls back to the reference, so this
    // handler stands before the general ones. After another error caught here, rs keeps what it
    // holds by then.
    throw;
  } catch (const std::exception& e) {
    if (debugBits) logger.error("%s", e.what());
  } catch (const std::string& e) {
    if (debugBits) logger.error("%s", e.c_str());
  } catch (const char* e) {
    if (debugBits) logger.error("%s", e);
  }
}

// Results gather in a local set first, so that a failed check can discard them and report the
// reference alone. Exceptions of other kinds that leave the steps go on to the caller.
void MultiKmerAssembler::runLocalAssembly(GRAPH::ReadSequenceList& list, const Haplotype& refHap,
                                          AssemblyResultSet& resultSet) {
  static TimerStats* const tEstimate = getTimerStats("\"estimateParameter\"");
  static TimerStats* const tAssemble = getTimerStats("\"assemble\"");
  static TimerStats* const tFind = getTimerStats("\"findHaplotype\"");
  outcome = kAssembled;
  longestGraphIndel = 0;
  // The raised value stays in the member. A segment longer than the reference window makes
  // buildPathGraph stop with kNoGraph.
  maxKmerSize = std::max(maxKmerSize, list.maxLength);
  // An empty list gives 0, on which estimateParameter returns at once.
  const int32_t avg = list.count ? static_cast<int32_t>(list.totalLength / list.count) : 0;
  {
    ComputeTimer t(tEstimate);
    if (minDp >= depthParam.depth) estimateParameter(avg);
  }
  if (debugBits & 4)
    std::fprintf(stderr,
                 "MultiKmerAssembler::runLocalAssembly_ minDp=%d af=%f avgReadLen=%d minKmerSize=%d maxKmerSize=%d "
                 "pruneFactor=%d\n",
                 minDp, depthParam.fraction, avg, minKmerSize, maxKmerSize, pruneFactor);
  AssemblyResultSet local;
  local.add(&refHap);
  try {
    std::unique_ptr<Assembly> a;
    {
      ScopedTimer t(tAssemble);
      a = buildPathGraph(list, refHap);
    }
    if (a->status == 2) {
      ScopedTimer t(tFind);
      selectAndAlign(*a, refHap, local, list);
    }
  } catch (const GRAPH::AssemblyCheckError& e) {
    logger.warn("region %s: %s; assembled as the reference only", refHap.loc.toString().c_str(), e.what());
    outcome = kCheckFailed;
    resultSet.add(&refHap);
    return;
  }
  for (const Haplotype* h : local.added()) resultSet.add(h);
}

}  // namespace galvorin
