// cram_inspect rebuild [-r ref.fa] x.cram: rebuilds x.cram.crai by reading the whole file
// and derives x.cram.bai from it, as an index of level 2 does, then loads the result.
// Exit status 1 with the error naming the file when the rebuild or the load fails.
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>

#include "readdata/cram/cram_impl.h"
#include "readdata/reference/fasta.h"
#include "tools/cram_inspect/cram_inspect.h"

namespace galvorin {
namespace {

int runRebuild(int argc, char** argv) {
  const char *refPath, *path;
  if (!parseRefAndPath(argc, argv, "rebuild [-r ref.fa] x.cram", refPath, path)) return 1;
  try {
    std::unique_ptr<FAHandle> ref;
    if (refPath) ref = std::make_unique<FAHandle>(refPath);
    CramIndex idx(path, ref.get(), "2");
    std::printf("%zu rows%s\n", idx.rows.size(), idx.bai ? " (.bai)" : "");
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cram_inspect: %s", e.what());
    return 1;
  }
}

CramInspectRegistrar reg("rebuild", "rebuild the .crai and .bai of a CRAM", &runRebuild);

}  // namespace
}  // namespace galvorin
