// Connection openers of the HTTP client: direct TCP with TLS on top for "https"
// targets, the part both proxy kinds share, and the choice of opener from the
// environment. The proxies themselves are an HTTP proxy reached with CONNECT (Basic
// credentials on demand; http_proxy.h) and a SOCKS5 proxy (optional user name and
// password; socks5.h), each with TLS on top for "https" targets as well.
//
// TLS always verifies: the server certificate must chain to the system trust store,
// to the CA bundle named by GALVORIN_CA_BUNDLE (read when the opener makes its first
// TLS connection), or to the client's own DER anchors, and must name the host; SNI is
// sent. The same holds inside proxy tunnels.
//
// Thread-safety: openers are shared by every thread of their client. open() reads
// only fields fixed at construction, except the proxy authenticator, which is
// installed at most once under a mutex and lives as long as the opener.
#pragma once

#include <openssl/bio.h>
#include <openssl/ssl.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/http/http.h"
#include "base/openssl_ptr.h"

namespace galvorin {

class HTTPOpener {
 public:
  explicit HTTPOpener(const HTTPClient& client);
  virtual ~HTTPOpener();
  HTTPOpener(const HTTPOpener&) = delete;
  HTTPOpener& operator=(const HTTPOpener&) = delete;

  // A connection to the request's target, or null with the failure in `response`.
  virtual BIO* open(HTTPRequest& request, HTTPResponse& response);
  virtual std::string describe() const { return "DIRECT"; }

  void setTimeouts(int connectMs, int ioMs) {
    connectTimeoutMs_ = connectMs;
    ioTimeoutMs_ = ioMs;
  }

 protected:
  // TCP connection to host:service under a buffering BIO, or null (response set).
  BioPtr openSocket(const std::string& host, const std::string& service, HTTPResponse& response);
  // Puts TLS for `host` under the buffering BIO on top of `chain` and shakes hands;
  // null on failure (the chain is freed then).
  BioPtr startTLS(BioPtr chain, const std::string& host, HTTPResponse& response);
  BioPtr openDirect(HTTPRequest& request, HTTPResponse& response);
  // The TLS context, built on the first TLS connection (so plain-HTTP clients never
  // load the trust store); null when it cannot be built.
  SSL_CTX* context();
  void setUpContext();

  const HTTPClient& client_;
  std::once_flag ctxOnce_;
  SslCtxPtr ctx_;
  int connectTimeoutMs_ = 10000;
  int ioTimeoutMs_ = 120000;
};

// Shared by both proxy kinds.
class ProxyOpenerBase : public HTTPOpener {
 public:
  ProxyOpenerBase(const HTTPClient& client, std::string host, std::string port, std::string user,
                  std::string password)
      : HTTPOpener(client), host_(std::move(host)), port_(std::move(port)), user_(std::move(user)),
        password_(std::move(password)) {}

  const std::string& host() const { return host_; }
  const std::string& port() const { return port_; }
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }

 protected:
  // The description of a proxy URL without its password.
  std::string describeAs(const char* scheme) const;
  // Whether `request` goes around the proxy.
  bool direct(const HTTPRequest& request) const;
  // The decimal target port, or false with "Unknown port" in the response.
  bool targetPort(const HTTPRequest& request, HTTPResponse& response, int& port) const;

  std::string host_, port_, user_, password_;
};

// The opener for a client from the environment ("http_proxy", then "HTTP_PROXY").
std::unique_ptr<HTTPOpener> makeOpener(const HTTPClient& client);
// Same, from a proxy URL text (null: no proxy).
std::unique_ptr<HTTPOpener> makeOpenerFor(const HTTPClient& client, const char* proxyUrl);

// No-proxy rule: "*" matches every host; an entry matches the host itself and its
// subdomains (on a dot boundary, without regard to case; a leading dot is optional);
// empty entries match nothing.
bool bypassesProxy(const std::string& host, const std::vector<std::string>& noProxy);
// The process-wide list from "no_proxy" / "NO_PROXY", read once.
const std::vector<std::string>& noProxyList();

}  // namespace galvorin
