#include "algo/calling/edge_block_bases.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "readdata/reference/fasta.h"
#include "readdata/vcf/gq_block.h"
#include "support/temp_files.h"

namespace galvorin {
namespace {

using testing_files::TempDir;

// A reference of one 300-base contig "c1" (seeded ACGT, 60 bases a line), its ".fai"
// beside it.
class EdgeBlockBasesTest : public testing::Test {
 protected:
  void SetUp() override {
    std::mt19937 rng(11);
    for (int i = 0; i < 300; ++i) c1_ += "ACGT"[rng() % 4];
    path_ = write("ref.fa", c1_);
    reference_ = std::make_unique<FAHandle>(path_.c_str());
  }

  std::string write(const std::string& name, const std::string& bases) {
    std::string fa = ">c1\n";
    for (size_t i = 0; i < bases.size(); i += 60) fa += bases.substr(i, 60) + "\n";
    dir_.write(name + ".fai", "c1\t" + std::to_string(bases.size()) + "\t4\t60\t61\n");
    return dir_.write(name, fa);
  }

  // A block of [start, end), band 0-10, depth 0, holding `bases`.
  static GQBlock block(uint32_t start, uint32_t end, const std::string& bases) {
    GQBlock b;
    b.lowGQ = 0;
    b.highGQ = 10;
    b.start = start;
    b.end = end;
    b.minPL = {0, 0, 0};
    b.GQs.assign(end - start, 0);
    b.DPs.assign(end - start, 0);
    b.refBases.assign(bases.begin(), bases.end());
    return b;
  }

  TempDir dir_;
  std::string c1_;
  std::string path_;
  std::unique_ptr<FAHandle> reference_;
};

TEST_F(EdgeBlockBasesTest, ReferenceBasesWaitAsOneAndComeBackWhole) {
  // Held bases to the contig's end, and fewer than the block's positions (the cap).
  for (auto [start, end, held] : {std::tuple{10u, 120u, 110u}, {200u, 300u, 100u}, {0u, 300u, 64u}}) {
    GQBlock b = block(start, end, c1_.substr(start, held));
    const GQBlock whole = b;
    EXPECT_EQ(dropBlockBases(b, *reference_, "c1"), held) << start;
    EXPECT_EQ(b.refBases, std::vector<char>{c1_[start]});
    EXPECT_EQ(b.refBases.capacity(), 1u);
    EXPECT_EQ(b.start, whole.start);
    EXPECT_EQ(b.end, whole.end);
    EXPECT_EQ(b.GQs, whole.GQs);
    restoreBlockBases(b, held, *reference_, "c1");
    EXPECT_EQ(b.refBases, whole.refBases) << start;
  }
}

TEST_F(EdgeBlockBasesTest, BasesTheReferenceDoesNotGiveStay) {
  std::string dotted = c1_.substr(50, 40);
  dotted[17] = '.';  // a position taken from a printed record
  std::string other = c1_.substr(50, 40);
  other[39] = other[39] == 'A' ? 'C' : 'A';
  std::string lower = c1_.substr(50, 40);
  lower[0] = static_cast<char>(lower[0] + 32);
  struct Case {
    const char* what;
    GQBlock b;
    const char* contig;
  } cases[] = {
      {"a '.' among them", block(50, 90, dotted), "c1"},
      {"a different last base", block(50, 90, other), "c1"},
      {"a lower-case base", block(50, 90, lower), "c1"},
      {"one base only", block(50, 90, c1_.substr(50, 1)), "c1"},
      {"no base", block(50, 50, ""), "c1"},
      {"past the contig's end", block(280, 320, c1_.substr(280) + std::string(20, 'A')), "c1"},
      {"an unknown contig", block(50, 90, c1_.substr(50, 40)), "c9"},
  };
  for (Case& c : cases) {
    const std::vector<char> before = c.b.refBases;
    EXPECT_EQ(dropBlockBases(c.b, *reference_, c.contig), 0u) << c.what;
    EXPECT_EQ(c.b.refBases, before) << c.what;
    restoreBlockBases(c.b, 0, *reference_, c.contig);
    EXPECT_EQ(c.b.refBases, before) << c.what;
  }
}

// The reason the bases are held at all: a record of the previous shard reaching over
// the edge cuts the block's front, and the block record then starts with the base
// at its new start.
TEST_F(EdgeBlockBasesTest, ACutAfterTheWaitPrintsTheBaseAtTheNewStart) {
  GQBlock tail = block(100, 300, c1_.substr(100));
  const uint32_t held = dropBlockBases(tail, *reference_, "c1");
  ASSERT_EQ(held, 200u);
  restoreBlockBases(tail, held, *reference_, "c1");
  GQBlock behindDeletion;  // covered up to 137: start at the record's end, end at its position
  behindDeletion.start = 137;
  behindDeletion.end = 95;
  mergeGQBlock(behindDeletion, tail);
  ASSERT_EQ(tail.start, 137u);
  std::string line;
  formatGQBlock(line, tail, "c1", "s", {"s"});
  EXPECT_EQ(line.substr(0, 11), std::string("c1\t138\t.\t") + c1_[137] + "\t") << line;
}

TEST_F(EdgeBlockBasesTest, AReferenceThatNoLongerGivesTheBasesIsAnError) {
  GQBlock b = block(200, 300, c1_.substr(200));
  const uint32_t held = dropBlockBases(b, *reference_, "c1");
  ASSERT_EQ(held, 100u);
  const std::string shorter = write("short.fa", c1_.substr(0, 250));
  FAHandle cut(shorter.c_str());
  try {
    restoreBlockBases(b, held, cut, "c1");
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(shorter), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("c1:201-300"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace galvorin
