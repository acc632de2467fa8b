// The run's temporary job directory (per-shard outputs of the algorithms).
//
// The directory is created private to the user. When it already exists it is used
// only if it is a real directory (not a symlink) owned by the user and writable by
// nobody else; then only the entries this run added are removed at the end, and the
// directory itself stays. A directory this run created is removed with everything in
// it. Removal never follows symbolic links.
#pragma once

#include <set>
#include <string>

namespace galvorin {

class JobDirectory {
 public:
  JobDirectory() = default;
  ~JobDirectory();  // removes what the run created, like remove()
  JobDirectory(const JobDirectory&) = delete;
  JobDirectory& operator=(const JobDirectory&) = delete;

  // Creates or adopts `path`. On failure returns false and sets `error` to the system
  // error text.
  bool create(const std::string& path, std::string& error);
  // Removes what the run created; failures are ignored. Idempotent.
  void remove();

  const std::string& path() const { return path_; }
  bool createdByUs() const { return created_; }

 private:
  std::string path_;
  bool active_ = false;
  bool created_ = false;
  std::set<std::string> preexisting_;
};

}  // namespace galvorin
