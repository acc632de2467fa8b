#include "readdata/cram/cram_compress.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "readdata/cram/cram_io.h"

namespace galvorin {
namespace {

using Bytes = std::vector<unsigned char>;

cram_block* rawBlock(const Bytes& data, int id = 7) {
  cram_block* b = cram_new_block(CRAM_EXTERNAL, id);
  cram_block_append(b, data.data(), data.size());
  b->comp_size = b->uncomp_size;
  return b;
}

Bytes qualityLike(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes q(n);
  for (auto& c : q) c = static_cast<unsigned char>('!' + 20 + rng() % 21);
  return q;
}

const int kAllMethods[] = {CRAM_GZIP, CRAM_GZIP_RLE, CRAM_BZIP2, CRAM_LZMA, CRAM_RANS0, CRAM_RANS1};

TEST(CramCompress, EveryMethodRoundTripsThroughABlock) {
  std::vector<Bytes> inputs = {Bytes{1}, Bytes{1, 2}, Bytes{9, 9, 9}, Bytes(5000, 'A'), qualityLike(300000, 3)};
  Bytes all;
  for (int s = 0; s < 256; ++s) all.push_back(static_cast<unsigned char>(s));
  inputs.push_back(all);
  for (int method : kAllMethods)
    for (const Bytes& in : inputs) {
      cram_method_trials m;
      cram_block* b = rawBlock(in);
      ASSERT_EQ(cram_compress_block(nullptr, b, &m, cram_method_bit(method), 9), 0) << cram_method_name(method);
      const int stored = method == CRAM_GZIP_RLE ? CRAM_GZIP : method == CRAM_RANS1 ? CRAM_RANS0 : method;
      EXPECT_EQ(b->method, stored) << cram_method_name(method) << " size " << in.size();
      ASSERT_EQ(cram_uncompress_block(b), 0) << cram_method_name(method);
      EXPECT_EQ(b->method, CRAM_RAW);
      EXPECT_EQ(Bytes(b->data, b->data + b->uncomp_size), in) << cram_method_name(method) << " size " << in.size();
      cram_free_block(b);
    }
}

// Encoded containers wait in the writer's pipeline with their blocks, so a compressed
// block must not keep the compressor's worst-case buffer: 1 MB that compresses to a few
// hundred bytes must not hold a megabyte.
TEST(CramCompress, CompressedBlocksKeepNoWorstCaseBuffer) {
  const Bytes in(1 << 20, 'A');
  auto held = [](const cram_block* b) { return malloc_usable_size(b->data); };
  for (int method : kAllMethods) {
    cram_method_trials m;
    for (const char* step : {"trial", "use"}) {
      cram_block* b = rawBlock(in);
      ASSERT_EQ(cram_compress_block(nullptr, b, &m, cram_method_bit(method), 5), 0) << cram_method_name(method);
      EXPECT_LT(held(b), static_cast<size_t>(b->comp_size) + 4096) << cram_method_name(method) << " " << step;
      cram_free_block(b);
    }
  }
  cram_block* b = rawBlock(in);
  ASSERT_EQ(cram_compress_block(nullptr, b, nullptr, cram_method_bit(CRAM_GZIP), 5), 0);
  EXPECT_LT(held(b), static_cast<size_t>(b->comp_size) + 4096) << "without metrics";
  cram_free_block(b);
}

TEST(CramCompress, LevelZeroEmptyAndCompressedBlocksStayAsTheyAre) {
  cram_method_trials m;
  cram_block* b = rawBlock(Bytes(100, 'x'));
  EXPECT_EQ(cram_compress_block(nullptr, b, &m, cram_method_bit(CRAM_GZIP), 0), 0);
  EXPECT_EQ(b->method, CRAM_RAW);
  EXPECT_EQ(b->comp_size, 100);
  EXPECT_EQ(m.trials_left, 1);  // no trial was spent
  cram_free_block(b);
  b = rawBlock(Bytes());
  EXPECT_EQ(cram_compress_block(nullptr, b, &m, cram_method_bit(CRAM_GZIP), 5), 0);
  EXPECT_EQ(b->method, CRAM_RAW);
  EXPECT_EQ(b->comp_size, 0);
  cram_free_block(b);
  b = rawBlock(Bytes(100, 'x'));
  b->method = CRAM_GZIP;  // already compressed (shared by two series)
  EXPECT_EQ(cram_compress_block(nullptr, b, nullptr, cram_method_bit(CRAM_GZIP), 5), 0);
  EXPECT_EQ(b->comp_size, 100);
  cram_free_block(b);
}

TEST(CramCompress, WithoutMetricsBlocksAreGzipped) {
  cram_block* b = rawBlock(qualityLike(10000, 1));
  ASSERT_EQ(cram_compress_block(nullptr, b, nullptr, cram_method_bit(CRAM_RANS0), 6), 0);
  EXPECT_EQ(b->method, CRAM_GZIP);
  EXPECT_EQ(b->data[0], 0x1f);
  EXPECT_EQ(b->data[1], 0x8b);
  cram_free_block(b);
}

TEST(CramCompress, TrialScheduleIsOneTrialThen49UsesThenTwoTrials) {
  cram_fd fd;
  fd.compression_level = 9;
  cram_method_trials m;
  const int mask = cram_method_bit(CRAM_GZIP) | cram_method_bit(CRAM_RANS0) | cram_method_bit(CRAM_RANS1);
  std::vector<int> trialBlocks;
  for (int i = 0; i < 160; ++i) {
    const int before = m.trials_left;
    const int countdown = m.blocks_to_next_trial;
    cram_block* b = rawBlock(qualityLike(4000, static_cast<unsigned>(i)));
    ASSERT_EQ(cram_compress_block(&fd, b, &m, mask, 5), 0);
    // A trial step is one that ran with trials left or ended the countdown.
    if (before > 0 || countdown - 1 <= 0) trialBlocks.push_back(i);
    cram_free_block(b);
  }
  EXPECT_EQ(trialBlocks, (std::vector<int>{0, 50, 51, 101, 102, 152, 153}));
  EXPECT_TRUE(m.method == CRAM_RANS0 || m.method == CRAM_RANS1) << m.method;  // rANS beats gzip on qualities
}

TEST(CramCompress, EqualSumsChooseTheEarlierMethodAndLosersAreDropped) {
  cram_fd fd;
  fd.compression_level = 9;  // no cost weights
  // Drive the choice through the metrics directly: one trial step with sums preset.
  auto chooseWith = [&](cram_method_trials& m, int32_t gzip, int32_t rans0, int32_t rans1) {
    m.trials_left = 1;
    m.size_sum[1] = gzip;
    m.size_sum[2] = rans0;
    m.size_sum[3] = rans1;
    // A block that every method compresses to about the same size keeps the presets in
    // charge: the sums grow by the block's small outputs.
    cram_block* b = rawBlock(Bytes(64, 'z'));
    cram_compress_block(&fd, b, &m, m.revised_mask ? m.revised_mask
                                                   : cram_method_bit(CRAM_GZIP) | cram_method_bit(CRAM_RANS0) |
                                                         cram_method_bit(CRAM_RANS1),
                        5);
    cram_free_block(b);
  };
  {
    cram_method_trials m;
    // Outputs of a 64-byte run: GZIP ~ 26, RANS0/RANS1 ~ 30; presets make them equal
    // after the block's own sizes are added.
    size_t g = 0, r0 = 0, r1 = 0;
    Bytes z(64, 'z');
    std::free(cram_compress_by_method(CRAM_GZIP, z.data(), z.size(), 5, Z_FILTERED, &g));
    std::free(cram_compress_by_method(CRAM_RANS0, z.data(), z.size(), 5, 0, &r0));
    std::free(cram_compress_by_method(CRAM_RANS1, z.data(), z.size(), 5, 0, &r1));
    chooseWith(m, static_cast<int32_t>(100000 - g), static_cast<int32_t>(100000 - r0), static_cast<int32_t>(100000 - r1));
    EXPECT_EQ(m.method, CRAM_GZIP) << "ties go to the method tried first";
  }
  {
    // RANS1 loses by 25 % on its fourth loss: dropped at once.
    cram_method_trials m;
    for (int i = 0; i < 4; ++i) chooseWith(m, 1000000, 100000, 125100);
    EXPECT_EQ(m.method, CRAM_RANS0);
    EXPECT_FALSE(m.revised_mask & cram_method_bit(CRAM_RANS1));
    EXPECT_TRUE(m.revised_mask & cram_method_bit(CRAM_RANS0));
  }
  {
    // Losing by 10 % is dropped at the fifth such loss, not before.
    cram_method_trials m;
    for (int i = 0; i < 4; ++i) chooseWith(m, 1000000, 100000, 110100);
    EXPECT_TRUE(m.revised_mask & cram_method_bit(CRAM_RANS1));
    chooseWith(m, 1000000, 100000, 110100);
    EXPECT_FALSE(m.revised_mask & cram_method_bit(CRAM_RANS1));
    EXPECT_FALSE(m.revised_mask & cram_method_bit(CRAM_GZIP));  // lost by far
  }
}

TEST(CramCompress, TrialWhereEveryMethodFailsStoresRaw) {
  // bzip2 refuses levels above 9 and so does xz: nothing is kept, the block stays RAW.
  cram_method_trials m;
  cram_block* b = rawBlock(qualityLike(1000, 2));
  ASSERT_EQ(cram_compress_block(nullptr, b, &m, cram_method_bit(CRAM_BZIP2) | cram_method_bit(CRAM_LZMA), 12), 0);
  EXPECT_EQ(b->method, CRAM_RAW);
  EXPECT_EQ(b->comp_size, 1000);
  // The failure counts double the size plus 1000, weighted by 1.03 at the choice
  // (BZIP2 at the default level 5).
  EXPECT_EQ(m.size_sum[4], static_cast<int32_t>((1000 * 2 + 1000) * 1.03));
  ASSERT_EQ(cram_uncompress_block(b), 0);
  EXPECT_EQ(Bytes(b->data, b->data + b->uncomp_size), qualityLike(1000, 2));
  cram_free_block(b);
}

TEST(CramCompress, DecompressionChecksTheStatedSize) {
  Bytes in = qualityLike(2000, 4);
  for (int method : {CRAM_GZIP, CRAM_LZMA, CRAM_RANS0, CRAM_BZIP2}) {
    cram_method_trials m;
    cram_block* b = rawBlock(in);
    ASSERT_EQ(cram_compress_block(nullptr, b, &m, cram_method_bit(method), 5), 0);
    b->uncomp_size = 1999;
    EXPECT_EQ(cram_uncompress_block(b), -1) << cram_method_name(method);
    EXPECT_EQ(b->method, method) << "a failed block is left as it was";
    cram_free_block(b);
  }
}

TEST(CramCompress, GzipBlockFailingItsCheckIsNotData) {
  // A changed byte of the deflate data (or of the CRC32 trailer) can leave the size
  // right; only the trailer's check shows the damage.
  const Bytes in = qualityLike(3000, 5);
  for (const char* where : {"data", "trailer"}) {
    cram_method_trials m;
    cram_block* b = rawBlock(in);
    ASSERT_EQ(cram_compress_block(nullptr, b, &m, cram_method_bit(CRAM_GZIP), 5), 0);
    ASSERT_EQ(b->method, CRAM_GZIP);
    const size_t at = std::strcmp(where, "data") == 0 ? static_cast<size_t>(b->comp_size) / 2
                                                       : static_cast<size_t>(b->comp_size) - 6;
    b->data[at] ^= 0x01;
    testing::internal::CaptureStderr();
    EXPECT_EQ(cram_uncompress_block(b), -1) << where;
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(b->method, CRAM_GZIP) << where;
    cram_free_block(b);
  }
}

TEST(CramCompress, MethodsAboveRansAreRefusedNamingMethodAndFile) {
  cram_fd fd;
  fd.file_name = strdup("x31.cram");
  cram_block* b = rawBlock(Bytes(10, 'a'));
  b->method = 5;
  testing::internal::CaptureStderr();
  EXPECT_EQ(cram_uncompress_block(&fd, b), -1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("method 5"), std::string::npos) << err;
  EXPECT_NE(err.find("x31.cram"), std::string::npos) << err;
  EXPECT_TRUE(fd.err & CRAM_ERR_FORMAT);
  cram_free_block(b);
  std::free(fd.file_name);
}

TEST(CramCompress, VerboseFilesPrintOneLinePerBlock) {
  cram_fd fd;
  fd.verbose = 1;
  cram_method_trials m;
  cram_block* b = rawBlock(Bytes(4000, 'q'), 12);
  testing::internal::CaptureStderr();
  ASSERT_EQ(cram_compress_block(&fd, b, &m, cram_method_bit(CRAM_RANS1), 5), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Compressed block ID 12 from 4000 to " + std::to_string(b->comp_size) + " by method RANS1\n");
  EXPECT_EQ(b->method, CRAM_RANS0) << "order 1 is stored as method 4";
  cram_free_block(b);
}

TEST(CramCompress, MethodNames) {
  EXPECT_STREQ(cram_method_name(0), "RAW");
  EXPECT_STREQ(cram_method_name(4), "RANS0");
  EXPECT_STREQ(cram_method_name(10), "RANS1");
  EXPECT_STREQ(cram_method_name(11), "GZIP_RLE");
  EXPECT_STREQ(cram_method_name(7), "?");
  EXPECT_STREQ(cram_method_name(12), "?");
}

}  // namespace
}  // namespace galvorin
