// Fuzzes the interval-file loaders (plain region lists, BED, Picard lists, chosen by
// the content) and the list operations that follow a load, and the same bytes as a
// comma-separated region string.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "readdata/reference/interval.h"

using namespace galvorin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  close(fuzz::writeInput(data, size));
  IntervalList list;
  if (list.load(fuzz::path().c_str())) {
    list.pad(25);
    list.merge();
    list.splitOverlaps();
    list.split(1u << 24);
    list.pad(-10);
    LocusSet set;
    list.contigSet(set);
    set.normalize();
    try {
      list.targets();
    } catch (const std::exception&) {
      // a plain list has no targets
    }
  }
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  LocusSet regions;
  parseLocusSet(text.data(), regions);
  return 0;
}
