/*
 * Checks AWS Signature Version 4 signing of HTTP requests, from the canonical path and query
 * strings up to the finished Authorization header, and the rule for following redirects. Signing
 * happens in place on an HTTPRequest, so several tests sign the same object again to show that
 * headers from the earlier signing are replaced or dropped. The time is passed in rather than read
 * from the clock, which makes signatures repeatable. One test sends its cases through a JSON file
 * to a Python script and compares the headers line by line.
 */
#include "base/aws/aws_auth.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "support/loopback_server.h"

namespace galvorin {
namespace {

const time_t kFrozen = 1533472496;  // 2018-08-05T12:34:56Z

// An empty token means there is no session: the signer then sends no X-Amz-Security-Token header.
AWSCredentials::Keys keys(const char* token = "") {
  return {"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", token, "us-east-1"};
}

// An absent header reads as an empty string, so a test that must tell absent from empty uses
// headers.count instead.
std::string header(const HTTPRequest& r, const char* name) {
  auto it = r.headers.find(name);
  return it == r.headers.end() ? std::string() : it->second;
}

// Skips the 14 characters of "SignedHeaders=" and reads up to the next comma. The field must be
// present and followed by another one.
std::string signedHeaders(const std::string& authorization) {
  size_t b = authorization.find("SignedHeaders=") + 14;
  return authorization.substr(b, authorization.find(',', b) - b);
}

TEST(SigV4, CanonicalPieces) {
  EXPECT_EQ(canonicalURI("/my dir/a b+c.bam"), "/my%20dir/a%20b%2Bc.bam");
  EXPECT_EQ(canonicalURI("/my%20dir/x"), "/my%20dir/x");  // already encoded: not encoded twice
  EXPECT_EQ(canonicalURI(""), "/");
  // Parameters are sorted by name, escapes get upper-case hex digits, and a bare name gains an
  // equals sign.
  EXPECT_EQ(canonicalQuery("b=2&a=%2f1&c"), "a=%2F1&b=2&c=");
  EXPECT_EQ(canonicalQuery(""), "");
}

TEST(SigV4, HeadersMethodAndDate) {
  HTTPRequest r;
  r.setURL("https://bucket.s3.amazonaws.com/dir/obj.bam");
  r.method = "get";
  // Connection and Range are sent but must not show up among the signed names checked below; the
  // x-amz- header must.
  r.headers = {{"Connection", "close"}, {"Range", "bytes=0-9"}, {"x-amz-meta-note", "  a  b  "}};
  signAWSv4(r, "s3", keys(), kFrozen);
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(header(r, "X-Amz-Date"), "20180805T123456Z");
  EXPECT_EQ(header(r, "X-Amz-Content-SHA256"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(header(r, "Host"), "bucket.s3.amazonaws.com");
  std::string auth = header(r, "Authorization");
  EXPECT_EQ(auth.rfind("AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20180805/us-east-1/s3/aws4_request, ", 0), 0u);
  EXPECT_EQ(signedHeaders(auth), "host;x-amz-content-sha256;x-amz-date;x-amz-meta-note");

  // One second later only the date and the signature change.
  HTTPRequest later = r;
  // The copy already carries a date and a signature, so this also shows that signing again
  // replaces them.
  signAWSv4(later, "s3", keys(), kFrozen + 1);
  EXPECT_EQ(header(later, "X-Amz-Date"), "20180805T123457Z");
  EXPECT_NE(header(later, "Authorization"), auth);
  auto a = r.headers, b = later.headers;
  for (auto* m : {&a, &b}) m->erase("X-Amz-Date"), m->erase("Authorization");
  EXPECT_EQ(a, b);

  // A token adds a signed header; a later signing without one removes it again.
  signAWSv4(r, "s3", keys("session-token"), kFrozen);
  EXPECT_EQ(header(r, "X-Amz-Security-Token"), "session-token");
  EXPECT_EQ(signedHeaders(header(r, "Authorization")),
            "host;x-amz-content-sha256;x-amz-date;x-amz-meta-note;x-amz-security-token");
  signAWSv4(r, "s3", keys(""), kFrozen);
  EXPECT_EQ(r.headers.count("X-Amz-Security-Token"), 0u);
  // Equality with the very first signature shows that the token left nothing behind in the
  // request.
  EXPECT_EQ(header(r, "Authorization"), auth);
}

// Our Authorization header must equal the one of an independent implementation.
TEST(SigV4, MatchesBotocore) {
  struct Case {
    const char* method;
    std::string url;
    std::map<std::string, std::string> headers;  // besides the signer's own
    std::string body;
    AWSCredentials::Keys keys;
  } cases[] = {
      {"GET", "https://bucket.s3.amazonaws.com/dir/obj.bam", {}, "", keys("FQoGZXIvYXdzEBYaDH+/tok=")},
      {"HEAD", "https://bucket.s3.amazonaws.com/obj.bam", {}, "", keys()},
      {"GET", "https://b.s3.amazonaws.com/" + percentEncode("my dir") + "/" + percentEncode("a b+c=d&e~f!'()*.bam"),
       {}, "", {"AK ID", "secret with spaces/+=&?", "", "eu-west-1"}},
      {"GET", "http://127.0.0.1:9000/bucket/obj%25x.bam?versionId=v1&acl", {{"x-amz-meta-note", "  a  b  "}}, "",
       {"AKID", "s3cr3t", "tok en", "ap-south-1"}},
      {"PUT", "https://bucket.s3.amazonaws.com/up.txt", {{"Content-Type", "text/plain"}}, "hello body", keys()},
  };
  nlohmann::json input = nlohmann::json::array();
  std::vector<std::string> ours;
  for (const auto& c : cases) {
    HTTPRequest r;
    r.setURL(c.url);
    r.method = c.method;
    r.body = c.body;
    r.headers = c.headers;
    // The JSON below takes c.headers, which lacks this header, so the signatures can only agree if
    // our signer leaves it out.
    r.headers["Connection"] = "close";  // sent, not signed
    signAWSv4(r, "s3", c.keys, kFrozen);
    ours.push_back(header(r, "Authorization"));
    // The frozen time goes along as well, since the date is part of what is signed.
    input.push_back({{"method", c.method},
                     {"url", c.url},
                     {"headers", c.headers},
                     {"body", c.body},
                     {"access", c.keys.accessKeyId},
                     {"secret", c.keys.secretKey},
                     {"token", c.keys.sessionToken},
                     {"region", c.keys.region},
                     {"time", kFrozen}});
  }
  test::TempDir dir;
  // The cases travel in a file, so the shell command holds only paths and no key or URL needs
  // quoting.
  std::string in = dir.file("cases.json", input.dump());
  // Debian's interpreter, which has python3-botocore; the first python3 on PATH may be
  // a virtual environment without it.
  std::string cmd = "/usr/bin/python3 " GALVORIN_SOURCE_DIR "/tests/support/sigv4_botocore.py " + in;
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::vector<std::string> theirs;
  char line[4096];
  // The script must print one header per line in case order. A line longer than the buffer would
  // arrive in pieces and break the size check below.
  while (fgets(line, sizeof line, p)) {
    std::string s(line);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    theirs.push_back(s);
  }
  // The exit status is checked before the output, so a missing interpreter or module is reported
  // as such and not as a signature mismatch.
  ASSERT_EQ(pclose(p), 0) << "botocore signer failed (python3-botocore installed?)";
  ASSERT_EQ(theirs.size(), ours.size());
  for (size_t i = 0; i < ours.size(); ++i) EXPECT_EQ(ours[i], theirs[i]) << cases[i].url;
}

TEST(SigV4, RedirectPolicy) {
  // The redirect decision needs no keys, so null credentials are enough here.
  AWSCredentials* none = nullptr;
  AWSAuth auth(none, "s3");
  HTTPRequest from, to;
  from.setURL("https://bucket.s3.amazonaws.com/k");
  to.setURL("https://bucket.s3.eu-west-1.amazonaws.com/k");
  EXPECT_FALSE(auth.allowsRedirect(from, to));  // no policy: never
  auth.setRedirectPolicy([](const std::string&, const std::string& host) { return host == "bucket.s3.eu-west-1.amazonaws.com"; });
  EXPECT_TRUE(auth.allowsRedirect(from, to));
  // The policy still accepts the host, so the refusal comes from the step down from https to http.
  to.scheme = "http";
  EXPECT_FALSE(auth.allowsRedirect(from, to));
}

}  // namespace
}  // namespace galvorin
