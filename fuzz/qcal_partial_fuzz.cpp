// Fuzzes the binary partial table that `QualCal --merge` joins: the bytes are loaded
// into a collector of the default geometry, added up, and the merged table is written
// as text. A damaged partial must be refused with a message, never allocate from a
// damaged count or index outside the collector's arrays. With GALVORIN_FUZZ_SEED set,
// the target first writes a valid partial there (for the seed corpus).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

#include "algo/qcal/align_qual_base.h"
#include "algo/qcal/recal_table_file.h"
#include "fuzz/fuzz_input.h"

using namespace galvorin;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* seed = std::getenv("GALVORIN_FUZZ_SEED")) {
    qcal::AlignQualBase t;
    t.registerReadGroup("g", nullptr, "ILLUMINA");
    t.initTables();
    qcal::writeRecalTable(t, seed, true);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  close(fuzz::writeInput(data, size));
  try {
    qcal::AlignQualBase t;
    t.initTables();
    auto incoming = qcal::loadPartialTable(t, fuzz::path());
    t.addCounts(incoming);
    qcal::writeRecalTable(t, fuzz::scratchPath("out.table"), false);
  } catch (const std::exception&) {
    // refused partials say why
  }
  unlink(fuzz::scratchPath("out.table").c_str());
  return 0;
}
