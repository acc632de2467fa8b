/*
 * Tests random access to objects over HTTP and S3, with servers on the loopback interface that
 * record the requests they get. Opening sends a HEAD for size and date; reads then fetch byte
 * ranges into a buffer that later reads and seeks share. The tests compare the bytes delivered and
 * also the ranges asked for, so a change in request count shows up. Failed opens report through
 * errno and openError(), failed reads through the handle's lasting error, and both describe the
 * exchange on standard error.
 */
#include "readdata/stream/http_file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <random>
#include <thread>

#include "readdata/stream/s3_file.h"
#include "support/loopback_server.h"

namespace galvorin {
namespace {

using test::httpResponse;
using test::LoopbackServer;
using test::ReceivedRequest;

std::string randomBlob(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

class RemoteFile : public ::testing::Test {
 protected:
  // Both spellings of the proxy variable are overridden while a test runs, so a proxy in the
  // developer's environment cannot take the loopback requests.
  RemoteFile() : proxy_("http_proxy", nullptr), proxy2_("HTTP_PROXY", nullptr) {}
  test::ScopedEnv proxy_, proxy2_;
};

TEST_F(RemoteFile, RandomReadsEqualTheBytes) {
  const std::string data = randomBlob(2500000, 7);
  test::ObjectServer obj(data);
  std::unique_ptr<IOHandle> h(IOHandle::open(obj.server->url("/in.bam").c_str(), "r"));
  ASSERT_NE(h, nullptr) << strerror(errno);
  EXPECT_NE(dynamic_cast<HTTPFile*>(h.get()), nullptr);
  EXPECT_EQ(h->size(), static_cast<int64_t>(data.size()));
  // The duplicate has a position of its own. Alternating between the two handles would show a
  // position or buffer wrongly shared by them.
  std::unique_ptr<IOHandle> d(h->dup());
  std::mt19937 rng(11);
  std::string buf;
  for (int i = 0; i < 40; ++i) {
    IOHandle* which = i % 2 ? d.get() : h.get();
    int64_t off = rng() % data.size();
    size_t len = rng() % 300000;
    ASSERT_EQ(which->seek(off, SEEK_SET), off);
    buf.assign(len, '\0');
    int64_t got = which->read(buf.data(), len);
    // A read that meets the end is cut, not failed: 5000 bytes asked for at 2499000 of 2500000
    // give 1000.
    size_t expect = std::min(len, data.size() - static_cast<size_t>(off));
    ASSERT_EQ(got, static_cast<int64_t>(expect)) << "offset " << off;
    ASSERT_EQ(buf.substr(0, expect), data.substr(static_cast<size_t>(off), expect)) << "offset " << off;
    EXPECT_EQ(which->seek(0, SEEK_CUR), off + got);
  }
  // Lines and the end of the object.
  ASSERT_EQ(h->seek(-5, SEEK_END), static_cast<int64_t>(data.size()) - 5);
  char tail[16];
  EXPECT_EQ(h->read(tail, 3), 3);
  // Only two of the five bytes are left, so the count is 2; the read after it gives 0 without an
  // error.
  EXPECT_EQ(h->read(tail + 3, sizeof tail), 2);
  EXPECT_EQ(std::string(tail, 5), data.substr(data.size() - 5));
  EXPECT_EQ(h->read(tail, sizeof tail), 0);
  EXPECT_EQ(h->close(), 0);
}

TEST_F(RemoteFile, DuplicatesReadInParallel) {
  const std::string data = randomBlob(3000000, 21);
  test::ObjectServer obj(data);
  std::unique_ptr<IOHandle> parent(IOHandle::open(obj.server->url("/x").c_str(), "r"));
  ASSERT_NE(parent, nullptr);
  std::vector<std::thread> threads;
  // The threads only count faults; the test judges the total once all of them have been joined.
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // Made inside the thread, so four threads call dup() on the one parent at the same time.
      // After that each uses its own handle.
      std::unique_ptr<IOHandle> d(parent->dup());
      std::mt19937 rng(t);
      std::string buf;
      for (int i = 0; i < 6; ++i) {
        int64_t off = rng() % data.size();
        // From 1 to 1500000 bytes: the longer reads exceed a 1 MiB buffer and need more than one
        // range.
        size_t len = 1 + rng() % 1500000;
        buf.assign(len, '\0');
        if (d->seek(off, SEEK_SET) != off) ++mismatches;
        int64_t got = d->read(buf.data(), len);
        size_t want = std::min(len, data.size() - static_cast<size_t>(off));
        // The bytes are compared only when the count is right.
        if (got != static_cast<int64_t>(want) || buf.compare(0, want, data, static_cast<size_t>(off), want) != 0)
          ++mismatches;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
}

TEST_F(RemoteFile, SequentialReadCostsOneRangePerBuffer) {
  const std::string data = randomBlob(2500000, 3);
  test::ObjectServer obj(data);
  std::unique_ptr<IOHandle> h(IOHandle::open(obj.server->url("/x").c_str(), "r"));
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->setBufferSize(4096), 0);  // raised to 1 MiB
  // Chunks of 100000 do not divide 1 MiB, so some reads straddle two buffers: the eleventh covers
  // 1000000 to 1099999 and crosses 1048576.
  std::string all, chunk(100000, '\0');
  int64_t n;
  while ((n = h->read(chunk.data(), chunk.size())) > 0) all.append(chunk.data(), static_cast<size_t>(n));
  EXPECT_EQ(n, 0);
  EXPECT_TRUE(all == data);
  // Range ends are inclusive. 2500000 bytes make two full buffers of 1048576 and a last range of
  // 402848, cut at the object's end and not at the buffer's.
  EXPECT_EQ(obj.ranges(), (std::vector<std::string>{"bytes=0-1048575", "bytes=1048576-2097151", "bytes=2097152-2499999"}));
  EXPECT_EQ(h->read(chunk.data(), 1), 0);
  EXPECT_EQ(obj.ranges().size(), 3u);  // the end costs no request
  auto reqs = obj.server->requests();
  EXPECT_EQ(reqs[0].method, "HEAD");
  // The port belongs in the Host header because it is not the default one for http.
  EXPECT_EQ(reqs[0].header("host"), "127.0.0.1:" + std::to_string(obj.server->port()));
}

TEST_F(RemoteFile, SeekBoundsAndModes) {
  test::ObjectServer obj(randomBlob(1000, 1));
  std::unique_ptr<IOHandle> h(IOHandle::open(obj.server->url("/x").c_str(), "r"));
  ASSERT_NE(h, nullptr);
  // The position right behind the last byte is allowed and reads as the end; one further is
  // refused.
  EXPECT_EQ(h->seek(1000, SEEK_SET), 1000);
  char c;
  EXPECT_EQ(h->read(&c, 1), 0);
  EXPECT_EQ(h->seek(1001, SEEK_SET), -1);
  EXPECT_EQ(h->error(), EINVAL);
  EXPECT_EQ(h->flush(), -1);
  EXPECT_EQ(h->write("x", 1), -1);
  EXPECT_EQ(h->close(), -1);  // errors are sticky

  // Counted before the attempt, to show below that opening for writing is refused without asking
  // the server.
  size_t before = obj.server->requests().size();
  errno = 0;
  EXPECT_EQ(IOHandle::open(obj.server->url("/x").c_str(), "w"), nullptr);
  EXPECT_EQ(errno, EROFS);
  EXPECT_EQ(obj.server->requests().size(), before);  // nothing was sent
  EXPECT_EQ(IOHandle::file_size(obj.server->url("/x").c_str()), 1000);
}

TEST_F(RemoteFile, MisbehavingServersFailTheRead) {
  const std::string data = randomBlob(300000, 5);
  struct Case {
    const char* name;
    test::ObjectServer::Mode mode;
    int64_t offset;
    bool ok;
    const char* why;
  } cases[] = {
      {"200 for a range from 0 is cut to the buffer", test::ObjectServer::Mode::kIgnoreRange, 0, true, ""},
      {"200 for a range elsewhere", test::ObjectServer::Mode::kIgnoreRange, 1000, false,
       "answer does not hold the requested bytes="},
      {"short 206 body", test::ObjectServer::Mode::kShortBody, 10, false, "short answer after "},
      {"206 with another range", test::ObjectServer::Mode::kWrongRange, 10, false,
       "answer does not hold the requested bytes="},
  };
  // A 200 answer carries the object from byte 0. It can serve a read at 0, but taken for a read at
  // 1000 it would deliver the wrong bytes, so there it must count as a failure.
  for (const auto& c : cases) {
    test::ObjectServer obj(data, c.mode);
    std::unique_ptr<IOHandle> h(IOHandle::open(obj.server->url("/x").c_str(), "r"));
    ASSERT_NE(h, nullptr) << c.name;
    h->seek(c.offset, SEEK_SET);
    std::string buf(5000, '\0');
    // Capturing starts after the open, so err holds just what the failing read prints.
    testing::internal::CaptureStderr();
    int64_t got = h->read(buf.data(), buf.size());
    std::string err = testing::internal::GetCapturedStderr();
    if (c.ok) {
      ASSERT_EQ(got, 5000) << c.name;
      EXPECT_EQ(buf, data.substr(static_cast<size_t>(c.offset), 5000)) << c.name;
    } else {
      EXPECT_EQ(got, -1) << c.name;
      EXPECT_EQ(h->error(), EIO) << c.name;
      // One request and three repeats.
      EXPECT_EQ(obj.ranges().size(), 4u) << c.name;  // re-requested, then given up
      // The message names the object, the range and why.
      EXPECT_NE(err.find("reading " + obj.server->url("/x") + " bytes " + std::to_string(c.offset) + "-299999 failed after 4 attempts: "),
                std::string::npos)
          << c.name << err;
      // The reason must reach both the printed message and error_string(), since a caller may show
      // only the latter.
      EXPECT_NE(err.find(c.why), std::string::npos) << c.name << err;
      EXPECT_NE(h->error_string(), nullptr);
      EXPECT_NE(std::string(h->error_string()).find(c.why), std::string::npos) << c.name;
    }
  }
}

TEST_F(RemoteFile, BodyCutOffIsReRequestedFromTheLastGoodByte) {
  const std::string data = randomBlob(300000, 8);
  test::ObjectServer obj(data, test::ObjectServer::Mode::kCutMidBody);
  std::unique_ptr<IOHandle> h(IOHandle::open(obj.server->url("/x").c_str(), "r"));
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(h->seek(10, SEEK_SET), 10);
  std::string buf(5000, '\0');
  testing::internal::CaptureStderr();
  ASSERT_EQ(h->read(buf.data(), buf.size()), 5000);
  // A cut that can be repaired by asking again is not reported.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(buf, data.substr(10, 5000));
  // Each cut answer delivered the first half of what was asked; the next request
  // starts right behind it.
  const int64_t second = 10 + (300000 - 10) / 2;
  const int64_t third = second + (300000 - second) / 2;
  EXPECT_EQ(obj.ranges(), (std::vector<std::string>{"bytes=10-299999", "bytes=" + std::to_string(second) + "-299999",
                                                   "bytes=" + std::to_string(third) + "-299999"}));
  // The first read ended at 10 + 5000 = 5010; the rest must join on without a gap or a repeated
  // byte at the places where answers were cut.
  std::string rest(300000 - 5010, '\0');
  ASSERT_EQ(h->read(rest.data(), rest.size()), static_cast<int64_t>(rest.size()));
  EXPECT_TRUE(rest == data.substr(5010));
}

TEST_F(RemoteFile, FailureDumpShowsNoBodyBytesAndLabelsHead) {
  auto head = LoopbackServer::http([](const ReceivedRequest&, int) { return httpResponse(500, "Oops", ""); });
  testing::internal::CaptureStderr();
  EXPECT_EQ(IOHandle::open(head->url("/x").c_str(), "r"), nullptr);
  std::string err = testing::internal::GetCapturedStderr();
  // The dump has to name the method really sent; a HEAD shown as a GET would mislead whoever reads
  // the log.
  EXPECT_NE(err.find("Request HEAD\n"), std::string::npos) << err;
  EXPECT_EQ(err.find("Request GET"), std::string::npos) << err;

  // HEAD answers for the object; every GET fails with a body that must stay private.
  const std::string secret = "PRIVATE-OBJECT-BYTES";
  test::ObjectServer obj(randomBlob(3000, 2));
  // HEAD is passed on to the object server so that the open succeeds and the failure falls on the
  // read. The handler refers to obj and secret, which are declared earlier and so outlive the
  // server.
  auto server = LoopbackServer::http([&](const ReceivedRequest& r, int) {
    return r.method == "HEAD" ? obj.answer(r) : httpResponse(500, "Oops", secret);
  });
  std::unique_ptr<IOHandle> h(IOHandle::open(server->url("/x").c_str(), "r"));
  ASSERT_NE(h, nullptr);
  std::string buf(100, '\0');
  testing::internal::CaptureStderr();
  EXPECT_EQ(h->read(buf.data(), buf.size()), -1);
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Request GET\n"), std::string::npos) << err;
  EXPECT_EQ(err.find(secret), std::string::npos) << err;
  // The body is described by its length alone, here 20 bytes, because it may hold the user's data.
  EXPECT_NE(err.find("Body: " + std::to_string(secret.size()) + " bytes"), std::string::npos) << err;
  EXPECT_NE(err.find("status 500"), std::string::npos) << err;
}

TEST_F(RemoteFile, HeadFailuresMapToErrno) {
  struct Case {
    int status;
    int error;
  } cases[] = {{404, ENOENT}, {403, EACCES}, {500, EIO}};
  for (const auto& c : cases) {
    auto server = LoopbackServer::http([&](const ReceivedRequest&, int) { return httpResponse(c.status, "No", "nope"); });
    testing::internal::CaptureStderr();
    // Cleared so that a value left by an earlier row cannot satisfy the check.
    errno = 0;
    EXPECT_EQ(IOHandle::open(server->url("/x").c_str(), "r"), nullptr);
    EXPECT_EQ(errno, c.error) << c.status;
    // The message of the failed open names the answer, not the errno it maps to.
    EXPECT_EQ(std::string(IOHandle::openError()), "the server answered " + std::to_string(c.status) + " No");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Response " + std::to_string(c.status) + " No"), std::string::npos);
    // A failed open costs three requests whatever the status, 404 and 403 included; a failed range
    // read above costs four.
    EXPECT_EQ(server->requests().size(), 3u);
  }
  // The server lives only for the statement that asks for its port, so nothing listens there
  // afterwards and the connection is refused.
  int closed;
  { closed = LoopbackServer::http([](const ReceivedRequest&, int) { return std::string(); })->port(); }
  testing::internal::CaptureStderr();
  EXPECT_EQ(IOHandle::open(("http://127.0.0.1:" + std::to_string(closed) + "/x").c_str(), "r"), nullptr);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(errno, EIO);
  // With no answer from a server, the message carries the connection error, which says more than
  // the EIO it maps to.
  EXPECT_NE(std::string(IOHandle::openError()).find("Connection refused"), std::string::npos) << IOHandle::openError();
  // Another failure since (errno changed), or a later open that failed otherwise, is
  // told by its own errno.
  errno = EACCES;
  EXPECT_STREQ(IOHandle::openError(), std::strerror(EACCES));
  EXPECT_EQ(IOHandle::open("/nonexistent/dir/x", "r"), nullptr);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_STREQ(IOHandle::openError(), std::strerror(ENOENT));
}

TEST_F(RemoteFile, SizeAndModificationTime) {
  const int64_t when = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
  // The three date forms HTTP allows, all for the same second. The middle one has a two-digit
  // year, and 94 must be read as 1994.
  for (const char* lm : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994"}) {
    EXPECT_EQ(parseHTTPDate(lm), when) << lm;
    test::ObjectServer obj("abc", test::ObjectServer::Mode::kGood, lm);
    std::unique_ptr<IOHandle> h(IOHandle::open(obj.server->url("/x").c_str(), "r"));
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->mtime(), when) << lm;
  }
  EXPECT_EQ(parseHTTPDate("yesterday"), -1);
  // Without a Content-Length the size is taken as 0, so a read is at the end at once and sends
  // nothing after the HEAD.
  auto noLength = LoopbackServer::http([](const ReceivedRequest&, int) {
    return std::string("HTTP/1.1 200 OK\r\n\r\n");
  });
  std::unique_ptr<IOHandle> h(IOHandle::open(noLength->url("/x").c_str(), "r"));
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->size(), 0);
  EXPECT_EQ(h->mtime(), -1);
  char c;
  EXPECT_EQ(h->read(&c, 1), 0);
  EXPECT_EQ(noLength->requests().size(), 1u);
}

TEST_F(RemoteFile, CABundleSetting) {
  test::TestPKI pki;
  test::TempDir dir;
  std::string bundle = dir.file("ca.pem", pki.caPem());
  const std::string data = randomBlob(70000, 9);
  test::ObjectServer plain(data);
  // The TLS server unpacks the request and lets the plain one answer it, so the encrypted path
  // serves the same object. plain must outlive tls, as the order of declaration ensures.
  auto tls = LoopbackServer::http([&](const ReceivedRequest& r, int) { return plain.answer(r); },
                                  pki.serverContext("localhost"));
  // Clients read the setting when they are built; the shared client may already
  // exist, so a private one is used.
  test::ScopedEnv ca("GALVORIN_CA_BUNDLE", bundle.c_str());
  HTTPClient client;
  HTTPRequest req;
  req.setURL(tls->url("/x", "https", "localhost"));
  // Both ends count, so this asks for 5 bytes.
  req.headers["Range"] = "bytes=5-9";
  HTTPResponse resp;
  ASSERT_TRUE(client.send(req, resp, HTTPAuth::plain())) << resp.body;
  EXPECT_EQ(resp.status, 206);
  EXPECT_EQ(resp.body, data.substr(5, 5));
}

TEST_F(RemoteFile, S3NamesAndSignedRequests) {
  // All the settings that shape a signed request are fixed here. The session token is overridden
  // with null, so no token header may appear below.
  test::ScopedEnv id("AWS_ACCESS_KEY_ID", "AKID"), secret("AWS_SECRET_ACCESS_KEY", "SECRET"),
      region("AWS_DEFAULT_REGION", "eu-west-1"), token("AWS_SESSION_TOKEN", nullptr);
  const std::string data = randomBlob(5000, 2);
  test::ObjectServer obj(data);
  test::ScopedEnv endpoint("GALVORIN_S3_ENDPOINT", ("http://127.0.0.1:" + std::to_string(obj.server->port())).c_str());
  // No key, an empty key, a query, a user, a port and an empty bucket. Each is refused as ENOENT
  // from the name alone, before any request goes out.
  for (const char* bad : {"s3://bucket", "s3://bucket/", "s3://bucket/key?versionId=1", "s3://user@bucket/key",
                          "s3://bucket:99/key", "s3:///key"}) {
    errno = 0;
    EXPECT_EQ(IOHandle::open(bad, "r"), nullptr) << bad;
    EXPECT_EQ(errno, ENOENT) << bad;
  }
  EXPECT_TRUE(obj.server->requests().empty());
  // The space and the plus sign must be percent-encoded in the request path while the slash stays;
  // a server may read a bare plus as a space, and the signature covers the encoded path.
  std::unique_ptr<IOHandle> h(IOHandle::open("s3://my-bucket/dir/a b+c.bam", "r"));
  ASSERT_NE(h, nullptr) << strerror(errno);
  EXPECT_NE(dynamic_cast<S3File*>(h.get()), nullptr);
  EXPECT_EQ(h->size(), 5000);
  std::unique_ptr<IOHandle> d(h->dup());
  std::string buf(100, '\0');
  ASSERT_EQ(d->seek(4950, SEEK_SET), 4950);
  ASSERT_EQ(d->read(buf.data(), 100), 50);
  EXPECT_EQ(buf.substr(0, 50), data.substr(4950));
  auto reqs = obj.server->requests();
  // One HEAD from the open and one GET from the read: the duplicate uses the size already known
  // and does not ask again.
  ASSERT_EQ(reqs.size(), 2u);
  for (const auto& r : reqs) {
    // With an endpoint set, the bucket is the first part of the path and not of the host name.
    EXPECT_EQ(r.target, "/my-bucket/dir/a%20b%2Bc.bam");
    // rfind() with start 0 looks at the beginning only, so this is a prefix test.
    EXPECT_EQ(r.header("authorization").rfind("AWS4-HMAC-SHA256 Credential=AKID/", 0), 0u);
    EXPECT_NE(r.header("authorization").find("/eu-west-1/s3/aws4_request"), std::string::npos);
    EXPECT_EQ(r.header("x-amz-security-token"), "");
  }
  EXPECT_EQ(reqs[1].header("range"), "bytes=4950-4999");
}

TEST(S3Addressing, RegionalRedirectTargets) {
  test::ScopedEnv suffix("GALVORIN_S3_HOST_SUFFIX", nullptr);
  EXPECT_EQ(S3File::hostSuffix(), ".s3.amazonaws.com");
  struct Case {
    const char* host;
    bool allowed;
  } cases[] = {{"my-bucket.s3.eu-west-1.amazonaws.com", true},
               {"my-bucket.s3-eu-west-1.amazonaws.com", true},
               {"MY-BUCKET.S3.us-west-2.AMAZONAWS.COM", true},
               {"other-bucket.s3.eu-west-1.amazonaws.com", false},
               {"my-bucket.s3.eu-west-1.amazonaws.com.evil.example", false},
               {"my-bucket.s3.evil.example", false},
               {"evil.example", false}};
  // A host passes when the bucket comes first, the service's domain comes last and a region stands
  // between them, in any letter case. The domain further to the left does not count, nor does
  // another bucket.
  for (const auto& c : cases) EXPECT_EQ(isRegionalEndpoint("my-bucket", ".s3.amazonaws.com", c.host), c.allowed) << c.host;
  // With another suffix the region goes after the s3 label: ".s3.store.example" becomes
  // ".s3.r1.store.example".
  EXPECT_TRUE(isRegionalEndpoint("b", ".s3.store.example", "b.s3.r1.store.example"));
}

}  // namespace
}  // namespace galvorin
