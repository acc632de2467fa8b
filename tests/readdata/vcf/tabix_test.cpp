/*
 * Checks the tabix index: how records are put into bins and the linear table, how parts are
 * joined, trimmed and folded, and how the .tbi file is saved and loaded. A record goes into the
 * smallest bin that holds it, and a query gathers the chunks of the bins that overlap its range.
 * Loading can be lazy: contigIndex() then reads a contig on first use, and release() must follow
 * each use so the memory can be freed. Damaged files are made by unpacking a good index, changing
 * its bytes and packing it again. The last test lets bcftools read an index that VCFWriter made.
 */
#include "readdata/vcf/tabix.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "readdata/stream/bgzf_handle.h"
#include "readdata/vcf/vcf_header.h"
#include "readdata/vcf/vcf_writer.h"
#include "support/vcf_test_util.h"

namespace galvorin {
namespace {

using vcftest::TempDir;
using Chunks = std::vector<std::pair<off_t, off_t>>;

// The result of query() is not kept: a range without data shows as an empty list.
Chunks chunksOf(const GenomeIndex::ContigIndex& ci, uint32_t s, uint32_t e) {
  std::vector<Chunk> v;
  ci.query(s, e, v);
  Chunks out;
  for (const Chunk& c : v) out.emplace_back(c.begin, c.end);
  return out;
}

// Looks at the stored chunks of one bin, without the merging a query does. find() leaves the map
// unchanged, and an absent bin gives an empty list.
Chunks binChunks(const Tabix::Index& ci, uint32_t bin) {
  Chunks out;
  auto it = ci.bins.find(bin);
  if (it != ci.bins.end())
    for (const Chunk& c : it->second) out.emplace_back(c.begin, c.end);
  return out;
}

// Ends are exclusive: 0 to 1 << 17 just fits a bin of that size, 585, and one base more needs its
// parent, 73. 16383 to 16385 is short but crosses the border at 16384, so no smallest bin holds
// it. The last case is the final window, 4681 + 32767.
TEST(TabixTest, BinsOfRecords) {
  struct Case {
    uint32_t start, end, bin;
  };
  const Case cases[] = {
      {100, 101, 4681},       {16383, 16385, 585},      {0, 1 << 17, 585},      {0, (1 << 17) + 1, 73},
      {0, 1 << 26, 1},        {0, (1 << 26) + 1, 0},    {(1 << 29) - 1, 1 << 29, 4681 + ((1 << 29) - 1) / 16384},
  };
  for (const Case& c : cases) EXPECT_EQ(Tabix::binOf(c.start, c.end), c.bin) << c.start << "-" << c.end;
}

TEST(TabixTest, ChunksFollowBinChanges) {
  Tabix::Index ci("c");
  ci.setStart(0);
  ci.add(100, 101, 10);
  ci.add(200, 201, 20);           // same bin: one chunk grows
  ci.add(300, 16400, 30);         // crosses a window: bin 585
  ci.add(400, 401, 40);           // back to 4681: a new chunk there
  EXPECT_EQ(binChunks(ci, 4681), (Chunks{{0, 20}, {30, 40}}));
  EXPECT_EQ(binChunks(ci, 585), (Chunks{{20, 30}}));
  // One entry per window of 16384 bases, with the offset of the first record that reaches into it.
  // Window 1 gets 20 from the record 300 to 16400, which starts in window 0.
  EXPECT_EQ(ci.linear, (std::vector<off_t>{0, 20}));
  EXPECT_EQ(ci.count, 4);
  // Bin 4681 gives 0 to 20 and 30 to 40, its parent 585 gives 20 to 30. Touching chunks are
  // joined, so the reader gets a single range.
  EXPECT_EQ(chunksOf(ci, 150, 250), (Chunks{{0, 40}}));
  EXPECT_EQ(chunksOf(ci, 16390, 16391), (Chunks{{20, 30}}));
  // Bins are coarse: 585 still answers 20000 (readers filter the lines).
  EXPECT_EQ(chunksOf(ci, 20000, 30000), (Chunks{{20, 30}}));
  // Bin 585 ends at 131072, and the larger bins above it hold nothing here.
  EXPECT_EQ(chunksOf(ci, 200000, 300000), Chunks{});
  EXPECT_THROW(ci.add(399, 400, 50), std::logic_error);

  // A query whose start window lies before the linear base uses the first entry.
  Tabix::Index late("c");
  late.setStart(500);
  late.add(5 * 16384, 5 * 16384 + 1, 600);
  // The linear table begins at the window of the first record, so windows 0 to 4 have no entries.
  EXPECT_EQ(late.linearBase, 5);
  EXPECT_EQ(chunksOf(late, 0, 6 * 16384), (Chunks{{500, 600}}));
}

TEST(TabixTest, RefusesPositionsBeyondTheBinningScheme) {
  Tabix::Index ci("chrBig");
  ci.setStart(0);
  // The last record that fits: its exclusive end may equal 1 << 29. The next one starts there and
  // has no bin.
  ci.add((1u << 29) - 10, 1u << 29, 10);
  try {
    ci.add(1u << 29, (1u << 29) + 1, 20);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("chrBig"), std::string::npos) << e.what();
  }
  // The refused record must leave no trace in the count.
  EXPECT_EQ(ci.count, 1);
}

TEST(TabixTest, JoinTrimAndCompress) {
  Tabix::Index a("c"), b("c");
  a.setStart(0);
  a.add(100, 101, 10);
  a.add(200, 201, 20);
  b.setStart(0);
  b.add(40000, 40001, 5);
  b.add(40100, 40101, 9);
  Tabix::Index joined("c");
  joined.setStart(1000);
  joined.add(a, BlockMap());
  joined.add(b, BlockMap());
  EXPECT_EQ(joined.count, 4);
  EXPECT_EQ(joined.endOffset, 1029);
  // b starts in window 2. Window 1 has no record and takes the offset of the next one, 1020.
  EXPECT_EQ(joined.linear, (std::vector<off_t>{1000, 1020, 1020}));
  EXPECT_EQ(binChunks(joined, 4681), (Chunks{{1000, 1020}}));
  EXPECT_EQ(binChunks(joined, 4683), (Chunks{{1020, 1029}}));
  // The last bin of b, 4681 + 2, is the current one after the join.
  EXPECT_EQ(joined.currentBin, 4683);
  // Drops one record and moves the start to 1010, in the first chunk of the bin as well as in the
  // linear table.
  joined.trim(1, 1010);
  EXPECT_EQ(binChunks(joined, 4681), (Chunks{{1010, 1020}}));
  EXPECT_EQ(joined.linear.front(), 1010);
  EXPECT_EQ(joined.count, 3);

  // BGZF copy: offsets move by the map's entry.
  Tabix::Index mapped("c");
  mapped.setStart(0);
  // Each entry pairs an offset in the part with its new place. The end of b, 9, belongs to the
  // entry at 5 and moves to 0x60000 + 4.
  BlockMap map = {{0, 0x50000}, {5, 0x60000}};
  mapped.add(b, map);
  EXPECT_EQ(binChunks(mapped, 4683), (Chunks{{0x50000, 0x60004}}));
  EXPECT_EQ(mapped.endOffset, 0x60004);

  // Small bins fold into their parents level by level, up to the top bin 0.
  Tabix::Index dense("c");
  dense.setStart(0);
  // One record of 100 bytes per window, so 64 smallest bins, each far below the minimum of 65536.
  // Even their common parent spans only 6400, hence the folding goes on up to bin 0.
  for (uint32_t i = 0; i < 64; ++i) dense.add(i * 16384, i * 16384 + 1, (i + 1) * 100);
  EXPECT_EQ(dense.bins.size(), 64u);
  dense.compressBins(65536, false);
  ASSERT_EQ(dense.bins.size(), 1u);
  EXPECT_EQ(dense.bins.begin()->first, 0u);
  EXPECT_EQ(binChunks(dense, 0), (Chunks{{0, 6400}}));
  // Bin 0 overlaps any query, so the record is still found. The chunk comes back whole and is not
  // cut to 1000, where window 10 starts.
  EXPECT_EQ(chunksOf(dense, 10 * 16384, 10 * 16384 + 1), (Chunks{{0, 6400}}));
  // A bin spanning at least the minimum stays where it is.
  Tabix::Index spread("c");
  spread.setStart(0);
  spread.add(0, 1, 100);
  // Makes bin 4681 span 100000 bytes, above the minimum. The record after it fills bin 4682 with
  // only 100 bytes, and these move up to bin 0.
  spread.add(1, 2, 100000);
  spread.add(20000, 20001, 100100);
  spread.compressBins(65536, false);
  EXPECT_EQ(binChunks(spread, 4681), (Chunks{{0, 100000}}));
  EXPECT_EQ(binChunks(spread, 4682), Chunks{});
  EXPECT_EQ(binChunks(spread, 0), (Chunks{{100000, 100100}}));
  EXPECT_EQ(spread.bins.size(), 2u);
}

// Index over one tiny fake data file (offsets need no real records here).
void fill(Tabix& index) {
  // chrEmpty gets no contig index and must be missing from the saved file, which lists two names.
  index.setContigs({makeContig("chr1", 0), makeContig("chrEmpty", 0), makeContig("chr2", 0)});
  for (const char* name : {"chr1", "chr2"}) {
    auto* p = index.newContigIndex(name);
    p->setStart(name[3] == '1' ? 0 : 1000);
    // Steps of 20000 are wider than a window of 16384, so consecutive records never share a bin
    // and each makes its own chunk. endOffset is the running end, which makes every record 100
    // bytes long.
    for (uint32_t i = 0; i < 10; ++i) p->add(i * 20000, i * 20000 + 5, p->endOffset + 100);
    p->finish();
    index.addContigIndex(p);
  }
}

TEST(TabixTest, SaveLoadRoundTripAndHeader) {
  TempDir dir;
  // Only a name: the data file itself is not created, and neither save() nor load() needs it here.
  std::string data = dir.file("calls.vcf.gz");
  vcftest::writeText(data + ".idx", "stale");
  GenomeIndex::Param p;
  p.format = "vcf";
  p.partial = true;  // no folding: the loaded bins must equal the built ones
  Tabix index(p);
  fill(index);
  ASSERT_TRUE(index.save(data.c_str()));
  EXPECT_NE(access((data + ".idx").c_str(), F_OK), 0);
  EXPECT_EQ(index.header.format, 2);
  EXPECT_EQ(index.header.col_seq, 1);
  EXPECT_EQ(index.header.col_beg, 2);
  EXPECT_EQ(index.header.col_end, 2);
  // 35 is '#', the character that starts VCF header lines.
  EXPECT_EQ(index.header.meta, 35);
  EXPECT_EQ(index.header.n_ref, 2);

  for (bool lazy : {false, true}) {
    SCOPED_TRACE(lazy);
    GenomeIndex::Param rp;
    rp.lazy = lazy;
    Tabix back(rp);
    ASSERT_TRUE(back.load(data.c_str()));
    ASSERT_EQ(back.contigs.size(), 2u);
    EXPECT_STREQ(back.contigs[1].name, "chr2");
    EXPECT_EQ(back.recordCount, 20u);  // one chunk per record: every bin changes
    for (const char* name : {"chr1", "chr2"}) {
      auto* a = index.contigIndex(name);
      auto* b = back.contigIndex(name);
      ASSERT_NE(b, nullptr);
      for (uint32_t s : {0u, 20001u, 100000u, 179999u})
        EXPECT_EQ(chunksOf(*a, s, s + 30000), chunksOf(*b, s, s + 30000)) << name << ":" << s;
      // Pairs with contigIndex() above. The same calls have to work for a fully loaded index and a
      // lazy one.
      back.release(b);
    }
  }
}

TEST(TabixTest, LazyLoadsOncePerUseAndFreesAfterLastRelease) {
  TempDir dir;
  std::string data = dir.file("calls.vcf.gz");
  GenomeIndex::Param unfolded;
  unfolded.partial = true;
  Tabix index(unfolded);
  fill(index);
  ASSERT_TRUE(index.save(data.c_str()));
  GenomeIndex::Param rp;
  rp.lazy = true;
  Tabix lazy(rp);
  ASSERT_TRUE(lazy.load(data.c_str()));
  // Read straight from the map, because contigIndex() would load the bins. Before that, the record
  // count is known while linearBase is -1 and the bins are empty.
  auto* stored = static_cast<Tabix::Index*>(lazy.contigIndices.at("chr1"));
  EXPECT_EQ(stored->linearBase, -1);
  EXPECT_TRUE(stored->bins.empty());
  EXPECT_EQ(stored->count, 10);

  auto* first = static_cast<Tabix::Index*>(lazy.contigIndex("chr1"));
  ASSERT_EQ(first, stored);
  EXPECT_FALSE(first->bins.empty());
  first->bins[99].push_back(Chunk{1, 2});  // a marker a second read would wipe
  auto* second = static_cast<Tabix::Index*>(lazy.contigIndex("chr1"));
  EXPECT_EQ(second->bins.count(99), 1u);
  // Both calls return the same object and only raise its use count. The first release() must
  // therefore leave the bins to the second user.
  EXPECT_EQ(second->refcnt, 2);
  lazy.release(first);
  EXPECT_EQ(second->bins.count(99), 1u);
  lazy.release(second);
  EXPECT_TRUE(stored->bins.empty());
  EXPECT_EQ(stored->linearBase, -1);
  // After the last release the contig is read from the file again, so the marker is gone.
  auto* third = static_cast<Tabix::Index*>(lazy.contigIndex("chr1"));
  EXPECT_EQ(third->bins.count(99), 0u);
  EXPECT_FALSE(third->bins.empty());
  lazy.release(third);
}

TEST(TabixTest, LoadFailuresAndMissingTrailer) {
  TempDir dir;
  std::string data = dir.file("x.vcf.gz");
  GenomeIndex::Param unfolded;
  unfolded.partial = true;
  Tabix index(unfolded);
  fill(index);
  ASSERT_TRUE(index.save(data.c_str()));
  // Re-pack the index without its trailer, and with a damaged magic.
  std::string raw;
  {
    std::unique_ptr<IOHandle> in(new BGZFHandle(IOHandle::open((data + ".tbi").c_str(), "r"), -1));
    char buf[4096];
    int64_t n;
    while ((n = in->read(buf, sizeof buf)) > 0) raw.append(buf, static_cast<size_t>(n));
  }
  // Overwrites the one .tbi file, so each case has to repack before it loads. Closing the handle
  // completes the file.
  auto repack = [&](const std::string& bytes) {
    std::unique_ptr<IOHandle> out(new BGZFHandle(IOHandle::open((data + ".tbi").c_str(), "w"), -1));
    out->write(bytes.data(), bytes.size());
    out->close();
  };
  repack(raw.substr(0, raw.size() - 8));
  {
    Tabix t(GenomeIndex::Param{});
    EXPECT_TRUE(t.load(data.c_str()));
    EXPECT_EQ(t.recordCount, 20u);
  }
  struct Case {
    const char* name;
    std::string bytes;
    const char* message;
  };
  std::string badMagic = raw;
  badMagic[2] = 'X';
  std::string dupName = raw;
  // The length 5 includes the NUL, so the match is a full entry of the name list. The new name is
  // equally long and shifts nothing behind it.
  size_t at = dupName.find(std::string("chr2\0", 5));
  dupName.replace(at, 4, "chr1");
  const Case cases[] = {
      {"damaged magic", badMagic, "is not a tabix file"},
      {"short header", raw.substr(0, 20), "Failed to load header from tabix file"},
      {"cut in the bins", raw.substr(0, 70), "Failed to load indices from tabix file"},
      {"duplicate name", dupName, "duplicate contig chr1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    repack(c.bytes);
    Tabix t(GenomeIndex::Param{});
    testing::internal::CaptureStderr();
    EXPECT_FALSE(t.load(data.c_str()));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_NE(err.find(data + ".tbi"), std::string::npos) << err;
  }
  Tabix missing(GenomeIndex::Param{});
  testing::internal::CaptureStderr();
  EXPECT_FALSE(missing.load(dir.file("none.vcf.gz").c_str()));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Failed to open tabix file"), std::string::npos);
}

// The statistics pseudo-bin lets bcftools count records from our index alone, and
// our loader takes the record count from it.
TEST(TabixTest, StatisticsPseudoBinServesBcftoolsIndexCounts) {
  if (!vcftest::haveTool("bcftools")) GTEST_SKIP() << "bcftools not installed";
  TempDir dir;
  const std::string data = dir.file("x.vcf.gz");
  VCFWriter w("W", GenomeIndex::Param{"vcf", false, false, false});
  w.open(data.c_str());
  VCFHeader h;
  h.addLine("contig", "chr1", "length", "100000", nullptr);
  h.addLine("contig", "chr2", "length", "100000", nullptr);
  h.addLine("contig", "chr3", "length", "100000", nullptr);
  w.writeHeader(h);
  std::vector<Contig> contigs{makeContig("chr1", 100000), makeContig("chr2", 100000), makeContig("chr3", 100000)};
  w.index()->setContigs(contigs);
  // chr2 is declared but stays without records; bcftools must leave it out of its list.
  const int counts[] = {5, 0, 1300};
  for (int c = 0; c < 3; ++c) {
    const std::string name = "chr" + std::to_string(c + 1);
    w.beginContig(name.c_str());
    for (int i = 0; i < counts[c]; ++i) {
      std::string line = name + "\t" + std::to_string(1 + i * 70) + "\t.\tA\tC\t.\t.\t.\n";
      w.output()->write(line.data(), line.size());
      // Index positions count from 0 with an exclusive end, while POS in the line counts from 1:
      // for i = 2 they are 140 to 141 and 141.
      w.indexRecord(static_cast<uint32_t>(i * 70), static_cast<uint32_t>(i * 70 + 1));
    }
    w.finishContig();
  }
  // The index has to be on disk before bcftools reads it.
  w.close();
  EXPECT_EQ(vcftest::run("bcftools index -n " + data + " 2>&1"), "1305\n");
  EXPECT_EQ(vcftest::run("bcftools index -s " + data + " 2>&1"), "chr1\t100000\t5\nchr3\t100000\t1300\n");
  Tabix back(GenomeIndex::Param{});
  ASSERT_TRUE(back.load(data.c_str()));
  // 5 + 1300. With records 70 bases apart many share a bin, so counting chunks would give far
  // less.
  EXPECT_EQ(back.recordCount, 1305u);
}

}  // namespace
}  // namespace galvorin
