#include "base/error_catalog.h"

#include "support/run_child.h"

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

TEST(ErrorCatalog, MessagesMaskTheSecretsOfTheURLsTheyName) {
  struct Case {
    const char* path;
    const char* want;
  } cases[] = {
      {"http://alice:s3cret@host:8080/a.bam", "Error: Failed to open file http://alice:***@host:8080/a.bam: x\n"},
      {"https://h/b.vcf?X-Amz-Signature=abc&k=1", "Error: Failed to open file https://h/b.vcf?X-Amz-Signature=***&k=1: x\n"},
      {"local/c.bam", "Error: Failed to open file local/c.bam: x\n"},
  };
  for (const Case& c : cases) EXPECT_STREQ(formatError("Failed to open file %s: %s\n", c.path, "x"), c.want);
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

namespace galvorin {
namespace {

std::string listing() {
  char* buf = nullptr;
  size_t len = 0;
  FILE* f = open_memstream(&buf, &len);
  ErrorFormatCatalog::instance().list(f);
  fclose(f);
  std::string s(buf, len);
  free(buf);
  return s;
}

TEST(ErrorCatalog, ListingIsCaseInsensitiveOrderedWithOneEntryPerText) {
  // Each format is used here so that it lands in the link-time table.
  std::string used = std::string(formatError("CCC catalog order %d\n", 3)) + formatError("bbb catalog order %d\n", 2) +
                     formatError("Aaa catalog order %d\n", 1) + formatError("Catalog Case Twin %d\n", 1) +
                     formatError("catalog case twin %d\n", 2) + formatError("catalog no newline %s", "x");
  EXPECT_FALSE(used.empty());
  std::string s = listing();
  EXPECT_EQ(s.rfind("-1\t", 0), 0u);
  size_t a = s.find("-1\tAaa catalog order %d\n");
  size_t b = s.find("-1\tbbb catalog order %d\n");
  size_t c = s.find("-1\tCCC catalog order %d\n");
  ASSERT_NE(a, std::string::npos);
  ASSERT_NE(b, std::string::npos);
  ASSERT_NE(c, std::string::npos);
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  // Texts equal but for case are listed once.
  size_t twins = 0;
  for (const char* t : {"-1\tCatalog Case Twin %d\n", "-1\tcatalog case twin %d\n"})
    for (size_t at = s.find(t); at != std::string::npos; at = s.find(t, at + 1)) ++twins;
  EXPECT_EQ(twins, 1u);
  // A format without a newline runs straight into the next entry.
  size_t nn = s.find("-1\tcatalog no newline %s");
  ASSERT_NE(nn, std::string::npos);
  EXPECT_EQ(s.compare(nn + 24, 3, "-1\t"), 0) << s.substr(nn, 60);
}

TEST(ErrorCatalog, ForkFailureReportUsesTheCatalogForm) {
  auto r = testing_support::runInChild([] {
    reportForkFailed();
    return 0;
  });
  EXPECT_EQ(r.err, "Error: Fork failed\n");
  EXPECT_EQ(ErrorFormatCatalog::instance().uses("Fork failed\n"), 1);
}

TEST(ErrorCatalog, LongMessagesAreCutToTheBuffer) {
  std::string huge(10000, 'x');
  std::string msg = formatError("%s: too long\n", huge.c_str());
  EXPECT_EQ(msg.rfind("Error: xxx", 0), 0u);
  EXPECT_LT(msg.size(), 4096u);
}

}  // namespace
}  // namespace galvorin
