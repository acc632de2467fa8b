// A whole run over a remote input gives what the local file gives: the driver with the
// test-only _ReadCount algorithm reads a BAM (and its index) over HTTP and HTTPS and its
// output and job metrics equal the local run. RemoteDriverAcceptance does the same for
// the URLs of tests/integration/remote_inputs.sh (proxies, SOCKS5, S3).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>

#include <sys/wait.h>
#include <unistd.h>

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

// The servers run in a process of their own: the driver runs are forked from this
// one, and a fork taken while server threads hold allocator locks could deadlock.
class ServerProcess {
 public:
  ServerProcess(const std::map<std::string, std::string>& objects, test::TestPKI& pki) {
    int ports[2], control[2];
    if (pipe(ports) != 0 || pipe(control) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ == 0) {
      close(ports[0]);
      close(control[1]);
      std::map<std::string, std::unique_ptr<test::ObjectServer>> served;
      for (const auto& [path, bytes] : objects) served[path] = std::make_unique<test::ObjectServer>(bytes);
      auto handler = [&](const test::ReceivedRequest& r, int) {
        auto it = served.find(r.target);
        return it == served.end() ? test::httpResponse(404, "Not Found", "") : it->second->answer(r);
      };
      auto plain = test::LoopbackServer::http(handler);
      auto tls = test::LoopbackServer::http(handler, pki.serverContext("localhost"));
      int p[2] = {plain->port(), tls->port()};
      if (write(ports[1], p, sizeof p) != static_cast<ssize_t>(sizeof p)) _exit(1);
      char c;
      while (read(control[0], &c, 1) > 0) {
      }
      plain.reset();
      tls.reset();
      _exit(0);
    }
    close(ports[1]);
    close(control[0]);
    control_ = control[1];
    int p[2] = {0, 0};
    if (read(ports[0], p, sizeof p) != static_cast<ssize_t>(sizeof p)) throw std::runtime_error("no server ports");
    close(ports[0]);
    plainPort_ = p[0];
    tlsPort_ = p[1];
  }
  ~ServerProcess() {
    close(control_);
    int status;
    waitpid(pid_, &status, 0);
  }
  std::string url(const std::string& path, bool tls) const {
    return tls ? "https://localhost:" + std::to_string(tlsPort_) + path
               : "http://127.0.0.1:" + std::to_string(plainPort_) + path;
  }

 private:
  pid_t pid_ = -1;
  int control_ = -1;
  int plainPort_ = 0, tlsPort_ = 0;
};

TEST(RemoteDriver, HttpAndHttpsRunsEqualTheLocalRun) {
  test::ScopedEnv proxy("http_proxy", nullptr), proxy2("HTTP_PROXY", nullptr);
  bamtest::TempDir dir;
  const std::string bam = bamtest::samToBam(dir, "in", testing_reads::makeVariedSam(77, 3000, {"rg1", "rg2"}), true);
  test::TestPKI pki;
  std::string bundle = dir.file("ca.pem");
  bamtest::writeFile(bundle, pki.caPem());
  test::ScopedEnv ca("GALVORIN_CA_BUNDLE", bundle.c_str());  // read by the driver's client
  ServerProcess servers({{"/d/in.bam", bamtest::readFile(bam)}, {"/d/in.bam.bai", bamtest::readFile(bam + ".bai")}},
                        pki);
  expectSameRun(dir, servers.url("/d/in.bam", false), bam);
  expectSameRun(dir, servers.url("/d/in.bam", true), bam);
  // A missing remote input is a start-up error naming the URL, not a crash.
  const std::string missing = servers.url("/d/missing.bam", false);
  auto r = testing_support::runDriver({"-i", missing, "--algo", "_ReadCount", dir.file("x.txt")});
  EXPECT_TRUE(r.exited && r.status != 0) << r.err;
  EXPECT_NE(r.err.find(missing), std::string::npos) << r.err;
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
