// The k-mer path graph of the multi-k-mer assembler: a compacted k-mer graph whose nodes
// are only the k-mers where sequences branch or where the reference starts and ends, and
// whose paths carry each unbranched chain's bases. It is made once from the de Bruijn
// graph at the smallest k-mer size and then derived for k+1, k+2, ... from the graph
// before, using the occurrences of the node k-mers in the reference and the reads to
// decide which longer k-mers exist.
//
// Removal is marking: ids of k-mers and paths stay stable until `clear`. The searches
// keep their state in each k-mer's flag word and run on explicit stacks, so neither a
// deep graph nor a cycle can exhaust the thread's stack or hang them.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/assembler/assembly_graph.h"
#include "algo/assembler/haplotype_paths.h"
#include "algo/assembler/kmer_factory.h"
#include "algo/assembler/read_threading.h"

namespace galvorin {
namespace GRAPH {

struct KmerVertex {
  std::vector<int32_t> inPaths;
  std::vector<int32_t> outPaths;
  int32_t refOcc = -1;
  int32_t readOcc = -1;
  // isRef bit 0, not_valid bit 1, S bit 2, E bit 3, visit bits 4-6, pos bits 7-22.
  uint32_t flags = 0xffffu << 7;

  bool isRef() const { return flags & 1u; }
  bool notValid() const { return flags & 2u; }
  bool S() const { return flags & 4u; }
  bool E() const { return flags & 8u; }
  uint32_t visit() const { return (flags >> 4) & 7u; }
  int16_t pos() const { return static_cast<int16_t>(static_cast<uint16_t>((flags >> 7) & 0xffffu)); }
  void setRef(bool b) { setBit(1u, b); }
  void setNotValid(bool b) { setBit(2u, b); }
  void setS(bool b) { setBit(4u, b); }
  void setE(bool b) { setBit(8u, b); }
  void setVisit(uint32_t v) { flags = (flags & ~(7u << 4)) | ((v & 7u) << 4); }
  // Keeps the low 16 bits: positions of 32768 and above read back negative.
  void setPos(int64_t p) {
    flags = (flags & ~(0xffffu << 7)) | ((static_cast<uint32_t>(static_cast<uint64_t>(p)) & 0xffffu) << 7);
  }

 private:
  void setBit(uint32_t bit, bool b) { flags = b ? flags | bit : flags & ~bit; }
};

struct KmerPath {
  std::string seq;  // first base of the start k-mer to the last of the end k-mer
  int32_t startKmer = -1;
  int32_t endKmer = -1;
  bool isRef = false;
  bool notValid = false;
  bool loop = false;
};

class KmerPathGraph {
 public:
  KmerPathGraph() = default;
  virtual ~KmerPathGraph() = default;
  KmerPathGraph(const KmerPathGraph&) = delete;
  KmerPathGraph& operator=(const KmerPathGraph&) = delete;

  // Removes every k-mer and path; occurrence lists stay and are all free again, and so
  // does the storage of the k-mers' path lists and of the paths' strings, for the next
  // graph built here (one assembly builds a graph per k-mer size in two of them).
  void clear(int32_t kmerSize);
  // clear(0) and no reference ends: a new graph's state, with the storage kept.
  void reset() {
    clear(0);
    ref_source = ref_sink = -1;
  }
  int32_t addKmer();
  int32_t newOccurrenceList(int32_t kmerSize);
  // Takes over `seq`'s bases; `seq` is left empty, holding storage of a path cleared
  // before (its capacity is kept for the caller's next path).
  int32_t addPath(int32_t start, int32_t end, std::string& seq, bool isRef);
  void set_refidx_start_end();
  bool hasLoop();
  // Whether a non-reference path between two placed k-mers differs in length from the
  // reference stretch it spans by more than maxIndel (the walk stops at the first). With
  // `longest`, the largest such difference the walk met is kept there (not lowered).
  bool hasLongIndel(int32_t maxIndel, int64_t* longest = nullptr);
  void mergeUnbranchedKmers();
  // The text form to `os`; the path-list check to `err`. Returns the number of errors.
  int32_t dump(std::ostream& os, std::ostream& err) const;

  // Every haplotype: from each k-mer without in-paths to each k-mer without out-paths.
  void enumerateHaplotypes(std::vector<HaplotypeInfo>& out, bool debug) const;
  // The number of haplotypes enumerateHaplotypes would give, saturating at `cap`.
  uint64_t countHaplotypes(uint64_t cap) const;

  int32_t k = 0;
  int32_t ref_source = -1;
  int32_t ref_sink = -1;
  std::vector<KmerVertex> kmers;
  std::vector<KmerPath> paths;
  std::vector<KmerThreadingInfo> occurrenceLists;
  int32_t lastFreeList = -1;

 private:
  std::vector<std::vector<int32_t>> spareLists_;  // cleared k-mers' path lists
  std::vector<std::string> spareSeqs_;            // cleared paths' strings
};

// The first path graph, from the de Bruijn graph the builder made at the smallest size.
void convertKmerGraphToKmerPathGraph(const KMerFactory& factory, const SeqKmerGraph& graph,
                                     KmerPathGraph& kmerPathGraph, const ReadSequenceKmerGraphBuilder& builder);

// `next` rebuilt at k+1 from `prev` at k (whose longer path strings move into `next`).
// Isolated (k+1)-mers are appended to `haps` when keepIsolated is set.
void fixupKmerPathGraph(KmerPathGraph& prev, KmerPathGraph& next, std::vector<HaplotypeInfo>& haps,
                        const std::string& ref, bool keepIsolated, bool debug, bool linkSingleBranches);

}  // namespace GRAPH
}  // namespace galvorin
