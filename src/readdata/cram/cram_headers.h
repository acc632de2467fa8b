// The compression header of a CRAM container as the reader decodes it: preservation
// map, substitution matrix, tag dictionary, data-series and tag encoding maps with one
// codec per entry. Every field is checked against its block; a field running past it, a
// map whose byte count does not come out right or a codec that cannot be made rejects
// the header (error bit CRAM_ERR_IO, null).
#pragma once

#include "readdata/cram/cram_structs.h"

namespace galvorin {

cram_compression_header* cram_decode_compression_header(cram_fd* fd, cram_block* b);
// Parses a "TD" value at [p, end) into h; bytes used, or -1.
int cram_decode_tag_dictionary(const unsigned char* p, const unsigned char* end, cram_compression_header* h);
// Frees the codecs and maps (cram_free_compression_header calls it).
void cram_free_compression_header_maps(cram_compression_header* h);

// The tag encoding map entry of a tag (letter1 << 16 | letter2 << 8 | type), or null.
cram_map_entry* cram_find_tag_encoding(cram_compression_header* h, int32_t key);
// Number of tags on dictionary line l and a pointer to its triples; -1 for a bad line.
int cram_tag_line(const cram_compression_header* h, int32_t l, const unsigned char** triples);

}  // namespace galvorin
