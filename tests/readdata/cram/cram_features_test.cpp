// Read features and tags other writers use and ours does not, in a CRAM 3.0 file built
// here byte by byte (every data series in an external block of its own, RAW blocks):
// 'q' (the qualities of a stretch), 'Q' and 'B' on reads stored without their quality
// string, reads without any quality, the integer "cF" tag some writers keep the CRAM
// flags in; records out of coordinate order, which a region walk must refuse rather
// than lose; and indexes older than their file or of another file.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/error.h"
#include "readdata/bam/bam_handle.h"
#include "readdata/bam/bam_record.h"
#include "readdata/cram/cram_io.h"
#include "readdata/cram/cram_options.h"
#include "readdata/cram/cram_ref.h"
#include "readdata/cram/cram_varint.h"
#include "readdata/cram/sam_text_header.h"
#include "readdata/reference/fasta.h"
#include "readdata/stream/crc32.h"
#include "support/bam_test_util.h"

namespace galvorin {
namespace {

std::string itf8(int32_t v) {
  unsigned char b[5];
  return std::string(reinterpret_cast<char*>(b), static_cast<size_t>(itf8_put(b, v)));
}
std::string ltf8(int64_t v) {
  unsigned char b[9];
  return std::string(reinterpret_cast<char*>(b), static_cast<size_t>(ltf8_put(b, v)));
}
std::string le32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
  return s;
}
std::string withCrc(std::string bytes) {
  return bytes + le32(crc32_fast(0, bytes.data(), static_cast<unsigned>(bytes.size())));
}
std::string block(int type, int id, const std::string& data) {
  const int32_t n = static_cast<int32_t>(data.size());
  return withCrc(std::string(1, '\0') + static_cast<char>(type) + itf8(id) + itf8(n) + itf8(n) + data);
}
std::string encoding(int codec, const std::string& params) {
  return itf8(codec) + itf8(static_cast<int32_t>(params.size())) + params;
}
std::string external(int id) { return encoding(1, itf8(id)); }
std::string byteArrayLen(int lenId, int valueId) { return encoding(4, external(lenId) + external(valueId)); }
std::string map(int count, const std::string& entries) {
  const std::string body = itf8(count) + entries;
  return itf8(static_cast<int32_t>(body.size())) + body;
}

// Content ids of the external blocks.
enum Id { BF = 1, CF, RL, AP, RG, RN, FN, FC, FP, QQL, QQ, QS, SCL, SC, MQ, TL, BA, CFL, CFV, XYL, XYV, kIds };

// One slice of records on chr1, values appended series by series as a decoder reads
// them.
struct Slice {
  std::map<int, std::string> data;
  int records = 0;
  int64_t bases = 0;
  int32_t start = 0, end = 0, last = 0;
  void i(int id, int32_t v) { data[id] += itf8(v); }
  void b(int id, const std::string& bytes) { data[id] += bytes; }
  // The fixed series of a mapped record; tag line 0 is none, 1 is cF:i and XY:i.
  void record(const std::string& name, int cf, int32_t pos, int32_t len, int tagLine) {
    if (!records) start = last = pos;
    ++records;
    bases += len;
    i(BF, 0), i(CF, cf), i(RL, len), i(AP, pos - last), i(RG, 0);
    last = pos;
    b(RN, name + '\0');
    i(TL, tagLine);
    if (tagLine == 1) {
      i(CFL, 4), b(CFV, le32(3));
      i(XYL, 4), b(XYV, le32(7));
    }
    end = std::max(end, pos + len - 1);
  }
};

std::string container(const Slice& s) {
  // "SM": the usual substitution order for every reference base; "TD": no tags, then
  // cF:i and XY:i.
  const std::string td = std::string("\0cFiXYi\0", 8);
  const std::string pres = map(5, std::string("RN\1AP\1RR\1") + "SM" + std::string(5, '\x1b') + "TD" +
                                      itf8(static_cast<int32_t>(td.size())) + td);
  const std::pair<const char*, std::string> series[] = {
      {"BF", external(BF)}, {"CF", external(CF)}, {"RL", external(RL)},
      {"AP", external(AP)}, {"RG", external(RG)}, {"RN", encoding(5, std::string(1, '\0') + itf8(RN))},
      {"FN", external(FN)}, {"FC", external(FC)}, {"FP", external(FP)},
      {"QQ", byteArrayLen(QQL, QQ)}, {"QS", external(QS)}, {"SC", byteArrayLen(SCL, SC)},
      {"MQ", external(MQ)}, {"TL", external(TL)}, {"BA", external(BA)}};
  std::string ds;
  for (const auto& [key, enc] : series) ds += std::string(key) + enc;
  const std::string tags = itf8('c' << 16 | 'F' << 8 | 'i') + byteArrayLen(CFL, CFV) +
                           itf8('X' << 16 | 'Y' << 8 | 'i') + byteArrayLen(XYL, XYV);
  const std::string comp =
      block(1, 0, pres + map(static_cast<int>(std::size(series)), ds) + map(2, tags));
  std::string ids, blocks = block(5, 0, "");
  int n = 1;
  for (int id = 1; id < kIds; ++id) {
    auto it = s.data.find(id);
    ids += itf8(id);
    blocks += block(4, id, it == s.data.end() ? "" : it->second);
    ++n;
  }
  const std::string header = block(2, 0,
                                   itf8(0) + itf8(s.start) + itf8(s.end - s.start + 1) + itf8(s.records) + ltf8(0) +
                                       itf8(n) + itf8(kIds - 1) + ids + itf8(-1) + std::string(16, '\0'));
  const std::string body = comp + header + blocks;
  return withCrc(le32(static_cast<uint32_t>(body.size())) + itf8(0) + itf8(s.start) + itf8(s.end - s.start + 1) +
                 itf8(s.records) + ltf8(0) + ltf8(s.bases) + itf8(n + 2) + itf8(1) +
                 itf8(static_cast<int32_t>(comp.size()))) +
         body;
}

struct Fixture {
  bamtest::TempDir dir;
  std::string chr1, ref;
  std::unique_ptr<FAHandle> fa;
  Fixture() {
    for (int k = 0; k < 2000; ++k) chr1 += "ACGTTGCAAC"[(k * 7 + k / 3) % 10];
    ref = dir.file("ref.fa");
    std::string text = ">chr1\n";
    for (size_t k = 0; k < chr1.size(); k += 60) text += chr1.substr(k, 60) + "\n";
    bamtest::writeFile(ref, text);
    bamtest::run("samtools faidx '" + ref + "'");
    fa = std::make_unique<FAHandle>(ref.c_str());
  }
  ~Fixture() { CramRef::dropReference(fa.get()); }
  // A CRAM file of the slice's records.
  std::string write(const std::string& name, const Slice& s) {
    const std::string path = dir.file(name);
    cram_fd* fd = cram_open_path(path.c_str(), "wb");
    if (!fd) throw std::runtime_error("cannot write " + path);
    cram_set_option(fd, CRAM_OPT_NO_REF, 1);
    cram_set_header(fd, sam_text_header_from_text(
                            "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:2000\n@RG\tID:rg\tSM:s\n", 0));
    const int rc = cram_write_sam_header(fd, fd->header);
    cram_close(fd);
    if (rc != 0) throw std::runtime_error("cannot write the header of " + path);
    std::string bytes = bamtest::readFile(path);
    bytes.resize(bytes.size() - sizeof kCramEof3);
    bytes += container(s) + std::string(reinterpret_cast<const char*>(kCramEof3), sizeof kCramEof3);
    bamtest::writeFile(path, bytes);
    return path;
  }
  std::vector<std::string> read(const std::string& path) {
    std::unique_ptr<BAMHandle> h(BAMHandle::open(path, fa.get(), false));
    RawBamHeader* header = h->getHeader();
    std::vector<std::string> out;
    bam1_t* r = nullptr;
    while (h->bam_read1(r) > 0) out.push_back(bamtest::samLine(*r, header));
    delete r;
    return out;
  }
};

std::string quals(const std::vector<std::pair<int, char>>& runs) {
  std::string q;
  for (auto [n, c] : runs) q.append(static_cast<size_t>(n), c);
  return q;
}

TEST(CramFeatures, QualityFeaturesAndTheCramFlagsTagDecodeAsTheFormatSays) {
  Fixture f;
  Slice s;
  // 3S17M: the soft clip's bases, then 'q' over the clip and over the last three bases;
  // 'q' places qualities and nothing else.
  s.record("qstretch", 0, 101, 20, 0);
  s.i(FN, 3);
  s.b(FC, "S"), s.i(FP, 1), s.i(SCL, 3), s.b(SC, "TTT");
  s.b(FC, "q"), s.i(FP, 0), s.i(QQL, 3), s.b(QQ, std::string(3, 2));
  s.b(FC, "q"), s.i(FP, 17), s.i(QQL, 3), s.b(QQ, std::string(3, 34));
  s.i(MQ, 40);
  // One quality kept by 'Q', one by 'B': the others get the default quality 30.
  s.record("qone", 0, 201, 10, 0);
  s.i(FN, 1);
  s.b(FC, "Q"), s.i(FP, 4), s.b(QS, std::string(1, 40));
  s.i(MQ, 40);
  s.record("bone", 0, 301, 10, 0);
  s.i(FN, 1);
  s.b(FC, "B"), s.i(FP, 2), s.b(BA, "N"), s.b(QS, std::string(1, 20));
  s.i(MQ, 40);
  // No quality at all: QUAL '*'.
  s.record("noqual", 0, 401, 10, 0);
  s.i(FN, 0), s.i(MQ, 40);
  // Qualities stored, and the tags cF:i:3 and XY:i:7.
  s.record("tagged", 1, 501, 10, 1);
  s.i(FN, 0), s.i(MQ, 40), s.b(QS, std::string(10, 35));

  // MD/NM are what the decoder makes of the bases: not the subject here.
  std::vector<std::string> got = f.read(f.write("features.cram", s));
  for (std::string& line : got)
    for (const char* tag : {"\tMD:Z:", "\tNM:i:"}) {
      const size_t at = line.find(tag);
      if (at != std::string::npos) line.erase(at, line.find('\t', at + 1) - at);
    }
  auto ref = [&](int pos, int n) { return f.chr1.substr(static_cast<size_t>(pos - 1), static_cast<size_t>(n)); };
  const std::vector<std::string> want = {
      "qstretch\t0\tchr1\t101\t40\t3S17M\t*\t0\t0\tTTT" + ref(101, 17) + "\t" +
          quals({{3, '#'}, {14, '?'}, {3, 'C'}}) + "\tRG:Z:rg",
      "qone\t0\tchr1\t201\t40\t10M\t*\t0\t0\t" + ref(201, 10) + "\t" + quals({{3, '?'}, {1, 'I'}, {6, '?'}}) +
          "\tRG:Z:rg",
      "bone\t0\tchr1\t301\t40\t10M\t*\t0\t0\t" + ref(301, 1) + "N" + ref(303, 8) + "\t" +
          quals({{1, '?'}, {1, '5'}, {8, '?'}}) + "\tRG:Z:rg",
      "noqual\t0\tchr1\t401\t40\t10M\t*\t0\t0\t" + ref(401, 10) + "\t*\tRG:Z:rg",
      "tagged\t0\tchr1\t501\t40\t10M\t*\t0\t0\t" + ref(501, 10) + "\t" + std::string(10, 'D') +
          "\tXY:i:7\tRG:Z:rg",
  };
  ASSERT_EQ(got.size(), want.size());
  for (size_t k = 0; k < want.size(); ++k) EXPECT_EQ(got[k], want[k]);
}

// Records of one slice at 1000, 1200, 1000, 1200 (as in a file whose pairs were
// written one after the other): walked as two regions that meet at 1100, the third
// record would be behind the first region's end and before the second's start. The
// walk refuses the file, naming it; the same records in order are all returned.
TEST(CramFeatures, RecordsOutOfOrderAreRefusedByARegionWalk) {
  Fixture f;
  for (bool sorted : {false, true}) {
    SCOPED_TRACE(sorted ? "sorted" : "unsorted");
    Slice s;
    const int32_t starts[] = {1000, 1200, 1000, 1200};
    const int32_t inOrder[] = {1000, 1000, 1200, 1200};
    for (int k = 0; k < 4; ++k) {
      s.record("r" + std::to_string(k), 0, sorted ? inOrder[k] : starts[k], 10, 0);
      s.i(FN, 0), s.i(MQ, 40);
    }
    const std::string path = f.write(sorted ? "sorted.cram" : "unsorted.cram", s);
    bamtest::run("samtools index '" + path + "' 2>&1");
    std::unique_ptr<BAMHandle> h(BAMHandle::open(path, f.fa.get(), true));
    h->getHeader();
    std::unique_ptr<BAMHandle::FetchState> fs(h->newFetchState());
    int n = 0;
    auto walk = [&]() {
      fs->fetch(0, 0, 1100, 0);
      for (; fs->current; fs->advance()) ++n;
      fs->fetch(0, 1100, 2000, 1100);
      for (; fs->current; fs->advance()) ++n;
    };
    if (sorted) {
      walk();
      EXPECT_EQ(n, 4);
    } else {
      try {
        walk();
        ADD_FAILURE() << "walked " << n << " of 4 records without complaint";
      } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("Unsorted positions in BAM file " + path + ": read r2 at chr1:1000 "
                                             "follows a read at chr1:1200"),
                  std::string::npos)
            << e.what();
      }
    }
  }
}

// An index older than its CRAM file may describe an earlier file: opening warns once,
// naming the index; an index as new as the file opens without a word. An index whose
// rows point past the end of the file cannot be this file's: refused, naming both
// files and the command that rebuilds it.
TEST(CramFeatures, StaleAndForeignIndexes) {
  Fixture f;
  Slice s;
  for (int k = 0; k < 3; ++k) {
    s.record("r" + std::to_string(k), 0, 100 + 10 * k, 10, 0);
    s.i(FN, 0), s.i(MQ, 40);
  }
  const std::string path = f.write("stale.cram", s);
  bamtest::run("samtools index '" + path + "' 2>&1");
  auto openIt = [&]() {
    testing::internal::CaptureStderr();
    std::string what;
    try {
      std::unique_ptr<BAMHandle> h(BAMHandle::open(path, f.fa.get(), true));
    } catch (const std::exception& e) {
      what = e.what();
    }
    return std::make_pair(testing::internal::GetCapturedStderr(), what);
  };
  EXPECT_EQ(openIt(), std::make_pair(std::string(), std::string()));
  const std::string crai = path + ".crai";
  bamtest::run("touch -d '2 hours ago' '" + crai + "'");
  const std::string warning = "Warning: The index file is older than the data file: " + crai + "\n";
  EXPECT_EQ(openIt(), std::make_pair(warning, std::string()));
  EXPECT_EQ(openIt().first, "");  // told once
  // The index of a longer file.
  const std::string text = bamtest::run("zcat '" + crai + "'");
  bamtest::writeFile(crai, text + "0\t1000\t10\t99999\t10\t40\n");
  const auto [err, what] = openIt();
  EXPECT_NE(what.find("Index file " + crai + " does not fit " + path + ": line 2 names a slice ending at byte 100049"),
            std::string::npos)
      << what;
  EXPECT_NE(what.find("; rebuild it with samtools index " + path + "\n"), std::string::npos) << what;
}

}  // namespace
}  // namespace galvorin
