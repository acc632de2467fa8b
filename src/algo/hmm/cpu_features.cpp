/*
 * Fills a CpuFeatures from CPUID and XGETBV, or from a replacement probe kept in one pointer for
 * the whole process.
 */
#include "algo/hmm/cpu_features.h"

#include <cpuid.h>

#include <cstdint>

namespace galvorin {
namespace {

CpuFeatureProbe currentProbe = nullptr;

uint64_t xgetbv0() {
  uint32_t lo = 0, hi = 0;
  // ECX = 0 selects XCR0; the value comes back split, its high half in EDX.
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return (static_cast<uint64_t>(hi) << 32) | lo;
}

}  // namespace

CpuFeatures probeProcessor() {
  CpuFeatures f;
  unsigned a = 0, b = 0, c = 0, d = 0;
  __cpuid(0, a, b, c, d);
  f.hasLeaves = a != 0;
  // Without leaf 1 every flag keeps its false default, so both supports tests fail.
  if (!f.hasLeaves) return f;
  __cpuid(1, a, b, c, d);
  f.sse41 = (c >> 19) & 1;
  f.osxsave = (c >> 27) & 1;
  f.avx = (c >> 28) & 1;
  // XGETBV faults unless the OS enabled it, which OSXSAVE reports.
  if (f.osxsave) f.osAvxState = (xgetbv0() & 6) == 6;
  return f;
}

CpuFeatures cpuFeatures() { return currentProbe ? currentProbe() : probeProcessor(); }

void setCpuFeatureProbe(CpuFeatureProbe probe) { currentProbe = probe; }

}  // namespace galvorin
