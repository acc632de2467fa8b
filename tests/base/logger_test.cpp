/*
 * Checks the text layout of a log line, the level filter in front of the engine, and the default
 * path to standard error. Layout and filtering are tested in-process, by calling the formatter
 * directly or by swapping a capturing engine into the logger. Tests that need real standard error
 * output or end the process run in a child, whose exit status and error text are then compared.
 */
#include "base/logger.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "support/run_child.h"

namespace galvorin {
namespace {

struct Captured {
  int level;
  std::string message, tag;
};

// Keeps its own string copies, so the records do not depend on how long the caller's pointers
// live.
class CaptureEngine : public LoggerEngine {
 public:
  void write(int level, const char* message, const char* tag) override { lines.push_back({level, message, tag}); }
  std::vector<Captured> lines;
};

TEST(Logger, LineLayoutHasFiveCharacterLevelNames) {
  // timegm below reads the fields as UTC, so the zone is pinned for a local-time conversion to
  // give the same hour.
  setenv("TZ", "UTC", 1);
  tzset();
  struct tm t = {};
  t.tm_year = 2026 - 1900;
  // tm_mon counts from 0, so 11 is December.
  t.tm_mon = 11;
  t.tm_mday = 12;
  t.tm_hour = 9;
  t.tm_min = 32;
  t.tm_sec = 30;
  long sec = static_cast<long>(timegm(&t));
  char buf[256];
  FileLoggerEngine::formatLine(buf, sizeof buf, sec, 123, kLogInfo, "region done", "Trimmer");
  EXPECT_STREQ(buf, "2026-12-12/09:32:30.000123 Trimmer INFO :region done\n");
  FileLoggerEngine::formatLine(buf, sizeof buf, sec, 5, kLogWarn, "x", "HCAssembler");
  EXPECT_STREQ(buf, "2026-12-12/09:32:30.000005 HCAssembler WARN :x\n");
  EXPECT_STREQ(logLevelName(kLogError), "ERROR");
  EXPECT_STREQ(logLevelName(kLogDebug), "DEBUG");
  EXPECT_STREQ(logLevelName(kLogTrace), "TRACE");
}

TEST(Logger, StartsAtInfoAndWritesOnlyAdmittedLevels) {
  Logger log("Trimmer");
  EXPECT_EQ(log.level, kLogInfo);
  EXPECT_EQ(log.engine, processLogEngine());
  CaptureEngine cap;
  log.engine = &cap;
  log.info("kept %d", 1);
  log.warn("kept %s", "too");
  log.debug("dropped");
  log.trace("dropped");
  ASSERT_EQ(cap.lines.size(), 2u);
  EXPECT_EQ(cap.lines[0].level, kLogInfo);
  EXPECT_EQ(cap.lines[0].message, "kept 1");
  EXPECT_EQ(cap.lines[0].tag, "Trimmer");
  EXPECT_EQ(cap.lines[1].level, kLogWarn);
}

TEST(Logger, WritesToStandardErrorThroughTheProcessEngine) {
  auto r = testing_support::runInChild([] {
    Logger log("FeatureGraphAssembler");
    log.info("hello %s", "world");
    log.debug("hidden");
    return 0;
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0);
  // The timestamp varies but has a fixed width: 10 for the date, 1 for the slash, 8 for the time,
  // 1 for the dot and 6 digits make 26. The size is asserted first because substr throws when its
  // start lies past the end.
  ASSERT_GT(r.err.size(), 27u);
  EXPECT_EQ(r.err.substr(26), " FeatureGraphAssembler INFO :hello world\n");
  EXPECT_EQ(r.err[10], '/');
  EXPECT_EQ(r.err[19], '.');
}

TEST(Logger, NullTagEndsTheProcess) {
  auto r = testing_support::runInChild([] {
    Logger log(nullptr);
    return 0;
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.err.find(" INIT ERROR:Initial logger with NULL tag.\n"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace galvorin
