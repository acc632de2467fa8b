/*
 * Tests a handle that reads and writes BGZF, the blocked gzip format, on top of another IOHandle.
 * Most cases write seeded sample data through the handle and then judge the file by independent
 * means: zlib decodes it, the block sizes are walked by hand, or the bytes are compared with a
 * second file. Positions are virtual offsets, the block's file offset shifted left by 16 with the
 * offset inside the uncompressed block in the low bits. The pool cases rest on one rule:
 * compressing on other threads must give the same bytes as compressing on the calling thread.
 * Further cases cover damaged input, misuse, copying between handles and opening by file name.
 */
#include "readdata/stream/bgzf_handle.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <atomic>
#include <map>
#include <random>
#include <thread>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/coop.h"
#include "readdata/stream/crc32.h"
#include "support/temp_dir.h"

namespace galvorin {
namespace {

using Bytes = std::vector<unsigned char>;

// Semi-compressible data: random words from a small alphabet, so blocks are of
// varying compressed size (needed to see offset bookkeeping go wrong).
Bytes sampleData(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes v(n);
  // The literal has 17 characters before its terminator, so the remainder picks each of them and
  // never the closing null. A fixed seed gives the same bytes on each run.
  for (auto& b : v) b = static_cast<unsigned char>("ACGTN\t\n0123456789"[rng() % 17]);
  return v;
}

using testing_support::TempDir;

Bytes slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void spit(const std::string& path, const Bytes& b) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Returns null if the inner file can't be opened. Level -1 leaves the choice to the default.
std::unique_ptr<BGZFHandle> openWrite(const std::string& path, int level = -1) {
  IOHandle* inner = IOHandle::open(path.c_str(), "w");
  if (!inner) return nullptr;
  return std::make_unique<BGZFHandle>(inner, level);
}

std::unique_ptr<BGZFHandle> openRead(const std::string& path) {
  IOHandle* inner = IOHandle::open(path.c_str(), "r");
  if (!inner) return nullptr;
  return std::make_unique<BGZFHandle>(inner, -1);
}

// Returns void because the ASSERT macros need it. A failed assertion leaves this helper alone, and
// the calling test runs on.
void writeFile(const std::string& path, const Bytes& data, int level = -1) {
  auto w = openWrite(path, level);
  ASSERT_TRUE(w);
  ASSERT_EQ(w->write(data.data(), data.size()), static_cast<int64_t>(data.size()));
  ASSERT_EQ(w->close(), 0) << w->error_string();
}

// Reads until a call returns 0 or an error. An error is recorded as a test failure and the bytes
// read so far are still returned.
Bytes readAll(BGZFHandle& r, size_t chunk = 10000) {
  Bytes out, buf(chunk);
  for (;;) {
    int64_t got = r.read(buf.data(), buf.size());
    EXPECT_GE(got, 0) << r.error_string();
    if (got <= 0) break;
    out.insert(out.end(), buf.begin(), buf.begin() + got);
  }
  return out;
}

// Block sizes of a BGZF file, walking BSIZE fields.
std::vector<int> blockSizes(const Bytes& f) {
  std::vector<int> sizes;
  size_t pos = 0;
  // 18 bytes are the gzip header including the extra field that carries BSIZE; with fewer left
  // there is no further block to read.
  while (pos + 18 <= f.size()) {
    // BSIZE is little-endian and stores the block's total size minus one: the 28-byte EOF block
    // holds 27 and 0, giving 27 + 1 = 28. The EOF block therefore appears in the result as an
    // entry of its own.
    int total = (f[pos + 16] | (f[pos + 17] << 8)) + 1;
    sizes.push_back(total);
    pos += static_cast<size_t>(total);
  }
  // The walk has to land exactly on the end of the file; leftover bytes or a size that points past
  // the end fail here.
  EXPECT_EQ(pos, f.size());
  return sizes;
}

std::string inflateGzip(const Bytes& f) {
  z_stream zs{};
  // 31 is zlib's largest window, 15, plus 16 to accept gzip wrapping and nothing else.
  inflateInit2(&zs, 31);
  std::string out;
  zs.next_in = const_cast<Bytef*>(f.data());
  zs.avail_in = static_cast<uInt>(f.size());
  char buf[65536];
  for (;;) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    int rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
    // Each BGZF block is a complete gzip member, so the end of a stream is the end of the file
    // only when no input is left. Otherwise the decoder is reset for the next member; without
    // that, the output would stop after the first block.
    if (rc == Z_STREAM_END) {
      if (zs.avail_in == 0) break;
      inflateReset(&zs);
      continue;
    }
    // Input that ends in the middle of a member brings Z_BUF_ERROR once zlib can make no progress,
    // so a cut file leaves the loop here and does not spin.
    if (rc != Z_OK) {
      ADD_FAILURE() << "inflate " << rc;
      break;
    }
  }
  inflateEnd(&zs);
  return out;
}

// A 'u' anywhere in the mode gives 0 and overrules a digit on either side of it. Without 'u' the
// whole number is taken, so "w12" gives 12 with no clamping, and a mode without digits gives -1.
TEST(BGZFHandle, ParseCompressLevel) {
  struct Case {
    const char* mode;
    int want;
  } cases[] = {{"w", -1}, {"r", -1}, {"w6", 6}, {"wb1", 1}, {"w9u", 0}, {"uw3", 0}, {"w12", 12}, {"", -1}};
  for (const auto& c : cases) EXPECT_EQ(parse_compress_level(c.mode), c.want) << c.mode;
}

TEST(BGZFHandle, RoundTripAtBlockBoundaries) {
  TempDir dir;
  // 65280 is the most uncompressed data a block takes, so the sizes lie just below, on and just
  // above that limit, plus none at all and several blocks with a short tail.
  for (size_t n : {size_t{0}, size_t{1}, size_t{65279}, size_t{65280}, size_t{65281}, size_t{3 * 65280 + 17}}) {
    for (int level : {-1, 0, 1, 9}) {
      SCOPED_TRACE("n=" + std::to_string(n) + " level=" + std::to_string(level));
      // For n = 0 and level -1 the sum wraps around in unsigned arithmetic, which is well defined
      // and still gives a fixed seed.
      Bytes data = sampleData(n, static_cast<unsigned>(n + level));
      std::string path = dir.file("rt.gz");
      writeFile(path, data, level);
      Bytes file = slurp(path);
      ASSERT_GE(file.size(), 28u);
      EXPECT_EQ(0, std::memcmp(file.data() + file.size() - 28, BGZFHandle::kEofBlock, 28));
      EXPECT_EQ(inflateGzip(file), std::string(data.begin(), data.end()));
      size_t full = n / 65280, rest = n % 65280;
      // Full blocks, one more for a remainder, and the EOF block: 65280 bytes give 1 + 0 + 1 = 2,
      // while 65281 give 1 + 1 + 1 = 3. Data that ends on a boundary must not leave an empty block
      // behind.
      EXPECT_EQ(blockSizes(file).size(), full + (rest ? 1 : 0) + 1);
      auto r = openRead(path);
      // 7777 does not divide 65280, so some reads start in one block and finish in the next.
      EXPECT_EQ(readAll(*r, 7777), data);
      EXPECT_EQ(r->close(), 0);
    }
  }
}

// Random bytes do not shrink: a full block must still fit (stored) at every level, and
// zlib must read what was written.
TEST(BGZFHandle, IncompressibleFullBlocksRoundTrip) {
  TempDir dir;
  std::mt19937 rng(5);
  Bytes data(2 * 65280 + 100);
  for (auto& b : data) b = static_cast<unsigned char>(rng());
  for (int level : {-1, 0, 1, 6, 9}) {
    SCOPED_TRACE("level=" + std::to_string(level));
    std::string path = dir.file("random.gz");
    writeFile(path, data, level);
    Bytes file = slurp(path);
    // BSIZE has 16 bits, so a block can't exceed 65536 bytes. A full block kept as one stored
    // deflate block needs 65280 + 5 bytes, plus 26 for header and trailer, which makes 65311 and
    // fits.
    for (int size : blockSizes(file)) EXPECT_LE(size, BGZFHandle::kBlockSize);
    EXPECT_EQ(inflateGzip(file), std::string(data.begin(), data.end()));
    auto r = openRead(path);
    EXPECT_EQ(readAll(*r), data);
  }
}

// Levels keep their meaning: 0 stores (larger than the data), higher levels are never
// larger, and the default is the size of level 6.
TEST(BGZFHandle, LevelsOrderOutputSizes) {
  TempDir dir;
  const Bytes data = sampleData(8 * 65280, 9);
  std::map<int, size_t> size;
  for (int level : {-1, 0, 1, 6, 9}) {
    std::string path = dir.file("l" + std::to_string(level) + ".gz");
    writeFile(path, data, level);
    size[level] = slurp(path).size();
    auto r = openRead(path);
    EXPECT_EQ(readAll(*r), data) << "level " << level;
  }
  EXPECT_GT(size[0], data.size());
  EXPECT_LT(size[1], data.size());
  EXPECT_LE(size[6], size[1]);
  EXPECT_LE(size[9], size[6]);
  EXPECT_EQ(size[-1], size[6]);
}

TEST(BGZFHandle, EmptyOutputIsTheEofBlockOnly) {
  TempDir dir;
  writeFile(dir.file("e.gz"), {});
  Bytes f = slurp(dir.file("e.gz"));
  ASSERT_EQ(f.size(), 28u);
  EXPECT_EQ(0, std::memcmp(f.data(), BGZFHandle::kEofBlock, 28));
  auto r = openRead(dir.file("e.gz"));
  char c;
  // Reaching the end returns 0 and leaves the error state clear, so callers can tell an empty file
  // from a broken one.
  EXPECT_EQ(r->read(&c, 1), 0);
  EXPECT_EQ(r->error(), 0);
}

TEST(BGZFHandle, WriteTellAndFlushIfFull) {
  TempDir dir;
  auto w = openWrite(dir.file("t.gz"));
  Bytes data = sampleData(65281, 3);
  ASSERT_EQ(w->write(data.data(), 65280), 65280);
  // On a writer, a seek by 0 from the current position moves nothing and reports the virtual
  // offset of the next byte.
  int64_t after_full = w->seek(0, SEEK_CUR);
  EXPECT_GT(after_full >> 16, 0) << "a full block is written at once";
  EXPECT_EQ(after_full & 0xffff, 0);
  ASSERT_EQ(w->write(data.data() + 65280, 1), 1);
  // The low 16 bits were 0, so the OR stands for one byte collected in the new block.
  EXPECT_EQ(w->seek(0, SEEK_CUR), after_full | 1);
  // One byte is waiting: 1 + 65279 = 65280 just fits and nothing may be written, while 65280 more
  // would make 65281 and force the block out. Callers can use this to keep a record inside a
  // single block.
  EXPECT_EQ(w->flush_if_full(65279), 0);
  EXPECT_EQ(w->seek(0, SEEK_CUR), after_full | 1) << "65280 bytes still fit";
  EXPECT_EQ(w->flush_if_full(65280), 0);
  EXPECT_EQ(w->seek(0, SEEK_CUR) & 0xffff, 0) << "a new block was started";
  EXPECT_GT(w->seek(0, SEEK_CUR) >> 16, after_full >> 16);
  EXPECT_EQ(w->flush(), 0) << "nothing collected: no empty block";
  ASSERT_EQ(w->close(), 0);
  // The full block, the one-byte block and the EOF block. The flush with nothing collected must
  // not add a fourth.
  EXPECT_EQ(blockSizes(slurp(dir.file("t.gz"))).size(), 3u);
}

TEST(BGZFHandle, SeeksToRecordedVirtualOffsets) {
  TempDir dir;
  std::string path = dir.file("s.gz");
  // Records of varying length; remember each one's virtual offset.
  std::vector<std::pair<int64_t, std::string>> records;
  {
    auto w = openWrite(path);
    std::mt19937 rng(5);
    for (int i = 0; i < 3000; ++i) {
      std::string rec = "record " + std::to_string(i) + " " + std::string(rng() % 300, 'a' + i % 26) + "\n";
      // The offset is taken before the write, so it marks the record's first byte.
      records.emplace_back(w->seek(0, SEEK_CUR), rec);
      ASSERT_EQ(w->write(rec.data(), rec.size()), static_cast<int64_t>(rec.size()));
    }
    ASSERT_EQ(w->close(), 0);
  }
  auto r = openRead(path);
  std::mt19937 rng(9);
  // The longest record is 12 + 299 + 1 = 312 bytes, so a line can't be cut off by the buffer.
  char line[1024];
  for (int k = 0; k < 500; ++k) {
    const auto& [voff, rec] = records[rng() % records.size()];
    ASSERT_EQ(r->seek(voff, SEEK_SET), 0);
    // The returned length includes the delimiter, which is why the result can be compared with the
    // record and its newline.
    int64_t got = r->read_until(line, sizeof line, '\n');
    ASSERT_EQ(std::string(line, static_cast<size_t>(got)), rec);
  }
  // Sequential read_until tracks tell exactly.
  ASSERT_EQ(r->seek(0, SEEK_SET), 0);
  for (const auto& [voff, rec] : records) {
    // The reader has to name each position just as the writer did. A record that starts right
    // after a full block must be reported at the start of the next block, not at the end of the
    // used-up one, or stored offsets would not match.
    ASSERT_EQ(r->seek(0, SEEK_CUR), voff);
    ASSERT_EQ(r->read_until(line, sizeof line, '\n'), static_cast<int64_t>(rec.size()));
  }
  EXPECT_EQ(r->read_until(line, sizeof line, '\n'), 0);
}

// Counts reads on the inner stream, to see that in-block seeks cost no I/O.
class CountingHandle : public POSIXIOHandle {
 public:
  CountingHandle(const char* path, int* reads) : POSIXIOHandle(path, "r"), reads_(reads) {}
  // Counts the call before passing it on, so a fill that fails is counted as well.
  int fill() override {
    ++*reads_;
    return POSIXIOHandle::fill();
  }

 private:
  int* reads_;
};

TEST(BGZFHandle, ReadPositionAcrossBlockEnds) {
  TempDir dir;
  std::string path = dir.file("p.gz");
  Bytes data = sampleData(2 * 65280 + 100, 4);
  writeFile(path, data);
  auto sizes = blockSizes(slurp(path));
  // Declared before the handle so that it outlives it: the inner stream keeps a pointer to this
  // counter.
  int fills = 0;
  BGZFHandle r(new CountingHandle(path.c_str(), &fills), -1);
  Bytes buf(65280);
  ASSERT_EQ(r.read(buf.data(), 65280), 65280);
  EXPECT_EQ(r.seek(0, SEEK_CUR), static_cast<int64_t>(sizes[0]) << 16) << "used-up block moves on at once";
  ASSERT_EQ(r.read(buf.data(), 50), 50);
  int before = fills;
  // Back inside the current block: the same bytes again, without touching inner.
  ASSERT_EQ(r.seek((static_cast<int64_t>(sizes[0]) << 16) | 10, SEEK_SET), 0);
  ASSERT_EQ(r.read(buf.data(), 40), 40);
  EXPECT_EQ(0, std::memcmp(buf.data(), data.data() + 65280 + 10, 40));
  EXPECT_EQ(fills, before);
  // Reading through the last data block and the EOF block ends cleanly.
  Bytes rest = readAll(r);
  EXPECT_EQ(rest.size(), data.size() - 65280 - 50);
  EXPECT_EQ(r.error(), 0);
}

TEST(BGZFHandle, DupReadsIndependently) {
  TempDir dir;
  std::string path = dir.file("d.gz");
  Bytes data = sampleData(200000, 8);
  writeFile(path, data);
  auto r = openRead(path);
  Bytes head(1000);
  ASSERT_EQ(r->read(head.data(), head.size()), 1000);
  std::unique_ptr<IOHandle> d(r->dup());
  ASSERT_TRUE(d);
  // A duplicate starts at the beginning of the file, not where the original stands.
  EXPECT_EQ(d->seek(0, SEEK_CUR), 0);
  Bytes all = readAll(static_cast<BGZFHandle&>(*d));
  EXPECT_EQ(all, data);
  // Destroying the duplicate before the original reads on shows that neither its position nor its
  // release disturbs the original, which continues at byte 1000.
  d.reset();
  Bytes next(1000);
  ASSERT_EQ(r->read(next.data(), next.size()), 1000);
  EXPECT_EQ(0, std::memcmp(next.data(), data.data() + 1000, 1000));
  auto w = openWrite(dir.file("w.gz"));
  EXPECT_EQ(w->dup(), nullptr);
  EXPECT_STREQ(w->error_string(), "usage error");
}

// Helpers that build damaged files from a good one-block file.
struct Fault {
  const char* name;
  // Edits the bytes of the whole file in place: one data block followed by the 28-byte EOF block.
  void (*damage)(Bytes& f);
  const char* text;
};

TEST(BGZFHandle, DamagedFilesReportTheirError) {
  // Offsets from the end first skip the 28-byte EOF block. The data block's last 8 bytes are its
  // trailer, so minus 8 is where the CRC starts and minus 4 where ISIZE starts. The first case
  // drops the EOF block and 5 trailer bytes. Bytes 16 and 17 are BSIZE: 20 there means a total of
  // 21, less than the 26 bytes that header and trailer need alone.
  const Fault faults[] = {
      {"cut inside the block", [](Bytes& f) { f.resize(f.size() - 28 - 5); }, "truncated file"},
      {"cut inside the header", [](Bytes& f) { f.resize(10); }, "corrupted or invalid header"},
      {"plain gzip member without BC",
       [](Bytes& f) {
         // The flags byte, the fourth, is 0, so the member has no extra field and nowhere to hold
         // a block size.
         f.assign({0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0});
       },
       "corrupted or invalid header"},
      {"wrong magic", [](Bytes& f) { f[1] = 0x8c; }, "corrupted or invalid header"},
      {"BSIZE below header plus trailer", [](Bytes& f) { f[16] = 20, f[17] = 0; }, "corrupted or invalid header"},
      {"ISIZE disagrees", [](Bytes& f) { f[f.size() - 28 - 4] ^= 1; }, "zlib error"},
      {"corrupt deflate data", [](Bytes& f) { f[18] = 0xff, f[19] = 0xff, f[20] = 0xff; }, "zlib error"},
      {"flipped CRC", [](Bytes& f) { f[f.size() - 28 - 8] ^= 0x40; }, "CRC-32 mismatch (corrupted data)"},
  };
  TempDir dir;
  std::string good = dir.file("good.gz");
  writeFile(good, sampleData(5000, 1), 0);  // stored blocks: data bytes are visible
  for (const auto& fault : faults) {
    SCOPED_TRACE(fault.name);
    // Read afresh for each fault, so that damage does not add up.
    Bytes f = slurp(good);
    fault.damage(f);
    std::string bad = dir.file("bad.gz");
    spit(bad, f);
    auto r = openRead(bad);
    Bytes buf(10000);
    EXPECT_EQ(r->read(buf.data(), buf.size()), -1);
    EXPECT_NE(r->error(), 0);
    EXPECT_STREQ(r->error_string(), fault.text);
    EXPECT_EQ(r->read(buf.data(), 1), -1) << "failures are sticky";
  }
  // A flipped data byte in a stored block inflates fine: only the CRC catches it.
  Bytes f = slurp(good);
  // 18 header bytes and the 5-byte header of the stored deflate block come first, so index 123 is
  // data byte 100.
  f[18 + 5 + 100] ^= 1;
  spit(dir.file("flip.gz"), f);
  auto r = openRead(dir.file("flip.gz"));
  Bytes buf(10000);
  EXPECT_EQ(r->read(buf.data(), buf.size()), -1);
  // Masked because other status bits may be set along with the checksum bit.
  EXPECT_EQ(r->status_bits() & BGZFHandle::kChecksumError, BGZFHandle::kChecksumError);
}

TEST(BGZFHandle, UsageErrors) {
  TempDir dir;
  std::string path = dir.file("u.gz");
  writeFile(path, sampleData(1000, 2));
  {
    auto r = openRead(path);
    EXPECT_EQ(r->seek(10, SEEK_END), -1);
    EXPECT_STREQ(r->error_string(), "usage error");
  }
  {
    auto r = openRead(path);
    EXPECT_EQ(r->write("x", 1), -1);
    EXPECT_STREQ(r->error_string(), "usage error");
    EXPECT_EQ(r->flush(), -1);
  }
  {
    // A damaged index: an in-block offset past the block's data.
    auto r = openRead(path);
    // 5000 means block 0, byte 5000, but that block holds 1000 bytes. The seek still returns 0, as
    // the mismatch shows when the block is read, so a caller has to check the read as well.
    ASSERT_EQ(r->seek(5000, SEEK_SET), 0);
    char c;
    EXPECT_EQ(r->read(&c, 1), -1);
    EXPECT_NE(r->error(), 0);
  }
  {
    auto w = openWrite(dir.file("w.gz"));
    EXPECT_EQ(w->seek(0, SEEK_SET), -1);
    EXPECT_STREQ(w->error_string(), "usage error");
    // The earlier failure carries over to close, so a writer that checks nothing but the result of
    // close still learns of it.
    EXPECT_EQ(w->close(), -1);
  }
}

// close() releases the zlib stream: a handle used afterwards must fail with an error,
// never reach the stream, and leave the finished file as it was.
TEST(BGZFHandle, UseAfterCloseFails) {
  TempDir dir;
  const std::string path = dir.file("c.gz");
  const Bytes data = sampleData(1000, 3);
  {
    auto w = openWrite(path);
    ASSERT_EQ(w->write(data.data(), data.size()), static_cast<int64_t>(data.size()));
    ASSERT_EQ(w->close(), 0) << w->error_string();
    const Bytes more = sampleData(BGZFHandle::kMaxBlockData + 10, 4);  // fills a block: compresses
    EXPECT_EQ(w->write(more.data(), more.size()), -1);
    EXPECT_STREQ(w->error_string(), "zlib error");
    EXPECT_EQ(w->close(), -1);
  }
  auto r = openRead(path);
  EXPECT_EQ(readAll(*r), data);
  ASSERT_EQ(r->close(), 0);
  // Seeking on the closed reader still returns 0; it is the read that reports the failure.
  ASSERT_EQ(r->seek(0, SEEK_SET), 0);
  char c;
  EXPECT_EQ(r->read(&c, 1), -1);
  EXPECT_NE(r->error(), 0);
}

struct CallbackLog {
  std::vector<std::pair<uint64_t, int64_t>> calls;
  // A static function with an untyped argument, because the handle takes a plain function pointer
  // and a context pointer. The append takes no lock, so calls must not overlap, and the list is
  // read after the writer has closed and the workers have been joined.
  static void record(void* arg, uint64_t block, int64_t offset) {
    static_cast<CallbackLog*>(arg)->calls.emplace_back(block, offset);
  }
};

TEST(BGZFHandle, PoolOutputIsIdenticalToCallingThread) {
  TempDir dir;
  Bytes data = sampleData(10 * 65280, 21);
  for (int level : {1, 6}) {
    std::string serial = dir.file("serial.gz"), parallel = dir.file("parallel.gz");
    writeFile(serial, data, level);

    thread_coop pool;
    pool.start_workers(4);
    CallbackLog log;
    std::vector<int64_t> provisional;
    {
      auto w = openWrite(parallel, level);
      // Binds the pool before the first write, so that all ten blocks go through it.
      ASSERT_EQ(w->flush_blocks(&pool, &CallbackLog::record, &log), 0);
      // Steps of 32640 bytes, half a block, so the recorded positions alternate between the start
      // and the middle of a block.
      for (size_t pos = 0; pos < data.size(); pos += 65280 / 2) {
        // The block's file offset isn't known while earlier blocks are still being compressed. The
        // writer therefore returns the negative of the block number shifted by 16, combined with
        // the offset in the block. At byte 97920, block 1 and offset 32640, that is -(65536 +
        // 32640) = -98176.
        provisional.push_back(w->provisional_offset());
        ASSERT_EQ(w->write(data.data() + pos, 65280 / 2), 65280 / 2);
      }
      // Passing no pool ends the pooled mode before the close.
      ASSERT_EQ(w->flush_blocks(nullptr, nullptr, nullptr), 0);
      ASSERT_EQ(w->close(), 0);
    }
    pool.stop();
    pool.join_workers();

    Bytes a = slurp(serial), b = slurp(parallel);
    EXPECT_TRUE(a == b) << "level " << level << ": pool output differs";
    auto sizes = blockSizes(b);
    // Ten calls for eleven blocks in the file: the EOF block is not reported.
    ASSERT_EQ(log.calls.size(), 10u);
    int64_t expect_offset = 0;
    for (uint64_t k = 0; k < 10; ++k) {
      // Reports have to arrive in block order, whatever order the workers finish in, and each
      // offset is the sum of the compressed sizes before it.
      EXPECT_EQ(log.calls[k].first, k);
      EXPECT_EQ(log.calls[k].second, expect_offset);
      expect_offset += sizes[k];
    }
    // Fixing provisional offsets with the callback's report gives real positions.
    auto r = openRead(parallel);
    for (size_t i = 0; i < provisional.size(); ++i) {
      int64_t p = -provisional[i];
      // Swaps the block number for its reported file offset and keeps the low 16 bits: -98176
      // becomes block 1's offset shifted by 16, with 32640 below it.
      int64_t real = (log.calls[static_cast<size_t>(p >> 16)].second << 16) | (p & 0xffff);
      ASSERT_EQ(r->seek(real, SEEK_SET), 0);
      unsigned char c;
      ASSERT_EQ(r->read(&c, 1), 1);
      EXPECT_EQ(c, data[i * (65280 / 2)]) << "record " << i;
    }
  }
}

TEST(BGZFHandle, PoolWithoutWorkersStillCompletes) {
  TempDir dir;
  Bytes data = sampleData(5 * 65280 + 3, 22);
  thread_coop pool;  // no workers: the writing thread runs the tasks when it helps
  auto w = openWrite(dir.file("p0.gz"));
  // The callback is optional; null means nobody is told where the blocks land.
  ASSERT_EQ(w->flush_blocks(&pool, nullptr, nullptr), 0);
  ASSERT_EQ(w->write(data.data(), data.size()), static_cast<int64_t>(data.size()));
  ASSERT_EQ(w->close(), 0);
  auto r = openRead(dir.file("p0.gz"));
  EXPECT_EQ(readAll(*r), data);
}

// A writer waiting for its blocks compresses them itself and never runs somebody
// else's queued task: the unrelated task must still be queued after close().
TEST(BGZFHandle, WaitingWriterRunsOnlyItsOwnBlocks) {
  TempDir dir;
  Bytes data = sampleData(6 * 65280 + 11, 24);
  std::string serial = dir.file("serial.gz"), pooled = dir.file("pooled.gz");
  writeFile(serial, data);
  thread_coop pool;  // no workers
  std::atomic<bool> other_ran{false};
  // Queued before any block of the writer, so a writer that simply took the next waiting task
  // would be caught running this one.
  auto other = submitTask(&pool, [&other_ran] { other_ran = true; });
  {
    auto w = openWrite(pooled);
    ASSERT_EQ(w->flush_blocks(&pool, nullptr, nullptr), 0);
    for (size_t pos = 0; pos < data.size(); pos += 4000) {
      size_t n = std::min<size_t>(4000, data.size() - pos);
      ASSERT_EQ(w->write(data.data() + pos, n), static_cast<int64_t>(n));
    }
    ASSERT_EQ(w->close(), 0) << w->error_string();
  }
  EXPECT_FALSE(other_ran.load());
  EXPECT_TRUE(slurp(pooled) == slurp(serial));
  pool.help(0);  // the unrelated task, and the writer's stale tasks, which do nothing
  EXPECT_TRUE(other_ran.load());
  other.get();
  // Compared again because the writer's leftover tasks ran just now, after the writer was
  // destroyed. They must neither use it nor change the file.
  EXPECT_TRUE(slurp(pooled) == slurp(serial));
}

// More writers bound at once than the pool's block budget covers, written interleaved
// and rebound in between (blocks move between writers through the shared free list):
// every output still equals calling-thread compression.
TEST(BGZFHandle, ManyWritersShareTheBlockBudget) {
  TempDir dir;
  const Bytes data = sampleData(5 * 65280 + 77, 25);
  const std::string serial = dir.file("serial.gz");
  writeFile(serial, data);
  thread_coop pool;
  pool.start_workers(1);
  // All ten writers stay open at once and take turns, so they compete for blocks throughout the
  // run.
  constexpr int kWriters = 10;
  std::vector<std::unique_ptr<BGZFHandle>> ws;
  for (int i = 0; i < kWriters; ++i) {
    ws.push_back(openWrite(dir.file("m" + std::to_string(i) + ".gz")));
    ASSERT_EQ(ws.back()->flush_blocks(&pool, nullptr, nullptr), 0);
  }
  const size_t step = 20000;
  for (size_t pos = 0; pos < data.size(); pos += step) {
    size_t n = std::min(step, data.size() - pos);
    for (int i = 0; i < kWriters; ++i) {
      ASSERT_EQ(ws[static_cast<size_t>(i)]->write(data.data() + pos, n), static_cast<int64_t>(n));
      // The remainder picks different writers at each step: 0 and 7 at the first, 6 at the second.
      // Binding again happens in the middle of a block and must leave the partly filled block
      // open. Writing it out early would move the block boundaries, and the file would no longer
      // equal the serial one.
      if ((pos / step + static_cast<size_t>(i)) % 7 == 0) {  // drain and bind again
        ASSERT_EQ(ws[static_cast<size_t>(i)]->flush_blocks(&pool, nullptr, nullptr), 0);
      }
    }
  }
  for (auto& w : ws) ASSERT_EQ(w->close(), 0) << w->error_string();
  pool.stop();
  pool.join_workers();
  const Bytes want = slurp(serial);
  for (int i = 0; i < kWriters; ++i) EXPECT_TRUE(slurp(dir.file("m" + std::to_string(i) + ".gz")) == want) << i;
}

// The driver's case: writers run as tasks on every worker of the pool they compress
// on, so no worker is free and each writer must run its own blocks when it waits.
TEST(BGZFHandle, WritersOccupyingEveryWorkerStillFinish) {
  TempDir dir;
  Bytes data = sampleData(12 * 65280 + 5, 23);
  std::string serial = dir.file("serial.gz");
  writeFile(serial, data, 1);
  thread_coop pool;
  pool.start_workers(2);
  std::vector<std::future<void>> writers;
  std::atomic<int> running{0};
  for (int i = 0; i < 2; ++i) {
    std::string path = dir.file("w" + std::to_string(i) + ".gz");
    // The path is copied because it goes away at the end of the loop pass. The pool, the data and
    // the counter are held by reference, so they have to outlive both tasks.
    writers.push_back(submitTask(&pool, [&pool, &data, &running, path] {
      // Hold both workers before writing anything.
      ++running;
      while (running.load() < 2) std::this_thread::yield();
      auto w = openWrite(path, 1);
      // Errors are thrown, not asserted: the exception is kept in the future and reappears on the
      // test's thread at get().
      if (w->flush_blocks(&pool, nullptr, nullptr) != 0) throw std::runtime_error("bind");
      for (size_t pos = 0; pos < data.size(); pos += 1000) {
        size_t n = std::min<size_t>(1000, data.size() - pos);
        if (w->write(data.data() + pos, n) != static_cast<int64_t>(n)) throw std::runtime_error("write");
      }
      if (w->close() != 0) throw std::runtime_error(w->error_string());
    }));
  }
  // Waits for both before asking for results. If get() threw while the other writer was still
  // running, the locals it refers to would be destroyed under it.
  for (auto& f : writers) f.wait();  // this thread must not help
  for (auto& f : writers) f.get();
  pool.stop();
  pool.join_workers();
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(slurp(dir.file("w" + std::to_string(i) + ".gz")) == slurp(serial)) << i;
}

TEST(BGZFHandle, CopyInsideOneBlockAndAcrossBlocks) {
  TempDir dir;
  std::string src_path = dir.file("src.gz");
  Bytes data = sampleData(6 * 65280, 31);
  writeFile(src_path, data);
  auto sizes = blockSizes(slurp(src_path));
  // Running sums of the block sizes, so starts[k] is the file offset of block k.
  std::vector<int64_t> starts{0};
  for (int s : sizes) starts.push_back(starts.back() + s);
  // Turns a position in the uncompressed data into a virtual offset. It relies on each source
  // block before the EOF block holding exactly 65280 bytes: 4 * 65280 + 77 becomes starts[4]
  // shifted by 16, plus 77.
  auto voff = [&](size_t pos) { return (starts[pos / 65280] << 16) | static_cast<int64_t>(pos % 65280); };

  // Inside one block: one map entry, only those bytes.
  {
    auto src = openRead(src_path);
    auto w = openWrite(dir.file("c1.gz"));
    ASSERT_EQ(w->write("head", 4), 4);
    std::map<int64_t, int64_t> offsets;
    // The end is exclusive, so 100 to 900 copies 800 bytes.
    ASSERT_EQ(w->copy(src.get(), voff(100), voff(900), &offsets), 0);
    ASSERT_EQ(w->close(), 0);
    EXPECT_EQ(offsets.size(), 1u);
    // The map leads from a source offset to the place where that byte landed: block 0, right after
    // the four bytes of "head".
    EXPECT_EQ(offsets[voff(100)], 4);
    auto r = openRead(dir.file("c1.gz"));
    Bytes got = readAll(*r);
    Bytes want{'h', 'e', 'a', 'd'};
    want.insert(want.end(), data.begin() + 100, data.begin() + 900);
    EXPECT_EQ(got, want);
  }
  // Across blocks: head recompressed, whole blocks byte for byte, tail recompressed.
  {
    auto src = openRead(src_path);
    auto w = openWrite(dir.file("c2.gz"));
    ASSERT_EQ(w->write("xy", 2), 2);
    std::map<int64_t, int64_t> offsets;
    const size_t from = 1000, to = 4 * 65280 + 77;
    ASSERT_EQ(w->copy(src.get(), voff(from), voff(to), &offsets), 0);
    EXPECT_EQ(src->seek(0, SEEK_CUR), voff(to)) << "source stands at the end of the range";
    ASSERT_EQ(w->close(), 0);
    // Two entries are enough, one for the recompressed head and one for the first whole block.
    // From there on blocks keep their sizes and contents, so source offsets up to the end of the
    // range move by the same distance in the file and keep their low 16 bits.
    ASSERT_EQ(offsets.size(), 2u);
    EXPECT_EQ(offsets[voff(from)], 2);
    Bytes out = slurp(dir.file("c2.gz")), in = slurp(src_path);
    auto out_sizes = blockSizes(out);
    // Output blocks: [xy + head], blocks 1..3 of the source unchanged, [tail], EOF.
    ASSERT_EQ(out_sizes.size(), 6u);
    int64_t first_whole = out_sizes[0];
    // Nothing may share a block with bytes copied verbatim, so the block holding "xy" and the head
    // is closed first. The first whole block then starts at in-block offset 0.
    EXPECT_EQ(offsets[voff(65280)], first_whole << 16);
    EXPECT_EQ(0, std::memcmp(out.data() + first_whole, in.data() + starts[1],
                             static_cast<size_t>(starts[4] - starts[1])));
    auto r = openRead(dir.file("c2.gz"));
    Bytes got = readAll(*r);
    Bytes want{'x', 'y'};
    want.insert(want.end(), data.begin() + from, data.begin() + to);
    EXPECT_EQ(got, want);
  }
  // Not a BGZF source.
  {
    // The same file opened without the BGZF layer: what matters is the kind of handle, not the
    // file's content.
    std::unique_ptr<IOHandle> plain(IOHandle::open(src_path.c_str(), "r"));
    auto w = openWrite(dir.file("c3.gz"));
    EXPECT_EQ(w->copy(plain.get(), 0, 10, nullptr), -1);
  }
}

TEST(BGZFHandle, OpenCompressedWrapsGzNames) {
  TempDir dir;
  std::string path = dir.file("x.vcf.gz");
  {
    std::unique_ptr<IOHandle> w(IOHandle::open_compressed(path.c_str(), "w"));
    ASSERT_TRUE(dynamic_cast<BGZFHandle*>(w.get()));
    // The count is of uncompressed characters: "hello 42" and its newline make 9.
    ASSERT_EQ(w->printf("hello %d\n", 42), 9);
    ASSERT_EQ(w->close(), 0);
  }
  EXPECT_EQ(inflateGzip(slurp(path)), "hello 42\n");
  std::unique_ptr<IOHandle> r(IOHandle::open_compressed(path.c_str(), "r"));
  ASSERT_TRUE(dynamic_cast<BGZFHandle*>(r.get()));
  // The new handle takes its kind from the one it is opened through, so it has to decompress as
  // well.
  std::unique_ptr<IOHandle> other(r->open_same_kind(path.c_str(), "r"));
  ASSERT_TRUE(dynamic_cast<BGZFHandle*>(other.get()));
  char buf[32];
  EXPECT_EQ(other->read(buf, sizeof buf), 9);
  // The name contains .gz but does not end in it, so the output stays plain.
  std::string plain = dir.file("x.gz.tmp");
  std::unique_ptr<IOHandle> p(IOHandle::open_compressed(plain.c_str(), "w"));
  EXPECT_FALSE(dynamic_cast<BGZFHandle*>(p.get()));
}

}  // namespace
}  // namespace galvorin
