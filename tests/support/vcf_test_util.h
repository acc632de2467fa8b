// Small helpers shared by the VCF model and index tests.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "readdata/stream/io_handle.h"
#include "support/run_child.h"
#include "support/temp_dir.h"

namespace galvorin::vcftest {

using testing_support::TempDir;

inline void writeText(const std::string& path, const std::string& text) { testing_support::writeFile(path, text); }

inline std::string readText(const std::string& path) { return testing_support::readFile(path); }

// Opens a file for reading through the stream layer.
inline std::unique_ptr<IOHandle> openRead(const std::string& path) {
  return std::unique_ptr<IOHandle>(IOHandle::open(path.c_str(), "r"));
}

// Writes through the stream layer with `fill`, closes, and returns the text.
template <typename F>
std::string writeVia(const std::string& path, F fill) {
  std::unique_ptr<IOHandle> out(IOHandle::open(path.c_str(), "w"));
  fill(out.get());
  out->close();
  return readText(path);
}

// Output of a shell command, or "" when it fails to run.
inline std::string run(const std::string& cmd, int* status = nullptr) {
  int rc = 0;
  std::string text = testing_support::runCommand(cmd, &rc);
  if (status) *status = rc;
  return text;
}

inline bool haveTool(const char* name) { return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0; }

}  // namespace galvorin::vcftest
