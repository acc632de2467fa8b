// RefSeqTable: the coding transcripts of a refGene-layout text table, answering which
// genes have an exon overlapping a contig range. Loaded once, then read-only (safe to
// query from several threads).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace galvorin {

struct RefSeqTranscript;

struct RefSeqGene {
  int id = 0;  // position in RefSeqTable::genes(); first member by contract
  std::string name;
  std::vector<RefSeqTranscript*> transcripts;  // file order
};

// CDS completeness as the table writes it: "none", "unk", "incmpl", "cmpl".
enum RefSeqCdsStat { kCdsNone = 0, kCdsUnk = 1, kCdsIncmpl = 2, kCdsCmpl = 3 };

struct RefSeqTranscript {
  const char* chrom = nullptr;  // the table's own copy of the contig name
  int txStart = 0;              // 0-based
  int txEnd = 0;                // exclusive
  int cdsStart = 0;
  int cdsEnd = 0;
  int exonCount = 0;
  std::vector<int> exonStarts;  // exactly exonCount values each
  std::vector<int> exonEnds;
  std::vector<int> exonFrames;
  int cdsStartStat = kCdsNone;
  int cdsEndStat = kCdsNone;
  std::string name;
  RefSeqGene* gene = nullptr;
};

class RefSeqTable {
 public:
  RefSeqTable() = default;
  RefSeqTable(const RefSeqTable&) = delete;
  RefSeqTable& operator=(const RefSeqTable&) = delete;

  // Reads the file into an empty table; prints a message and answers false on any
  // failure (the table may then hold part of the file).
  bool load(const char* path);
  // Every kept transcript of `chrom`, in file order, with an exon overlapping
  // [start, end); answers whether any was found.
  bool findTranscripts(const char* chrom, int start, int end, std::vector<RefSeqTranscript*>& out) const;
  // The genes of those transcripts, each once (or once per transcript with `repeat`).
  bool lookup(const char* chrom, int start, int end, std::vector<const RefSeqGene*>& genes, bool repeat) const;

  const std::vector<RefSeqGene*>& genes() const { return genes_; }
  int transcriptCount() const { return transcriptCount_; }
  int exonCount() const { return exonCount_; }

 private:
  std::map<std::string, std::vector<RefSeqTranscript*>> byContig_;
  std::map<std::string, RefSeqGene> byGene_;
  std::vector<RefSeqGene*> genes_;
  std::vector<std::unique_ptr<RefSeqTranscript>> owned_;
  int transcriptCount_ = 0;
  int exonCount_ = 0;
};

// Cuts `text` in place at every ',' and converts every piece with strtol base 10 (the
// piece after a final comma gives a 0). Clears `values` first; returns the count.
size_t parseIntList(char* text, std::vector<int>& values);

}  // namespace galvorin
