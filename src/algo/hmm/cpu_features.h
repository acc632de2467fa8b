// The processor features the likelihood engines depend on, read with CPUID and XGETBV.
// Tests replace the probe (setCpuFeatureProbe) to drive the engine choice and the
// engines' "not supported" errors on any machine.
#pragma once

namespace galvorin {

struct CpuFeatures {
  bool hasLeaves = false;  // CPUID leaf 0 reports a highest leaf other than 0
  bool sse41 = false;      // leaf 1 ECX bit 19
  bool osxsave = false;    // leaf 1 ECX bit 27
  bool osAvxState = false; // XGETBV(0) bits 1 and 2 (SSE and AVX state saved)
  bool avx = false;        // leaf 1 ECX bit 28

  bool supportsSse41() const { return hasLeaves && sse41; }
  bool supportsAvx() const { return hasLeaves && osxsave && osAvxState && avx; }
};

using CpuFeatureProbe = CpuFeatures (*)();

// The features through the current probe (the processor's unless replaced).
CpuFeatures cpuFeatures();
// The real processor.
CpuFeatures probeProcessor();
// Replaces the probe; null restores the processor's. Set-up / tests only (no lock).
void setCpuFeatureProbe(CpuFeatureProbe probe);

}  // namespace galvorin
