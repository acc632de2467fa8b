#include "algo/sv/engine/coverage_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace galvorin {
namespace svengine {
namespace {

// Depth d at 1-based position k + 1 for entry k, little-endian; `extra` loose bytes.
void writeDepths(const std::string& path, const std::vector<uint32_t>& depth, int extra = 0) {
  std::string bytes;
  for (uint32_t d : depth)
    for (int b = 0; b < 4; ++b) bytes += static_cast<char>((d >> (8 * b)) & 0xff);
  bytes.append(static_cast<size_t>(extra), '\x7f');
  testing_support::writeFile(path, bytes);
}

TEST(CoverageFile, Means) {
  testing_support::TempDir dir;
  const std::string prefix = dir.file("tumor");
  std::vector<uint32_t> depth(150);
  for (uint32_t k = 0; k < 150; ++k) depth[k] = k + 1;  // depth = 1-based position
  writeDepths(prefix + "_chr1.bpu", depth, 3);  // 3 loose bytes are never read
  CoverageHandle h;
  EXPECT_EQ(h.openCoverage(prefix, "chr1").size, 603u);
  // [100, 200): positions 100 .. 149 summed, divided by 100.
  EXPECT_FLOAT_EQ(h.meanCoverage(prefix, 100, 200, "chr1"), (100 + 149) * 50 / 2.0f / 100);
  // A start of 0 reads from position 1.
  EXPECT_FLOAT_EQ(h.meanCoverage(prefix, 0, 4, "chr1"), (1 + 2 + 3) / 4.0f);
  EXPECT_FLOAT_EQ(h.meanCoverage(prefix, 150, 160, "chr1"), 0.0f);
  EXPECT_FLOAT_EQ(h.meanCoverage(prefix, 20, 20, "chr1"), 0.0f);
  // An absent file is depth 0 everywhere.
  EXPECT_FLOAT_EQ(h.meanCoverage(prefix, 10, 20, "chr2"), 0.0f);
  // A name that could leave the folder never becomes a path, even when the file exists.
  testing_support::writeFile(dir.file("x_.bpu"), std::string(40, '\1'));
  CoverageHandle unsafe;
  testing::internal::CaptureStderr();
  EXPECT_FLOAT_EQ(unsafe.meanCoverage(dir.file("tumor_chr1") + "/..", 1, 5, "../x"), 0.0f);
  EXPECT_FLOAT_EQ(unsafe.meanCoverage(prefix, 1, 5, ".."), 0.0f);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("cannot name a coverage file"), std::string::npos);
}

TEST(CoverageFile, VectorsAndRatios) {
  testing_support::TempDir dir;
  std::vector<uint32_t> t(300, 30), n(300, 60);
  writeDepths(dir.file("t_chr1.bpu"), t);
  writeDepths(dir.file("n_chr1.bpu"), n);
  std::vector<CoverageHandle> h(2);
  const std::vector<std::string> prefixes = {dir.file("t"), dir.file("n")};
  auto v = coverageVector(h, prefixes, 200, 100, "chr1", "=");
  ASSERT_EQ(v.size(), 2u);
  EXPECT_FLOAT_EQ(v[0], 30);
  EXPECT_FLOAT_EQ(coverageRatio(v), 2);
  v = coverageVector(h, prefixes, 100, 200, "chr1", "chr2");
  EXPECT_EQ(v, std::vector<float>({-1, -1}));
  EXPECT_FLOAT_EQ(coverageRatio(v), -1);
  EXPECT_FLOAT_EQ(coverageRatio({5}), -1);
  // Around position 20: [0, 70), read from position 1: 69 positions of 30 over 70.
  v = coverageAround(h, prefixes, 20, "chr1");
  EXPECT_FLOAT_EQ(v[0], 69 * 30 / 70.0f);
}

}  // namespace
}  // namespace svengine
}  // namespace galvorin
