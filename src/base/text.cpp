#include "base/text.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/openssl_ptr.h"

namespace galvorin {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string joinLines(const std::vector<std::string>& list) {
  std::string s;
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) s += '\n';
    s += list[i];
  }
  return s;
}

int decode(const std::string& text, std::vector<uint8_t>& bytes, bool singleLine) {
  bytes.assign(text.size(), 0);
  if (text.empty()) return 0;
  BioPtr chain(BIO_new(BIO_f_base64()));
  BIO* mem = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  if (!chain || !mem) {
    BIO_free(mem);
    return -1;
  }
  if (singleLine) BIO_set_flags(chain.get(), BIO_FLAGS_BASE64_NO_NL);
  BIO_push(chain.get(), mem);
  int total = 0;
  while (static_cast<size_t>(total) < bytes.size()) {
    int n = BIO_read(chain.get(), bytes.data() + total, static_cast<int>(bytes.size()) - total);
    if (n <= 0) break;
    total += n;
  }
  return total;
}

}  // namespace

std::string base64_encode(const void* bytes, size_t length, bool singleLine) {
  BioPtr chain(BIO_new(BIO_f_base64()));
  BIO* mem = BIO_new(BIO_s_mem());
  if (!chain || !mem) {
    BIO_free(mem);
    return std::string();
  }
  if (singleLine) BIO_set_flags(chain.get(), BIO_FLAGS_BASE64_NO_NL);
  BIO_push(chain.get(), mem);
  if (length > 0) BIO_write(chain.get(), bytes, static_cast<int>(length));
  (void)BIO_flush(chain.get());
  char* data = nullptr;
  long n = BIO_get_mem_data(mem, &data);
  return std::string(data, n > 0 ? static_cast<size_t>(n) : 0);
}

std::string base64_encode_line(const void* bytes, size_t length) { return base64_encode(bytes, length, true); }

int base64_decode(const std::string& text, std::vector<uint8_t>& bytes) {
  return decode(text, bytes, text.find('\n') == std::string::npos);
}

int base64_decode_line(const std::string& text, std::vector<uint8_t>& bytes) { return decode(text, bytes, true); }

std::string hexEncode(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string percentEncode(const std::string& text) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

std::string percentDecode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string toLower(const std::string& text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string toUpper(const std::string& text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string trim(const std::string& text) {
  size_t b = 0, e = text.size();
  while (b < e && isBlank(text[b])) ++b;
  while (e > b && isBlank(text[e - 1])) --e;
  return text.substr(b, e - b);
}

std::string intToString(int n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%d", n);
  return buf;
}

std::vector<std::string> splitByChar(const std::string& text, char c) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t p = text.find(c, start);
    if (p == std::string::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, p - start));
    start = p + 1;
  }
}

std::string joinWithChar(const std::vector<std::string>& pieces, char c) {
  std::string out;
  for (const auto& p : pieces) {
    if (!out.empty()) out += c;
    out += p;
  }
  return out;
}

std::string hmacSHA256(const std::string& key, const std::string& text) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(text.data()),
       text.size(), md, &len);
  return std::string(reinterpret_cast<char*>(md), len);
}

std::string hmacSHA256(const std::string& key, const std::vector<std::string>& list) {
  return hmacSHA256(key, joinLines(list));
}

std::string sha256(const std::string& text) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), md, &len, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(md), len);
}

std::string sha256(const std::vector<std::string>& list) { return sha256(joinLines(list)); }

void parseQueryString(const std::string& text, char separator, char equals,
                      std::map<std::string, std::string>& out) {
  if (text.empty()) return;
  std::vector<std::string> pieces = splitByChar(text, separator);
  if (!pieces.empty() && pieces.back().empty()) pieces.pop_back();
  for (const auto& p : pieces) {
    size_t eq = p.find(equals);
    std::string key = eq == std::string::npos ? p : p.substr(0, eq);
    std::string value = eq == std::string::npos ? std::string() : p.substr(eq + 1);
    out.emplace(key, value);  // first occurrence wins
  }
}

void parseKeyValueText(const std::string& text, std::map<std::string, std::string>& out) {
  auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  auto strip = [&](std::string s) {
    size_t b = 0, e = s.size();
    while (b < e && isSpace(s[b])) ++b;
    while (e > b && isSpace(s[e - 1])) --e;
    return s.substr(b, e - b);
  };
  for (std::string line : splitByChar(text, '\n')) {
    if (line.size() > 1023) line.resize(1023);
    size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    out[strip(line.substr(0, colon))] = strip(line.substr(colon + 1));
  }
}

namespace {

bool endsUrl(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '\'' || c == '<' || c == '>';
}

bool secretParameter(const std::string& name) {
  static const char* const kSecret[] = {"x-amz-signature", "x-amz-credential", "x-amz-security-token",
                                        "x-goog-signature", "x-goog-credential", "signature",
                                        "awsaccesskeyid", "sig", "token", "access_token"};
  const std::string n = toLower(percentDecode(name));
  for (const char* s : kSecret)
    if (n == s) return true;
  return false;
}

// An authority ("user:password@host:port") with its user-info hidden: the password
// whatever it holds, and a user name alone (often a token) or one whose ':' is
// percent-encoded, wholly.
std::string maskUserInfo(const std::string& authority) {
  const size_t at = authority.rfind('@');
  if (at == std::string::npos) return authority;
  const size_t colon = authority.find(':');
  if (colon != std::string::npos && colon < at && colon > 0) return authority.substr(0, colon + 1) + "***" + authority.substr(at);
  return "***" + authority.substr(at);
}

// One URL (scheme included, up to the first character that ends it), masked.
std::string maskUrl(const std::string& url, size_t authorityStart) {
  std::string out = url.substr(0, authorityStart);
  size_t authorityEnd = url.find_first_of("/?#", authorityStart);
  if (authorityEnd == std::string::npos) authorityEnd = url.size();
  const std::string authority = url.substr(authorityStart, authorityEnd - authorityStart);
  out += maskUserInfo(authority);
  const size_t q = url.find('?', authorityEnd);
  const size_t hash = url.find('#', authorityEnd);
  if (q == std::string::npos || (hash != std::string::npos && hash < q)) return out + url.substr(authorityEnd);
  out += url.substr(authorityEnd, q + 1 - authorityEnd);
  const size_t queryEnd = hash == std::string::npos ? url.size() : hash;
  size_t pos = q + 1;
  while (pos <= queryEnd) {
    size_t amp = url.find('&', pos);
    if (amp == std::string::npos || amp > queryEnd) amp = queryEnd;
    const std::string item = url.substr(pos, amp - pos);
    const size_t eq = item.find('=');
    if (eq != std::string::npos && secretParameter(item.substr(0, eq)))
      out += item.substr(0, eq + 1) + "***";
    else
      out += item;
    if (amp < queryEnd) out += '&';
    pos = amp + 1;
  }
  return out + url.substr(queryEnd);
}

}  // namespace

std::string maskCredentials(const std::string& text) {
  std::string out;
  size_t pos = 0;
  for (size_t sep; (sep = text.find("://", pos)) != std::string::npos;) {
    size_t start = sep;
    while (start > pos && (std::isalnum(static_cast<unsigned char>(text[start - 1])) || text[start - 1] == '+' ||
                           text[start - 1] == '-' || text[start - 1] == '.'))
      --start;
    // The user-info may hold any character but '/', '?', '#' and white space (a
    // password with a quote or '<' in it): the authority ends only there, the rest of
    // the URL where a message would end it.
    size_t authorityEnd = sep + 3;
    while (authorityEnd < text.size() && std::strchr("/?# \t\n\r", text[authorityEnd]) == nullptr) ++authorityEnd;
    size_t at = std::string::npos;
    for (size_t i = sep + 3; i < authorityEnd; ++i)
      if (text[i] == '@') at = i;
    size_t end = at == std::string::npos ? sep + 3 : at + 1;
    while (end < text.size() && !endsUrl(text[end])) ++end;
    out.append(text, pos, start - pos);
    out += maskUrl(text.substr(start, end - start), sep + 3 - start);
    pos = end;
  }
  out.append(text, pos, std::string::npos);
  return out;
}

bool hasControlChar(const std::string& text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

std::string showControlChars(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace galvorin
