// Checks against samtools on a simulated, aligned BAM. The data is made by
// tests/integration/bam_reader.sh, which runs these tests with GALVORIN_BAM_ACCEPT_DIR
// set; without it they are skipped.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "readdata/bam/bam_handle.h"
#include "readdata/bam/bam_index.h"
#include "support/bam_test_util.h"

namespace galvorin {
namespace {

// Each test gets a freshly opened, indexed handle on sim.bam and compares what it yields with text
// files of samtools output in the same directory. SetUp must finish before a test body touches the
// handle, since both the header lookup and the record formatting read handle->header.
class BamAcceptance : public testing::Test {
 protected:
  void SetUp() override {
    const char* d = std::getenv("GALVORIN_BAM_ACCEPT_DIR");
    if (!d) GTEST_SKIP() << "GALVORIN_BAM_ACCEPT_DIR not set (run by tests/integration/bam_reader.sh)";
    dir = d;
    bam = dir + "/sim.bam";
    handle.reset(BAMHandle::open(bam, nullptr, true));
    handle->readHeader();
  }

  // Linear search by exact name; an unknown contig gives -1, which callers must reject before
  // indexing targetLen with it.
  int32_t contigIndex(const std::string& name) const {
    for (int32_t i = 0; i < handle->header->nTargets; ++i)
      if (name == handle->header->targetName[i]) return i;
    return -1;
  }

  std::string dir, bam;
  std::unique_ptr<BAMHandle> handle;
};

TEST_F(BamAcceptance, EveryRecordEqualsSamtoolsView) {
  std::ifstream want(dir + "/view.txt");
  bam1_t* r = nullptr;
  std::string line;
  int64_t n = 0, bad = 0;
  // The first call gets a null r and leaves a record in it; later calls reuse it, so one bam_free
  // after the loop is enough.
  while (handle->bam_read1(r) > 0) {
    ASSERT_TRUE(std::getline(want, line)) << "more records than samtools shows";
    std::string got = bamtest::samLine(*r, handle->header);
    // The short circuit counts every mismatch in bad but prints just the first five.
    if (got != line && ++bad <= 5) ADD_FAILURE() << "record " << n << "\n ours:     " << got << "\n samtools: " << line;
    ++n;
  }
  bam_free(r);
  EXPECT_FALSE(std::getline(want, line)) << "fewer records than samtools shows";
  EXPECT_EQ(bad, 0);
  EXPECT_GT(n, 1000);
}

TEST_F(BamAcceptance, RegionCountsEqualSamtools) {
  // Our region rule also takes records that end exactly at the region start (samtools
  // wants end > start); count those from a full scan to explain the difference.
  struct Span {
    int32_t tid, pos;
    int64_t end;
  };
  std::vector<Span> spans;
  {
    bam1_t* r = nullptr;
    handle->seekToFirstRecord();
    // A placed record without CIGAR operations is given length one, so pos 99 ends at 100.
    while (handle->bam_read1(r) > 0)
      if (r->tid >= 0) spans.push_back({r->tid, r->pos, r->n_cigar ? int64_t(bam_ref_end(r)) : int64_t(r->pos) + 1});
    bam_free(r);
  }
  std::ifstream in(dir + "/regions.txt");
  std::string contig;
  int32_t beg, end;
  int64_t samtoolsCount;
  int regions = 0, withBoundary = 0;
  std::unique_ptr<BAMHandle::FetchState> fs(handle->newFetchState());
  while (in >> contig >> beg >> end >> samtoolsCount) {
    int32_t tid = contigIndex(contig);
    ASSERT_GE(tid, 0) << contig;
    int64_t ours = 0;
    fs->fetch(tid, beg, end, 0);
    while (fs->current) {
      ++ours;
      fs->advance();
    }
    int64_t boundary = 0;
    // For region [100, 200), a record spanning [90, 100) counts here: if samtools reports 7, ours
    // must be 8.
    for (const auto& s : spans) boundary += s.tid == tid && s.end == beg && s.pos < end;
    withBoundary += boundary > 0;
    EXPECT_EQ(ours, samtoolsCount + boundary) << contig << ":" << beg + 1 << "-" << end;
    ++regions;
  }
  // Without this, an absent or cut regions.txt would end the loop early and still pass.
  EXPECT_EQ(regions, 1000);
  std::printf("regions with records ending exactly at their start: %d\n", withBoundary);
}

TEST_F(BamAcceptance, IndexCountsEqualIdxstats) {
  auto* idx = dynamic_cast<BamIndex*>(handle->index);
  ASSERT_NE(idx, nullptr);
  std::ifstream in(dir + "/idxstats.txt");
  std::string contig;
  uint64_t length, mapped, unmapped;
  int64_t total = 0;
  while (in >> contig >> length >> mapped >> unmapped) {
    // Added before the "*" row is split off, because indexedReadCount includes the reads without a
    // contig.
    total += int64_t(mapped + unmapped);
    if (contig == "*") {
      EXPECT_EQ(idx->n_no_coor, unmapped);
      continue;
    }
    int32_t tid = contigIndex(contig);
    ASSERT_GE(tid, 0);
    EXPECT_EQ(handle->header->targetLen[tid], length);
    EXPECT_EQ(idx->contigCounts(tid), (std::pair<uint64_t, uint64_t>{mapped, unmapped})) << contig;
  }
  EXPECT_EQ(handle->indexedReadCount(), total);
  // Keeps the "*" comparison from passing on zero equal to zero.
  EXPECT_GT(idx->n_no_coor, 0u);
}

}  // namespace
}  // namespace galvorin
