#include "base/file_limit.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>

namespace galvorin {
namespace {

// Sets the soft limit for the test and puts the process's limits back afterwards.
class SoftLimit {
 public:
  SoftLimit() { ::getrlimit(RLIMIT_NOFILE, &saved_); }
  ~SoftLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  bool set(rlim_t soft) {
    struct rlimit rl = saved_;
    rl.rlim_cur = soft;
    return ::setrlimit(RLIMIT_NOFILE, &rl) == 0;
  }
  rlim_t hard() const { return saved_.rlim_max; }

 private:
  struct rlimit saved_;
};

TEST(OpenFileLimit, RaisedToTheHardLimitAndNeverLowered) {
  SoftLimit limit;
  if (limit.hard() != RLIM_INFINITY && limit.hard() < 64) GTEST_SKIP() << "hard open-file limit below 64";
  const uint64_t hard = limit.hard() == RLIM_INFINITY ? kNoFileLimit : limit.hard();
  const uint64_t expected = std::min(hard, kOpenFileCeiling);
  // From well below, from just below, and from the limit itself.
  for (uint64_t start : {uint64_t{32}, expected - 1, expected}) {
    ASSERT_TRUE(limit.set(static_cast<rlim_t>(start))) << start;
    EXPECT_EQ(openFileLimit().soft, start);
    EXPECT_EQ(raiseOpenFileLimit(), expected) << "from " << start;
    EXPECT_EQ(openFileLimit().soft, expected) << "from " << start;
    EXPECT_EQ(openFileLimit().hard, hard);
  }
}

}  // namespace
}  // namespace galvorin
