#include "base/http/http.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "base/http/connection.h"
#include "base/http/http_proxy.h"
#include "base/http/socks5.h"
#include "base/text.h"
#include "support/loopback_server.h"

namespace galvorin {
namespace {

using test::httpResponse;
using test::LoopbackServer;
using test::ReceivedRequest;

// A BIO over fixed bytes, for the message parsers.
struct MemBio {
  explicit MemBio(const std::string& s) : data(s), bio(BIO_new_mem_buf(data.data(), static_cast<int>(data.size()))) {}
  ~MemBio() { BIO_free(bio); }
  std::string data;
  BIO* bio;
};

TEST(HTTPUrl, ParseAndPrint) {
  struct Case {
    const char* url;
    const char *scheme, *host, *port, *user, *password, *path, *query;
  } cases[] = {
      {"https://u:p@example.org:8443/a/b.bam?x=1&y", "https", "example.org", "8443", "u", "p", "/a/b.bam", "x=1&y"},
      {"example.org", "", "example.org", "", "", "", "", ""},
      {"http://h/p?q", "http", "h", "", "", "", "/p", "q"},
      {"http://user@h:80", "http", "h", "80", "user", "", "", ""},
      {"http://[::1]:8080/x", "http", "::1", "8080", "", "", "/x", ""},
  };
  for (const auto& c : cases) {
    HTTPRequest r;
    ASSERT_TRUE(r.setURL(c.url));
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.scheme, c.scheme) << c.url;
    EXPECT_EQ(r.host, c.host) << c.url;
    EXPECT_EQ(r.port, c.port) << c.url;
    EXPECT_EQ(r.user, c.user) << c.url;
    EXPECT_EQ(r.password, c.password) << c.url;
    EXPECT_EQ(r.path, c.path) << c.url;
    EXPECT_EQ(r.query, c.query) << c.url;
    if (*c.scheme) {
      EXPECT_EQ(r.toURL(), c.url);
    }
  }
}

TEST(HTTPUrl, HostHeaderCarriesNonDefaultPort) {
  struct Case {
    const char* url;
    const char* host;
  } cases[] = {{"http://h/x", "h"},          {"http://h:80/x", "h"},         {"https://h:443/", "h"},
               {"http://h:8080/", "h:8080"}, {"https://h:80/", "h:80"},      {"http://[::1]:81/", "[::1]:81"}};
  for (const auto& c : cases) {
    HTTPRequest r;
    r.setURL(c.url);
    EXPECT_EQ(r.hostHeader(), c.host) << c.url;
  }
}

TEST(HTTPMessage, WriteRequest) {
  HTTPRequest r;
  r.setURL("http://h/p?a=1");
  r.headers = {{"Range", "bytes=0-1"}, {"Host", "h"}, {"Connection", "close"}};
  BIO* mem = BIO_new(BIO_s_mem());
  ASSERT_TRUE(writeRequest(mem, r));
  char* data = nullptr;
  long n = BIO_get_mem_data(mem, &data);
  EXPECT_EQ(std::string(data, n), "GET /p?a=1 HTTP/1.1\r\nConnection: close\r\nHost: h\r\nRange: bytes=0-1\r\n\r\n");
  BIO_free(mem);

  r.query.clear();
  r.headers.clear();
  r.body = "xyz";
  r.method = "PUT";
  mem = BIO_new(BIO_s_mem());
  ASSERT_TRUE(writeRequest(mem, r));
  n = BIO_get_mem_data(mem, &data);
  EXPECT_EQ(std::string(data, n), "PUT /p HTTP/1.1\r\n\r\nxyz");
  BIO_free(mem);
}

TEST(HTTPMessage, StatusLine) {
  struct Case {
    const char* line;
    bool ok;
    int version, status;
    const char* reason;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\n", true, 11, 200, "OK"},
      {"HTTP/1.0 404 Not Found\n", true, 10, 404, "Not Found"},
      {"HTTP/0.9 301 \r\n", true, 9, 301, ""},
      {"HTTP/1.1 200\r\n", false, 0, 0, ""},  // no blank after the code
      {"HTTP/2 200 OK\r\n", false, 0, 0, ""},
      {"HTTP/1.1 abc OK\r\n", false, 0, 0, ""},
      {"ICY 200 OK\r\n", false, 0, 0, ""},
      {"", false, 0, 0, ""},
  };
  for (const auto& c : cases) {
    MemBio m(c.line);
    HTTPResponse resp;
    EXPECT_EQ(readStatusLine(m.bio, resp), c.ok) << c.line;
    if (!c.ok) continue;
    EXPECT_EQ(resp.version, c.version);
    EXPECT_EQ(resp.status, c.status);
    EXPECT_EQ(resp.reason, c.reason);
  }
}

TEST(HTTPMessage, HeaderBlock) {
  {
    MemBio m("Content-Type: a\r\nX-Long:  first\r\n\tsecond\r\ncontent-type: b\r\nEmpty:\r\n\r\nbody");
    std::map<std::string, std::string> h;
    ASSERT_TRUE(readHeaders(m.bio, h));
    EXPECT_EQ(h["content-type"], "a,b");
    EXPECT_EQ(h["x-long"], "first\tsecond");
    EXPECT_EQ(h["empty"], "");
    EXPECT_EQ(h.size(), 3u);
  }
  for (const char* bad : {" leading continuation\r\n\r\n", "no colon here\r\n\r\n"}) {
    MemBio m(bad);
    std::map<std::string, std::string> h;
    EXPECT_FALSE(readHeaders(m.bio, h)) << bad;
  }
}

TEST(HTTPMessage, Bodies) {
  struct Case {
    const char* name;
    std::string raw;
    bool ok;
    std::string body;
  } cases[] = {
      {"content-length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", true, "hello"},
      {"zero length", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\nextra", true, ""},
      {"short content-length", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello", false, ""},
      {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", false, ""},
      {"no framing reads nothing", "HTTP/1.1 200 OK\r\n\r\nunframed bytes", true, ""},
      {"two chunks", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n5;ext=1\r\nefghi\r\n0\r\n\r\n",
       true, "abcdefghi"},
      {"chunked with trailer", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nxyz\r\n0\r\nT: v\r\n\r\n",
       true, "xyz"},
      {"chunked cut inside data", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n8\r\nabc", false, ""},
      {"chunked cut before last chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n", false,
       ""},
      {"chunk size not hex", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n", false,
       ""},
      {"transfer-encoding wins over content-length",
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", true, "abc"},
  };
  for (const auto& c : cases) {
    MemBio m(c.raw);
    HTTPResponse resp;
    EXPECT_EQ(readResponse(m.bio, resp, false), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(resp.body, c.body) << c.name;
    }
  }
  MemBio head("HTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\n");
  HTTPResponse resp;
  EXPECT_TRUE(readResponse(head.bio, resp, true));
  EXPECT_EQ(resp.headers["content-length"], "99");
}

// ------------------------------------------------------------ exchanges over sockets

class HTTPExchange : public ::testing::Test {
 protected:
  HTTPExchange() : env_("http_proxy", nullptr), env2_("HTTP_PROXY", nullptr) {}
  test::ScopedEnv env_, env2_;
};

TEST_F(HTTPExchange, RawServerCases) {
  struct Case {
    const char* name;
    std::string raw;
    bool ok;
    int status;
    std::string body;
  } cases[] = {
      {"plain", httpResponse(200, "OK", "data"), true, 200, "data"},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n5\r\nefghi\r\n0\r\n\r\n", true, 200,
       "abcdefghi"},
      {"chunked cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n", false, 200, ""},
      {"content-length cut short", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabcd", false, 200, ""},
      {"garbage status line", "SSH-2.0-OpenSSH\r\n", false, 0, ""},
      {"silent close", "", false, 0, ""},
  };
  for (const auto& c : cases) {
    auto server = LoopbackServer::http([&](const ReceivedRequest&, int) { return c.raw; });
    HTTPClient client;
    HTTPRequest req;
    req.setURL(server->url("/obj?k=v"));
    HTTPResponse resp;
    EXPECT_EQ(client.send(req, resp, HTTPAuth::plain()), c.ok) << c.name;
    EXPECT_EQ(resp.status, c.status) << c.name;
    if (c.ok) {
      EXPECT_EQ(resp.body, c.body) << c.name;
    }
    ASSERT_EQ(server->requests().size(), 1u) << c.name;  // a failed exchange is not retried
    auto got = server->requests()[0];
    EXPECT_EQ(got.target, "/obj?k=v");
    EXPECT_EQ(got.header("connection"), "close");
    EXPECT_EQ(got.header("host"), "127.0.0.1:" + std::to_string(server->port()));
  }
}

TEST_F(HTTPExchange, ConnectionFailures) {
  HTTPClient client;
  HTTPRequest req;
  HTTPResponse resp;
  req.setURL("ftp://h/x");
  EXPECT_FALSE(client.send(req, resp, HTTPAuth::plain()));
  EXPECT_EQ(resp.status, 400);
  EXPECT_EQ(resp.reason, "Unknown scheme ftp");

  int closedPort;
  { closedPort = LoopbackServer::http([](const ReceivedRequest&, int) { return std::string(); })->port(); }
  req.setURL("http://127.0.0.1:" + std::to_string(closedPort) + "/x");
  EXPECT_FALSE(client.send(req, resp, HTTPAuth::plain()));
  EXPECT_EQ(resp.status, 400);
  EXPECT_EQ(resp.reason, "Failed to open connection");
  EXPECT_EQ(resp.body, "Failed to connect: Connection refused\n");

  req.setURL("http://no-such-host.invalid/x");
  EXPECT_FALSE(client.send(req, resp, HTTPAuth::plain()));
  EXPECT_EQ(resp.reason, "Failed to open connection");
  EXPECT_EQ(resp.body.rfind("Failed to resolve hostname no-such-host.invalid: ", 0), 0u) << resp.body;
}

TEST_F(HTTPExchange, RedirectsRewriteTheRequest) {
  auto target = LoopbackServer::http([](const ReceivedRequest& r, int) { return httpResponse(200, "OK", r.target); });
  const std::string other = "http://localhost:" + std::to_string(target->port());
  auto server = LoopbackServer::http([&](const ReceivedRequest& r, int i) {
    if (i == 0) return httpResponse(302, "Found", "", {{"Location", "/moved?new=1"}});
    if (i == 1) return httpResponse(307, "Temporary", "", {{"Location", "sibling"}});
    if (i == 2) return httpResponse(301, "Moved", "", {{"Location", other + "/final?q=2"}});
    return httpResponse(500, "Unexpected", "");
  });
  HTTPClient client;
  HTTPRequest req;
  req.setURL(server->url("/dir/start?old=1"));
  req.method = "HEAD";
  req.method = "GET";
  req.headers["Authorization"] = "Bearer secret";  // set by the caller, not by a signer
  HTTPResponse resp;
  ASSERT_TRUE(client.send(req, resp, HTTPAuth::plain()));
  EXPECT_EQ(resp.status, 200);
  EXPECT_EQ(resp.body, "/final?q=2");
  auto first = server->requests();
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[0].target, "/dir/start?old=1");
  EXPECT_EQ(first[1].target, "/moved?new=1");  // the location's own query replaces the old one
  EXPECT_EQ(first[2].target, "/sibling");      // relative to the directory of /moved
  EXPECT_EQ(first[2].header("authorization"), "Bearer secret");
  auto last = target->requests();
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0].header("host"), "localhost:" + std::to_string(target->port()));
  EXPECT_EQ(last[0].header("authorization"), "");  // never sent to another host
  EXPECT_EQ(req.host, "localhost");
  EXPECT_EQ(req.port, std::to_string(target->port()));
}

TEST_F(HTTPExchange, RedirectsThatAreRefused) {
  auto target = LoopbackServer::http([](const ReceivedRequest&, int) { return httpResponse(200, "OK", "x"); });
  struct Case {
    const char* name;
    std::string location;
    bool basicAuth;
    const char* expect;
  } cases[] = {
      {"signed request to another host", "http://localhost:" + std::to_string(target->port()) + "/x", true,
       "Refused redirect of an authenticated request to another host"},
      {"unsupported scheme", "ftp://localhost/x", false, "unsupported scheme"},
  };
  for (const auto& c : cases) {
    auto server = LoopbackServer::http(
        [&](const ReceivedRequest&, int) { return httpResponse(302, "Found", "", {{"Location", c.location}}); });
    HTTPClient client;
    HTTPRequest req;
    req.setURL(server->url("/a"));
    req.user = "alice";
    req.password = "pw";
    BasicAuth basic(false);
    HTTPResponse resp;
    EXPECT_FALSE(client.send(req, resp, c.basicAuth ? static_cast<HTTPAuth&>(basic) : HTTPAuth::plain())) << c.name;
    EXPECT_EQ(resp.status, 302);
    EXPECT_NE(resp.body.find(c.expect), std::string::npos) << c.name << ": " << resp.body;
  }
  EXPECT_EQ(target->requests().size(), 0u);
}

TEST_F(HTTPExchange, BackOffOn429AndRedirectLimit) {
  for (int answers : {1, 5}) {
    auto server = LoopbackServer::http([&](const ReceivedRequest&, int i) {
      return i < answers ? httpResponse(429, "Too Many Requests", "slow down") : httpResponse(200, "OK", "fine");
    });
    HTTPClient client;
    std::vector<int> sleeps;
    client.setSleeper([&](int ms) { sleeps.push_back(ms); });
    HTTPRequest req;
    req.setURL(server->url("/x"));
    HTTPResponse resp;
    ASSERT_TRUE(client.send(req, resp, HTTPAuth::plain()));
    ASSERT_EQ(static_cast<int>(sleeps.size()), answers);
    EXPECT_EQ(sleeps[0], static_cast<int>(getpid() % 100) * 10);
    if (answers == 5) {
      EXPECT_EQ(resp.status, 429);
      EXPECT_EQ(resp.body, "");
      EXPECT_TRUE(resp.headers.empty());
    } else {
      EXPECT_EQ(resp.status, 200);
      EXPECT_EQ(resp.body, "fine");
    }
  }
  auto loop = LoopbackServer::http(
      [](const ReceivedRequest&, int) { return httpResponse(302, "Found", "", {{"Location", "/again"}}); });
  HTTPClient client;
  HTTPRequest req;
  req.setURL(loop->url("/x"));
  HTTPResponse resp;
  EXPECT_TRUE(client.send(req, resp, HTTPAuth::plain()));
  EXPECT_EQ(resp.status, 302);
  EXPECT_EQ(loop->requests().size(), 5u);
}

TEST_F(HTTPExchange, DumpMasksCredentials) {
  HTTPRequest req;
  req.setURL("https://u:topsecretpw@h/p");
  req.headers = {{"Authorization", "AWS4-HMAC-SHA256 Signature=abcdef"},
                 {"X-Amz-Security-Token", "tok123"},
                 {"Proxy-Authorization", "Basic cGFzcw=="},
                 {"Range", "bytes=0-9"}};
  HTTPResponse resp;
  resp.status = 403;
  resp.reason = "Forbidden";
  resp.headers["set-cookie"] = "session=zzz";
  resp.body = "denied";
  testing::internal::CaptureStderr();
  dumpExchange(req, resp);
  std::string out = testing::internal::GetCapturedStderr();
  for (const char* secret : {"abcdef", "tok123", "cGFzcw==", "topsecretpw", "zzz"})
    EXPECT_EQ(out.find(secret), std::string::npos) << secret;
  EXPECT_NE(out.find("Range: bytes=0-9\n"), std::string::npos);
  EXPECT_NE(out.find("Response 403 Forbidden\n"), std::string::npos);
  EXPECT_NE(out.find("PATH: /p\n"), std::string::npos);
}

// ------------------------------------------------------------ TLS

TEST_F(HTTPExchange, TLSVerifiesChainAndName) {
  test::TestPKI pki;
  struct Case {
    const char* name;
    SSL_CTX* server;
    const char* host;
    bool trustCA;
    bool ok;
  } cases[] = {
      {"trusted, name matches", pki.serverContext("localhost"), "localhost", true, true},
      {"trusted, IP matches", pki.serverContext("localhost"), "127.0.0.1", true, true},
      {"untrusted CA", pki.serverContext("localhost"), "localhost", false, false},
      {"self-signed", pki.serverContext("localhost", true), "localhost", true, false},
      {"wrong name", pki.serverContext("other.example"), "localhost", true, false},
  };
  for (const auto& c : cases) {
    auto server = LoopbackServer::http([](const ReceivedRequest&, int) { return httpResponse(200, "OK", "secure"); },
                                       c.server);
    HTTPClient client(c.trustCA ? pki.caDer() : std::string());
    HTTPRequest req;
    req.setURL(server->url("/x", "https", c.host));
    HTTPResponse resp;
    EXPECT_EQ(client.send(req, resp, HTTPAuth::plain()), c.ok) << c.name << ": " << resp.body;
    if (c.ok) {
      EXPECT_EQ(resp.body, "secure");
    } else {
      EXPECT_EQ(resp.status, 400) << c.name;
      EXPECT_NE(resp.body.find("TLS handshake with"), std::string::npos) << c.name << ": " << resp.body;
      EXPECT_TRUE(server->requests().empty()) << c.name;
    }
  }
}

TEST_F(HTTPExchange, TLSRedirectNeverDowngrades) {
  test::TestPKI pki;
  auto plain = LoopbackServer::http([](const ReceivedRequest&, int) { return httpResponse(200, "OK", "plain"); });
  auto server = LoopbackServer::http(
      [&](const ReceivedRequest&, int) {
        return httpResponse(301, "Moved", "", {{"Location", plain->url("/x")}});
      },
      pki.serverContext("localhost"));
  HTTPClient client(pki.caDer());
  HTTPRequest req;
  req.setURL(server->url("/x", "https", "localhost"));
  HTTPResponse resp;
  EXPECT_FALSE(client.send(req, resp, HTTPAuth::plain()));
  EXPECT_NE(resp.body.find("https must not be downgraded"), std::string::npos) << resp.body;
  EXPECT_TRUE(plain->requests().empty());
}

// ------------------------------------------------------------ proxies

TEST(HTTPProxy, OpenerChoice) {
  HTTPClient client;
  struct Case {
    const char* url;
    const char* kind;
    const char* describe;
  } cases[] = {
      {"proxy.local:3128", "http", "http://proxy.local:3128"},
      {"http://proxy.local", "http", "http://proxy.local:http"},
      {"http://bob:pa%40ss@proxy.local:8080/", "http", "http://bob:***@proxy.local:8080"},
      {"socks5://sam:secret@10.0.0.1:1080", "socks", "socks5://sam:***@10.0.0.1:1080"},
      {"socks://10.0.0.1:1080", "socks", "socks5://10.0.0.1:1080"},
      {"https://proxy.local:443", "direct", "DIRECT"},
  };
  for (const auto& c : cases) {
    auto opener = makeOpenerFor(client, c.url);
    std::string kind = dynamic_cast<HTTPProxyOpener*>(opener.get())  ? "http"
                       : dynamic_cast<SOCKS5Opener*>(opener.get()) ? "socks"
                                                                   : "direct";
    EXPECT_EQ(kind, c.kind) << c.url;
    EXPECT_EQ(opener->describe(), c.describe) << c.url;
  }
  auto withPassword = makeOpenerFor(client, "http://bob:pa%40ss@proxy.local:8080/");
  EXPECT_EQ(static_cast<ProxyOpenerBase*>(withPassword.get())->password(), "pa@ss");
}

TEST(HTTPProxy, NoProxyMatching) {
  std::vector<std::string> list = {".example.com", "Intranet", "", " spaced.org "};
  struct Case {
    const char* host;
    bool direct;
  } cases[] = {{"a.example.com", true},  {"example.com", true},     {"badexample.com", false},
               {"INTRANET", true},       {"my-intranet", false},    {"x.intranet", true},
               {"unrelated.net", false}, {"www.spaced.org", true}};
  for (const auto& c : cases) EXPECT_EQ(bypassesProxy(c.host, list), c.direct) << c.host;
  EXPECT_TRUE(bypassesProxy("anything", {"a", "*"}));
  EXPECT_FALSE(bypassesProxy("anything", {"", ""}));  // a trailing "," or empty value matches nothing
}

TEST(HTTPProxy, ChallengeParsing) {
  struct Case {
    const char* text;
    bool ok;
    std::vector<std::string> schemes;
    const char* realm;
  } cases[] = {
      {"Basic realm=\"proxy\"", true, {"basic"}, "proxy"},
      {"Negotiate, Basic realm=\"a \\\"q\\\" b\"", true, {"negotiate", "basic"}, "a \"q\" b"},
      {"NTLM", true, {"ntlm"}, ""},
      {"Digest realm=x, nonce=\"n\", Basic realm=y", true, {"digest", "basic"}, "y"},
      {"Digest realm=x, Negotiate, Basic", true, {"digest", "negotiate", "basic"}, ""},
      {"Digest realm=x, nonce=\"n\" Basic realm=y", false, {}, ""},
      {"Basic realm=\"unterminated", false, {}, ""},
      {"Basic realm", false, {}, ""},
      {"", false, {}, ""},
      {"Basic;", false, {}, ""},
  };
  for (const auto& c : cases) {
    std::vector<AuthChallenge> out;
    ASSERT_EQ(parseChallenges(c.text, out), c.ok) << c.text;
    if (!c.ok) continue;
    std::vector<std::string> schemes;
    for (auto& ch : out) schemes.push_back(ch.scheme);
    EXPECT_EQ(schemes, c.schemes) << c.text;
    if (*c.realm) {
      EXPECT_EQ(out.back().params["realm"], c.realm) << c.text;
    }
  }
}

// A CONNECT proxy that wants Basic credentials `user:password` (or none when empty).
std::unique_ptr<LoopbackServer> fakeHTTPProxy(const std::string& credentials, const char* challenge,
                                              std::vector<std::string>* seenAuth) {
  return std::make_unique<LoopbackServer>([=](test::Conn& conn) {
    ReceivedRequest req;
    if (!test::readHTTPRequest(conn, req)) return;
    seenAuth->push_back(req.method + " " + req.target + " " + req.header("proxy-authorization"));
    std::string want = credentials.empty() ? "" : "Basic " + base64_encode_line(credentials.data(), credentials.size());
    if (req.header("proxy-authorization") != want) {
      conn.write(httpResponse(407, "Proxy Authentication Required", "<html>no</html>",
                              {{"Proxy-Authenticate", challenge}}));
      return;
    }
    size_t colon = req.target.rfind(':');
    int port = std::stoi(req.target.substr(colon + 1));
    int fd = test::connectLoopback(port);
    if (fd < 0) {
      conn.write(httpResponse(502, "Bad Gateway", ""));
      return;
    }
    conn.write("HTTP/1.1 200 Connection established\r\n\r\n");
    conn.relay(fd);
    close(fd);
  });
}

TEST(HTTPProxy, ConnectWithBasicChallengeAndTLSInside) {
  test::TestPKI pki;
  auto target = LoopbackServer::http([](const ReceivedRequest& r, int) { return httpResponse(200, "OK", r.target); },
                                     pki.serverContext("localhost"));
  std::vector<std::string> seen;
  auto proxy = fakeHTTPProxy("puser:ppass", "Negotiate, Basic realm=\"tiny\"", &seen);
  test::ScopedEnv env("http_proxy", ("http://puser:ppass@127.0.0.1:" + std::to_string(proxy->port())).c_str());
  HTTPClient client(pki.caDer());
  auto* opener = dynamic_cast<HTTPProxyOpener*>(&client.opener());
  ASSERT_NE(opener, nullptr);
  for (int round = 0; round < 2; ++round) {
    HTTPRequest req;
    req.setURL(target->url("/through", "https", "localhost"));
    HTTPResponse resp;
    ASSERT_TRUE(client.send(req, resp, HTTPAuth::plain())) << resp.reason << " " << resp.body;
    EXPECT_EQ(resp.body, "/through");
  }
  const std::string port = std::to_string(target->port());
  const std::string basic = "Basic " + base64_encode_line("puser:ppass", 11);
  // First CONNECT bare, the retry with credentials; later CONNECTs carry them at once.
  EXPECT_EQ(seen, (std::vector<std::string>{"CONNECT localhost:" + port + " ",
                                            "CONNECT localhost:" + port + " " + basic,
                                            "CONNECT localhost:" + port + " " + basic}));
  EXPECT_TRUE(opener->hasAuth());
}

TEST(HTTPProxy, ParallelConnectsInstallOneAuthenticator) {
  auto target = LoopbackServer::http([](const ReceivedRequest& r, int) { return httpResponse(200, "OK", r.target); });
  std::vector<std::string> seen;  // written by the proxy's one accept thread
  auto proxy = fakeHTTPProxy("u:p", "Basic realm=\"r\"", &seen);
  test::ScopedEnv env("http_proxy", ("http://u:p@127.0.0.1:" + std::to_string(proxy->port())).c_str());
  HTTPClient client;
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      HTTPRequest req;
      req.setURL(target->url("/t" + std::to_string(t)));
      HTTPResponse resp;
      if (client.send(req, resp, HTTPAuth::plain()) && resp.body == "/t" + std::to_string(t)) ++ok;
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(ok.load(), 6);
  EXPECT_TRUE(static_cast<HTTPProxyOpener&>(client.opener()).hasAuth());
}

TEST(HTTPProxy, ProxyFailures) {
  std::vector<std::string> seen;
  auto wrong = fakeHTTPProxy("puser:other", "Basic realm=\"tiny\"", &seen);
  auto onlyNegotiate = fakeHTTPProxy("x:y", "Negotiate", &seen);
  auto badChallenge = fakeHTTPProxy("x:y", "Basic realm=\"open", &seen);
  struct Case {
    LoopbackServer* proxy;
    int status;
    const char* body;
  } cases[] = {
      {wrong.get(), 407, "<html>no</html>"},
      {onlyNegotiate.get(), 407, "Unsupported authentication scheme: negotiate"},
      {badChallenge.get(), 407, "Failed to parse authentiation challenge: Basic realm=\"open\n"},
  };
  for (const auto& c : cases) {
    test::ScopedEnv env("http_proxy", ("puser:ppass@127.0.0.1:" + std::to_string(c.proxy->port())).c_str());
    HTTPClient client;
    HTTPRequest req;
    req.setURL("http://localhost:9/x");
    HTTPResponse resp;
    EXPECT_FALSE(client.send(req, resp, HTTPAuth::plain()));
    EXPECT_EQ(resp.status, c.status);
    EXPECT_EQ(resp.body, c.body);
  }
  // A request marked noProxy never reaches the proxy.
  auto direct = LoopbackServer::http([](const ReceivedRequest&, int) { return httpResponse(200, "OK", "direct"); });
  test::ScopedEnv env("http_proxy", ("127.0.0.1:" + std::to_string(wrong->port())).c_str());
  HTTPClient client;
  HTTPRequest req;
  req.setURL(direct->url("/x"));
  req.noProxy = 1;
  HTTPResponse resp;
  size_t before = seen.size();
  ASSERT_TRUE(client.send(req, resp, HTTPAuth::plain()));
  EXPECT_EQ(resp.body, "direct");
  EXPECT_EQ(seen.size(), before);
}

// A SOCKS5 proxy that answers the connect step with `reply` (0: connects for real).
std::unique_ptr<LoopbackServer> fakeSOCKS5(int reply, std::vector<std::string>* log) {
  return std::make_unique<LoopbackServer>([=](test::Conn& conn) {
    std::string hello, methods;
    if (!conn.readExact(2, hello) || !conn.readExact(static_cast<unsigned char>(hello[1]), methods)) return;
    log->push_back(hello + methods);
    bool wantsAuth = methods.find('\x02') != std::string::npos;
    conn.write(std::string("\x05", 1) + (wantsAuth ? "\x02" : std::string("\x00", 1)));
    if (wantsAuth) {
      std::string ver, ulen, user, plen, pass;
      conn.readExact(1, ver), conn.readExact(1, ulen), conn.readExact(static_cast<unsigned char>(ulen[0]), user);
      conn.readExact(1, plen), conn.readExact(static_cast<unsigned char>(plen[0]), pass);
      log->push_back(user + ":" + pass);
      conn.write(std::string("\x01", 1) + (pass == "sockpw" ? std::string("\x00", 1) : "\x01"));
      if (pass != "sockpw") return;
    }
    std::string head, name, len, portBytes;
    conn.readExact(4, head);
    if (head[3] == 3) {
      conn.readExact(1, len);
      conn.readExact(static_cast<unsigned char>(len[0]), name);
    } else {
      conn.readExact(head[3] == 1 ? 4 : 16, name);
    }
    conn.readExact(2, portBytes);
    int port = (static_cast<unsigned char>(portBytes[0]) << 8) | static_cast<unsigned char>(portBytes[1]);
    log->push_back("connect " + std::string(head[3] == 3 ? name : "literal") + ":" + std::to_string(port));
    if (reply != 0) {
      conn.write(std::string("\x05", 1) + static_cast<char>(reply) + std::string("\x00\x01\0\0\0\0\0\0", 8));
      return;
    }
    int fd = test::connectLoopback(port);
    if (fd < 0) return;
    // Bound address as a domain name, to exercise the variable-length skip.
    conn.write(std::string("\x05\x00\x00\x03\x04host\x12\x34", 11));
    conn.relay(fd);
    close(fd);
  });
}

TEST(HTTPProxy, SOCKS5) {
  test::TestPKI pki;
  auto target = LoopbackServer::http([](const ReceivedRequest& r, int) { return httpResponse(200, "OK", r.target); },
                                     pki.serverContext("localhost"));
  struct Case {
    const char* name;
    int reply;
    const char* userinfo;
    bool ok;
    const char* body;
  } cases[] = {
      {"user name auth, TLS inside", 0, "sockuser:sockpw@", true, "/s"},
      {"no auth", 0, "", true, "/s"},
      {"refused", 5, "sockuser:sockpw@", false, "Connection refused\n"},
      {"unknown code", 9, "", false, "SOCKS protocol error\n"},
      {"bad password", 0, "sockuser:wrong@", false, "Basic auth failed\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> log;
    auto proxy = fakeSOCKS5(c.reply, &log);
    test::ScopedEnv env("http_proxy",
                        ("socks5://" + std::string(c.userinfo) + "127.0.0.1:" + std::to_string(proxy->port())).c_str());
    HTTPClient client(pki.caDer());
    HTTPRequest req;
    req.setURL(target->url("/s", "https", "localhost"));
    HTTPResponse resp;
    EXPECT_EQ(client.send(req, resp, HTTPAuth::plain()), c.ok) << c.name;
    EXPECT_EQ(resp.body, c.body) << c.name;
    ASSERT_FALSE(log.empty()) << c.name;
    EXPECT_EQ(log[0], *c.userinfo ? std::string("\x05\x02\x00\x02", 4) : std::string("\x05\x01\x00", 3)) << c.name;
    if (c.reply != 0 || c.ok) {
      EXPECT_EQ(log.back(), "connect localhost:" + std::to_string(target->port())) << c.name;
    }
  }
}

}  // namespace
}  // namespace galvorin
