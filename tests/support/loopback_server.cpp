/*
 * Gives network tests a local HTTP or TLS server, with certificates, environment settings and
 * files to go with it. LoopbackServer accepts on its own thread and serves one connection at a
 * time, passing each to a handler as a Conn; the http factory wraps that into one parsed and
 * recorded request, one response, then a close. ObjectServer builds on it to serve ranges of a
 * byte string, correctly or with a chosen defect. TestPKI owns the TLS contexts it hands out, so
 * it must outlive the servers that use them.
 */
#include "support/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cctype>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace galvorin::test {

// ---------------------------------------------------------------- Conn

bool Conn::fillSome() {
  // Appends the result of a single read to buf_. End of stream, an error and a receive timeout all
  // come back as false.
  char tmp[16384];
  int n;
  if (ssl_) {
    n = SSL_read(ssl_, tmp, sizeof tmp);
  } else {
    do {
      n = static_cast<int>(::read(fd_, tmp, sizeof tmp));
    } while (n < 0 && errno == EINTR);
  }
  if (n <= 0) return false;
  buf_.append(tmp, static_cast<size_t>(n));
  return true;
}

// Bytes after the newline stay in buf_ for the next call, because one read may bring the head and
// part of the body together. A last line without a newline is not delivered.
bool Conn::readLine(std::string& line) {
  for (;;) {
    size_t nl = buf_.find('\n');
    if (nl != std::string::npos) {
      line = buf_.substr(0, nl);
      buf_.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return true;
    }
    if (!fillSome()) return false;
  }
}

bool Conn::readExact(size_t n, std::string& out) {
  while (buf_.size() < n)
    if (!fillSome()) return false;
  out = buf_.substr(0, n);
  buf_.erase(0, n);
  return true;
}

// A send may take only part of the bytes, so the loop continues from where the last one stopped.
bool Conn::write(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    int n = ssl_ ? SSL_write(ssl_, bytes.data() + done, static_cast<int>(bytes.size() - done))
                 : static_cast<int>(::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL));
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Works on the raw descriptors and bypasses ssl_, so it passes on whatever bytes the sockets
// carry. It ends when either side closes or fails, or after 10 seconds of silence on both, and
// leaves `other` open for the caller.
void Conn::relay(int other) {
  // These bytes have already left the socket, so poll would not report them; they must go out
  // first to keep the order.
  if (!buf_.empty()) {
    if (::send(other, buf_.data(), buf_.size(), MSG_NOSIGNAL) < 0) return;
    buf_.clear();
  }
  char tmp[16384];
  for (;;) {
    pollfd p[2] = {{fd_, POLLIN, 0}, {other, POLLIN, 0}};
    if (poll(p, 2, 10000) <= 0) return;
    for (int i = 0; i < 2; ++i) {
      if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(p[i].fd, tmp, sizeof tmp);
      if (n <= 0) return;
      if (::send(p[1 - i].fd, tmp, static_cast<size_t>(n), MSG_NOSIGNAL) < 0) return;
    }
  }
}

bool readHTTPRequest(Conn& conn, ReceivedRequest& req) {
  std::string line;
  if (!conn.readLine(line)) return false;
  // The target lies between the first and the last space: in "GET /a HTTP/1.1" they are at 3 and
  // 6, which gives "/a". A line with a single space is rejected.
  size_t a = line.find(' '), b = line.rfind(' ');
  if (a == std::string::npos || b == a) return false;
  req.method = line.substr(0, a);
  req.target = line.substr(a + 1, b - a - 1);
  req.version = line.substr(b + 1);
  while (conn.readLine(line) && !line.empty()) {
    size_t c = line.find(':');
    if (c == std::string::npos) continue;
    std::string name = line.substr(0, c);
    // HTTP header names ignore case; lower-casing them lets the content-length lookup below match
    // any spelling. A repeated header keeps its last value.
    for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    size_t v = c + 1;
    while (v < line.size() && line[v] == ' ') ++v;
    req.headers[name] = line.substr(v);
  }
  auto cl = req.headers.find("content-length");
  if (cl != req.headers.end()) return conn.readExact(std::strtoul(cl->second.c_str(), nullptr, 10), req.body);
  return true;
}

// The caller owns the returned descriptor and must close it; -1 means the connection failed.
int connectLoopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Content-Length is added only when the caller gives no framing of its own. The HEAD answer of
// ObjectServer depends on this to state the full size with an empty body.
std::string httpResponse(int status, const std::string& reason, const std::string& body,
                         const std::map<std::string, std::string>& headers) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
  bool framed = false;
  for (const auto& [k, v] : headers) {
    out += k + ": " + v + "\r\n";
    if (strcasecmp(k.c_str(), "content-length") == 0 || strcasecmp(k.c_str(), "transfer-encoding") == 0)
      framed = true;
  }
  if (!framed) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return out + "\r\n" + body;
}

// ---------------------------------------------------------------- server

LoopbackServer::LoopbackServer(ConnHandler handler, SSL_CTX* tls) : handler_(std::move(handler)), tls_(tls) {
  // This holds for the whole process and stays in force after the server is gone. It is needed for
  // TLS, since SSL_write does not go through the send call with MSG_NOSIGNAL.
  signal(SIGPIPE, SIG_IGN);
  listenFd_ = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in addr is still 0, so the system picks a free one, and getsockname reads it back.
  if (bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 || listen(listenFd_, 64) < 0)
    throw std::runtime_error("loopback server: bind/listen failed");
  socklen_t len = sizeof addr;
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { loop(); });
}

// The thread must be joined before the socket is closed, as loop still polls it. An idle loop
// notices stop_ within about 20 ms; a running handler is waited for.
LoopbackServer::~LoopbackServer() {
  stop_ = true;
  thread_.join();
  close(listenFd_);
}

std::unique_ptr<LoopbackServer> LoopbackServer::http(HTTPHandler handler, SSL_CTX* tls) {
  // The handler is built before the server exists and outlives this call, so the counter and the
  // server pointer live in shared storage.
  auto counter = std::make_shared<std::atomic<int>>(0);
  auto self = std::make_shared<std::atomic<LoopbackServer*>>(nullptr);
  auto server = std::make_unique<LoopbackServer>(
      [handler, counter, self](Conn& conn) {
        ReceivedRequest req;
        if (!readHTTPRequest(conn, req)) return;
        // Recording comes before the answer, so a client that holds its response will find its
        // request in requests().
        if (LoopbackServer* s = self->load()) s->record(req);
        conn.write(handler(req, (*counter)++));
      },
      tls);
  // The handler runs only after accept, and the constructor returns before any
  // client can be told the port, so publishing `self` here is early enough.
  self->store(server.get());
  return server;
}

void LoopbackServer::record(const ReceivedRequest& r) {
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.push_back(r);
}

std::vector<ReceivedRequest> LoopbackServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::string LoopbackServer::url(const std::string& path, const char* scheme, const char* host) const {
  return std::string(scheme) + "://" + host + ":" + std::to_string(port_) + path;
}

void LoopbackServer::loop() {
  while (!stop_) {
    pollfd p{listenFd_, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    int fd = accept(listenFd_, nullptr, nullptr);
    if (fd < 0) continue;
    // A silent client would otherwise block the only serving thread. The limit applies to each
    // receive and is set before the TLS handshake, so it covers that too.
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // Counted before the handshake, so connections whose handshake fails are included.
    ++connections_;
    SSL* ssl = nullptr;
    bool ok = true;
    if (tls_) {
      ssl = SSL_new(tls_);
      SSL_set_fd(ssl, fd);
      ok = SSL_accept(ssl) == 1;
    }
    if (ok) {
      Conn conn(fd, ssl);
      handler_(conn);
      if (ssl) SSL_shutdown(ssl);
    }
    if (ssl) SSL_free(ssl);
    // OpenSSL keeps its error queue per thread, so errors from this connection would still be
    // there for the next one.
    ERR_clear_error();
    shutdown(fd, SHUT_RDWR);
    close(fd);
  }
}

// ---------------------------------------------------------------- objects

ObjectServer::ObjectServer(std::string data, Mode mode, std::string lastModified, SSL_CTX* tls)
    : data_(std::move(data)), mode_(mode), lastModified_(std::move(lastModified)) {
  server = LoopbackServer::http([this](const ReceivedRequest& r, int) { return answer(r); }, tls);
}

// With 100 bytes of data, a request for bytes=90-199 is clipped to last = 99 and answered with 10
// bytes and "bytes 90-99/100". A range without an end, such as bytes=90-, does not yield two
// numbers and gets the whole data with status 200.
std::string ObjectServer::answer(const ReceivedRequest& r) const {
  std::map<std::string, std::string> h;
  if (!lastModified_.empty()) h["Last-Modified"] = lastModified_;
  if (r.method == "HEAD") {
    h["Content-Length"] = std::to_string(data_.size());
    return httpResponse(200, "OK", "", h);
  }
  int64_t first = 0, last = 0;
  if (mode_ == Mode::kIgnoreRange ||
      std::sscanf(r.header("range").c_str(), "bytes=%" SCNd64 "-%" SCNd64, &first, &last) != 2)
    return httpResponse(200, "OK", data_, h);
  last = std::min<int64_t>(last, static_cast<int64_t>(data_.size()) - 1);
  if (first > last) return httpResponse(416, "Range Not Satisfiable", "");
  std::string part = data_.substr(static_cast<size_t>(first), static_cast<size_t>(last - first + 1));
  // Halved before framing, so Content-Length agrees with the short body while Content-Range still
  // states the full range.
  if (mode_ == Mode::kShortBody) part.resize(part.size() / 2);
  // Only the stated range moves; the body keeps the bytes that were asked for.
  if (mode_ == Mode::kWrongRange) first += 1, last += 1;
  h["Content-Range"] = "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(data_.size());
  std::string answer = httpResponse(206, "Partial Content", part, h);
  // Cut after framing, so Content-Length promises more than is sent: a 10-byte part loses 5 bytes,
  // a 1-byte part its only one. This happens to the first two range answers, and later ones arrive
  // whole.
  if (mode_ == Mode::kCutMidBody && cuts_.fetch_add(1) < 2) answer.resize(answer.size() - (part.size() + 1) / 2);
  return answer;
}

std::vector<std::string> ObjectServer::ranges() const {
  std::vector<std::string> out;
  for (const auto& r : server->requests())
    if (r.method == "GET") out.push_back(r.header("range"));
  return out;
}

// ---------------------------------------------------------------- PKI

namespace {

// Without an issuer the certificate names itself as issuer and is signed with its own key. The
// caller owns the result.
X509* makeCert(EVP_PKEY* key, const std::string& cn, X509* issuer, EVP_PKEY* issuerKey, const std::string& san,
               bool ca) {
  X509* cert = X509_new();
  // The stored value 2 means version 3, which extensions require.
  X509_set_version(cert, 2);
  static std::atomic<long> serial{1000};
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
  X509_set_pubkey(cert, key);
  // This points into the certificate, so the added entry takes effect directly and the name must
  // not be freed.
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer ? issuer : cert, cert, nullptr, nullptr, 0);
  auto add = [&](int nid, const char* value) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (ext) {
      X509_add_ext(cert, ext, -1);
      X509_EXTENSION_free(ext);
    }
  };
  add(NID_basic_constraints, ca ? "critical,CA:TRUE" : "CA:FALSE");
  if (ca) add(NID_key_usage, "critical,keyCertSign,cRLSign");
  if (!san.empty()) add(NID_subject_alt_name, san.c_str());
  // The signature covers the fields and extensions above, so signing has to come last.
  X509_sign(cert, issuerKey ? issuerKey : key, EVP_sha256());
  return cert;
}

std::string toDer(X509* cert) {
  unsigned char* der = nullptr;
  int n = i2d_X509(cert, &der);
  std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(n));
  OPENSSL_free(der);
  return out;
}

}  // namespace

TestPKI::TestPKI() {
  caKey_ = EVP_EC_gen("P-256");
  caCert_ = makeCert(caKey_, "galvorin test CA", nullptr, nullptr, "", true);
  caDer_ = toDer(caCert_);
}

TestPKI::~TestPKI() {
  for (SSL_CTX* c : contexts_) SSL_CTX_free(c);
  X509_free(caCert_);
  EVP_PKEY_free(caKey_);
}

SSL_CTX* TestPKI::serverContext(const std::string& dnsName, bool selfSigned) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  std::string san = "DNS:" + dnsName + ",IP:127.0.0.1";
  X509* cert = selfSigned ? makeCert(key, dnsName, nullptr, nullptr, san, false)
                          : makeCert(key, dnsName, caCert_, caKey_, san, false);
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  SSL_CTX_use_certificate(ctx, cert);
  SSL_CTX_use_PrivateKey(ctx, key);
  // The context holds its own references to both, so these can be released.
  X509_free(cert);
  EVP_PKEY_free(key);
  contexts_.push_back(ctx);
  return ctx;
}

std::string TestPKI::caPem() const {
  BIO* mem = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(mem, caCert_);
  char* data = nullptr;
  long n = BIO_get_mem_data(mem, &data);
  // data points into the BIO's memory and must be copied before BIO_free.
  std::string out(data, static_cast<size_t>(n));
  BIO_free(mem);
  return out;
}

// ---------------------------------------------------------------- environment, files

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  const char* old = std::getenv(name);
  // Tells a variable that was unset from one that was empty, so the destructor can restore either.
  // The old value is copied because setenv may invalidate the pointer from getenv.
  had_ = old != nullptr;
  if (old) old_ = old;
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (had_)
    setenv(name_.c_str(), old_.c_str(), 1);
  else
    unsetenv(name_.c_str());
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "galvorin-test-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so tmpl holds the real path afterwards.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form does not report a failed removal by throwing, which would end the program
  // from a destructor.
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::file(const std::string& name, const std::string& content) const {
  std::string p = path_ + "/" + name;
  std::filesystem::create_directories(std::filesystem::path(p).parent_path());
  // The temporary stream closes at the end of this statement, so the content is written out before
  // the path is returned.
  std::ofstream(p, std::ios::binary) << content;
  return p;
}

}  // namespace galvorin::test
