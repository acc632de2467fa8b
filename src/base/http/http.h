// HTTP/1.1 client of the remote byte streams and of the credential lookup.
//
// Every exchange runs on a fresh connection ("Connection: close", no reuse, no
// pipelining). A connection is an OpenSSL BIO chain handed out by the client's
// opener (connection.h): a buffering BIO on top, a TLS BIO under it for "https", a
// socket BIO at the bottom that closes the socket when the chain is freed.
//
// Failures are reported by a false result with status, reason and body in the
// HTTPResponse; status 400 with reason "Failed to open connection" stands for a
// failure before any answer. Nothing here throws for network errors.
//
// Thread-safety: a client may be shared by all threads; each call touches only the
// caller's request and response and the opener's read-only state.
#pragma once

#include <openssl/bio.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace galvorin {

struct HTTPRequest {
  std::string method;
  std::string scheme;    // "http" or "https"
  std::string host;      // name or address literal, without port or brackets
  std::string port;      // decimal port or service name; empty: the scheme's
  std::string user;      // URL user-info; used only by BasicAuth
  std::string password;
  std::string path;      // starts with "/" when taken from a URL
  std::string query;     // without the "?"
  int32_t version = 11;
  int32_t noProxy = 0;   // non-zero: always connect directly
  std::map<std::string, std::string> headers;  // case-sensitive names, one value each
  std::string body;

  // Splits `url` into the fields above and sets method "GET".
  bool setURL(const std::string& url);
  std::string toURL() const;
  // The "Host" header value: host, plus ":" port when the port is not the scheme's
  // default (IPv6 literals in brackets).
  std::string hostHeader() const;
};

struct HTTPResponse {
  int32_t version = 0;  // 11, 10 or 9
  int32_t status = 0;   // 0 while nothing was received
  std::string reason;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  std::string note;  // the reader's own diagnosis of a failed exchange, for dumpExchange
};

// Request signer. sign() runs before every attempt of the send loop, so it must be
// repeatable. The plain signer adds nothing.
class HTTPAuth {
 public:
  virtual ~HTTPAuth() = default;
  virtual void sign(HTTPRequest& request) {}
  // Whether a redirect from `from` to another host (or port) may be followed with
  // this signer. Credentials never travel to the new host either way: the client
  // strips them before the next attempt.
  virtual bool allowsRedirect(const HTTPRequest& from, const HTTPRequest& to) const { return true; }
  // The process-wide signer of requests that need no authentication.
  static HTTPAuth& plain();
};

// "Basic " + Base64(user ":" password) of the request, under "Proxy-Authorization"
// (proxy) or "Authorization"; an existing header is kept.
class BasicAuth : public HTTPAuth {
 public:
  explicit BasicAuth(bool proxy) : proxy_(proxy) {}
  void sign(HTTPRequest& request) override;
  bool allowsRedirect(const HTTPRequest&, const HTTPRequest&) const override { return false; }

 private:
  bool proxy_;
};

class HTTPOpener;

class HTTPClient {
 public:
  // Picks the opener from "http_proxy" / "HTTP_PROXY". The DER material is optional:
  // caCert and trustedCerts add trust anchors to the system store, clientCert and
  // clientKey authenticate the client.
  HTTPClient(std::string caCert = std::string(), std::string clientCert = std::string(),
             std::string clientKey = std::string(), const std::vector<std::string>* trustedCerts = nullptr);
  ~HTTPClient();
  HTTPClient(const HTTPClient&) = delete;
  HTTPClient& operator=(const HTTPClient&) = delete;

  // One exchange on a new connection.
  bool execute(HTTPRequest& request, HTTPResponse& response);
  // The send loop: signing, up to 5 attempts, redirects and back-off on 429.
  bool send(HTTPRequest& request, HTTPResponse& response, HTTPAuth& auth);

  HTTPOpener& opener() { return *opener_; }
  // Connect and per-read/write socket timeouts in milliseconds (0: none).
  void setTimeouts(int connectMs, int ioMs);
  // Replaces the sleep used between 429 answers (tests count the sleeps).
  void setSleeper(std::function<void(int ms)> sleeper) { sleeper_ = std::move(sleeper); }

  const std::string& caCert() const { return caCert_; }
  const std::string& clientCert() const { return clientCert_; }
  const std::string& clientKey() const { return clientKey_; }
  const std::vector<std::string>* trustedCerts() const { return trustedCerts_; }

  // The process-wide client of remote objects (no TLS material of its own).
  static HTTPClient& shared();

 private:
  std::string caCert_;
  std::string clientCert_;
  std::string clientKey_;
  const std::vector<std::string>* trustedCerts_;
  std::unique_ptr<HTTPOpener> opener_;
  std::function<void(int)> sleeper_;
};

// Splits a URL; no percent-decoding. "[v6]" hosts lose their brackets.
bool parseURL(const std::string& url, std::string& scheme, std::string& host, std::string& port,
              std::string& user, std::string& password, std::string& path, std::string& query);

bool writeRequest(BIO* bio, const HTTPRequest& request);
bool readStatusLine(BIO* bio, HTTPResponse& response);
bool readHeaders(BIO* bio, std::map<std::string, std::string>& headers);
bool readContentBody(BIO* bio, std::string& body, int length);
bool readChunkedBody(BIO* bio, std::string& body);
bool readResponse(BIO* bio, HTTPResponse& response, bool headOnly);

// Prints a failed exchange to standard error: method, host, path (secrets of its query
// masked), headers (credential values masked), status, the body's size and the note;
// never the body's bytes.
void dumpExchange(const HTTPRequest& request, const HTTPResponse& response);
// Whether a header's value must never be printed.
bool isSecretHeader(const std::string& name);

}  // namespace galvorin
