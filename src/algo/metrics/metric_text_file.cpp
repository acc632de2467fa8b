#include "algo/metrics/metric_text_file.h"

#include <errno.h>

#include <cstring>
#include <stdexcept>

#include "algo/algo.h"
#include "base/header_text.h"
#include "base/run_files.h"
#include "base/text.h"

namespace galvorin {

std::string metricsHeaderLine(const RunContext* context, int argc, char** argv) {
  std::string header = "#GalvorinCommandLine: ";
  if (context) header += context->cmdline;
  header += " --algo";
  for (int i = 0; i < argc; ++i) {
    header += ' ';
    if (argv[i]) header += argv[i];
  }
  return headerCommandLine(header);
}

std::FILE* openMetricOutput(const std::string& path, OutputFile& file, int& err) {
  err = 0;
  errno = 0;
  try {
    file = OutputFile(path);
  } catch (const std::runtime_error&) {
    // OutputFile's text names the file and the reason; our message wants the reason
    // alone, so take the errno of the failed creation, which its exception
    // leaves in place (nothing on the throw path sets errno).
    err = errno ? errno : EIO;
    return nullptr;
  }
  std::FILE* stream = openWriteStream(file.writePath(), "w");
  if (!stream) {
    err = errno ? errno : EIO;
    file.discard();
  }
  return stream;
}

std::string cannotOpenText(const std::string& path, int err) {
  std::string text = "cannot open file " + path + ", " + std::strerror(err);
  if (err == ENOENT || err == ENOTDIR) {
    const std::string folder = outputFolderProblem(path);
    if (!folder.empty()) text += "\n" + folder;  // a line of its own: the first stays as it always was
  }
  return text;
}

MetricTextFile::~MetricTextFile() {
  if (stream_) std::fclose(stream_);
}

bool MetricTextFile::open(const std::string& path) {
  int err = 0;
  stream_ = openMetricOutput(path, file_, err);
  if (!stream_) errno = err;
  return stream_ != nullptr;
}

bool MetricTextFile::close() {
  if (!stream_) return true;
  std::FILE* f = stream_;
  stream_ = nullptr;
  const bool writeFailed = std::ferror(f) != 0;
  const int closed = std::fclose(f);
  if (closed == 0 && !writeFailed) return true;
  const int err = writeFailed ? EIO : errno;
  file_.discard();
  errno = err;
  return false;
}

}  // namespace galvorin
