/*
 * Writes BAM files from made-up records and compares bytes, contents and indexes, with samtools as
 * the peer. There are two ways to an output: a ReadWriter makes a whole file with its own index,
 * or BamWriter makes shard parts without a header, which a ParallelReadWriter joins together with
 * their index data. For a part the order is create the file, open, set the pool, add sorted
 * records, close, take the result data, then merge in output order. A thread pool is stopped and
 * joined only after the last writer that uses it has closed.
 */
#include "readdata/bam/read_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/coop.h"
#include "readdata/bam/bam_handle.h"
#include "readdata/bam/parallel_bam_writer.h"
#include "support/bam_test_util.h"

namespace galvorin {
namespace {

// The names in `dir`, sorted (hidden ones included).
std::vector<std::string> listDir(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

using bamtest::TempDir;

bool exists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

using HeaderPtr = RawBamHeaderPtr;

// chr1 (100000) and chr2 (50000), one read group.
HeaderPtr toyHeader() {
  auto* h = new RawBamHeader;
  const std::string text = bamtest::kToyHeader;
  h->nTargets = 2;
  // The arrays and strings come from calloc and strdup and belong to the header, which HeaderPtr
  // owns after the return. Names and lengths are set by hand, so they have to agree with the text
  // in kToyHeader.
  h->targetName = static_cast<char**>(calloc(2, sizeof(char*)));
  h->targetLen = static_cast<uint32_t*>(calloc(2, sizeof(uint32_t)));
  h->targetName[0] = strdup("chr1");
  h->targetName[1] = strdup("chr2");
  h->targetLen[0] = 100000;
  h->targetLen[1] = 50000;
  h->text = strdup(text.c_str());
  h->lText = static_cast<uint32_t>(text.size());
  return HeaderPtr(h);
}

// `n` sorted records on `tid` from `start`, with a bit of noise so that blocks fill
// unevenly; every 7th one is unmapped but placed.
std::vector<BamRecordPtr> records(int32_t tid, int32_t start, int n) {
  std::vector<BamRecordPtr> out;
  for (int i = 0; i < n; ++i) {
    bamtest::RecordSpec s;
    s.name = "r" + std::to_string(tid) + "_" + std::to_string(i);
    s.tid = tid;
    s.pos = start + i * 13;
    // Lengths run from 60 to 149: i = 1 gives 60 + 37 = 97, i = 3 gives 60 + 111 % 90 = 81. Starts
    // are only 13 apart, so mapped neighbours overlap.
    s.bases = std::string(60 + (i * 37) % 90, "ACGT"[i % 4]);
    s.quals = std::string(s.bases.size(), static_cast<char>('!' + i % 40));
    if (i % 7 == 3) {
      // tid and pos stay set, so the record keeps its place in the sort order and in the index.
      s.flag = 0x4;
      s.cigar = "*";
    }
    BamRecordPtr r(new bam1_t);
    bamtest::buildRecord(*r, s);
    out.push_back(std::move(r));
  }
  return out;
}

std::string samtools(const std::string& args) { return bamtest::run("samtools " + args + " 2>&1"); }

// Writes one shard part and returns the writer's index data.
std::unique_ptr<WriterDataImpl> writePart(BamWriter& w, const std::string& part, RawBamHeader* header,
                                          const std::vector<BamRecordPtr>& recs, thread_coop* pool) {
  bamtest::writeFile(part, "");  // the run creates and lists a part before its writer opens it
  // A part has no header but does collect index data. The data is taken only after close, which
  // can still fail on the index. The writer is then free for another part, as the parallel test
  // uses it.
  w.open(part.c_str(), header, false, true);
  if (pool) w.setPool(pool);
  for (const auto& r : recs) w.add(r.get());
  w.close();
  return w.takeResultData();
}

TEST(BamWriter, SingleFileWithItsIndexAgreesWithSamtools) {
  TempDir dir;
  HeaderPtr header = toyHeader();
  auto recs = records(0, 100, 3000);
  auto more = records(1, 5, 500);
  std::unique_ptr<ReadWriter> w(ReadWriter::create(dir.file("one.bam"), nullptr, {}, "BAM"));
  w->open(nullptr, header.get(), true, true);
  for (const auto& r : recs) w->add(r.get());
  for (const auto& r : more) w->add(r.get());
  w->close();
  // A whole output saves its index itself, so no data is left to hand on; for a part the same call
  // returns it.
  EXPECT_EQ(w->takeResultData(), nullptr);
  ASSERT_TRUE(exists(dir.file("one.bam.bai")));
  samtools("quickcheck -v " + dir.file("one.bam"));
  EXPECT_EQ(bamtest::lines(samtools("view " + dir.file("one.bam"))).size(), 3500u);
  // The peer index is made on a copy, so that it does not overwrite the one under test. Both
  // indexes are then queried against the same BAM with -X.
  bamtest::run("cp " + dir.file("one.bam") + " " + dir.file("peer.bam") + " && samtools index " + dir.file("peer.bam"));
  EXPECT_EQ(samtools("idxstats " + dir.file("one.bam")), samtools("idxstats " + dir.file("peer.bam")));
  // The regions include an empty and a partly filled one. The first record starts at 100 counted
  // from 0, which is 101 in a region, so chr1:1-100 must count nothing; chr2's last record starts
  // at 5 + 499 * 13 = 6492, inside the last region.
  for (const char* region : {"chr1:1-100", "chr1:1000-1200", "chr1:30000-40000", "chr2:1-50", "chr2:6000-7000"}) {
    EXPECT_EQ(samtools("view -c -X " + dir.file("one.bam") + " " + dir.file("one.bam.bai") + " " + region),
              samtools("view -c -X " + dir.file("one.bam") + " " + dir.file("peer.bam.bai") + " " + region))
        << region;
  }
}

TEST(BamWriter, IndexFileOptionsAndCompressionLevels) {
  TempDir dir;
  HeaderPtr header = toyHeader();
  auto recs = records(0, 100, 400);
  auto write = [&](const std::string& name, const WriterOptions& o, bool wantIndex) {
    std::unique_ptr<ReadWriter> w(ReadWriter::create(dir.file(name), nullptr, o, "bam"));
    w->open(nullptr, header.get(), true, wantIndex);
    for (const auto& r : recs) w->add(r.get());
    w->close();
    return bamtest::readFile(dir.file(name));
  };
  write("noindex.bam", {}, false);
  EXPECT_FALSE(exists(dir.file("noindex.bam.bai")));
  write("named.bam", {{"output_index_file", dir.file("elsewhere.bai")}}, true);
  EXPECT_TRUE(exists(dir.file("elsewhere.bai")));
  EXPECT_FALSE(exists(dir.file("named.bam.bai")));

  const std::string byDefault = write("default.bam", {}, true);
  const std::string six = write("six.bam", {{"bam_compression", "6"}}, true);
  const std::string one = write("one.bam", {{"bam_compression", "1"}}, true);
  EXPECT_EQ(byDefault, six);  // zlib's default level is 6
  EXPECT_NE(byDefault, one);
  EXPECT_EQ(samtools("view " + dir.file("one.bam")), samtools("view " + dir.file("six.bam")));
  EXPECT_EQ(writerLevel({{"bam_compression", "3"}}), 3);
  // -1 is zlib's value for its default level.
  EXPECT_EQ(writerLevel({}), -1);
}

TEST(BamWriter, PoolCompressionGivesTheSameBytesAndExactOffsets) {
  TempDir dir;
  HeaderPtr header = toyHeader();
  auto recs = records(0, 20000, 6000);  // several BGZF blocks
  thread_coop pool;
  pool.start_workers(3);
  BamWriter plain(dir.file("out.bam"), {});
  BamWriter pooled(dir.file("out.bam"), {});
  auto a = writePart(plain, dir.file("plain.part"), header.get(), recs, nullptr);
  auto b = writePart(pooled, dir.file("pooled.part"), header.get(), recs, &pool);
  pool.stop();
  pool.join_workers();
  EXPECT_EQ(bamtest::readFile(dir.file("plain.part")), bamtest::readFile(dir.file("pooled.part")));
  auto* da = dynamic_cast<BamIndexData*>(a.get());
  auto* db = dynamic_cast<BamIndexData*>(b.get());
  ASSERT_TRUE(da && db && da->shardHelper && db->shardHelper);
  EXPECT_TRUE(da->queue.empty());
  EXPECT_TRUE(db->queue.empty());
  EXPECT_EQ(da->shardHelper->firstTid, 0);
  // Linear index windows are 16384 wide: 20000 >> 14 is 1, so the part's index starts at window 1
  // and its base is 16384. The entry for the first record is then (20000 - 16384) >> 14 = 0.
  EXPECT_EQ(da->shardHelper->linearBase, 16384);
  EXPECT_EQ(*da->shardHelper->bins, *db->shardHelper->bins);
  EXPECT_EQ(*da->shardHelper->linear, *db->shardHelper->linear);
  // Offsets are relative to the part: the first record starts it.
  EXPECT_EQ((*db->shardHelper->linear)[0][(20000 - 16384) >> 14], 0u);
  EXPECT_GT(db->shardHelper->bins->at(0).size(), 1u);
}

// A read with a stored record is written from it in place; the bytes and the index
// must be those of its toBam record written with add(), whatever the fields changed
// and wherever its PG field sits (or when it has none, or two).
TEST(BamWriter, ReadsWrittenInPlaceEqualTheirToBamRecords) {
  TempDir dir;
  HeaderPtr header = toyHeader();
  struct Case {
    const char* tags;  // P = PG, X = XS:i, Z = XZ:Z, in order
  };
  const Case cases[] = {{""}, {"P"}, {"PX"}, {"XP"}, {"XPZ"}, {"ZXP"}, {"PP"}, {"XZ"}};
  std::vector<std::unique_ptr<BAMRead>> reads;
  int i = 0;
  for (int round = 0; round < 400; ++round) {
    for (const Case& c : cases) {
      bamtest::RecordSpec s;
      s.name = "q" + std::to_string(i);
      s.pos = 100 + i * 11;
      s.bases = std::string(50 + (i * 29) % 80, "ACGT"[i % 4]);
      s.quals = std::string(s.bases.size(), static_cast<char>('#' + i % 30));
      s.mtid = 0;
      s.mpos = s.pos + 200;
      bam1_t r;
      bamtest::buildRecord(r, s);
      for (const char* t = c.tags; *t; ++t) {
        if (*t == 'P') bamtest::appendStringTag(r, "PG", "prog" + std::to_string(i % 3));
        if (*t == 'X') bamtest::appendIntTag(r, "XS", 'i', i);
        if (*t == 'Z') bamtest::appendStringTag(r, "XZ", "zz");
      }
      auto read = std::make_unique<BAMRead>(r, nullptr, false, 0);
      // What a walker may change before writing: contig, mate contig and flag.
      if (i % 5 == 1) read->mateTid = 1;
      if (i % 3 == 2) read->flag |= bamflag::kDuplicate;
      reads.push_back(std::move(read));
      ++i;
    }
  }
  thread_coop pool;
  pool.start_workers(2);
  auto write = [&](const std::string& name, bool inPlace, thread_coop* p, bool withHeader = false) {
    BamWriter w(dir.file("out.bam"), {});
    // A part is opened only if it already exists, so it is created empty first; a whole file is
    // made by open.
    if (!withHeader) bamtest::writeFile(dir.file(name), "");
    w.open(dir.file(name).c_str(), header.get(), withHeader, true);
    if (p) w.setPool(p);
    bam1_t scratch;
    for (auto& r : reads) {
      if (inPlace) {
        // scratch is space for reads that have to be built as records; the reference path fills it
        // with toBam and adds it.
        w.addRead(*r, scratch);
      } else {
        r->toBam(scratch);
        w.add(&scratch);
      }
    }
    w.close();
    return w.takeResultData();
  };
  auto copied = write("copied.part", false, nullptr);
  auto inPlace = write("inplace.part", true, nullptr);
  auto pooled = write("pooled.part", true, &pool);
  write("whole.bam", true, &pool, true);
  pool.stop();
  pool.join_workers();
  const std::string expected = bamtest::readFile(dir.file("copied.part"));
  EXPECT_EQ(bamtest::readFile(dir.file("inplace.part")), expected);
  EXPECT_EQ(bamtest::readFile(dir.file("pooled.part")), expected);
  auto* dc = dynamic_cast<BamIndexData*>(copied.get());
  for (auto* d : {dynamic_cast<BamIndexData*>(inPlace.get()), dynamic_cast<BamIndexData*>(pooled.get())}) {
    ASSERT_TRUE(dc && d && dc->shardHelper && d->shardHelper);
    EXPECT_EQ(*d->shardHelper->bins, *dc->shardHelper->bins);
    EXPECT_EQ(*d->shardHelper->linear, *dc->shardHelper->linear);
  }
  // The first PG field goes (a second stays, as toBam leaves it); the others keep
  // their order.
  const std::string sam = samtools("view " + dir.file("whole.bam"));
  EXPECT_EQ(bamtest::lines(sam).size(), reads.size());
  size_t pg = 0;
  for (size_t at = sam.find("PG:Z:"); at != std::string::npos; at = sam.find("PG:Z:", at + 1)) ++pg;
  // Only the PP layout keeps a PG, its second, and it occurs once in each of the 400 rounds. The
  // strings below come from round 0: i = 4 is XPZ, where XS and XZ close up around the removed PG,
  // and i = 5 is ZXP.
  EXPECT_EQ(pg, 400u);
  EXPECT_NE(sam.find("XS:i:4\tXZ:Z:zz"), std::string::npos);
  EXPECT_NE(sam.find("XZ:Z:zz\tXS:i:5"), std::string::npos);
}

// A read without a stored record is built through toBam.
TEST(BamWriter, ReadsWithoutStoredRecordsGoThroughToBam) {
  TempDir dir;
  HeaderPtr header = toyHeader();
  Read plain;
  plain.name = "plain";
  plain.tid = 0;
  plain.pos = 500;
  plain.end = 501;
  plain.flag = bamflag::kUnmapped;
  BamWriter w(dir.file("one.bam"), {});
  w.open(nullptr, header.get(), true, true);
  // A plain Read has no record to write from, so addRead builds one in scratch. Position 500
  // appears as 501 in the SAM text.
  bam1_t scratch;
  EXPECT_GT(w.addRead(plain, scratch), 0);
  w.close();
  const std::string sam = samtools("view " + dir.file("one.bam"));
  EXPECT_EQ(sam.substr(0, sam.find('\t')), "plain");
  EXPECT_NE(sam.find("\t4\tchr1\t501\t"), std::string::npos) << sam;
}

TEST(BamWriter, ShardPartsEmptyOrOnOneContigOnly) {
  TempDir dir;
  HeaderPtr header = toyHeader();
  BamWriter w(dir.file("out.bam"), {});
  // A shard without records: empty index data, a part of just the end-of-file block.
  auto empty = writePart(w, dir.file("empty.part"), header.get(), {}, nullptr);
  auto* d = dynamic_cast<BamIndexData*>(empty.get());
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(d->queue.empty());
  // Without a record there is no first contig to build arrays for, so whoever merges the part has
  // to expect a null shardHelper.
  EXPECT_EQ(d->shardHelper, nullptr);
  // 28 bytes is the size of the empty BGZF block that ends a BAM file.
  EXPECT_EQ(bamtest::readFile(dir.file("empty.part")).size(), 28u);

  // A second contig in one part is refused rather than indexed past the part's arrays.
  auto recs = records(0, 100, 10);
  auto other = records(1, 100, 10);
  bamtest::writeFile(dir.file("mixed.part"), "");
  w.open(dir.file("mixed.part").c_str(), header.get(), false, true);
  for (const auto& r : recs) w.add(r.get());
  // Adding the second contig is not expected to throw. The error comes from close, and stderr is
  // captured around it to keep the message out of the report.
  for (const auto& r : other) w.add(r.get());
  testing::internal::CaptureStderr();
  try {
    w.close();
    ADD_FAILURE() << "records of two contigs in one part were accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("Failed to add read to bam index"), std::string::npos) << e.what();
  }
  testing::internal::GetCapturedStderr();
}

TEST(BamWriter, ShardPartRemovedByAFailingRunIsNotMadeAgain) {
  // A failing run removes its listed parts while other walkers still run; one that
  // opens its part afterwards must fail instead of leaving a new file behind.
  TempDir dir;
  HeaderPtr header = toyHeader();
  BamWriter w(dir.file("out.bam"), {});
  const std::string part = dir.file("gone.part");
  EXPECT_THROW(w.open(part.c_str(), header.get(), false, true), std::runtime_error);
  EXPECT_FALSE(std::filesystem::exists(part));
  // A whole output is still created.
  w.open(dir.file("whole.bam").c_str(), header.get(), true, false);
  w.close();
  EXPECT_TRUE(std::filesystem::exists(dir.file("whole.bam")));
}

TEST(BamWriter, DashWritesToStandardOutput) {
  TempDir dir;
  HeaderPtr header = toyHeader();
  auto recs = records(0, 100, 50);
  // Text still buffered for stdout would otherwise end up in the BAM file after the switch.
  fflush(stdout);
  const int saved = ::dup(1);
  const int fd = ::open(dir.file("stdout.bam").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Checked before descriptor 1 is replaced, so that a failed open leaves the test's own output in
  // place.
  ASSERT_GE(fd, 0);
  ::dup2(fd, 1);
  ::close(fd);
  {
    // The writer lives in its own block, so it is closed and destroyed before stdout is put back;
    // bytes written later would go to the test's output.
    std::unique_ptr<ReadWriter> w(ReadWriter::create("-", nullptr, {}, "bam"));
    w->open(nullptr, header.get(), true, false);
    for (const auto& r : recs) w->add(r.get());
    w->close();
  }
  ::dup2(saved, 1);
  ::close(saved);
  EXPECT_EQ(bamtest::lines(samtools("view " + dir.file("stdout.bam"))).size(), 50u);
}

// ------------------------------------------------------------------ parallel writer

TEST(ParallelBamWriter, JoinsPartsInOrderWithOneIndex) {
  TempDir dir;
  HeaderPtr header = toyHeader();
  const std::string out = dir.file("joined.bam");
  std::unique_ptr<ParallelReadWriter> pw(ParallelReadWriter::create(out, nullptr, {}, "bam"));
  pw->open(header.get());
  EXPECT_FALSE(exists(out + "_-1"));  // no temporary header file beside the output

  thread_coop pool;
  pool.start_workers(2);
  BamWriter w(out, {});
  // chr1 in two parts (the second starting inside the first's last window), an empty
  // part, chr2, and the unplaced records.
  std::vector<std::vector<BamRecordPtr>> parts;
  parts.push_back(records(0, 100, 2500));
  // The first part's last record starts at 100 + 2499 * 13 = 32587 and this one's first at 32600.
  // Both lie in window 1 (16384 to 32767), so the joined index has to combine two entries for one
  // window.
  parts.push_back(records(0, 100 + 2500 * 13, 2500));
  parts.push_back({});
  parts.push_back(records(1, 10, 800));
  std::vector<BamRecordPtr> unplaced;
  for (int i = 0; i < 30; ++i) {
    bamtest::RecordSpec s;
    s.name = "u" + std::to_string(i);
    s.flag = 0x4;
    // Records without a contig sort last in a BAM file, so this part must be merged last.
    s.tid = -1;
    s.pos = -1;
    s.cigar = "*";
    BamRecordPtr r(new bam1_t);
    bamtest::buildRecord(*r, s);
    unplaced.push_back(std::move(r));
  }
  parts.push_back(std::move(unplaced));

  size_t total = 0;
  for (size_t k = 0; k < parts.size(); ++k) {
    const std::string part = dir.file("part" + std::to_string(k));
    auto result = std::make_unique<ParallelReadWriter::Result>();
    result->path = part;
    result->data = writePart(w, part, header.get(), parts[k], k % 2 ? &pool : nullptr);
    total += parts[k].size();
    // merge takes over the result and removes the part's file once it is joined, so neither may be
    // used afterwards.
    pw->merge(result.release());
    EXPECT_FALSE(exists(part)) << "merged part " << k << " was kept";
  }
  // A null result carries no part; merge has to accept it without harm to the output.
  pw->merge(nullptr);
  pw->close();
  pool.stop();
  pool.join_workers();

  samtools("quickcheck -v " + out);
  EXPECT_EQ(bamtest::lines(samtools("view " + out)).size(), total);
  bamtest::run("cp " + out + " " + dir.file("peer.bam") + " && samtools index " + dir.file("peer.bam"));
  EXPECT_EQ(samtools("idxstats " + out), samtools("idxstats " + dir.file("peer.bam")));
  // The middle regions lie around the join at 32600, where an entry lost or shifted during the
  // merge would change the counts; * asks for the 30 unplaced records.
  for (const char* region : {"chr1:1-200", "chr1:32000-33500", "chr1:32600-32700", "chr1:60000-70000", "chr2", "*"}) {
    EXPECT_EQ(samtools("view -c -X " + out + " " + out + ".bai " + region),
              samtools("view -c -X " + out + " " + dir.file("peer.bam.bai") + " " + region))
        << region;
  }
}

TEST(ParallelBamWriter, BadPartsAreReportedWithTheirNames) {
  TempDir dir;
  HeaderPtr header = toyHeader();
  auto attempt = [&](const std::string& part, const std::string& bytes) -> std::string {
    std::unique_ptr<ParallelReadWriter> pw(ParallelReadWriter::create(dir.file("o.bam"), nullptr, {}, "bam"));
    pw->open(header.get());
    // Empty bytes mean that no file is made, which gives the missing-file case. An empty return
    // means merge accepted the part, so the find calls below fail.
    if (!bytes.empty()) bamtest::writeFile(part, bytes);
    auto r = std::make_unique<ParallelReadWriter::Result>();
    r->path = part;
    try {
      pw->merge(r.release());
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "";
  };
  // Three bytes are less than the 28-byte end block that even an empty part has.
  EXPECT_NE(attempt(dir.file("short.part"), "abc").find("Corrupted file " + dir.file("short.part")),
            std::string::npos);
  EXPECT_NE(attempt(dir.file("missing.part"), "").find("Failed to open file " + dir.file("missing.part")),
            std::string::npos);
}

TEST(ParallelBamWriter, CloseReportsFailedWritesAndIndexSaves) {
  TempDir dir;
  HeaderPtr header = toyHeader();
  BamWriter w(dir.file("x.bam"), {});
  auto recs = records(0, 100, 20000);  // more than one 256 KiB buffer

  // Every byte to /dev/full fails; the failure must come out of merge or close.
  {
    // /dev/full can be opened, but each write to it fails for lack of space. Buffering decides
    // when that comes to light, so merge and close share one try block.
    std::unique_ptr<ParallelReadWriter> pw(ParallelReadWriter::create("/dev/full", nullptr, {}, "bam"));
    pw->open(header.get());
    auto r = std::make_unique<ParallelReadWriter::Result>();
    r->path = dir.file("p1");
    r->data = writePart(w, r->path, header.get(), recs, nullptr);
    std::string message;
    try {
      pw->merge(r.release());
      pw->close();
    } catch (const std::exception& e) {
      message = e.what();
    }
    EXPECT_NE(message.find("/dev/full"), std::string::npos) << message;
    // Whether the failure came out of merge or close, the part is gone.
    EXPECT_FALSE(exists(dir.file("p1")));
  }
  // An index that cannot be created fails the output as soon as it is opened, and
  // nothing is left behind.
  {
    WriterOptions o{{"output_index_file", dir.file("no/such/dir/x.bai")}};
    std::unique_ptr<ParallelReadWriter> pw(ParallelReadWriter::create(dir.file("y.bam"), nullptr, o, "bam"));
    try {
      pw->open(header.get());
      ADD_FAILURE() << "index creation failure not reported";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find("no/such/dir/x.bai"), std::string::npos) << e.what();
    }
    // The writer is destroyed before the directory is listed, so cleanup done by its destructor
    // counts too.
    pw.reset();
    EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{}) << "debris of the failed output";
  }
}

}  // namespace
}  // namespace galvorin
