#include "base/run_files.h"

#include <fcntl.h>
#include <pwd.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/error_catalog.h"

namespace galvorin {
namespace {

struct Node {
  char* path;
  bool directory;
  std::atomic<bool> live;
  Node* next;
};

// Nodes are never freed: a signal handler may be walking the list at any moment.
std::atomic<Node*> head{nullptr};
std::mutex trackMutex;
// Set once the run is being torn down: other threads keep running until the process
// ends, and whatever they create from then on is removed by themselves at once.
std::atomic<bool> closing{false};
// The stop signal (SIGINT, SIGTERM, SIGHUP) that is ending the run, or 0: a thread that
// fails because the run's files went away ends the process with that signal too, so
// the exit status tells the signal whichever thread gets there first.
std::atomic<int> stopSignal{0};
// The stop signal the signal thread has taken. The thread takes a signal and records
// it here under takeMutex, which commitOutputs() holds while it decides, so a stop
// signal sent before the renames is seen there, taken or still pending, whichever
// thread the scheduler runs first.
std::atomic<int> stopTaken{0};
std::mutex takeMutex;

// A stop signal sent to the process and not yet taken by the signal thread, or 0.
int pendingStopSignal() {
  sigset_t pending;
  if (sigpending(&pending) != 0) return 0;
  for (int sig : {SIGINT, SIGTERM, SIGHUP})
    if (sigismember(&pending, sig)) return sig;
  return 0;
}

// Ends the process by the default action of `sig`, raised again in this thread.
[[noreturn]] void endWithSignal(int sig) {
  signal(sig, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  raise(sig);
  // Not reached: the default action of the stop signals ends the process.
  std::_Exit(128 + sig);
}

// The live tracked files by name, for the write guard's look-up; under trackMutex.
std::unordered_set<std::string>& liveFiles() {
  static std::unordered_set<std::string>* const set = new std::unordered_set<std::string>;
  return *set;
}

// The live nodes by name, under trackMutex: forgetting a file finds its nodes here
// instead of walking the list, which keeps every node a run ever tracked (a run with
// thousands of shard files forgot each of them in a walk over all the others).
std::unordered_map<std::string, std::vector<Node*>>& liveNodes() {
  static auto* const nodes = new std::unordered_map<std::string, std::vector<Node*>>;
  return *nodes;
}

// The lock files of the names the run holds, under trackMutex. Each lists, after the
// run's process id, every name the run makes (see recordMade), so that a run taking
// over the lock of one that was killed knows exactly what that run left behind.
std::vector<int>& manifestFds() {
  static std::vector<int>* const fds = new std::vector<int>;
  return *fds;
}
// The working directory of the run, for listing relative names absolutely: the run
// that reads a list may work elsewhere. Set when the first name is held.
std::string& manifestCwd() {
  static std::string* const cwd = new std::string;
  return *cwd;
}

// What kind of name a listed entry is: a file made under a fresh unique name
// (mkstemps), a directory the run made, a file named after one of those (an index
// beside a temporary file), which is removed only while it still lies under such a
// name, or another lock file of the run.
enum class Made : char { kUniqueFile = 'F', kDirectory = 'D', kDerivedFile = 'f', kLock = 'L', kNone = 0 };

std::string manifestLine(Made kind, const char* path) {
  std::string line(1, static_cast<char>(kind));
  line += ' ';
  if (path[0] != '/') line += manifestCwd() + "/";
  // One name a line: a newline or backslash in a name is written escaped.
  for (const char* c = path; *c; ++c) {
    if (*c == '\\') line += "\\\\";
    else if (*c == '\n') line += "\\n";
    else line += *c;
  }
  line += '\n';
  return line;
}

// With trackMutex held.
void recordMade(Made kind, const char* path) {
  if (kind == Made::kNone || manifestFds().empty()) return;
  const std::string line = manifestLine(kind, path);
  for (int fd : manifestFds()) {
    // A list that cannot be written only leaves a killed run's files to the user.
    if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) continue;
  }
}

void insertLocked(const char* path, bool directory, Made kind) {
  auto* n = new Node{strdup(path), directory, {true}, nullptr};
  n->next = head.load(std::memory_order_relaxed);
  head.store(n, std::memory_order_release);
  liveNodes()[path].push_back(n);
  if (!directory) liveFiles().insert(path);
  recordMade(kind, path);
}

bool track(const std::string& path, bool directory, Made kind) {
  if (path.empty()) return true;
  std::unique_lock<std::mutex> lock(trackMutex);
  // Checked under the lock that exitRun and the signal thread take to set it, so a
  // path is either in the list before the removal starts or removed here.
  if (closing.load()) {
    lock.unlock();
    if (directory)
      ::rmdir(path.c_str());
    else
      ::unlink(path.c_str());
    return false;
  }
  insertLocked(path.c_str(), directory, kind);
  return true;
}

struct PendingCommit {
  std::string temp;
  std::string target;
  std::vector<std::string> stale;
};

std::mutex commitMutex;
bool transactionOpen = false;
std::vector<PendingCommit> pendingCommits;

void forgetLocked(const std::string& path) {
  auto it = liveNodes().find(path);
  if (it != liveNodes().end()) {
    for (Node* n : it->second) n->live.store(false);
    liveNodes().erase(it);
  }
  liveFiles().erase(path);
}

// With trackMutex held.
void renameLocked(const PendingCommit& c) {
  if (::rename(c.temp.c_str(), c.target.c_str()) != 0) {
    const int err = errno;
    throw std::runtime_error(
        formatError("Failed to move %s into place as %s: %s\n", c.temp.c_str(), c.target.c_str(), std::strerror(err)));
  }
  forgetLocked(c.temp);
  for (const std::string& s : c.stale) ::unlink(s.c_str());
}

void renameInto(const PendingCommit& c) {
  std::lock_guard<std::mutex> lock(trackMutex);
  renameLocked(c);
}

void cleanupOnSignal(int sig) {
  stopSignal.store(sig);
  closing.store(true);
  removeTrackedFiles();
  signal(sig, SIG_DFL);
  raise(sig);
}

void cleanupOnQuickExit() {
  closing.store(true);
  removeTrackedFiles();
}

mode_t newFileMode() {
  // umask can only be read by setting it; done once, at the first output, before
  // the run's threads create files of their own.
  static const mode_t mode = [] {
    mode_t m = ::umask(022);
    ::umask(m);
    return static_cast<mode_t>(0666 & ~m);
  }();
  return mode;
}

}  // namespace

bool trackRunFile(const std::string& path) { return track(path, false, Made::kDerivedFile); }
bool trackRunDirectory(const std::string& path) { return track(path, true, Made::kDirectory); }

void forgetRunFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(trackMutex);
  forgetLocked(path);
}

void removeTrackedFiles() {
  Node* first = head.load(std::memory_order_acquire);
  for (Node* n = first; n; n = n->next)
    if (!n->directory && n->live.exchange(false)) ::unlink(n->path);
  for (Node* n = first; n; n = n->next)
    if (n->directory && n->live.exchange(false)) ::rmdir(n->path);
}

void exitRun(int status) {
  // Threads failing together: the first removes the run's files and ends the
  // process; the others wait here, so none can end it while the removal runs.
  static std::mutex exiting;
  exiting.lock();
  {
    // A thread inside track() finishes its insertion before the removal starts.
    std::lock_guard<std::mutex> lock(trackMutex);
    closing.store(true);
  }
  removeTrackedFiles();
  std::fflush(stderr);
  if (const int sig = stopSignal.load()) endWithSignal(sig);
  std::quick_exit(status);
}

bool runEnding() { return closing.load(); }

int createTrackedFile(char* pattern, int suffixLength) {
  std::lock_guard<std::mutex> lock(trackMutex);
  if (closing.load()) {
    errno = ECANCELED;
    return -1;
  }
  const int fd = ::mkstemps(pattern, suffixLength);
  if (fd >= 0) insertLocked(pattern, false, Made::kUniqueFile);
  return fd;
}

void installRunFileCleanup() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGPIPE, &sa, nullptr);
  // A thread that did not block the stop signals (one started before this call) still
  // cleans up through the handler.
  sa.sa_handler = cleanupOnSignal;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
  // The stop signals are taken by one thread of their own, which can take the lock
  // that file creation holds: a handler interrupting a thread between creating a file
  // and listing it would leave that file behind. Threads started from here on inherit
  // the blocked mask. A forked child has no such thread yet and starts its own.
  sigset_t stops;
  sigemptyset(&stops);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, sig);
  static std::mutex startMutex;
  static pid_t startedIn = 0;
  std::lock_guard<std::mutex> start(startMutex);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  if (startedIn != ::getpid()) {
    startedIn = ::getpid();
    std::thread([stops] {
      for (;;) {
        int sig = 0;
        {
          // Polled rather than waited for: a blocking wait would take the signal
          // outside the lock. Ten milliseconds is no delay a user sees.
          std::lock_guard<std::mutex> take(takeMutex);
          const timespec now{0, 0};
          const int got = sigtimedwait(&stops, nullptr, &now);
          if (got > 0) {
            sig = got;
            stopTaken.store(sig);
          }
        }
        if (sig == 0) {
          const timespec pause{0, 10 * 1000 * 1000};
          nanosleep(&pause, nullptr);
          continue;
        }
        {
          std::lock_guard<std::mutex> lock(trackMutex);
          stopSignal.store(sig);
          closing.store(true);
        }
        removeTrackedFiles();
        std::fflush(stderr);
        // End with the signal's own status: default action, then the signal again,
        // unblocked in this thread only.
        endWithSignal(sig);
      }
    }).detach();
  }
  static std::once_flag once;
  std::call_once(once, [] { std::at_quick_exit(cleanupOnQuickExit); });
}

void beginOutputTransaction() {
  std::lock_guard<std::mutex> lock(commitMutex);
  transactionOpen = true;
}

void commitOutputs() {
  std::vector<PendingCommit> todo;
  {
    std::lock_guard<std::mutex> lock(commitMutex);
    transactionOpen = false;
    todo.swap(pendingCommits);
  }
  // Data before index: a rename that fails (or a crash) between the two then leaves
  // the old index beside the new file, which its readers see is older, never a new
  // index beside the old file, which nothing can tell.
  {
    std::unordered_set<std::string> indexes;
    for (const PendingCommit& c : todo)
      for (const std::string& i : indexFilesOf(c.target)) indexes.insert(i);
    auto indexOfAnother = [&indexes](const PendingCommit& c) { return indexes.count(c.target) != 0; };
    std::stable_partition(todo.begin(), todo.end(), [&](const PendingCommit& c) { return !indexOfAnother(c); });
  }
  {
    // A stop signal waits for the lock until every rename is done, so that a run keeps
    // either all its new outputs (a new index never beside an old file) or none.
    std::lock_guard<std::mutex> take(takeMutex);
    std::unique_lock<std::mutex> lock(trackMutex);
    int sig = stopTaken.load();
    if (sig == 0) sig = pendingStopSignal();
    if (!closing.load() && sig == 0) {
      for (const PendingCommit& c : todo) renameLocked(c);
      return;
    }
    if (sig != 0 && stopSignal.load() == 0) stopSignal.store(sig);
    closing.store(true);
  }
  // Stopped before the renames: the temporary files are gone; the run ends as the
  // signal says.
  exitRun(1);
}

// ------------------------------------------------------------------ write guard

namespace {

std::atomic<bool> guardArmed{false};
std::mutex declaredMutex;
std::vector<std::string> declaredOutputs;

// Written in place and never a user's regular file: standard output, a device, a pipe.
bool specialWriteTarget(const std::string& path) {
  if (path.empty() || path == "-") return true;
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

// A file of the run's own (a shard part or a temporary file) may be the final name of
// an OutputFile too: intermediate results written and renamed like outputs.
bool trackedFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(trackMutex);
  return liveFiles().count(path) != 0;
}

bool declaredOutput(const std::string& path) {
  std::lock_guard<std::mutex> lock(declaredMutex);
  for (const std::string& d : declaredOutputs) {
    if (sameFileName(path, d)) return true;
    for (const std::string& index : indexFilesOf(d))
      if (sameFileName(path, index)) return true;
  }
  return false;
}

[[noreturn]] void refuseWrite(const std::string& path, const char* why) {
  throw std::logic_error(formatError("Internal error: %s is opened for writing, %s\n", path.c_str(), why));
}

}  // namespace

void armWriteGuard() { guardArmed.store(true); }

void disarmWriteGuard() {
  guardArmed.store(false);
  std::lock_guard<std::mutex> lock(declaredMutex);
  declaredOutputs.clear();
}

bool writeGuardArmed() { return guardArmed.load(); }

void declareRunOutputs(const std::vector<std::string>& paths) {
  std::lock_guard<std::mutex> lock(declaredMutex);
  for (const std::string& p : paths)
    if (!p.empty() && p != "-") declaredOutputs.push_back(p);
}

void checkWriteOpen(const std::string& path) {
  if (!guardArmed.load(std::memory_order_relaxed)) return;
  if (trackedFile(path) || specialWriteTarget(path)) return;
  refuseWrite(path, "but it is neither a temporary file of the run nor the temporary name of a declared output");
}

namespace {

// Runs `open` for a path the write guard let through. A file the run tracks is opened
// under the lock a stop takes before it removes the run's files, so the open comes
// before the removal (and the name goes with the others) or, once the run is ending,
// not at all: false with errno ECANCELED. Anything else is opened as it is.
template <typename Open>
bool openOutsideAStop(const std::string& path, Open&& open) {
  std::unique_lock<std::mutex> lock(trackMutex);
  if (liveFiles().count(path) == 0) {
    lock.unlock();
  } else if (closing.load()) {
    errno = ECANCELED;
    return false;
  }
  open();
  return true;
}

}  // namespace

std::FILE* openWriteStream(const std::string& path, const char* mode) {
  checkWriteOpen(path);
  if (path == "-") {
    // Standard output, on a descriptor of its own: closing the stream leaves the
    // process's standard output open.
    const int fd = ::dup(1);
    if (fd < 0) return nullptr;
    std::FILE* f = ::fdopen(fd, mode);
    if (!f) ::close(fd);
    return f;
  }
  std::FILE* f = nullptr;
  openOutsideAStop(path, [&] { f = std::fopen(path.c_str(), mode); });
  return f;
}

int openWriteDescriptor(const std::string& path, int flags) {
  checkWriteOpen(path);
  int fd = -1;
  openOutsideAStop(path, [&] { fd = ::open(path.c_str(), flags, 0666); });
  return fd;
}

std::ofstream openWriteFile(const std::string& path, std::ios::openmode mode) {
  checkWriteOpen(path);
  if (path == "-") return std::ofstream("/dev/stdout", (mode & ~std::ios::trunc) | std::ios::out | std::ios::app);
  std::ofstream out;  // not open when the run is ending
  openOutsideAStop(path, [&] { out.open(path, mode); });
  return out;
}

bool streamOutput(const std::string& path) {
  if (path == "-") return true;
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

bool sameExistingFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

namespace {

// The name with its directory part resolved (the whole name when it exists).
std::string resolvedName(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf)) return buf;
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (base.empty() || base == "." || base == ".." || !::realpath(dir.c_str(), buf)) return path;
  std::string out = buf;
  if (out.empty() || out.back() != '/') out += '/';
  return out + base;
}

}  // namespace

std::string resolvedOutputName(const std::string& path) { return resolvedName(path); }

bool sameFileName(const std::string& a, const std::string& b) {
  if (a == b) return true;
  if (sameExistingFile(a, b)) return true;
  return resolvedName(a) == resolvedName(b);
}

std::vector<std::string> indexFilesOf(const std::string& path) {
  std::vector<std::string> names;
  if (path.empty()) return names;
  for (const char* ext : {".tbi", ".idx", ".bai", ".csi", ".crai", ".fai", ".gzi"}) names.push_back(path + ext);
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1)) {
    const std::string stem = path.substr(0, dot);
    for (const char* ext : {".bai", ".csi", ".crai", ".fai"})
      if (stem + ext != path) names.push_back(stem + ext);
  }
  return names;
}

std::string foreignInStickyFolder(const std::string& path) {
  struct stat st, dir;
  if (::lstat(path.c_str(), &st) != 0 || st.st_uid == ::geteuid() || ::geteuid() == 0) return std::string();
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  if (::stat(folder.c_str(), &dir) != 0 || !(dir.st_mode & S_ISVTX) || dir.st_uid == ::geteuid()) return std::string();
  return folder;
}

int outputFileProblem(const std::string& path) {
  if (path.empty()) return ENOENT;
  if (path == "-") return 0;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (!S_ISREG(st.st_mode)) return ::access(path.c_str(), W_OK) == 0 ? 0 : errno;
  }
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  if (::stat(dir.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  if (::access(dir.c_str(), W_OK | X_OK) != 0) return errno;
  // The temporary name, the lock and the shard folder beside the output are longer
  // than the name itself.
  const size_t base = slash == std::string::npos ? path.size() : path.size() - slash - 1;
  const long nameMax = ::pathconf(dir.c_str(), _PC_NAME_MAX);
  if (base + kOutputNameRoom > static_cast<size_t>(nameMax > 0 ? nameMax : NAME_MAX)) return ENAMETOOLONG;
  if (path.size() + kOutputNameRoom >= PATH_MAX) return ENAMETOOLONG;
  return 0;
}

// ------------------------------------------------------------------ output names

namespace {

struct HeldName {
  std::string lock;
  int fd;
};
std::mutex heldMutex;
std::vector<HeldName> heldNames;

void releaseLocked() {
  {
    std::lock_guard<std::mutex> lock(trackMutex);
    manifestFds().clear();
  }
  // Removed while still locked: a run that opens the name after this finds a new file.
  for (const HeldName& h : heldNames) {
    ::unlink(h.lock.c_str());
    forgetRunFile(h.lock);
    ::close(h.fd);
  }
  heldNames.clear();
}

std::string readAll(int fd) {
  std::string text;
  char buf[65536];
  off_t at = 0;
  for (;;) {
    const ssize_t n = ::pread(fd, buf, sizeof buf, at);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
    at += n;
  }
  return text;
}

// The process id on the first line of a lock file, or "unknown".
std::string holderIn(const std::string& text) {
  std::string pid;
  for (size_t i = 0; i < text.size() && i < 20 && text[i] >= '0' && text[i] <= '9'; ++i) pid += text[i];
  return pid.empty() ? "unknown" : pid;
}
std::string holderOf(int fd) {
  char buf[32] = {0};
  const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
  return holderIn(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0));
}

std::string userName(uid_t uid) {
  passwd pw;
  passwd* found = nullptr;
  char buf[4096];
  if (::getpwuid_r(uid, &pw, buf, sizeof buf, &found) == 0 && found) return found->pw_name;
  return std::to_string(uid);
}

std::string lockHead(const std::string& path, const std::string& lockPath) {
  return "Cannot hold the output name " + path + ": its lock file " + lockPath;
}

// Why the open lock file `fd` (stat `st`) cannot be this run's, or empty when it can.
// Another user's lock is told from a run of theirs holding it.
std::string foreignLock(const std::string& path, const std::string& lockPath, int fd, const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return lockHead(path, lockPath) + " is not a regular file";
  if (st.st_uid != ::geteuid()) {
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK)
      return path + " is being written by process " + holderOf(fd) + " of user " + userName(st.st_uid);
    return lockHead(path, lockPath) + " belongs to user " + userName(st.st_uid) +
           ", whose run has ended; only that user can remove it";
  }
  // A second name of the file would let a lock truncate a file that lives on elsewhere.
  if (st.st_nlink != 1) return lockHead(path, lockPath) + " has other names (hard links)";
  return std::string();
}

// Why the lock file could not be opened with `err`.
std::string lockOpenProblem(const std::string& path, const std::string& lockPath, int err) {
  if (err == ELOOP) return lockHead(path, lockPath) + " is a symbolic link, which is never followed";
  if (err == EISDIR) return lockHead(path, lockPath) + " is a directory";
  if (err == EACCES || err == EPERM) {
    // Somebody else's lock in a shared folder: say whose, and whether it is held.
    const int fd = ::open(lockPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      struct stat st;
      std::string why = ::fstat(fd, &st) == 0 ? foreignLock(path, lockPath, fd, st) : std::string();
      ::close(fd);
      if (!why.empty()) return why;
    }
  }
  return lockHead(path, lockPath) + " cannot be opened: " + std::strerror(err);
}

std::string unescapeName(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      ++i;
      out += text[i] == 'n' ? '\n' : text[i];
    } else {
      out += text[i];
    }
  }
  return out;
}

struct Leftovers {
  int files = 0;
  int folders = 0;
  long long bytes = 0;
  // Why nothing was removed although the list named something, or empty.
  std::string untouched;
};

// "<dev>:<ino>" of a folder, or empty.
std::string folderIdentity(int dirFd) {
  struct stat st;
  if (dirFd < 0 || ::fstat(dirFd, &st) != 0) return std::string();
  return std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" +
         std::to_string(static_cast<unsigned long long>(st.st_ino));
}

std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

std::string realFolder(const std::string& folder) {
  char buf[PATH_MAX];
  return ::realpath(folder.c_str(), buf) ? std::string(buf) : std::string();
}

// A job folder's name: "job<pid>" (the last release) or "job<pid>.<host tag>.<random>".
bool jobFolderName(const std::string& name) {
  if (name.compare(0, 3, "job") != 0 || name.size() < 4) return false;
  size_t i = 3;
  while (i < name.size() && name[i] >= '0' && name[i] <= '9') ++i;
  if (i == 3) return false;
  if (i == name.size()) return true;
  for (size_t k = i; k < name.size(); ++k)
    if (!std::isxdigit(static_cast<unsigned char>(name[k])) && name[k] != '.') return false;
  return name[i] == '.';
}

// A folder the list's names may be removed from, opened without following a link.
struct Root {
  std::string real;  // its resolved path
  int fd;
};

// Walks `rest` ("a/b/name") from `fd` without following any link and removes its last
// part: a file (this user's) or, with `folder`, an empty folder of this user's.
bool removeBeneath(int fd, const std::string& rest, bool folder, Leftovers& out) {
  int at = fd;
  size_t from = 0;
  bool ok = false;
  for (;;) {
    const size_t slash = rest.find('/', from);
    const std::string part = rest.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
    if (part.empty() || part == "." || part == "..") break;
    if (slash == std::string::npos) {
      struct stat st;
      if (::fstatat(at, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid != ::geteuid()) break;
      if (folder != S_ISDIR(st.st_mode)) break;
      if (::unlinkat(at, part.c_str(), folder ? AT_REMOVEDIR : 0) == 0) {
        ok = true;
        if (folder) {
          ++out.folders;
        } else {
          ++out.files;
          if (S_ISREG(st.st_mode)) out.bytes += st.st_size;
        }
      }
      break;
    }
    const int next = ::openat(at, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (at != fd) ::close(at);
    at = next;
    if (at < 0) break;
    from = slash + 1;
  }
  if (at != fd && at >= 0) ::close(at);
  return ok;
}

// Removes what the run whose lock file held `text` made and left behind when it was
// killed: its uniquely named files, the files named after one of them or lying in a
// folder it made, then those folders once empty (a folder still holding a file of
// somebody else's stays). A list is trusted only where it was made and only for what a
// run makes: names in the lock's own folder and in the run's job folder, never through
// a link, this user's only; a lock copied from another folder, or one whose process is
// still running, removes nothing. A last line cut short by the kill is not trusted.
Leftovers removeLeftovers(const std::string& text, const std::string& ownLock, int lockDirFd) {
  std::vector<std::string> unique, derived, folders, locks;
  size_t at = text.find('\n');
  const std::string first = text.substr(0, at);
  while (at != std::string::npos) {
    const size_t end = text.find('\n', at + 1);
    if (end == std::string::npos) break;
    const std::string line = text.substr(at + 1, end - at - 1);
    at = end;
    if (line.size() < 3 || line[1] != ' ' || line[2] != '/') continue;
    const std::string name = unescapeName(line.substr(2));
    if (line[0] == static_cast<char>(Made::kUniqueFile)) unique.push_back(name);
    else if (line[0] == static_cast<char>(Made::kDerivedFile)) derived.push_back(name);
    else if (line[0] == static_cast<char>(Made::kDirectory)) folders.push_back(name);
    else if (line[0] == static_cast<char>(Made::kLock) && name != ownLock) locks.push_back(name);
  }
  Leftovers out;
  if (unique.empty() && derived.empty() && folders.empty() && locks.empty()) return out;
  const std::string deadPid = holderIn(text);
  // "<pid> <host tag> <folder identity>": where and on which machine the lock was made.
  std::string tag, made;
  {
    const size_t a = first.find(' ');
    const size_t b = a == std::string::npos ? std::string::npos : first.find(' ', a + 1);
    if (b != std::string::npos) {
      tag = first.substr(a + 1, b - a - 1);
      made = first.substr(b + 1);
    }
  }
  if (!made.empty() && made != folderIdentity(lockDirFd)) {
    out.untouched = "it was made in another folder and copied here";
    return out;
  }
  if ((tag.empty() || tag == runHostTag()) && deadPid != "unknown") {
    const long pid = std::strtol(deadPid.c_str(), nullptr, 10);
    if (pid > 0 && pid != ::getpid() && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM)) {
      out.untouched = "process " + deadPid + " is still running";
      return out;
    }
  }
  const std::string lockFolder = realFolder(folderOf(ownLock));
  if (lockFolder.empty()) return out;
  std::vector<Root> roots{{lockFolder, lockDirFd}};
  // Job folders and the folders the run made beside its outputs are roots too.
  for (const std::string& d : folders) {
    const std::string parent = realFolder(folderOf(d));
    const std::string base = d.substr(d.rfind('/') + 1);
    if (parent.empty() || base.empty() || base == "." || base == "..") continue;
    if (parent != lockFolder && !jobFolderName(base)) continue;
    const int fd = ::open(d.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st;
    if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()) {
      ::close(fd);
      continue;
    }
    roots.push_back({parent + "/" + base, fd});
  }
  // The part of `p` beneath a root, walked from that root's descriptor; -1 when `p`
  // lies in none.
  auto beneath = [&roots](const std::string& p, std::string& rest) -> int {
    const std::string parent = realFolder(folderOf(p));
    if (parent.empty()) return -1;
    const std::string real = parent + "/" + p.substr(p.rfind('/') + 1);
    const Root* best = nullptr;
    for (const Root& r : roots)
      if (real.size() > r.real.size() + 1 && real.compare(0, r.real.size(), r.real) == 0 && real[r.real.size()] == '/' &&
          (!best || r.real.size() > best->real.size()))
        best = &r;
    if (!best) return -1;
    rest = real.substr(best->real.size() + 1);
    return best->fd;
  };
  auto removeFile = [&](const std::string& p) {
    std::string rest;
    const int fd = beneath(p, rest);
    if (fd >= 0) removeBeneath(fd, rest, false, out);
  };
  for (const std::string& p : unique) removeFile(p);
  auto startsWith = [](const std::string& p, const std::string& prefix, bool folder) {
    return p.size() > prefix.size() && p.compare(0, prefix.size(), prefix) == 0 && (!folder || p[prefix.size()] == '/');
  };
  for (const std::string& p : derived) {
    bool madeUnder = false;
    for (const std::string& u : unique) madeUnder = madeUnder || startsWith(p, u, false);
    for (const std::string& d : folders) madeUnder = madeUnder || startsWith(p, d, true);
    if (madeUnder) removeFile(p);
  }
  // The run's other lock files in this folder, where nobody has taken them over since:
  // locked (as a release does) and removed while locked, so that a run opening one
  // meanwhile finds its lock on a name nobody sees and takes the name anew. Locks in
  // other folders are left to the runs that take them over there.
  for (const std::string& l : locks) {
    if (realFolder(folderOf(l)) != lockFolder) continue;
    const std::string base = l.substr(l.rfind('/') + 1);
    const int fd = ::openat(lockDirFd, base.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1 &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 && holderOf(fd) == deadPid && ::unlinkat(lockDirFd, base.c_str(), 0) == 0)
      ++out.files;
    ::close(fd);
  }
  // Inner folders first.
  std::sort(folders.begin(), folders.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& d : folders) {
    std::string rest;
    const std::string parent = realFolder(folderOf(d));
    const std::string base = d.substr(d.rfind('/') + 1);
    bool done = false;
    // A root itself is removed from its parent, still never through a link.
    for (const Root& r : roots)
      if (r.fd != lockDirFd && !parent.empty() && r.real == parent + "/" + base) {
        const int pfd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (pfd >= 0) {
          removeBeneath(pfd, base, true, out);
          ::close(pfd);
        }
        done = true;
        break;
      }
    if (!done) {
      const int fd = beneath(d, rest);
      if (fd >= 0) removeBeneath(fd, rest, true, out);
    }
  }
  for (const Root& r : roots)
    if (r.fd != lockDirFd) ::close(r.fd);
  return out;
}

std::string sizeText(long long bytes) {
  char buf[32];
  if (bytes >= 1024LL * 1024 * 1024) std::snprintf(buf, sizeof buf, "%.1f GB", bytes / (1024.0 * 1024 * 1024));
  else if (bytes >= 1024 * 1024) std::snprintf(buf, sizeof buf, "%.1f MB", bytes / (1024.0 * 1024));
  else if (bytes >= 1024) std::snprintf(buf, sizeof buf, "%.1f kB", bytes / 1024.0);
  else std::snprintf(buf, sizeof buf, "%lld bytes", bytes);
  return buf;
}

}  // namespace

std::string runHostTag() {
  static const std::string tag = [] {
    // The machine, its boot and the PID namespace: a process id means something only
    // where all three agree.
    std::string host;
    char name[256] = {0};
    if (::gethostname(name, sizeof name - 1) == 0) host = name;
    if (std::FILE* f = std::fopen("/proc/sys/kernel/random/boot_id", "r")) {
      char boot[64] = {0};
      if (std::fgets(boot, sizeof boot, f)) host += boot;
      std::fclose(f);
    }
    struct stat ns;
    if (::stat("/proc/self/ns/pid", &ns) == 0) host += std::to_string(static_cast<unsigned long long>(ns.st_ino));
    uint32_t h = 2166136261u;
    for (unsigned char c : host) h = (h ^ c) * 16777619u;
    char text[16];
    std::snprintf(text, sizeof text, "%08x", h);
    return std::string(text);
  }();
  return tag;
}

std::string outputLockPath(const std::string& path) {
  const std::string name = resolvedName(path);
  const size_t slash = name.rfind('/');
  return slash == std::string::npos ? "." + name + ".lock"
                                    : name.substr(0, slash + 1) + "." + name.substr(slash + 1) + ".lock";
}

std::vector<std::string> holdOutputNames(const std::vector<std::string>& paths) {
  std::vector<std::string> notes;
  std::lock_guard<std::mutex> lock(heldMutex);
  if (heldNames.empty()) {
    // Relative names are listed against the folder the run works in now.
    char cwd[PATH_MAX];
    std::lock_guard<std::mutex> tracked(trackMutex);
    manifestCwd() = ::getcwd(cwd, sizeof cwd) ? cwd : ".";
  }
  auto refuse = [](const std::string& why) {
    releaseLocked();
    throw std::runtime_error(why);
  };
  for (const std::string& path : paths) {
    if (path.empty() || path == "-" || specialWriteTarget(path)) continue;
    const std::string lockPath = outputLockPath(path);
    bool held = false;
    for (const HeldName& h : heldNames) held = held || h.lock == lockPath;
    if (held) continue;
    // The lock file is listed before it can exist, so that no stop falls between.
    if (!track(lockPath, false, Made::kNone)) break;
    for (int attempt = 0;; ++attempt) {
      // Never through a link, never blocking on a FIFO planted at the name: a lock
      // file is truncated, and a predictable name in a shared folder is a trap.
      const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
      if (fd < 0) {
        const int err = errno;
        forgetRunFile(lockPath);
        refuse(lockOpenProblem(path, lockPath, err));
      }
      struct stat byFd;
      if (::fstat(fd, &byFd) != 0) {
        const int err = errno;
        ::close(fd);
        forgetRunFile(lockPath);
        refuse(lockHead(path, lockPath) + " cannot be read: " + std::strerror(err));
      }
      const std::string foreign = foreignLock(path, lockPath, fd, byFd);
      if (!foreign.empty()) {
        ::close(fd);
        forgetRunFile(lockPath);
        refuse(foreign);
      }
      if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        const std::string holder = holderOf(fd);
        ::close(fd);
        forgetRunFile(lockPath);
        if (err == EWOULDBLOCK) refuse(path + " is being written by process " + holder);
        refuse(lockHead(path, lockPath) + " cannot be locked: " + std::strerror(err));
      }
      // Locked: but the file may have been removed by its last holder between the open
      // and the lock; then this lock is on a name nobody sees, so take the new one.
      struct stat byName;
      if (::lstat(lockPath.c_str(), &byName) != 0 || byFd.st_dev != byName.st_dev || byFd.st_ino != byName.st_ino) {
        ::close(fd);
        if (attempt < 100) continue;
        forgetRunFile(lockPath);
        refuse(lockHead(path, lockPath) + " keeps being replaced by another process");
      }
      // A lock file nobody holds that still has content is that of a run killed
      // before it could remove it: what that run listed in it is its leftovers.
      const std::string left = readAll(fd);
      const int lockDir = ::open(folderOf(lockPath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (!left.empty()) {
        const Leftovers l = removeLeftovers(left, lockPath, lockDir);
        if (l.files > 0 || l.folders > 0)
          notes.push_back("Removed what process " + holderOf(fd) + ", which ended without finishing " + path +
                          ", left: " + std::to_string(l.files) + (l.files == 1 ? " file" : " files") + " (" +
                          sizeText(l.bytes) + ") and " + std::to_string(l.folders) +
                          (l.folders == 1 ? " folder" : " folders"));
        else if (!l.untouched.empty())
          notes.push_back("Took over the lock file " + lockPath + " of " + path + " and removed nothing it names: " +
                          l.untouched);
      }
      // Where and by whom the lock is made, so that a copy of it elsewhere, or one
      // read in another PID namespace or on another machine, is told from a leftover.
      const std::string pid =
          std::to_string(::getpid()) + " " + runHostTag() + " " + folderIdentity(lockDir) + "\n";
      if (lockDir >= 0) ::close(lockDir);
      if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
        // Held all the same; only the message of a refused run will lack the number.
      }
      // From here on every name the run makes is appended to the list (O_APPEND is
      // set now rather than at the open, so that the process id goes first).
      ::fcntl(fd, F_SETFL, (::fcntl(fd, F_GETFL) | O_APPEND) & ~O_NONBLOCK);
      heldNames.push_back({lockPath, fd});
      {
        std::lock_guard<std::mutex> tracked(trackMutex);
        manifestFds().push_back(fd);
        // Every list names every lock, this one included, so that whichever a later
        // run takes over it can remove the others.
        const std::string self = manifestLine(Made::kLock, lockPath.c_str());
        for (int other : manifestFds())
          if (::write(other, self.data(), self.size()) != static_cast<ssize_t>(self.size())) continue;
        for (const HeldName& h : heldNames)
          if (h.fd != fd) {
            const std::string line = manifestLine(Made::kLock, h.lock.c_str());
            if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) break;
          }
      }
      break;
    }
  }
  return notes;
}

void releaseOutputNames() {
  std::lock_guard<std::mutex> lock(heldMutex);
  releaseLocked();
}

// ------------------------------------------------------------------ OutputFile

namespace {

// The symbolic link `link` to a regular file, resolved; empty when it is none.
std::string linkedFile(const std::string& link) {
  struct stat lst, st;
  if (::lstat(link.c_str(), &lst) != 0 || !S_ISLNK(lst.st_mode) || ::stat(link.c_str(), &st) != 0 ||
      !S_ISREG(st.st_mode))
    return std::string();
  char resolved[PATH_MAX];
  return ::realpath(link.c_str(), resolved) ? std::string(resolved) : std::string();
}

// Where a file named after an output goes: an output that is a symbolic link is
// written at its target, so its index ("out.bam.bai", "out.bai") goes beside that
// target too, where readers of the file look for it.
std::string besideLinkTarget(const std::string& path) {
  struct stat lst;
  if (::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) return path;
  for (const char* ext : {".tbi", ".idx", ".bai", ".csi", ".crai", ".fai", ".gzi"}) {
    const size_t n = std::strlen(ext);
    if (path.size() <= n || path.compare(path.size() - n, n, ext) != 0) continue;
    const std::string stem = path.substr(0, path.size() - n);
    std::string target = linkedFile(stem);
    if (!target.empty()) return target + ext;
    // "out.bai" beside "out.bam": the link is the name with some extension.
    if (std::strcmp(ext, ".tbi") == 0 || std::strcmp(ext, ".idx") == 0 || std::strcmp(ext, ".gzi") == 0) continue;
    for (const char* data : {".bam", ".cram", ".fa", ".fasta"}) {
      target = linkedFile(stem + data);
      if (target.empty()) continue;
      const size_t dot = target.rfind('.');
      const size_t tslash = target.rfind('/');
      if (dot == std::string::npos || (tslash != std::string::npos && dot < tslash)) continue;
      return target.substr(0, dot) + ext;
    }
  }
  return path;
}

}  // namespace

OutputFile::OutputFile(const std::string& path) : path_(path), target_(path), writePath_(path) {
  if (path.empty() || path == "-") return;
  target_ = besideLinkTarget(path);
  if (guardArmed.load(std::memory_order_relaxed) && !specialWriteTarget(path) && !trackedFile(path) &&
      !declaredOutput(path))
    refuseWrite(path, "but the run declared no such output");
  struct stat st;
  mode_t mode = 0;
  if (::stat(target_.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return;  // FIFO, device, socket: written in place
    mode = st.st_mode & 07777;
    struct stat lst;
    if (::lstat(target_.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
      char resolved[PATH_MAX];
      if (::realpath(target_.c_str(), resolved)) target_ = resolved;
    }
  } else {
    mode = newFileMode();
  }
  const size_t slash = target_.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : target_.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? target_ : target_.substr(slash + 1);
  std::string temp = dir + "." + name + ".XXXXXX";
  std::vector<char> buf(temp.begin(), temp.end());
  buf.push_back('\0');
  const int fd = createTrackedFile(buf.data(), 0);
  if (fd < 0) {
    const int err = errno;
    throw std::runtime_error(formatError("Failed to create output file %s: %s\n", path.c_str(),
                                         err == ECANCELED ? "the run is ending" : std::strerror(err)));
  }
  writePath_ = buf.data();
  ::fchmod(fd, mode);
  ::close(fd);
  direct_ = false;
}

OutputFile::~OutputFile() { discard(); }

OutputFile::OutputFile(OutputFile&& o) noexcept
    : path_(std::move(o.path_)),
      target_(std::move(o.target_)),
      writePath_(std::move(o.writePath_)),
      direct_(o.direct_) {
  o.direct_ = true;
}

OutputFile& OutputFile::operator=(OutputFile&& o) noexcept {
  if (this != &o) {
    discard();
    path_ = std::move(o.path_);
    target_ = std::move(o.target_);
    writePath_ = std::move(o.writePath_);
    direct_ = o.direct_;
    o.direct_ = true;
  }
  return *this;
}

void OutputFile::commit(const std::vector<std::string>& stale) {
  if (direct_) return;
  std::vector<std::string> staleNames;
  for (const std::string& n : stale) staleNames.push_back(besideLinkTarget(n));
  PendingCommit c{writePath_, target_, staleNames};
  direct_ = true;  // from here on the temporary file is no longer this object's
  {
    std::lock_guard<std::mutex> lock(commitMutex);
    if (transactionOpen) {
      pendingCommits.push_back(std::move(c));
      return;
    }
  }
  renameInto(c);
}

void OutputFile::discard() {
  if (direct_) return;
  direct_ = true;
  ::unlink(writePath_.c_str());
  forgetRunFile(writePath_);
}

int outputReplaceProblem(const std::string& path) {
  struct stat st;
  // The run replaces the file where the user could only have written it, or not even
  // that: a file the user may not write is refused as a writer opening it is.
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), W_OK) != 0) return errno;
  // Another user's file (the output, or an index of it that the run replaces or
  // removes) in a sticky folder can be replaced by its owner only.
  std::vector<std::string> names = indexFilesOf(path);
  names.insert(names.begin(), path);
  for (const std::string& name : names)
    if (!foreignInStickyFolder(name).empty()) return EPERM;
  return 0;
}

std::string outputOwnerProblem(const std::string& path) {
  std::vector<std::string> names = indexFilesOf(path);
  names.insert(names.begin(), path);
  for (const std::string& name : names) {
    const std::string sticky = foreignInStickyFolder(name);
    struct stat st;
    if (!sticky.empty() && ::lstat(name.c_str(), &st) == 0)
      return "the file " + name + " belongs to user " + userName(st.st_uid) + " and lies in the sticky folder " +
             sticky + ", where only its owner may replace it";
  }
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(path.c_str(), W_OK) == 0)
    return std::string();
  if (st.st_uid != ::geteuid())
    return "the file " + path + " belongs to user " + userName(st.st_uid) + ", who has not let you write it";
  return "the file " + path + " is read-only; make it writable (chmod u+w) or remove it to replace it";
}

std::string outputFolderProblem(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0 || path.find("://") != std::string::npos) return std::string();
  const std::string folder = path.substr(0, slash);
  struct stat st;
  if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? std::string() : "the folder " + folder + " is no folder";
  return errno == ENOTDIR ? "the folder " + folder + " is no folder" : "the folder " + folder + " does not exist";
}

}  // namespace galvorin
