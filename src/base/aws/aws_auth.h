// AWS Signature Version 4 ("AWS4-HMAC-SHA256") request signer of the object store.
//
// Signed headers: host, content-type and every x-amz-* header the request carries
// (x-amz-date, x-amz-content-sha256 and, with a session token, x-amz-security-token);
// "Connection" and "Range" travel unsigned. The canonical URI is the request path
// URI-encoded per segment (S3 rules: no double encoding, no dot-segment removal).
#pragma once

#include <ctime>
#include <functional>
#include <string>

#include "base/aws/aws_credentials.h"
#include "base/http/http.h"

namespace galvorin {

class AWSAuth : public HTTPAuth {
 public:
  // Decides whether a signed request may follow a redirect from one host to another.
  using RedirectPolicy = std::function<bool(const std::string& fromHost, const std::string& toHost)>;

  AWSAuth(AWSCredentials* credentials, std::string service)
      : credentials_(credentials), service_(std::move(service)) {}

  void sign(HTTPRequest& request) override;
  bool allowsRedirect(const HTTPRequest& from, const HTTPRequest& to) const override;
  void setRedirectPolicy(RedirectPolicy policy) { policy_ = std::move(policy); }
  const std::string& service() const { return service_; }

 private:
  AWSCredentials* credentials_;
  std::string service_;
  RedirectPolicy policy_;
};

// Signs `request` in place for the instant `now` (UTC seconds).
void signAWSv4(HTTPRequest& request, const std::string& service, const AWSCredentials::Keys& keys, time_t now);
void signAWSv4(HTTPRequest& request, const std::string& service, const AWSCredentials::Keys& keys);

// The canonical URI of a path: each segment percent-decoded, then encoded.
std::string canonicalURI(const std::string& path);
// The canonical query: pairs encoded and sorted by name, then value.
std::string canonicalQuery(const std::string& query);

}  // namespace galvorin
