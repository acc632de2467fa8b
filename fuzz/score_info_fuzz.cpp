// Fuzzes the score-info file as the second duplicate-marking pass reads it: every
// input line is one data line (after a chosen CHROM and POS) that goes through the VCF
// event parser and checks, then the INFO parser and the step load of MateInfoByVcf;
// the text is also read as the header record. A line that loads must give back a
// name inside its own text, and a load that refuses must say which line; a record
// that parses must come back the same after formatting.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "algo/preproc/mate_info.h"
#include "algo/preproc/score_info.h"
#include "readdata/vcf/vcf_cache.h"

using namespace galvorin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::vector<char>> lines;
  for (size_t at = 0; at <= text.size();) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    std::string body = text.substr(at, nl - at);
    body.erase(std::remove(body.begin(), body.end(), '\0'), body.end());
    std::string line = body.find('\t') == std::string::npos
                           ? "chr1\t" + std::to_string(lines.size() + 1) + "\t*\t*\t*\t*\t*\t" + body
                           : body;
    lines.emplace_back(line.begin(), line.end());
    lines.back().push_back('\0');
    at = nl + 1;
  }
  std::vector<VCFCache::Event> events(lines.size());
  std::vector<const VCFCache::Event*> loaded;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (events[i].parse(lines[i].data()) != 0 || events[i].validate(0, false) != 0) continue;
    loaded.push_back(&events[i]);
    MateInfo info;
    const char* name = nullptr;
    size_t length = 0;
    const char* infoText = events[i].infoText();
    if (parseScoreInfo(infoText, info, name, length)) {
      if (name < infoText || name + length > infoText + std::strlen(infoText)) __builtin_trap();
      if (length > kMaxScoreInfoName) __builtin_trap();
    }
  }
  MateInfoByVcf set;
  const std::vector<MateInfoByVcf::Source> sources = {{loaded.size(), "fuzz.txt"}};
  try {
    set.load(loaded, nullptr, &sources);
    for (const VCFCache::Event* e : loaded) {
      MateInfo info;
      const char* name = nullptr;
      size_t length = 0;
      parseScoreInfo(e->infoText(), info, name, length);
      // Every loaded line answers the lookup of its mate (the segment bit flipped).
      const std::string n(name, length);
      if (!set.lookup(static_cast<uint32_t>(e->start), n.c_str(), !(info.flags & 0x40))) __builtin_trap();
    }
  } catch (const std::exception& e) {
    if (!std::strstr(e.what(), "fuzz.txt") || !std::strstr(e.what(), "at the line of")) __builtin_trap();
  }
  ScoreInfoRecord record;
  if (parseScoreInfoRecord(text.c_str(), record)) {
    ScoreInfoRecord again;
    const std::string formatted = formatScoreInfoRecord(record);
    if (!parseScoreInfoRecord(formatted.c_str(), again) || again.input.reads != record.input.reads ||
        again.input.fingerprint != record.input.fingerprint || again.lines != record.lines)
      __builtin_trap();
  }
  return 0;
}
