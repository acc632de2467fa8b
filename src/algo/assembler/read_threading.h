// Threading a region's sequences (reference, active alleles, read segments) into a
// k-mer graph, one builder per k-mer size.
//
// Every sequence becomes an array of dense k-mer ids once; after that the graph works on
// ids only. Sequences are grouped by the sample pointer value (not its text) in order of
// first appearance, and each group's per-edge counts are flushed into the edges' sample
// heaps when the group ends.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "algo/assembler/assembly_graph.h"
#include "algo/assembler/kmer_factory.h"

namespace galvorin {
namespace GRAPH {

struct ReadSequence {
  const char* sample;
  const char* name;
  const char* bases;  // not owned
  int32_t start;
  int32_t stop;
  int32_t count;
  bool isRef;
};

class ReadSequenceList {
 public:
  void addSequence(const char* name, const char* sample, const char* bases, int32_t start, int32_t stop,
                   int32_t count, bool isRef) {
    sequences.push_back(ReadSequence{sample, name, bases, start, stop, count, isRef});
  }
  // Cuts bases[from, to) at every 'N' and every base of quality below minBaseQuality;
  // keeps the pieces of at least minLength bases. `bases` and `qualities` are indexed by
  // read offset.
  void addReadSegments(const char* sample, const char* name, const char* bases, const char* qualities,
                       int32_t from, int32_t to);

  int32_t minLength = 0;
  int32_t minBaseQuality = 0;
  int32_t maxLength = 0;
  int64_t totalLength = 0;
  int32_t count = 0;
  std::vector<ReadSequence> sequences;
};

struct KmerOccurrence {
  const ReadSequence* sequence;
  int32_t offset;
};
struct KmerThreadingInfo {
  int32_t kmerSize = 0;
  std::vector<KmerOccurrence> occurrences;
};

class ReadSequenceKmerGraphBuilder {
 public:
  using Vertex = SeqKmerGraph::Vertex;

  ReadSequenceKmerGraphBuilder(KMerFactory* factory, ReadSequenceList* list, int32_t kmerSize,
                               bool startAtKnownVertex, bool debug, int32_t minBaseQuality,
                               int32_t singleSampleCapacity, bool allowRefRepeats);
  ~ReadSequenceKmerGraphBuilder();
  ReadSequenceKmerGraphBuilder(const ReadSequenceKmerGraphBuilder&) = delete;
  ReadSequenceKmerGraphBuilder& operator=(const ReadSequenceKmerGraphBuilder&) = delete;

  // Null when the reference repeats a k-mer and repeats are not allowed.
  SeqKmerGraph* buildGraph(int32_t* vertexIdCounter, int debugFlags);
  // Every distinct k-mer is one vertex; never null.
  SeqKmerGraph* buildDeBruijnGraph(int32_t* vertexIdCounter, int debugFlags);

  void collectKmerOccurrences(const std::vector<int32_t>& slotOfKmer, std::vector<KmerThreadingInfo>& buckets,
                              int32_t nonRefShift) const;
  void getInvEvidence(const std::set<int>& excluded, KmerThreadingInfo& info) const;
  std::string toString() const { return "ReadThreadingAssembler{kmerSize=" + std::to_string(kmerSize) + "}"; }

  // Read after a build by the complexity test of the driver.
  std::vector<int32_t> repeatCount;
  std::vector<Vertex*> kmerVertex;
  bool countBackwards = true;
  bool countThroughBranches = false;

  // Successor-cache statistics of preparation (read sequences only).
  uint64_t cacheHits = 0;
  uint64_t cacheLookups = 0;

 private:
  // A sequence's k-mer ids are the stretch [first, first + count) of `kmerIds`, which
  // holds every sequence's ids in one buffer.
  struct SequenceKmers {
    const ReadSequence* sequence;
    size_t first;
    size_t count;
  };
  struct SampleGroup {
    const char* sample;
    std::vector<SequenceKmers> sequences;
  };
  const int64_t* idsOf(const SequenceKmers& sk) const { return kmerIds.data() + sk.first; }

  void prepare();
  void clearSamples();
  bool countRepeats();
  SeqKmerGraph* thread(int32_t* vertexIdCounter, int debugFlags, SeqKmerGraph* g);
  void threadSequence(SeqKmerGraph& g, const SequenceKmers& sk);
  Vertex* newVertex(SeqKmerGraph& g, int64_t id);
  Vertex* extendChain(SeqKmerGraph& g, Vertex* u, int64_t x, const ReadSequence& s);
  void countBackward(const ReadSequence& s, Vertex* v, const Kmer* k, int32_t o);

  int32_t kmerSize;
  int32_t singleSampleCapacity;
  KMerFactory* factory;
  int32_t dumpCounter = 0;
  ReadSequenceList* list;
  std::vector<uint64_t> repeatMarks;
  int32_t refSourceKmerId = -1;
  bool allowRefRepeats;
  bool startAtKnownVertex;
  bool mergeAnyVertex = false;
  std::vector<SampleGroup> samples;
  std::vector<int64_t> kmerIds;
};

}  // namespace GRAPH
}  // namespace galvorin
