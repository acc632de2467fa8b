// Test-only algorithms registered from tests/support (names start with "_").
//
//  "_TestCount"         group "_test": options --count N (int), --ratio X (double in
//                       [0, 1]), positional output file; modes traversal and
//                       non-traversal; finish() writes "count=<N> prepared=<k>\n".
//  "_TestTraversalOnly" group "_test": accepts traversal mode only (mask 1).
//  "_TestCrash"         group "_test": prepare() dies by SIGSEGV.
//  "_TestThrowCtor"     group "_test": the constructor throws std::invalid_argument.
//  "_TestListed"        group "TestGroup": listed in the "algo" help topic.
//  "_TestUndeclared"    group "_test": writes its declared output, and with --stray
//                       PATH a file it never declared (--how output|stream|early).
//  help topics "_test_throw" (throws std::runtime_error "topic failed") and
//  "_test_echo" (prints its arguments, one per line).
//  read-filter builders "_NullFilter" (always null) — the filter class itself lives in
//  the read-filter unit.
//  ScopedReplaceRgDouble: installs, for its lifetime, a --replace_rg factory that
//  records the input index it was bound to and throws std::invalid_argument for option
//  texts containing "bad".
#pragma once

#include <vector>

#include "readdata/bam/read_group_modifier.h"

namespace galvorin {
namespace testing_support {

// Input indexes the test --replace_rg factory was called with, in order.
std::vector<int>& replaceRgCalls();

class ScopedReplaceRgDouble {
 public:
  ScopedReplaceRgDouble();
  ~ScopedReplaceRgDouble();
  ScopedReplaceRgDouble(const ScopedReplaceRgDouble&) = delete;
  ScopedReplaceRgDouble& operator=(const ScopedReplaceRgDouble&) = delete;

 private:
  ReplaceRgFactory saved_;
};

}  // namespace testing_support
}  // namespace galvorin
