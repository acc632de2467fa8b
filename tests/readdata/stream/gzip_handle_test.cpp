/*
 * Checks the gzip handle against independent producers and readers: members packed by zlib itself,
 * files from the BGZF handle and the gzip command. Most tests build a file, drain it through a
 * fresh GzipHandle and compare the text. The reader must join consecutive members into one stream
 * and, on a damaged file, deliver good bytes before it reports the fault. The writer's output is
 * complete only after close(), so the tests close it before reading the file back.
 */
#include "readdata/stream/gzip_handle.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "readdata/stream/bgzf_handle.h"
#include "support/temp_dir.h"

namespace galvorin {
namespace {

using testing_support::TempDir;
using testing_support::writeFile;

// One gzip member made by zlib directly (the oracle for our writer and reader).
std::string gzipMember(const std::string& data, int level = 6) {
  z_stream zs{};
  // Window bits 31 are 15 for the 32 KiB window plus 16, which makes zlib write a gzip header and
  // trailer instead of its own.
  deflateInit2(&zs, level, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, data.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(&out[0]);
  zs.avail_out = static_cast<uInt>(out.size());
  // deflateBound() gave room for the worst case, so a single call with Z_FINISH has to reach the
  // end of the stream.
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

std::string textData(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, ' ');
  // Five symbols compress well, and about every fifth byte is a newline, which gives the line
  // reader many short lines.
  for (auto& c : s) c = "ACGT\n"[rng() % 5];
  return s;
}

// Reads the whole stream; returns false (and the error text) on failure.
bool readAll(const std::string& path, std::string* out, std::string* err = nullptr) {
  GzipHandle g(IOHandle::open(path.c_str(), "r"), -1);
  char buf[5000];
  out->clear();
  for (;;) {
    // On failure the bytes of earlier reads stay in out; the damage test compares them with the
    // original text.
    int64_t got = g.read(buf, sizeof buf);
    if (got < 0) {
      if (err) *err = g.error_string();
      return false;
    }
    if (got == 0) return true;
    out->append(buf, static_cast<size_t>(got));
  }
}

TEST(GzipHandle, ReadsConcatenatedMembersAsOneStream) {
  TempDir dir;
  std::string a = textData(100000, 1), b = textData(70000, 2);
  struct Case {
    const char* name;
    std::string file;
    std::string want;
  } cases[] = {
      {"one member", gzipMember(a), a},
      {"two members", gzipMember(a) + gzipMember(b, 1), a + b},
      {"empty member between", gzipMember(a) + gzipMember("") + gzipMember(b), a + b},
      {"only an empty member", gzipMember(""), ""},
      {"empty file", "", ""},
  };
  // A member that unpacks to nothing must not be taken for the end of the stream: the text of b
  // still has to follow it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.file("m.gz");
    writeFile(path, c.file);
    std::string got;
    ASSERT_TRUE(readAll(path, &got));
    EXPECT_EQ(got, c.want);
  }
}

TEST(GzipHandle, ReadsBgzfFilesWhole) {
  TempDir dir;
  std::string path = dir.file("b.gz");
  std::string data = textData(200000, 3);
  {
    BGZFHandle w(IOHandle::open(path.c_str(), "w"), -1);
    ASSERT_EQ(w.write(data.data(), data.size()), static_cast<int64_t>(data.size()));
    // The file must be finished here, before the readers below open it by name.
    ASSERT_EQ(w.close(), 0);
  }
  std::string got;
  ASSERT_TRUE(readAll(path, &got));
  EXPECT_EQ(got, data);
  // Line by line as the index readers use it.
  GzipHandle g(IOHandle::open(path.c_str(), "r"), -1);
  char line[100];
  size_t total = 0;
  // Declared outside the loop because its last value tells the end (0) from an error (negative).
  int64_t n;
  while ((n = g.read_until(line, sizeof line, '\n')) > 0) total += static_cast<size_t>(n);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(total, data.size());
}

TEST(GzipHandle, DamagedStreamsFail) {
  TempDir dir;
  std::string a = textData(100000, 4);
  // Two equal members, so half the size is exactly where the second starts, and 5 bytes more cut
  // into its 10-byte header. The last 8 bytes are the CRC and then the length: a cut of 3 leaves
  // all the data whole, while the byte 6 from the end belongs to the CRC.
  std::string good = gzipMember(a) + gzipMember(a);
  struct Case {
    const char* name;
    std::string file;
    const char* text;
    size_t min_bytes;  // delivered before the error is reported
  } cases[] = {
      {"cut inside the last member", good.substr(0, good.size() - 1000), "truncated file", 150000},
      {"cut inside the trailer", good.substr(0, good.size() - 3), "truncated file", 200000},
      {"cut inside the header", good.substr(0, good.size() / 2 + 5), "truncated file", 100000},
      {"not gzip", std::string(100, 'x'), "zlib error", 0},
      {"flipped trailer CRC", good.substr(0, good.size() - 6) + char(good[good.size() - 6] ^ 1) +
                                   good.substr(good.size() - 5),
       "zlib error", 100000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.file("d.gz");
    writeFile(path, c.file);
    std::string got, err;
    EXPECT_FALSE(readAll(path, &got, &err));
    EXPECT_EQ(err, c.text);
    const std::string both = a + a;
    // Whatever was delivered has to be a prefix of the true text. How far it reaches depends on
    // buffering, hence a lower bound and no exact count.
    EXPECT_TRUE(got.size() <= both.size() && got == both.substr(0, got.size())) << "bytes before the fault";
    EXPECT_GE(got.size(), c.min_bytes);
  }
}

TEST(GzipHandle, TailsAfterTheLastMemberReadAsGzipDoes) {
  // Zero padding behind the last member is what gzip -t accepts; any other tail is
  // refused by gzip and by us. gzip itself decides each row.
  TempDir dir;
  const std::string a = textData(70000, 9);
  const std::string member = gzipMember(a);
  const std::string zeros(70000, '\0');
  struct Case {
    const char* what;
    std::string file;
    int members;  // of `a`, when gzip accepts the file
  } cases[] = {
      {"one zero byte", member + std::string(1, '\0'), 1},
      {"a 512-byte zero block", member + std::string(512, '\0'), 1},
      {"zeros beyond one read buffer", member + zeros, 1},
      {"two members, then zeros", member + member + std::string(4096, '\0'), 2},
      {"zeros, then junk", member + std::string(100, '\0') + "junk", 1},
      {"junk", member + "junk", 1},
      {"zeros, then a member", member + std::string(10, '\0') + member, 2},
      {"only zeros", std::string(100, '\0'), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.file("t.gz");
    writeFile(path, c.file);
    // The status is 0 only when gzip accepts the file without a warning; for trailing junk it
    // exits with 2. The command must be on the PATH, or the rows our reader accepts would fail.
    const int status = std::system(("gzip -t '" + path + "' 2>/dev/null").c_str());
    std::string got, err;
    const bool ok = readAll(path, &got, &err);
    EXPECT_EQ(ok, status == 0) << err;
    // The member count matters only for files that gzip and the reader both accept; in the other
    // rows it is not used.
    if (ok) {
      std::string want;
      for (int i = 0; i < c.members; ++i) want += a;
      EXPECT_TRUE(got == want) << got.size() << " bytes";
    }
  }
}

TEST(GzipHandle, WritesOneMemberAtClose) {
  TempDir dir;
  for (size_t n : {size_t{0}, size_t{100}, size_t{16384}, size_t{300000}}) {
    for (int level : {-1, 0, 9}) {
      SCOPED_TRACE("n=" + std::to_string(n) + " level=" + std::to_string(level));
      std::string data = textData(n, static_cast<unsigned>(n));
      if (level == 0) {  // incompressible input at level 0: final output above one buffer
        std::mt19937 rng(1);
        for (auto& c : data) c = static_cast<char>(rng());
      }
      std::string path = dir.file("w.gz");
      GzipHandle w(IOHandle::open(path.c_str(), "w"), level);
      ASSERT_EQ(w.error(), 0);
      ASSERT_EQ(w.write(data.data(), data.size()), static_cast<int64_t>(data.size()));
      // w is still alive when the file is read back, so this call and not the destructor must
      // finish the member.
      ASSERT_EQ(w.close(), 0) << w.error_string();
      std::string got;
      ASSERT_TRUE(readAll(path, &got));
      EXPECT_EQ(got, data);
    }
  }
}

TEST(GzipHandle, UnsupportedOperations) {
  TempDir dir;
  std::string path = dir.file("u.gz");
  writeFile(path, gzipMember("abc"));
  GzipHandle r(IOHandle::open(path.c_str(), "r"), -1);
  // Even asking for the current position is refused, unlike with the plain and BGZF handles.
  EXPECT_EQ(r.seek(0, SEEK_CUR), -1);
  EXPECT_EQ(r.error(), EINVAL);
  EXPECT_EQ(r.dup(), nullptr);
  // The size is that of the compressed file, not of the three bytes it unpacks to.
  EXPECT_EQ(r.size(), static_cast<int64_t>(gzipMember("abc").size()));
  std::unique_ptr<IOHandle> other(r.open_same_kind(path.c_str(), "r"));
  ASSERT_TRUE(dynamic_cast<GzipHandle*>(other.get()));
  char buf[8];
  EXPECT_EQ(other->read(buf, sizeof buf), 3);

  // A null inner handle is accepted by the constructor and reported at the first read.
  GzipHandle none(nullptr, -1);
  EXPECT_EQ(none.read(buf, 1), -1);
  EXPECT_EQ(none.error(), EBADF);
  // zlib's levels end at 9. The refusal shows in error() right after construction, so a writer can
  // check it before sending data.
  GzipHandle bad_level(IOHandle::open(dir.file("l.gz").c_str(), "w"), 12);
  EXPECT_EQ(bad_level.error(), ENOMEM);
}

}  // namespace
}  // namespace galvorin
