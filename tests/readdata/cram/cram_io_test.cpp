#include "readdata/cram/cram_io.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "readdata/cram/cram_compress.h"
#include "readdata/cram/cram_engine.h"
#include "readdata/cram/cram_stream.h"
#include "readdata/cram/cram_varint.h"
#include "readdata/cram/sam_text_header.h"
#include "readdata/stream/io_handle.h"
#include "support/run_child.h"
#include "support/temp_dir.h"

namespace galvorin {
namespace {

using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

const char* kHeader =
    "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:1000\tM5:0f343b0931126a20f133d67c2b018a3b\n@RG\tID:g\tSM:s\n";

// Writes a header-only file of `version` ("2.1", "3.0", ...) and returns its bytes.
std::string writeHeaderOnly(const std::string& path, const char* version, const char* text = kHeader, int noRef = 0) {
  cram_fd* fd = cram_open_path(path.c_str(), "wb");
  EXPECT_TRUE(fd);
  if (!fd) return "";
  EXPECT_EQ(cram_set_option(fd, CRAM_OPT_VERSION, version), 0);
  cram_set_option(fd, CRAM_OPT_NO_REF, noRef);
  cram_set_header(fd, sam_text_header_from_text(text, 0));
  EXPECT_EQ(cram_write_sam_header(fd, fd->header), 0);
  EXPECT_EQ(cram_close(fd), 0);
  return readFile(path);
}

int32_t le32(const std::string& s, size_t at) {
  int32_t v;
  std::memcpy(&v, s.data() + at, 4);
  return v;
}

TEST(CramIo, Itf8AndLtf8RoundTripAndStopAtTheEnd) {
  const int32_t ivals[] = {0, 1, 127, 128, 16383, 16384, 2097151, 2097152, 268435455, 268435456, INT32_MAX, -1, -2, INT32_MIN};
  for (int32_t v : ivals) {
    unsigned char b[5];
    int n = itf8_put(b, v);
    EXPECT_EQ(n, itf8_size(v));
    int32_t back = 0;
    EXPECT_EQ(itf8_get(b, b + n, &back), n);
    EXPECT_EQ(back, v);
    EXPECT_EQ(itf8_get(b, b + n - 1, &back), n == 1 ? 0 : 0) << "a cut number reads nothing";
  }
  const int64_t lvals[] = {0, 127, 128, (int64_t(1) << 35) - 1, int64_t(1) << 49, (int64_t(1) << 56) - 1, int64_t(1) << 56, -1, INT64_MAX};
  for (int64_t v : lvals) {
    unsigned char b[9];
    int n = ltf8_put(b, v);
    EXPECT_EQ(n, ltf8_size(v));
    int64_t back = 0;
    EXPECT_EQ(ltf8_get(b, b + n, &back), n);
    EXPECT_EQ(back, v);
    EXPECT_EQ(ltf8_get(b, b + n - 1, &back), 0);
  }
  // The EOF container's start 4542278 is e0 45 4f 46.
  unsigned char e[5];
  ASSERT_EQ(itf8_put(e, 4542278), 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(e), 4), "\xe0\x45\x4f\x46");
}

TEST(CramIo, HeaderContainer21HoldsTextAndTenThousandZeros) {
  TempDir dir;
  std::string f = writeHeaderOnly(dir.file("h21.cram"), "2.1");
  ASSERT_GT(f.size(), 26u);
  EXPECT_EQ(f.substr(0, 6), std::string("CRAM\x02\x01", 6));
  const std::string name = dir.file("h21.cram");
  EXPECT_EQ(f.substr(6, 20), name.substr(0, 20)) << "file id: the name given at open";
  const int32_t length = le32(f, 26);
  // Container header: length, ref 0, start, span, records, counter, bases, 1 block, 1 landmark {0}.
  EXPECT_EQ(f.substr(30, 9), std::string("\x00\x00\x00\x00\x00\x00\x01\x01\x00", 9));
  const size_t blockAt = 39;
  EXPECT_EQ(length, static_cast<int32_t>(f.size() - blockAt - 30)) << "length = the bytes after the header";
  EXPECT_EQ(f[blockAt], 0);      // RAW
  EXPECT_EQ(f[blockAt + 1], 0);  // FILE_HEADER
  const size_t L = std::strlen(kHeader);
  // The data: int32 L, the text, 10000 zeros; then the 2.1 EOF container.
  const std::string eof(reinterpret_cast<const char*>(kCramEof2), sizeof kCramEof2);
  EXPECT_EQ(f.substr(f.size() - eof.size()), eof);
  const size_t dataEnd = f.size() - eof.size();
  EXPECT_TRUE(f.substr(dataEnd - 10000, 10000) == std::string(10000, '\0'));
  EXPECT_EQ(f.substr(dataEnd - 10000 - L, L), kHeader);
  EXPECT_EQ(le32(f, dataEnd - 10000 - L - 4), static_cast<int32_t>(L));
}

TEST(CramIo, HeaderContainer30HasACompressedBlockAndAZeroBlockOfHalfItsSize) {
  TempDir dir;
  std::string path = dir.file("h30.cram");
  std::string f = writeHeaderOnly(path, "3.0");
  cram_fd* fd = new cram_fd;
  fd->version = 0x300;
  fd->stream = cram_stream_open(path.c_str(), "r");
  ASSERT_EQ(cram_stream_seek(fd->stream, 26, SEEK_SET), 0);
  cram_container* c = cram_read_container(fd);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->num_blocks, 2);
  ASSERT_EQ(c->landmark_count, 2);
  cram_block* first = cram_read_block(fd);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->method, CRAM_GZIP);
  EXPECT_EQ(c->landmark[0], 0);
  EXPECT_EQ(c->landmark[1], first->encoded_size);
  cram_block* pad = cram_read_block(fd);
  ASSERT_TRUE(pad);
  EXPECT_EQ(pad->method, CRAM_RAW);
  EXPECT_EQ(pad->uncomp_size, first->encoded_size / 2);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(pad->data), pad->uncomp_size), std::string(pad->uncomp_size, '\0'));
  EXPECT_EQ(c->length, first->encoded_size + pad->encoded_size);
  EXPECT_EQ(cram_stream_tell(fd->stream), static_cast<int64_t>(f.size() - sizeof kCramEof3));
  const std::string eof(reinterpret_cast<const char*>(kCramEof3), sizeof kCramEof3);
  EXPECT_EQ(f.substr(f.size() - eof.size()), eof);
  cram_free_block(first);
  cram_free_block(pad);
  cram_free_container(c);
  cram_stream_close(fd->stream);
  delete fd;
}

TEST(CramIo, HeaderOnlyFilesReadBackAndEndCleanly) {
  TempDir dir;
  for (const char* v : {"2.0", "2.1", "3.0"}) {
    std::string path = dir.file(std::string("h") + v + ".cram");
    writeHeaderOnly(path, v);
    cram_fd* fd = cram_open_path(path.c_str(), "rb");
    ASSERT_TRUE(fd) << v;
    EXPECT_EQ(std::string(sam_text_header_text(fd->header)), kHeader);
    ASSERT_EQ(fd->reference_list.refs.size(), 1u);
    EXPECT_EQ(fd->reference_list.refs[0].name, "c1");
    EXPECT_EQ(fd->eof, 1) << "open leaves eof at 1";
    cram_container* c = cram_read_container(fd);
    ASSERT_TRUE(c);
    EXPECT_EQ(fd->eof_container_seen, 1);
    cram_free_container(c);
    cram_skip_bytes(fd, 0);
    // Skip the EOF container's block, then the stream ends: a clean end.
    cram_block* b = cram_read_block(fd);
    ASSERT_TRUE(b);
    cram_free_block(b);
    EXPECT_FALSE(cram_read_container(fd));
    EXPECT_EQ(fd->eof, 1) << v;
    EXPECT_EQ(fd->err, 0);
    EXPECT_EQ(cram_close(fd), 0);
  }
}

// A reopened copy (one per walker) takes its reader's header and reference table, so a
// header of many contigs is held once: for every version the copy starts at the first
// container and ends where the reader does, and each holder releases the header once.
TEST(CramIo, CopiesShareTheHeaderAndReadFromTheFirstContainer) {
  TempDir dir;
  for (const char* v : {"2.0", "2.1", "3.0"}) {
    std::string path = dir.file(std::string("c") + v + ".cram");
    writeHeaderOnly(path, v);
    cram_fd* fd = cram_open_path(path.c_str(), "rb");
    ASSERT_TRUE(fd) << v;
    std::vector<cram_fd*> copies;
    for (int k = 0; k < 3; ++k) {
      copies.push_back(cram_dup_for_reading(fd, path.c_str()));
      ASSERT_TRUE(copies.back()) << v;
    }
    EXPECT_EQ(fd->header->ref_count.load(), 4) << v;
    for (cram_fd* copy : copies) {
      EXPECT_EQ(copy->header, fd->header) << v;
      EXPECT_EQ(copy->version, fd->version) << v;
      EXPECT_EQ(copy->first_container_pos, fd->first_container_pos) << v;
      ASSERT_EQ(copy->reference_list.refs.size(), 1u) << v;
      EXPECT_EQ(&copy->reference_list.refs[0], &fd->reference_list.refs[0]) << v << ": table copied";
      EXPECT_EQ(copy->reference_list.refs[0].name, "c1") << v;
      cram_container* c = cram_read_container(copy);
      ASSERT_TRUE(c) << v;
      EXPECT_EQ(copy->eof_container_seen, 1) << v << ": the copy's first container is the EOF one";
      cram_free_container(c);
      cram_skip_bytes(copy, 0);
      cram_block* b = cram_read_block(copy);
      ASSERT_TRUE(b) << v;
      cram_free_block(b);
      EXPECT_FALSE(cram_read_container(copy)) << v;
      EXPECT_EQ(copy->err, 0) << v;
    }
    for (cram_fd* copy : copies) EXPECT_EQ(cram_close(copy), 0) << v;
    EXPECT_EQ(fd->header->ref_count.load(), 1) << v;
    EXPECT_EQ(std::string(sam_text_header_text(fd->header)), kHeader) << v;
    EXPECT_EQ(cram_close(fd), 0) << v;
  }
}

TEST(CramIo, CountersArePrintedAtCloseOrSummedIntoTheParent) {
  TempDir dir;
  std::string path = dir.file("stat.cram");
  writeHeaderOnly(path, "3.0");
  auto readAll = [](cram_fd* fd) {
    while (cram_container* c = cram_read_container(fd)) {
      cram_skip_bytes(fd, c->length);
      cram_free_container(c);
    }
  };
  setenv("cram_dumpstat", "1", 1);
  cram_fd* fd = cram_open_path(path.c_str(), "rb");
  ASSERT_TRUE(fd);
  cram_fd* clone = cram_dup_for_reading(fd, path.c_str());
  ASSERT_TRUE(clone);
  readAll(fd);
  readAll(clone);
  testing::internal::CaptureStderr();
  cram_close(clone);  // summed into fd's counters, prints nothing
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  testing::internal::CaptureStderr();
  cram_close(fd);
  // Header container and EOF container of the reader; the copy takes its header from
  // the reader and reads only the EOF container.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "cram stat: total 3/0/0 containers/slices/rewind_slices 0/0/0 reads/skipped/dropped " + path + "\n");
  setenv("cram_dumpstat", "0", 1);
  fd = cram_open_path(path.c_str(), "rb");
  testing::internal::CaptureStderr();
  cram_close(fd);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  unsetenv("cram_dumpstat");
}

TEST(CramIo, FileEndingWithoutEofContainerWarns) {
  TempDir dir;
  for (const char* v : {"2.0", "3.0"}) {
    std::string path = dir.file(std::string("cut") + v + ".cram");
    std::string f = writeHeaderOnly(path, v);
    writeFile(path, f.substr(0, f.size() - (v[0] == '3' ? sizeof kCramEof3 : sizeof kCramEof2)));
    cram_fd* fd = cram_open_path(path.c_str(), "rb");
    ASSERT_TRUE(fd);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(cram_read_container(fd));
    std::string err = testing::internal::GetCapturedStderr();
    if (v[0] == '3') {
      EXPECT_EQ(fd->eof, 2);
      EXPECT_EQ(err, "Warning: EOF container is absent in " + path + "; the file may be truncated\n");
    } else {
      EXPECT_EQ(fd->eof, 1) << "2.0 files have no EOF container";
      EXPECT_EQ(err, "");
    }
    cram_close(fd);
  }
}

TEST(CramIo, CrcFailuresAreReportedUnlessIgnored) {
  TempDir dir;
  std::string path = dir.file("crc.cram");
  const std::string f = writeHeaderOnly(path, "3.0");
  const size_t eofAt = f.size() - sizeof kCramEof3;
  struct Flip {
    size_t at;          // offset in the EOF container
    const char* message;
  } flips[] = {{7, "Container header CRC32 failure\n"}, {28, "Block CRC32 failure\n"}};
  for (const Flip& fl : flips) {
    std::string bad = f;
    bad[eofAt + fl.at] ^= 0x01;
    writeFile(path, bad);
    for (int ignore : {0, 1}) {
      cram_fd* fd = cram_open_path(path.c_str(), "rb");
      ASSERT_TRUE(fd);
      cram_set_option(fd, CRAM_OPT_IGNORE_CRC32, ignore);
      testing::internal::CaptureStderr();
      cram_container* c = cram_read_container(fd);
      cram_block* b = c ? cram_read_block(fd) : nullptr;
      std::string err = testing::internal::GetCapturedStderr();
      if (ignore) {
        EXPECT_TRUE(c && b) << fl.message;
        EXPECT_EQ(err, "");
      } else {
        EXPECT_FALSE(c && b);
        EXPECT_EQ(err, fl.message);
        EXPECT_TRUE(fd->err & CRAM_ERR_IO);
        EXPECT_STREQ(cram_error_text(fd), "corrupted or truncated file");
      }
      cram_free_block(b);
      cram_free_container(c);
      cram_close(fd);
    }
  }
}

// Versions the decoder does not know are refused by the file definition, before any
// container is read, naming the version (a header-only 3.0 file relabelled).
TEST(CramIo, UnknownVersionsAreRefusedAtOpenNamingThem) {
  TempDir dir;
  std::string path = dir.file("v.cram");
  const std::string f = writeHeaderOnly(path, "3.0");
  const struct {
    int major, minor;
    const char* refusal;
  } cases[] = {
      {3, 0, ""},
      {3, 1, "CRAM version 3.1 is not supported (versions 1.0, 2.0, 2.1 and 3.0 are)"},
      {3, 2, "CRAM version 3.2 is not supported (versions 1.0, 2.0, 2.1 and 3.0 are)"},
      {2, 2, "CRAM version 2.2 is not supported (versions 1.0, 2.0, 2.1 and 3.0 are)"},
      {4, 0, "CRAM version 4.0 is not supported"},
  };
  for (const auto& c : cases) {
    std::string v = f;
    v[4] = static_cast<char>(c.major);
    v[5] = static_cast<char>(c.minor);
    writeFile(path, v);
    testing::internal::CaptureStderr();
    cram_fd* fd = cram_open_path(path.c_str(), "rb");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(cram_version_refusal(), c.refusal) << c.major << "." << c.minor;
    if (!*c.refusal) {
      ASSERT_TRUE(fd);
      cram_close(fd);
    } else {
      EXPECT_FALSE(fd) << c.major << "." << c.minor;
      // Minor versions print nothing of their own: the opener tells it once.
      if (c.major == 3) EXPECT_EQ(err, "");
    }
  }
}

TEST(CramIo, VersionFourShortAndCutFilesAreRefused) {
  TempDir dir;
  std::string path = dir.file("v.cram");
  std::string f = writeHeaderOnly(path, "3.0");
  std::string v4 = f;
  v4[4] = 4;
  writeFile(path, v4);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(cram_open_path(path.c_str(), "rb"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "CRAM version number mismatch\nExpected 1.x, 2.x or 3.x, got 4.0\n");
  writeFile(path, f.substr(0, 10));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(cram_open_path(path.c_str(), "rb"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // Cut inside the header container's first block: no header, no message of ours but a
  // failed open; the same cut in a 25-byte file is not CRAM at all.
  writeFile(path, f.substr(0, 60));
  EXPECT_FALSE(cram_open_path(path.c_str(), "rb"));
  writeFile(path, f.substr(0, 25));
  EXPECT_FALSE(cram_is_file(path.c_str()));
  writeFile(path, f.substr(0, 26));
  EXPECT_TRUE(cram_is_file(path.c_str()));
  // A block whose stated size runs past the end of the file: an error, no over-read.
  std::string big = f.substr(0, f.size() - sizeof kCramEof3);
  const unsigned char blk[] = {0x0f, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0x0f, 0, 0, 0, 0, 0, 0, 1, 0};
  big.append(reinterpret_cast<const char*>(blk), sizeof blk);
  uint32_t crc = static_cast<uint32_t>(::crc32(0, blk, sizeof blk));
  big.append(reinterpret_cast<const char*>(&crc), 4);
  big.append("\x00\x04\x00\xe0\xff\xff\xff\xff\xff", 9);  // RAW EXTERNAL id 0, sizes huge
  writeFile(path, big);
  cram_fd* fd = cram_open_path(path.c_str(), "rb");
  ASSERT_TRUE(fd);
  cram_container* c = cram_read_container(fd);
  ASSERT_TRUE(c);
  EXPECT_FALSE(cram_read_block(fd));
  EXPECT_TRUE(fd->err & CRAM_ERR_IO);
  cram_free_container(c);
  cram_close(fd);
}

TEST(CramIo, WritingHeadersAndClosing) {
  TempDir dir;
  // Without @SQ (a file of unplaced reads) there is no M5 to fill, with or without no_ref.
  cram_fd* fd = cram_open_path(dir.file("norefs.cram").c_str(), "wb");
  cram_set_header(fd, sam_text_header_from_text("@HD\tVN:1.6\n", 0));
  EXPECT_EQ(cram_write_sam_header(fd, fd->header), 0);
  cram_close(fd);
  EXPECT_GT(writeHeaderOnly(dir.file("noref1.cram"), "3.0", "@HD\tVN:1.6\n", 1).size(), 38u);
  // 1.0: an UNKNOWN read group is added when there is none; 2.1 keeps the text.
  std::string v1 = writeHeaderOnly(dir.file("v1.cram"), "1.0");
  EXPECT_NE(v1.find("@RG\tID:UNKNOWN\tSM:UNKNOWN\n"), std::string::npos);
  std::string v1b = writeHeaderOnly(dir.file("v1b.cram"), "1.0", "@SQ\tSN:c\tLN:5\n@RG\tID:UNKNOWN\tSM:x\n");
  EXPECT_EQ(v1b.find("SM:UNKNOWN"), std::string::npos);
  EXPECT_EQ(writeHeaderOnly(dir.file("v21.cram"), "2.1").find("UNKNOWN"), std::string::npos);
  // Closing a write-mode file that wrote nothing else adds only the EOF container.
  std::string path = dir.file("empty.cram");
  fd = cram_open_path(path.c_str(), "wb");
  EXPECT_EQ(cram_close(fd), 0);
  EXPECT_EQ(readFile(path), std::string(reinterpret_cast<const char*>(kCramEof3), sizeof kCramEof3));
}

TEST(CramIo, OurHeaderOnlyFilePassesSamtoolsQuickcheck) {
  TempDir dir;
  int status = -1;
  testing_support::runCommand("command -v samtools >/dev/null", &status);
  if (status != 0) GTEST_SKIP() << "samtools not installed";
  for (const char* v : {"2.1", "3.0"}) {
    std::string path = dir.file(std::string("q") + v + ".cram");
    writeHeaderOnly(path, v);
    testing_support::runCommand("samtools quickcheck -v " + path + " 2>&1", &status);
    EXPECT_EQ(status, 0) << v;
    std::string text = testing_support::runCommand("samtools view -H --no-PG " + path, &status);
    EXPECT_EQ(text, kHeader) << v;
  }
}

TEST(CramIo, SlicesGetAContentIdTableOnlyForSmallIds) {
  TempDir dir;
  std::string path = dir.file("slices.cram");
  for (int bigId : {0, 1}) {
    cram_fd* w = cram_open_path(path.c_str(), "wb");
    cram_set_option(w, CRAM_OPT_VERSION, "3.0");
    // A slice header block: mapped, ref 0, start 5, span 10, 2 records, counter 0,
    // 2 blocks, 2 content ids, no embedded reference, MD5 of zeros.
    const int second = bigId ? 1024 : 7;
    std::vector<unsigned char> h = {0, 5, 10, 2, 0, 2, 2, 3};
    unsigned char id[5];
    h.insert(h.end(), id, id + itf8_put(id, second));
    h.push_back(0xff), h.insert(h.end(), {0xff, 0xff, 0xff, 0x0f});
    h.insert(h.end(), 16, 0);
    cram_block* hb = cram_new_block(CRAM_MAPPED_SLICE, 0);
    cram_block_append(hb, h.data(), h.size());
    cram_block* d1 = cram_new_block(CRAM_EXTERNAL, 3);
    cram_block_append(d1, "abc", 3);
    cram_block* d2 = cram_new_block(CRAM_EXTERNAL, second);
    cram_block_append(d2, "defg", 4);
    for (cram_block* b : {hb, d1, d2}) ASSERT_EQ(cram_write_block(w, b), 0);
    for (cram_block* b : {hb, d1, d2}) cram_free_block(b);
    w->mode = 'r';  // nothing more to add at close
    cram_close(w);
    cram_fd* fd = new cram_fd;
    fd->version = 0x300;
    fd->stream = cram_stream_open(path.c_str(), "r");
    cram_slice* s = cram_read_slice(fd);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->hdr->ref_seq_start, 5);
    EXPECT_EQ(s->hdr->num_records, 2);
    EXPECT_EQ(s->hdr->ref_base_id, -1);
    EXPECT_EQ(s->hdr->content_ids, (std::vector<int32_t>{3, second}));
    EXPECT_EQ(s->block_by_id.empty(), bigId == 1);
    cram_block* found = cram_slice_block_by_id(s, second);
    ASSERT_TRUE(found);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(found->data), 4), "defg");
    EXPECT_EQ(s->last_pos, 5);
    cram_free_slice(s);
    cram_stream_close(fd->stream);
    delete fd;
  }
}

TEST(CramIo, OptionsAndErrorTexts) {
  cram_fd fd;
  struct Case {
    const char* version;
    int result;
    const char* message;
  } cases[] = {{"3.1", -1, "Unknown version string; use 1.0, 2.0, 2.1 or 3.0\n"},
               {"3", -1, "Malformed version string 3\n"},
               {"2.1", 0, ""},
               {"3.0", 0, ""}};
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(cram_set_option(&fd, CRAM_OPT_VERSION, c.version), c.result);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
  }
  EXPECT_EQ(fd.version, 0x300);
  EXPECT_EQ(fd.use_rans, 1);
  cram_set_option(&fd, CRAM_OPT_VERSION, "2.1");
  EXPECT_EQ(fd.use_rans, 0);
  cram_set_option(&fd, CRAM_OPT_USE_RANS, 1);
  EXPECT_EQ(fd.use_rans, 1) << "an explicit use_rans after the version stays";
  testing::internal::CaptureStderr();
  EXPECT_EQ(cram_set_option(&fd, 9, 1), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unknown CRAM option code 9\n");
  EXPECT_EQ(cram_set_option(nullptr, CRAM_OPT_VERBOSITY, 1), -1);
  EXPECT_EQ(cram_set_range(&fd, 2, 99, 200), -1) << "no index loaded";
  EXPECT_EQ(fd.range.refid, 2);
  EXPECT_EQ(fd.range.start, 100);
  EXPECT_EQ(fd.range.end, 200);
  cram_set_range(&fd, -1, 0, 5);
  EXPECT_EQ(fd.range.refid, -2);

  fd.mode = 'w';
  EXPECT_STREQ(cram_error_text(&fd), "cram write error");
  fd.mode = 'r';
  EXPECT_STREQ(cram_error_text(&fd), "cram read error");
  fd.err = CRAM_ERR_MEMORY | CRAM_ERR_LIB;
  EXPECT_STREQ(cram_error_text(&fd), "lib error");
  fd.err = CRAM_ERR_IO | CRAM_ERR_HEADER;
  fd.sys_errno = ENOSPC;
  EXPECT_STREQ(cram_error_text(&fd), std::strerror(ENOSPC));
}

TEST(CramIo, StreamOperations) {
  TempDir dir;
  std::string path = dir.write("s.bin", "abcdefgh\nxy");
  IOHandle* s = cram_stream_open(path.c_str(), "r");
  ASSERT_TRUE(s);
  char buf[16];
  EXPECT_EQ(cram_stream_read(buf, 4, 2, s), 8u);
  EXPECT_EQ(cram_stream_tell(s), 8);
  EXPECT_EQ(cram_stream_seek(s, 0, SEEK_SET), 0);
  EXPECT_STREQ(cram_stream_gets(buf, sizeof buf, s), "abcdefgh\n");
  EXPECT_EQ(cram_stream_getc(s), 'x');
  EXPECT_EQ(cram_stream_getc(s), 'y');
  EXPECT_EQ(cram_stream_getc(s), -1);
  EXPECT_EQ(cram_stream_close(s), 0);
  std::mutex* m = cram_engine_mutex();
  EXPECT_EQ(m, cram_engine_mutex());
  cram_engine_mutex_lock(m);
  cram_engine_mutex_unlock(m);
}

TEST(CramIo, MetricsAreLentAndAdoptedOnlyFromSettledContainers) {
  TempDir dir;
  cram_fd* fd = cram_open_path(dir.file("m.cram").c_str(), "wb");
  ASSERT_TRUE(fd);
  fd->metrics[3].method = CRAM_RANS1;
  cram_container* c = cram_new_container(100, 2);
  cram_lend_metrics(fd, c);
  EXPECT_EQ(c->metrics[3].method, CRAM_RANS1);
  c->metrics[3].method = CRAM_BZIP2;
  c->curr_slice = 1;
  c->record_count = 10;
  EXPECT_EQ(cram_adopt_metrics(fd, c), -1) << "one slice, few records";
  c->record_count = 150;
  EXPECT_EQ(cram_adopt_metrics(fd, c), -1) << "quality series still in its trial";
  c->metrics[kCramQualityMetrics].trials_left = 0;
  EXPECT_EQ(cram_adopt_metrics(fd, c), 0);
  EXPECT_EQ(fd->metrics[3].method, CRAM_BZIP2);
  cram_free_container(c);
  cram_close(fd);
}

}  // namespace
}  // namespace galvorin

namespace galvorin {
namespace {

// A container of one slice built by hand: a RAW compression header, a slice header
// block and two data blocks, with length and landmark as the writer must give them.
cram_container* handMadeContainer(const cram_fd* fd) {
  cram_container* c = cram_new_container(10, 1);
  c->comp_hdr_block = cram_new_block(CRAM_COMPRESSION_HEADER, 0);
  cram_block_append(c->comp_hdr_block, "compression header", 18);
  cram_slice* s = cram_new_slice(CRAM_MAPPED_SLICE, 10);
  cram_free_slice(s, true);  // the output blocks are not needed here
  const unsigned char hdr[] = {0, 9, 20, 3, 0, 2, 2, 1, 2, 0xff, 0xff, 0xff, 0xff, 0x0f, 0, 0, 0, 0,
                               0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  s->hdr_block = cram_new_block(CRAM_MAPPED_SLICE, 0);
  cram_block_append(s->hdr_block, hdr, sizeof hdr);
  for (int id : {1, 2}) {
    cram_block* b = cram_new_block(CRAM_EXTERNAL, id);
    std::string data(100 * id, static_cast<char>('a' + id));
    cram_block_append(b, data.data(), data.size());
    s->block.push_back(b);
  }
  c->slices[0] = s;
  c->curr_slice = 1;
  c->reference_id = 0;
  c->reference_start = 9;
  c->reference_span = 20;
  c->record_count = 3;
  c->record_counter = 7;
  c->base_count = 300;
  c->num_blocks = 4;
  c->landmark_count = 1;
  c->landmark = {static_cast<int32_t>(cram_block_size(fd, c->comp_hdr_block))};
  c->length = static_cast<int32_t>(cram_block_size(fd, c->comp_hdr_block) + cram_block_size(fd, s->hdr_block) +
                                   cram_block_size(fd, s->block[0]) + cram_block_size(fd, s->block[1]));
  return c;
}

TEST(CramIo, TheThreeContainerWriteFormsAgree) {
  TempDir dir;
  const std::string whole = dir.file("whole.cram"), part = dir.file("part.bin"), merged = dir.file("merged.cram");
  auto writer = [](const std::string& path) {
    cram_fd* fd = cram_open_path(path.c_str(), "wb");
    cram_set_option(fd, CRAM_OPT_VERSION, "3.0");
    fd->version = 0x300;
    return fd;
  };
  // Whole container.
  cram_fd* w = writer(whole);
  cram_container* c = handMadeContainer(w);
  ASSERT_EQ(cram_write_container(w, c), 0);
  cram_free_container(c);
  w->mode = 'r';  // no EOF container: the files hold the container alone
  cram_close(w);
  // Slice data only into a part file, then header, compression header and slice header
  // with the data copied from the part.
  w = writer(part);
  c = handMadeContainer(w);
  ASSERT_EQ(cram_write_slice_data(w, c), 0);
  EXPECT_EQ(c->slices[0]->data_size, static_cast<int64_t>(readFile(part).size()));
  EXPECT_TRUE(c->slices[0]->block.empty()) << "the data blocks are freed";
  EXPECT_TRUE(c->slices[0]->hdr_block) << "the slice header block is kept";
  EXPECT_FALSE(c->compression_header);
  w->mode = 'r';
  cram_close(w);
  cram_fd* m = writer(merged);
  IOHandle* src = cram_stream_open(part.c_str(), "r");
  ASSERT_EQ(cram_write_container_copy(m, c, src), 0);
  cram_stream_close(src);
  cram_free_container(c);
  m->mode = 'r';
  cram_close(m);
  const std::string a = readFile(whole), b = readFile(merged);
  EXPECT_GT(a.size(), 300u);
  EXPECT_TRUE(a == b) << "the copied container differs from the whole one";

  // The whole container reads back: header fields, landmark, slice and its blocks.
  cram_fd* fd = new cram_fd;
  fd->version = 0x300;
  fd->stream = cram_stream_open(whole.c_str(), "r");
  cram_container* r = cram_read_container(fd);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->record_counter, 7);
  EXPECT_EQ(r->base_count, 300);
  EXPECT_EQ(r->reference_start, 9);
  EXPECT_EQ(r->offset + r->length, static_cast<int32_t>(a.size()));
  cram_block* ch = cram_read_block(fd);
  ASSERT_TRUE(ch);
  EXPECT_EQ(ch->encoded_size, r->landmark[0]);
  cram_slice* s = cram_read_slice(fd);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->hdr->num_records, 3);
  ASSERT_EQ(s->block.size(), 2u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(s->block[1]->data), 200), std::string(200, 'c'));
  cram_free_slice(s);
  cram_free_block(ch);
  cram_free_container(r);
  cram_stream_close(fd->stream);
  delete fd;
}

}  // namespace
}  // namespace galvorin

namespace galvorin {
namespace {

// Read names and the stat line are built from this: no password or signature in them.
TEST(CramIo, DisplayNamesDropUserInfoQueryAndFragment) {
  const std::pair<const char*, const char*> cases[] = {
      {"/data/x.cram", "/data/x.cram"},
      {"x.cram", "x.cram"},
      {"https://bucket.example/x.cram?X-Amz-Signature=abc&X-Amz-Credential=k", "https://bucket.example/x.cram"},
      {"http://user:secret@host:8080/dir/x.cram#frag", "http://host:8080/dir/x.cram"},
      {"s3://b/k/x.cram", "s3://b/k/x.cram"},
      {"http://host/a@b/x.cram", "http://host/a@b/x.cram"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(cram_display_name(in), want) << in;
}

}  // namespace
}  // namespace galvorin
