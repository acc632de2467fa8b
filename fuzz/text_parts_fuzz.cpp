// Fuzzes the join of VEvez's call_stats and wiggle parts: the input is cut at form
// feeds into parts, fed line by line as the merge reads them. A refusal is a
// std::runtime_error that names its part; a join that passes is itself one sound part
// (fed again alone it passes and is kept whole), and starts with the first part's
// header lines.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "algo/somatic/pileup/text_part_merge.h"

using namespace galvorin;

namespace {

// Feeds `parts` (named p0, p1, ...) to a fresh merge; the kept lines, or false when the
// merge refused one.
bool join(const std::vector<std::string>& parts, std::string* out) {
  TextPartMerge merge("VEvez");
  out->clear();
  size_t i = 0;
  try {
    for (; i < parts.size(); ++i) {
      merge.begin("p" + std::to_string(i));
      const std::string& text = parts[i];
      for (size_t at = 0; at < text.size();) {
        size_t nl = text.find('\n', at);
        const bool terminated = nl != std::string::npos;
        if (!terminated) nl = text.size();
        std::string_view keep;
        if (merge.line(std::string_view(text).substr(at, nl - at), terminated, &keep))
          *out += std::string(keep) + (terminated ? "\n" : "");
        at = nl + 1;
      }
      merge.end();
    }
    merge.finish();
  } catch (const std::runtime_error& e) {
    const std::string what = e.what();
    // Past the last part only the shards the parts record can be refused: a hole or
    // two parts over one base, naming the parts.
    const bool coverage = i == parts.size() && (what.rfind("VEvez: no partial file covers ", 0) == 0 ||
                                                what.rfind("VEvez: partial files p", 0) == 0);
    if (!coverage && what.find("VEvez: partial file p" + std::to_string(i) + " ") != 0) __builtin_trap();
    return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> parts;
  for (size_t at = 0;;) {
    const size_t ff = text.find('\f', at);
    parts.push_back(text.substr(at, ff == std::string::npos ? std::string::npos : ff - at));
    if (ff == std::string::npos) break;
    at = ff + 1;
  }
  std::string joined;
  if (!join(parts, &joined)) return 0;
  const size_t headerEnd = parts[0].compare(0, 6, "track ") == 0 ? parts[0].find('\n') + 1
                                                                  : parts[0].find('\n', parts[0].find('\n') + 1) + 1;
  if (joined.compare(0, headerEnd, parts[0], 0, headerEnd) != 0) __builtin_trap();
  std::string again;
  if (!join({joined}, &again) || again != joined) __builtin_trap();
  return 0;
}
