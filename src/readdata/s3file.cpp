#include "readdata/s3file.h"

#include <cerrno>
#include <cstdlib>

#include "base/text.h"

namespace galvorin {
namespace {

constexpr const char* kDefaultHostSuffix = ".s3.amazonaws.com";

IOHandle* makeS3File(const char* name, const char* mode) { return new S3File(name, mode); }

struct Registrar {
  // Runs during static initialization, so the scheme is registered without an explicit call.
  Registrar() { IOHandle::registerScheme("s3://", makeS3File); }
} registrar;

// The size test comes first because the subtraction would wrap around for a shorter string.
bool endsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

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

// auth_ points at this object's own member, so each handle, including one made by dup(), must be
// built through this constructor.
S3File::S3File() : HTTPFile(&HTTPClient::shared(), nullptr), awsAuth_(getAWSCredentials(), "s3") {
  auth_ = &awsAuth_;
}

S3File::S3File(const char* name, const char* mode) : S3File() {
  if (mode && mode[0] == 'w') {
    setError(EROFS);
    return;
  }
  std::string scheme, host, port, user, password, path, query;
  parseURL(name, scheme, host, port, user, password, path, query);
  bool hasQuery = std::string(name).find('?') != std::string::npos;
  // A path of just "/" names no key, hence the minimum length of 2.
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
    // With a custom endpoint the bucket becomes the first path segment instead of part of the host
    // name.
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

void S3File::installRedirectPolicy() {
  // The store answers a request for a bucket in another region with a redirect to
  // <bucket>.s3.<region>.<domain> (or s3-<region>); nothing else is trusted.
  std::string suffix = hostSuffix();
  // Searching from 1 skips the leading dot, so ".s3.amazonaws.com" yields ".amazonaws.com".
  size_t dot = suffix.find('.', 1);
  std::string domain = toLower(dot == std::string::npos ? suffix : suffix.substr(dot));
  std::string bucket = toLower(bucket_);
  awsAuth_.setRedirectPolicy([bucket, domain](const std::string& from, const std::string& to) {
    return to.rfind(bucket + ".s3", 0) == 0 && endsWith(to, domain) &&
           to.find('.', bucket.size() + 1) != std::string::npos;
  });
}

IOHandle* S3File::dup() {
  auto* h = new S3File();
  copyStateTo(*h);
  // Must be set before the policy is installed, which captures the bucket name by value.
  h->bucket_ = bucket_;
  h->installRedirectPolicy();
  return h;
}

}  // namespace galvorin
