// The HTTP proxy opener: a tunnel through CONNECT, with Basic credentials sent once
// the proxy asks for them (407), and the parser of the challenges it sends.
//
// Thread-safety: the authenticator is installed at most once under a mutex and lives
// as long as the opener.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/http/connection.h"

namespace galvorin {

class HTTPProxyOpener : public ProxyOpenerBase {
 public:
  using ProxyOpenerBase::ProxyOpenerBase;
  BIO* open(HTTPRequest& request, HTTPResponse& response) override;
  std::string describe() const override { return describeAs("http://"); }
  bool hasAuth() const { return auth_.load() != nullptr; }

 private:
  // Installs Basic credentials once; later calls keep the first authenticator.
  HTTPAuth* installBasicAuth();

  std::mutex authMutex_;
  std::unique_ptr<HTTPAuth> authOwner_;
  std::atomic<HTTPAuth*> auth_{nullptr};
};

struct AuthChallenge {
  std::string scheme;                         // lower case
  std::map<std::string, std::string> params;  // lower-case names; first value kept
};
// Parses a Proxy-Authenticate / WWW-Authenticate value.
bool parseChallenges(const std::string& text, std::vector<AuthChallenge>& out);

}  // namespace galvorin
