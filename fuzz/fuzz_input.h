// Hands a fuzz input to readers that want a file: the bytes go into one anonymous
// in-memory file per process, rewritten for every input, so no disk is touched.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace galvorin {
namespace fuzz {

inline int memoryFile() {
  static const int fd = [] {
    int f = memfd_create("fuzz-input", 0);
    if (f < 0) std::abort();
    return f;
  }();
  return fd;
}

// A path naming the in-memory file, for loaders that open by name.
inline std::string path() { return "/proc/self/fd/" + std::to_string(memoryFile()); }

// Empties the in-memory file, for a caller that writes it through its own handle.
inline void clearInput() {
  if (ftruncate(memoryFile(), 0) != 0) std::abort();
}

// Replaces the in-memory file's contents; returns a fresh descriptor for it at offset
// 0 (the caller's handle owns it).
inline int writeInput(const uint8_t* data, size_t size) {
  const int fd = memoryFile();
  clearInput();
  for (size_t done = 0; done < size;) {
    ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
    if (n <= 0) std::abort();
    done += static_cast<size_t>(n);
  }
  const int copy = open(path().c_str(), O_RDONLY);
  if (copy < 0) std::abort();
  return copy;
}

// A path `name` in a private directory made once per process, for code that writes
// files of its own (the directory is left for the system's temporary-file cleanup).
inline std::string scratchPath(const char* name) {
  static const std::string dir = [] {
    char d[] = "/tmp/galvorin-fuzz.XXXXXX";
    if (!mkdtemp(d)) std::abort();
    return std::string(d);
  }();
  return dir + "/" + name;
}

}  // namespace fuzz
}  // namespace galvorin
