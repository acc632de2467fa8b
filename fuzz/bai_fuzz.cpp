// Fuzzes the BAI loader: the input is an index file. A loaded index must answer
// region queries, the unplaced-section lookup and the read count without reading out
// of bounds; a refused one must throw.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "readdata/bam/bam_index.h"
#include "readdata/stream/io_handle.h"

using namespace galvorin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = fuzz::writeInput(data, size);
  POSIXIOHandle in(fd, false);
  try {
    BamIndex idx("fuzz.bam");
    idx.readFrom(&in, "fuzz.bai");
    std::vector<BamIndex::Chunk> chunks;
    static const uint32_t kRegions[][2] = {{0, 1}, {0, 16384}, {100000, 300000}, {0, 1u << 29}, {5, 4}};
    for (int32_t tid = -1; tid < 4; ++tid)
      for (const auto& r : kRegions) {
        chunks.clear();
        idx.query(tid, r[0], r[1], chunks);
      }
    idx.unmappedOffset(0);
    idx.unmappedOffset(1);
    idx.readCount();
  } catch (const std::exception&) {
    // a refused index
  }
  return 0;
}
