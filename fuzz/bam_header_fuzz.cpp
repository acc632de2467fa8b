// Fuzzes the BAM header reader and the record stream behind it: the input is the
// decompressed start of a BAM file (magic, header text, contigs, then records). It
// is BGZF-compressed in memory and opened like an input, so damage lands in the
// header fields rather than in block checksums. Every outcome must be a header or
// an exception; a crash, a sanitizer report or a runaway allocation is a finding.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>

#include "fuzz/fuzz_input.h"
#include "readdata/bam/bam_header.h"
#include "readdata/bam/bam_impl.h"
#include "readdata/bam/bam_record.h"
#include "readdata/stream/bgzf_handle.h"
#include "readdata/stream/io_handle.h"

using namespace galvorin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Compressed at level 0 (stored): fast, and the layout is what any writer makes.
  fuzz::clearInput();
  {
    const int fd = open(fuzz::path().c_str(), O_WRONLY);
    if (fd < 0) return 0;
    BGZFHandle out(new POSIXIOHandle(fd, true), 0);
    if (size && out.write(data, size) != static_cast<int64_t>(size)) return 0;
    if (out.close() < 0) return 0;
  }
  const int fd = open(fuzz::path().c_str(), O_RDONLY);
  if (fd < 0) return 0;
  try {
    BAMImpl bam(new POSIXIOHandle(fd, false), "fuzz.bam");
    bam.open("r");
    bam.checkFormat();
    bam.readHeader();
    RawBamHeader* h = bam.getHeader();
    if (h && h->nTargets > 0) (void)h->targetName[h->nTargets - 1][0];
    BamRecordPtr owner(new bam1_t);
    bam1_t* record = owner.get();
    for (int i = 0; i < 64 && bam.bam_read1(record) > 0; ++i) {
    }
  } catch (const std::exception&) {
    // a refused input: what the reader must do with damage
  }
  return 0;
}
