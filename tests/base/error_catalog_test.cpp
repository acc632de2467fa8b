#include "base/error_catalog.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace galvorin {
namespace {

TEST(ErrorCatalog, PrefixesAndFormatsOnce) {
  EXPECT_STREQ(formatError("%s: Missing reference", "Vudazered"), "Error: Vudazered: Missing reference");
  EXPECT_STREQ(formatError("100%% of %d\n", 3), "Error: 100% of 3\n");
  EXPECT_STREQ(errorFormat("Invalid read filter string \"%s\"\n"), "Error: Invalid read filter string \"%s\"\n");
}

TEST(ErrorCatalog, CountsEveryPlaceOfUse) {
  const char* a = formatError("catalog-test-format %d\n", 1);
  (void)a;
  const char* b = formatError("catalog-test-format %d\n", 2);
  (void)b;
  EXPECT_EQ(ErrorFormatCatalog::instance().uses("catalog-test-format %d\n"), 2);
}

TEST(ErrorCatalog, ThreadsDoNotShareTheBuffer) {
  std::vector<std::thread> ts;
  std::vector<int> bad(8, 0);
  for (int t = 0; t < 8; ++t) {
    ts.emplace_back([t, &bad] {
      for (int i = 0; i < 2000; ++i) {
        std::string want = "Error: thread " + std::to_string(t) + " iteration " + std::to_string(i);
        if (want != formatError("thread %d iteration %d", t, i)) ++bad[t];
      }
    });
  }
  for (auto& th : ts) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(bad[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace galvorin
