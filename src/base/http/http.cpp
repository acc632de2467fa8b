/*
 * Carries out HTTP/1.x exchanges: it splits URLs, writes requests, parses responses, follows
 * redirects and prints failed exchanges for diagnosis. HTTPClient::send is the outer loop, which
 * sets the framing headers, signs and calls execute; execute opens one connection, writes the
 * request and reads one response. The request is changed in place as redirects are followed, so
 * afterwards it names the last target. A true result means that a response was parsed, not that
 * its status is a success. The response's note holds only the client's own account of a failure,
 * kept apart from server data for dumpExchange.
 */
#include "base/http/http.h"

#include <openssl/err.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "base/http/connection.h"
#include "base/openssl_ptr.h"
#include "base/text.h"

namespace galvorin {
namespace {

constexpr int kLineBuffer = 1023;
constexpr int kBodyPiece = 1024;
// Redirects and 429 retries draw on the same five attempts.
constexpr int kMaxAttempts = 5;

// One line without its trailing CR/LF; false at the end of the stream or on error.
bool readLine(BIO* bio, std::string& line) {
  char buf[kLineBuffer];
  int n = BIO_gets(bio, buf, sizeof buf);
  // The count includes the line end, so a blank line ("\r\n", n = 2) still passes and comes out as
  // an empty string. That is how callers tell the end of the headers from the end of the stream.
  if (n <= 0) return false;
  while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\r')) --n;
  line.assign(buf, static_cast<size_t>(n));
  return true;
}

bool readExactly(BIO* bio, std::string& body, int64_t count) {
  char buf[kBodyPiece];
  while (count > 0) {
    int want = static_cast<int>(std::min<int64_t>(count, sizeof buf));
    // BIO_read may return less than asked, so only what arrived is counted. On failure the body
    // keeps the bytes read so far.
    int n = BIO_read(bio, buf, want);
    if (n <= 0) return false;
    body.append(buf, static_cast<size_t>(n));
    count -= n;
  }
  return true;
}

bool isDefaultPort(const std::string& scheme, const std::string& port) {
  // A port may also be a scheme name, as the openers accept service names.
  if (port.empty() || port == scheme) return true;
  return (scheme == "http" && port == "80") || (scheme == "https" && port == "443");
}

// Brings the spellings of a port to one form so that origins can be compared: for https an empty
// port, "https" and "443" all give "443".
std::string effectivePort(const std::string& scheme, const std::string& port) {
  if (port.empty() || port == scheme) return scheme == "https" ? "443" : "80";
  if (port == "http") return "80";
  if (port == "https") return "443";
  return port;
}

// Rewrites `req` to follow a Location value. Relative references resolve against
// the current path; an absolute one replaces scheme, authority, path and query.
void applyLocation(HTTPRequest& req, const std::string& location) {
  std::string loc = location;
  size_t hash = loc.find('#');
  // A fragment is for the client alone and is never sent, so it goes before the path and query are
  // split.
  if (hash != std::string::npos) loc.resize(hash);
  auto setPathQuery = [&req](const std::string& pq) {
    size_t q = pq.find('?');
    req.path = q == std::string::npos ? pq : pq.substr(0, q);
    req.query = q == std::string::npos ? std::string() : pq.substr(q + 1);
    if (req.path.empty()) req.path = "/";
  };
  if (loc.find("://") != std::string::npos || loc.rfind("//", 0) == 0) {
    if (loc.rfind("//", 0) == 0) loc = req.scheme + ":" + loc;
    // User information in a Location goes into these locals and is dropped; the request keeps its
    // own, which send clears when the origin changes.
    std::string user, password;
    parseURL(loc, req.scheme, req.host, req.port, user, password, req.path, req.query);
    req.scheme = toLower(req.scheme);
    if (req.path.empty()) req.path = "/";
  } else if (!loc.empty() && loc[0] == '/') {
    setPathQuery(loc);
  } else {
    size_t slash = req.path.rfind('/');
    // Keeps the path up to its last slash: from "/a/b", the reference "c?x=1" gives "/a/" +
    // "c?x=1", so path "/a/c" and query "x=1".
    std::string dir = slash == std::string::npos ? std::string("/") : req.path.substr(0, slash + 1);
    setPathQuery(dir + loc);
  }
}

// Run before a request moves to another origin. Besides the authorization headers it removes every
// "x-amz-" header, since these can carry signing data or a session token. Names are compared in
// lower case because request headers keep the case they were set with.
void stripCredentials(HTTPRequest& req) {
  req.user.clear();
  req.password.clear();
  for (auto it = req.headers.begin(); it != req.headers.end();) {
    std::string lower = toLower(it->first);
    if (lower == "authorization" || lower == "proxy-authorization" || lower.rfind("x-amz-", 0) == 0)
      it = req.headers.erase(it);
    else
      ++it;
  }
}

}  // namespace

// ---------------------------------------------------------------- URLs

bool parseURL(const std::string& url, std::string& scheme, std::string& host, std::string& port,
              std::string& user, std::string& password, std::string& path, std::string& query) {
  // The outputs are cleared before `url` is read, so `url` must not refer to one of them. Parts
  // that are absent stay empty, and no input makes the function return false.
  scheme.clear(), host.clear(), port.clear(), user.clear(), password.clear(), path.clear(), query.clear();
  std::string rest = url;
  size_t sep = rest.find("://");
  if (sep != std::string::npos) {
    scheme = rest.substr(0, sep);
    rest = rest.substr(sep + 3);
  }
  size_t slash = rest.find('/');
  if (slash != std::string::npos) {
    path = rest.substr(slash);
    rest.resize(slash);
  }
  size_t at = rest.find('@');
  if (at != std::string::npos) {
    std::string info = rest.substr(0, at);
    rest = rest.substr(at + 1);
    size_t colon = info.find(':');
    user = info.substr(0, colon);
    if (colon != std::string::npos) password = info.substr(colon + 1);
  }
  if (!rest.empty() && rest[0] == '[' && rest.find(']') != std::string::npos) {
    size_t close = rest.find(']');
    // The host is stored without brackets, the form that address lookup and certificate checks
    // need; toURL and hostHeader put them back.
    host = rest.substr(1, close - 1);
    if (close + 1 < rest.size() && rest[close + 1] == ':') port = rest.substr(close + 2);
  } else {
    size_t colon = rest.find(':');
    host = rest.substr(0, colon);
    if (colon != std::string::npos) port = rest.substr(colon + 1);
  }
  size_t q = path.find('?');
  if (q != std::string::npos) {
    query = path.substr(q + 1);
    path.resize(q);
  }
  return true;
}

bool HTTPRequest::setURL(const std::string& url) {
  if (!parseURL(url, scheme, host, port, user, password, path, query)) return false;
  // A caller that wants another method must set it after the URL. Headers and body are left as
  // they were.
  method = "GET";
  return true;
}

std::string HTTPRequest::toURL() const {
  std::string s = scheme + "://";
  if (!user.empty()) {
    s += user;
    if (!password.empty()) s += ":" + password;
    s += "@";
  }
  // Only an IPv6 address has a colon in the host, and its brackets keep that colon apart from the
  // one before the port.
  s += host.find(':') != std::string::npos ? "[" + host + "]" : host;
  if (!port.empty()) s += ":" + port;
  s += path;
  if (!query.empty()) s += "?" + query;
  return s;
}

std::string HTTPRequest::hostHeader() const {
  std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  // The port is left out only when it is the scheme's own: "::1" with port 8080 gives
  // "[::1]:8080", and http on port 443 keeps ":443".
  if (!isDefaultPort(scheme, port)) h += ":" + port;
  return h;
}

// ---------------------------------------------------------------- signers

HTTPAuth& HTTPAuth::plain() {
  static HTTPAuth instance;
  return instance;
}

void BasicAuth::sign(HTTPRequest& request) {
  const char* name = proxy_ ? "Proxy-Authorization" : "Authorization";
  // An existing header wins, so a value set by the caller stays and signing again on a later
  // attempt changes nothing.
  if (request.headers.count(name)) return;
  std::string pair = request.user + ":" + request.password;
  request.headers[name] = "Basic " + base64_encode_line(pair.data(), pair.size());
}

// ---------------------------------------------------------------- messages

bool writeRequest(BIO* bio, const HTTPRequest& request) {
  if (BIO_printf(bio, "%s %s", request.method.c_str(), request.path.c_str()) < 0) return false;
  if (!request.query.empty()) {
    if (BIO_write(bio, "?", 1) != 1) return false;
    if (BIO_write(bio, request.query.data(), static_cast<int>(request.query.size())) !=
        static_cast<int>(request.query.size()))
      return false;
  }
  if (BIO_puts(bio, " HTTP/1.1\r\n") <= 0) return false;
  for (const auto& [name, value] : request.headers)
    if (BIO_printf(bio, "%s: %s\r\n", name.c_str(), value.c_str()) < 0) return false;
  if (BIO_puts(bio, "\r\n") <= 0) return false;
  if (!request.body.empty() &&
      BIO_write(bio, request.body.data(), static_cast<int>(request.body.size())) != static_cast<int>(request.body.size()))
    return false;
  // The opener puts a buffering BIO on top, so without the flush the end of the request might
  // never leave. A write error may also show up only here.
  return BIO_flush(bio) > 0;
}

bool readStatusLine(BIO* bio, HTTPResponse& response) {
  std::string line;
  if (!readLine(bio, line)) return false;
  if (line.compare(0, 5, "HTTP/") != 0) return false;
  // "HTTP/1.1 200 OK" has its spaces at 8 and 12, which gives version 11, status 200 and reason
  // "OK".
  size_t sp1 = line.find(' ');
  if (sp1 == std::string::npos) return false;
  std::string ver = line.substr(5, sp1 - 5);
  if (ver == "1.1")
    response.version = 11;
  else if (ver == "1.0")
    response.version = 10;
  else if (ver == "0.9")
    response.version = 9;
  else
    return false;
  size_t sp2 = line.find(' ', sp1 + 1);
  if (sp2 == std::string::npos) return false;
  std::string code = line.substr(sp1 + 1, sp2 - sp1 - 1);
  char* end = nullptr;
  long status = std::strtol(code.c_str(), &end, 10);
  // A non-empty code with nothing left over after the digits is needed, so "20x" is refused along
  // with numbers outside 100 to 999.
  if (code.empty() || *end != '\0' || status < 100 || status > 999) return false;
  response.status = static_cast<int32_t>(status);
  response.reason = line.substr(sp2 + 1);
  return true;
}

bool readHeaders(BIO* bio, std::map<std::string, std::string>& headers) {
  std::string line;
  std::string last;
  while (readLine(bio, line)) {
    if (line.empty()) return true;
    // A folded line continues the header before it and is joined with its leading blank kept; with
    // no header before it the response is malformed.
    if (line[0] == ' ' || line[0] == '\t') {
      if (last.empty()) return false;
      headers[last] += line;
      continue;
    }
    size_t colon = line.find(':');
    if (colon == std::string::npos) return false;
    // Names are stored in lower case, which the lookups of "location", "content-length" and
    // "transfer-encoding" rely on.
    std::string name = toLower(line.substr(0, colon));
    size_t v = colon + 1;
    while (v < line.size() && (line[v] == ' ' || line[v] == '\t')) ++v;
    std::string value = line.substr(v);
    auto it = headers.find(name);
    // A repeated header is joined with a comma: "A: 1" followed by "a: 2" gives "1,2". The map is
    // not cleared here, so values from an earlier response would be joined too; execute empties it
    // first.
    if (it != headers.end())
      it->second += "," + value;
    else
      headers.emplace(name, value);
    last = name;
  }
  return true;
}

bool readContentBody(BIO* bio, std::string& body, int length) {
  if (length < 0) return false;
  body.reserve(body.size() + static_cast<size_t>(length));
  return readExactly(bio, body, length);
}

// A body is complete only when the zero-size chunk arrived: a connection that ends
// earlier delivered a truncated object, which must not pass for the whole one.
bool readChunkedBody(BIO* bio, std::string& body) {
  std::string line;
  for (;;) {
    if (!readLine(bio, line)) return false;
    const char* s = line.c_str();
    char* end = nullptr;
    // strtoll sets errno on overflow but does not reset it, so an old ERANGE would spoil this
    // check.
    errno = 0;
    long long size = std::strtoll(s, &end, 16);
    if (end == s || size < 0 || errno == ERANGE) return false;
    // Anything after ";" is a chunk extension and is ignored: "1a;x=y" announces 26 bytes.
    if (*end != '\0' && *end != ';' && *end != ' ' && *end != '\t') return false;
    if (size == 0) break;
    if (!readExactly(bio, body, size)) return false;
    // Each chunk's data is followed by its own line end, which must read as an empty line;
    // anything else means the announced size and the data disagree.
    if (!readLine(bio, line) || !line.empty()) return false;
  }
  // Trailer fields up to the final empty line; they are not interpreted.
  while (readLine(bio, line) && !line.empty()) {
  }
  return true;
}

bool readResponse(BIO* bio, HTTPResponse& response, bool headOnly) {
  if (!readStatusLine(bio, response)) return false;
  if (!readHeaders(bio, response.headers)) return false;
  // A HEAD answer may state the length the object would have, so this must come before the length
  // is looked at, or the read would wait for bytes that never come.
  if (headOnly) return true;
  // 1xx, 204 and 304 answers carry no body whatever their headers say.
  if (response.status < 200 || response.status == 204 || response.status == 304) return true;
  // Chunked framing is checked first and wins over Content-Length, as HTTP/1.1 requires when both
  // are present.
  auto te = response.headers.find("transfer-encoding");
  if (te != response.headers.end() && toLower(te->second).find("chunked") != std::string::npos)
    return readChunkedBody(bio, response.body);
  auto cl = response.headers.find("content-length");
  if (cl != response.headers.end()) {
    const char* s = cl->second.c_str();
    char* end = nullptr;
    errno = 0;
    long long n = std::strtoll(s, &end, 10);
    // The upper limit is there because readContentBody takes an int.
    if (end == s || errno == ERANGE || n < 0 || n > INT32_MAX) return false;
    while (*end == ' ' || *end == '\t') ++end;
    // Repeated lengths arrive joined, as in "5,5"; parsing stops at the comma and the response is
    // refused.
    if (*end != '\0') return false;
    return readContentBody(bio, response.body, static_cast<int>(n));
  }
  return true;
}

// ---------------------------------------------------------------- client

HTTPClient::HTTPClient(std::string caCert, std::string clientCert, std::string clientKey,
                       const std::vector<std::string>* trustedCerts)
    : caCert_(std::move(caCert)),
      clientCert_(std::move(clientCert)),
      clientKey_(std::move(clientKey)),
      trustedCerts_(trustedCerts) {
  // The opener keeps a reference to this client and reads its certificates only at the first TLS
  // connection, so the client must stay at the same address and the trustedCerts vector must live
  // until then.
  opener_ = makeOpener(*this);
  sleeper_ = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
}

HTTPClient::~HTTPClient() = default;

// Affects sockets opened afterwards. The values are plain integers read without a lock, so set
// them before other threads use the client.
void HTTPClient::setTimeouts(int connectMs, int ioMs) { opener_->setTimeouts(connectMs, ioMs); }

HTTPClient& HTTPClient::shared() {
  // Built on the first call, which is also when the proxy variables are read; changing them later
  // has no effect on this client.
  static HTTPClient client;
  return client;
}

bool HTTPClient::execute(HTTPRequest& request, HTTPResponse& response) {
  if (request.scheme != "http" && request.scheme != "https") {
    response.status = 400;
    response.reason = "Unknown scheme " + request.scheme;
    return false;
  }
  // Status 0 marks "nothing reported yet": after a failed open it tells whether the opener has
  // already written its own message.
  response.status = 0;
  response.version = 0;
  response.note.clear();
  response.reason.clear();
  response.headers.clear();
  response.body.clear();
  // Old entries in this thread's error queue would otherwise be printed below as the cause of this
  // failure.
  ERR_clear_error();
  if (BioPtr bio{opener_->open(request, response)})
    return writeRequest(bio.get(), request) && readResponse(bio.get(), response, request.method == "HEAD");
  if (response.status == 0) {
    response.status = 400;
    response.reason = "Failed to open connection";
    if (BioPtr mem{BIO_new(BIO_s_mem())}) {
      ERR_print_errors(mem.get());
      char* data = nullptr;
      // The data pointer refers to the memory BIO's own buffer, so the text is copied before the
      // BIO is freed.
      long n = BIO_get_mem_data(mem.get(), &data);
      response.body.assign(data ? data : "", n > 0 ? static_cast<size_t>(n) : 0);
    }
  }
  // No connection, so the body is the client's own account of why.
  response.note = response.body;
  return false;
}

bool HTTPClient::send(HTTPRequest& request, HTTPResponse& response, HTTPAuth& auth) {
  request.headers["Connection"] = "close";
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    // Host and Content-Length are set anew on each pass, since a redirect may have changed the
    // target, and before signing, so that the signer sees their final values. An empty PUT or POST
    // still states a length of 0.
    request.headers["Host"] = request.hostHeader();
    if (!request.body.empty() || request.method == "PUT" || request.method == "POST")
      request.headers["Content-Length"] = std::to_string(request.body.size());
    auth.sign(request);
    if (!execute(request, response)) return false;
    int s = response.status;
    if (s == 301 || s == 302 || s == 303 || s == 307) {
      auto it = response.headers.find("location");
      std::string location = it == response.headers.end() ? std::string() : it->second;
      // The new target is worked out on a copy, because the checks below compare it with the old
      // one. A refused redirect leaves the request as it was sent.
      HTTPRequest next = request;
      applyLocation(next, location);
      if (next.scheme != "http" && next.scheme != "https") {
        response.body = "Refused redirect to " + location + ": unsupported scheme\n";
        response.note = response.body;
        return false;
      }
      if (request.scheme == "https" && next.scheme != "https") {
        response.body = "Refused redirect to " + location + ": https must not be downgraded to http\n";
        response.note = response.body;
        return false;
      }
      // The same host on another port is another origin, and so is a step from http to https,
      // where 80 meets 443. The signer must then agree to the move, and the credentials are
      // removed before the next attempt.
      bool sameOrigin = strcasecmp(next.host.c_str(), request.host.c_str()) == 0 &&
                        effectivePort(next.scheme, next.port) == effectivePort(request.scheme, request.port);
      if (!sameOrigin) {
        if (!auth.allowsRedirect(request, next)) {
          response.body = "Refused redirect of an authenticated request to another host: " + location + "\n";
        response.note = response.body;
          return false;
        }
        stripCredentials(next);
      }
      request = std::move(next);
    } else if (s == 429) {
      // The wait is 0 to 990 ms and depends on the process: id 4242 gives 42 * 10 = 420 ms.
      // Processes throttled together thus tend to retry at different moments.
      sleeper_(static_cast<int>(getpid() % 100) * 10);
    } else {
      return true;
    }
    response.headers.clear();
    response.body.clear();
  }
  return true;
}

// ---------------------------------------------------------------- diagnostics

bool isSecretHeader(const std::string& name) {
  // A new header that carries a secret has to be added here, or dumpExchange prints its value.
  std::string n = toLower(name);
  return n == "authorization" || n == "proxy-authorization" || n == "x-amz-security-token" ||
         n == "x-aws-ec2-metadata-token" || n == "cookie" || n == "set-cookie";
}

void dumpExchange(const HTTPRequest& request, const HTTPResponse& response) {
  // An object that is opened several times (its size, then the reader, then each
  // walker's copy) fails the same way each time: the exchange is told once.
  {
    static std::mutex mutex;
    static std::set<std::string> told;
    // Status, reason and note are part of the key, so a 404 and a later 503 for the same path are
    // both shown. The query is not, so requests that differ only there count as one.
    const std::string key = request.method + " " + request.host + " " + request.path + " " +
                            std::to_string(response.status) + " " + response.reason + " " + response.note;
    // The lock covers only the set; printing happens after it is released, so the output of two
    // threads can interleave.
    std::lock_guard<std::mutex> lock(mutex);
    if (!told.insert(key).second) return;
  }
  std::fprintf(stderr, "Request %s\n", request.method.c_str());
  std::fprintf(stderr, "HOST: %s\n", request.host.c_str());
  std::fprintf(stderr, "PATH: %s\n", maskCredentials(request.path).c_str());
  for (const auto& [name, value] : request.headers)
    std::fprintf(stderr, "%s: %s\n", name.c_str(), isSecretHeader(name) ? "<redacted>" : value.c_str());
  std::fprintf(stderr, "Response %d %s\n", response.status, response.reason.c_str());
  for (const auto& [name, value] : response.headers)
    std::fprintf(stderr, "%s: %s\n", name.c_str(), isSecretHeader(name) ? "<redacted>" : value.c_str());
  // A server's body is never shown: it may be the object's own bytes (binary, or
  // private data), and an error document can echo the request back; its size tells a
  // short answer. The note is the client's and the reader's own account of a failure.
  if (response.note.empty() || response.note != response.body)
    std::fprintf(stderr, "Body: %zu bytes\n", response.body.size());
  if (!response.note.empty()) std::fprintf(stderr, "%s\n", maskCredentials(trim(response.note)).c_str());
}

}  // namespace galvorin
