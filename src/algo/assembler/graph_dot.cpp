/*
 * Turns a sequence graph or a k-mer graph into Graphviz text. The public writers and GraphDumper
 * end in one template, writeDot, which builds the document in a string and puts it on the stream
 * with a single insertion at the end. The template handles both graph types because the
 * vertexLabel overloads hide how a vertex stores its bases.
 */
#include "algo/assembler/graph_dot.h"

#include <iostream>

namespace galvorin {
namespace GRAPH {
namespace {

std::string vertexLabel(const DirectedGraph<SeqStringVertex, SimpleEdge>::Vertex& v) {
  return v.data.sequence;
}

// A vertex with a predecessor shows just its last base, since the path into it already spells the
// others: ACGT reads "T" behind another vertex and "ACGT" at a head. A vertex without a k-mer gets
// an empty label.
std::string vertexLabel(const DirectedGraph<MultiSampleKmerVertex, MultiSampleEdge>::Vertex& v) {
  const Kmer* k = v.data.kmer;
  if (!k) return std::string();
  if (!v.in.empty()) return std::string(1, k->bases[k->length - 1]);
  return std::string(k->bases, static_cast<size_t>(k->length));
}

template <class G>
void writeDot(const G& g, std::ostream& os, int32_t prune, bool complete, bool styled) {
  std::string out;
  if (complete) out += "digraph assemblyGraphs {\n";
  for (const auto& e : g.edges()) {
    const std::string s = vertexName(e.source->data);
    const std::string t = vertexName(e.target->data);
    const int32_t m = e.data->multiplicity;
    out += '\t';
    out += s;
    out += " -> ";
    out += t;
    out += " [";
    // With prune 2, multiplicities 1 and 2 are dotted, while 0 and 3 keep the plain style.
    if (styled && m > 0 && m <= prune) out += "style=dotted,color=grey,";
    out += "label=\"";
    out += e.data->label();
    out += "\"];\n";
    // A reference edge is written twice, so the red line appears beside the labelled one.
    if (e.data->isRef) {
      out += '\t';
      out += s;
      out += " -> ";
      out += t;
      out += " [color=red];\n";
    }
  }
  for (const auto& v : g.vertices()) {
    out += '\t';
    out += vertexName(v.data);
    out += " [label=\"";
    out += vertexLabel(v);
    if (v.data.marker) out += v.data.marker;
    out += "\",shape=box]\n";
  }
  if (complete) out += "}\n";
  os << out;
}

}  // namespace

void writeSequenceGraphDot(const SeqGraph& g, std::ostream& os, int32_t prune, bool complete) {
  writeDot(g, os, prune, complete, true);
}

void writeKmerGraphDot(const SeqKmerGraph& g, std::ostream& os, int32_t prune, bool complete) {
  writeDot(g, os, prune, complete, true);
}

void writeThreadingGraphDot(const SeqKmerGraph& g, std::ostream& os) { writeDot(g, os, 0, true, false); }

void writeThreadingGraphDot(const SeqKmerGraph& g) {
  writeThreadingGraphDot(g, std::cerr);
  std::cerr.flush();
}

void GraphDumper::dumpGraph(const SeqGraph& g, const std::string& name) const {
  if (!(debugBits & 4)) return;
  std::cerr << name << '\n' << std::flush;
  writeSequenceGraphDot(g, std::cerr, pruneFactor, true);
  std::cerr.flush();
}

void GraphDumper::dumpGraph(const SeqKmerGraph& g, const std::string& name) const {
  if (!(debugBits & 4)) return;
  std::cerr << name << '\n' << std::flush;
  writeKmerGraphDot(g, std::cerr, pruneFactor, true);
  std::cerr.flush();
}

}  // namespace GRAPH
}  // namespace galvorin
