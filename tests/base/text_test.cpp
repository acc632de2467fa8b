#include "base/text.h"

#include <gtest/gtest.h>

namespace galvorin {
namespace {

TEST(Text, SplitAndJoin) {
  EXPECT_EQ(splitByChar("a,b,", ','), (std::vector<std::string>{"a", "b", ""}));
  EXPECT_EQ(splitByChar("", ','), (std::vector<std::string>{""}));
  EXPECT_EQ(splitByChar(",a,,b", ','), (std::vector<std::string>{"", "a", "", "b"}));
  EXPECT_EQ(joinWithChar({"", "a", "", "b"}, ','), "a,,b");
  EXPECT_EQ(joinWithChar({}, ','), "");
}

TEST(Text, PercentCoding) {
  struct Case {
    const char* raw;
    const char* encoded;
  } cases[] = {{"a b", "a%20b"}, {"~-._", "~-._"}, {"a/b+c=d&e", "a%2Fb%2Bc%3Dd%26e"}, {"\xff", "%FF"}, {"", ""}};
  for (const auto& c : cases) {
    EXPECT_EQ(percentEncode(c.raw), c.encoded) << c.raw;
    EXPECT_EQ(percentDecode(c.encoded), c.raw) << c.encoded;
  }
  EXPECT_EQ(percentDecode("%2f%2F"), "//");
  // A '%' without two hex digits after it stays as it is.
  EXPECT_EQ(percentDecode("100%"), "100%");
  EXPECT_EQ(percentDecode("%4"), "%4");
  EXPECT_EQ(percentDecode("%zz"), "%zz");
}

TEST(Text, CaseTrimHexInt) {
  EXPECT_EQ(toLower("AbC-1"), "abc-1");
  EXPECT_EQ(toUpper("get"), "GET");
  EXPECT_EQ(trim("  a b  "), "a b");
  EXPECT_EQ(trim(" \t \t"), "");
  EXPECT_EQ(trim("\ta\n"), "a\n");  // only blanks and tabs
  EXPECT_EQ(hexEncode(std::string("\x00\x1f\xab", 3)), "001fab");
  EXPECT_EQ(intToString(-42), "-42");
}

TEST(Text, Base64) {
  std::string abc = "any carnal pleas";
  EXPECT_EQ(base64_encode_line(abc.data(), abc.size()), "YW55IGNhcm5hbCBwbGVhcw==");
  EXPECT_EQ(base64_encode(abc.data(), abc.size(), false), "YW55IGNhcm5hbCBwbGVhcw==\n");
  EXPECT_EQ(base64_encode_line("", 0), "");
  std::string big(48, 'x');
  std::string lines = base64_encode(big.data(), big.size(), false);
  EXPECT_EQ(lines.size(), 65u);  // 48 bytes are exactly one 64-character line
  std::string bigger(60, 'y');
  lines = base64_encode(bigger.data(), bigger.size(), false);
  EXPECT_EQ(lines.find('\n'), 64u);
  EXPECT_EQ(lines.back(), '\n');

  std::vector<uint8_t> out;
  int n = base64_decode_line("YW55IGNhcm5hbCBwbGVhcw==", out);
  ASSERT_EQ(n, 16);
  EXPECT_EQ(out.size(), 24u);  // sized to the text, not to the result
  EXPECT_EQ(std::string(out.begin(), out.begin() + n), abc);
  n = base64_decode(lines, out);
  ASSERT_EQ(n, 60);
  EXPECT_EQ(std::string(out.begin(), out.begin() + n), bigger);
}

TEST(Text, Digests) {
  EXPECT_EQ(hexEncode(sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hexEncode(sha256(std::vector<std::string>{"a", "b"})), hexEncode(sha256("a\nb")));
  // RFC 4231 test case 2.
  EXPECT_EQ(hexEncode(hmacSHA256("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(hmacSHA256("k", std::vector<std::string>{"x", "y"}), hmacSHA256("k", "x\ny"));
}

TEST(Text, KeyValueParsers) {
  std::map<std::string, std::string> q;
  parseQueryString("a=1&b&a=2&c=x=y&", '&', '=', q);
  EXPECT_EQ(q, (std::map<std::string, std::string>{{"a", "1"}, {"b", ""}, {"c", "x=y"}}));

  std::map<std::string, std::string> kv;
  parseKeyValueText("  name : value # note\nno colon here\nurl: http://x:1/\nname: second\n", kv);
  EXPECT_EQ(kv, (std::map<std::string, std::string>{{"name", "second"}, {"url", "http://x:1/"}}));
}

}  // namespace
}  // namespace galvorin

namespace galvorin {
namespace {

TEST(Text, MaskCredentialsHidesPasswordsAndSignatures) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"https://user:pa55@host/x.bam", "https://user:***@host/x.bam"},
      {"-i http://u:p%40ss@h:8080/a?x=1 -r ref.fa", "-i http://u:***@h:8080/a?x=1 -r ref.fa"},
      {"s3://bucket/key.bam", "s3://bucket/key.bam"},
      // A lone user name is often a token; any character of a password is hidden.
      {"https://user@host/x", "https://***@host/x"},
      {"-i http://alice:S3cret'PW42@host/reads.bam -r r.fa", "-i http://alice:***@host/reads.bam -r r.fa"},
      {"-i http://alice:S3c\"ret@host/reads.bam", "-i http://alice:***@host/reads.bam"},
      {"-i http://alice:S3<c>ret@host/reads.bam", "-i http://alice:***@host/reads.bam"},
      {"'http://alice:pw@host' x", "'http://alice:***@host' x"},
      {"https://ghp_TOKEN123@host/x.bam", "https://***@host/x.bam"},
      {"https://alice%3AS3cret@host/x.bam", "https://***@host/x.bam"},
      {"https://:S3cret@host/x.bam", "https://***@host/x.bam"},
      {"https://host/x.bam and a@b", "https://host/x.bam and a@b"},
      {"https://b.s3.amazonaws.com/k?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=AKIA%2F20240101&"
       "X-Amz-Date=20240101T000000Z&X-Amz-Signature=abc123&x-amz-security-token=tok",
       "https://b.s3.amazonaws.com/k?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=***&"
       "X-Amz-Date=20240101T000000Z&X-Amz-Signature=***&x-amz-security-token=***"},
      {"http://h/p?AWSAccessKeyId=AK&Signature=s%2B&Expires=9#frag", "http://h/p?AWSAccessKeyId=***&Signature=***&Expires=9#frag"},
      {"a https://x:y@h/1 b https://h/2?sig=zz&sv=1 c", "a https://x:***@h/1 b https://h/2?sig=***&sv=1 c"},
      {"Failed to open file \"https://u:secret@h/x\"", "Failed to open file \"https://u:***@h/x\""},
      {"no url here: a:b@c", "no url here: a:b@c"},
      {"http://h/p?token", "http://h/p?token"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(maskCredentials(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace galvorin
