#include "readdata/bam/bai_builder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "readdata/bam/bam_index.h"
#include "support/bam_test_util.h"

namespace galvorin {
namespace {

using Chunk = BamIndexBase::Chunk;
constexpr uint64_t kUnset = BamIndexHelper::kUnset;

uint64_t voff(uint64_t block, uint64_t within) { return (block << 16) | within; }

std::string thrownBy(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(BamIndexHelper, RecordsWithoutContigAreCountedOnce) {
  BamIndex index("unused.bai");
  index.resize(1);
  BamIndexHelper b(index, 0, &index.n_no_coor);
  EXPECT_EQ(b.bi_add(0, 100, 200, 0, voff(0, 0), "m"), 0);
  EXPECT_EQ(b.bi_add(-1, -1, 0, 4, voff(1, 0), "u1"), -1);
  EXPECT_EQ(b.saveBin, 4680);  // low level-5 bin of position -1
  EXPECT_EQ(b.bi_add(-1, -1, 0, 4, voff(1, 40), "u2"), 0);
  EXPECT_EQ(b.bi_add(-1, -1, 0, 4, voff(1, 80), "u3"), 0);
  EXPECT_EQ(b.nNoCoor, 3u);
  EXPECT_EQ(b.firstNoCoorOffset, voff(1, 0));
  // A placed record after the unplaced ones is out of order.
  EXPECT_NE(thrownBy([&] { b.bi_add(0, 300, 400, 0, voff(2, 0), "late"); }).find("Read late is not sorted"),
            std::string::npos);
  b.finish(voff(3, 0), false);
  // The contig's chunk and pseudo-bin end where the unplaced records begin.
  EXPECT_EQ(index.bins[0].at(4681), (std::vector<Chunk>{{voff(0, 0), voff(1, 0)}}));
  EXPECT_EQ(index.bins[0].at(BamIndexBase::kPseudoBin), (std::vector<Chunk>{{voff(0, 0), voff(1, 0)}, {1, 0}}));
}

TEST(BamIndexHelper, RangeOrderAndPlacedUnmappedRecords) {
  BamIndex index("unused.bai");
  index.resize(3);
  BamIndexHelper b(index, 0, nullptr);
  const int32_t top = 1 << 29;
  // The last real bin (37449) is the window starting at 2^29; the next one is refused.
  EXPECT_EQ(b.bi_add(0, top, top + 100, 0, voff(0, 0), "last"), 0);
  EXPECT_EQ(b.saveBin, 37449);
  testing::internal::CaptureStderr();
  EXPECT_EQ(b.bi_add(0, top + 16384, top + 16400, 0, voff(0, 50), "far"), -2);
  EXPECT_EQ(b.bi_add(5, 10, 20, 0, voff(0, 60), "nocontig"), -2);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Read far with refID 0 alignments (536887297, 536887312) are out of range for bam index"),
            std::string::npos)
      << err;
  // Records reaching 2^29 over several 16 KiB windows: their coarser bin numbers would
  // name bins of the next finer level elsewhere on the contig (here 73, the first 1 Mb bin).
  BamIndex wide("unused.bai");
  wide.resize(1);
  BamIndexHelper w(wide, 0, nullptr);
  testing::internal::CaptureStderr();
  EXPECT_EQ(w.bi_add(0, top + (1 << 20) - 1, top + (1 << 20) + 99, 0, voff(0, 0), "wide"), -2);
  EXPECT_EQ(w.bi_add(0, top - 100, top + 100, 0, voff(0, 0), "across"), -2);
  const std::string werr = testing::internal::GetCapturedStderr();
  EXPECT_NE(werr.find("Read wide with refID 0 alignments (537919488, 537919587) are out of range"), std::string::npos)
      << werr;
  EXPECT_NE(werr.find("Read across with refID 0"), std::string::npos) << werr;
  EXPECT_TRUE(wide.bins[0].empty());
  // The last positions below 2^29 still index, over several windows.
  EXPECT_EQ(w.bi_add(0, top - 20000, top, 0, voff(0, 10), "end"), 0);

  BamIndex index2("unused.bai");
  index2.resize(4);
  BamIndexHelper c(index2, 0, nullptr);
  EXPECT_EQ(c.bi_add(1, 100, 150, 0, voff(0, 0), "a"), 0);
  // Unmapped but placed: linear index and the unmapped count.
  EXPECT_EQ(c.bi_add(1, 20000, 20000, 0x4, voff(0, 100), "u"), 0);
  EXPECT_EQ(c.nUnmapped, 1u);
  EXPECT_EQ(c.nMapped, 1u);
  ASSERT_EQ(index2.linear[1].size(), 2u);
  EXPECT_EQ(index2.linear[1][1], voff(0, 100));
  EXPECT_NE(thrownBy([&] { c.bi_add(1, 50, 60, 0, voff(0, 200), "back"); })
                .find("Read back is not sorted: 20000 > 50 on refID 1"),
            std::string::npos);
  BamIndexHelper d(index2, 0, nullptr);
  EXPECT_EQ(d.bi_add(3, 100, 150, 0, voff(0, 0), "x"), 0);
  EXPECT_NE(thrownBy([&] { d.bi_add(2, 100, 150, 0, voff(0, 10), "y"); }).find("Read y is not sorted: refID 3 > refID 2"),
            std::string::npos);
}

TEST(BamIndexHelper, FinishCompactsChunksWithinOneBlockAndFillsTheLinearIndex) {
  BamIndex index("unused.bai");
  index.resize(1);
  BamIndexHelper b(index, 0, nullptr);
  // Alternating bins 4681 (window 0) and 4682 (window 1) spread the chunks of each bin.
  b.bi_add(0, 10, 20, 0, voff(0, 0), nullptr);          // bin 4681
  b.bi_add(0, 16384, 16400, 0, voff(0, 20), nullptr);   // 4682
  b.bi_add(0, 16390, 40000, 0, voff(0, 32), nullptr);   // 585 (spans windows 1-2)
  b.bi_add(0, 70000, 70010, 0, voff(7, 0), nullptr);    // 4685, window 4 (window 3 unset)
  b.finish(voff(9, 0), false);
  EXPECT_EQ(index.bins[0].at(4681), (std::vector<Chunk>{{voff(0, 0), voff(0, 20)}}));
  EXPECT_EQ(index.bins[0].at(4682), (std::vector<Chunk>{{voff(0, 20), voff(0, 32)}}));
  EXPECT_EQ(index.bins[0].at(585), (std::vector<Chunk>{{voff(0, 32), voff(7, 0)}}));
  EXPECT_EQ(index.linear[0], (std::vector<uint64_t>{voff(0, 0), voff(0, 20), voff(0, 32), voff(0, 32), voff(7, 0)}));

  // Two chunks of one bin: joined when the second begins in the block where the first
  // ends, kept apart when it begins in the next block.
  BamIndex j("unused.bai");
  j.resize(1);
  BamIndexHelper k(j, 0, nullptr);
  k.bi_add(0, 10, 20, 0, voff(4, 0), nullptr);          // 4681
  k.bi_add(0, 16384, 16400, 0, voff(4, 32), nullptr);   // 4682
  k.bi_add(0, 16385, 16390, 0, voff(4, 64), nullptr);   // 4682 again: same chunk
  k.bi_add(0, 30000, 160000, 0, voff(4, 96), nullptr);  // 73
  k.bi_add(0, 40000, 40010, 0, voff(5, 0), nullptr);    // 4683
  k.bi_add(0, 50000, 200000, 0, voff(5, 20), nullptr);  // 73: begins in block 5, the last 73 chunk ended in 5
  k.bi_add(0, 60000, 60010, 0, voff(6, 0), nullptr);    // 4684
  k.bi_add(0, 70000, 300000, 0, voff(8, 0), nullptr);   // 73: begins in block 8, the last ended in 6
  k.finish(voff(9, 0), false);
  EXPECT_EQ(j.bins[0].at(73), (std::vector<Chunk>{{voff(4, 96), voff(6, 0)}, {voff(8, 0), voff(9, 0)}}));
}

// Records spread over three contigs and a few unplaced ones, with the offsets they
// would have in one file.
struct TestRecord {
  int32_t tid, beg, end, flag;
  uint64_t offset;
};
std::vector<TestRecord> randomRecords(unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<TestRecord> out;
  uint64_t block = 0, within = 0;
  auto nextBlock = [&] {
    if (within) ++block;
    within = 0;
  };
  for (int32_t tid = 0; tid < 3; ++tid) {
    nextBlock();  // parts, and so contigs, begin at block starts
    int32_t pos = 0;
    const int n = 300 + static_cast<int>(rng() % 300);
    for (int i = 0; i < n; ++i) {
      pos += static_cast<int32_t>(rng() % 400);
      int32_t len = 50 + static_cast<int32_t>(rng() % 200);
      if (rng() % 50 == 0) len = 30000;  // a long one in a higher bin
      const int32_t flag = rng() % 20 == 0 ? 0x4 : 0;
      out.push_back({tid, pos, pos + len, flag, voff(block, within)});
      within += 100 + rng() % 300;
      if (within > 60000) {
        ++block;
        within = 0;
      }
    }
  }
  nextBlock();
  for (int i = 0; i < 7; ++i) {
    out.push_back({-1, -1, 0, 4, voff(block, within)});
    within += 100;
  }
  return out;
}

// The index of one file built in one pass equals the one built from shard parts, each
// indexed relative to itself and merged with its shift, whatever the cut points.
TEST(BamIndexHelper, MergedPartsGiveTheIndexOfTheWholeFile) {
  for (unsigned seed : {1u, 2u, 3u}) {
    const std::vector<TestRecord> records = randomRecords(seed);
    const uint64_t fileEnd = voff((records.back().offset >> 16) + 1, 0);
    BamIndex whole("whole.bai");
    whole.resize(3);
    {
      BamIndexHelper b(whole, 0, &whole.n_no_coor);
      for (const TestRecord& r : records) b.bi_add(r.tid, r.beg, r.end, r.flag, r.offset, nullptr);
      b.finish(fileEnd, false);
    }

    // Parts start at block boundaries and hold one contig each (or the unplaced
    // records), as shard parts do.
    std::mt19937 rng(seed * 7);
    std::vector<size_t> cuts{0};
    for (size_t i = 1; i < records.size(); ++i) {
      const bool newBlock = records[i].offset >> 16 != records[i - 1].offset >> 16 && (records[i].offset & 0xFFFF) == 0;
      const bool newContig = records[i].tid != records[i - 1].tid;
      if (newContig) {
        ASSERT_TRUE(newBlock) << "fixture: contigs must start blocks";
      }
      if (newContig || (newBlock && rng() % 3 == 0)) cuts.push_back(i);
    }
    cuts.push_back(records.size());

    BamIndex merged("merged.bai");
    merged.resize(3);
    {
      BamIndexHelper out(merged, 0, &merged.n_no_coor);
      for (size_t p = 0; p + 1 < cuts.size(); ++p) {
        const uint64_t base = records[cuts[p]].offset;  // a block start
        const uint64_t end = p + 2 < cuts.size() ? records[cuts[p + 1]].offset : fileEnd;
        BamIndexData data;
        const TestRecord& first = records[cuts[p]];
        data.shardHelper = std::make_unique<BamIndexHelper>(first.tid, 1, first.beg < 0 ? 0 : first.beg & ~16383);
        for (size_t i = cuts[p]; i < cuts[p + 1]; ++i) {
          const TestRecord& r = records[i];
          ASSERT_NE(data.shardHelper->bi_add(r.tid, r.beg, r.end, r.flag, r.offset - base, nullptr), -2);
        }
        data.shardHelper->finish(end - base, true);
        out.addIndexData(&data, base);
      }
      out.finish(fileEnd, false);
    }
    EXPECT_EQ(merged.n_no_coor, whole.n_no_coor);
    EXPECT_EQ(merged.bins, whole.bins) << "seed " << seed;
    EXPECT_EQ(merged.linear, whole.linear) << "seed " << seed;
  }
}

TEST(BamIndexHelper, QueuedRecordsAndOrderOfParts) {
  BamIndex index("unused.bai");
  index.resize(2);
  BamIndexHelper out(index, 0, &index.n_no_coor);
  BamIndexData queued;
  queued.queue.push_back({0, 100, 200, 0, static_cast<int64_t>(voff(0, 0))});
  queued.queue.push_back({0, 300, 400, 0, static_cast<int64_t>(voff(0, 80))});
  out.addIndexData(&queued, voff(2, 0));
  out.addIndexData(nullptr, 0);
  EXPECT_EQ(out.lastPos, 300);
  EXPECT_EQ(index.linear[0][0], voff(2, 0));

  BamIndexData earlier;
  earlier.shardHelper = std::make_unique<BamIndexHelper>(0, 1, 0);
  earlier.shardHelper->bi_add(0, 50, 60, 0, 0, nullptr);
  earlier.shardHelper->finish(voff(1, 0), true);
  EXPECT_NE(thrownBy([&] { out.addIndexData(&earlier, voff(3, 0)); }).find("Reads are not sorted: 300 > 50 on refID 0"),
            std::string::npos);

  BamIndexData refused;
  refused.queue.push_back({7, 1, 2, 0, 0});
  testing::internal::CaptureStderr();
  EXPECT_NE(thrownBy([&] { out.addIndexData(&refused, 0); }).find("Failed to add read to bam index"), std::string::npos);
  testing::internal::GetCapturedStderr();
}

TEST(BamIndexHelper, ScanOfASamtoolsFileMatchesItsIndexCounts) {
  bamtest::TempDir dir;
  std::string sam = bamtest::kToyHeader;
  sam += "r1\t0\tchr1\t100\t60\t10M\t*\t0\t0\tACGTACGTAC\t*\tRG:Z:rg1\n";
  sam += "r2\t4\tchr1\t100\t0\t*\t*\t0\t0\tACGTACGTAC\t*\tRG:Z:rg1\n";
  sam += "r3\t0\tchr1\t20000\t60\t5M1000N5M\t*\t0\t0\tACGTACGTAC\t*\tRG:Z:rg1\n";
  sam += "r4\t0\tchr2\t5\t60\t10M\t*\t0\t0\tACGTACGTAC\t*\tRG:Z:rg1\n";
  sam += "u1\t4\t*\t0\t0\t*\t*\t0\t0\tACGTACGTAC\t*\tRG:Z:rg1\n";
  sam += "u2\t4\t*\t0\t0\t*\t*\t0\t0\tACGTACGTAC\t*\tRG:Z:rg1\n";
  const std::string bam = bamtest::samToBam(dir, "toy", sam, true);

  BamIndex scanned(bam);
  buildBamIndexByScan(scanned, bam);
  BamIndex peer(bam);
  peer.load(bam);
  EXPECT_EQ(scanned.n_no_coor, 2u);
  EXPECT_EQ(scanned.n, 2);
  EXPECT_EQ(scanned.contigCounts(0), (std::pair<uint64_t, uint64_t>(2, 1)));
  EXPECT_EQ(scanned.contigCounts(1), peer.contigCounts(1));
  EXPECT_EQ(scanned.contigCounts(0), peer.contigCounts(0));
  EXPECT_EQ(scanned.readCount(), peer.readCount());
  for (uint32_t beg : {0u, 99u, 150u, 19999u, 21000u}) {
    std::vector<Chunk> a, b;
    scanned.query(0, beg, beg + 10, a);
    peer.query(0, beg, beg + 10, b);
    ASSERT_FALSE(a.empty() && !b.empty()) << beg;
  }

  // Loading in mode "2" (always build) goes through the scan and saves the result.
  bamtest::run("rm -f '" + bam + ".bai'");
  BamIndex built(bam, "2");
  built.load(bam);
  BamIndex reloaded(bam);
  reloaded.load(bam);
  EXPECT_EQ(reloaded.bins, scanned.bins);
  EXPECT_EQ(reloaded.linear, scanned.linear);
  EXPECT_EQ(reloaded.n_no_coor, 2u);
  EXPECT_EQ(bamtest::run("samtools idxstats '" + bam + "'"), "chr1\t100000\t2\t1\nchr2\t50000\t1\t0\n*\t0\t0\t2\n");

  // An unsorted file is refused with the read's name.
  std::string unsorted = bamtest::kToyHeader;
  unsorted += "b1\t0\tchr1\t500\t60\t10M\t*\t0\t0\tACGTACGTAC\t*\tRG:Z:rg1\n";
  unsorted += "b2\t0\tchr1\t100\t60\t10M\t*\t0\t0\tACGTACGTAC\t*\tRG:Z:rg1\n";
  const std::string bad = bamtest::samToBam(dir, "unsorted", unsorted, false);
  BamIndex none(bad);
  EXPECT_NE(thrownBy([&] { buildBamIndexByScan(none, bad); }).find("Read b2 is not sorted: 499 > 99 on refID 0"),
            std::string::npos);
}

}  // namespace
}  // namespace galvorin
