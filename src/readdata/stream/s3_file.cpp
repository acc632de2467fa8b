#include "readdata/stream/s3_file.h"

#include <cerrno>
#include <cstdlib>

#include "base/text.h"

namespace galvorin {
namespace {

constexpr const char* kDefaultHostSuffix = ".s3.amazonaws.com";

IOHandle* makeS3File(const char* name, const char* mode) { return new S3File(name, mode); }

struct Registrar {
  Registrar() { IOHandle::registerScheme("s3://", makeS3File); }
} registrar;

bool endsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Segments are encoded one by one so that the separating '/' stays literal.
std::string encodeKey(const std::string& key) {
  std::vector<std::string> segments = splitByChar(key, '/');
  std::string out;
  for (size_t i = 0; i < segments.size(); ++i) {
    if (i) out += '/';
    out += percentEncode(segments[i]);
  }
  return out;
}

}  // namespace

std::string S3File::hostSuffix() {
  const char* v = std::getenv("GALVORIN_S3_HOST_SUFFIX");
  return v && *v ? v : kDefaultHostSuffix;
}

S3File::S3File() : HTTPFile(&HTTPClient::shared(), nullptr), awsAuth_(getAWSCredentials(), "s3") {
  // awsAuth_ is constructed after the HTTPFile base, so the pointer is set here, once the member
  // exists.
  auth_ = &awsAuth_;
}

S3File::S3File(const char* name, const char* mode) : S3File() {
  if (mode && mode[0] == 'w') {
    setError(EROFS);
    return;
  }
  std::string scheme, host, port, user, password, path, query;
  parseURL(name, scheme, host, port, user, password, path, query);
  // Searches the raw name, so even a bare trailing '?' is refused.
  bool hasQuery = std::string(name).find('?') != std::string::npos;
  if (scheme != "s3" || host.empty() || !port.empty() || !user.empty() || !password.empty() || hasQuery ||
      path.size() < 2) {
    setError(ENOENT);
    return;
  }
  bucket_ = host;
  request_.method = "GET";
  if (const char* endpoint = std::getenv("GALVORIN_S3_ENDPOINT"); endpoint && *endpoint) {
    std::string eu, ep, epath, equery;
    parseURL(endpoint, request_.scheme, request_.host, request_.port, eu, ep, epath, equery);
    request_.path = "/" + percentEncode(bucket_) + encodeKey(path);
  } else {
    request_.scheme = "https";
    request_.host = bucket_ + hostSuffix();
    request_.path = encodeKey(path);
  }
  request_.headers["Connection"] = "close";
  installRedirectPolicy();
  head();
}

bool isRegionalEndpoint(const std::string& bucket, const std::string& suffix, const std::string& host) {
  // The suffix is ".<label><domain>" (".s3.amazonaws.com"); a regional endpoint is
  // "<bucket>.<label>.<region><domain>" or "<bucket>.<label>-<region><domain>".
  std::string s = toLower(suffix), h = toLower(host), b = toLower(bucket);
  size_t dot = s.find('.', 1);
  if (s.empty() || s[0] != '.' || dot == std::string::npos) return false;
  // For ".s3.amazonaws.com" the label is "s3" and the domain ".amazonaws.com". With bucket "b",
  // host "b.s3.eu-west-1.amazonaws.com" matches lead "b.s3." and leaves region "eu-west-1".
  const std::string label = s.substr(1, dot - 1), domain = s.substr(dot);
  for (const std::string& lead : {b + "." + label + ".", b + "." + label + "-"}) {
    // The size test leaves room for at least one region character and keeps the length below from
    // wrapping.
    if (h.size() <= lead.size() + domain.size() || h.compare(0, lead.size(), lead) != 0 || !endsWith(h, domain))
      continue;
    std::string region = h.substr(lead.size(), h.size() - lead.size() - domain.size());
    // A region is a single label: "x.eu-west-1" is refused.
    if (!region.empty() && region.find('.') == std::string::npos) return true;
  }
  return false;
}

void S3File::installRedirectPolicy() {
  // A bucket in another region answers with a redirect to its regional endpoint;
  // no other host may see a signed request.
  std::string bucket = bucket_, suffix = hostSuffix();
  // Captures copies, so the policy does not depend on this handle's lifetime.
  awsAuth_.setRedirectPolicy([bucket, suffix](const std::string&, const std::string& to) {
    return isRegionalEndpoint(bucket, suffix, to);
  });
}

IOHandle* S3File::dup() {
  auto* h = new S3File();
  copyStateTo(*h);
  h->bucket_ = bucket_;
  // The policy belongs to each handle's own awsAuth_, and needs bucket_ set first.
  h->installRedirectPolicy();
  return h;
}

}  // namespace galvorin
