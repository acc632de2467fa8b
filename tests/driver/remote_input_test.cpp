// A whole run over a remote input gives what the local file gives: the driver with the
// test-only _ReadCount algorithm reads a BAM (and its index) over HTTP and HTTPS and its
// output and job metrics equal the local run. RemoteDriverAcceptance does the same for
// the URLs of tests/integration/remote_inputs.sh (proxies, SOCKS5, S3).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>

#include "support/bam_test_util.h"
#include "support/loopback_server.h"
#include "support/read_fixtures.h"
#include "support/run_child.h"

namespace galvorin {
namespace {

struct RunResult {
  std::string output;
  std::string sizeMetric;
};

RunResult runCount(const bamtest::TempDir& dir, const std::string& input, int threads) {
  static int runs = 0;
  std::string out = dir.file("count_" + std::to_string(++runs) + ".txt");
  auto r = testing_support::runDriver({"-t", std::to_string(threads), "-i", input, "--algo", "_ReadCount", out});
  EXPECT_TRUE(r.exited && r.status == 0) << input << "\n" << r.err;
  RunResult res;
  res.output = bamtest::readFile(out);
  for (const std::string& l : bamtest::lines(r.err))
    if (l.rfind("input file size:", 0) == 0) res.sizeMetric = l;
  EXPECT_FALSE(res.sizeMetric.empty()) << r.err;
  return res;
}

void expectSameRun(const bamtest::TempDir& dir, const std::string& url, const std::string& local) {
  for (int threads : {1, 4}) {
    RunResult here = runCount(dir, local, threads), there = runCount(dir, url, threads);
    EXPECT_FALSE(here.output.empty());
    EXPECT_EQ(there.output, here.output) << url << " at " << threads << " threads";
    EXPECT_EQ(there.sizeMetric, here.sizeMetric) << url;
  }
}

TEST(RemoteDriver, HttpAndHttpsRunsEqualTheLocalRun) {
  test::ScopedEnv proxy("http_proxy", nullptr), proxy2("HTTP_PROXY", nullptr);
  bamtest::TempDir dir;
  const std::string bam = bamtest::samToBam(dir, "in", testing_reads::makeVariedSam(77, 3000, {"rg1", "rg2"}), true);
  std::map<std::string, std::string> objects = {{"/d/in.bam", bamtest::readFile(bam)},
                                                {"/d/in.bam.bai", bamtest::readFile(bam + ".bai")}};
  std::map<std::string, std::unique_ptr<test::ObjectServer>> served;
  for (const auto& [path, bytes] : objects) served[path] = std::make_unique<test::ObjectServer>(bytes);
  auto handler = [&](const test::ReceivedRequest& r, int) {
    auto it = served.find(r.target);
    return it == served.end() ? test::httpResponse(404, "Not Found", "") : it->second->answer(r);
  };
  test::TestPKI pki;
  std::string bundle = dir.file("ca.pem");
  bamtest::writeFile(bundle, pki.caPem());
  test::ScopedEnv ca("GALVORIN_CA_BUNDLE", bundle.c_str());  // read by the child's client
  auto plain = test::LoopbackServer::http(handler);
  auto tls = test::LoopbackServer::http(handler, pki.serverContext("localhost"));
  expectSameRun(dir, plain->url("/d/in.bam"), bam);
  expectSameRun(dir, tls->url("/d/in.bam", "https", "localhost"), bam);
  // A missing remote input is a start-up error naming the URL, not a crash.
  auto r = testing_support::runDriver({"-i", plain->url("/d/missing.bam"), "--algo", "_ReadCount", dir.file("x.txt")});
  EXPECT_TRUE(r.exited && r.status != 0) << r.err;
  EXPECT_NE(r.err.find(plain->url("/d/missing.bam")), std::string::npos) << r.err;
}

TEST(RemoteDriverAcceptance, ServedInputsRunLikeLocalFiles) {
  const char* list = std::getenv("GALVORIN_REMOTE_ACCEPT");
  if (!list) GTEST_SKIP() << "GALVORIN_REMOTE_ACCEPT not set (run by tests/integration/remote_inputs.sh)";
  bamtest::TempDir dir;
  std::ifstream in(list);
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    expectSameRun(dir, line.substr(0, tab), line.substr(tab + 1));
    ++n;
  }
  EXPECT_GT(n, 0);
}

}  // namespace
}  // namespace galvorin
