/*
 * Starts the aligner as a child process, feeds it the reads file on standard input and collects
 * its standard output in a new SAM file. The call blocks until the child ends; start, exit and
 * close errors are gathered into one message first, so that the SAM is removed in one place before
 * the exception leaves.
 */
#include "algo/sv/engine/sv_aligner.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

extern char** environ;

namespace galvorin {
namespace svengine {

std::vector<std::string> splitCommandWords(const std::string& command) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  char quote = 0;
  for (const char c : command) {
    if (quote) {
      if (c == quote)
        quote = 0;
      else
        word += c;
    } else if (c == '\'' || c == '"') {
      quote = c;
      // Set on the opening quote so that an empty pair of quotes still yields an empty word.
      inWord = true;
    } else if (c == ' ' || c == '\t') {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (quote) throw std::invalid_argument("Aligner command has an unclosed quote: " + command);
  if (inWord) words.push_back(word);
  if (words.empty()) throw std::invalid_argument("Aligner command is empty");
  return words;
}

namespace {

// Closes the descriptor when the scope ends.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::runtime_error failure(const std::string& command, const std::string& what) {
  return std::runtime_error("Aligner \"" + command + "\" " + what);
}

}  // namespace

void runAligner(const std::string& command, const std::string& referencePath, const std::string& fastqPath,
                const std::string& samPath, bool keepStderr) {
  std::vector<std::string> words = splitCommandWords(command);
  words.push_back(referencePath);
  std::vector<char*> argv;
  // The pointers go straight into the strings, so words must not grow after this loop.
  for (std::string& w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);

  Fd in, out, err;
  in.fd = ::open(fastqPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (in.fd < 0) throw std::runtime_error("Failed to open file " + fastqPath + ": " + std::strerror(errno));
  // O_EXCL makes an existing file an error, and that throw comes before the unlink below, so the
  // existing file is left alone.
  out.fd = ::open(samPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out.fd < 0) throw std::runtime_error("Failed to create file " + samPath + ": " + std::strerror(errno));
  // If this open fails, the child keeps the caller's standard error.
  if (!keepStderr) err.fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicates on 0, 1 and 2 stay open across the exec, while descriptors opened with
  // O_CLOEXEC are closed by it.
  posix_spawn_file_actions_adddup2(&actions, in.fd, 0);
  posix_spawn_file_actions_adddup2(&actions, out.fd, 1);
  if (err.fd >= 0) posix_spawn_file_actions_adddup2(&actions, err.fd, 2);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  std::string problem;
  if (rc != 0) {
    // posix_spawnp reports its error number as the return value, not through errno.
    problem = std::string("cannot start: ") + std::strerror(rc);
  } else {
    int status = 0;
    pid_t got;
    while ((got = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (got < 0)
      problem = std::string("cannot be waited for: ") + std::strerror(errno);
    else if (WIFSIGNALED(status))
      problem = "died by signal " + std::to_string(WTERMSIG(status));
    else if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
      problem = "exited with status " + std::to_string(WEXITSTATUS(status));
  }
  // Closed by hand because a write error may surface only at close; fd is then reset so that the
  // destructor does not close the same number again.
  const int closed = ::close(out.fd);
  out.fd = -1;
  if (problem.empty() && closed != 0) problem = std::string("output cannot be closed: ") + std::strerror(errno);
  if (!problem.empty()) {
    ::unlink(samPath.c_str());
    throw failure(command, problem);
  }
}

}  // namespace svengine
}  // namespace galvorin
