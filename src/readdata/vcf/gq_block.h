// GQBlock: a gVCF reference-confidence block, a run of positions [start, end) whose
// genotype quality lies in one band [lowGQ, highGQ).
//
// States (every reader and the merge leave a block in one of them):
//   holding positions  start < end; GQs, DPs and refBases have end - start entries;
//   empty set          start == end, band -1/-1, empty lists (a position without content);
//   unset              end < start (unsigned); engines mark "no block" with start = ~0u.
//
// Blocks that touch a shard edge are kept open and stored between pieces as one
// temporary text line (tab-separated, newline-ended):
//   #FGQB  length  lowGQ  highGQ  contig  pos(1-based)  refBases  DPs  GQs  minPL
// refBases: each run of equal bytes as the byte plus the number of further repeats
// when longer than one ("AAACG" -> "A2CG"); DPs and GQs: runs "v" or "vxN" joined by
// '+' ("10x2+11x3"); minPL: values joined by ','. Empty lists print nothing.
//
// Thread-safety: none; a block belongs to one engine or writer at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace galvorin {

class IOHandle;
class VCFRecord;

struct GQBlock {
  int32_t lowGQ = -1;
  int32_t highGQ = -1;
  uint32_t start = 0;
  uint32_t end = 0;
  std::vector<int32_t> minPL;
  std::vector<int32_t> GQs;
  std::vector<int32_t> DPs;
  std::vector<char> refBases;

  bool isSet() const { return start <= end; }
  uint32_t size() const { return isSet() ? end - start : 0; }
  // Empty set block at `at`.
  void makeEmpty(uint32_t at);
};

// Prints the temporary line; true when the stream reports no error. An unset block
// has no line (its length cannot be written); nothing is printed for it.
bool writeGQBlock(IOHandle* out, const GQBlock& block, const char* contig);

// Reads one temporary line at the stream's position. False for a malformed line (the
// stream is then left inside it). When the next line is not a temporary line, the
// stream is left where it was and the block becomes an empty set block at its
// former end, with an empty contig.
bool readGQBlock(GQBlock& block, IOHandle* in, char* contig, int contigCapacity);

// Pieces of readGQBlock. lookahead is the pending byte (0 none, -1 end of input).
int readInteger(IOHandle* in, int& lookahead);
// Fills the pre-sized list from "v[xN]+..." runs ended by a tab; false unless the runs
// fill exactly the list.
bool readRunLengths(IOHandle* in, std::vector<int>& list);

// Fills a block from the FORMAT column and one sample column of a printed block
// record; start and end are set by the caller from POS and END. Throws
// std::runtime_error when keys and values do not pair up or DP or GQ is missing.
void parseGQBlock(GQBlock& gqblk, const char* keys, const char* values);

// Joins, trims or hands over two blocks at an edge: b1 is the open (earlier) block, b2
// the one that follows. After a hand-over b2 holds the result and b1 is empty at b2's
// former end. Throws std::runtime_error when a join meets PL lists of different size.
void mergeGQBlock(GQBlock& b1, GQBlock& b2);

// Fills a fresh record for one sample from a block holding at least one position:
// REF the first base, ALT <NON_REF>, INFO END, FORMAT GT:DP:GQ:MIN_DP:PL. Sorts the
// block's DPs and GQs in place; the record's REF points into the block.
void convertGQBlock(VCFRecord& record, GQBlock& block, const std::string& contig, const std::string& sample);

}  // namespace galvorin
