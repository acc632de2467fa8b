/*
 * Keeps per-sample support on the edges of the k-mer graph and makes the records for new edges.
 * Counts gather in the current sample until a flush moves them into a bounded min-heap, whose
 * smallest entry is the multiplicity used for pruning.
 */
#include "algo/assembler/assembly_graph.h"

#include <algorithm>
#include <functional>

namespace galvorin {
namespace GRAPH {

std::string vertexName(const SeqStringVertex& v) {
  return "SV_" + std::to_string(v.id) + "_" + v.sequence;
}

std::string vertexName(const MultiSampleKmerVertex& v) {
  std::string s = "MV_" + std::to_string(v.id) + "_";
  if (v.kmer) s.append(v.kmer->bases, static_cast<size_t>(v.kmer->length));
  return s;
}

MultiSampleEdge::MultiSampleEdge(bool ref, int32_t m, uint64_t capacity)
    : SimpleEdge(ref, m), currentSampleCount(m), singleSampleCapacity(capacity), sampleCounts(m) {
  if (capacity == 0) throw std::runtime_error("singleSampleCapacity <= 0");
}

// An edge with total 9 and smallest retained count 3 reads "9/3".
std::string MultiSampleEdge::label() const {
  char buf[32];
  std::snprintf(buf, sizeof buf, "/%d", pruningMultiplicity());
  return SimpleEdge::label() + buf;
}

// Restarts the heap from the total multiplicity, dropping any per-sample history the copied record
// carried.
void MultiSampleEdge::initCopy() {
  if (singleSampleCapacity == 0) throw std::runtime_error("singleSampleCapacity <= 0");
  sampleCounts.reset(multiplicity);
  currentSampleCount = multiplicity;
}

void MultiSampleEdge::flushSampleCount() {
  sampleCounts.push_back(currentSampleCount);
  std::push_heap(sampleCounts.begin(), sampleCounts.end(), std::greater<int64_t>());
  // With capacity 2, adding 3 to counts 1 and 5 evicts the 1, so the pruning value rises to 3.
  // Testing for equality suffices because each flush adds a single entry.
  if (sampleCounts.size() == singleSampleCapacity + 1) {
    std::pop_heap(sampleCounts.begin(), sampleCounts.end(), std::greater<int64_t>());
    sampleCounts.pop_back();
  }
  currentSampleCount = 0;
}

std::unique_ptr<MultiSampleEdge> SeqKmerGraph::createEdge(bool isRef, int32_t multiplicity) const {
  return std::make_unique<MultiSampleEdge>(edgeRecord(isRef, multiplicity));
}

MultiSampleEdge SeqKmerGraph::edgeRecord(bool isRef, int32_t multiplicity) const {
  // Widened with its sign: a negative capacity becomes huge, as the edge stores it.
  const uint64_t cap = static_cast<uint64_t>(static_cast<int64_t>(singleSampleCapacity));
  if (singleSampleCapacity <= 0 && cap == 0) throw std::runtime_error("singleSampleCapacity <= 0");
  return MultiSampleEdge(isRef, multiplicity, cap);
}

}  // namespace GRAPH
}  // namespace galvorin
