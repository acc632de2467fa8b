// Small helpers shared by the VCF model and index tests.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "readdata/iohandle.h"

namespace galvorin::vcftest {

// A private temporary directory removed with everything in it.
class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/vcftest_XXXXXX";
    char* made = ::mkdtemp(&tmpl[0]);
    if (made) path_ = made;
  }
  ~TempDir() {
    if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
  }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline void writeText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string readText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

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
  std::string text;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return text;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  int rc = ::pclose(p);
  if (status) *status = rc;
  return text;
}

inline bool haveTool(const char* name) { return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0; }

}  // namespace galvorin::vcftest
