/*
 * Drives LineReader over in-memory streams with tiny fills and over a real compressed file, and
 * checks each line's text, terminator, number and byte offset. MemoryHandle supplies the bytes and
 * can fail at a chosen offset. readAllLines calls next() until it stops returning a positive value
 * and hands the last code back, so a test can tell the end of input (0) from an error (-1). Tests
 * that need the reader's state between calls, such as nextPiece() after a cut line, drive it
 * directly.
 */
#include "readdata/stream/line_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "readdata/stream/bgzf_handle.h"
#include "readdata/stream/io_handle.h"
#include "support/temp_files.h"

namespace galvorin {
namespace {

// Bytes from memory through the buffering base, `chunk` bytes per fill, so that lines
// cross buffer edges; with failAt >= 0 the fill that would pass that offset fails.
class MemoryHandle : public BufferIOHandle {
 public:
  MemoryHandle(std::string data, size_t chunk, int64_t failAt = -1)
      : BufferIOHandle(false, static_cast<int64_t>(chunk)), data_(std::move(data)), failAt_(failAt) {}
  IOHandle* dup() override { return nullptr; }
  IOHandle* open_same_kind(const char*, const char*) override { return nullptr; }
  int close() override { return 0; }
  int64_t seek(int64_t, int) override { return tell(); }
  int flush() override { return -1; }
  int fill() override {
    // At the end of the data k is 0, so the fill succeeds with avail 0; that is how the end of
    // input differs from the -1 of a failure.
    size_t k = std::min<size_t>(static_cast<size_t>(capacity), data_.size() - static_cast<size_t>(offset));
    // Checked before anything is copied, so a failing fill delivers no bytes: with 4-byte fills
    // and failAt 9, the fills ending at 4 and 8 succeed and the one that would end at 12 fails.
    if (failAt_ >= 0 && offset + static_cast<int64_t>(k) > failAt_) {
      error_ = EIO;
      return -1;
    }
    std::memcpy(buffer, data_.data() + offset, k);
    cursor = buffer;
    avail = static_cast<int64_t>(k);
    offset += static_cast<int64_t>(k);
    return 0;
  }

 private:
  std::string data_;
  int64_t failAt_;
};

struct Line {
  std::string text;
  std::string terminator;
  int64_t number;
  int64_t offset;
  bool truncated;
};

std::vector<Line> readAllLines(IOHandle* in, LineReader::Options o, int* last) {
  LineReader r(in, o);
  std::vector<Line> out;
  int rc;
  while ((rc = r.next()) > 0) {
    EXPECT_EQ(std::strlen(r.data()), r.size());  // NUL-terminated text
    out.push_back({std::string(r.view()), std::string(r.terminator()), r.lineNumber(), r.offset(), r.truncated()});
  }
  *last = rc;
  return out;
}

TEST(LineReader, LinesOfAnyLengthWithNumbersAndOffsets) {
  const std::string longLine(100000, 'x');  // many times the first buffer
  // "first\n" takes 6 bytes, so the empty line is at 6 and the long one at 7; that one takes
  // 100000 bytes plus "\r\n", which puts the last line at 100009.
  const std::string data = "first\n\n" + longLine + "\r\nlast without newline";
  for (size_t chunk : {size_t(1), size_t(7), size_t(16384)}) {
    SCOPED_TRACE("chunk " + std::to_string(chunk));
    MemoryHandle in(data, chunk);
    int rc;
    auto lines = readAllLines(&in, {}, &rc);
    EXPECT_EQ(rc, 0);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].text, "first");
    EXPECT_EQ(lines[0].terminator, "\n");
    EXPECT_EQ(lines[1].text, "");  // an empty line is a line
    EXPECT_EQ(lines[1].offset, 6);
    EXPECT_EQ(lines[2].text, longLine + "\r");  // without stripCR the '\r' stays
    EXPECT_EQ(lines[2].offset, 7);
    EXPECT_EQ(lines[3].text, "last without newline");
    EXPECT_EQ(lines[3].terminator, "");
    EXPECT_EQ(lines[3].offset, static_cast<int64_t>(7 + longLine.size() + 2));
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].number, static_cast<int64_t>(i + 1));
    EXPECT_FALSE(lines[2].truncated);
  }
}

TEST(LineReader, StripsOneCarriageReturnWhenAsked) {
  // Fills of 3 bytes split this as "a\r\n", "b\r\r", "\nc\r", so the second line's '\r' and '\n'
  // arrive in different fills. From startOffset 1000 the lines take 3, 4 and 2 bytes, hence 1003,
  // 1007 and the end at 1009.
  MemoryHandle in("a\r\nb\r\r\nc\r", 3);
  LineReader::Options o;
  o.stripCR = true;
  o.startOffset = 1000;
  LineReader r(&in, o);
  struct Want {
    const char* text;
    const char* term;
    int64_t offset;
  } want[] = {{"a", "\r\n", 1000}, {"b\r", "\r\n", 1003}, {"c", "\r", 1007}};
  for (const Want& w : want) {
    ASSERT_EQ(r.next(), 1);
    EXPECT_EQ(r.view(), w.text);
    EXPECT_EQ(r.terminator(), w.term);
    EXPECT_EQ(r.offset(), w.offset);
    // A '\r' that ends the input is stripped and reported as the terminator, yet the line does not
    // count as terminated without a '\n'.
    EXPECT_EQ(r.terminated(), std::string(w.term).back() == '\n');
  }
  EXPECT_EQ(r.next(), 0);
  EXPECT_EQ(r.offset(), 1009);
  EXPECT_EQ(r.endOffset(), 1009);
  EXPECT_EQ(r.next(), 0);  // stays at the end
}

TEST(LineReader, LimitCutsLongLinesAndPiecesHandOutTheRest) {
  // Limit 4: "abcdefghij" is "abcd" + pieces "efgh", "ij"; a line of exactly the
  // limit before its newline counts as cut, with an empty piece left.
  const std::string data = "abcdefghij\nxy\nwxyz\nend";
  LineReader::Options o;
  o.maxLength = 4;
  {
    MemoryHandle in(data, 5);
    int rc;
    auto lines = readAllLines(&in, o, &rc);
    EXPECT_EQ(rc, 0);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].text, "abcd");
    EXPECT_TRUE(lines[0].truncated);
    EXPECT_EQ(lines[1].text, "xy");
    EXPECT_EQ(lines[1].offset, 11);
    EXPECT_EQ(lines[1].number, 2);
    EXPECT_FALSE(lines[1].truncated);
    EXPECT_EQ(lines[2].text, "wxyz");
    EXPECT_TRUE(lines[2].truncated);
    EXPECT_EQ(lines[3].text, "end");
    EXPECT_EQ(lines[3].offset, 19);
  }
  MemoryHandle in(data, 5);
  LineReader r(&in, o);
  ASSERT_EQ(r.next(), 1);
  std::string whole(r.view());
  while (r.nextPiece() > 0) whole += std::string(r.view());
  EXPECT_EQ(whole, "abcdefghij");
  EXPECT_EQ(r.nextPiece(), 0);
  ASSERT_EQ(r.next(), 1);
  EXPECT_EQ(r.view(), "xy");
  EXPECT_EQ(r.nextPiece(), 0);  // a line that fitted has no pieces
  EXPECT_EQ(r.lineNumber(), 2);
}

TEST(LineReader, AFailingStreamAnswersMinusOneAndKeepsTheLineCount) {
  struct Case {
    const char* what;
    size_t maxLength;
    int64_t failAt;
    int goodLines;
  } cases[] = {
      {"inside the third line", 0, 9, 2},
      {"inside a long line", 0, 5000, 2},
      {"while skipping the rest of a cut line", 3, 100, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The first 8 bytes are "ab\ncd\nef", all that arrives with failAt 9, so two lines are whole.
    // With limit 3 the cut line "efg" is returned as a third good line, and the failure comes on
    // the next call, while the g's are skipped.
    MemoryHandle in("ab\ncd\nef" + std::string(10000, 'g') + "\nlast\n", 4, c.failAt);
    LineReader::Options o;
    o.maxLength = c.maxLength;
    int rc;
    auto lines = readAllLines(&in, o, &rc);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(static_cast<int>(lines.size()), c.goodLines);
    EXPECT_STREQ(in.error_string(), std::strerror(EIO));
  }
}

TEST(LineReader, ReadsThroughBgzfAcrossBlocks) {
  testing_files::TempDir dir;
  std::string path = dir.file("lines.gz");
  std::string expect;
  {
    std::unique_ptr<IOHandle> out(IOHandle::open_compressed(path.c_str(), "w"));
    ASSERT_TRUE(out);
    // The text comes to 698890 bytes, and a BGZF block holds at most 64 KiB uncompressed, so it
    // takes at least 11 blocks.
    for (int i = 0; i < 20000; ++i) {
      std::string line = "line " + std::to_string(i) + std::string(static_cast<size_t>(i % 50), '.') + "\n";
      ASSERT_EQ(out->write(line.data(), line.size()), static_cast<int64_t>(line.size()));
      expect += line;
    }
    ASSERT_EQ(out->close(), 0);
  }
  std::unique_ptr<IOHandle> in(IOHandle::open_compressed(path.c_str(), "r"));
  ASSERT_TRUE(in);
  LineReader r(in.get());
  std::string got;
  int64_t n = 0;
  while (r.next() > 0) {
    // `got` holds exactly the bytes before this line, so offsets must count uncompressed text, not
    // positions in the file.
    EXPECT_EQ(r.offset(), static_cast<int64_t>(got.size()));
    got += std::string(r.view()) + "\n";
    ++n;
  }
  EXPECT_EQ(n, 20000);
  EXPECT_EQ(got, expect);
}

}  // namespace
}  // namespace galvorin
