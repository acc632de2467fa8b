/*
 * Checks made around opening an indexed input: whether it can be read by region at all, whether
 * its index is older than it, and whether its BGZF data has its closing block. The path and age
 * checks use only names and stat; the two tail checks open the file and compare its last bytes.
 * Failures to stat or open are not reported here.
 */
#include "readdata/stream/index_guard.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <memory>
#include <mutex>
#include <set>

#include "readdata/stream/bgzf_handle.h"
#include "readdata/stream/io_fields.h"
#include "readdata/stream/io_handle.h"

namespace galvorin {

bool isRemotePath(const std::string& path) {
  return path.compare(0, 5, "s3://") == 0 || path.compare(0, 7, "http://") == 0 ||
         path.compare(0, 8, "https://") == 0;
}

// "-" and remote names are settled before stat, which would look them up as local paths. stat
// follows symbolic links, so a link to a pipe is reported as a pipe.
std::string streamedInputProblem(const std::string& path) {
  static const char kWhy[] = ": driver reads BAM/CRAM and VCF inputs from files with an index";
  if (path == "-") return "- is standard input" + std::string(kWhy);
  if (isRemotePath(path)) return std::string();
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::string();
  if (S_ISFIFO(st.st_mode)) return path + " is a pipe" + kWhy;
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return path + " is a device" + kWhy;
  if (S_ISSOCK(st.st_mode)) return path + " is a socket" + kWhy;
  return std::string();
}

// Equal times do not count as older. The result is true on repeated calls too; only the message is
// limited to the first.
bool warnIfIndexOlder(const std::string& indexPath, const std::string& dataPath) {
  if (isRemotePath(indexPath) || isRemotePath(dataPath)) return false;
  struct stat index, data;
  if (::stat(indexPath.c_str(), &index) != 0 || ::stat(dataPath.c_str(), &data) != 0) return false;
  // Nanoseconds count: an index made right after its file shares its second.
  const bool older = index.st_mtim.tv_sec < data.st_mtim.tv_sec ||
                     (index.st_mtim.tv_sec == data.st_mtim.tv_sec && index.st_mtim.tv_nsec < data.st_mtim.tv_nsec);
  if (!older) return false;
  // Told once per index file: readers that open their file again (a CRAM per walker) say
  // nothing new.
  static std::mutex mutex;
  static std::set<std::string> told;
  std::lock_guard<std::mutex> lock(mutex);
  // The key is the path as spelled, so two spellings of one index are told separately. The lock
  // covers both the lookup and the print.
  if (told.insert(indexPath).second)
    std::fprintf(stderr, "Warning: The index file is older than the data file: %s\n", indexPath.c_str());
  return true;
}

bool warnIfNoEofBlock(const std::string& path) {
  if (isRemotePath(path)) return false;
  // Plain open() rather than open_compressed(), because the block has to be compared as its
  // stored, compressed bytes.
  std::unique_ptr<IOHandle> in(IOHandle::open(path.c_str(), "r"));
  if (!in) return false;  // the open that follows reports it
  const int64_t size = in->size();
  unsigned char tail[sizeof BGZFHandle::kEofBlock];
  if (size < 0) return false;  // a pipe: nothing to probe
  // The size test comes first so that the seek target cannot be negative. A file shorter than the
  // block, a failed seek and a failed read all count as absent and give the warning.
  const bool present = size >= static_cast<int64_t>(sizeof tail) &&
                       in->seek(size - static_cast<int64_t>(sizeof tail), SEEK_SET) >= 0 &&
                       detail::readFully(in.get(), tail, sizeof tail) == static_cast<int64_t>(sizeof tail) &&
                       std::memcmp(tail, BGZFHandle::kEofBlock, sizeof tail) == 0;
  if (!present) std::fprintf(stderr, "Warning: EOF marker is absent in %s; the file may be truncated\n", path.c_str());
  return !present;
}

// The same probe as above, but silent and without the remote test, so a remote name costs the
// requests of an open and a read. An unknown size of -1 fails the first comparison.
bool endsWithEofBlock(const std::string& path) {
  std::unique_ptr<IOHandle> in(IOHandle::open(path.c_str(), "r"));
  if (!in) return false;
  const int64_t size = in->size();
  unsigned char tail[sizeof BGZFHandle::kEofBlock];
  return size >= static_cast<int64_t>(sizeof tail) && in->seek(size - static_cast<int64_t>(sizeof tail), SEEK_SET) >= 0 &&
         detail::readFully(in.get(), tail, sizeof tail) == static_cast<int64_t>(sizeof tail) &&
         std::memcmp(tail, BGZFHandle::kEofBlock, sizeof tail) == 0;
}

}  // namespace galvorin
