// Command-line entry for tests/integration/bgzf_peers.sh, which compares our BGZF and
// gzip streams with bgzip and gzip. Skipped unless GALVORIN_BGZF_TOOL names a command:
//   bgzf-compress IN OUT LEVEL WORKERS    bgzf-decompress IN OUT
//   bgzf-read-at IN VOFF LENGTH OUT       gzip-compress IN OUT    gzip-decompress IN OUT
// Failures print "stream error: <error_string>" on standard error.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/coop.h"
#include "readdata/stream/bgzf_handle.h"
#include "readdata/stream/gzip_handle.h"

namespace galvorin {
namespace {

// Moves the stream in chunks of at most 1 MiB until read() returns 0, the end. The error text
// comes from the handle that failed, so the script can tell a bad input from a failed output.
bool pump(IOHandle& from, IOHandle& to) {
  std::vector<char> buf(1 << 20);
  for (;;) {
    int64_t got = from.read(buf.data(), buf.size());
    if (got < 0) {
      std::fprintf(stderr, "stream error: %s\n", from.error_string());
      return false;
    }
    if (got == 0) return true;
    // A short count is a failure as well, because the rest of the chunk is not retried.
    if (to.write(buf.data(), static_cast<size_t>(got)) != got) {
      std::fprintf(stderr, "stream error: %s\n", to.error_string());
      return false;
    }
  }
}

bool closeOk(IOHandle& h) {
  if (h.close() == 0) return true;
  std::fprintf(stderr, "stream error: %s\n", h.error_string());
  return false;
}

TEST(BgzfPeerTool, Command) {
  const char* cmd = std::getenv("GALVORIN_BGZF_TOOL");
  if (!cmd) GTEST_SKIP() << "driven by tests/integration/bgzf_peers.sh";
  std::istringstream words(cmd);
  std::vector<std::string> a;
  for (std::string w; words >> w;) a.push_back(w);
  ASSERT_GE(a.size(), 3u) << cmd;
  // Opened before the command is looked at, so the input has to stay the first argument of every
  // command.
  std::unique_ptr<IOHandle> in(IOHandle::open(a[1].c_str(), "r"));
  ASSERT_TRUE(in) << a[1];

  if (a[0] == "bgzf-compress") {
    ASSERT_EQ(a.size(), 5u);
    IOHandle* out = IOHandle::open(a[2].c_str(), "w");
    ASSERT_TRUE(out) << a[2];
    BGZFHandle w(out, std::atoi(a[3].c_str()));
    int workers = std::atoi(a[4].c_str());
    // Declared after w and so destroyed before it; w must have let go of the pool by then.
    thread_coop pool;
    if (workers > 0) {
      pool.start_workers(workers);
      ASSERT_EQ(w.flush_blocks(&pool, nullptr, nullptr), 0);
    }
    // EXPECT rather than ASSERT: a failed copy must still reach stop() and join_workers() below.
    EXPECT_TRUE(pump(*in, w));
    // Takes the pool away after the last write, while the workers still run, so that close() does
    // not depend on them.
    EXPECT_EQ(w.flush_blocks(nullptr, nullptr, nullptr), 0);
    EXPECT_TRUE(closeOk(w));
    pool.stop();
    pool.join_workers();
  } else if (a[0] == "bgzf-decompress" || a[0] == "gzip-decompress") {
    std::unique_ptr<IOHandle> r;
    if (a[0] == "bgzf-decompress")
      r = std::make_unique<BGZFHandle>(in.release(), -1);
    else
      r = std::make_unique<GzipHandle>(in.release(), -1);
    std::unique_ptr<IOHandle> out(IOHandle::open(a[2].c_str(), "w"));
    ASSERT_TRUE(out) << a[2];
    EXPECT_TRUE(pump(*r, *out));
    EXPECT_TRUE(closeOk(*out));
  } else if (a[0] == "gzip-compress") {
    IOHandle* out = IOHandle::open(a[2].c_str(), "w");
    ASSERT_TRUE(out) << a[2];
    GzipHandle w(out, -1);
    EXPECT_TRUE(pump(*in, w));
    EXPECT_TRUE(closeOk(w));
  } else if (a[0] == "bgzf-read-at") {
    ASSERT_EQ(a.size(), 5u);
    BGZFHandle r(in.release(), -1);
    std::vector<char> buf(std::strtoull(a[3].c_str(), nullptr, 10));
    // The offset is a BGZF virtual offset in decimal: block start times 65536 plus the position
    // inside the unpacked block, so byte 5 of the block at 100 is 6553605. Success is 0 here, not
    // the new position as with plain files.
    ASSERT_EQ(r.seek(std::strtoll(a[2].c_str(), nullptr, 10), SEEK_SET), 0) << r.error_string();
    int64_t got = r.read(buf.data(), buf.size());
    ASSERT_EQ(got, static_cast<int64_t>(buf.size())) << r.error_string();
    std::unique_ptr<IOHandle> out(IOHandle::open(a[4].c_str(), "w"));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->write(buf.data(), buf.size()), got);
    EXPECT_TRUE(closeOk(*out));
  } else {
    FAIL() << "unknown command " << a[0];
  }
}

}  // namespace
}  // namespace galvorin
