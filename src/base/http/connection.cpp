#include "base/http/connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/text.h"

namespace galvorin {
namespace {

void processSetup() {
  static std::once_flag once;
  std::call_once(once, [] {
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    // A peer closing the socket must turn writes into errors, not kill the process.
    signal(SIGPIPE, SIG_IGN);
    (void)noProxyList();
  });
}

std::string sysError(const char* what, int err) {
  return std::string("Failed to ") + what + ": " + std::strerror(err) + "\n";
}

void failOpen(HTTPResponse& response, const std::string& body) {
  response.status = 400;
  response.reason = "Failed to open connection";
  response.body = body;
}

bool isIPLiteral(const std::string& host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// Connects `fd` within timeoutMs (0: wait as long as the system does).
int connectWithTimeout(int fd, const sockaddr* addr, socklen_t len, int timeoutMs) {
  if (timeoutMs <= 0) return connect(fd, addr, len);
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return -1;
  int rc = connect(fd, addr, len);
  if (rc < 0 && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int n;
    do {
      n = poll(&p, 1, timeoutMs);
    } while (n < 0 && errno == EINTR);
    if (n == 0) {
      errno = ETIMEDOUT;
      return -1;
    }
    if (n < 0) return -1;
    int soerr = 0;
    socklen_t sl = sizeof soerr;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &sl) < 0) return -1;
    if (soerr != 0) {
      errno = soerr;
      return -1;
    }
    rc = 0;
  }
  if (rc < 0) return -1;
  return fcntl(fd, F_SETFL, flags);
}

bool readBytes(BIO* bio, unsigned char* dst, int n) {
  while (n > 0) {
    int got = BIO_read(bio, dst, n);
    if (got <= 0) return false;
    dst += got;
    n -= got;
  }
  return true;
}

bool writeBytes(BIO* bio, const std::string& bytes) {
  return BIO_write(bio, bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size()) &&
         BIO_flush(bio) > 0;
}

std::string opensslErrors() {
  std::string out;
  unsigned long e;
  char buf[256];
  while ((e = ERR_get_error()) != 0) {
    ERR_error_string_n(e, buf, sizeof buf);
    out += buf;
    out += "\n";
  }
  return out;
}

bool isSeparator(char c) {
  return std::strchr("\"(),/:;<=>?@[\\]{} \t", c) != nullptr && c != '\0';
}

}  // namespace

// ---------------------------------------------------------------- no-proxy list

const std::vector<std::string>& noProxyList() {
  static const std::vector<std::string> list = [] {
    const char* v = std::getenv("no_proxy");
    if (!v) v = std::getenv("NO_PROXY");
    return v ? splitByChar(v, ',') : std::vector<std::string>();
  }();
  return list;
}

bool bypassesProxy(const std::string& host, const std::vector<std::string>& noProxy) {
  std::string h = toLower(host);
  for (const auto& raw : noProxy) {
    std::string entry = toLower(trim(raw));
    if (entry == "*") return true;
    if (!entry.empty() && entry[0] == '.') entry.erase(0, 1);
    if (entry.empty()) continue;
    if (h == entry) return true;
    if (h.size() > entry.size() && h.compare(h.size() - entry.size(), entry.size(), entry) == 0 &&
        h[h.size() - entry.size() - 1] == '.')
      return true;
  }
  return false;
}

// ---------------------------------------------------------------- challenges

bool parseChallenges(const std::string& text, std::vector<AuthChallenge>& out) {
  size_t i = 0;
  const size_t n = text.size();
  auto skipBlanks = [&] {
    while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
  };
  auto readToken = [&](std::string& tok) {
    size_t b = i;
    while (i < n && !isSeparator(text[i]) && static_cast<unsigned char>(text[i]) > 31) ++i;
    tok = text.substr(b, i - b);
    return !tok.empty() && tok.size() <= 1023;
  };
  out.clear();
  std::string pending;  // a scheme already read as a would-be parameter name
  bool pendingBlank = false;
  for (;;) {
    AuthChallenge ch;
    if (pending.empty()) {
      skipBlanks();
      while (i < n && text[i] == ',') {
        ++i;
        skipBlanks();
      }
      if (i >= n) return !out.empty();
      if (!readToken(ch.scheme)) return false;
    } else {
      ch.scheme = pending;
      pending.clear();
    }
    ch.scheme = toLower(ch.scheme);
    size_t afterScheme = i;
    skipBlanks();
    bool blanks = i > afterScheme || pendingBlank;
    pendingBlank = false;
    if (blanks && i < n && text[i] != ',') {
      // Parameters: name = token | quoted-string, separated by commas.
      for (;;) {
        std::string name;
        if (!readToken(name)) return false;
        size_t nameEnd = i;
        skipBlanks();
        if (i >= n) return false;
        if (text[i] != '=') {
          pending = name;  // a new challenge starts with this token
          pendingBlank = i > nameEnd;
          break;
        }
        ++i;
        skipBlanks();
        std::string value;
        if (i < n && text[i] == '"') {
          ++i;
          bool closed = false;
          while (i < n) {
            char c = text[i++];
            if (c == '\\' && i < n) {
              value += text[i++];
            } else if (c == '"') {
              closed = true;
              break;
            } else {
              value += c;
            }
            if (value.size() > 1023) return false;
          }
          if (!closed) return false;
        } else if (!readToken(value)) {
          return false;
        }
        ch.params.emplace(toLower(name), value);
        skipBlanks();
        if (i >= n) break;
        if (text[i] != ',') return false;
        ++i;
        skipBlanks();
        if (i >= n) break;
      }
    } else if (i < n) {
      if (text[i] != ',') return false;
      ++i;
    }
    out.push_back(std::move(ch));
    if (i >= n && pending.empty()) return true;
  }
}

const char* socksReplyText(int code) {
  static const char* const texts[] = {"Succeeded",
                                      "General SOCKS server failure",
                                      "Connection not allowed by ruleset",
                                      "Network unreachable",
                                      "Host unreachable",
                                      "Connection refused",
                                      "TTL expired",
                                      "Command not supported",
                                      "Address type not supported"};
  return code >= 0 && code <= 8 ? texts[code] : "SOCKS protocol error";
}

// ---------------------------------------------------------------- direct

HTTPOpener::HTTPOpener(const HTTPClient& client) : client_(client) { processSetup(); }

SSL_CTX* HTTPOpener::context() {
  std::call_once(ctxOnce_, [this] {
    ctx_ = SSL_CTX_new(TLS_client_method());
    if (ctx_) setUpContext();
  });
  return ctx_;
}

void HTTPOpener::setUpContext() {
  const HTTPClient& client = client_;
  SSL_CTX_set_mode(ctx_, SSL_MODE_AUTO_RETRY);
  SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
  SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_default_verify_paths(ctx_);
  if (const char* bundle = std::getenv("GALVORIN_CA_BUNDLE"); bundle && *bundle)
    SSL_CTX_load_verify_locations(ctx_, bundle, nullptr);
  X509_STORE* store = SSL_CTX_get_cert_store(ctx_);
  auto addAnchor = [store](const std::string& der) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    if (!cert) return false;
    X509_STORE_add_cert(store, cert);
    X509_free(cert);
    return true;
  };
  if (!client.caCert().empty()) addAnchor(client.caCert());
  if (!client.clientCert().empty()) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(client.clientCert().data());
    if (X509* cert = d2i_X509(nullptr, &p, static_cast<long>(client.clientCert().size()))) {
      SSL_CTX_use_certificate(ctx_, cert);
      X509_free(cert);
    }
  }
  if (!client.clientKey().empty()) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(client.clientKey().data());
    if (EVP_PKEY* key = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(client.clientKey().size()))) {
      SSL_CTX_use_PrivateKey(ctx_, key);
      EVP_PKEY_free(key);
    }
  }
  if (client.trustedCerts())
    for (const auto& der : *client.trustedCerts()) addAnchor(der);
  ERR_clear_error();
}

HTTPOpener::~HTTPOpener() { SSL_CTX_free(ctx_); }

BIO* HTTPOpener::openSocket(const std::string& host, const std::string& service, HTTPResponse& response) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  if (rc != 0) {
    failOpen(response, "Failed to resolve hostname " + host + ": " + gai_strerror(rc) + "\n");
    return nullptr;
  }
  int fd = -1;
  std::string failure = sysError("connect", ECONNREFUSED);
  for (addrinfo* a = list; a; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (fd < 0) {
      failure = sysError("create socket", errno);
      continue;
    }
    if (connectWithTimeout(fd, a->ai_addr, a->ai_addrlen, connectTimeoutMs_) < 0) {
      failure = sysError("connect", errno);
      close(fd);
      fd = -1;
      continue;
    }
    int one = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one) < 0) {
      failure = sysError("turn on keepalive", errno);
      close(fd);
      fd = -1;
      continue;
    }
    int idle = 600, intvl = 75, cnt = 8;
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &intvl, sizeof intvl);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &cnt, sizeof cnt);
    if (ioTimeoutMs_ > 0) {
      timeval tv{ioTimeoutMs_ / 1000, (ioTimeoutMs_ % 1000) * 1000};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    }
    break;
  }
  freeaddrinfo(list);
  if (fd < 0) {
    failOpen(response, failure);
    return nullptr;
  }
  BIO* sock = BIO_new_socket(fd, BIO_CLOSE);
  BIO* buf = BIO_new(BIO_f_buffer());
  if (!sock || !buf) {
    if (sock)
      BIO_free(sock);
    else
      close(fd);
    BIO_free(buf);
    return nullptr;
  }
  return BIO_push(buf, sock);
}

BIO* HTTPOpener::startTLS(BIO* chain, const std::string& host, HTTPResponse& response) {
  if (!context()) {
    BIO_free_all(chain);
    return nullptr;
  }
  BIO* below = BIO_pop(chain);  // chain is now the lone buffering BIO
  BIO* tls = BIO_new_ssl(ctx_, 1);
  SSL* ssl = nullptr;
  if (!tls || BIO_get_ssl(tls, &ssl) <= 0 || !ssl) {
    BIO_free(tls);
    BIO_free_all(below);
    BIO_free(chain);
    return nullptr;
  }
  if (isIPLiteral(host)) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl, host.c_str());
    SSL_set1_host(ssl, host.c_str());
  }
  BIO_push(tls, below);
  if (BIO_do_handshake(tls) <= 0) {
    long verify = SSL_get_verify_result(ssl);
    std::string why = verify != X509_V_OK ? std::string(X509_verify_cert_error_string(verify)) + "\n"
                                          : opensslErrors();
    failOpen(response, "TLS handshake with " + host + " failed: " + why);
    BIO_free_all(tls);
    BIO_free(chain);
    return nullptr;
  }
  return BIO_push(chain, tls);
}

BIO* HTTPOpener::openDirect(HTTPRequest& request, HTTPResponse& response) {
  BIO* chain = openSocket(request.host, request.port.empty() ? request.scheme : request.port, response);
  if (!chain) return nullptr;
  if (request.scheme == "https") return startTLS(chain, request.host, response);
  return chain;
}

BIO* HTTPOpener::open(HTTPRequest& request, HTTPResponse& response) { return openDirect(request, response); }

// ---------------------------------------------------------------- proxies

std::string ProxyOpenerBase::describeAs(const char* scheme) const {
  std::string s = scheme;
  if (!user_.empty() || !password_.empty()) s += user_ + (password_.empty() ? "" : ":***") + "@";
  s += host_;
  if (!port_.empty()) s += ":" + port_;
  return s;
}

bool ProxyOpenerBase::direct(const HTTPRequest& request) const {
  return request.noProxy != 0 || bypassesProxy(request.host, noProxyList());
}

bool ProxyOpenerBase::targetPort(const HTTPRequest& request, HTTPResponse& response, int& port) const {
  std::string text = request.port.empty() ? request.scheme : request.port;
  bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
  if (digits && text.size() <= 5 && std::atoi(text.c_str()) <= 65535) {
    port = std::atoi(text.c_str());
    return true;
  }
  if (!digits) {
    if (servent* s = getservbyname(text.c_str(), nullptr)) {
      port = ntohs(static_cast<uint16_t>(s->s_port));
      return true;
    }
  }
  failOpen(response, "Unknown port " + text + "\n");
  return false;
}

HTTPAuth* HTTPProxyOpener::installBasicAuth() {
  std::lock_guard<std::mutex> lock(authMutex_);
  if (!authOwner_) {
    authOwner_ = std::make_unique<BasicAuth>(true);
    auth_.store(authOwner_.get());
  }
  return authOwner_.get();
}

BIO* HTTPProxyOpener::open(HTTPRequest& request, HTTPResponse& response) {
  if (direct(request)) return openDirect(request, response);
  int port = 0;
  if (!targetPort(request, response, port)) return nullptr;
  HTTPRequest connect;
  connect.method = "CONNECT";
  connect.scheme = "http";
  connect.host = host_;
  connect.port = port_;
  connect.user = user_;
  connect.password = password_;
  std::string target = request.host.find(':') != std::string::npos ? "[" + request.host + "]" : request.host;
  connect.path = target + ":" + std::to_string(port);
  connect.headers["Host"] = connect.path;
  for (int round = 0; round < 2; ++round) {
    BIO* bio = openSocket(host_, port_.empty() ? "http" : port_, response);
    if (!bio) return nullptr;
    HTTPAuth* auth = auth_.load();
    if (auth) auth->sign(connect);
    response.status = 0;
    response.headers.clear();
    response.body.clear();
    if (!writeRequest(bio, connect) || !readResponse(bio, response, false)) {
      BIO_free_all(bio);
      return nullptr;
    }
    if (response.status == 200) {
      response.headers.clear();
      response.body.clear();
      if (request.scheme == "https") return startTLS(bio, request.host, response);
      return bio;
    }
    BIO_free_all(bio);
    if (response.status != 407 || round == 1) return nullptr;
    auto it = response.headers.find("proxy-authenticate");
    if (it == response.headers.end()) return nullptr;
    std::vector<AuthChallenge> challenges;
    if (!parseChallenges(it->second, challenges)) {
      response.body = "Failed to parse authentiation challenge: " + it->second + "\n";
      return nullptr;
    }
    if (auth) {
      response.body = "Proxy authentiation failed\n";
      return nullptr;
    }
    response.body.clear();
    bool basic = false;
    for (const auto& ch : challenges) {
      if (ch.scheme == "basic") {
        basic = true;
        break;
      }
      response.body += "Unsupported authentication scheme: " + ch.scheme;
    }
    if (!basic) return nullptr;
    installBasicAuth();
    response.headers.clear();
    response.body.clear();
  }
  return nullptr;
}

BIO* SOCKS5Opener::open(HTTPRequest& request, HTTPResponse& response) {
  if (direct(request)) return openDirect(request, response);
  int port = 0;
  if (!targetPort(request, response, port)) return nullptr;
  if (user_.size() > 255 || password_.size() > 255 || request.host.size() > 255) {
    failOpen(response, "SOCKS5 user name, password or host name longer than 255 bytes\n");
    return nullptr;
  }
  BIO* bio = openSocket(host_, port_.empty() ? "socks" : port_, response);
  if (!bio) return nullptr;
  auto fail = [&](const std::string& message) -> BIO* {
    if (!message.empty()) failOpen(response, message);
    BIO_free_all(bio);
    return nullptr;
  };
  unsigned char reply[4];
  std::string greeting = user_.empty() ? std::string("\x05\x01\x00", 3) : std::string("\x05\x02\x00\x02", 4);
  if (!writeBytes(bio, greeting) || !readBytes(bio, reply, 2)) return fail("");
  if (reply[0] != 5) return fail("Unknown SOCKS version " + std::to_string(reply[0]) + "\n");
  if (reply[1] == 2) {
    std::string auth;
    auth += '\x01';
    auth += static_cast<char>(user_.size());
    auth += user_;
    auth += static_cast<char>(password_.size());
    auth += password_;
    if (!writeBytes(bio, auth) || !readBytes(bio, reply, 2)) return fail("");
    if (reply[0] != 1) return fail("Unknown basic auth version " + std::to_string(reply[0]) + "\n");
    if (reply[1] != 0) return fail("Basic auth failed\n");
  } else if (reply[1] != 0) {
    return fail("Auth methods not supported\n");
  }
  std::string req("\x05\x01\x00", 3);
  unsigned char addr[16];
  if (inet_pton(AF_INET, request.host.c_str(), addr) == 1) {
    req += '\x01';
    req.append(reinterpret_cast<char*>(addr), 4);
  } else if (inet_pton(AF_INET6, request.host.c_str(), addr) == 1) {
    req += '\x04';
    req.append(reinterpret_cast<char*>(addr), 16);
  } else {
    req += '\x03';
    req += static_cast<char>(request.host.size());
    req += request.host;
  }
  req += static_cast<char>((port >> 8) & 0xff);
  req += static_cast<char>(port & 0xff);
  if (!writeBytes(bio, req) || !readBytes(bio, reply, 4)) return fail("");
  if (reply[0] != 5) return fail("Unknown SOCKS version " + std::to_string(reply[0]) + "\n");
  if (reply[1] != 0) return fail(std::string(socksReplyText(reply[1] <= 8 ? reply[1] : 99)) + "\n");
  if (reply[2] != 0) return fail("SOCKS protocol error\n");
  int skip = 0;
  if (reply[3] == 3) {
    unsigned char len;
    if (!readBytes(bio, &len, 1)) return fail("");
    skip = len + 2;
  } else if (reply[3] == 4) {
    skip = 18;
  } else if (reply[3] == 1) {
    skip = 6;
  }
  unsigned char scratch[300];
  if (skip > 0 && !readBytes(bio, scratch, skip)) return fail("");
  if (request.scheme == "https") return startTLS(bio, request.host, response);
  return bio;
}

// ---------------------------------------------------------------- choice

std::unique_ptr<HTTPOpener> makeOpenerFor(const HTTPClient& client, const char* proxyUrl) {
  if (!proxyUrl) return std::make_unique<HTTPOpener>(client);
  std::string rest = proxyUrl, scheme = "http";
  size_t sep = rest.find("://");
  if (sep != std::string::npos) {
    scheme = rest.substr(0, sep);
    rest = rest.substr(sep + 3);
  }
  size_t slash = rest.find('/');
  if (slash != std::string::npos) rest.resize(slash);
  std::string user, password, host, port;
  size_t at = rest.rfind('@');
  if (at != std::string::npos) {
    std::string info = rest.substr(0, at);
    rest = rest.substr(at + 1);
    size_t colon = info.find(':');
    user = percentDecode(info.substr(0, colon));
    if (colon != std::string::npos) password = percentDecode(info.substr(colon + 1));
  }
  size_t colon = rest.find(':');
  if (colon != std::string::npos) {
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
  } else {
    host = rest;
    port = scheme;
  }
  if (scheme == "http") return std::make_unique<HTTPProxyOpener>(client, host, port, user, password);
  if (scheme == "socks" || scheme == "socks5")
    return std::make_unique<SOCKS5Opener>(client, host, port == scheme ? "socks" : port, user, password);
  return std::make_unique<HTTPOpener>(client);
}

std::unique_ptr<HTTPOpener> makeOpener(const HTTPClient& client) {
  const char* proxy = std::getenv("http_proxy");
  if (!proxy) proxy = std::getenv("HTTP_PROXY");
  if (proxy && !*proxy) proxy = nullptr;
  return makeOpenerFor(client, proxy);
}

}  // namespace galvorin
