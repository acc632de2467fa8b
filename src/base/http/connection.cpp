/*
 * Opens the connections the HTTP client talks over: a TCP socket under a buffering BIO, with TLS
 * slipped between the two for https. makeOpener picks the kind of opener from the proxy
 * environment; open() then resolves, connects and shakes hands, and gives back a raw BIO chain
 * that the caller must free. A failure is a null chain, usually with its text put into the
 * response by failOpen. The TLS context is shared by the opener's connections and built on first
 * need, from certificates the client must still hold at that time.
 */
#include "base/http/connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/http/connection_internal.h"
#include "base/http/http_proxy.h"
#include "base/http/socks5.h"
#include "base/text.h"

namespace galvorin {

namespace httpconn {

// The text goes into both body and note: dumpExchange takes equal values to mean that the body is
// the client's own words and not server data.
void failOpen(HTTPResponse& response, const std::string& body) {
  response.status = 400;
  response.reason = "Failed to open connection";
  response.body = body;
  response.note = body;
}

}  // namespace httpconn

using httpconn::failOpen;

namespace {

// Loading the no-proxy list here fixes it when the first opener is built, not at the first
// request.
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
  // EINPROGRESS means the attempt goes on in the background. A writable socket only says that it
  // has ended; SO_ERROR tells how, and its value is moved to errno because the caller builds its
  // message from there.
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
  // Blocking mode is restored only on success, for the BIOs that will use the socket. After a
  // failure the caller closes the descriptor, so its flags no longer matter.
  return fcntl(fd, F_SETFL, flags);
}

std::string opensslErrors() {
  std::string out;
  unsigned long e;
  char buf[256];
  // ERR_get_error removes what it returns, so the loop leaves this thread's queue empty and a
  // later failure does not repeat these lines.
  while ((e = ERR_get_error()) != 0) {
    ERR_error_string_n(e, buf, sizeof buf);
    out += buf;
    out += "\n";
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------- no-proxy list

const std::vector<std::string>& noProxyList() {
  static const std::vector<std::string> list = [] {
    const char* v = std::getenv("no_proxy");
    // Consulted only when no_proxy is unset; a no_proxy that is set but empty still hides it.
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
    // The character before the matched tail must be a dot. Entry ".example.com" was cut to
    // "example.com" (11 characters): for "api.example.com" (15) index 15 - 11 - 1 = 3 holds the
    // dot and it matches, while for "myexample.com" (13) index 1 holds "y" and it does not.
    if (h.size() > entry.size() && h.compare(h.size() - entry.size(), entry.size(), entry) == 0 &&
        h[h.size() - entry.size() - 1] == '.')
      return true;
  }
  return false;
}

// ---------------------------------------------------------------- direct

HTTPOpener::HTTPOpener(const HTTPClient& client) : client_(client) { processSetup(); }

HTTPOpener::~HTTPOpener() = default;

SSL_CTX* HTTPOpener::context() {
  // If the context cannot be created, ctx_ stays null for the life of the opener: the once-flag is
  // spent and later calls do not try again.
  std::call_once(ctxOnce_, [this] {
    ctx_.reset(SSL_CTX_new(TLS_client_method()));
    if (ctx_) setUpContext();
  });
  return ctx_.get();
}

void HTTPOpener::setUpContext() {
  const HTTPClient& client = client_;
  SSL_CTX* ctx = ctx_.get();
  SSL_CTX_set_mode(ctx, SSL_MODE_AUTO_RETRY);
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_default_verify_paths(ctx);
  if (const char* bundle = std::getenv("GALVORIN_CA_BUNDLE"); bundle && *bundle)
    SSL_CTX_load_verify_locations(ctx, bundle, nullptr);
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  auto addAnchor = [store](const std::string& der) {
    // d2i_X509 advances the pointer it is given, so it gets a local one. The store takes its own
    // reference to the certificate, which lets X509Ptr drop this one on return.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    if (!cert) return false;
    X509_STORE_add_cert(store, cert.get());
    return true;
  };
  if (!client.caCert().empty()) addAnchor(client.caCert());
  if (!client.clientCert().empty()) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(client.clientCert().data());
    if (X509Ptr cert{d2i_X509(nullptr, &p, static_cast<long>(client.clientCert().size()))})
      SSL_CTX_use_certificate(ctx, cert.get());
  }
  if (!client.clientKey().empty()) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(client.clientKey().data());
    if (EvpPkeyPtr key{d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(client.clientKey().size()))})
      SSL_CTX_use_PrivateKey(ctx, key.get());
  }
  if (client.trustedCerts())
    for (const auto& der : *client.trustedCerts()) addAnchor(der);
  // Loading can leave entries in the error queue that a later handshake failure would otherwise
  // report as its own.
  ERR_clear_error();
}

BioPtr HTTPOpener::openSocket(const std::string& host, const std::string& service, HTTPResponse& response) {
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
  // Overwritten by each address that fails, so the message is about the last one tried. The
  // starting value serves only if the loop never runs.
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
    // An idle connection is probed after 600 s, then every 75 s; after 8 unanswered probes, about
    // 600 + 8 * 75 = 1200 s in all, the system gives it up.
    int idle = 600, intvl = 75, cnt = 8;
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &intvl, sizeof intvl);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &cnt, sizeof cnt);
    if (ioTimeoutMs_ > 0) {
      // Milliseconds are split into seconds and microseconds: 1500 becomes 1 s and 500 * 1000 =
      // 500000 us. The limit applies to each socket read or write, not to the whole exchange.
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
  // BIO_CLOSE makes the BIO own the descriptor, so it is closed by hand only when the BIO could
  // not be made. Returning null without failOpen leaves the status at 0, and HTTPClient::execute
  // then writes the message from the OpenSSL error queue.
  BioPtr sock(BIO_new_socket(fd, BIO_CLOSE));
  if (!sock) {
    close(fd);
    return nullptr;
  }
  BioPtr buf(BIO_new(BIO_f_buffer()));
  if (!buf) return nullptr;
  BIO_push(buf.get(), sock.release());
  return buf;
}

BioPtr HTTPOpener::startTLS(BioPtr chain, const std::string& host, HTTPResponse& response) {
  if (!context()) return nullptr;
  // The chain arrives as buffer, socket and must leave as buffer, TLS, socket, so that buffered
  // plaintext is encrypted on its way down. The lower part is taken off, TLS is put on it and
  // shakes hands, and only then does the buffer go back on top. Each release() passes ownership to
  // the chain it is pushed into.
  BioPtr below(BIO_pop(chain.get()));  // chain is now the lone buffering BIO
  BioPtr tls(BIO_new_ssl(ctx_.get(), 1));
  SSL* ssl = nullptr;  // owned by tls
  if (!tls || BIO_get_ssl(tls.get(), &ssl) <= 0 || !ssl) return nullptr;
  // An address is checked against the certificate's IP entries and gets no SNI, which carries only
  // DNS names. For a name, SNI picks the server's certificate and SSL_set1_host makes verification
  // compare the name. This must be set before the handshake.
  if (isIPLiteral(host)) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl, host.c_str());
    SSL_set1_host(ssl, host.c_str());
  }
  BIO_push(tls.get(), below.release());
  if (BIO_do_handshake(tls.get()) <= 0) {
    // A certificate problem has its own readable reason, preferred here; the error queue is used
    // when verification was not what failed.
    long verify = SSL_get_verify_result(ssl);
    std::string why = verify != X509_V_OK ? std::string(X509_verify_cert_error_string(verify)) + "\n"
                                          : opensslErrors();
    failOpen(response, "TLS handshake with " + host + " failed: " + why);
    return nullptr;
  }
  BIO_push(chain.get(), tls.release());
  return chain;
}

BioPtr HTTPOpener::openDirect(HTTPRequest& request, HTTPResponse& response) {
  // Without a port the scheme serves as the service name, so getaddrinfo turns "https" into 443.
  BioPtr chain = openSocket(request.host, request.port.empty() ? request.scheme : request.port, response);
  if (!chain) return nullptr;
  if (request.scheme == "https") return startTLS(std::move(chain), request.host, response);
  return chain;
}

BIO* HTTPOpener::open(HTTPRequest& request, HTTPResponse& response) { return openDirect(request, response).release(); }

// ---------------------------------------------------------------- proxies

std::string ProxyOpenerBase::describeAs(const char* scheme) const {
  std::string s = scheme;
  // User "bob" with a password gives "bob:***@"; without one, "bob@".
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
  // At most five digits keeps atoi far from overflow: "8443" is accepted, "70000" fails the range
  // check and is not tried as a service name. Text such as "https" goes to the services database,
  // whose port is in network byte order, hence ntohs.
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
    // A missing port becomes the scheme name, to be looked up as a service; the SOCKS branch below
    // replaces it with "socks" for both of its spellings.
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
  // A variable that is set but empty means no proxy. An empty http_proxy also keeps HTTP_PROXY
  // from being read, since the fallback looks only for null.
  if (proxy && !*proxy) proxy = nullptr;
  return makeOpenerFor(client, proxy);
}

}  // namespace galvorin
