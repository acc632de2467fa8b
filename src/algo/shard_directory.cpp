/*
 * Settles where a run's shard files go and makes uniquely named files there. make() fixes the path
 * and whether this object owns the directory; createFile() only reads that path, and remove()
 * deletes only an owned directory, so a borrowed job directory is left alone.
 */
#include "algo/shard_directory.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "algo/algo.h"
#include "base/run_files.h"
#include "base/temp_file.h"

namespace galvorin {

void ShardDirectory::make(const RunContext* context, const std::string& output, const std::string& algoName) {
  remove();
  if (context && !context->temp_dir.empty()) {
    path_ = context->temp_dir;
    return;
  }
  const size_t slash = output.rfind('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : output.substr(0, slash));
  std::string base = slash == std::string::npos ? output : output.substr(slash + 1);
  if (base.empty() || base == "-") base = "stdout";
  std::string pattern = dir + "/." + base + ".shards.XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  // mkdtemp writes the chosen name over the X's, so it needs a writable, NUL-terminated copy;
  // "out/a.vcf" gives "out/.a.vcf.shards." plus six characters.
  if (!mkdtemp(buf.data())) {
    // Saved first, since building the message may change errno.
    const int err = errno;
    throw std::runtime_error(algoName + ": failed to create a temporary directory in " + dir + ": " +
                             std::strerror(err));
  }
  path_ = buf.data();
  own_ = true;
  if (!trackRunDirectory(path_)) {
    rmdir(path_.c_str());
    own_ = false;
    throw std::runtime_error(algoName + ": the run is ending");
  }
}

void ShardDirectory::remove() {
  if (!own_) return;
  own_ = false;
  // When rmdir fails, the path stays listed as a run file.
  if (rmdir(path_.c_str()) == 0) forgetRunFile(path_);
}

std::string ShardDirectory::createFile(const std::string& base, int seq) const {
  const size_t slash = base.rfind('/');
  const std::string name = (slash == std::string::npos ? base : base.substr(slash + 1)) + "_" + std::to_string(seq);
  // An empty directory would hand back the bare name without creating anything.
  return makeTempFile(path_.empty() ? std::string(".") : path_, name, 0);
}

}  // namespace galvorin
