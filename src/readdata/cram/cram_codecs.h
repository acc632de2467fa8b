// The codecs of CRAM data series: how one series' values become bits of the core
// block or bytes of an external block, and back: NULL, EXTERNAL, GOLOMB, HUFFMAN,
// BYTE_ARRAY_LEN, BYTE_ARRAY_STOP, BETA, SUBEXP, GOLOMB_RICE and GAMMA, both ways. The
// writer itself only chooses EXTERNAL, HUFFMAN, BYTE_ARRAY_LEN, BYTE_ARRAY_STOP and
// BETA; the others serve files of other writers (GOLOMB and GOLOMB_RICE: a quotient in
// unary, q 1-bits and a 0, then the remainder in truncated binary, or in log2 M bits).
// NULL stores nothing and decodes every value as 0 (no bytes). Parameters use the CRAM
// format's layouts.
//
// Every decoder checks the end of its input block before each read and fails (-1)
// rather than read past it; the variable-length byte decoders (BYTE_ARRAY_STOP,
// BYTE_ARRAY_LEN) into a caller's buffer take the buffer's capacity in *count and fail
// on a longer value. A decoder that cannot be built prints "Malformed ... header
// stream" or, for an id that names no CRAM codec (outside 0..9), "Unimplemented codec
// of type (unknown)" and gives null, so a file naming one fails like any damaged file.
// Asking for an encoder of such an id is the caller's fault and stops the process.
// Nothing throws.
// Thread-safety: a codec is used by one thread at a time.
#pragma once

#include <cstdint>

#include "readdata/cram/cram_structs.h"

namespace galvorin {

struct cram_stats;

enum cram_encoding : int {
  E_NULL = 0,
  E_EXTERNAL = 1,
  E_GOLOMB = 2,
  E_HUFFMAN = 3,
  E_BYTE_ARRAY_LEN = 4,
  E_BYTE_ARRAY_STOP = 5,
  E_BETA = 6,
  E_SUBEXP = 7,
  E_GOLOMB_RICE = 8,
  E_GAMMA = 9,
};

// What a caller wants: 32-bit ints (E_LONG is served as int), bytes, bytes into a
// buffer, or bytes appended to a cram_block.
enum cram_value_kind : int { E_INT = 1, E_LONG = 2, E_BYTE = 3, E_BYTE_ARRAY = 4, E_BYTE_ARRAY_BLOCK = 5 };

// "NULL", "EXTERNAL", ... for 0..9, "(unknown)" else.
const char* cram_encoding_name(int id);

struct cram_huffman_code {
  int32_t symbol = 0;
  int32_t p = 0;  // first-code offset of the length group (decoding)
  int32_t code = 0;
  int32_t len = 0;
};

struct cram_codec {
  int kind = E_NULL;
  int value_kind = E_INT;
  cram_block* out = nullptr;  // where an encoder writes; set by the caller
  void (*free)(cram_codec* c) = nullptr;
  // out: int32_t[*count], char[*count] or cram_block* by value kind.
  int (*decode)(cram_slice* s, cram_codec* c, cram_block* in, void* out, int* count) = nullptr;
  int (*encode)(cram_slice* s, cram_codec* c, const void* in, int count) = nullptr;
  int (*store)(cram_codec* c, cram_block* b, const char* prefix, int version) = nullptr;
  struct {
    int32_t content_id = 0;
  } external;
  struct {
    int32_t offset = 0, nbits = 0;
  } beta;
  struct {
    int32_t offset = 0, k = 0;
  } subexp;
  struct {
    int32_t offset = 0;
  } gamma;
  struct {
    int32_t offset = 0, m = 1;
  } golomb;
  struct {
    int32_t offset = 0, log2m = 0;
  } golomb_rice;
  struct {
    unsigned char stop = 0;
    int32_t content_id = 0;
  } byte_array_stop;
  struct {
    cram_codec* len_codec = nullptr;
    cram_codec* val_codec = nullptr;
  } byte_array_len;
  struct {
    int32_t ncodes = 0;
    cram_huffman_code* codes = nullptr;  // by length, then symbol
    int32_t val2code[129];               // symbol -1..127 -> index in codes, -1 none (encoding)
  } huffman;
};

struct cram_byte_array_stop_init {
  unsigned char stop;
  int32_t content_id;
};
struct cram_beta_init {
  int32_t min_val, max_val;
};
// GAMMA (param unused), SUBEXP (param k), GOLOMB (param M) and GOLOMB_RICE (param
// log2 M): value + offset is what the bits hold.
struct cram_bit_init {
  int32_t offset, param;
};
struct cram_byte_array_len_init {
  int len_encoding, val_encoding;
  void* len_dat;
  void* val_dat;
};

cram_codec* cram_codec_for_decoding(int id, const unsigned char* data, int size, int value_kind, int version);
// Init data: EXTERNAL int32_t* content id; BYTE_ARRAY_STOP cram_byte_array_stop_init*;
// BETA cram_beta_init* or null (range from stats); BYTE_ARRAY_LEN
// cram_byte_array_len_init*; HUFFMAN null (needs stats); GAMMA, SUBEXP, GOLOMB,
// GOLOMB_RICE cram_bit_init* (a parameter out of range gives null); NULL none (it
// writes nothing). Stats with nvals 0 give null.
cram_codec* cram_codec_for_encoding(int id, cram_stats* st, int value_kind, void* dat, int version);
void cram_codec_free(cram_codec* c);

// The external content id a codec reads: -1 for the core block, -2 for nothing; the
// second result is BYTE_ARRAY_LEN's value codec id (else -2).
int cram_codec_block_ids(const cram_codec* c, int* id2);

// Huffman encoder from statistics (also through cram_codec_for_encoding).
cram_codec* cram_huffman_encode_init(cram_stats* st, int value_kind);
cram_codec* cram_beta_encode_init(cram_stats* st, int value_kind, const cram_beta_init* range);

// Bit-level block access, most significant bit first.
int64_t cram_block_bits_left(const cram_block* b);
// Appends `nbits` (<= 32) bits of v; grows the block; -1 when it cannot.
int cram_block_put_bits(cram_block* b, uint32_t v, int nbits);

}  // namespace galvorin
