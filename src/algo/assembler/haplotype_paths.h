// Candidate haplotypes read off a finished graph, as the CIGAR step takes them, and the
// best-path enumeration of the read-threading assembler's sequence graph.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/assembler/assembly_graph.h"

namespace galvorin {
namespace GRAPH {

// A broken invariant of a graph built from one region's data. The drivers catch it and
// leave that region with its reference haplotype only, instead of ending the process.
class AssemblyCheckError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One candidate haplotype as the enumerations hand it to the CIGAR step.
struct HaplotypeInfo {
  double score = 0;
  std::string bases;
  bool isRef = false;
  bool hasRefStart = true;
  bool hasRefEnd = true;
  bool complete() const { return hasRefStart && hasRefEnd; }
};

// The listing line of a record: "bases=...,RSE,score=N*.00000001".
std::string haplotypeInfoText(const HaplotypeInfo& h);

// The best reference-source to reference-sink paths of a sequence graph, at most
// maxHaps, best first by log10 weight; the graph's vertex ids are renumbered 0, 1, ...
void bestPaths(SeqGraph& graph, int32_t maxHaps, std::vector<HaplotypeInfo>& out, bool debug);

// Appends to `paths` (source-to-sink haplotypes of the graph, such as bestPaths gives)
// the best path through every edge that none of them takes, so that a branch seen in
// few reads (one sample's allele among several samples' in a dense region) still
// reaches the haplotypes when the best paths are cut off. Paths already held are not
// repeated. Renumbers the graph's vertex ids as bestPaths does.
void coverEveryBranch(SeqGraph& graph, std::vector<HaplotypeInfo>& paths);

}  // namespace GRAPH
}  // namespace galvorin
