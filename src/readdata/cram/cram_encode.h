// The write side of the CRAM engine: the record intake that gathers copies of BAM
// records into slices and containers, the container encoder (reference window, records
// against it, codecs from value statistics, slice and compression headers, block
// compression, landmarks) and the renumbering of an encoded container copied into
// another file.
//
// Flow: cram_put_bam_seq per record -> the caller (CramWriter) or the intake itself
// closes the container -> cram_container_ref_range on the writer's thread ->
// cram_encode_container (any thread, one container each) -> cram_write_container.
//
// Results: 0, or -1 with error bits in fd->err and a fixed text on stderr (a record
// that CRAM cannot store is named there). Nothing throws: reference fetch failures
// are caught and reported as -1.
// Thread-safety: the intake and ref range run on the writer's thread; encodings of
// different containers may run at once (they share read-only settings of fd, the
// reference cache and the spare record list, which is locked).
#pragma once

#include <cstdint>
#include <string>

#include "readdata/cram/cram_structs.h"

namespace galvorin {

struct bam1_t;

// Record intake: copies `b` into the open container (making one, closing slices and
// flushing the container through the engine when it must).
int cram_put_bam_seq(cram_fd* fd, const bam1_t* b);

// A record in pieces, so that a writer can hand the intake a record it only reads
// instead of copying it first: the fixed fields of `fixed` (its data is not used) and
// the variable part `data` (`length` bytes, the last `auxLength` of them tags) less
// the `cutLength` bytes at offset `cut` (one tag field that the output drops).
struct cram_record_parts {
  const bam1_t* fixed = nullptr;
  const uint8_t* data = nullptr;
  int32_t length = 0, auxLength = 0;
  int32_t cut = 0, cutLength = 0;
};

// cram_put_bam_seq for a record in pieces: the container holds the record they make.
int cram_put_bam_parts(cram_fd* fd, const cram_record_parts& r);

// Closes the open slice of the container (curr_slice grows by one).
void cram_close_open_slice(cram_container* c);

// Fetches the container's reference window for its records (refetch: drops an
// attached one first). -1 when a mapped container's reference cannot be read.
int cram_container_ref_range(cram_fd* fd, cram_container* c, bool refetch);

int cram_encode_container(cram_fd* fd, cram_container* c);

// The encoded slice header block of `s`, or null.
cram_block* cram_encode_slice_header(cram_fd* fd, cram_slice* s);

// Gives the container the target file's running record counters (container and
// slices) and rebuilds the slice headers, fixing landmarks and the length.
int cram_renumber_container(cram_fd* fd, cram_container* c);

// Why a record cannot be written to CRAM (a flag above 0xFFF, an aux type without a CRAM encoding, a B
// array of an unknown sub-type, damaged aux bytes), or empty when it can.
std::string cram_unstorable_reason(const bam1_t* b);
// The BAM flag bits a CRAM record holds.
constexpr uint16_t kCramFlagBits = 0xFFF;

// One walk over the tags of `b` for a writer that drops the first "PG" field: true when
// every field is whole and, the PG field aside, storable (cram_unstorable_reason of the
// record without it is empty); `cut`/`cutLength` then locate that PG field in b's
// data (length 0 when there is none). false: the record needs the general path, which
// also names what is wrong with it.
bool cram_storable_without_pg(const bam1_t* b, int32_t& cut, int32_t& cutLength);

// Installs the encoder and the @SQ M5 fill into the block layer's hooks.
void cram_install_encoder();

}  // namespace galvorin
