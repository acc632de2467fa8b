// cram_inspect index [-r ref.fa] x.cram: the .crai rows of the file as text (reference
// id, start, span, container offset, slice offset, slice size), one per slice (per
// reference run in multi-reference slices, which are decoded for them). Exit status 1
// with the engine's error text naming the file when a container or slice cannot be read.
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "readdata/cram/cram_engine.h"
#include "readdata/cram/cram_impl.h"
#include "readdata/cram/cram_ref.h"
#include "readdata/reference/fasta.h"
#include "tools/cram_inspect/cram_inspect.h"

namespace galvorin {
namespace {

int runIndex(int argc, char** argv) {
  const char *refPath, *path;
  if (!parseRefAndPath(argc, argv, "index [-r ref.fa] x.cram", refPath, path)) return 1;
  std::unique_ptr<FAHandle> ref;
  cram_fd* fd = openCramWithReference(path, refPath, ref);
  if (!fd) return 1;
  std::vector<cram_index_entry> rows;
  int rc = 0;
  try {
    rc = cram_index_rows(fd, rows) < 0 ? 1 : 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cram_inspect: %s: %s\n", path, e.what());
    rc = 1;
  }
  if (rc && fd->err) std::fprintf(stderr, "cram_inspect: %s: %s\n", path, cram_error_text(fd));
  for (const cram_index_entry& e : rows)
    std::printf("%d\t%d\t%d\t%lld\t%d\t%d\n", e.refid, e.start, e.span, static_cast<long long>(e.offset), e.slice, e.size);
  cram_close(fd);
  return rc;
}

CramInspectRegistrar reg("index", "the .crai rows of a CRAM", &runIndex);

}  // namespace
}  // namespace galvorin
