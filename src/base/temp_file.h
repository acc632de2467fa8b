// Unique temporary files for shard outputs, sort chunks and other intermediate data.
#pragma once

#include <string>

namespace galvorin {

// A fresh, empty, unique file in `dir` whose name is the last component of `base`
// with "_XXXXXX" inserted before its last `slen` characters. An empty `dir` returns
// `base` unchanged. Throws std::runtime_error (naming the directory and the system
// error) when the file cannot be created, and std::invalid_argument when the name is
// not longer than `slen`. Safe from any thread. The file is tracked as one of the
// run's files (base/run_files.h), so a failing run removes it.
std::string makeTempFile(const std::string& dir, const std::string& base, int slen);

// Where an intermediate file of `path` goes: `tempDir` when there is one, else the
// directory of `path` ("." for a bare name), so that makeTempFile always makes it
// exclusively under a unique name.
std::string scratchDirectory(const std::string& tempDir, const std::string& path);

}  // namespace galvorin
