// Fuzzes the two VCF index loaders: the input is written as "<x>.tbi" (BGZF-wrapped,
// as a .tbi is) or as a plain "<x>.idx", chosen by the first byte, and loaded with and
// without laziness; every loaded contig is then queried. A damaged index must be
// refused (load returns false or throws), never read out of bounds.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "readdata/stream/bgzf_handle.h"
#include "readdata/stream/io_handle.h"
#include "readdata/vcf/genome_index.h"
#include "readdata/vcf/linear_index.h"
#include "readdata/vcf/tabix.h"

using namespace galvorin;

namespace {

const std::string& workDir() {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/fuzz_vcf_index_XXXXXX";
    if (!::mkdtemp(tmpl)) std::abort();
    return std::string(tmpl);
  }();
  return dir;
}

void queryAll(GenomeIndex& index) {
  std::vector<Contig> contigs = index.contigs;
  for (const Contig& c : contigs) {
    GenomeIndex::ContigIndex* piece = index.contigIndex(c.name);
    if (!piece) continue;
    std::vector<Chunk> chunks;
    for (uint32_t s : {0u, 1u << 14, 1u << 20, (1u << 29) - 2}) piece->query(s, s + 1, chunks);
    index.release(piece);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool tbi = data[0] & 1;
  const bool lazy = data[0] & 2;
  const std::string base = workDir() + (tbi ? "/x.vcf.gz" : "/x.vcf");
  // The data file only has to exist (the .idx loader compares its size and time).
  if (FILE* f = std::fopen(base.c_str(), "w")) std::fclose(f);
  const std::string path = base + (tbi ? ".tbi" : ".idx");
  ::unlink((base + ".tbi").c_str());
  ::unlink((base + ".idx").c_str());
  {
    IOHandle* raw = IOHandle::open(path.c_str(), "w");
    if (!raw) return 0;
    std::unique_ptr<IOHandle> out(tbi ? static_cast<IOHandle*>(new BGZFHandle(raw, -1)) : raw);
    out->write(data + 1, size - 1);
    out->close();
  }
  GenomeIndex::Param param;
  param.lazy = lazy;
  try {
    std::unique_ptr<GenomeIndex> index(tbi ? static_cast<GenomeIndex*>(new Tabix(param))
                                           : static_cast<GenomeIndex*>(new LinearIndex(param)));
    if (index->load(base.c_str())) queryAll(*index);
  } catch (const std::exception&) {
    // A refused reload of a lazy piece.
  }
  return 0;
}
