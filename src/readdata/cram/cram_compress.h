// Block compression and the per-data-series method choice of the CRAM engine:
// RAW, GZIP (filtered or run-length deflate), BZIP2, LZMA and rANS orders 0/1
// both ways, and the trials that pick a method for each data series.
//
// Results are 0 / -1 (or null); failures set error bits of the engine file where one is
// given and print fixed texts on stderr. Nothing throws.
// Thread-safety: any number of threads, each on its own blocks and trials.
#pragma once

#include <cstddef>
#include <cstdint>

#include "readdata/cram/cram_structs.h"

namespace galvorin {

// Mask bit of a method (RAW has none).
constexpr int cram_method_bit(int method) { return 1 << method; }

// "RAW", "GZIP", "BZIP2", "LZMA", "RANS0" for 0..4, "RANS1" 10, "GZIP_RLE" 11, "?" else.
const char* cram_method_name(int method);

cram_method_trials cram_new_method_trials();

// Compresses a RAW block in place (data, method and comp_size replaced); metrics null:
// GZIP at `level`. A RANS1 result is stored as method 4.
int cram_compress_block(cram_fd* fd, cram_block* b, cram_method_trials* metrics, int method_mask, int level);
// Decompresses in place; afterwards the block is RAW with uncomp_size bytes of data.
// -1 leaves the block unchanged (methods above 4 included; no message).
int cram_uncompress_block(cram_block* b);
// The same for a block read from `fd`: a method above 4 (the CRAM 3.1 codecs) prints
// "Unsupported CRAM block compression method %d (%s) in %s\n" with the file name and sets
// error bit 32.
int cram_uncompress_block(cram_fd* fd, cram_block* b);

// gzip-wrapped deflate (window 15 + 16, memory level 9) into one buffer of
// max(1.3 x size, 4096) bytes; malloc'ed result or null.
unsigned char* cram_deflate(const unsigned char* data, size_t size, size_t* out_len, int level, int strategy);
// Inflate with zlib/gzip detection; malloc'ed output (also after an inflate error: the
// output so far) or null. Stops once more than `limit` bytes came out. *complete (when
// given) tells whether the stream ended properly, its check value included: callers
// that need the data whole must test it.
unsigned char* cram_inflate(const unsigned char* data, size_t size, size_t* out_len, size_t limit = SIZE_MAX,
                            bool* complete = nullptr);

// One method on a buffer (GZIP at `level` with `strategy`, GZIP_RLE at level 1,
// BZIP2/LZMA at `level`, RANS0/RANS1); malloc'ed output or null. For the trials, tests
// and benchmarks.
unsigned char* cram_compress_by_method(int method, const unsigned char* data, size_t size, int level, int strategy,
                                       size_t* out_len);

}  // namespace galvorin
