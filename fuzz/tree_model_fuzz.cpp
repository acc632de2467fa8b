// Fuzzes the gradient-boosted tree reader: any text either loads or is refused with an
// exception, and a model that loads predicts a few rows of awkward values (NaN, +-inf,
// huge and tiny numbers, categories past every bitset) without reading out of bounds or
// looping.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <string_view>
#include <vector>

#include "algo/learn/tree_model.h"

using galvorin::learn::TreeModel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    const TreeModel m = TreeModel::fromText(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz");
    if (m.numFeatures() > 4096) return 0;
    const double vals[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(), 0.0, -1e-36, 1.0, 33.0, 4e9, -7.5};
    std::vector<double> rows;
    for (size_t r = 0; r < 9; ++r)
      for (int c = 0; c < m.numFeatures(); ++c) rows.push_back(vals[(r + static_cast<size_t>(c)) % 9]);
    std::vector<double> out;
    m.predict(rows.data(), 9, static_cast<size_t>(m.numFeatures()), out);
    for (double p : out)
      if (!(p >= 0.0 && p <= 1.0)) __builtin_trap();
  } catch (const std::exception&) {
  }
  return 0;
}
