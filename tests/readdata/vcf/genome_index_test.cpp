#include "readdata/vcf/genome_index.h"

#include <gtest/gtest.h>

#include <memory>

#include "readdata/vcf/linear_index.h"
#include "readdata/vcf/tabix.h"
#include "support/vcf_test_util.h"

namespace galvorin {
namespace {

using vcftest::TempDir;

const char* kindOf(GenomeIndex* g) {
  if (dynamic_cast<LinearIndex*>(g)) return "idx";
  if (dynamic_cast<Tabix*>(g)) return "tbi";
  return "?";
}

TEST(GenomeIndexTest, ReadersProbeNeighboursWritersFollowCompression) {
  TempDir dir;
  vcftest::writeText(dir.file("both.vcf.gz.idx"), "");
  vcftest::writeText(dir.file("both.vcf.gz.tbi"), "");
  vcftest::writeText(dir.file("tbi.vcf.tbi"), "");
  vcftest::writeText(dir.file("stale.vcf.gz.idx"), "");
  struct Case {
    std::string path;
    const char* reader;
    const char* writer;
  };
  const Case cases[] = {
      {dir.file("both.vcf.gz"), "idx", "tbi"},
      {dir.file("tbi.vcf"), "tbi", "idx"},
      {dir.file("stale.vcf.gz"), "idx", "tbi"},
      {dir.file("calls.vcf.gz"), "tbi", "tbi"},
      {dir.file("calls.vcf"), "idx", "idx"},
      {dir.file("calls.GZ"), "idx", "idx"},
      {dir.file("calls.gzip"), "idx", "idx"},
      {dir.file("data.gz/calls.vcf"), "idx", "idx"},
      {"gz", "idx", "idx"},
  };
  GenomeIndex::Param p;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::unique_ptr<GenomeIndex> r(GenomeIndex::create(c.path.c_str(), p));
    std::unique_ptr<GenomeIndex> w(GenomeIndex::createForWriting(c.path.c_str(), p));
    EXPECT_STREQ(kindOf(r.get()), c.reader);
    EXPECT_STREQ(kindOf(w.get()), c.writer);
  }
}

TEST(GenomeIndexTest, ContigListAndPieces) {
  LinearIndex index(GenomeIndex::Param{});
  std::vector<Contig> list = {makeContig("chr2", 200), makeContig("chr1", 100)};
  index.setContigs(list);
  EXPECT_EQ(index.contigIndex("chr1"), nullptr);
  EXPECT_EQ(index.contigIndex("chrX"), nullptr);

  auto* p1 = index.newContigIndex("chr1");
  p1->setStart(0);
  p1->add(10, 11, 20);
  p1->add(12, 13, 40);
  p1->finish();
  index.addContigIndex(p1);
  auto* p3 = index.newContigIndex("chr3");
  p3->setStart(40);
  p3->finish();
  index.addContigIndex(p3);
  EXPECT_EQ(index.contigIndex("chr1"), p1);
  ASSERT_EQ(index.contigs.size(), 3u);
  EXPECT_STREQ(index.contigs[0].name, "chr2");
  EXPECT_EQ(contigLength(index.contigs[0]), 200);
  EXPECT_STREQ(index.contigs[1].name, "chr1");
  EXPECT_EQ(contigLength(index.contigs[1]), 100);
  EXPECT_STREQ(index.contigs[2].name, "chr3");
  EXPECT_EQ(contigLength(index.contigs[2]), 0);
  EXPECT_EQ(index.recordCount, 2u);
  // Names point into the index's own keys, not into the caller's list.
  EXPECT_EQ(index.contigs[1].name, index.contigIndices.find("chr1")->first.c_str());

  std::unique_ptr<GenomeIndex::ContigIndex> again(index.newContigIndex("chr1"));
  EXPECT_THROW(index.addContigIndex(again.get()), std::logic_error);
}

TEST(GenomeIndexTest, OffsetTranslationAndChunkMerge) {
  BlockMap map = {{100, 500}, {300, 900}};
  EXPECT_EQ(translateOffset(map, 150, 0), 550);
  EXPECT_EQ(translateOffset(map, 350, 0), 950);
  EXPECT_EQ(translateOffset(map, 100, 0), 500);
  EXPECT_EQ(translateOffset(BlockMap(), 150, 7), 157);

  struct Case {
    std::vector<Chunk> in;
    int shift;
    std::vector<std::pair<off_t, off_t>> out;
  };
  const Case cases[] = {
      {{}, 0, {}},
      {{{30, 40}, {10, 20}, {20, 25}, {50, 60}}, 0, {{10, 25}, {30, 40}, {50, 60}}},
      {{{10, 100}, {20, 30}}, 0, {{10, 100}}},
      {{{0x10000, 0x10005}, {0x1ffff, 0x30000}, {0x40000, 0x40001}}, 16, {{0x10000, 0x30000}, {0x40000, 0x40001}}},
  };
  for (const Case& c : cases) {
    std::vector<Chunk> v = c.in;
    mergeChunks(v, c.shift);
    std::vector<std::pair<off_t, off_t>> got;
    for (const Chunk& ch : v) got.emplace_back(ch.begin, ch.end);
    EXPECT_EQ(got, c.out);
  }
}

}  // namespace
}  // namespace galvorin
