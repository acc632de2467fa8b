// Our CRAM block layer beside htslib's exported container and block calls: for every
// CRAM in GALVORIN_CRAM_FIXTURES (made by tests/integration/cram_blocks.sh with samtools
// and picard) both walk the containers, read the same blocks and decompress them, and
// every block must come out byte for byte the same. htslib is linked into this binary
// only. Without the variable the test is skipped.
#include <gtest/gtest.h>
#include <htslib/cram.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "readdata/cram/cram_compress.h"
#include "readdata/cram/cram_io.h"

namespace {

namespace g = galvorin;

struct Walk {
  long containers = 0, blocks = 0;
  long long bytes = 0;
};

// Walks one file; returns false (with a failure added) at the first difference.
bool compareFile(const std::string& path, Walk* w) {
  g::cram_fd* ours = g::cram_open_path(path.c_str(), "rb");
  ::cram_fd* theirs = ::cram_open(path.c_str(), "rb");
  if (!ours || !theirs) {
    ADD_FAILURE() << path << ": ours " << (ours != nullptr) << ", htslib " << (theirs != nullptr);
    if (ours) g::cram_close(ours);
    if (theirs) ::cram_close(theirs);
    return false;
  }
  bool same = true;
  for (;;) {
    g::cram_container* c = g::cram_read_container(ours);
    ::cram_container* hc = ::cram_read_container(theirs);
    if (!c || !hc) {
      if (c || hc) {
        ADD_FAILURE() << path << ": one reader ended before the other at container " << w->containers;
        same = false;
      }
      EXPECT_EQ(ours->err, 0) << path;
      if (c) g::cram_free_container(c);
      if (hc) ::cram_free_container(hc);
      break;
    }
    ++w->containers;
    int32_t hn = 0;
    int32_t* hl = ::cram_container_get_landmarks(hc, &hn);
    EXPECT_EQ(c->length, ::cram_container_get_length(hc)) << path;
    EXPECT_EQ(c->landmark, std::vector<int32_t>(hl, hl + hn)) << path << " container " << w->containers;
    // Blocks until the container's bytes are used up (its block count is not always right).
    int64_t used = 0;
    while (same && used < c->length) {
      g::cram_block* b = g::cram_read_block(ours);
      ::cram_block* hb = ::cram_read_block(theirs);
      if (!b || !hb) {
        ADD_FAILURE() << path << ": block read failed (ours " << (b != nullptr) << ")";
        same = false;
      } else {
        used += b->encoded_size;
        ++w->blocks;
        EXPECT_EQ(b->content_type, static_cast<int>(::cram_block_get_content_type(hb)));
        EXPECT_EQ(b->content_id, ::cram_block_get_content_id(hb));
        const int method = b->method;
        if (g::cram_uncompress_block(ours, b) != 0 || ::cram_uncompress_block(hb) != 0) {
          ADD_FAILURE() << path << ": block " << w->blocks << " (" << g::cram_method_name(method) << ") did not decompress";
          same = false;
        } else {
          const int32_t n = ::cram_block_get_uncomp_size(hb);
          if (n != b->uncomp_size || (n && std::memcmp(b->data, ::cram_block_get_data(hb), static_cast<size_t>(n)) != 0)) {
            ADD_FAILURE() << path << ": block " << w->blocks << " id " << b->content_id << " ("
                          << g::cram_method_name(method) << ") differs from htslib's";
            same = false;
          }
          w->bytes += n;
        }
      }
      if (b) g::cram_free_block(b);
      if (hb) ::cram_free_block(hb);
    }
    g::cram_free_container(c);
    ::cram_free_container(hc);
    if (!same) break;
  }
  g::cram_close(ours);
  ::cram_close(theirs);
  return same;
}

TEST(CramHtslibPeer, EveryDecompressedBlockEqualsHtslibs) {
  const char* dir = std::getenv("GALVORIN_CRAM_FIXTURES");
  if (!dir) GTEST_SKIP() << "GALVORIN_CRAM_FIXTURES not set (run by tests/integration/cram_blocks.sh)";
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().extension() != ".cram") continue;
    Walk w;
    EXPECT_TRUE(compareFile(e.path().string(), &w)) << e.path();
    EXPECT_GT(w.blocks, 3) << e.path();
    std::printf("%s: %ld containers, %ld blocks, %lld bytes equal\n", e.path().filename().c_str(), w.containers,
                w.blocks, w.bytes);
    ++files;
  }
  EXPECT_GE(files, 5);
}

}  // namespace
