// Raw-socket servers on 127.0.0.1 for the network tests: an accept thread hands
// each connection to a handler (optionally after a TLS handshake), so tests can
// script status lines, headers, chunked bodies, proxies and SOCKS5 byte by byte.
// The server picks a free port and stops and joins in its destructor.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace galvorin::test {

// One accepted connection; reads are buffered so line and byte reads can mix.
class Conn {
 public:
  Conn(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
  bool readLine(std::string& line);  // without CR/LF; false at the end
  bool readExact(size_t n, std::string& out);
  bool write(const std::string& bytes);
  int fd() const { return fd_; }
  // Moves bytes both ways between this connection and `other` until one side ends.
  void relay(int other);

 private:
  bool fillSome();
  int fd_;
  SSL* ssl_;
  std::string buf_;
};

struct ReceivedRequest {
  std::string method, target, version;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

bool readHTTPRequest(Conn& conn, ReceivedRequest& req);
// A TCP connection to 127.0.0.1:port, or -1.
int connectLoopback(int port);
// A complete answer with Content-Length (unless the headers name their own framing).
std::string httpResponse(int status, const std::string& reason, const std::string& body,
                         const std::map<std::string, std::string>& headers = {});

class LoopbackServer {
 public:
  using ConnHandler = std::function<void(Conn&)>;
  // Answers one request; `index` counts requests from 0. The text is written raw.
  using HTTPHandler = std::function<std::string(const ReceivedRequest&, int index)>;

  explicit LoopbackServer(ConnHandler handler, SSL_CTX* tls = nullptr);
  ~LoopbackServer();
  static std::unique_ptr<LoopbackServer> http(HTTPHandler handler, SSL_CTX* tls = nullptr);

  int port() const { return port_; }
  std::string url(const std::string& path, const char* scheme = "http", const char* host = "127.0.0.1") const;
  std::vector<ReceivedRequest> requests() const;
  void record(const ReceivedRequest& r);
  int connections() const { return connections_.load(); }

 private:
  void loop();
  ConnHandler handler_;
  SSL_CTX* tls_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::vector<ReceivedRequest> requests_;
  std::thread thread_;
};

// Serves one object by HEAD and ranged GET, with switches for misbehaving servers.
class ObjectServer {
 public:
  // kCutMidBody: the first two GETs announce the whole range but the connection ends
  // after half of its bytes.
  enum class Mode { kGood, kIgnoreRange, kShortBody, kWrongRange, kCutMidBody };
  explicit ObjectServer(std::string data, Mode mode = Mode::kGood, std::string lastModified = "",
                        SSL_CTX* tls = nullptr);
  // The answer to one request (also usable from another server's handler).
  std::string answer(const ReceivedRequest& r) const;
  // The Range headers of the GETs received so far.
  std::vector<std::string> ranges() const;

  std::unique_ptr<LoopbackServer> server;

 private:
  std::string data_;
  Mode mode_;
  std::string lastModified_;
  mutable std::atomic<int> cuts_{0};
};

// A test CA and leaf certificates made in memory (EC P-256 keys).
class TestPKI {
 public:
  TestPKI();
  ~TestPKI();
  // DER of the CA certificate (a trust anchor for HTTPClient).
  const std::string& caDer() const { return caDer_; }
  // A server context whose leaf names `dnsName` and 127.0.0.1, signed by the CA
  // (or self-signed). Owned by the PKI object.
  SSL_CTX* serverContext(const std::string& dnsName, bool selfSigned = false);
  // PEM of the CA certificate, for tools that take a file.
  std::string caPem() const;

 private:
  EVP_PKEY* caKey_ = nullptr;
  X509* caCert_ = nullptr;
  std::string caDer_;
  std::vector<SSL_CTX*> contexts_;
};

// Sets or clears an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();

 private:
  std::string name_;
  bool had_;
  std::string old_;
};

// A private temporary directory, removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string file(const std::string& name, const std::string& content) const;

 private:
  std::string path_;
};

}  // namespace galvorin::test
