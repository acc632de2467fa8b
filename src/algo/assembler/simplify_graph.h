// The simplification loop of a sequence graph: passes of diamond and tail factoring,
// suffix splitting, predecessor merging and chain zipping until a pass changes nothing.
// The source-to-sink sequences stay the same throughout.
#pragma once

#include <cstdint>
#include <string>

#include "algo/assembler/assembly_graph.h"

namespace galvorin {
namespace GRAPH {

// print: bit 4 of the assembler's debug bits. Every pass then runs all its steps and
// dumps the graph after each to standard error; a quiet pass stops at its first change.
void simplifyGraph(bool print, SeqGraph& g, const std::string& prefix, int32_t maxCycles);
bool simplifyGraphPass(SeqGraph& g, int32_t pass, const std::string& prefix, bool print);
bool simplifyDiamond(SeqGraph& g, SeqGraph::Vertex* top);
bool simplifyTail(SeqGraph& g, SeqGraph::Vertex* top);
SeqGraph* copySequenceGraph(const SeqGraph& g);
bool sameStructure(const SeqGraph& copy, const SeqGraph& g);
// Name line and complete document (prune threshold 0) to standard error when print is set.
void dumpSequenceGraph(const SeqGraph& g, const std::string& name, bool print);

}  // namespace GRAPH
}  // namespace galvorin
