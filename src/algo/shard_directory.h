// Where an algorithm's engines put their per-shard files until the merger has read
// them: the run's job directory, or, when the run has none, one private directory
// (mode 0700) made beside the algorithm's output, so that a shard file can never take
// (and later remove) the name of a user's file there.
//
// Every shard file is created exclusively under a fresh name (makeTempFile) and listed
// as a run file, so a failing run removes it; one file per shard, never per walker, so
// a walker's next shard cannot reopen a file the merger has not read yet.
//
// Thread-safety: make() and remove() on the algorithm's thread (prepare, finish);
// path() and createFile() from any walker once made.
#pragma once

#include <string>

namespace galvorin {

struct RunContext;

class ShardDirectory {
 public:
  ShardDirectory() = default;
  ~ShardDirectory() { remove(); }
  ShardDirectory(const ShardDirectory&) = delete;
  ShardDirectory& operator=(const ShardDirectory&) = delete;

  // The job directory of `context` when it has one, else a new private directory
  // beside `output`. Throws std::runtime_error naming `algoName` and the directory when
  // it cannot be made.
  void make(const RunContext* context, const std::string& output, const std::string& algoName);
  // Removes the private directory when it is empty (a failing run's leftovers keep it
  // listed for the run's clean-up); the job directory is the driver's. Idempotent.
  void remove();
  // Empty before make().
  const std::string& path() const { return path_; }
  // A fresh, empty file in the directory named after the last component of `base`
  // with "_<seq>_XXXXXX" appended; throws std::runtime_error when it cannot be made.
  std::string createFile(const std::string& base, int seq) const;

 private:
  std::string path_;
  bool own_ = false;
};

}  // namespace galvorin
