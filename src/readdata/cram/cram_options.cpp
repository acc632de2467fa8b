/*
 * Applies one setting at a time to an engine file. The calls by number and by name both start a
 * variadic list and hand it to cram_set_voption, whose switch reads the value with the type that
 * option expects. Most settings are plain field stores, but a range also runs the installed
 * seeker, and a version also resets use_rans.
 */
#include "readdata/cram/cram_options.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace galvorin {
namespace {
// One hook for the whole process, shared by all engine files; being atomic, it can be installed on
// one thread while another runs a range option.
std::atomic<cram_refpos_seeker> gSeeker{nullptr};

int setVersion(cram_fd* fd, const char* text) {
  int major = 0, minor = 0;
  if (!text || std::sscanf(text, "%d.%d", &major, &minor) != 2) {
    std::fprintf(stderr, "Malformed version string %s\n", text ? text : "(null)");
    return -1;
  }
  // Just these four pairs pass: 3.1 is refused, and fd then keeps its former version.
  if (!((major == 1 && minor == 0) || (major == 2 && (minor == 0 || minor == 1)) || (major == 3 && minor == 0))) {
    std::fprintf(stderr, "Unknown version string; use 1.0, 2.0, 2.1 or 3.0\n");
    return -1;
  }
  // Major goes above the low byte, minor into it: "2.1" gives 2 * 256 + 1 = 0x201. The next line
  // overwrites use_rans, so a caller's own choice must be set after the version.
  fd->version = major * 256 + minor;
  fd->use_rans = fd->version == 0x300;
  return 0;
}
}  // namespace

void cram_set_refpos_seeker(cram_refpos_seeker seeker) { gSeeker.store(seeker); }

int cram_set_voption(cram_fd* fd, int code, va_list args) {
  if (!fd) return -1;
  switch (code) {
    case CRAM_OPT_DECODE_MD: fd->decode_md = va_arg(args, int); return 0;
    case CRAM_OPT_PREFIX: {
      const char* p = va_arg(args, const char*);
      char* copy = p ? strdup(p) : nullptr;
      if (!copy) return -1;
      // Freed only once the copy exists, so a null argument or failed allocation leaves the old
      // prefix in place, and passing the current prefix back in works.
      std::free(fd->prefix);
      fd->prefix = copy;
      return 0;
    }
    case CRAM_OPT_VERBOSITY: fd->verbose = va_arg(args, int); return 0;
    case CRAM_OPT_SEQS_PER_SLICE: fd->reads_per_slice = va_arg(args, int); return 0;
    case CRAM_OPT_SLICES_PER_CONTAINER: fd->slices_per_container = va_arg(args, int); return 0;
    case CRAM_OPT_RANGE: {
      const cram_range* r = va_arg(args, const cram_range*);
      if (!r) return -1;
      fd->range = *r;
      cram_refpos_seeker seek = gSeeker.load();
      if (!fd->index || !seek) return -1;  // no index loaded: the region is kept, the seek fails
      return seek(fd, &fd->range);
    }
    case CRAM_OPT_VERSION: return setVersion(fd, va_arg(args, const char*));
    case CRAM_OPT_EMBED_REF: fd->embed_ref = va_arg(args, int); return 0;
    case CRAM_OPT_IGNORE_MD5: fd->ignore_md5 = va_arg(args, int); return 0;
    case CRAM_OPT_MULTI_SEQ_PER_SLICE: fd->multi_ref_per_slice = va_arg(args, int); return 0;
    case CRAM_OPT_NO_REF: fd->no_ref = va_arg(args, int); return 0;
    case CRAM_OPT_USE_BZIP2: fd->use_bzip2 = va_arg(args, int); return 0;
    case CRAM_OPT_USE_LZMA: fd->use_lzma = va_arg(args, int); return 0;
    case CRAM_OPT_USE_RANS: fd->use_rans = va_arg(args, int); return 0;
    case CRAM_OPT_IGNORE_CRC32: fd->ignore_crc32 = va_arg(args, int); return 0;
    case CRAM_OPT_COMPRESSION_LEVEL: fd->compression_level = va_arg(args, int); return 0;
    default: std::fprintf(stderr, "Unknown CRAM option code %d\n", code); return -1;
  }
}

int cram_set_option_by_name(cram_fd* fd, const char* name, ...) {
  static const struct {
    const char* name;
    // These codes are the cram_option values written as plain numbers, so renumbering an option
    // means changing it here too.
    int code;
  } kNames[] = {{"verbose", 2},      {"decode_md", 0},  {"ignore_md5", 8},     {"reads_per_slice", 3},
                {"slices_per_container", 4}, {"range", 5}, {"embed_ref", 7},  {"no_ref", 11},
                {"use_bzip2", 12},   {"use_rans", 17},  {"use_lzma", 16},      {"multi_ref_per_slice", 10},
                {"version", 6},      {"prefix", 1},     {"ignore_crc32", 101}, {"compression_level", 102}};
  for (const auto& n : kNames)
    if (!std::strcmp(n.name, name)) {
      va_list ap;
      va_start(ap, name);
      const int r = cram_set_voption(fd, n.code, ap);
      va_end(ap);
      return r;
    }
  // Unlike an unknown code, an unknown name prints nothing.
  return -1;
}

int cram_set_option(cram_fd* fd, int code, ...) {
  va_list ap;
  va_start(ap, code);
  int r = cram_set_voption(fd, code, ap);
  va_end(ap);
  return r;
}

}  // namespace galvorin
