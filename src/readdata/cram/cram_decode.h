// Decoding the records of a CRAM slice: block decompression, the reference window and
// its MD5 check, every data series of every record, CIGAR, bases and qualities rebuilt
// from the read features, MD and NM regenerated, mates resolved inside the slice; and
// the record iteration (with a region) that hands records out one by one, converted to
// BAM records. Positions are 1-based.
//
// Failures: -1 (or null) with error bits in fd->err; messages on stderr. A slice that
// fails anywhere (block, codec, tag, feature, batch) is reported failed, never as a
// silent end of data. Nothing reads past a block or writes past a buffer.
// Thread-safety: one thread per engine file.
#pragma once

#include "readdata/cram/cram_structs.h"

namespace galvorin {

struct bam1_t;

int cram_uncompress_slice_blocks(cram_fd* fd, cram_compression_header* h, cram_slice* s);
int cram_decode_slice(cram_fd* fd, cram_container* c, cram_slice* s, sam_text_header* header);

// Iteration: the next record of the file (inside the range when one is set), or null
// at the end, after the range or on an error (fd->err tells).
cram_record* cram_next_record(cram_fd* fd);
// The next record as a BAM record; aux bytes written, -1 at the end or on error.
int cram_next_bam_record(cram_fd* fd, bam1_t* bam);
int cram_record_to_bam(cram_fd* fd, cram_slice* s, cram_record* cr, int index, bam1_t* bam);

// The template length a mate attached in its slice is given back: from the leftmost
// mapped base of the two segments to the rightmost (1-based starts, 1-based last bases),
// positive for the segment that starts further left; at one start, positive for a first
// segment (0x40 in its flags) and negative for any other, each by its own flag. Unmapped
// segments and segments on different references get 0, which the caller decides.
// The writer attaches a mate only when this gives back both stored lengths.
int32_t cram_mate_template_length(int64_t start, int64_t end, int flags, int64_t mate_start, int64_t mate_end);

// Positions on slice j (a landmark, or a slice number) of the container at `offset`.
int cram_seek_to_slice(cram_fd* fd, int64_t offset, int value, bool by_landmark);
// Restarts the loaded slice when (ref_id, start) lies inside it; 1 when restarted.
int cram_reuse_slice(cram_fd* fd, int ref_id, int start);

// Buffer pre-sizing from the file's running totals (decoder and encoder; the totals
// are atomic, so concurrent encodings of one file may call these).
void cram_presize_slice(cram_fd* fd, cram_slice* s);
void cram_note_slice_sizes(cram_fd* fd, cram_slice* s);
// The share of the totals a slice of s's record count gets, with headroom; 0 before
// the first slice was noted.
double cram_presize_share(const cram_fd* fd, const cram_slice* s);

// Reads the next non-empty container and decodes its compression header; null at the
// end or on error.
cram_container* cram_read_container_with_header(cram_fd* fd);

}  // namespace galvorin
