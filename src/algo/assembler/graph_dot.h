// Graphviz text of the assembly graphs, for a person looking at how a region assembled.
// Dumps go to standard error only: their names carry contig and read names from the
// input, so they never become file paths.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "algo/assembler/assembly_graph.h"

namespace galvorin {
namespace GRAPH {

// Edges with 0 < multiplicity <= pruneThreshold are drawn dotted grey.
void writeSequenceGraphDot(const SeqGraph& g, std::ostream& os, int32_t pruneThreshold, bool complete);
void writeKmerGraphDot(const SeqKmerGraph& g, std::ostream& os, int32_t pruneThreshold, bool complete);
// A complete document without the pruned-edge style.
void writeThreadingGraphDot(const SeqKmerGraph& g, std::ostream& os);
void writeThreadingGraphDot(const SeqKmerGraph& g);

// The dump switch of an assembler: bit 4 of debugBits writes `name`, a newline and the
// complete document to standard error.
struct GraphDumper {
  int debugBits = 0;
  int32_t pruneFactor = 0;
  void dumpGraph(const SeqGraph& g, const std::string& name) const;
  void dumpGraph(const SeqKmerGraph& g, const std::string& name) const;
};

}  // namespace GRAPH
}  // namespace galvorin
