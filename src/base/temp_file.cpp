#include "base/temp_file.h"

#include <errno.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "base/error_catalog.h"
#include "base/run_files.h"

namespace galvorin {

std::string makeTempFile(const std::string& dir, const std::string& base, int slen) {
  if (dir.empty()) return base;
  size_t slash = base.rfind('/');
  std::string name = slash == std::string::npos ? base : base.substr(slash + 1);
  if (slen < 0 || name.size() <= static_cast<size_t>(slen))
    throw std::invalid_argument(formatError("Temporary file name %s must be longer than its suffix of %d characters\n",
                                            base.c_str(), slen));
  std::string path = dir + "/" + name.substr(0, name.size() - slen) + "_XXXXXX" + name.substr(name.size() - slen);
  std::vector<char> buf(path.begin(), path.end());
  buf.push_back('\0');
  int fd = createTrackedFile(buf.data(), slen);
  if (fd < 0) {
    // Falling back to the base name would let shard output overwrite a user file.
    const int err = errno;
    throw std::runtime_error(formatError("Failed to create temporary file in directory %s: %s\n", dir.c_str(),
                                         err == ECANCELED ? "the run is ending" : strerror(err)));
  }
  close(fd);
  return std::string(buf.data());
}

std::string scratchDirectory(const std::string& tempDir, const std::string& path) {
  if (!tempDir.empty()) return tempDir;
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace galvorin
