/*
 * Checks how an index object is chosen, filled, saved and loaded, for both LinearIndex and Tabix,
 * plus the offset and chunk helpers. An index gets its contig list from setContigs(); a contig's
 * records then go through newContigIndex(), setStart(), add(), finish() and addContigIndex(),
 * which hands the piece to the index. The list and the pieces are separate: listing a contig
 * creates no piece, while adding a piece for an unlisted contig extends the list.
 */
#include "readdata/vcf/genome_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "readdata/vcf/linear_index.h"
#include "readdata/vcf/tabix.h"
#include "support/vcf_test_util.h"

namespace galvorin {
namespace {

using vcftest::TempDir;

// Tells the concrete kind by dynamic_cast; a null pointer also gives "?", so a failed create shows
// up as a mismatch.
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
  // Readers take an existing neighbour first, .idx ahead of .tbi, and fall back on the suffix when
  // there is none; writers go by the suffix alone, so stale.vcf.gz is read through its idx but
  // written with a tbi. Only a final lower-case ".gz" counts: "calls.GZ", "calls.gzip", a ".gz"
  // directory and the bare name "gz" give idx.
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
  // A listed contig without a piece answers null, the same as an unknown name.
  EXPECT_EQ(index.contigIndex("chr1"), nullptr);
  EXPECT_EQ(index.contigIndex("chrX"), nullptr);

  auto* p1 = index.newContigIndex("chr1");
  p1->setStart(0);
  p1->add(10, 11, 20);
  p1->add(12, 13, 40);
  p1->finish();
  index.addContigIndex(p1);
  // chr3 is not in the list given above, so adding its piece appends it with length 0; chr1 is
  // listed and keeps its place after chr2 and its length 100.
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
  // Names are the index's own copies, not the caller's list's.
  EXPECT_NE(index.contigs[1].name, list[1].name);

  // The rejected duplicate stays with the caller, so a unique_ptr holds it; p1 and p3 are not
  // freed here because the index took them.
  std::unique_ptr<GenomeIndex::ContigIndex> again(index.newContigIndex("chr1"));
  EXPECT_THROW(index.addContigIndex(again.get()), std::logic_error);
}

// A writer's index over a reference of many contigs, records on a few: only the
// contigs with a piece are entered in the piece map (a contig without records costs its
// list entry, no map node), whichever kind, whichever contigs hold the records, and
// however the list was given (names copied, or shared with their owner). The saved
// index lists what it did before: every contig in an idx, the pieced ones in order in
// a tbi.
TEST(GenomeIndexTest, OnlyContigsWithAPieceEnterThePieceMap) {
  TempDir dir;
  const int n = 2000;
  struct Case {
    const char* name;
    std::vector<int> pieced;  // positions in the list holding records
  };
  const Case cases[] = {
      {"none", {}},
      {"first", {0}},
      {"last", {n - 1}},
      {"one inside", {n / 2}},
      {"several", {0, 7, n / 2, n - 1}},
  };
  for (const char* kind : {"tbi", "idx"})
    for (bool shared : {false, true})
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(kind) + (shared ? " shared names " : " copied names ") + c.name);
        // The suffix makes createForWriting() pick the kind, and the name differs per combination,
        // so create() later finds only the index saved for this one.
        const std::string path = dir.file(std::string("out.") + c.name + (shared ? ".s" : ".c") +
                                          (std::string(kind) == "tbi" ? ".vcf.gz" : ".vcf"));
        GenomeIndex::Param param;
        param.format = "vcf";
        std::unique_ptr<GenomeIndex> index(GenomeIndex::createForWriting(path.c_str(), param));
        std::shared_ptr<std::vector<std::string>> names = std::make_shared<std::vector<std::string>>();
        for (int i = 0; i < n; ++i) names->push_back("scaffold" + std::to_string(i));
        std::vector<Contig> list;
        for (int i = 0; i < n; ++i) list.push_back(makeContig((*names)[i].c_str(), 100 + i));
        if (shared)
          index->setContigs(list, names);
        else
          index->setContigs(list);
        // Taken while the names exist, for comparison by address further down: equal when the
        // index shares the strings, different when it copied them.
        const char* firstName = list[0].name;
        names.reset();  // the index keeps shared names alive; copied ones never needed them
        list.clear();
        for (int at : c.pieced) {
          const std::string contig = "scaffold" + std::to_string(at);
          GenomeIndex::ContigIndex* piece = index->newContigIndex(contig.c_str());
          piece->setStart(at * 100);
          piece->add(5, 6, at * 100 + 50);
          piece->finish();
          index->addContigIndex(piece);
        }
        EXPECT_EQ(index->contigIndices.size(), c.pieced.size());
        ASSERT_EQ(index->contigs.size(), static_cast<size_t>(n));
        EXPECT_EQ(index->contigs[0].name == firstName, shared);
        EXPECT_STREQ(index->contigs[n - 1].name, ("scaffold" + std::to_string(n - 1)).c_str());
        EXPECT_EQ(contigLength(index->contigs[n - 1]), 100 + n - 1);
        for (int at : {0, 7, n / 2, n - 1}) {
          const bool has = std::count(c.pieced.begin(), c.pieced.end(), at) > 0;
          EXPECT_EQ(index->contigIndex(("scaffold" + std::to_string(at)).c_str()) != nullptr, has) << at;
        }
        // A listed contig given a piece is not listed again.
        EXPECT_EQ(index->contigs.size(), static_cast<size_t>(n));
        vcftest::writeText(path, "");
        ASSERT_TRUE(index->save(path.c_str()));
        std::unique_ptr<GenomeIndex> loaded(GenomeIndex::create(path.c_str(), GenomeIndex::Param{}));
        ASSERT_TRUE(loaded->load(path.c_str()));
        std::vector<std::string> listed;
        for (const Contig& l : loaded->contigs) listed.push_back(l.name);
        std::vector<std::string> want;
        if (std::string(kind) == "idx")
          for (int i = 0; i < n; ++i) want.push_back("scaffold" + std::to_string(i));
        else
          for (int at : c.pieced) want.push_back("scaffold" + std::to_string(at));
        EXPECT_EQ(listed, want);
        // Each piece got one add(), so the record count equals the number of pieces.
        EXPECT_EQ(loaded->recordCount, c.pieced.size());
        EXPECT_EQ(loaded->contigIndices.size(), c.pieced.size());
      }
}

// A piece for a contig the list lacks lists it at the end, once, and a list made from
// the index's own list keeps its names valid.
TEST(GenomeIndexTest, UnlistedPieceIsListedOnceAndOwnListCanBeGivenBack) {
  Tabix index(GenomeIndex::Param{});
  index.setContigs({makeContig("chr1", 10), makeContig("chr2", 20)});
  auto* p = index.newContigIndex("chrM");
  p->finish();
  index.addContigIndex(p);
  // The copied Contigs still point at names the index owns, so setContigs() must take its new
  // copies before it lets the old ones go. Pieces survive the new list: chrM is still counted at
  // the end.
  index.setContigs(std::vector<Contig>(index.contigs));
  ASSERT_EQ(index.contigs.size(), 3u);
  EXPECT_STREQ(index.contigs[2].name, "chrM");
  EXPECT_STREQ(index.contigs[0].name, "chr1");
  auto* q = index.newContigIndex("chr2");
  q->finish();
  index.addContigIndex(q);
  EXPECT_EQ(index.contigs.size(), 3u);
  EXPECT_EQ(index.contigIndices.size(), 2u);
}

TEST(GenomeIndexTest, OffsetTranslationAndChunkMerge) {
  BlockMap map = {{100, 500}, {300, 900}};
  // An offset keeps its distance from the last map entry at or before it: 150 lies 50 past 100,
  // which maps to 500, so 550. With an empty map the third argument is added instead: 150 + 7.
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
    // Chunks are sorted by begin and joined when the next begins, after the shift, no later than
    // the previous one ends. With shift 16, 0x10005 and 0x1ffff both give 1 and join, while
    // 0x30000 gives 3 and 0x40000 gives 4, which stay apart. A nested chunk must not shorten the
    // result: {10,100} with {20,30} stays {10,100}.
    mergeChunks(v, c.shift);
    std::vector<std::pair<off_t, off_t>> got;
    for (const Chunk& ch : v) got.emplace_back(ch.begin, ch.end);
    EXPECT_EQ(got, c.out);
  }
}

}  // namespace
}  // namespace galvorin
