#include "algo/metrics/metric_text_file.h"

#include <errno.h>

#include <stdexcept>

#include "algo/algo.h"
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
  // The header travels with the metrics; a password or a signed URL must not.
  return maskCredentials(header);
}

MetricTextFile::~MetricTextFile() {
  if (stream_) std::fclose(stream_);
}

bool MetricTextFile::open(const std::string& path) {
  try {
    file_ = OutputFile(path);
  } catch (const std::exception&) {
    if (errno == 0) errno = EACCES;
    return false;
  }
  stream_ = std::fopen(file_.writePath().c_str(), "w");
  if (!stream_) {
    const int err = errno;
    file_.discard();
    errno = err;
    return false;
  }
  return true;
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
