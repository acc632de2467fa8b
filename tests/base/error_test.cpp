#include "base/error.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace galvorin {
namespace {

TEST(Error, WhatIsTheMessageAndTheContextLineAddsOnlyWhatIsMissing) {
  ErrorContext bgzf;
  bgzf.path = "/d/x.bam";
  bgzf.atVirtualOffset((int64_t{123456} << 16) | 77);
  ErrorContext text;
  text.path = "/d/list.bed";
  text.line = 12;
  text.offset = 345;
  ErrorContext read;
  read.path = "/d/x.bam";
  read.record = "r001";
  struct Case {
    const char* message;
    ErrorContext context;
    const char* line;
  } cases[] = {
      {"Error: Failed to read /d/x.bam: zlib error\n", bgzf,
       "Error context: BGZF block at byte offset 123456 (data offset 77)"},
      {"zlib error", bgzf, "Error context: file /d/x.bam, BGZF block at byte offset 123456 (data offset 77)"},
      {"Invalid line", text, "Error context: file /d/list.bed, line 12, byte offset 345"},
      {"Bad read r001 in /d/x.bam", read, ""},  // the message says it all
      {"Bad read", read, "Error context: file /d/x.bam, record r001"},
      {"no context", ErrorContext(), ""},
  };
  for (const Case& c : cases) {
    Error e(c.message, c.context);
    EXPECT_STREQ(e.what(), c.message);
    EXPECT_EQ(errorContextLine(e), c.line) << c.message;
    const std::runtime_error& base = e;  // caught as before
    EXPECT_STREQ(base.what(), c.message);
  }
  EXPECT_EQ(errorContextLine(std::runtime_error("plain")), "");
}

TEST(Error, PrintExceptionWritesTheMessageThenTheContext) {
  char* buf = nullptr;
  size_t len = 0;
  FILE* out = open_memstream(&buf, &len);
  ASSERT_TRUE(out);
  ErrorContext c;
  c.path = "/d/in.vcf.gz";
  c.atVirtualOffset(65536 * 3);
  printException(out, Error("Error: Failed to read\n", c));
  printException(out, std::runtime_error("plain"));
  std::fclose(out);
  EXPECT_EQ(std::string(buf, len),
            "Error: Failed to read\n\n"
            "Error context: file /d/in.vcf.gz, BGZF block at byte offset 3 (data offset 0)\n"
            "plain\n");
  free(buf);
}

}  // namespace
}  // namespace galvorin
