// Fuzzes CRAM record decoding. The first input byte picks the target:
//  - bit 0 clear: the rest is a compression-header block (version 3.0, or 2.1 when
//    bit 1 is set), parsed into its maps and codecs;
//  - bit 0 set: the rest follows a CRAM file definition and is read record by record
//    (containers, compression headers, slices, every codec and read feature, MD/NM,
//    mates, conversion to BAM records) against a small fixed reference, CRC32 and MD5
//    checks off so that damage reaches the fields behind them.
// Every outcome must be records or a refusal; a crash, a sanitizer report or a runaway
// allocation is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "fuzz/fuzz_input.h"
#include "readdata/bam/bam_record.h"
#include "readdata/cram/cram_decode.h"
#include "readdata/cram/cram_engine.h"
#include "readdata/cram/cram_headers.h"
#include "readdata/cram/cram_io.h"
#include "readdata/cram/cram_ref.h"
#include "readdata/cram/sam_text_header.h"
#include "readdata/reference/fasta.h"
#include "readdata/stream/io_handle.h"

using namespace galvorin;

namespace {

// Contig "c" of 100 bases (as in the seeds) and "d" of 5000.
CramRef* reference() {
  static std::unique_ptr<FAHandle> fa;
  static CramRef* cache = nullptr;
  if (cache) return cache;
  std::string c, d;
  for (int i = 0; i < 100; ++i) c += "ACGT"[(i * 7) % 4];
  for (int i = 0; i < 5000; ++i) d += "ACGTN"[(i * 13) % 5];
  const std::string path = fuzz::scratchPath("r.fa");
  std::ofstream(path) << ">c\n" << c << "\n>d\n" << d << "\n";
  std::ofstream(path + ".fai") << "c\t100\t3\t100\t101\nd\t5000\t107\t5000\t5001\n";
  fa = std::make_unique<FAHandle>(path.c_str());
  cache = CramRef::forReference(fa.get());
  return cache;
}

void fuzzHeader(const uint8_t* data, size_t size, bool v21) {
  cram_fd* fd = new cram_fd;
  fd->version = v21 ? 0x201 : 0x300;
  cram_block* b = cram_new_block(CRAM_COMPRESSION_HEADER, 0);
  cram_block_append(b, data, size);
  cram_compression_header* h = cram_decode_compression_header(fd, b);
  if (h) {
    const unsigned char* t = nullptr;
    for (int32_t l = 0; l < 4; ++l) cram_tag_line(h, l, &t);
  }
  cram_free_compression_header(h);
  cram_free_block(b);
  delete fd;
}

void fuzzFile(const uint8_t* data, size_t size, bool v21) {
  std::vector<uint8_t> file(26, 0);
  std::memcpy(file.data(), "CRAM", 4);
  file[4] = v21 ? 2 : 3;
  file[5] = v21 ? 1 : 0;
  file.insert(file.end(), data, data + size);
  ::close(fuzz::writeInput(file.data(), file.size()));  // read through the path below
  cram_fd* fd = cram_open_path(fuzz::path().c_str(), "rb");
  if (!fd) return;
  fd->ignore_crc32 = 1;
  fd->ignore_md5 = 1;
  cram_install_reference(fd, reference());
  bam1_t b;
  try {
    for (int n = 0; n < 100000 && cram_next_bam_record(fd, &b) >= 0; ++n) {
    }
  } catch (const std::runtime_error&) {
    // The reference cache refuses contigs it does not know: a refusal, not a finding.
  }
  cram_close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (data[0] & 1)
    fuzzFile(data + 1, size - 1, data[0] & 2);
  else
    fuzzHeader(data + 1, size - 1, data[0] & 2);
  return 0;
}
