/*
 * Opens connections to a target through a CONNECT tunnel of an HTTP proxy, or directly when
 * direct() says so. On a 407 answer, open() runs the proxy-authenticate header through
 * parseChallenges() and, if Basic is offered, installs the signer and tries once more on a new
 * connection. The signer stays with the opener, so later calls send credentials on their first
 * attempt. The caller owns the returned BIO chain; null means failure.
 */
#include "base/http/http_proxy.h"

#include <cstring>
#include <mutex>

#include "base/text.h"

namespace galvorin {
namespace {

bool isSeparator(char c) {
  // strchr also matches the terminating NUL, hence the extra test; readToken still stops at NUL
  // through its check for control characters.
  return std::strchr("\"(),/:;<=>?@[\\]{} \t", c) != nullptr && c != '\0';
}

}  // namespace

// Returns false for malformed or empty input; out is cleared first and may then hold the
// challenges read before the error.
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
    // A scheme directly followed by a comma or the end has no parameters, as "Negotiate" in
    // "Negotiate, Basic realm=x".
    if (blanks && i < n && text[i] != ',') {
      // Parameters: name = token | quoted-string, separated by commas.
      for (;;) {
        std::string name;
        if (!readToken(name)) return false;
        size_t nameEnd = i;
        skipBlanks();
        if (i >= n) return false;
        // A comma separates both parameters and challenges, so only the missing "=" tells them
        // apart. In "Basic realm=x, Digest nonce=y", "Digest" is read as a name, the next
        // character is "n", and the token becomes the scheme of the next round. pendingBlank
        // records that the blank after it is already consumed.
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
            // A backslash takes the next character literally, so an escaped quote does not end the
            // value.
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

HTTPAuth* HTTPProxyOpener::installBasicAuth() {
  std::lock_guard<std::mutex> lock(authMutex_);
  if (!authOwner_) {
    authOwner_ = std::make_unique<BasicAuth>(true);
    // open() loads this pointer without the mutex, so it is published only once the signer is
    // fully built.
    auth_.store(authOwner_.get());
  }
  return authOwner_.get();
}

BIO* HTTPProxyOpener::open(HTTPRequest& request, HTTPResponse& response) {
  if (direct(request)) return openDirect(request, response).release();
  int port = 0;
  if (!targetPort(request, response, port)) return nullptr;
  HTTPRequest connect;
  connect.method = "CONNECT";
  connect.scheme = "http";
  connect.host = host_;
  connect.port = port_;
  connect.user = user_;
  connect.password = password_;
  // A colon in the host marks an IPv6 literal, which needs brackets to keep the port apart: "::1"
  // with port 443 becomes "[::1]:443".
  std::string target = request.host.find(':') != std::string::npos ? "[" + request.host + "]" : request.host;
  connect.path = target + ":" + std::to_string(port);
  connect.headers["Host"] = connect.path;
  for (int round = 0; round < 2; ++round) {
    BioPtr bio = openSocket(host_, port_.empty() ? "http" : port_, response);
    if (!bio) return nullptr;
    HTTPAuth* auth = auth_.load();
    if (auth) auth->sign(connect);
    // Drops the 407 of the first round, so that a failed write in the second does not leave it as
    // the result.
    response.status = 0;
    response.headers.clear();
    response.body.clear();
    if (!writeRequest(bio.get(), connect) || !readResponse(bio.get(), response, false)) return nullptr;
    if (response.status == 200) {
      response.headers.clear();
      response.body.clear();
      // TLS runs inside the tunnel and is given the target's host, not the proxy's.
      if (request.scheme == "https") return startTLS(std::move(bio), request.host, response).release();
      return bio.release();
    }
    bio.reset();  // the proxy refused; a second round opens a fresh connection
    if (response.status != 407 || round == 1) return nullptr;
    auto it = response.headers.find("proxy-authenticate");
    if (it == response.headers.end()) return nullptr;
    std::vector<AuthChallenge> challenges;
    if (!parseChallenges(it->second, challenges)) {
      response.body = "Failed to parse authentiation challenge: " + it->second + "\n";
      return nullptr;
    }
    // A signer was already in use in this round, so the proxy has refused its credentials and
    // repeating them would not help.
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

}  // namespace galvorin
