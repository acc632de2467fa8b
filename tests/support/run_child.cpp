/*
 * Runs code and shell commands in child processes and collects what they print. runInChild forks
 * around a callback and reads both pipes until they close before reaping the child; runDriver
 * builds on it. runCommand uses popen for standard output alone, and numberRows parses such text
 * into numbers.
 */
#include "support/run_child.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "driver/driver.h"

namespace galvorin {
namespace testing_support {

ChildResult runInChild(const std::function<int()>& fn) {
  ChildResult r;
  int outPipe[2], errPipe[2];
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return r;
  // Text still buffered here would be copied by fork and printed a second time by the child.
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(outPipe[1], STDOUT_FILENO);
    dup2(errPipe[1], STDERR_FILENO);
    close(outPipe[0]);
    close(errPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    int rc = fn();
    // _exit skips the parent's inherited exit handlers and also stdio flushing, hence the explicit
    // flush.
    fflush(nullptr);
    _exit(rc);
  }
  // End of file arrives only once no write end is open, so the parent must drop its own copies.
  close(outPipe[1]);
  close(errPipe[1]);
  // Drain both pipes together so a chatty child cannot block on a full one.
  struct pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  int open = 2;
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        // poll ignores negative descriptors, so the other pipe can go on alone.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int st = 0;
  waitpid(pid, &st, 0);
  if (WIFEXITED(st)) {
    r.exited = true;
    r.status = WEXITSTATUS(st);
  } else if (WIFSIGNALED(st)) {
    r.signal = WTERMSIG(st);
  }
  return r;
}

ChildResult runDriver(const std::vector<std::string>& args) {
  return runInChild([&args] {
    std::vector<std::string> store;
    store.push_back("driver");
    store.insert(store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // Pointers are taken only after store is complete, since growing it could move the strings.
    for (auto& s : store) argv.push_back(&s[0]);
    argv.push_back(nullptr);
    return driverMain(static_cast<int>(store.size()), argv.data());
  });
}

std::string runCommand(const std::string& command, int* status) {
  std::string out;
  *status = -1;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  *status = pclose(p);
  return out;
}

std::string runCommandOrThrow(const std::string& command) {
  int status = 0;
  std::string out = runCommand(command, &status);
  if (status != 0) throw std::runtime_error("command failed: " + command);
  return out;
}

std::vector<std::vector<double>> numberRows(const std::string& text) {
  std::vector<std::vector<double>> rows;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream ls(line);
    std::vector<double> v;
    double x;
    while (ls >> x) v.push_back(x);
    rows.push_back(v);
  }
  return rows;
}

}  // namespace testing_support
}  // namespace galvorin
