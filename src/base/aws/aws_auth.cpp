/*
 * Reduces a request to one normalised text, hashes it and signs that hash with a key derived from
 * the secret, date, region and service, writing the result into the request's own headers.
 * AWSAuth::sign() refreshes the shared credentials, takes a copy of the keys and passes both on to
 * signAWSv4(), which uses canonicalURI() and canonicalQuery(). Path, query, body and signed
 * headers must be final by then, since a later change no longer matches the signature.
 */
#include "base/aws/aws_auth.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <vector>

#include "base/text.h"

namespace galvorin {
namespace {

// Trimmed, with inner runs of white space folded to one blank as the signature
// rules (and every server) do, so a value with double blanks still verifies.
std::string canonicalValue(const std::string& v) {
  std::string out;
  bool blank = false;
  for (char c : v) {
    // A blank is held back until the next visible character, so " a  b " yields "a b": leading
    // blanks are never noted and trailing ones never written.
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

}  // namespace

std::string canonicalURI(const std::string& path) {
  if (path.empty()) return "/";
  // Splitting comes before decoding, so an encoded slash (%2F) inside a segment is not taken for a
  // separator.
  std::vector<std::string> segments = splitByChar(path, '/');
  std::string out;
  for (size_t i = 0; i < segments.size(); ++i) {
    if (i) out += '/';
    out += percentEncode(percentDecode(segments[i]));
  }
  return out;
}

std::string canonicalQuery(const std::string& query) {
  if (query.empty()) return std::string();
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& piece : splitByChar(query, '&')) {
    if (piece.empty()) continue;
    size_t eq = piece.find('=');
    std::string k = eq == std::string::npos ? piece : piece.substr(0, eq);
    // A piece without "=" counts as a name with an empty value: "b=2&a&b=1" becomes "a=&b=1&b=2".
    std::string v = eq == std::string::npos ? std::string() : piece.substr(eq + 1);
    pairs.emplace_back(percentEncode(percentDecode(k)), percentEncode(percentDecode(v)));
  }
  std::sort(pairs.begin(), pairs.end());
  std::string out;
  for (const auto& [k, v] : pairs) {
    if (!out.empty()) out += '&';
    out += k + "=" + v;
  }
  return out;
}

void signAWSv4(HTTPRequest& request, const std::string& service, const AWSCredentials::Keys& keys, time_t now) {
  struct tm tm {};
  gmtime_r(&now, &tm);
  char amzDate[32];
  strftime(amzDate, sizeof amzDate, "%Y%m%dT%H%M%SZ", &tm);
  const std::string date(amzDate, 8);
  const std::string payloadHash = hexEncode(sha256(request.body));
  const std::string scope = date + "/" + keys.region + "/" + service + "/aws4_request";

  // Earlier signings may have left headers under other spellings; keep one of each.
  for (auto it = request.headers.begin(); it != request.headers.end();) {
    std::string lower = toLower(it->first);
    // The old security token goes too, so keys without a session token do not send one left from
    // earlier keys.
    bool ours = lower == "x-amz-date" || lower == "x-amz-content-sha256" || lower == "host" ||
                lower == "x-amz-security-token" || lower == "authorization";
    it = ours ? request.headers.erase(it) : std::next(it);
  }
  request.headers["X-Amz-Date"] = amzDate;
  request.headers["X-Amz-Content-SHA256"] = payloadHash;
  request.headers["Host"] = request.hostHeader();
  if (!keys.sessionToken.empty()) request.headers["X-Amz-Security-Token"] = keys.sessionToken;
  request.method = toUpper(request.method);

  // The map sorts by lower-case name, the order the signature requires, and one loop fills both
  // strings so that they list the same headers.
  std::map<std::string, std::string> canonical;
  for (const auto& [name, value] : request.headers) {
    std::string lower = toLower(name);
    if (lower == "host" || lower == "content-type" || lower.rfind("x-amz-", 0) == 0)
      canonical[lower] = canonicalValue(value);
  }
  std::string headerLines, signedHeaders;
  for (const auto& [name, value] : canonical) {
    headerLines += name + ":" + value + "\n";
    if (!signedHeaders.empty()) signedHeaders += ';';
    signedHeaders += name;
  }
  // Each header line already ends in a newline, so the extra one after headerLines makes the
  // required empty line.
  const std::string canonicalRequest = request.method + "\n" + canonicalURI(request.path) + "\n" +
                                       canonicalQuery(request.query) + "\n" + headerLines + "\n" +
                                       signedHeaders + "\n" + payloadHash;
  const std::string stringToSign = std::string("AWS4-HMAC-SHA256\n") + amzDate + "\n" + scope + "\n" +
                                   hexEncode(sha256(canonicalRequest));
  // Each HMAC result is the raw key of the next step; region and service must be those in scope.
  // Only the final signature is hex-encoded.
  std::string key = hmacSHA256("AWS4" + keys.secretKey, date);
  key = hmacSHA256(key, keys.region);
  key = hmacSHA256(key, service);
  key = hmacSHA256(key, std::string("aws4_request"));
  const std::string signature = hexEncode(hmacSHA256(key, stringToSign));
  request.headers["Authorization"] = "AWS4-HMAC-SHA256 Credential=" + keys.accessKeyId + "/" + scope +
                                     ", SignedHeaders=" + signedHeaders + ", Signature=" + signature;
}

void signAWSv4(HTTPRequest& request, const std::string& service, const AWSCredentials::Keys& keys) {
  signAWSv4(request, service, keys, time(nullptr));
}

void AWSAuth::sign(HTTPRequest& request) {
  // If the refresh fails, the keys held so far are used.
  credentials_->refresh();
  signAWSv4(request, service_, credentials_->keys());
}

bool AWSAuth::allowsRedirect(const HTTPRequest& from, const HTTPRequest& to) const {
  // Without a policy every redirect is refused.
  return to.scheme == "https" && policy_ && policy_(toLower(from.host), toLower(to.host));
}

}  // namespace galvorin
