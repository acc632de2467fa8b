/*
 * Checks a GQBlock's one-line text form, the merge of two blocks, and the conversion to and from a
 * VCF record. A block covers the half-open, 0-based range [start, end) with a depth, GQ and base
 * per position, while printed positions are 1-based. The tests keep three states apart: unset
 * (start beyond end), set but empty (start equals end) and filled. blk() builds inputs and
 * describe() turns results into short strings, so that expected outcomes fit in tables.
 */
#include "readdata/vcf/gq_block.h"

#include <gtest/gtest.h>

#include <climits>
#include <numeric>

#include "readdata/vcf/vcf_record.h"
#include "support/vcf_test_util.h"

namespace galvorin {
namespace {

using vcftest::TempDir;

// A block whose per-position values are the positions themselves, so the tests can
// tell which entries survived a cut, a truncation or a join.
GQBlock blk(uint32_t s, uint32_t e, int low = 20) {
  GQBlock b;
  b.start = s;
  b.end = e;
  // With s > e only the bounds are set, which leaves the block unset; s == e gives a set block
  // without entries.
  if (s <= e) {
    b.lowGQ = low;
    b.highGQ = low + 10;
    for (uint32_t p = s; p < e; ++p) {
      b.GQs.push_back(static_cast<int>(p));
      b.DPs.push_back(static_cast<int>(p));
      b.refBases.push_back("ACGT"[p % 4]);
    }
    b.minPL = {0, low, 10 * low};
  }
  return b;
}

std::string describe(const GQBlock& b) {
  if (!b.isSet()) return "unset(" + std::to_string(b.start) + "," + std::to_string(b.end) + ")";
  std::string s = "[" + std::to_string(b.start) + "," + std::to_string(b.end) + ") gq=" + std::to_string(b.lowGQ);
  if (!b.GQs.empty()) s += " " + std::to_string(b.GQs.front()) + ".." + std::to_string(b.GQs.back());
  // Each per-position list must still have one entry per position, which a cut applied to only
  // some of the lists would break.
  EXPECT_EQ(b.GQs.size(), b.end - b.start);
  EXPECT_EQ(b.DPs.size(), b.GQs.size());
  EXPECT_EQ(b.refBases.size(), b.GQs.size());
  return s;
}

TEST(GQBlockTest, WriteFormatCases) {
  struct Case {
    const char* name;
    GQBlock block;
    const char* line;
  };
  GQBlock example;
  example.lowGQ = 20;
  example.highGQ = 30;
  example.start = 100;
  example.end = 105;
  // Bases are written as a letter and the number of further repeats, A2CG for AAACG, while numbers
  // are written as value x total count, 10x2+11x3 for 10,10,11,11,11. A value that occurs once has
  // no count.
  example.refBases = {'A', 'A', 'A', 'C', 'G'};
  example.DPs = {10, 10, 11, 11, 11};
  example.GQs = {25, 25, 25, 26, 27};
  example.minPL = {0, 30, 300};
  GQBlock single = blk(41, 42, 40);
  single.DPs = {7};
  single.GQs = {40};
  single.minPL = {0, 40, 400};
  GQBlock twelve = blk(0, 12);
  twelve.refBases.assign(12, 'T');
  twelve.GQs.assign(12, 5);
  twelve.DPs.assign(12, 3);
  twelve.minPL.clear();
  GQBlock empty;
  // This block is set but covers nothing: it still has a line, with length 0, GQ bounds -1 and
  // blank fields between the tabs.
  empty.makeEmpty(250);
  const Case cases[] = {
      {"example", example, "#FGQB\t5\t20\t30\tchr1\t101\tA2CG\t10x2+11x3\t25x3+26+27\t0,30,300\n"},
      {"one position", single, "#FGQB\t1\t40\t50\tchr1\t42\tC\t7\t40\t0,40,400\n"},
      {"twelve equal bases, no PL", twelve, "#FGQB\t12\t20\t30\tchr1\t1\tT11\t3x12\t5x12\t\n"},
      {"empty set block", empty, "#FGQB\t0\t-1\t-1\tchr1\t251\t\t\t\t\n"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.file("b.txt");
    std::string text = vcftest::writeVia(path, [&](IOHandle* out) { EXPECT_TRUE(writeGQBlock(out, c.block, "chr1")); });
    EXPECT_EQ(text, c.line);
    // Reads back identically, whatever the target block held before.
    vcftest::writeText(path, text + "chr1\t1\n");
    auto in = vcftest::openRead(path);
    GQBlock back = blk(7, 9);
    char contig[16];
    ASSERT_TRUE(readGQBlock(back, in.get(), contig, sizeof contig));
    EXPECT_STREQ(contig, "chr1");
    EXPECT_EQ(back.lowGQ, c.block.lowGQ);
    EXPECT_EQ(back.highGQ, c.block.highGQ);
    EXPECT_EQ(back.start, c.block.start);
    EXPECT_EQ(back.end, c.block.end);
    EXPECT_EQ(back.refBases, c.block.refBases);
    EXPECT_EQ(back.DPs, c.block.DPs);
    EXPECT_EQ(back.GQs, c.block.GQs);
    EXPECT_EQ(back.minPL, c.block.minPL);
    char rest[8] = {};
    EXPECT_EQ(in->read(rest, 7), 7);
    EXPECT_STREQ(rest, "chr1\t1\n");
  }
}

TEST(GQBlockTest, UnsetBlockHasNoLine) {
  TempDir dir;
  GQBlock none;
  // Puts start beyond end, so the block is unset; writing it succeeds and produces no bytes.
  none.start = ~0u;
  std::string text = vcftest::writeVia(dir.file("u.txt"), [&](IOHandle* out) { EXPECT_TRUE(writeGQBlock(out, none, "c")); });
  EXPECT_EQ(text, "");
}

TEST(GQBlockTest, OtherLineLeavesStreamAndGivesEmptyBlock) {
  TempDir dir;
  // Near misses of the tag, one shorter and one longer, an ordinary record and an empty input:
  // none is an error, and bytes looked at while matching must be given back, so the stream still
  // stands at 0. The block becomes empty at its former end, 200, and the contig name is cleared.
  const char* texts[] = {"chr1\t100\t.\tA\n", "#FGQ\n", "#FGQBX\t1\n", ""};
  for (const char* t : texts) {
    SCOPED_TRACE(t);
    std::string path = dir.file("o.txt");
    vcftest::writeText(path, t);
    auto in = vcftest::openRead(path);
    GQBlock b = blk(100, 200);
    char contig[16] = "old";
    ASSERT_TRUE(readGQBlock(b, in.get(), contig, sizeof contig));
    EXPECT_EQ(describe(b), "[200,200) gq=-1");
    EXPECT_TRUE(b.minPL.empty());
    EXPECT_STREQ(contig, "");
    EXPECT_EQ(in->seek(0, SEEK_CUR), 0);
  }
}

TEST(GQBlockTest, MalformedLines) {
  struct Case {
    const char* name;
    std::string line;
  };
  // The header promises 5 positions, so depths, GQs and bases must each expand to exactly 5:
  // 10x2+11x2 gives 4, A2C gives 4 and A2CGG gives 6.
  const std::string head = "#FGQB\t5\t20\t30\tchr1\t101\t";
  const Case cases[] = {
      {"depth runs one short", head + "A2CG\t10x2+11x2\t25x3+26+27\t0,30,300\n"},
      {"GQ runs one more", head + "A2CG\t10x2+11x3\t25x3+26+27+28\t0,30,300\n"},
      {"GQ runs far too many", head + "A2CG\t10x2+11x3\t25x300\t0,30,300\n"},
      {"bases one short", head + "A2C\t10x2+11x3\t25x3+26+27\t0,30,300\n"},
      {"bases one more", head + "A2CGG\t10x2+11x3\t25x3+26+27\t0,30,300\n"},
      {"space after length", "#FGQB\t5 \t20\t30\tchr1\t101\tA2CG\t10x2+11x3\t25x3+26+27\t0\n"},
      {"negative length", "#FGQB\t-1\t20\t30\tchr1\t101\t\t\t\t\n"},
      {"contig too long", "#FGQB\t5\t20\t30\tchromosome_one\t101\tA2CG\t10x2+11x3\t25x3+26+27\t0\n"},
      {"end of input inside contig", "#FGQB\t5\t20\t30\tchr"},
      {"depth runs not ended by tab", head + "A2CG\t10x2+11x3\n"},
      {"end of input inside PL", head + "A2CG\t10x2+11x3\t25x3+26+27\t0,30,300"},
      {"end of input before PL", head + "A2CG\t10x2+11x3\t25x3+26+27\t"},
      {"garbage after PL", head + "A2CG\t10x2+11x3\t25x3+26+27\t0,30,300x\n"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.file("m.txt");
    vcftest::writeText(path, c.line);
    auto in = vcftest::openRead(path);
    GQBlock b;
    // Room for 11 characters and the NUL: "chr1" fits, the 14 of "chromosome_one" do not.
    char contig[12];
    EXPECT_FALSE(readGQBlock(b, in.get(), contig, sizeof contig));
  }
}

TEST(GQBlockTest, ReadIntegerAndRunLengths) {
  TempDir dir;
  std::string path = dir.file("i.txt");
  vcftest::writeText(path, "-42x+7\t");
  auto in = vcftest::openRead(path);
  // 0 means that no character is pending. The character that ended the number is already off the
  // stream and is kept only in la.
  int la = 0;
  EXPECT_EQ(readInteger(in.get(), la), -42);
  EXPECT_EQ(la, 'x');
  la = 0;  // the pending 'x' is consumed; '+' is read as the sign
  EXPECT_EQ(readInteger(in.get(), la), 7);
  EXPECT_EQ(la, '\t');

  vcftest::writeText(path, "3+4x2\t");
  in = vcftest::openRead(path);
  // The list's size on entry is the number of values expected; the runs 3 and 4x2 fill exactly 3.
  std::vector<int> list(3);
  ASSERT_TRUE(readRunLengths(in.get(), list));
  EXPECT_EQ(list, (std::vector<int>{3, 4, 4}));
}

TEST(GQBlockTest, MergeCases) {
  struct Case {
    const char* name;
    GQBlock b1, b2;
    const char* want1;
    const char* want2;
  };
  const uint32_t none = ~0u;
  // In a hand over, b2 takes b1's content and b1 becomes an empty block at b2's former end. For
  // [100,300) and [150,250), b1 is first truncated to 250, then b2 becomes [100,250) and b1
  // [250,250). Cutting b2 moves its start up to b1's end, or to b1's start when b1 is unset, and
  // leaves b1 alone. Bands are the same when both blocks were built with the same `low`.
  const Case cases[] = {
      // b2 set, b1 unset
      {"no open block: hand over", blk(none, 0), blk(100, 200), "[200,200) gq=-1", "unset(4294967295,0)"},
      {"unset b1 before b2: nothing", blk(50, 10), blk(100, 200), "unset(50,10)", "[100,200) gq=20 100..199"},
      {"unset b1 inside b2: cut b2", blk(150, 0), blk(100, 200), "unset(150,0)", "[150,200) gq=20 150..199"},
      // b2 set, b1 set
      {"b1 after b2: hand over", blk(300, 400), blk(100, 200), "[200,200) gq=-1", "[300,400) gq=20 300..399"},
      {"b2 inside b1: truncate and hand over", blk(100, 300), blk(150, 250), "[250,250) gq=-1",
       "[100,250) gq=20 100..249"},
      {"apart: nothing", blk(100, 150), blk(200, 250), "[100,150) gq=20 100..149", "[200,250) gq=20 200..249"},
      {"overlap, other band: cut b2", blk(100, 200, 20), blk(150, 250, 30), "[100,200) gq=20 100..199",
       "[200,250) gq=30 200..249"},
      {"overlap, same band: join", blk(100, 200), blk(150, 250), "[250,250) gq=-1", "[100,250) gq=20 100..249"},
      {"touching, same band: join", blk(100, 200), blk(200, 250), "[250,250) gq=-1", "[100,250) gq=20 100..249"},
      {"touching, other band: cut by 0", blk(100, 200, 20), blk(200, 250, 30), "[100,200) gq=20 100..199",
       "[200,250) gq=30 200..249"},
      // b2 unset, b1 unset
      {"both unset, e2 <= e1: hand over", blk(500, 400), blk(300, 100), "[100,100) gq=-1", "unset(500,400)"},
      {"both unset, s1 < s2: nothing", blk(200, 50), blk(300, 100), "unset(200,50)", "unset(300,100)"},
      {"both unset, otherwise: hand over", blk(400, 50), blk(300, 100), "[100,100) gq=-1", "unset(400,50)"},
      // b2 unset, b1 set
      {"unset b2 ends before b1: hand over", blk(100, 200), blk(300, 50), "[50,50) gq=-1", "[100,200) gq=20 100..199"},
      {"unset b2 ends after b1: nothing", blk(100, 200), blk(300, 250), "[100,200) gq=20 100..199", "unset(300,250)"},
      {"unset b2 ends inside b1: truncate", blk(100, 200), blk(300, 150), "[100,150) gq=20 100..149",
       "unset(300,150)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GQBlock b1 = c.b1, b2 = c.b2;
    mergeGQBlock(b1, b2);
    EXPECT_EQ(describe(b1), c.want1);
    EXPECT_EQ(describe(b2), c.want2);
  }
}

TEST(GQBlockTest, JoinTakesElementwiseSmallerPLs) {
  GQBlock b1 = blk(100, 200), b2 = blk(200, 250);
  b1.minPL = {0, 50, 90};
  // The minimum is taken entry by entry, so the result can mix both blocks: 0 and 90 come from b1,
  // 40 from b2.
  b2.minPL = {3, 40, 95};
  mergeGQBlock(b1, b2);
  EXPECT_EQ(b2.minPL, (std::vector<int32_t>{0, 40, 90}));
  GQBlock c1 = blk(100, 200), c2 = blk(200, 250);
  // c1 has three PLs and this has two, so the entries cannot be paired and the join throws.
  c2.minPL = {0, 1};
  EXPECT_THROW(mergeGQBlock(c1, c2), std::runtime_error);
}

TEST(GQBlockTest, ConvertToRecord) {
  struct Case {
    std::vector<int32_t> dps, pls;
    const char* sample;
  };
  // DP is the median depth: 5,7,8,9 gives the upper middle 8, not the mean 7.25. GQ is the gap
  // between the two smallest PLs, capped at 99: 60 - 3 = 57, and 120 becomes 99. Two PLs mean a
  // haploid call, written 0 instead of 0/0.
  const Case cases[] = {
      {{5, 9, 7, 8}, {0, 30, 300}, "0/0:8:30:5:0,30,300"},
      {{5}, {0, 0, 50}, "0/0:5:0:5:0,0,50"},
      {{5}, {3, 60, 900}, "0/0:5:57:5:3,60,900"},
      {{5}, {0, 120, 1200}, "0/0:5:99:5:0,120,1200"},
      {{6, 6}, {0, 20}, "0:6:20:6:0,20"},
  };
  for (const Case& c : cases) {
    GQBlock b = blk(1000, 1000 + static_cast<uint32_t>(c.dps.size()));
    b.refBases[0] = 'a';
    b.DPs.clear();
    for (int32_t d : c.dps) b.DPs.push_back(d);
    b.minPL = c.pls;
    VCFRecord r;
    // Stands for data left from an earlier use of the record; conversion must clear it, as the
    // expected INFO holds only END.
    r.addInfo("STALE", 1);
    convertGQBlock(r, b, "chr2", "S");
    std::string text;
    r.format(text, {"S"});
    // END needs no +1: the exclusive 0-based end is the same number as the inclusive 1-based last
    // position.
    EXPECT_EQ(text, "chr2\t1001\t.\tA\t<NON_REF>\t.\t.\tEND=" + std::to_string(b.end) + "\tGT:DP:GQ:MIN_DP:PL\t" +
                        c.sample + "\n");
    EXPECT_EQ(r.end, static_cast<int32_t>(b.end));
    // The record is made from the block without changing it.
    EXPECT_EQ(b.DPs, c.dps);
  }
  GQBlock dot = blk(0, 1);
  // A '.' base has to come out as N in REF, just as 'a' above comes out in upper case.
  dot.refBases[0] = '.';
  VCFRecord r;
  convertGQBlock(r, dot, "c", "S");
  std::string text;
  r.format(text, {"S"});
  EXPECT_EQ(text.substr(0, 10), "c\t1\t.\tN\t<N");
}

// The line formatted straight from a block is the one its record prints, over the
// bases REF can print from, PL lists of every size (none, haploid, diploid, triploid,
// a missing INT_MAX value, equal minima), positions past INT_MAX, an empty contig and
// sample lists with the block's sample absent, alone, first, later or twice.
TEST(GQBlockTest, FormattedLineEqualsTheRecordLine) {
  struct Case {
    uint32_t start, end;
    char base;
    std::vector<int32_t> dps, pls;
  };
  const Case cases[] = {
      {1000, 1004, 'a', {5, 9, 7, 8}, {0, 30, 300}},
      {0, 1, 'C', {0}, {0, 0, 50}},
      {7, 9, '.', {3, 3}, {3, 60, 900}},
      {20, 21, 'n', {12}, {0, 120, 1200}},
      {5, 6, 'g', {6}, {0, 20}},
      {5, 6, 'T', {6}, {}},
      {5, 8, 't', {1, 40, 2}, {0, 2147483647, 4, 17}},
      {2, 3, 'A', {4}, {0, 7, 90, 4, 11, 300}},
      {3000000000u, 3000000002u, 'G', {30, 31}, {0, 99, 990}},
  };
  const std::vector<std::vector<std::string>> columns = {{}, {"S"}, {"S", "T"}, {"T", "S"}, {"T"}, {"S", "S"}};
  for (const Case& c : cases)
    for (const std::string contig : {"chr2", ""})
      for (const std::vector<std::string>& cols : columns) {
        GQBlock b;
        b.start = c.start;
        b.end = c.end;
        b.lowGQ = 0;
        b.highGQ = 1;
        // One base is enough even for the longer blocks, because REF prints only the first.
        b.refBases.assign(1, c.base);
        for (int32_t d : c.dps) {
          b.DPs.push_back(d);
          b.GQs.push_back(0);
        }
        b.minPL = c.pls;
        std::string direct;
        formatGQBlock(direct, b, contig, "S", cols);
        VCFRecord r;
        convertGQBlock(r, b, contig, "S");
        std::string viaRecord;
        r.format(viaRecord, cols);
        EXPECT_EQ(direct, viaRecord) << "block at " << c.start << ", contig '" << contig << "', " << cols.size()
                                     << " columns";
      }
  // Appended, not replacing.
  GQBlock one = blk(10, 11, 30);
  std::string line = "x";
  formatGQBlock(line, one, "c", "S", {"S"});
  EXPECT_EQ(line, "xc\t11\t.\tG\t<NON_REF>\t.\t.\tEND=11\tGT:DP:GQ:MIN_DP:PL\t0/0:10:30:10:0,30,300\n");
}

TEST(GQBlockTest, ParsePrintedRecord) {
  GQBlock b;
  // The range has to be set first, since it decides how many entries are made: 104 - 99 = 5 copies
  // of DP 12 and GQ 35. MIN_DP 10 does not show in the depths, and the bases, which the sample
  // text does not hold, become '.'.
  b.start = 99;
  b.end = 104;
  parseGQBlock(b, "GT:DP:GQ:MIN_DP:PL", "0/0:12:35:10:0,35,400");
  EXPECT_EQ(b.DPs, std::vector<int32_t>(5, 12));
  EXPECT_EQ(b.GQs, std::vector<int32_t>(5, 35));
  EXPECT_EQ(b.minPL, (std::vector<int32_t>{0, 35, 400}));
  EXPECT_EQ(b.refBases, std::vector<char>(5, '.'));
  EXPECT_EQ(b.lowGQ, 35);
  EXPECT_EQ(b.highGQ, 35);

  GQBlock bad;
  bad.start = 0;
  bad.end = 2;
  // The first sample ends before its GQ and has no PL; the second has neither DP nor GQ.
  EXPECT_THROW(parseGQBlock(bad, "GT:DP:GQ", "0/0:5"), std::runtime_error);
  EXPECT_THROW(parseGQBlock(bad, "GT:PL", "0/0:0,1,2"), std::runtime_error);
}

}  // namespace
}  // namespace galvorin
