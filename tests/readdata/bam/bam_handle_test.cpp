#include "readdata/bam/bam_handle.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "readdata/bam/bam_impl.h"
#include "readdata/bam/bam_index.h"
#include "readdata/stream/bgzf_handle.h"
#include "readdata/stream/io_handle.h"
#include "support/bam_test_util.h"
#include "support/error_text.h"

namespace galvorin {
namespace {

using bamtest::TempDir;
using testing_support::errorOf;

std::unique_ptr<BAMHandle> openBam(const std::string& path, bool index = false) {
  return std::unique_ptr<BAMHandle>(BAMHandle::open(path, nullptr, index));
}

// Every record of the file in SAM text, read sequentially.
std::vector<std::string> readAll(BAMHandle& h) {
  std::vector<std::string> out;
  BamRecordPtr record(new bam1_t);
  bam1_t* r = record.get();
  while (h.bam_read1(r) > 0) out.push_back(bamtest::samLine(*r, h.header));
  return out;
}

// Hand-written edge cases: pairs, secondary and supplementary reads, =/X/P/B
// operations, every aux type including B arrays, a read longer than a BGZF block,
// placed and unplaced unmapped reads, an empty sequence.
std::string edgeSam() {
  std::string s = bamtest::kToyHeader;
  s += "pair1\t99\tchr1\t100\t60\t5M\t=\t300\t205\tACGTA\tIIIII\tRG:Z:rg1\tNM:i:0\tAS:i:-5\tXA:A:x\n";
  s += "sec1\t256\tchr1\t150\t0\t3=1X1=\t*\t0\t0\t*\t*\tXi:i:70000\tXn:i:-70000\tXb:i:-200\tXc:i:200\t"
       "Xd:i:40000\tXe:i:-40000\tXf:i:3000000000\n";
  s += "back1\t0\tchr1\t200\t30\t5M2P3B3M\t*\t0\t0\tACGTACGT\t*\tXF:f:3.25\tXG:f:-0.001\tXH:H:1AE301\t"
       "XZ:Z:some text\n";
  s += "pair1\t147\tchr1\t300\t60\t5M\t=\t100\t-205\tTTTTT\t#####\tRG:Z:rg1\tBc:B:c,-1,2\tBC:B:C,0,255\t"
       "Bs:B:s,-300,7\tBS:B:S,65535\tBi:B:i,-70000,1\tBI:B:I,4000000000\tBf:B:f,1.5,-2.25\tBe:B:i\n";
  s += "supp1\t2048\tchr1\t400\t20\t3S4M2I1D1M\tchr2\t500\t0\tAAAAACCCCG\t*\n";
  s += "unm1\t69\tchr1\t500\t0\t*\t=\t500\t0\tACGTN\t*\n";
  std::string longSeq;
  for (int i = 0; i < 17500; ++i) longSeq += "ACGT";
  s += "long1\t0\tchr1\t600\t60\t70000M\t*\t0\t0\t" + longSeq + "\t*\n";
  s += "unplaced1\t4\t*\t0\t0\t*\t*\t0\t0\tNNNN\t!!!!\n";
  s += "unplaced2\t4\t*\t0\t0\t*\t*\t0\t0\t*\t*\n";
  return s;
}

TEST(BAMHandle, DecodesEdgeRecordsLikeSamtools) {
  TempDir dir;
  std::string bam = bamtest::samToBam(dir, "edge", edgeSam(), false);
  auto h = openBam(bam);
  EXPECT_EQ(h->format, "BAM");
  RawBamHeader* hdr = h->getHeader();
  ASSERT_NE(hdr, nullptr);
  ASSERT_EQ(hdr->nTargets, 2);
  EXPECT_STREQ(hdr->targetName[1], "chr2");
  EXPECT_EQ(hdr->targetLen[0], 100000u);
  EXPECT_EQ(std::string(hdr->text, hdr->lText), bamtest::kToyHeader);
  EXPECT_EQ(hdr->text[hdr->lText], 0);
  auto want = bamtest::lines(bamtest::run("samtools view '" + bam + "'"));
  auto got = readAll(*h);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << "record " << i;
}

TEST(BAMHandle, WritesFilesSamtoolsReads) {
  TempDir dir;
  std::string in = bamtest::samToBam(dir, "edge", edgeSam(), false);
  auto src = openBam(in);
  src->readHeader();
  std::string out = dir.file("copy.bam");
  {
    BAMImpl w(out);
    w.open("w6");
    w.setHeader(src->header);
    w.writeHeader();
    w.setHeader(nullptr);  // only lent
    bam1_t* r = nullptr;
    while (src->bam_read1(r) > 0) w.writeRecord(r);
    bam_free(r);
    w.close();
  }
  std::string ours = bamtest::run("samtools view --no-PG -h '" + out + "'");
  EXPECT_TRUE(ours == bamtest::run("samtools view --no-PG -h '" + in + "'")) << "samtools reads our copy differently";
  // The file ends with the 28-byte end-of-file block.
  std::string bytes = bamtest::readFile(out);
  ASSERT_GE(bytes.size(), 28u);
  EXPECT_EQ(bytes.substr(bytes.size() - 28), std::string(reinterpret_cast<const char*>(BGZFHandle::kEofBlock), 28));
}

TEST(BAMHandle, EmptyAndTextlessHeaders) {
  TempDir dir;
  // A header with no text and no contigs, and no records.
  std::string path = dir.file("bare.bam");
  {
    BAMImpl w(path);
    w.open("w");
    auto* h = new RawBamHeader;
    w.setHeader(h);  // the handle owns and frees it
    w.writeHeader();
    w.close();
  }
  auto h = openBam(path);
  h->readHeader();
  EXPECT_EQ(h->header->lText, 0u);
  ASSERT_NE(h->header->text, nullptr);
  EXPECT_STREQ(h->header->text, "");
  EXPECT_EQ(h->header->nTargets, 0);
  bam1_t* r = nullptr;
  EXPECT_EQ(h->bam_read1(r), 0);
  bam_free(r);
  EXPECT_EQ(h->seekToFirstRecord(), 0);  // the header stays as it was
  EXPECT_EQ(h->header->nTargets, 0);
}

// Writes a BGZF file from raw bytes: lets a test end the data anywhere.
void writeRawBgzf(const std::string& path, const std::string& bytes) {
  BGZFHandle out(IOHandle::open(path.c_str(), "w"), -1);
  ASSERT_EQ(out.write(bytes.data(), bytes.size()), static_cast<int64_t>(bytes.size()));
  ASSERT_EQ(out.close(), 0);
}

std::string le32(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

std::string headerBytes(int contigs) {
  std::string s("BAM\1", 4);
  s += le32(0);
  s += le32(contigs);
  for (int i = 0; i < contigs; ++i) {
    std::string name = "c" + std::to_string(i);
    s += le32(int32_t(name.size() + 1)) + name + std::string(1, '\0') + le32(1000);
  }
  return s;
}

std::string recordBytes(int32_t tid, const std::string& name = "rd") {
  bam1_t r;
  bamtest::RecordSpec spec;
  spec.name = name;
  spec.tid = tid;
  bamtest::buildRecord(r, spec);
  uint8_t core[kBamCoreSize];
  bam_encode_core(&r, core);
  return le32(kBamCoreSize + r.dataLength) + std::string(reinterpret_cast<char*>(core), sizeof core) +
         std::string(reinterpret_cast<char*>(r.data), static_cast<size_t>(r.dataLength));
}

TEST(BAMHandle, DamagedFilesGiveTheirMessages) {
  TempDir dir;
  const std::string rec = recordBytes(0);
  struct Case {
    const char* what;
    std::string data;     // decompressed file contents
    bool failsInHeader;
    std::string message;  // %s = path
  };
  const std::vector<Case> cases = {
      {"not a BAM", "SAM\1", true, "Invalid BAM header from file %s\n"},
      {"too short for magic", "BA", true, "Invalid BAM header from file %s\n"},
      {"negative text length", std::string("BAM\1", 4) + le32(-1), true, "Invalid BAM header from file %s\n"},
      {"negative contig count", std::string("BAM\1", 4) + le32(0) + le32(-2), true,
       "Invalid BAM header from file %s\n"},
      {"absurd contig count", std::string("BAM\1", 4) + le32(0) + le32(0x7fffffff), true,
       "Failed to read %s: corrupted or truncated\n"},
      {"header text cut", std::string("BAM\1", 4) + le32(1000) + "@HD", true,
       "Failed to read %s: corrupted or truncated\n"},
      {"contig name without NUL", std::string("BAM\1", 4) + le32(0) + le32(1) + le32(2) + "ab" + le32(5), true,
       "Invalid BAM header from file %s\n"},
      {"cut inside block length", headerBytes(1) + rec.substr(0, 2), false,
       "Failed to read %s: corrupted or truncated\n"},
      {"cut inside core", headerBytes(1) + rec.substr(0, 20), false, "Failed to read %s: corrupted or truncated\n"},
      {"cut inside data", headerBytes(1) + rec.substr(0, rec.size() - 3), false,
       "Failed to read %s: corrupted or truncated\n"},
      {"block length 32", headerBytes(1) + le32(32) + std::string(32, '\0'), false,
       "Failed to read %s: corrupted record: block length 32 too short\n"},
      {"tid beyond the header", headerBytes(1) + recordBytes(1, "far"), false,
       "Corrupt bam: read far has out of bound tid 1 in bam file %s\n"},
      {"tid below -1", headerBytes(1) + recordBytes(-3, "neg"), false,
       "Corrupt bam: read neg has out of bound tid -3 in bam file %s\n"},
      {"name not terminated", headerBytes(1) + [&] {
         std::string r = rec;
         r[4 + kBamCoreSize + 2] = 'x';
         return r;
       }(),
       false, "Failed to read %s: corrupted record: read name not NUL-terminated\n"},
  };
  for (const auto& c : cases) {
    std::string path = dir.file("bad.bam");
    writeRawBgzf(path, c.data);
    std::string want = "Error: " + c.message;
    want.replace(want.find("%s"), 2, path);
    auto h = openBam(path);
    std::string got = errorOf([&] {
      h->readHeader();
      bam1_t* r = nullptr;
      try {
        while (h->bam_read1(r) > 0) {
        }
      } catch (...) {
        bam_free(r);
        throw;
      }
      bam_free(r);
    });
    EXPECT_EQ(got, want) << c.what;
    EXPECT_EQ(h->header == nullptr, c.failsInHeader) << c.what;
  }
  // A compressed file cut inside a BGZF block is reported by the stream.
  std::string bam = bamtest::samToBam(dir, "edge", edgeSam(), false);
  std::string bytes = bamtest::readFile(bam);
  std::string cut = dir.file("cut.bam");
  bamtest::writeFile(cut, bytes.substr(0, bytes.size() - 40));
  auto h = openBam(cut);
  EXPECT_EQ(errorOf([&] { readAll(*h); }), "Error: Failed to read " + cut + ": truncated file\n");
  // Opened with its index, a file that is not BAM says what it is rather than that
  // it has no index.
  struct NotBam {
    const char* what;
    std::string bytes;
    bool bgzf;
    const char* message;  // after the path
  };
  const NotBam notBam[] = {
      {"SAM text", edgeSam(), false, " is not a BAM file: it is not BGZF-compressed\n"},
      {"plain gzip", bamtest::run("printf 'BAM\\1xxxx' | gzip -c"), false,
       " is not a BAM file: it is not BGZF-compressed\n"},
      {"empty file", "", false, " is not a BAM file: it is empty\n"},
      {"BGZF text", "@HD\tVN:1.6\n", true, " is not a BAM file: BGZF-compressed, but without the BAM magic\n"},
      {"BGZF, magic cut", "BA", true, " is not a BAM file: BGZF-compressed, but without the BAM magic\n"},
  };
  for (const NotBam& c : notBam) {
    const std::string path = dir.file("not.bam");
    if (c.bgzf) writeRawBgzf(path, c.bytes);
    else bamtest::writeFile(path, c.bytes);
    EXPECT_EQ(errorOf([&] { openBam(path, true); }), "Error: File " + path + c.message) << c.what;
  }
  // A missing file.
  EXPECT_EQ(errorOf([&] { openBam(dir.file("nope.bam")); }),
            "Error: Failed to open " + dir.file("nope.bam") + ": No such file or directory\n");
}

TEST(BAMHandle, CramIsRecognisedAndOpened) {
  TempDir dir;
  bamtest::writeFile(dir.file("ref.fa"), ">chr1\n" + std::string(100000, 'A') + "\n>chr2\n" + std::string(50000, 'C') + "\n");
  std::string sam = std::string(bamtest::kToyHeader) + "r1\t0\tchr1\t100\t60\t4M\t*\t0\t0\tAAAA\t*\n";
  std::string bam = bamtest::samToBam(dir, "small", sam, false);
  std::string cram = dir.file("small.cram");
  bamtest::run("samtools view -C -T '" + dir.file("ref.fa") + "' -o '" + cram + "' '" + bam + "' 2>&1");
  EXPECT_TRUE(is_cram_file(cram.c_str()));
  EXPECT_FALSE(is_cram_file(bam.c_str()));
  EXPECT_FALSE(is_cram_file(dir.file("missing").c_str()));
  bamtest::writeFile(dir.file("short"), "CRAM");
  EXPECT_FALSE(is_cram_file(dir.file("short").c_str()));
  // The CRAM unit opens it: an index is looked for when one is wanted, and the records
  // read as the BAM's do (this one embeds nothing but needs no reference bases: its read
  // is all matches, and the test asks for no MD/NM).
  EXPECT_EQ(errorOf([&] { openBam(cram, true); }),
            "Error: Failed to find index file for " + cram + ", either .crai or .bai\n");
  auto h = openBam(cram);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->format, "CRAM");
  h->readHeader();
  ASSERT_EQ(h->header->nTargets, 2);
}

std::string openedCram;
BAMHandle* fakeCramOpener(IOHandle* io, const std::string& path, FAHandle*, bool) {
  delete io;
  openedCram = path;
  return nullptr;
}
FAHandle* dropped = nullptr;
void fakeDropper(FAHandle* ref) { dropped = ref; }

TEST(BAMHandle, CramSeamAndStreamFactory) {
  TempDir dir;
  bamtest::writeFile(dir.file("x.cram"), "CRAM" + std::string(40, '\0'));
  // The real hooks of the CRAM unit go back afterwards: later tests read CRAMs.
  const BAMHandle::CramOpener realOpener = BAMHandle::registerCramOpener(fakeCramOpener);
  EXPECT_EQ(BAMHandle::open(dir.file("x.cram"), nullptr, true), nullptr);
  EXPECT_EQ(openedCram, dir.file("x.cram"));
  openedCram.clear();
  EXPECT_EQ(BAMHandle::open(IOHandle::open(dir.file("x.cram").c_str(), "r"), "s3://b/x.cram", "cram", nullptr, false),
            nullptr);
  EXPECT_EQ(openedCram, "s3://b/x.cram");
  BAMHandle::registerCramOpener(nullptr);
  EXPECT_THROW(BAMHandle::open(dir.file("x.cram"), nullptr, true), std::invalid_argument);
  BAMHandle::registerCramOpener(realOpener);

  auto* ref = reinterpret_cast<FAHandle*>(&dropped);
  const CramReferenceDropper realDropper = registerCramReferenceDropper(nullptr);
  dropCramReference(ref);  // nothing registered: nothing happens
  registerCramReferenceDropper(fakeDropper);
  dropCramReference(ref);
  EXPECT_EQ(dropped, ref);
  registerCramReferenceDropper(realDropper);

  // A BAM over an already open stream, named as the caller knows it.
  std::string bam = bamtest::samToBam(dir, "edge", edgeSam(), false);
  std::unique_ptr<BAMHandle> h(
      BAMHandle::open(IOHandle::open(bam.c_str(), "r"), "remote-name.bam", "BAM", nullptr, false));
  EXPECT_EQ(h->path, "remote-name.bam");
  h->readHeader();
  EXPECT_EQ(readAll(*h).size(), 9u);
}

TEST(BAMHandle, RecordValidity) {
  TempDir dir;
  auto h = openBam(bamtest::samToBam(dir, "edge", edgeSam(), false));
  h->readHeader();
  bam1_t r;
  bamtest::buildRecord(r, bamtest::RecordSpec{});
  EXPECT_TRUE(h->isValidRecord(&r));
  r.mtid = 2;
  EXPECT_FALSE(h->isValidRecord(&r));
  r.mtid = -1;
  r.tid = -2;
  EXPECT_FALSE(h->isValidRecord(&r));
  r.tid = 0;
  r.data[0] = 0;  // the name ends before its last byte
  EXPECT_FALSE(h->isValidRecord(&r));
}

// ---- region access ---------------------------------------------------------------

struct SimRead {
  int32_t tid;
  int32_t pos;
  int32_t end;
  std::string name;
};

// A seeded set of sorted reads over two contigs with deletions, skips and clips, a few
// placed unmapped reads, and unplaced reads at the end.
class RegionFixture : public testing::Test {
 protected:
  void SetUp() override {
    std::mt19937 rng(20261219);
    std::string sam = bamtest::kToyHeader;
    const int32_t lens[2] = {100000, 50000};
    const char* names[2] = {"chr1", "chr2"};
    for (int32_t t = 0; t < 2; ++t) {
      std::vector<int32_t> starts;
      for (int i = 0; i < 3000 / (t + 1); ++i) starts.push_back(int32_t(rng() % uint32_t(lens[t] - 2000)));
      std::sort(starts.begin(), starts.end());
      int k = 0;
      for (int32_t p : starts) {
        std::string name = "t" + std::to_string(t) + "_" + std::to_string(k++);
        int kind = int(rng() % 10);
        std::string cigar, seq;
        int32_t ref;
        if (kind == 0) {  // placed unmapped
          sam += name + "\t4\t" + names[t] + "\t" + std::to_string(p + 1) + "\t0\t*\t*\t0\t0\tACGT\t*\n";
          reads.push_back({t, p, p + 1, name});
          continue;
        }
        if (kind == 1) {
          int32_t skip = int32_t(rng() % 1500);
          cigar = "3S20M" + std::to_string(skip) + "N30M";
          seq = std::string(53, 'A');
          ref = 50 + skip;
        } else if (kind == 2) {
          cigar = "10M5D40M";
          seq = std::string(50, 'C');
          ref = 55;
        } else {
          int32_t len = 30 + int32_t(rng() % 120);
          cigar = std::to_string(len) + "M";
          seq = std::string(size_t(len), 'G');
          ref = len;
        }
        sam += name + "\t0\t" + names[t] + "\t" + std::to_string(p + 1) + "\t60\t" + cigar + "\t*\t0\t0\t" + seq + "\t*\n";
        reads.push_back({t, p, p + ref, name});
      }
    }
    for (int i = 0; i < 25; ++i) {
      sam += "nc" + std::to_string(i) + "\t4\t*\t0\t0\t*\t*\t0\t0\tACGT\t*\n";
      unplaced.push_back("nc" + std::to_string(i));
    }
    bam = bamtest::samToBam(dir, "sim", sam, true);
  }

  // Names of the records our region rule puts in [beg, end): overlapping, or ending
  // exactly at beg, and starting at or after minStart.
  std::vector<std::string> expected(int32_t tid, int32_t beg, int32_t end, int32_t minStart) const {
    std::vector<std::string> v;
    for (const auto& r : reads)
      if (r.tid == tid && r.pos < end && r.end >= beg && r.pos >= minStart) v.push_back(r.name);
    return v;
  }

  static std::vector<std::string> fetchNames(BAMHandle::FetchState& fs, int32_t tid, int32_t beg, int32_t end,
                                             int32_t minStart) {
    std::vector<std::string> v;
    fs.fetch(tid, beg, end, minStart);
    while (fs.current) {
      v.push_back(fs.current->qname());
      fs.advance();
    }
    return v;
  }

  TempDir dir;
  std::string bam;
  std::vector<SimRead> reads;
  std::vector<std::string> unplaced;
};

TEST_F(RegionFixture, RandomRegionsMatchBruteForceAndSamtools) {
  auto h = openBam(bam, true);
  h->readHeader();
  std::unique_ptr<BAMHandle::FetchState> fs(h->newFetchState());
  std::mt19937 rng(7);
  int checkedWithSamtools = 0;
  for (int i = 0; i < 300; ++i) {
    int32_t tid = int32_t(rng() % 2);
    int32_t len = int32_t(h->header->targetLen[tid]);
    int32_t beg = int32_t(rng() % uint32_t(len));
    int32_t end = std::min(len, beg + 1 + int32_t(rng() % 40000));
    int32_t minStart = (i % 3 == 0) ? beg : 0;
    auto got = fetchNames(*fs, tid, beg, end, minStart);
    ASSERT_EQ(got, expected(tid, beg, end, minStart)) << tid << ":" << beg << "-" << end << " min " << minStart;
    if (i % 10 == 0 && minStart == 0) {
      // samtools counts records with end > beg; records ending exactly at beg are ours
      // only.
      int boundary = 0;
      for (const auto& r : reads) boundary += r.tid == tid && r.end == beg && r.pos < end;
      std::string region = std::string(h->header->targetName[tid]) + ":" + std::to_string(beg + 1) + "-" +
                           std::to_string(end);
      int st = std::stoi(bamtest::run("samtools view -c '" + bam + "' " + region));
      EXPECT_EQ(int(got.size()), st + boundary) << region;
      ++checkedWithSamtools;
    }
  }
  EXPECT_GT(checkedWithSamtools, 5);
  EXPECT_GT(h->fills, 0);
  EXPECT_GT(h->seeks, 0);
}

TEST_F(RegionFixture, AdjacentWindowsContinueWithoutIndexQuery) {
  auto h = openBam(bam, true);
  h->readHeader();
  std::unique_ptr<BAMHandle::FetchState> fs(h->newFetchState());
  std::vector<std::string> all;
  const int32_t step = 1000;
  int windows = 0;
  for (int32_t b = 0; b < 100000; b += step) {
    auto part = fetchNames(*fs, 0, b, b + step, b);
    EXPECT_EQ(part, expected(0, b, b + step, b)) << b;
    all.insert(all.end(), part.begin(), part.end());
    ++windows;
  }
  // Every record of the contig exactly once, in file order; most windows start with
  // the record that ended the one before, without seeking.
  std::vector<std::string> want;
  for (const auto& r : reads)
    if (r.tid == 0) want.push_back(r.name);
  EXPECT_EQ(all, want);
  EXPECT_LT(h->seeks, windows / 10);
  EXPECT_EQ(h->fills, windows);
}

TEST_F(RegionFixture, UnplacedRecordsAfterAContig) {
  auto h = openBam(bam, true);
  h->readHeader();
  std::unique_ptr<BAMHandle::FetchState> fs(h->newFetchState());
  fetchNames(*fs, 1, 0, 100, 0);
  // A batch of 10, then the rest in a second fetch that continues where it stopped.
  fs->fetch(-1, 0, 0, 0);
  std::vector<std::string> got;
  for (int i = 0; i < 10 && fs->current; ++i) {
    got.push_back(fs->current->qname());
    fs->advance();
  }
  auto rest = fetchNames(*fs, -1, 0, 0, 0);
  got.insert(got.end(), rest.begin(), rest.end());
  EXPECT_EQ(got, unplaced);
  // A fresh iterator goes to them at once.
  std::unique_ptr<BAMHandle::FetchState> fresh(h->newFetchState());
  EXPECT_EQ(fetchNames(*fresh, -1, 0, 0, 0), unplaced);
  EXPECT_EQ(h->indexedReadCount(), int64_t(reads.size() + unplaced.size()));
  EXPECT_TRUE(h->hasIndexedReadCount());
  EXPECT_EQ(h->indexSuffix(), ".bai");
  EXPECT_EQ(h->eofBlockSize(), 28);
}

TEST_F(RegionFixture, UnplacedRecordsFoundByScanWithoutPseudoBins) {
  // Indexes written without the pseudo-bin only tell where the last contig's chunks
  // end; the reader scans from there to the first record without contig.
  auto h = openBam(bam, true);
  h->readHeader();
  auto* idx = dynamic_cast<BamIndex*>(h->index);
  ASSERT_NE(idx, nullptr);
  for (auto& bins : idx->bins) bins.erase(BamIndexBase::kPseudoBin);
  EXPECT_FALSE(idx->unmappedOffset(0).second);
  std::unique_ptr<BAMHandle::FetchState> fs(h->newFetchState());
  EXPECT_EQ(fetchNames(*fs, -1, 0, 0, 0), unplaced);
  // With no contig holding bins the records start right behind the header.
  for (auto& bins : idx->bins) bins.clear();
  std::unique_ptr<BAMHandle::FetchState> all(h->newFetchState());
  auto names = fetchNames(*all, -1, 0, 0, 0);
  ASSERT_EQ(names.size(), reads.size() + unplaced.size());
  EXPECT_EQ(names.front(), reads.front().name);
}

TEST_F(RegionFixture, ReopenedCopiesReadIndependently) {
  auto h = openBam(bam, true);
  h->readHeader();
  std::unique_ptr<BAMHandle> copy(h->reopen());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->header, nullptr);
  EXPECT_EQ(copy->index, h->index);
  EXPECT_EQ(copy->ownsIndex, 0);
  EXPECT_EQ(copy->parentStats, &h->fills);
  std::unique_ptr<BAMHandle::FetchState> a(h->newFetchState()), b(copy->newFetchState());
  a->fetch(0, 5000, 9000, 0);
  auto fromCopy = fetchNames(*b, 1, 100, 20000, 0);
  EXPECT_EQ(fromCopy, expected(1, 100, 20000, 0));
  std::vector<std::string> fromParent;
  while (a->current) {
    fromParent.push_back(a->current->qname());
    a->advance();
  }
  EXPECT_EQ(fromParent, expected(0, 5000, 9000, 0));
  b.reset();
  copy.reset();

  BAMImpl closed(bam);
  EXPECT_EQ(closed.reopen(), nullptr);
}

// The index of an earlier, shorter version of the file beside the whole file: refused
// when the file is opened, naming both and the command that rebuilds it, where a region
// fetch would have found no read past what the index knows. The versions: chr1 alone,
// the header alone, and the file cut at a BGZF block boundary inside chr1 (its missing
// records lie on the first contig). An unsorted copy beside the sorted file's index,
// and with no index at all, names the sort instead. The intact index passes (the
// unplaced reads after its last offset belong there), and an intact one older than its
// file only warns.
TEST_F(RegionFixture, IndexOfAShorterCopyIsRefusedAtOpen) {
  const std::string whole = bamtest::readFile(bam);
  auto indexed = [&](const std::string& name, const std::string& command) {
    const std::string path = dir.file(name + ".bam");
    bamtest::run(command + " -o '" + path + "' && samtools index '" + path + "'");
    return path;
  };
  // The first blocks of the file up to a boundary a third into it, then the EOF block:
  // samtools ends blocks between records, so the cut is a whole BAM file.
  std::vector<size_t> starts;
  for (size_t at = 0; at + 18 <= whole.size();
       at += static_cast<size_t>(static_cast<unsigned char>(whole[at + 16]) |
                                 static_cast<unsigned char>(whole[at + 17]) << 8) + 1)
    starts.push_back(at);
  ASSERT_GT(starts.size(), 6u);
  const std::string cutPath = dir.file("cut.bam");
  bamtest::writeFile(cutPath, whole.substr(0, starts[starts.size() / 3]) + whole.substr(starts.back()));
  bamtest::run("samtools index '" + cutPath + "'");
  ASSERT_EQ(bamtest::run("samtools view '" + cutPath + "' | tail -1 | cut -f3"), "chr1\n");
  std::string shuffled = bamtest::run("samtools view -H '" + bam + "'");
  {
    std::vector<std::string> lines = bamtest::lines(bamtest::run("samtools view '" + bam + "'"));
    std::mt19937 rng(5);
    std::shuffle(lines.begin(), lines.end(), rng);
    for (const std::string& l : lines) shuffled += l + "\n";
  }
  const std::string unsortedSam = dir.write("unsorted.sam", shuffled);
  const std::string unsorted = dir.file("unsorted.bam");
  bamtest::run("samtools view -b -o '" + unsorted + "' '" + unsortedSam + "'");
  struct Case {
    const char* what;
    std::string index;  // the .bai put beside the copy ("" = none)
    std::string data;   // the copy's contents
    std::string says;
    bool blamesIndex;
  } cases[] = {
      // Its last block is not the whole file's: no record begins where it ends.
      {"chr1 only", indexed("first", "samtools view -b '" + bam + "' chr1") + ".bai", whole,
       "no record begins at offset", true},
      {"header only", indexed("empty", "samtools view -H -b '" + bam + "'") + ".bai", whole,
       "it knows no placed record, yet the file holds records of contig chr1", true},
      {"cut inside chr1", cutPath + ".bai", whole, "records of contig chr1 follow the last record it knows", true},
      // Of the file without its first contig: the file's first records are not its.
      {"chr2 only", indexed("second", "samtools view -b '" + bam + "' chr2") + ".bai", whole,
       "records of contig chr1 lie before the first record it knows, one of contig chr2", true},
      // Of the file at another compression level: its offsets lie inside this file's
      // blocks, told as the index's fault, not as a damaged file.
      {"another level", indexed("level9", "samtools view -O bam,level=9 '" + bam + "'") + ".bai",
       bamtest::readFile(indexed("level1", "samtools view -O bam,level=1 '" + bam + "'")), "no record begins at offset",
       true},
      // Of a file with more reads: it points past the end of this whole file.
      {"more reads", bam + ".bai", bamtest::readFile(cutPath), "past the end of the file's", true},
      {"unsorted, sorted file's index", bam + ".bai", bamtest::readFile(unsorted), "follows read", false},
      {"unsorted, no index", "", bamtest::readFile(unsorted), "follows read", false},
  };
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string copy = dir.file("copy" + std::to_string(k++) + ".bam");
    bamtest::writeFile(copy, c.data);
    if (!c.index.empty()) bamtest::writeFile(copy + ".bai", bamtest::readFile(c.index));
    const std::string err = errorOf([&] { std::unique_ptr<BAMHandle> h(BAMHandle::open(copy, nullptr, true)); });
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
    if (c.blamesIndex) {
      EXPECT_EQ(err.rfind("Error: The index file " + copy + ".bai does not belong to the data file " + copy + ": ", 0),
                0u)
          << err;
      EXPECT_NE(err.find("; rebuild it with: samtools index " + copy + "\n"), std::string::npos) << err;
    } else {
      EXPECT_EQ(err.rfind("Error: BAM file " + copy + " is not sorted by coordinate: read ", 0), 0u) << err;
      EXPECT_NE(err.find("; sort it with: samtools sort -o sorted.bam " + copy), std::string::npos) << err;
    }
  }

  testing::internal::CaptureStderr();
  std::unique_ptr<BAMHandle> intact(BAMHandle::open(bam, nullptr, true));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  intact.reset();
  bamtest::run("touch -d 2001-01-01 '" + bam + ".bai'");
  testing::internal::CaptureStderr();
  std::unique_ptr<BAMHandle> older(BAMHandle::open(bam, nullptr, true));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning: The index file is older than the data file: " + bam + ".bai\n");
  // Still readable from where the header ends.
  ASSERT_NE(older->getHeader(), nullptr);
  std::unique_ptr<BAMHandle::FetchState> fs(older->newFetchState());
  EXPECT_EQ(fetchNames(*fs, 1, 0, 50000, 0), expected(1, 0, 50000, 0));
}

TEST_F(RegionFixture, FetchNeedsAnIndex) {
  auto h = openBam(bam, false);
  h->readHeader();
  std::unique_ptr<BAMHandle::FetchState> fs(h->newFetchState());
  EXPECT_EQ(errorOf([&] { fs->fetch(0, 0, 10, 0); }), "Error: Index not loaded for BAM file " + bam + "\n");
  EXPECT_EQ(h->seekToUnmapped(), -1);
}

// BAMCACHE_DUMPSTAT is read once per process, so the check runs in a child process
// of this test binary with the variable set.
TEST_F(RegionFixture, StatisticsLineAddsReopenedCopies) {
  if (!std::getenv("BAMCACHE_DUMPSTAT")) {
    std::string cmd = "BAMCACHE_DUMPSTAT=1 /proc/" + std::to_string(getpid()) +
                      "/exe --gtest_filter=RegionFixture.StatisticsLineAddsReopenedCopies 2>&1";
    std::string out = bamtest::run(cmd);
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
    return;
  }
  testing::internal::CaptureStderr();
  {
    auto h = openBam(bam, true);
    h->readHeader();
    std::unique_ptr<BAMHandle> copy(h->reopen());
    std::unique_ptr<BAMHandle::FetchState> a(h->newFetchState()), b(copy->newFetchState());
    fetchNames(*a, 0, 0, 2000, 0);
    fetchNames(*b, 1, 0, 2000, 0);
    fetchNames(*b, 1, 2000, 4000, 2000);
    b.reset();
    copy.reset();  // prints nothing; its counts go to the parent
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    testing::internal::CaptureStderr();
    EXPECT_EQ(h->fills, 3);
    EXPECT_GE(h->records, int64_t(expected(0, 0, 2000, 0).size() + expected(1, 0, 4000, 0).size()));
  }
  std::string line = testing::internal::GetCapturedStderr();
  EXPECT_EQ(line.rfind("stat: total 3/", 0), 0u) << line;
  EXPECT_NE(line.find("records/skipped/dropped/fetched " + bam + "\n"), std::string::npos) << line;
}

TEST(BAMHandle, LongContigsCannotBeIndexed) {
  TempDir dir;
  std::string sam = "@SQ\tSN:big\tLN:600000000\nr\t0\tbig\t10\t60\t4M\t*\t0\t0\tACGT\t*\n";
  std::string bam = bamtest::samToBam(dir, "big", sam, false);
  auto h = openBam(bam);
  h->readHeader();
  testing::internal::CaptureStderr();
  std::string err = errorOf([&] { h->setIndex(new BamIndex(bam)); });
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Contig big length 600000000 is out of range for bam index\n");
  EXPECT_EQ(err, "Error: Failed to create bam index for BAM file " + bam + ", contig length out of range\n");
  h.reset();
  // Opened for region reads, with the CSI samtools makes for it, and with a .bai too:
  // refused naming the contig and the limit, never asking for an index to be made.
  const std::string refusal = "Error: Contig big of " + bam +
                              " is 600000000 bases long: region reads need a BAI index, which holds contigs of at most "
                              "536870911 bases, and this system reads BAI indexes only (no CSI)\n";
  bamtest::run("samtools index -c '" + bam + "'");
  EXPECT_EQ(errorOf([&] { openBam(bam, true); }), refusal);
  bamtest::run("samtools index -b '" + bam + "'");
  EXPECT_EQ(errorOf([&] { openBam(bam, true); }), refusal);
}

// A CSI index beside a BAM without a .bai is named as not read, not taken for missing.
TEST(BAMHandle, CsiIndexIsNamedAsNotRead) {
  TempDir dir;
  std::string sam = std::string(bamtest::kToyHeader) + "r\t0\tchr1\t10\t60\t4M\t*\t0\t0\tACGT\t*\n";
  std::string bam = bamtest::samToBam(dir, "csi", sam, false);
  const std::string missing = "Error: Failed to load index file " + bam + ".bai, No such file or directory";
  EXPECT_EQ(errorOf([&] { openBam(bam, true); }), missing + "; create it with: samtools index " + bam + "\n");
  bamtest::run("samtools index -c '" + bam + "'");
  EXPECT_EQ(errorOf([&] { openBam(bam, true); }),
            missing + "; the index " + bam + ".csi beside it is a CSI index, which is not read (BAI indexes only)" +
                "; create it with: samtools index " + bam + "\n");
}

}  // namespace
}  // namespace galvorin
