// Names under which readdata and driver tests use the shared scratch-directory helpers.
#pragma once

#include <string>

#include "support/temp_dir.h"

namespace galvorin {
namespace testing_files {

using testing_support::TempDir;

inline std::string readAll(const std::string& path) { return testing_support::readFile(path); }

}  // namespace testing_files
}  // namespace galvorin
