#include "support/driver_run.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "driver/driver.h"

namespace galvorin {
namespace testing_driver {

DriverRun runDriver(const std::vector<std::string>& args, const std::string& stdinPath) {
  DriverRun r;
  char errPath[] = "/tmp/galvorin-driver-err-XXXXXX";
  int errFd = mkstemp(errPath);
  if (errFd < 0) return r;
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(errFd, 2);
    if (!stdinPath.empty()) {
      int in = open(stdinPath.c_str(), O_RDWR);
      if (in >= 0) dup2(in, 0);
    }
    std::vector<std::string> copy = args;
    copy.insert(copy.begin(), "driver");
    std::vector<char*> argv;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = driverMain(static_cast<int>(copy.size()), argv.data());
    fflush(nullptr);
    _exit(rc);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  std::ifstream in(errPath, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  r.err = ss.str();
  close(errFd);
  unlink(errPath);
  return r;
}

std::string writeReference(const std::string& dir, const std::vector<std::pair<std::string, int>>& contigs) {
  std::string fa = dir + "/ref.fa";
  std::ofstream out(fa, std::ios::binary);
  std::ofstream fai(fa + ".fai", std::ios::binary);
  const char bases[] = "ACGT";
  long offset = 0;
  unsigned seed = 17;
  for (const auto& [name, len] : contigs) {
    std::string header = ">" + name + "\n";
    out << header;
    offset += static_cast<long>(header.size());
    fai << name << "\t" << len << "\t" << offset << "\t60\t61\n";
    for (int i = 0; i < len; ++i) {
      seed = seed * 1103515245u + 12345u;
      out << bases[(seed >> 16) & 3];
      if (i % 60 == 59 || i == len - 1) out << "\n";
    }
    offset += len + (len + 59) / 60;
  }
  return fa;
}

}  // namespace testing_driver
}  // namespace galvorin
