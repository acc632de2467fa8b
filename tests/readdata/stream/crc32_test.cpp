/*
 * Holds the CRC-32 routines to zlib's crc32() over the same bytes. The general entry, the table
 * routine and the folding routine must agree, and folding is called only after has_fast_path()
 * says yes. The first two take a running CRC, so they are also tested on split input; fold() has
 * no such argument and is compared for whole runs from 0. A separate test pins the texts for
 * zlib's return codes.
 */
#include "readdata/stream/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <vector>

namespace galvorin {
namespace {

std::vector<unsigned char> randomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<unsigned char> v(n);
  // mt19937 gives the same sequence for a seed on every platform, so a failing length or split can
  // be repeated.
  for (auto& b : v) b = static_cast<unsigned char>(rng());
  return v;
}

uint32_t zlibCrc(uint32_t crc, const unsigned char* p, size_t n) {
  return static_cast<uint32_t>(::crc32(crc, p, static_cast<uInt>(n)));
}

TEST(Crc32, CheckValueAndEmptyInputOnEveryPath) {
  const char* digits = "123456789";
  EXPECT_EQ(crc32_fast(0, digits, 9), 0xCBF43926u);
  EXPECT_EQ(crc32_engine::table(0, digits, 9), 0xCBF43926u);
  if (crc32_engine::has_fast_path()) {
    EXPECT_EQ(crc32_engine::fold(digits, 9), 0xCBF43926u);
  }
  // Longer than the folding routine's minimum: the check value repeated.
  std::string rep;
  // 16 times 9 digits make 144 bytes.
  for (int i = 0; i < 16; ++i) rep += digits;
  uint32_t want = zlibCrc(0, reinterpret_cast<const unsigned char*>(rep.data()), rep.size());
  EXPECT_EQ(crc32_engine::table(0, rep.data(), rep.size()), want);
  if (crc32_engine::has_fast_path()) {
    EXPECT_EQ(crc32_engine::fold(rep.data(), rep.size()), want);
  }

  EXPECT_EQ(crc32_fast(0, nullptr, 0), 0u);
  // An empty piece hands the running CRC back unchanged, so a caller may chain pieces without
  // checking for zero length.
  EXPECT_EQ(crc32_fast(0xdeadbeef, digits, 0), 0xdeadbeefu);
  EXPECT_EQ(crc32_engine::table(0x12345678, digits, 0), 0x12345678u);
}

// Every length up to a few folding steps past the 64-byte loop, at every alignment
// of a 16-byte lane: the cases where the bulk/tail hand-over can go wrong.
TEST(Crc32, EqualsZlibForEveryLengthAndAlignment) {
  // The 16 spare bytes keep the longest run inside the buffer: offset 15 plus 1024 ends at 1039 of
  // 1040.
  auto data = randomBytes(1024 + 16, 7);
  for (size_t align = 0; align < 16; ++align) {
    const unsigned char* p = data.data() + align;
    for (size_t len = 0; len <= 1024; ++len) {
      uint32_t want = zlibCrc(0, p, len);
      ASSERT_EQ(crc32_fast(0, p, static_cast<unsigned>(len)), want) << "len " << len << " align " << align;
      ASSERT_EQ(crc32_engine::table(0, p, len), want) << "len " << len << " align " << align;
      if (crc32_engine::has_fast_path()) {
        ASSERT_EQ(crc32_engine::fold(p, len), want) << "len " << len << " align " << align;
      }
    }
  }
}

TEST(Crc32, SplitComputationEqualsWhole) {
  auto data = randomBytes(70000, 11);
  const uint32_t whole = zlibCrc(0, data.data(), data.size());
  // Splits on and beside 32 and 64 bytes and near both ends; 69999 leaves one byte for the second
  // call. The first result goes in as the second start unchanged.
  for (size_t split : {1u, 5u, 31u, 32u, 33u, 63u, 64u, 100u, 4096u, 65280u, 69999u}) {
    uint32_t first = crc32_fast(0, data.data(), static_cast<unsigned>(split));
    uint32_t both = crc32_fast(first, data.data() + split, static_cast<unsigned>(data.size() - split));
    EXPECT_EQ(both, whole) << "split " << split;
    EXPECT_EQ(crc32_engine::table(crc32_engine::table(0, data.data(), split), data.data() + split,
                                  data.size() - split),
              whole)
        << "split " << split;
  }
  // A fresh full block, as BGZF computes it.
  EXPECT_EQ(crc32_fast(crc32_fast(0, nullptr, 0), data.data(), 65280), zlibCrc(0, data.data(), 65280));
}

TEST(Crc32, ZlibErrorStrings) {
  errno = 0;
  EXPECT_STREQ(zlib_error_string(Z_ERRNO), "file error");
  // For Z_ERRNO the text follows errno, with a fixed one when errno is 0, so errno is set before
  // each check.
  errno = ENOENT;
  EXPECT_STREQ(zlib_error_string(Z_ERRNO), std::strerror(ENOENT));
  errno = 0;
  EXPECT_STREQ(zlib_error_string(Z_STREAM_END), "stream end");
  EXPECT_STREQ(zlib_error_string(Z_NEED_DICT), "need dictionary");
  EXPECT_STREQ(zlib_error_string(Z_STREAM_ERROR), "stream error");
  EXPECT_STREQ(zlib_error_string(Z_DATA_ERROR), "data error");
  EXPECT_STREQ(zlib_error_string(Z_MEM_ERROR), "insufficient memory");
  EXPECT_STREQ(zlib_error_string(Z_BUF_ERROR), "buffer error");
  EXPECT_STREQ(zlib_error_string(Z_VERSION_ERROR), "incompatible version");
  EXPECT_STREQ(zlib_error_string(7), "");
  EXPECT_STREQ(zlib_error_string(0), "");
}

}  // namespace
}  // namespace galvorin
