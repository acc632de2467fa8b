// Child processes for tests: a function run in a forked child with standard output and
// error captured, so tests can check exit statuses (quick_exit, signals) and exact
// texts of process-ending paths; and shell commands whose standard output is wanted.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace galvorin {
namespace testing_support {

struct ChildResult {
  bool exited = false;  // normal exit (status valid) or killed by a signal
  int status = -1;      // exit status
  int signal = 0;       // terminating signal when !exited
  std::string out;      // standard output
  std::string err;      // standard error
};

// fn's return value becomes the child's exit status.
ChildResult runInChild(const std::function<int()>& fn);
// driverMain with argv = {"driver", args...} in a child.
ChildResult runDriver(const std::vector<std::string>& args);

// Runs `command` through the shell and returns its standard output. *status gets the
// wait status (0 for success), or -1 when the command could not be started.
std::string runCommand(const std::string& command, int* status);
// The same for a fixture step that must succeed: a failing command throws, naming it.
std::string runCommandOrThrow(const std::string& command);
// The whitespace-separated numbers of each line of `text`, one row per line (oracle
// scripts print their reference values this way).
std::vector<std::vector<double>> numberRows(const std::string& text);

}  // namespace testing_support
}  // namespace galvorin
