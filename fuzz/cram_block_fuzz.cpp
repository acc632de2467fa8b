// Fuzzes the CRAM block layer. The first input byte picks the target:
//  - even: the rest is a rANS stream, decoded (outputs over 16 MiB are skipped); the
//    rest is also compressed with both orders and must decode back to itself;
//  - odd: the rest follows a CRAM file definition (version 3.0, or 2.1 when bit 1 is
//    set) and is read as a file: header container, then every container, its blocks
//    and slices, each block decompressed. CRC32 checks are off so that damage reaches
//    the fields behind them.
// Every outcome must be data or a refusal; a crash, a sanitizer report, a runaway
// allocation or a failed round trip is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "readdata/cram/cram_compress.h"
#include "readdata/cram/cram_io.h"
#include "readdata/cram/cram_stream.h"
#include "readdata/cram/rANS_static.h"
#include "readdata/cram/sam_text_header.h"
#include "readdata/stream/io_handle.h"

using namespace galvorin;

namespace {

constexpr int32_t kMaxOut = 16 << 20;

void fuzzRans(const uint8_t* data, size_t size) {
  if (size >= 9) {
    uint32_t out = 0;
    std::memcpy(&out, data + 5, 4);
    if (out <= static_cast<uint32_t>(kMaxOut)) {
      unsigned n = 0;
      std::free(rans_uncompress(data, static_cast<unsigned>(size), &n));
    }
  }
  if (size == 0) return;
  for (int order : {0, 1}) {
    unsigned c = 0, d = 0;
    unsigned char* z = rans_compress(data, static_cast<unsigned>(size), &c, order);
    if (!z) continue;  // refusing is allowed, decoding wrongly is not
    unsigned char* back = rans_uncompress(z, c, &d);
    if (!back || d != size || std::memcmp(back, data, size) != 0) std::abort();
    std::free(back);
    std::free(z);
  }
}

bool readBlocks(cram_fd* fd, cram_container* c) {
  int64_t used = 0;
  if (c->landmark_count == 0) {
    for (int32_t i = 0; i < c->num_blocks && i < 4096; ++i) {
      cram_block* b = cram_read_block(fd);
      if (!b) return false;
      if (b->uncomp_size <= kMaxOut) cram_uncompress_block(fd, b);
      cram_free_block(b);
    }
    return true;
  }
  cram_block* ch = cram_read_block(fd);
  if (!ch) return false;
  used += ch->encoded_size;
  if (ch->uncomp_size <= kMaxOut) cram_uncompress_block(fd, ch);
  cram_free_block(ch);
  for (int32_t j = 0; j < c->landmark_count && j < 64; ++j) {
    cram_slice* s = cram_read_slice(fd);
    if (!s) return false;
    for (cram_block* b : s->block)
      if (b->uncomp_size <= kMaxOut) cram_uncompress_block(fd, b);
    cram_slice_block_by_id(s, 1);
    cram_free_slice(s);
  }
  (void)used;
  return true;
}

void fuzzFile(const uint8_t* data, size_t size, bool v21) {
  std::vector<uint8_t> file(26, 0);
  std::memcpy(file.data(), "CRAM", 4);
  file[4] = v21 ? 2 : 3;
  file[5] = v21 ? 1 : 0;
  file.insert(file.end(), data, data + size);
  const int fdesc = fuzz::writeInput(file.data(), file.size());
  cram_fd* fd = new cram_fd;
  fd->stream = new POSIXIOHandle(fdesc, false);
  fd->file_name = strdup("fuzz.cram");
  fd->prefix = strdup("fuzz.cram");
  fd->ignore_crc32 = 1;
  if (cram_read_file_def(fd) == 0) {
    fd->version = fd->file_definition[4] * 256 + fd->file_definition[5];
    fd->header = cram_read_sam_header(fd);
  }
  if (fd->header) {
    sam_text_header_rebuild(fd->header);
    for (int n = 0; n < 256; ++n) {
      cram_container* c = cram_read_container(fd);
      if (!c) break;
      bool ok = readBlocks(fd, c);
      cram_free_container(c);
      if (!ok) break;
    }
  }
  cram_close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (data[0] & 1)
    fuzzFile(data + 1, size - 1, data[0] & 2);
  else
    fuzzRans(data + 1, size - 1);
  return 0;
}
