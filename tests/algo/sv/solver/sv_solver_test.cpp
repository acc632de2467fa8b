#include "algo/sv/solver/sv_solver.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace galvorin {
namespace svsolver {
namespace {

const char kLeft[] = "ACGTTGCATGCCATAGGATCCAGTTACGATCGGATTACA";   // 39 bases
const char kRight[] = "TTGACCGTAGGCTAACGTTGCAGATCCGATAGCCTAGGA";  // 39 bases

// A side-1 breakend at `pos` whose clipped bases are the start of `partner`.
Breakend side1(const std::string& contig, uint32_t pos, const std::string& aligned, const std::string& clipped) {
  Breakend b;
  b.contig = contig;
  b.pos = b.end = pos;
  b.allele = aligned.substr(aligned.size() - 1) + clipped + ".";
  b.side = 1;
  b.hap = breakendHaplotype(b.allele, 1, aligned);
  b.cigar = std::to_string(aligned.size()) + "M";
  return b;
}
Breakend side0(const std::string& contig, uint32_t pos, const std::string& aligned, const std::string& clipped) {
  Breakend b;
  b.contig = contig;
  b.pos = b.end = pos;
  b.allele = "." + clipped + aligned.substr(0, 1);
  b.side = 0;
  b.hap = breakendHaplotype(b.allele, 0, aligned);
  b.cigar = std::to_string(aligned.size()) + "M";
  return b;
}

std::vector<Adjacency> solve(BreakendMap& map, const Settings& s = Settings()) {
  std::vector<Adjacency> out;
  solveAll(map, s, out);
  return out;
}

TEST(SVSolverCodes, ComplementsAndHaplotypes) {
  EXPECT_EQ(reverseComplement("ACGTMRKYVBHDSWN="), "=NWSHDVBRMYKACGT");
  EXPECT_EQ(complement('a'), '=');
  EXPECT_EQ(complement('X'), '=');
  // Side 0: inserted bases then the aligned part; side 1: reverse complement of both.
  EXPECT_EQ(breakendHaplotype(".TTG", 0, "GCCA"), "TTGCCA");
  EXPECT_EQ(breakendHaplotype("GAA.", 1, "TTG"), "TTCAA");
  EXPECT_EQ(breakendHaplotype("G.", 1, "ACG"), "CGT");
}

TEST(SVSolverCodes, TandemRepeats) {
  const Settings s;
  const std::string tail = "GATTACAGGCTTAACGTA";
  struct Case {
    std::string hap;
    bool repeat;
  };
  const Case cases[] = {
      {std::string(20, 'A') + tail, true},
      {[] { std::string r; for (int i = 0; i < 10; ++i) r += "AC"; return r; }() + tail, true},
      {[] { std::string r; for (int i = 0; i < 9; ++i) r += "AC"; return r; }() + tail, false},  // 18 bases
      {std::string("ACGTTA") + "ACGTTA" + "ACGTTA" + "ACGTTA" + tail, true},                      // 4 x 6
      {std::string("ACGTTA") + "ACGTTA" + "ACGTTA" + tail, false},                                // 3 x 6 = 18
      {std::string("ACGTTAC") + "ACGTTAC" + "ACGTTAC" + "ACGTTAC", false},                        // unit of 7
      {kLeft, false},
      {"AA", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isTandemRepeat(c.hap, s), c.repeat) << c.hap;
}

TEST(SVSolverCodes, ShiftFollowsTheCigarAwayFromTheJunction) {
  Breakend b;
  b.side = 0;
  b.cigar = "3S10M2D5M";  // the first element (at the junction) is not walked
  EXPECT_EQ(shift(b, 4), 4);
  EXPECT_EQ(shift(b, 12), 14);  // 10 M, the 2-base deletion, 2 more M
  b.cigar = "3S2I10M";
  EXPECT_EQ(shift(b, 5), 3);    // the insertion takes 2 of the 5 bases
  b.side = 1;
  b.cigar = "10M2D5M3S";
  EXPECT_EQ(shift(b, 7), -9);  // 5 M, the deletion's 2, 2 of the 10 M
  EXPECT_EQ(shift(b, 6), -8);
  b.cigar = "40M";
  EXPECT_EQ(shift(b, 5), 0);  // fewer than two elements
}

TEST(SVSolverPairs, ExactReverseComplementsPairWithOffsetZero) {
  // A junction chr1:1000 (side 1) | chr2:5000 (side 0) with nothing inserted.
  BreakendMap map;
  map.emplace(side1("chr1", 999, kLeft, std::string(kRight).substr(0, 25)), nullptr);
  map.emplace(side0("chr2", 4999, kRight, std::string(kLeft).substr(15)), nullptr);
  std::vector<Adjacency> adj = solve(map);
  ASSERT_EQ(adj.size(), 1u);
  EXPECT_EQ(adj[0].junctionOffset, 0);
  EXPECT_EQ(adj[0].firstOffset, 0);
  EXPECT_EQ(adj[0].secondOffset, 0);
  EXPECT_EQ(adj[0].overlap, 39 - 15 + 25);  // the left part's bases from 15 on, 25 of the right
  assign(adj, map, nullptr);
  const Breakend& a = map.begin()->first;
  const Breakend& b = std::next(map.begin())->first;
  EXPECT_EQ(pairedAllele(a, *map.begin()->second), "A[chr2:5000[");
  EXPECT_EQ(pairedAllele(b, *std::next(map.begin())->second), "]chr1:1000]T");
}

TEST(SVSolverPairs, ReferenceRejoinsAreDropped) {
  // chr1 bases 0..79 read straight through: 999 | 1000 is the reference itself.
  const std::string seq = std::string(kLeft) + kRight;
  BreakendMap map;
  map.emplace(side1("chr1", 999, seq.substr(0, 40), seq.substr(40, 25)), nullptr);
  map.emplace(side0("chr1", 1000, seq.substr(40), seq.substr(15, 25)), nullptr);
  EXPECT_TRUE(solve(map).empty());
}

TEST(SVSolverPairs, ABreakendMayPairWithItself) {
  // A fold-back: the clipped bases are the reverse complement of the aligned part.
  const std::string aligned = kLeft;
  Breakend b = side1("chr1", 2000, aligned, reverseComplement(aligned).substr(0, 30));
  BreakendMap map;
  map.emplace(b, nullptr);
  std::vector<Adjacency> adj = solve(map);
  ASSERT_FALSE(adj.empty());
  EXPECT_EQ(adj[0].first, adj[0].second);
  assign(adj, map, nullptr);
  ASSERT_NE(map.begin()->second, nullptr);
  EXPECT_NE(pairedAllele(map.begin()->first, *map.begin()->second).find("chr1:2001]"), std::string::npos);
}

TEST(SVSolverPairs, TheLargerOverlapWinsAContestedBreakend) {
  BreakendMap map;
  // b (chr2) pairs with a over 65 bases and with c over fewer (c sees less of it).
  map.emplace(side1("chr1", 999, kLeft, std::string(kRight).substr(0, 25)), nullptr);
  map.emplace(side0("chr2", 4999, kRight, std::string(kLeft).substr(15)), nullptr);
  map.emplace(side1("chr3", 300, std::string(kLeft).substr(10), std::string(kRight).substr(0, 20)), nullptr);
  std::vector<Adjacency> adj = solve(map);
  ASSERT_EQ(adj.size(), 2u);
  char* text = nullptr;
  size_t len = 0;
  std::FILE* dump = open_memstream(&text, &len);
  assign(adj, map, dump);
  std::fclose(dump);
  const std::string lines(text, len);
  std::free(text);
  // Both ranked adjacencies are dumped, the larger first.
  EXPECT_EQ(lines.substr(0, 3), "49\t");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2);
  EXPECT_NE(lines.find("chr1:1000:R"), std::string::npos);
  auto it = map.begin();
  const Adjacency* chr1 = it->second;
  const Adjacency* chr2 = (++it)->second;
  const Adjacency* chr3 = (++it)->second;
  ASSERT_NE(chr1, nullptr);
  EXPECT_EQ(chr1, chr2);
  EXPECT_EQ(chr3, nullptr);  // its partner was taken: it stays free
}

TEST(SVSolverPairs, MinimumMatchAndInsertedBases) {
  // Five inserted bases between the two aligned parts: a negative junction offset, and
  // the paired alleles carry them.
  const std::string ins = "GGATC";
  BreakendMap map;
  map.emplace(side1("chr1", 999, kLeft, ins + std::string(kRight).substr(0, 20)), nullptr);
  map.emplace(side0("chr2", 4999, kRight, std::string(kLeft).substr(20) + ins), nullptr);
  std::vector<Adjacency> adj = solve(map);
  ASSERT_EQ(adj.size(), 1u);
  EXPECT_EQ(adj[0].junctionOffset, -5);
  assign(adj, map, nullptr);
  EXPECT_EQ(pairedAllele(map.begin()->first, *map.begin()->second), "AGGATC[chr2:5000[");
  EXPECT_EQ(pairedAllele(std::next(map.begin())->first, *std::next(map.begin())->second), "]chr1:1000]GGATCT");
  Settings strict;
  strict.minMatch = 70;
  EXPECT_TRUE(solve(map, strict).empty());
}

}  // namespace
}  // namespace svsolver
}  // namespace galvorin
