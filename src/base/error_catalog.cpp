#include "base/error_catalog.h"

#include "base/text.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

// Start and end of the link-time table; weak so that a binary without any use links.
extern "C" {
extern const char* __start_set_err_fmt[] __attribute__((weak));
extern const char* __stop_set_err_fmt[] __attribute__((weak));
}

namespace galvorin {
namespace {

constexpr size_t kBufferSize = 4096;

// Replacement texts: "<code>) <format>", keyed by the format. This program ships none;
// the mechanism stays so that a build can renumber or reword its messages.
const char* const kOverrides[] = {nullptr};

struct CaseLess {
  bool operator()(const std::string& a, const std::string& b) const {
    return strcasecmp(a.c_str(), b.c_str()) < 0;
  }
};

struct Catalog {
  std::unordered_map<std::string, std::string> overrides;
  std::unordered_map<std::string, int> uses;

  Catalog() {
    for (const char* const* e = kOverrides; *e; ++e) {
      const char* paren = std::strchr(*e, ')');
      if (!paren || !paren[1]) continue;
      overrides[std::string(paren + 2)] = *e;
    }
    if (__start_set_err_fmt && __stop_set_err_fmt) {
      for (const char** p = __start_set_err_fmt; p < __stop_set_err_fmt; ++p)
        if (*p) ++uses[*p];
    }
  }

  const std::string* override_of(const char* fmt) const {
    auto it = overrides.find(fmt);
    return it == overrides.end() ? nullptr : &it->second;
  }
};

const Catalog& catalog() {
  static const Catalog c;
  return c;
}

// Initialised with the program's other statics so the table is built before main.
const Catalog& kEagerCatalog = catalog();

char* threadBuffer() {
  thread_local char buffer[kBufferSize];
  return buffer;
}

size_t editDistance(const std::string& a, const std::string& b) {
  std::vector<size_t> prev(b.size() + 1), cur(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (size_t j = 1; j <= b.size(); ++j)
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a[i - 1] != b[j - 1])});
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

// Messages name their files, and a remote file's name may hold a password or a
// presigned signature: the text is masked as every recorded command line is.
const char* masked(char* buf, const char* text) {
  if (!std::strstr(text, "://")) return text;
  const std::string m = maskCredentials(text);
  const size_t n = std::min(m.size(), kBufferSize - 1);
  std::memcpy(buf, m.data(), n);
  buf[n] = '\0';
  return buf;
}

}  // namespace

const char* formatErrorText(const char* fmt, ...) {
  char* buf = threadBuffer();
  va_list ap;
  va_start(ap, fmt);
  if (const std::string* ov = catalog().override_of(fmt)) {
    const char* text = std::strchr(ov->c_str(), ')');
    text = (text && text[1]) ? text + 2 : ov->c_str();
    vsnprintf(buf, kBufferSize, text, ap);
    va_end(ap);
    return masked(buf, buf);
  }
  // The prefix becomes part of the format, so "%%" in fmt is applied exactly once.
  int n = snprintf(buf, kBufferSize, "Error: %s", fmt);
  if (n < 0) n = 0;
  if (static_cast<size_t>(n) >= kBufferSize / 2) n = kBufferSize / 2 - 1;
  buf[n] = '\0';
  char* out = buf + n + 1;
  vsnprintf(out, kBufferSize - n - 1, buf, ap);
  va_end(ap);
  return masked(buf, out);
}

const char* errorFormatText(const char* fmt) {
  char* buf = threadBuffer();
  if (const std::string* ov = catalog().override_of(fmt)) {
    const char* text = std::strchr(ov->c_str(), ')');
    snprintf(buf, kBufferSize, "%s", (text && text[1]) ? text + 2 : ov->c_str());
    return buf;
  }
  snprintf(buf, kBufferSize, "Error: %s", fmt);
  return buf;
}

void reportForkFailed() { fputs(formatError("Fork failed\n"), stderr); }

ErrorFormatCatalog& ErrorFormatCatalog::instance() {
  static ErrorFormatCatalog c;
  return c;
}

int ErrorFormatCatalog::uses(const char* fmt) const {
  auto it = catalog().uses.find(fmt);
  return it == catalog().uses.end() ? 0 : it->second;
}

size_t ErrorFormatCatalog::distinct() const { return catalog().uses.size(); }

void ErrorFormatCatalog::list(FILE* out) const {
  const Catalog& c = catalog();
  std::map<long, std::set<std::string, CaseLess>> byCode;
  for (const auto& [key, entry] : c.overrides) {
    const char* d = entry.c_str();
    while (*d && !std::isdigit(static_cast<unsigned char>(*d))) ++d;
    long code = *d ? std::strtol(d, nullptr, 10) : -1;
    byCode[code].insert(key);
  }
  for (const auto& [fmt, n] : c.uses)
    if (!c.override_of(fmt.c_str())) byCode[-1].insert(fmt);

  for (const auto& [code, texts] : byCode) {
    if (code < 0) continue;
    for (const auto& t : texts) fprintf(out, "%ld\t%s", code, t.c_str());
  }
  static const long top = [] {
    const char* e = std::getenv("match_error_format_top");
    return e ? std::strtol(e, nullptr, 10) : 1L;
  }();
  auto it = byCode.find(-1);
  if (it == byCode.end()) return;
  for (const auto& t : it->second) {
    fprintf(out, "%d\t%s", -1, t.c_str());
    if (c.overrides.empty() || top <= 0) continue;
    std::map<size_t, std::string> nearest;
    for (const auto& [key, entry] : c.overrides) nearest[editDistance(t, key)] = key;
    long shown = 0;
    for (const auto& [d, key] : nearest) {
      if (shown++ >= top) break;
      fprintf(stderr, "???\t%s", key.c_str());
    }
  }
}

}  // namespace galvorin
