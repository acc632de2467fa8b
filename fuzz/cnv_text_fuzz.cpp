// Fuzzes the copy-number text readers as CNV and TNcnv take their inputs: the bytes
// after the first, up to a form feed, are a read-count matrix (byte 0 bit 0: read as
// counts, else as log2 ratios; bit 1: 1-based starts); the rest, when the matrix
// loads, a segment table over the matrix's targets. A matrix that loads has finite values (counts in 0..1e12) and a
// row per target; a refusal is galvorin::Error (with the line) or the readers'
// std::invalid_argument / std::runtime_error, and a refused segment table names its file.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <memory>
#include <string>
#include <vector>

#include "algo/cnv/segments.h"
#include "algo/cnv/target_weight_matrix.h"
#include "base/error.h"
#include "fuzz/fuzz_input.h"

using namespace galvorin;
using namespace galvorin::cnv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool counts = data[0] & 1, oneBased = data[0] & 2;
  const uint8_t* cut = static_cast<const uint8_t*>(std::memchr(data + 1, '\f', size - 1));
  const size_t matrixSize = cut ? static_cast<size_t>(cut - data - 1) : size - 1;
  close(fuzz::writeInput(data + 1, matrixSize));
  const std::string path = fuzz::path();
  std::unique_ptr<TargetWeightMatrix> m;
  try {
    m.reset(TargetWeightMatrix::readTargetWeights(
        path, oneBased, counts ? TargetWeightMatrix::Values::kCounts : TargetWeightMatrix::Values::kRatios));
  } catch (const Error&) {
    return 0;
  } catch (const std::invalid_argument&) {
    return 0;
  }
  if (!m || m->rows() < 1 || m->cols() < 1 || m->targets().size() != static_cast<size_t>(m->rows())) __builtin_trap();
  for (int32_t r = 0; r < m->rows(); ++r)
    for (int32_t c = 0; c < m->cols(); ++c) {
      const double v = m->get(r, c);
      if (!std::isfinite(v) || (counts && (v < 0 || v > TargetWeightMatrix::kMaxCount))) __builtin_trap();
    }
  // The same bytes as a segment table of the first sample over these targets.
  const std::string sample = m->sampleNames().empty() || !m->sampleNames()[0] ? "" : m->sampleNames()[0];
  std::unique_ptr<double[]> column(m->column(0));
  const std::vector<double> signal(column.get(), column.get() + m->rows());
  if (!cut) return 0;
  const std::string table = fuzz::scratchPath("table.seg");
  {
    std::FILE* f = std::fopen(table.c_str(), "wb");
    if (!f) std::abort();
    const size_t rest = size - 1 - matrixSize - 1;
    if (rest && std::fwrite(cut + 1, 1, rest, f) != rest) std::abort();
    std::fclose(f);
  }
  try {
    readSegmentTable(sample, table, m->targets(), signal.data());
  } catch (const std::invalid_argument&) {
  } catch (const std::runtime_error& e) {
    if (std::strstr(e.what(), "is ill-formed") && !std::strstr(e.what(), table.c_str())) __builtin_trap();
  }
  return 0;
}
