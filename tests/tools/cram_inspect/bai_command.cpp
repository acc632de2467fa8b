// cram_inspect bai x.cram CONTIGS out.bai: derives a .bai from x.cram.crai for a header
// of CONTIGS contigs. Exit status 1 when the .crai cannot be read or a slice lies beyond
// the BAI's range (nothing written then).
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "readdata/cram/cram_impl.h"
#include "tools/cram_inspect/cram_inspect.h"

namespace galvorin {
namespace {

int runBai(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: cram_inspect bai x.cram CONTIGS out.bai\n");
    return 1;
  }
  try {
    CramIndex idx(argv[1]);
    idx.loadCrai(argv[1]);
    return cram_bai_from_rows(idx.rows, argv[3], std::atoi(argv[2])) ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cram_inspect: %s: %s\n", argv[1], e.what());
    return 1;
  }
}

CramInspectRegistrar reg("bai", "a .bai derived from the .crai of a CRAM", &runBai);

}  // namespace
}  // namespace galvorin
