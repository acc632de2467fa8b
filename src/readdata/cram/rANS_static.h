// rANS 4x8 block codec of CRAM 3.0, orders 0 and 1.
//
// Stream: byte 0 the order, bytes 1-4 the size after this 9-byte prefix, bytes 5-8 the
// uncompressed size (little-endian), the frequency table(s), four states, the
// renormalisation bytes. The encoders normalise frequencies to 4095; the decoders accept
// totals up to 4096 (order 0 too: the format's limit, which other writers use).
//
// Results are malloc'ed buffers (free() them) or null: a damaged or truncated stream, a
// table beyond its limits, an input the coder cannot represent, or no memory. Nothing
// prints or throws. Thread-safety: any number of threads at once; each thread keeps its
// own order-1 scratch tables (allocated on first use, kept until the thread ends).
#pragma once

#include <cstddef>
#include <cstdint>

namespace galvorin {

// order 0 -> rans_compress_O0, any other value -> rans_compress_O1. in_size > 0.
unsigned char* rans_compress(const unsigned char* in, unsigned int in_size, unsigned int* out_size, int order);
// The order is read from the stream's first byte.
unsigned char* rans_uncompress(const unsigned char* in, unsigned int in_size, unsigned int* out_size);

unsigned char* rans_compress_O0(const unsigned char* in, unsigned int in_size, unsigned int* out_size);
unsigned char* rans_compress_O1(const unsigned char* in, unsigned int in_size, unsigned int* out_size);
unsigned char* rans_uncompress_O0(const unsigned char* in, unsigned int in_size, unsigned int* out_size);
unsigned char* rans_uncompress_O1(const unsigned char* in, unsigned int in_size, unsigned int* out_size);

// The worst-case output size of the encoders for an input of n bytes.
size_t rans_compress_bound(size_t n);

namespace rans_detail {
// The encoders' normalisation of one table of raw counts (256 entries, total > 0) to
// frequencies adding up to 4095: the standard scaling, then, when that leaves the most
// common symbol at 0 or below, a second pass that gives every present symbol at least 1
// and shares the rest by largest remainder. `order1` selects the order-1 scaling
// (4096.0 / total in double precision) instead of order 0's fixed point.
// Returns false only when more than 4095 symbols would be needed (impossible for bytes).
bool normalise(const uint32_t* counts, uint64_t total, bool order1, uint32_t* freqs);
}  // namespace rans_detail

}  // namespace galvorin
