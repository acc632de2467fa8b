#include "readdata/vcf/vcf_record.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>

#include "readdata/stream/io_handle.h"

namespace galvorin {
namespace {

// Each entry holds its own code, so a symbolic allele is a one-byte view of it.
const char kCodes[32] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                         16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};

const char* const kSlots[32] = {
    "", "", "", "", "<*:DEL>", "", "", "", "", "", "", "", "", "", "<NON_REF>", "",
    "", "", "", "", "",        "", "", "", "", "", "", "", "", "", "",          "",
};

const char kStar[] = "*";

// "%.2f" of the largest double has 309 integer digits; a sign, ".00" and a NUL fit too.
constexpr size_t kFixedCap = 320;

// "%.2f" without printf: to_chars rounds the exact binary value like printf does.
// Non-finite values print as the field's tools print them: "inf", "-inf", "nan".
size_t fixed2(char* buf, size_t cap, double v) {
  if (!std::isfinite(v)) {
    const char* text = std::isnan(v) ? "nan" : v < 0 ? "-inf" : "inf";
    size_t n = std::strlen(text);
    std::memcpy(buf, text, n);
    return n;
  }
  auto r = std::to_chars(buf, buf + cap, v, std::chars_format::fixed, 2);
  if (r.ec == std::errc()) return static_cast<size_t>(r.ptr - buf);
  int n = std::snprintf(buf, cap, "%.2f", v);
  return n < 0 ? 0 : std::min(static_cast<size_t>(n), cap - 1);
}

template <typename T>
std::string integerText(T v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, static_cast<size_t>(r.ptr - buf));
}

// Formats into a small stack buffer, falling back to an exact heap buffer.
std::string formatValue(const char* fmt, va_list args) {
  char small[64];
  va_list copy;
  va_copy(copy, args);
  int n = vsnprintf(small, sizeof small, fmt, copy);
  va_end(copy);
  if (n < 0) return std::string();
  if (n < static_cast<int>(sizeof small)) return std::string(small, static_cast<size_t>(n));
  std::string big(static_cast<size_t>(n) + 1, '\0');
  vsnprintf(&big[0], big.size(), fmt, args);
  big.resize(static_cast<size_t>(n));
  return big;
}

void appendJoined(std::string& line, const std::vector<std::string>& values, char sep) {
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) line += sep;
    line += values[i];
  }
}

// Upper-cased REF; anything but A, C, G, T prints as N.
const char* refTable() {
  static const auto* table = [] {
    static char t[256];
    for (int i = 0; i < 256; ++i) t[i] = 'N';
    t['A'] = t['a'] = 'A';
    t['C'] = t['c'] = 'C';
    t['G'] = t['g'] = 'G';
    t['T'] = t['t'] = 'T';
    return t;
  }();
  return table;
}

}  // namespace

const Allele kNonRefAllele(&kCodes[14], 1);
const Allele kSpanDelAllele(kStar, 1);
const Allele kEmptyAllele(&kCodes[0], 0);

const char* Allele::lookupSymbolic(const char* text, int length) {
  for (int code = 1; code < 32; ++code) {
    const char* slot = kSlots[code];
    if (slot[0] == '\0') continue;
    if (static_cast<int>(std::strlen(slot)) == length && std::memcmp(slot, text, static_cast<size_t>(length)) == 0)
      return &kCodes[code];
  }
  return &kCodes[0];
}

const char* Allele::symbolicText(unsigned code) {
  if (code >= 32 || kSlots[code][0] == '\0') return nullptr;
  return kSlots[code];
}

std::string Allele::toString(const Allele& a) {
  if (a.length == 1) {
    const char* text = symbolicText(static_cast<unsigned char>(a.bases[0]));
    if (text) return text;
  }
  if (a.length <= 0) return std::string();
  return std::string(a.bases, static_cast<size_t>(a.length));
}

void VCFRecord::clear() {
  alts.clear();
  chrom.clear();
  id.clear();
  filters.clear();
  infoMap.clear();
  formatMap.clear();
  pos = end = 0;
  qual = std::nan("");
}

void VCFRecord::vaddInfo(const std::string& key, const char* fmt, va_list args) {
  infoMap[key].push_back(formatValue(fmt, args));
}

void VCFRecord::addInfo(const std::string& key, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vaddInfo(key, fmt, ap);
  va_end(ap);
}

// Integers skip the printf machinery; the text is the same as "%d", "%ld", "%zu".
void VCFRecord::addInfo(const std::string& key, int v) { infoMap[key].push_back(integerText(v)); }
void VCFRecord::addInfo(const std::string& key, long v) { infoMap[key].push_back(integerText(v)); }
void VCFRecord::addInfo(const std::string& key, size_t v) { infoMap[key].push_back(integerText(v)); }
void VCFRecord::addInfo(const std::string& key, double v) {
  char buf[kFixedCap];
  infoMap[key].emplace_back(buf, fixed2(buf, sizeof buf, v));
}

void VCFRecord::setInfoFlag(const std::string& key, bool on) {
  if (on)
    infoMap[key].clear();
  else
    infoMap.erase(key);
}

void VCFRecord::vaddFormat(const std::string& sample, const std::string& key, const char* fmt, va_list args) {
  formatMap[sample][key].push_back(formatValue(fmt, args));
}

void VCFRecord::addFormat(const std::string& sample, const std::string& key, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vaddFormat(sample, key, fmt, ap);
  va_end(ap);
}

void VCFRecord::addFormat(const std::string& sample, const std::string& key, int v) {
  formatMap[sample][key].push_back(integerText(v));
}
void VCFRecord::addFormat(const std::string& sample, const std::string& key, long v) {
  formatMap[sample][key].push_back(integerText(v));
}
void VCFRecord::addFormat(const std::string& sample, const std::string& key, size_t v) {
  formatMap[sample][key].push_back(integerText(v));
}
void VCFRecord::addFormat(const std::string& sample, const std::string& key, double v) {
  char buf[kFixedCap];
  formatMap[sample][key].emplace_back(buf, fixed2(buf, sizeof buf, v));
}

void VCFRecord::format(std::string& line, const std::vector<std::string>& samples) const {
  char num[kFixedCap];
  line += chrom.empty() ? "." : chrom;
  line += '\t';
  line.append(num, static_cast<size_t>(std::to_chars(num, num + sizeof num, static_cast<int64_t>(pos) + 1).ptr - num));
  line += '\t';
  line += id.empty() ? "." : id;
  line += '\t';
  const char* table = refTable();
  for (int32_t i = 0; i < ref.length; ++i) line += table[static_cast<unsigned char>(ref.bases[i])];
  line += '\t';
  if (alts.empty()) line += '.';
  for (size_t i = 0; i < alts.size(); ++i) {
    if (i) line += ',';
    const Allele& a = alts[i];
    const char* text = a.length == 1 ? Allele::symbolicText(static_cast<unsigned char>(a.bases[0])) : nullptr;
    if (text)
      line += text;
    else if (a.length > 0)
      line.append(a.bases, static_cast<size_t>(a.length));
  }
  line += '\t';
  if (std::isnan(qual)) {
    line += '.';
  } else {
    line.append(num, fixed2(num, sizeof num, qual));
  }
  line += '\t';
  if (filters.empty()) line += '.';
  bool first = true;
  for (const std::string& f : filters) {
    if (!first) line += ';';
    line += f;
    first = false;
  }
  line += '\t';
  if (infoMap.empty()) line += '.';
  first = true;
  for (const auto& [key, values] : infoMap) {
    if (!first) line += ';';
    line += key;
    if (!values.empty()) {
      line += '=';
      appendJoined(line, values, ',');
    }
    first = false;
  }
  if (samples.empty()) {
    line += '\n';
    return;
  }
  // GT leads; the rest follow in byte-wise order. Samples outside the column list
  // still contribute their keys.
  thread_local std::vector<const std::string*> keys;
  keys.clear();
  static const std::string kGT = "GT";
  bool hasGT = false;
  for (const auto& [sample, values] : formatMap) {
    for (const auto& kv : values) {
      if (kv.first == kGT)
        hasGT = true;
      else
        keys.push_back(&kv.first);
    }
  }
  auto less = [](const std::string* a, const std::string* b) { return *a < *b; };
  auto same = [](const std::string* a, const std::string* b) { return *a == *b; };
  std::sort(keys.begin(), keys.end(), less);
  keys.erase(std::unique(keys.begin(), keys.end(), same), keys.end());
  if (hasGT || keys.empty()) keys.insert(keys.begin(), &kGT);
  line += '\t';
  for (size_t i = 0; i < keys.size(); ++i) {
    if (i) line += ':';
    line += *keys[i];
  }
  for (const std::string& name : samples) {
    line += '\t';
    auto s = formatMap.find(name);
    if (s == formatMap.end() || s->second.empty()) {
      line += "./.";
      continue;
    }
    // Trailing keys the sample lacks are dropped, as VCF allows, rather than written
    // as empty or "." fields; the first key always prints.
    size_t last = keys.size();
    while (last > 1) {
      auto v = s->second.find(*keys[last - 1]);
      if (v != s->second.end() && !v->second.empty()) break;
      --last;
    }
    for (size_t i = 0; i < last; ++i) {
      if (i) line += ':';
      auto v = s->second.find(*keys[i]);
      if (v == s->second.end() || v->second.empty())
        line += i == 0 ? "./." : ".";
      else
        appendJoined(line, v->second, ',');
    }
  }
  line += '\n';
}

void VCFRecord::write(IOHandle* out, const std::vector<std::string>& samples) const {
  // One write per line: the buffer keeps its storage from site to site.
  thread_local std::string line;
  line.clear();
  format(line, samples);
  out->write(line.data(), line.size());
}

const std::vector<std::string>& VCFRecord::getFormat(const std::string& sample, const std::string& key) const {
  static const std::vector<std::string> kNone;
  auto s = formatMap.find(sample);
  if (s == formatMap.end()) return kNone;
  auto k = s->second.find(key);
  return k == s->second.end() ? kNone : k->second;
}

int Allele::variantType(const std::vector<Allele>& alts) const {
  int bits = 0;
  for (const Allele& a : alts) {
    if (a.length == 0) continue;
    if (a.length == length && std::memcmp(a.bases, bases, length) == 0) continue;
    if (a.bases[0] == '.' || a.bases[a.length - 1] == '.')
      bits |= 8;
    else if (a.length != length)
      bits |= 2;
    else
      bits |= a.length == 1 ? 1 : 4;
  }
  return bits;
}

}  // namespace galvorin
