// Fuzzes the tranches file as ApplyVarCal loads it: the bytes are the file. A file
// that loads gives tranches in descending target order, each of a model the reader
// accepts and with a name that is one comma-free column; a refusal is an exception.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include <unistd.h>

#include "algo/varcal/tranche.h"
#include "fuzz/fuzz_input.h"

using namespace galvorin;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  close(fuzz::writeInput(data, size));
  std::vector<Tranche*> got;
  try {
    got = readTranchesFile(fuzz::path());
  } catch (const std::exception&) {
    return 0;
  }
  std::vector<std::unique_ptr<Tranche>> owned(got.begin(), got.end());
  for (size_t i = 0; i < owned.size(); ++i) {
    const Tranche& t = *owned[i];
    check(t.model >= 1 && t.model <= 3);
    check(t.name.size() < 256 && t.name.find(',') == std::string::npos);
    if (i) check(!(owned[i - 1]->targetTruthSensitivity < t.targetTruthSensitivity));
  }
  return 0;
}
