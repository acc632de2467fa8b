#include "driver/job_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/random.h>
#include <time.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/run_files.h"

namespace galvorin {
namespace {

std::vector<std::string> entriesOf(int fd) {
  std::vector<std::string> names;
  int dup_fd = dup(fd);
  if (dup_fd < 0) return names;
  DIR* d = fdopendir(dup_fd);
  if (!d) {
    close(dup_fd);
    return names;
  }
  while (dirent* e = readdir(d))
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
  closedir(d);
  return names;
}

// Removes the entry `name` of the open directory `dirfd`, recursing through
// descriptors so that a symbolic link is unlinked, never followed.
void removeAt(int dirfd, const char* name) {
  struct stat st;
  if (fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    int fd = openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      for (const std::string& e : entriesOf(fd)) removeAt(fd, e.c_str());
      close(fd);
    }
    unlinkat(dirfd, name, AT_REMOVEDIR);
  } else {
    unlinkat(dirfd, name, 0);
  }
}

}  // namespace

JobDirectory::~JobDirectory() { remove(); }

bool JobDirectory::create(const std::string& path, std::string& error) {
  path_ = path;
  // Never adopted: a folder of this name that exists is another run's (or a trap), and
  // whatever this run removed at its end would then be somebody else's.
  if (mkdir(path.c_str(), 0700) == 0) {
    active_ = true;
    created_ = true;
    trackRunDirectory(path);
    return true;
  }
  error = errno == EEXIST ? "exists already, and a job folder is never shared with another run" : strerror(errno);
  return false;
}

std::string uniqueJobName() {
  // Process ids repeat across PID namespaces (containers) and machines sharing one
  // scratch folder; the host tag and the random part do not.
  unsigned char random[6] = {0};
  size_t got = 0;
  while (got < sizeof random) {
    const ssize_t n = getrandom(random + got, sizeof random - got, 0);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got < sizeof random) {
    // No kernel randomness: the clock and the address space still differ between runs.
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    uint64_t mix = static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(now.tv_sec) << 20) ^
                   reinterpret_cast<uintptr_t>(&now);
    for (unsigned char& r : random) r = static_cast<unsigned char>(mix), mix = mix * 6364136223846793005ull + 1;
  }
  char text[64];
  std::snprintf(text, sizeof text, "job%ld.%s.%02x%02x%02x%02x%02x%02x", static_cast<long>(getpid()), runHostTag().c_str(),
                random[0], random[1], random[2], random[3], random[4], random[5]);
  return text;
}

void JobDirectory::remove() {
  if (!active_) return;
  active_ = false;
  int fd = open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  for (const std::string& e : entriesOf(fd)) removeAt(fd, e.c_str());
  close(fd);
  if (created_) {
    rmdir(path_.c_str());
    forgetRunFile(path_);
  }
}

}  // namespace galvorin
