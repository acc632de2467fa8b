// The run's temporary job directory (per-shard outputs of the algorithms).
//
// The directory is created new and private to the user under a name no other run
// shares (uniqueJobName); one that exists already is refused, never adopted. It is
// removed with everything in it at the end. Removal never follows symbolic links.
#pragma once

#include <string>

namespace galvorin {

// "job<pid>.<host tag>.<random>": unique across runs, PID namespaces and machines that
// share one temporary folder.
std::string uniqueJobName();

class JobDirectory {
 public:
  JobDirectory() = default;
  ~JobDirectory();  // removes what the run created, like remove()
  JobDirectory(const JobDirectory&) = delete;
  JobDirectory& operator=(const JobDirectory&) = delete;

  // Creates `path`, which must not exist yet. On failure returns false and sets `error` to the system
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
};

}  // namespace galvorin
