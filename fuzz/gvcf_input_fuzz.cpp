// Fuzzes a gVCF as the joint genotyper takes it in: the header is read and judged as
// an input (a file without its column line or sample names must be refused, never
// read with its samples lost), then each data line goes through the VCF event parser
// and checks and, for the header's samples, through the one-input merge of its
// position. Nothing may be read or written outside the text, a damaged record must
// come back as MalformedRecord, and a merged sample's likelihoods must fit the merge.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "algo/vcall/joint_site.h"
#include "fuzz/fuzz_input.h"
#include "readdata/stream/io_handle.h"
#include "readdata/stream/line_reader.h"
#include "readdata/vcf/vcf_header.h"

using namespace galvorin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  close(fuzz::writeInput(data, size));
  VCFHeader header;
  std::unique_ptr<IOHandle> in(IOHandle::open(fuzz::path().c_str(), "r"));
  if (!in) return 0;
  const bool complete = header.read(in.get());
  const std::string problem = joint::gvcfInputProblem(header, complete);
  if (problem.empty() && (header.samples.empty() || !complete)) __builtin_trap();
  if (!problem.empty()) return 0;

  std::vector<std::vector<int>> maps(1);
  for (size_t s = 0; s < header.samples.size() && s < 8; ++s) maps[0].push_back(static_cast<int>(s));
  const size_t samples = maps[0].size();
  std::vector<int> ploidies(samples, 2);
  LineReader lines(in.get());
  for (int n = 0; n < 64 && lines.next() > 0; ++n) {
    std::vector<char> text(lines.data(), lines.data() + lines.size());
    text.push_back('\0');
    VCFCache::Event ev;
    if (ev.parse(text.data()) != 0 || ev.validate(header.samples.size()) != 0 || ev.start < 0) continue;
    joint::SiteMerger m({100, 20}, maps, ploidies, samples, false);
    m.makeEvent(0, ev.end > ev.start ? &ev : nullptr, static_cast<uint32_t>(ev.start));
    static const char kRefBase[] = "A";
    if (!m.build(kRefBase)) continue;
    m.prune();
    try {
      m.reindex();
    } catch (const joint::MalformedRecord& e) {
      if (e.input != 0 || e.key.empty()) __builtin_trap();
      continue;
    }
    const int R = static_cast<int>(m.alts.size()) + 1;
    for (size_t s = 0; s < samples; ++s) {
      const GenotypeLikelihoods& g = m.gls[s];
      if (!g.gl.empty() && static_cast<long>(g.gl.size()) != zavadaziv::genotypeCount(R, g.ploidy)) __builtin_trap();
    }
  }
  return 0;
}
