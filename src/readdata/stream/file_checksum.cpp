/*
 * Computes CRC-32 values of files by splitting them into byte ranges, checksumming each range
 * separately and joining the results in file order with crc32_combine. Both public functions open
 * the path through Fd, take the size once from fstat and hand ranges to stretchCrc. The whole-file
 * variant spreads adjoining ranges over threads that share one descriptor; the sampled one reads
 * its ranges in turn on the calling thread.
 */
#include "readdata/stream/file_checksum.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <vector>

#include "readdata/stream/crc32.h"

namespace galvorin {
namespace {

struct Fd {
  int fd;
  explicit Fd(const std::string& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The CRC of [from, to) of `fd`, read in blocks; false on a read error or a file
// shorter than `to`.
bool stretchCrc(int fd, int64_t from, int64_t to, uint32_t* crc, int* error) {
  constexpr size_t kBlock = 1 << 20;
  std::vector<unsigned char> buffer(kBlock);
  uint32_t sum = 0;
  for (int64_t at = from; at < to;) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(kBlock, to - at));
    // pread takes its own offset and leaves the descriptor's position alone, so several readers
    // can use one fd at once.
    const ssize_t got = ::pread(fd, buffer.data(), want, at);
    if (got < 0 && errno == EINTR) continue;
    // A return of 0 means the file ended before `to`; that sets no errno, hence EIO. Short reads
    // simply advance `at`.
    if (got <= 0) {
      *error = got < 0 ? errno : EIO;
      return false;
    }
    // A fresh CRC of each block takes the folding path; joining costs a few dozen
    // operations a block.
    sum = static_cast<uint32_t>(
        ::crc32_combine(sum, crc32_fast(0, buffer.data(), static_cast<unsigned>(got)), static_cast<z_off_t>(got)));
    at += got;
  }
  *crc = sum;
  return true;
}

}  // namespace

bool wholeFileCrc32(const std::string& path, int threads, uint32_t* crc) {
  Fd in(path);
  struct stat st;
  if (in.fd < 0 || ::fstat(in.fd, &st) != 0) return false;
  const int64_t size = st.st_size;
  // Stretches of at least 64 MiB: below that one reader is as fast.
  const int64_t most = std::max<int64_t>(1, size / (int64_t{64} << 20));
  const int n = static_cast<int>(std::max<int64_t>(1, std::min<int64_t>(std::max(threads, 1), most)));
  std::vector<uint32_t> sums(n, 0);
  std::vector<int64_t> lengths(n, 0);
  std::vector<int> errors(n, 0);
  // char rather than bool: vector<bool> packs its flags into shared words, which concurrent
  // readers could not write independently.
  std::vector<char> ok(n, 0);
  auto work = [&](int i) {
    // Each end equals the next start, so rounding leaves no gap: 200 bytes over n = 3 gives 0-66,
    // 66-133 and 133-200.
    const int64_t from = size * i / n, to = size * (i + 1) / n;
    lengths[i] = to - from;
    ok[i] = stretchCrc(in.fd, from, to, &sums[i], &errors[i]);
  };
  std::vector<std::thread> readers;
  for (int i = 1; i < n; ++i) readers.emplace_back(work, i);
  work(0);
  for (std::thread& t : readers) t.join();
  uint32_t sum = 0;
  for (int i = 0; i < n; ++i) {
    if (!ok[i]) {
      // errno is per thread, so a reader's code is carried over in errors[i]; the earliest failed
      // stretch wins.
      errno = errors[i];
      return false;
    }
    sum = static_cast<uint32_t>(::crc32_combine(sum, sums[i], static_cast<z_off_t>(lengths[i])));
  }
  *crc = sum;
  return true;
}

bool sampledFileCrc32(const std::string& path, uint32_t* crc) {
  Fd in(path);
  struct stat st;
  if (in.fd < 0 || ::fstat(in.fd, &st) != 0) return false;
  const int64_t size = st.st_size;
  constexpr int64_t kEdge = 65536, kSample = 4096, kSamples = 16;
  std::vector<std::pair<int64_t, int64_t>> stretches;
  // Up to 196608 bytes the samples would cover everything anyway, so the file is read whole; above
  // that they cannot overlap.
  if (size <= 2 * kEdge + kSamples * kSample) {
    stretches.emplace_back(0, size);
  } else {
    stretches.emplace_back(0, kEdge);
    const int64_t inner = size - 2 * kEdge;
    for (int64_t i = 0; i < kSamples; ++i) {
      // For 1000000 bytes, i = 0 starts at 65536 and i = 15 at 930368, ending at 934464, exactly
      // where the tail stretch begins.
      const int64_t at = kEdge + (inner - kSample) * i / (kSamples - 1);
      stretches.emplace_back(at, at + kSample);
    }
    stretches.emplace_back(size - kEdge, size);
  }
  uint32_t sum = 0;
  for (const auto& [from, to] : stretches) {
    uint32_t part = 0;
    int error = 0;
    if (!stretchCrc(in.fd, from, to, &part, &error)) {
      errno = error;
      return false;
    }
    sum = static_cast<uint32_t>(::crc32_combine(sum, part, static_cast<z_off_t>(to - from)));
  }
  *crc = sum;
  return true;
}

}  // namespace galvorin
