// Dangling-end recovery: branches of a k-mer graph that leave the reference path and
// never return (tails) or join it without starting from it (heads) are aligned against
// the neighbouring reference stretch and, when the alignment is simple and the bases
// agree, joined back to it by one new edge, so that their variation can reach a
// source-to-sink haplotype.
//
// Runs on an acyclic graph (the driver rejects cyclic ones before). Tail recovery only
// adds edges; head recovery may also add k-mer vertices taken from the assembly's pool.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "algo/assembler/assembly_graph.h"
#include "algo/assembler/haplotype.h"
#include "algo/assembler/kmer_factory.h"

namespace galvorin {
namespace GRAPH {

// Joins source to target with a copy of `templ`, unless an edge already joins them: that
// one is returned untouched (its multiplicity is not raised).
SeqKmerGraph::Edge* addKmerEdge(SeqKmerGraph& g, SeqKmerGraph::Vertex* source, SeqKmerGraph::Vertex* target,
                                const MultiSampleEdge& templ);

struct DanglingBranchAlignment {
  std::vector<SeqKmerGraph::Vertex*> altPath;  // [0] meets the graph, last is the dangling end
  std::vector<SeqKmerGraph::Vertex*> refPath;  // [0] == altPath[0]
  std::string altBases;
  std::string refBases;
  Cigar cigar;  // altBases (read) against refBases (reference)
};

class DanglingEndRecovery {
 public:
  DanglingEndRecovery(SeqKmerGraph* graph, KMerFactory* factory, int32_t maxMismatchesInHead = -1)
      : maxMismatchesInHead(maxMismatchesInHead), factory_(factory), graph_(graph) {}

  // Each returns the number of edges added (the driver ignores it; tests use it).
  int32_t recoverDanglingTails(int32_t pruneFactor, int32_t minDanglingLength);
  int32_t recoverDanglingHeads(int32_t pruneFactor, int32_t minDanglingLength);

  int32_t recoverTail(SeqKmerGraph::Vertex* v, int32_t pruneFactor, int32_t minDanglingLength);
  int32_t recoverHead(SeqKmerGraph::Vertex* v, int32_t pruneFactor, int32_t minDanglingLength);

  int32_t maxMismatchesInHead;

 private:
  bool alignTail(SeqKmerGraph::Vertex* v, int32_t pruneFactor, int32_t minDanglingLength,
                 DanglingBranchAlignment& a);
  int32_t joinTail(DanglingBranchAlignment& a);
  bool alignHead(SeqKmerGraph::Vertex* v, int32_t pruneFactor, int32_t minDanglingLength,
                 DanglingBranchAlignment& a);
  int32_t joinHead(DanglingBranchAlignment& a);
  bool extendHead(DanglingBranchAlignment& a, int32_t n);
  void align(DanglingBranchAlignment& a);

  KMerFactory* factory_;
  SeqKmerGraph* graph_;
};

}  // namespace GRAPH
}  // namespace galvorin
