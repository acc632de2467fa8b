#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "readdata/cram/cram_impl.h"
#include "support/temp_dir.h"

namespace galvorin {
namespace {

using testing_support::TempDir;

uint64_t vo(int64_t container, int slice) { return (static_cast<uint64_t>(container) << 16) | static_cast<uint64_t>(slice); }

// Two slices in the first container (the second one also holding a run of contig 1),
// one in the next, then the unplaced reads. Slices sit in different BAI bins, so a
// query sees only the chunk of the slice it hits.
std::vector<cram_index_entry> sampleRows() {
  return {
      {0, 1, 100, 100, 10, 40},    {0, 100001, 100, 100, 50, 60}, {1, 1, 100, 100, 50, 60},
      {1, 200001, 100, 900, 10, 80}, {-1, 0, 0, 1500, 10, 30},
  };
}

uint64_t firstChunk(CramIndex& idx, int32_t tid, uint32_t beg, uint32_t end) {
  CramIndex::IndexQueryResult q;
  if (idx.query(tid, beg, end, &q) != 0 || q.chunks.empty()) return UINT64_MAX;
  return q.chunks.front().first;
}

TEST(CramIndex, BaiFromRowsNumbersSlicesPerContainer) {
  TempDir dir;
  const std::string cram = dir.file("x.cram");
  ASSERT_TRUE(cram_bai_from_rows(sampleRows(), cram + ".bai", 2));
  CramIndex idx(cram);
  idx.load(cram);  // only the .bai exists
  ASSERT_NE(idx.bai, nullptr);
  struct Case {
    int32_t tid;
    uint32_t beg, end;
    uint64_t want;
  } cases[] = {
      {0, 0, 50, vo(100, 0)},
      {0, 100000, 100050, vo(100, 1)},     // second slice of its container
      {1, 0, 50, vo(100, 1)},              // the repeated row keeps the slice's number
      {1, 200000, 200010, vo(900, 0)},     // a new container starts at 0 again
      {-1, 0, 0, vo(1500, 0)},             // the unplaced reads
  };
  for (const Case& c : cases)
    EXPECT_EQ(firstChunk(idx, c.tid, c.beg, c.end), c.want) << c.tid << ":" << c.beg;
  EXPECT_EQ(firstChunk(idx, 0, 300000, 300010), UINT64_MAX);  // no slice there
}

TEST(CramIndex, BaiFromRowsBeyondBinSpaceWritesNothing) {
  TempDir dir;
  std::vector<cram_index_entry> rows = sampleRows();
  rows[3].start = (1 << 29) + (1 << 20);
  const std::string bai = dir.file("x.cram.bai");
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(cram_bai_from_rows(rows, bai, 2));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("out of range for bam index"), std::string::npos) << err;
  EXPECT_NE(err.find("Skip generating " + bai), std::string::npos) << err;
  EXPECT_FALSE(std::filesystem::exists(bai));
}

TEST(CramIndex, CraiWinsOverBaiAndMissingBothIsNamed) {
  TempDir dir;
  const std::string cram = dir.file("x.cram");
  ASSERT_TRUE(cram_bai_from_rows(sampleRows(), cram + ".bai", 2));
  dir.write("x.cram.crai", "0\t1\t100\t100\t10\t40\n0\t100001\t100\t100\t50\t60\n");
  CramIndex idx(cram);
  idx.load(cram);
  EXPECT_EQ(idx.bai, nullptr);
  ASSERT_EQ(idx.rows.size(), 2u);
  CramIndex::IndexQueryResult q;
  ASSERT_EQ(idx.query(0, 100000, 100050, &q), 0);
  ASSERT_NE(q.entry, nullptr);
  EXPECT_EQ(q.entry->slice, 50);

  CramIndex none(dir.file("y.cram"));
  try {
    none.load(dir.file("y.cram"));
    FAIL() << "no index accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("Failed to find index file for " + dir.file("y.cram") + ", either .crai or .bai"),
              std::string::npos)
        << e.what();
  }
}

}  // namespace
}  // namespace galvorin
