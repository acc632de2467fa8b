// Fuzzes the joint genotyper's merge of one position: up to four gVCF data lines (one
// per input) go through the reader's split, the allele merge, the pruning and the
// re-indexing of every sample's PL, AD and SAC. Whatever the lines hold, nothing may
// be read or written outside them, a malformed list must come back as MalformedRecord,
// and what the merge hands on must be consistent: every allele map entry names an
// allele of its record, every likelihood list has one value per merged genotype and
// every AD and SAC list one (two) per merged allele.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "algo/vcall/joint_site.h"
#include "readdata/vcf/vcf_cache.h"

using namespace galvorin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Byte 0: inputs (1-4), the ALT limit (0-3) and the emit mode. Byte 1: sample columns
  // per input (0-3, 2 bits each). Byte 2: ploidies (1-3) of the first four samples.
  if (size < 3) return 0;
  const size_t inputs = (data[0] & 3) + 1;
  const int maxAlt = (data[0] >> 2) & 3;
  const bool variantMode = (data[0] >> 4) & 1;
  std::vector<std::vector<int>> maps(inputs);
  int samples = 0;
  for (size_t i = 0; i < inputs; ++i)
    for (int k = 0; k < ((data[1] >> (2 * i)) & 3); ++k) maps[i].push_back(samples++);
  std::vector<int> ploidies(static_cast<size_t>(samples), 2);
  for (int s = 0; s < samples && s < 4; ++s) ploidies[static_cast<size_t>(s)] = ((data[2] >> (2 * s)) & 3) % 3 + 1;

  // One line per input; an empty or unparsable line is an input without a record.
  std::vector<std::vector<char>> lines(inputs);
  size_t at = 3;
  for (size_t i = 0; i < inputs; ++i) {
    while (at < size && data[at] != '\n') {
      if (data[at] != '\0') lines[i].push_back(static_cast<char>(data[at]));
      ++at;
    }
    ++at;
    lines[i].push_back('\0');
  }
  std::vector<VCFCache::Event> events(inputs);
  std::vector<bool> have(inputs, false);
  int32_t p = -1;
  for (size_t i = 0; i < inputs; ++i) {
    have[i] = lines[i].size() > 1 && events[i].parse(lines[i].data()) == 0 && events[i].start >= 0;
    if (have[i] && events[i].start > p) p = events[i].start;
  }
  if (p < 0) return 0;

  joint::SiteMerger m({maxAlt, 20}, maps, ploidies, static_cast<size_t>(samples), variantMode);
  int starting = 0;
  for (size_t i = 0; i < inputs; ++i) {
    // As the engine picks them: a record ending at or before p describes nothing there.
    const bool covers = have[i] && events[i].end > p;
    m.makeEvent(i, covers ? &events[i] : nullptr, static_cast<uint32_t>(p));
    starting += covers && events[i].start == p;
  }
  if (starting == 0) return 0;
  static const char kRefBase[] = "A";
  if (!m.build(kRefBase)) return 0;
  m.prune();
  try {
    m.reindex();
  } catch (const joint::MalformedRecord& e) {
    if (e.input >= inputs || (e.key != "PL" && e.key != "AD" && e.key != "SAC" && e.key != "GT")) __builtin_trap();
    return 0;
  }

  const int R = static_cast<int>(m.alts.size()) + 1;
  if (m.bndhaps.size() != m.alts.size()) __builtin_trap();
  for (size_t i = 0; i < inputs; ++i) {
    const joint::SiteEvent& e = m.events[i];
    if (!e.src) continue;
    const int A = static_cast<int>(e.alts.size());
    if (static_cast<int>(m.alleleMaps[i].size()) != R || m.alleleMaps[i][0] != 0) __builtin_trap();
    for (int k : m.alleleMaps[i])
      if (k < 0 || k > A) __builtin_trap();
    for (const joint::SiteAllele& a : e.alts)
      if (a.length > 0 && a.index >= R) __builtin_trap();
  }
  for (int s = 0; s < samples; ++s) {
    const GenotypeLikelihoods& g = m.gls[static_cast<size_t>(s)];
    if (!g.gl.empty() && static_cast<long>(g.gl.size()) != zavadaziv::genotypeCount(R, g.ploidy)) __builtin_trap();
    const joint::GenotypeAttr& a = m.attrs[static_cast<size_t>(s)];
    if (!a.ad.empty() && static_cast<int>(a.ad.size()) != R) __builtin_trap();
    if (!a.sac.empty() && static_cast<int>(a.sac.size()) != 2 * R) __builtin_trap();
  }
  return 0;
}
