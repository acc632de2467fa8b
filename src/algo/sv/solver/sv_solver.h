// SVSolver's breakend model: single breakends (an anchor base and a dot, "G." or ".G",
// with unaligned bases between them) whose assembled haplotypes describe one junction
// from both sides are paired into adjacencies, and a paired breakend is written as a
// mate-bracket allele. The algorithm (sv_solver.cpp) loads the breakends of a VCF,
// solves them with these functions and writes the VCF again.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace galvorin {
namespace svsolver {

struct Adjacency;

struct Breakend {
  std::string contig;
  uint32_t pos = 0;  // 0-based VCF position of the record
  uint32_t end = 0;
  std::string allele;    // the ALT text
  std::string hap;       // unaligned bases first, then the aligned part away from the junction
  std::string cigar;     // of the aligned part, possibly empty
  int32_t alleleIndex = 0;
  int32_t side = 0;      // 0: the allele begins with '.', 1: it ends with '.'
  int32_t altDepth = -1;

  int32_t inserted() const { return static_cast<int32_t>(allele.size()) - 2; }
  bool operator<(const Breakend& o) const;
};

using BreakendMap = std::map<Breakend, const Adjacency*>;

struct Adjacency {
  int32_t overlap = 0;
  int32_t junctionOffset = 0;  // > 0 shared aligned bases, < 0 bases of neither part
  int32_t firstOffset = 0, secondOffset = 0;
  const Breakend* first = nullptr;
  const Breakend* second = nullptr;
};

struct Settings {
  int64_t repeatCopies = 3, repeatSpan = 20, repeatUnit = 6;
  int64_t minSupport = 2, minMatch = 20, seedCap = 20, maxInsertion = 30, maxOverlap = 50;
};

// IUPAC complement of the 16 nucleotide codes "=ACMGRSVTWYHKDBN"; any other byte is '='.
char complement(char c);
std::string reverseComplement(const std::string& s);

// The haplotype of a breakend from its allele, side and BNDHAP item (before any '|').
std::string breakendHaplotype(const std::string& allele, int side, const std::string& item);
// A haplotype that starts with a short unit repeated over most of its length.
bool isTandemRepeat(const std::string& hap, const Settings& s);
// The reference length of the d aligned bases next to b's junction, from its CIGAR.
int32_t shift(const Breakend& b, int32_t d);

// Where each seed-length run of bases stands inside the search window of a breakend, for
// any seed: the breakends in map order, each hit as (breakend ordinal, position), sorted.
// Built once per solve and only read by the chunks, so each breakend's seed is looked up
// instead of searched for in every later haplotype.
class SeedIndex {
 public:
  SeedIndex(const BreakendMap& map, const Settings& s);
  using Hit = std::pair<uint32_t, uint32_t>;
  const std::vector<Hit>* find(const std::string& seed) const;
  const Breakend& at(uint32_t ordinal) const { return *order_[ordinal]; }

 private:
  std::vector<const Breakend*> order_;
  std::unordered_map<std::string_view, std::vector<Hit>> hits_;
};

// Every adjacency of the breakends in [first, last) (`firstOrdinal` the position of
// `first` in the map) with any breakend from itself to the end of the map, appended to
// `out` in search order: by the second breakend in map order, then seed position.
void solveChunk(const SeedIndex& index, BreakendMap::const_iterator first, BreakendMap::const_iterator last,
                uint32_t firstOrdinal, const Settings& s, std::vector<Adjacency>& out);
// The same over the whole map.
void solveAll(const BreakendMap& map, const Settings& s, std::vector<Adjacency>& out);
// Ranks the adjacencies (overlap, then both breakends in map order; stable) and gives
// each breakend of the map at most one. With `dump`, every ranked adjacency is printed.
void assign(std::vector<Adjacency>& adjacencies, BreakendMap& map, std::FILE* dump);
// The mate-bracket allele of breakend p paired by a.
std::string pairedAllele(const Breakend& p, const Adjacency& a);

}  // namespace svsolver
}  // namespace galvorin
