// The text files of the metrics algorithms: the command-line header line, the
// creation of an output under a temporary name that is renamed onto the file's name
// only when everything was written and closed, and the message for an output that
// cannot be created.
#pragma once

#include <cstdio>
#include <string>

#include "base/run_files.h"

namespace galvorin {

struct RunContext;

// "#GalvorinCommandLine: " + the driver command line + " --algo" + " " argv[i] for
// every argument of the group (an empty argument adds nothing after its blank), with
// credentials masked.
std::string metricsHeaderLine(const RunContext* context, int argc, char** argv);

// Creates `path` for writing: `file` takes the temporary name (OutputFile) and the
// returned stream writes to it. On failure returns null with `err` set to the system's
// error number; nothing is left on disk then.
std::FILE* openMetricOutput(const std::string& path, OutputFile& file, int& err);

// "cannot open file " + path + ", " + the system's reason for `err` alone: the text of
// every metrics algorithm for an output that cannot be created (some put their name
// and ": " before it).
std::string cannotOpenText(const std::string& path, int err);

class MetricTextFile {
 public:
  MetricTextFile() = default;
  ~MetricTextFile();
  MetricTextFile(const MetricTextFile&) = delete;
  MetricTextFile& operator=(const MetricTextFile&) = delete;

  // Creates the file under its temporary name; false with errno set on failure.
  bool open(const std::string& path);
  std::FILE* stream() const { return stream_; }
  const std::string& path() const { return file_.path(); }
  bool isOpen() const { return stream_ != nullptr; }
  // Closes the stream; false with errno set when a write or the close failed (the
  // temporary file is then removed).
  bool close();
  // Renames the closed file onto its name.
  void commit() { file_.commit(); }

 private:
  OutputFile file_;
  std::FILE* stream_ = nullptr;
};

}  // namespace galvorin
