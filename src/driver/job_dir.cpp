#include "driver/job_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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
  if (mkdir(path.c_str(), 0700) == 0) {
    active_ = true;
    created_ = true;
    trackRunDirectory(path);
    return true;
  }
  if (errno != EEXIST) {
    error = strerror(errno);
    return false;
  }
  // An existing directory is trusted only when nobody else could have planted or
  // redirected entries in it.
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    error = strerror(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    error = S_ISLNK(st.st_mode) ? "exists and is a symbolic link" : "exists and is not a directory";
    return false;
  }
  if (st.st_uid != geteuid()) {
    error = "exists and is owned by another user";
    return false;
  }
  if (st.st_mode & (S_IWGRP | S_IWOTH)) {
    error = "exists and is writable by other users";
    return false;
  }
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    error = strerror(errno);
    return false;
  }
  for (const std::string& e : entriesOf(fd)) preexisting_.insert(e);
  close(fd);
  active_ = true;
  created_ = false;
  return true;
}

void JobDirectory::remove() {
  if (!active_) return;
  active_ = false;
  int fd = open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  for (const std::string& e : entriesOf(fd))
    if (!preexisting_.count(e)) removeAt(fd, e.c_str());
  close(fd);
  if (created_) {
    rmdir(path_.c_str());
    forgetRunFile(path_);
  }
}

}  // namespace galvorin
