/*
 * Tests the buffered stream interface on local files, pipes and descriptors: reading, seeking,
 * writing, formatted output, copying and the choice of handle by name. Many checks look from two
 * sides, at what the handle returns and at where its descriptor stands, which shows whether the
 * buffer or the system served a call. The read cases share one fixture that opens a fresh handle
 * on the same 40000 bytes for each. Errors stay: after a failure error() keeps the code and
 * close() returns -1, even where later reads still work.
 */
#include "readdata/stream/io_handle.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "readdata/stream/bgzf_handle.h"
#include "support/temp_files.h"

namespace galvorin {
namespace {

using testing_files::readAll;
using testing_files::TempDir;

// 40000 bytes: more than two 16 KiB buffers, so buffer edges are crossed.
std::string patternBytes(size_t n) {
  std::string s(n, '\0');
  // Since 7 and 26 share no factor, each run of 26 bytes holds every letter once, and the next run
  // is shifted by one: byte 0 is 'a', byte 26 is 'b'. The pattern repeats after 676 bytes, which
  // does not divide 16384, so data off by one buffer is noticed.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
  return s;
}

// Asks the system for the offset without moving it. The cast is unchecked, so h must be a handle
// on a local descriptor.
off_t fdPosition(IOHandle* h) { return ::lseek(static_cast<POSIXIOHandle*>(h)->fd_number(), 0, SEEK_CUR); }

// check gets a handle freshly opened at position 0 and the full contents of its file.
struct ReadCase {
  const char* name;
  std::function<void(IOHandle* h, const std::string& data)> check;
};

class IOHandleReads : public ::testing::TestWithParam<ReadCase> {};

TEST_P(IOHandleReads, OnLocalFile) {
  TempDir dir;
  const std::string data = patternBytes(40000);
  std::string path = dir.write("data.bin", data);
  std::unique_ptr<IOHandle> h(IOHandle::open(path.c_str(), "r"));
  ASSERT_TRUE(h);
  EXPECT_EQ(h->size(), static_cast<int64_t>(data.size()));
  GetParam().check(h.get(), data);
}

const ReadCase kReadCases[] = {
    {"ZeroByteReadTouchesNothing",
     [](IOHandle* h, const std::string&) {
       char c;
       EXPECT_EQ(h->read(&c, 0), 0);
       EXPECT_EQ(fdPosition(h), 0);  // no fill happened
       EXPECT_EQ(h->read_until(&c, 0, '\n'), 0);
       EXPECT_EQ(h->seek(0, SEEK_CUR), 0);
     }},
    {"ReadMeetingTheEndReturnsWhatItGot",
     [](IOHandle* h, const std::string& data) {
       ASSERT_EQ(h->seek(-10, SEEK_END), 39990);
       char buf[64];
       EXPECT_EQ(h->read(buf, sizeof buf), 10);
       EXPECT_EQ(std::string(buf, 10), data.substr(39990));
       EXPECT_EQ(h->read(buf, sizeof buf), 0);
       // Meeting the end is not an error, so a reader can tell it from a failure by error().
       EXPECT_EQ(h->error(), 0);
     }},
    {"WholeFileAcrossBuffers",
     [](IOHandle* h, const std::string& data) {
       // Five bytes more than the file holds, so the count must come from the data and not from
       // the request.
       std::string got(data.size() + 5, '\0');
       EXPECT_EQ(h->read(got.data(), got.size()), static_cast<int64_t>(data.size()));
       got.resize(data.size());
       EXPECT_EQ(got, data);
     }},
    {"SeekToSizeThenReadGivesZero",
     [](IOHandle* h, const std::string& data) {
       char c;
       EXPECT_EQ(h->seek(static_cast<int64_t>(data.size()), SEEK_SET), 40000);
       EXPECT_EQ(h->read(&c, 1), 0);
       EXPECT_EQ(h->error(), 0);
     }},
    {"SeekPastSizeIsEinvalAndSticky",
     [](IOHandle* h, const std::string& data) {
       EXPECT_EQ(h->seek(static_cast<int64_t>(data.size()) + 1, SEEK_SET), -1);
       EXPECT_EQ(h->error(), EINVAL);
       EXPECT_EQ(h->seek(-1, SEEK_SET), -1);
       char c;
       EXPECT_EQ(h->read(&c, 1), 1);  // the handle still reads
       EXPECT_EQ(h->error(), EINVAL);  // but stays failed
       EXPECT_EQ(h->close(), -1);
     }},
    {"SeekMinusOneFromEndIsLastByte",
     [](IOHandle* h, const std::string& data) {
       EXPECT_EQ(h->seek(-1, SEEK_END), 39999);
       char c;
       ASSERT_EQ(h->read(&c, 1), 1);
       EXPECT_EQ(c, data.back());
     }},
    {"SeekBackInsideBufferRereadsWithoutLseek",
     [](IOHandle* h, const std::string& data) {
       char buf[100];
       ASSERT_EQ(h->read(buf, 100), 100);
       off_t fdAfterFill = fdPosition(h);
       // The read of 100 bytes filled a whole 16 KiB buffer, so the descriptor is ahead of the
       // handle's position.
       EXPECT_EQ(fdAfterFill, 16384);
       // 100 - 60 = 40 lies in the buffered bytes 0 to 16383, so only the place inside the buffer
       // changes.
       EXPECT_EQ(h->seek(-60, SEEK_CUR), 40);
       EXPECT_EQ(fdPosition(h), fdAfterFill);  // the descriptor was not moved
       ASSERT_EQ(h->read(buf, 20), 20);
       EXPECT_EQ(std::string(buf, 20), data.substr(40, 20));
     }},
    {"SeekOutsideBufferMovesDescriptor",
     [](IOHandle* h, const std::string& data) {
       char buf[8];
       ASSERT_EQ(h->read(buf, 8), 8);
       // 30000 is beyond the buffered 0 to 16383, so the buffer is of no use and the descriptor
       // has to go there.
       EXPECT_EQ(h->seek(30000, SEEK_SET), 30000);
       EXPECT_EQ(fdPosition(h), 30000);
       ASSERT_EQ(h->read(buf, 8), 8);
       EXPECT_EQ(std::string(buf, 8), data.substr(30000, 8));
       // The position counts bytes handed out, 30000 + 8, although the refill took the descriptor
       // further.
       EXPECT_EQ(h->seek(0, SEEK_CUR), 30008);
     }},
    {"DupStartsAtZeroAndLeavesParentAlone",
     [](IOHandle* h, const std::string& data) {
       char buf[16];
       ASSERT_EQ(h->seek(20000, SEEK_SET), 20000);
       ASSERT_EQ(h->read(buf, 4), 4);
       std::unique_ptr<IOHandle> d(h->dup());
       ASSERT_TRUE(d);
       EXPECT_TRUE(d->is_duplicate());
       EXPECT_EQ(d->size(), 40000);
       EXPECT_EQ(d->seek(0, SEEK_CUR), 0);
       // Taken after dup() and before the duplicate's reads. The two share one descriptor, so a
       // plain read or lseek by the duplicate would shift the parent's place.
       off_t parentFd = fdPosition(h);
       ASSERT_EQ(d->read(buf, 16), 16);
       EXPECT_EQ(std::string(buf, 16), data.substr(0, 16));
       ASSERT_EQ(d->seek(35000, SEEK_SET), 35000);
       ASSERT_EQ(d->read(buf, 16), 16);
       EXPECT_EQ(std::string(buf, 16), data.substr(35000, 16));
       EXPECT_EQ(fdPosition(h), parentFd);  // positional reads only
       // Closing a duplicate must leave the shared descriptor open, as the parent's read below
       // needs it.
       EXPECT_EQ(d->close(), 0);
       d.reset();
       ASSERT_EQ(h->read(buf, 4), 4);  // parent's descriptor is still open
       EXPECT_EQ(std::string(buf, 4), data.substr(20004, 4));
     }},
    {"WriteOperationsFailOnReadHandle",
     [](IOHandle* h, const std::string&) {
       EXPECT_EQ(h->write("x", 1), -1);
       EXPECT_EQ(h->error(), EBADF);
       EXPECT_EQ(h->flush(), -1);
       // The close itself has nothing to write; it returns -1 because of the earlier failures.
       EXPECT_EQ(h->close(), -1);
     }},
    {"ClosedHandleFailsWithEbadf",
     [](IOHandle* h, const std::string&) {
       EXPECT_EQ(h->close(), 0);
       char c;
       EXPECT_EQ(h->read(&c, 1), -1);
       EXPECT_EQ(h->error(), EBADF);
       EXPECT_EQ(h->seek(0, SEEK_SET), -1);
       EXPECT_EQ(h->dup(), nullptr);
     }},
};

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, IOHandleReads, ::testing::ValuesIn(kReadCases),
                         [](const ::testing::TestParamInfo<ReadCase>& i) { return std::string(i.param.name); });

TEST(IOHandleReadUntil, LimitsAndLastLineWithoutNewline) {
  TempDir dir;
  std::string path = dir.write("lines.txt", "0123456789abcdefghi\nshort\n\ntail");
  std::unique_ptr<IOHandle> h(IOHandle::open(path.c_str(), "r"));
  ASSERT_TRUE(h);
  // The steps run in order on one handle, each starting where the one before stopped.
  struct Step {
    size_t limit;
    const char* want;
  } steps[] = {
      {10, "0123456789"},    // limit reached, no delimiter
      {10, "abcdefghi\n"},   // the same line continues
      {64, "short\n"},
      {64, "\n"},
      {64, "tail"},          // last line without newline
      {64, ""},              // then the end
  };
  char buf[64];
  for (const Step& s : steps) {
    // The count includes the delimiter when one was found, and the caller uses the count and not a
    // terminating zero. An empty line thus gives 1 and only the end gives 0.
    int64_t n = h->read_until(buf, s.limit, '\n');
    ASSERT_GE(n, 0);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), s.want) << "limit " << s.limit;
  }
  EXPECT_EQ(h->error(), 0);
}

TEST(IOHandleReadUntil, LineAcrossBufferRefill) {
  TempDir dir;
  std::string line(20000, 'x');
  std::string path = dir.write("long.txt", line + "\nnext\n");
  std::unique_ptr<IOHandle> h(IOHandle::open(path.c_str(), "r"));
  ASSERT_TRUE(h);
  std::string buf(30000, '\0');
  // The newline is byte 20001, behind the first 16384-byte buffer, so the line has to be put
  // together from two fills.
  EXPECT_EQ(h->read_until(buf.data(), buf.size(), '\n'), 20001);
  EXPECT_EQ(h->read_until(buf.data(), buf.size(), '\n'), 5);
  EXPECT_EQ(buf.substr(0, 5), "next\n");
}

TEST(IOHandleWrite, TellTruncateAndSize) {
  TempDir dir;
  // The file already holds 5000 bytes; the final comparison shows that none of them survive the
  // open.
  std::string path = dir.write("out.bin", std::string(5000, 'z'));
  std::unique_ptr<IOHandle> h(IOHandle::open(path.c_str(), "w"));
  ASSERT_TRUE(h);
  EXPECT_TRUE(h->is_write());
  std::string data = patternBytes(100);
  EXPECT_EQ(h->write(data.data(), 100), 100);
  // The position includes bytes that are still in the buffer, so it is the same before and after
  // the flush.
  EXPECT_EQ(h->seek(0, SEEK_CUR), 100);
  EXPECT_EQ(h->flush(), 0);
  EXPECT_EQ(h->seek(0, SEEK_CUR), 100);
  EXPECT_EQ(h->size(), 0);  // size found at open, after truncation
  // A write handle can tell its position but not move it, not even back to the start.
  EXPECT_EQ(h->seek(0, SEEK_SET), -1);
  EXPECT_EQ(h->error(), EBADF);
  char c;
  EXPECT_EQ(h->read(&c, 1), -1);
  EXPECT_EQ(h->read_until(&c, 1, '\n'), -1);
  EXPECT_EQ(h->dup(), nullptr);
  EXPECT_EQ(h->close(), -1);  // the failed seek stays reported
  // The lasting error does not cost the data: the 100 bytes written before it are in the file.
  EXPECT_EQ(readAll(path), data);
}

TEST(IOHandleWrite, ExistingOnlyNeverCreatesTheFile) {
  // A run's temporary file removed by its clean-up must not come back when a writer
  // opens it afterwards.
  TempDir dir;
  const std::string gone = dir.path() + "/removed.vcf";
  std::unique_ptr<IOHandle> h(IOHandle::open(gone.c_str(), "we"));
  // Either a null result or a handle that carries an error will do; what counts is that no file
  // has appeared.
  EXPECT_TRUE(!h || h->error() != 0);
  EXPECT_NE(access(gone.c_str(), F_OK), 0);
  const std::string there = dir.write("made.vcf", "old contents");
  h.reset(IOHandle::open(there.c_str(), "we"));
  ASSERT_TRUE(h);
  EXPECT_EQ(h->write("new", 3), 3);
  EXPECT_EQ(h->close(), 0);
  // The existing file is emptied as with plain "w"; otherwise the tail of "old contents" would
  // follow.
  EXPECT_EQ(readAll(there), "new");
}

TEST(IOHandleWrite, LargeWritesAndCloseFlushes) {
  TempDir dir;
  std::string path = dir.file("big.bin");
  std::string data = patternBytes(100000);
  std::unique_ptr<IOHandle> h(IOHandle::open(path.c_str(), "w"));
  ASSERT_TRUE(h);
  // These ten bytes wait in the buffer when the large write comes. They must go out before it, or
  // the file would be out of order.
  EXPECT_EQ(h->write(data.data(), 10), 10);
  EXPECT_EQ(h->write(data.data() + 10, data.size() - 10), static_cast<int64_t>(data.size() - 10));
  EXPECT_EQ(h->close(), 0);
  EXPECT_EQ(readAll(path), data);
  EXPECT_EQ(IOHandle::file_size(path.c_str()), 100000);
}

TEST(IOHandleWrite, DestructorFlushes) {
  TempDir dir;
  std::string path = dir.file("d.txt");
  {
    std::unique_ptr<IOHandle> h(IOHandle::open(path.c_str(), "w"));
    ASSERT_TRUE(h);
    // There is no close() here on purpose: the end of the scope has to bring the text to the file.
    h->printf("%s-%d\n", "abc", 42);
  }
  EXPECT_EQ(readAll(path), "abc-42\n");
}

TEST(IOHandleWrite, FailedFlushIsSticky) {
  // /dev/full accepts the open and fails every write with ENOSPC.
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  std::unique_ptr<IOHandle> h(IOHandle::open("/dev/full", "w"));
  ASSERT_TRUE(h);
  // Three bytes fit in the buffer, so the write succeeds and the full device shows only at the
  // flush. A caller that checks write() alone would miss it.
  EXPECT_EQ(h->write("abc", 3), 3);  // buffered
  EXPECT_EQ(h->flush(), -1);
  EXPECT_EQ(h->error(), ENOSPC);
  EXPECT_EQ(h->close(), -1);
}

TEST(IOHandlePrintf, StackAndHeapPaths) {
  TempDir dir;
  // 1023 characters and the closing zero just fill 1024 bytes, and 1024 characters need one more,
  // so the two lengths lie on either side of the switch to the heap.
  for (size_t len : {size_t(0), size_t(1023), size_t(1024), size_t(5000)}) {
    std::string path = dir.file("p" + std::to_string(len));
    std::string text = patternBytes(len);
    std::unique_ptr<IOHandle> h(IOHandle::open(path.c_str(), "w"));
    ASSERT_TRUE(h);
    EXPECT_EQ(h->printf("%s", text.c_str()), static_cast<int>(len));
    EXPECT_EQ(h->close(), 0);
    EXPECT_EQ(readAll(path), text) << len;
  }
}

TEST(IOHandleCopy, CopiesRangeAndReportsFailures) {
  TempDir dir;
  std::string data = patternBytes(5000);
  std::string src = dir.write("src.bin", data);
  std::string dst = dir.file("dst.bin");
  std::unique_ptr<IOHandle> in(IOHandle::open(src.c_str(), "r"));
  std::unique_ptr<IOHandle> out(IOHandle::open(dst.c_str(), "w"));
  ASSERT_TRUE(in && out);
  // The end is exclusive: 100 to 3100 copies 3000 bytes.
  EXPECT_EQ(out->copy(in.get(), 100, 3100, nullptr), 0);
  // From 4990 only 10 bytes are left of the 4010 asked for, and that still counts as success.
  EXPECT_EQ(out->copy(in.get(), 4990, 9000, nullptr), 0);  // stops at the end of the data
  EXPECT_EQ(out->close(), 0);
  EXPECT_EQ(readAll(dst), data.substr(100, 3000) + data.substr(4990));

  // A write handle as source fails to read (-2); a read handle as target fails (-3).
  std::unique_ptr<IOHandle> w(IOHandle::open(dir.file("w.bin").c_str(), "w"));
  std::unique_ptr<IOHandle> r(IOHandle::open(src.c_str(), "r"));
  std::unique_ptr<IOHandle> r2(IOHandle::open(src.c_str(), "r"));
  EXPECT_EQ(w->copy(w.get(), 0, 10, nullptr), -2);
  EXPECT_EQ(r->copy(r2.get(), 0, 10, nullptr), -3);
}

TEST(IOHandleBuffer, SetBufferSizeChangesRefillChunk) {
  TempDir dir;
  std::string data = patternBytes(1000);
  std::string path = dir.write("b.bin", data);
  std::unique_ptr<IOHandle> h(IOHandle::open(path.c_str(), "r"));
  ASSERT_TRUE(h);
  EXPECT_EQ(h->setBufferSize(100), 0);
  char c;
  ASSERT_EQ(h->read(&c, 1), 1);
  // One byte was asked for, but the refill took the whole buffer of 100.
  EXPECT_EQ(fdPosition(h.get()), 100);
  EXPECT_EQ(h->setBufferSize(0), 0);  // keeps the buffer, drops buffered bytes
  // The 99 bytes not yet read are skipped: the position jumps from 1 to 100, where the descriptor
  // stands. Choose the size before the first read, or seek afterwards.
  EXPECT_EQ(h->seek(0, SEEK_CUR), 100);
}

TEST(IOHandleOpen, FailuresAndQueryMode) {
  TempDir dir;
  errno = 0;
  EXPECT_EQ(IOHandle::open(dir.file("missing").c_str(), "r"), nullptr);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(IOHandle::file_size(dir.file("missing").c_str()), -1);
  // Opening for writing creates the file but not the directories above it.
  EXPECT_EQ(IOHandle::open(dir.file("no/such/dir/out").c_str(), "w"), nullptr);
  EXPECT_EQ(errno, ENOENT);

  std::string path = dir.write("q.txt", "12345");
  // Mode "q" is used here for size and time only.
  std::unique_ptr<IOHandle> q(IOHandle::open(path.c_str(), "q"));
  ASSERT_TRUE(q);
  EXPECT_EQ(q->size(), 5);
  EXPECT_GT(q->mtime(), 1000000000);
  EXPECT_EQ(IOHandle::file_size(path.c_str()), 5);
}

TEST(IOHandleOpen, DescriptorConstructor) {
  TempDir dir;
  std::string path = dir.write("fd.txt", "hello");
  int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // Moved off the start so that the rewind shows: without it the read would give "lo" and not
  // "hello".
  ASSERT_EQ(::lseek(fd, 3, SEEK_SET), 3);
  POSIXIOHandle h(fd, false);  // owns fd; a seekable descriptor is rewound
  EXPECT_EQ(h.size(), 5);
  char buf[8];
  EXPECT_EQ(h.read(buf, 8), 5);
  EXPECT_EQ(std::string(buf, 5), "hello");

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  POSIXIOHandle pipeIn(fds[0], false);
  POSIXIOHandle pipeOut(fds[1], true);
  // A pipe cannot seek and has no size, which is reported as -1 and not as an error.
  EXPECT_EQ(pipeIn.size(), -1);
  EXPECT_EQ(pipeOut.write("ab", 2), 2);
  // Both ends are in this process, so the write end must be closed first; otherwise the read of 8
  // bytes would wait for more after the two.
  EXPECT_EQ(pipeOut.close(), 0);
  EXPECT_EQ(pipeIn.read(buf, 8), 2);
  EXPECT_EQ(pipeIn.seek(0, SEEK_SET), -1);  // unseekable
  EXPECT_EQ(pipeIn.error(), EBADF);

  POSIXIOHandle none(-1, false);
  EXPECT_EQ(none.read(buf, 1), -1);
  EXPECT_EQ(none.error(), EBADF);
}

// Factories for the scheme-dispatch test: a marker handle kind.
class MarkerHandle : public POSIXIOHandle {
 public:
  // No descriptor is needed, because the test looks only at the type of the handle.
  MarkerHandle() : POSIXIOHandle(-1, false) {}
};
IOHandle* makeMarker(const char*, const char*) { return new MarkerHandle(); }

TEST(IOHandleOpen, SchemeDispatchIsCaseSensitive) {
  // Nothing here takes the scheme out again, so its name is one that no real path uses.
  IOHandle::registerScheme("galvorin-test://", makeMarker);
  std::unique_ptr<IOHandle> m(IOHandle::open("galvorin-test://x", "r"));
  EXPECT_NE(dynamic_cast<MarkerHandle*>(m.get()), nullptr);

  // Local files whose paths look like remote names: only the exact lower-case
  // prefixes are remote.
  TempDir dir;
  dir.write("S3:/bucket/key", "local");
  dir.write("https:/host/file", "local");
  char cwd[PATH_MAX];
  ASSERT_TRUE(::getcwd(cwd, sizeof cwd));
  // The names have to begin with the scheme-like text, so they must be relative and the test has
  // to stand in the directory.
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  std::unique_ptr<IOHandle> upper(IOHandle::open("S3://bucket/key", "r"));
  std::unique_ptr<IOHandle> remote(IOHandle::open("https://host/file", "r"));
  // Goes back before the results are checked; a failed assertion would otherwise leave the
  // following tests in a directory that is about to be removed.
  ASSERT_EQ(::chdir(cwd), 0);
  ASSERT_TRUE(upper);
  char buf[8];
  EXPECT_EQ(upper->read(buf, 8), 5);
  // No host needs to answer: a null result passes as well. Only a local file handle here would be
  // wrong.
  EXPECT_EQ(dynamic_cast<POSIXIOHandle*>(remote.get()), nullptr) << "https:// opened as a local file";
}

TEST(IOHandleOpen, CompressedWrapsOnlyGzFileNames) {
  TempDir dir;
  // One BGZF file's bytes, stored under every name: a wrapped handle reads the text
  // back, a plain one the compressed bytes.
  std::string blocked;
  {
    std::string path = dir.file("source.bgz");
    BGZFHandle w(IOHandle::open(path.c_str(), "w"), -1);
    ASSERT_EQ(w.write("data", 4), 4);
    ASSERT_EQ(w.close(), 0);
    blocked = readAll(path);
  }
  // The empty block that ends a BGZF file is 28 bytes long, so a larger file also has a block with
  // the text.
  ASSERT_GT(blocked.size(), 28u);
  struct Case {
    const char* name;
    bool wrapped;
  } cases[] = {
      {"calls.vcf.gz", true}, {"plain.gz", true},     {"upper.GZ", false},
      {"x.gz.tmp", false},    {"dir.gz/file", false}, {"dir.gz/noext", false},
  };
  // The name alone decides, not the contents, which are the same in every row. It must end in
  // lower-case ".gz"; a ".gz" in a directory name or before another ending does not count.
  for (const Case& c : cases) {
    std::string path = dir.write(c.name, blocked);
    std::unique_ptr<IOHandle> h(IOHandle::open_compressed(path.c_str(), "r"));
    ASSERT_TRUE(h) << c.name;
    EXPECT_EQ(dynamic_cast<BGZFHandle*>(h.get()) != nullptr, c.wrapped) << c.name;
    char buf[8] = {};
    int64_t n = h->read(buf, sizeof buf);
    if (c.wrapped) {
      // Clamped at 0, because a failed read's -1 would turn into a huge length.
      EXPECT_EQ(std::string(buf, static_cast<size_t>(std::max<int64_t>(n, 0))), "data") << c.name;
    } else {
      ASSERT_EQ(n, 8) << c.name;
      EXPECT_EQ(std::string(buf, 8), blocked.substr(0, 8)) << c.name;
    }
  }
  // A missing file must give null and not a BGZF handle wrapped around nothing, so callers can
  // test the pointer.
  EXPECT_EQ(IOHandle::open_compressed(dir.file("missing.gz").c_str(), "r"), nullptr);
}

}  // namespace
}  // namespace galvorin
