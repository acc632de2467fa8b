// Numbered options of one CRAM engine file and the version check.
// Failures print fixed texts on stderr and give -1. Nothing throws.
#pragma once

#include <cstdarg>

#include "readdata/cram/cram_structs.h"

namespace galvorin {

enum cram_option : int {
  CRAM_OPT_DECODE_MD = 0,
  CRAM_OPT_PREFIX = 1,  // const char*
  CRAM_OPT_VERBOSITY = 2,
  CRAM_OPT_SEQS_PER_SLICE = 3,
  CRAM_OPT_SLICES_PER_CONTAINER = 4,
  CRAM_OPT_RANGE = 5,    // const cram_range*
  CRAM_OPT_VERSION = 6,  // const char* "major.minor"
  CRAM_OPT_EMBED_REF = 7,
  CRAM_OPT_IGNORE_MD5 = 8,
  CRAM_OPT_MULTI_SEQ_PER_SLICE = 10,
  CRAM_OPT_NO_REF = 11,
  CRAM_OPT_USE_BZIP2 = 12,
  CRAM_OPT_USE_LZMA = 16,
  CRAM_OPT_USE_RANS = 17,
  CRAM_OPT_IGNORE_CRC32 = 101,
  CRAM_OPT_COMPRESSION_LEVEL = 102,
};

// The value is an int, or the pointer type noted above. 0 or -1; a null fd gives -1.
int cram_set_option(cram_fd* fd, int code, ...);
int cram_set_voption(cram_fd* fd, int code, va_list args);

// Sets an option by its name (verbose, decode_md, ignore_md5, reads_per_slice,
// slices_per_container, range, embed_ref, no_ref, use_bzip2, use_rans, use_lzma,
// multi_ref_per_slice, version, prefix, ignore_crc32, compression_level); -1 for any
// other name.
int cram_set_option_by_name(cram_fd* fd, const char* name, ...);

// The index seek that a range option runs; until installed a range fails.
using cram_refpos_seeker = int (*)(cram_fd* fd, const cram_range* range);
void cram_set_refpos_seeker(cram_refpos_seeker seeker);

}  // namespace galvorin
