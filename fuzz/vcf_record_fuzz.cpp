// Fuzzes one VCF data line through the merge's one-pass record check, the reader's
// in-place split (Event::parse), the field iterators, the record parser and the
// rewrite: whatever the line holds, none of them may read or write outside it, the
// one-pass check passes only what the full check passes, and a rewrite of the record
// parses again.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "readdata/vcf/vcf_cache.h"
#include "readdata/vcf/vcf_header.h"
#include "readdata/vcf/vcf_parser.h"
#include "readdata/vcf/vcf_record.h"

using namespace galvorin;

namespace {

// Split, iterate and parse one line; the record's alleles point into `text`.
bool parseLine(std::vector<char>& text, const VCFHeader& header, VCFCache::Event& ev, VCFRecord& record) {
  if (ev.parse(text.data()) != 0) return false;
  VCFFieldIterator it;
  size_t total = 0;
  for (int s = -1; s < static_cast<int>(header.samples.size()); ++s)
    for (it.init(&ev, s); it.index >= 0; it.next()) total += static_cast<size_t>(it.keyLength + it.valueLength);
  (void)total;
  parseVcfRecord(ev, header, record);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte picks how many sample columns the header names.
  if (size < 1) return 0;
  static VCFHeader headers[4];
  static bool ready = false;
  if (!ready) {
    const char* names[] = {"S0", "S1", "S2"};
    for (int h = 0; h < 4; ++h)
      for (int s = 0; s < h; ++s) headers[h].addSample(names[s]);
    ready = true;
  }
  const VCFHeader& header = headers[data[0] & 3];
  // A reader line never holds its newline or a NUL.
  std::vector<char> text;
  for (size_t i = 1; i < size; ++i)
    if (data[i] != '\n' && data[i] != '\0') text.push_back(static_cast<char>(data[i]));
  text.push_back('\0');

  // The one-pass check a merge makes reads the line in place, sixteen bytes and eight
  // at a time: from a buffer of the line's own size, so that a read past it is seen.
  // It passes only lines the full check passes, with the columns a search finds.
  {
    const size_t n = text.size() - 1;
    std::unique_ptr<char[]> exact(new char[n ? n : 1]);
    std::memcpy(exact.get(), text.data(), n);
    VcfRecordColumns columns;
    const bool variants = (data[0] & 4) == 0;
    if (vcfRecordPlainlySound(std::string_view(exact.get(), n), header.samples.size(), variants, &columns)) {
      std::string copy(text.data(), n);
      try {
        checkVcfRecord(&copy[0], header.samples.size(), "fuzz.vcf", variants);
      } catch (...) {
        __builtin_trap();
      }
      const std::string_view view(exact.get(), n);
      size_t tab = std::string_view::npos;
      for (size_t k = 0; k < 7; ++k) {
        tab = view.find('\t', tab + 1);
        if (columns.tabs[k] != tab) __builtin_trap();
      }
    }
  }

  VCFCache::Event ev;
  VCFRecord record;
  if (!parseLine(text, header, ev, record)) return 0;
  std::string line;
  record.format(line, header.samples);
  if (line.empty() || line.back() != '\n') __builtin_trap();

  // The rewrite parses again with the same contig and the same number of alleles
  // (a sample without values comes back as "./.", so FORMAT may differ).
  std::vector<char> again(line.begin(), line.end() - 1);
  again.push_back('\0');
  VCFCache::Event ev2;
  VCFRecord record2;
  if (!parseLine(again, header, ev2, record2)) __builtin_trap();
  const std::string chrom = record.chrom.empty() ? "." : record.chrom;  // an empty CHROM prints "."
  if (record2.chrom != chrom || record2.alts.size() != record.alts.size()) __builtin_trap();
  return 0;
}
