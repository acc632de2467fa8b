// The haplotype BAM writer: record order, buffering up to flushBefore, the shard merge
// with its rule for regions both shards wrote, the header and index (checked with
// samtools), and HapRead records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "algo/assembler/haplotype.h"
#include "algo/calling/realigned_read.h"
#include "algo/vcall/hap_bam_writer.h"
#include "readdata/bam/bam_handle.h"
#include "readdata/bam/merged_bam_header.h"
#include "readdata/bam/output_bam_header.h"
#include "support/bam_test_util.h"
#include "support/error_text.h"
#include "support/read_fixtures.h"
#include "support/temp_dir.h"

namespace galvorin {
namespace {

using testing_support::TempDir;

// Holds the two headers a writer is built from. merged is declared first because out is
// constructed from a raw pointer to it, and members die in reverse order, so merged is still there
// when out is destroyed.
struct Headers {
  std::unique_ptr<MergedBamHeader> merged;
  std::unique_ptr<OutputBamHeader> out;
  Headers() {
    // With no input handles there is nothing to merge, so contigs and read groups are filled in by
    // hand. The index in contigs is the tid that the tests pass to record(): 0 is chr1 and 1 is
    // chr2.
    merged = std::make_unique<MergedBamHeader>(std::vector<BAMHandle*>{}, nullptr);
    merged->contigs = {Contig{"chr1", 0, 100000}, Contig{"chr2", 0, 50000}};
    merged->readGroupLines = {"@RG\tID:g1\tSM:s1", "@RG\tID:g2\tSM:s2"};
    out = std::make_unique<OutputBamHeader>(merged.get());
    out->readGroupLines = {"@RG\tID:stale"};  // the writer replaces them with the inputs'
    out->addProgram("galvorin-Test", "driver --algo Test", "");
  }
};

// Builds a heap record with the given sort fields and ZH text. The tests pass the raw pointer
// straight to add() and do not free it afterwards, so a record must not be added twice or used
// after it was added.
bam1_t* record(const std::string& name, int32_t tid, int32_t pos, uint16_t flag, const std::string& zh) {
  bamtest::RecordSpec s;
  s.name = name;
  s.tid = tid;
  s.pos = pos;
  s.flag = flag;
  auto* r = new bam1_t;
  bamtest::buildRecord(*r, s);
  // ZH is what the merge identifies regions by, so it is given as free text here: a test can put a
  // record under a region unrelated to its position, or write a malformed tag.
  bamtest::appendStringTag(*r, "ZH", zh);
  return r;
}

struct Rec {
  std::string name;
  int32_t tid, pos;
  std::string zh;
};

// Reads a finished BAM back in file order. One record buffer serves the whole loop, which is why
// the fields are copied into Rec before the next read and the buffer is freed once at the end.
std::vector<Rec> readAll(const std::string& path) {
  std::unique_ptr<BAMHandle> h(BAMHandle::open(path, nullptr, false));
  h->readHeader();
  std::vector<Rec> out;
  bam1_t* r = nullptr;
  // The loop ends at the first result that is not positive, so a file cut short shows up as
  // missing names in the comparison, not as an error here.
  while (h->bam_read1(r) > 0) {
    const uint8_t* zh = bam_find_tag(r, "ZH");
    out.push_back({r->qname(), r->tid, r->pos, zh ? bam_tag_string(zh) : ""});
  }
  bam_free(r);
  return out;
}

// Puts a space after each name, the last one included, so expected strings end in a blank and a
// file with no records gives an empty string.
std::string names(const std::vector<Rec>& v) {
  std::string s;
  for (const Rec& r : v) s += r.name + " ";
  return s;
}

TEST(HapBamWriter, RecordOrder) {
  // Each pair: the first sorts before the second.
  struct Case {
    const char* what;
    // Each setter edits a default spec, so a field that neither of them touches is equal on both
    // sides and cannot decide the order.
    std::function<void(bamtest::RecordSpec&)> first, second;
  };
  // The rows follow the order in which the keys are compared. Some set a later key against an
  // earlier one to prove which wins: contig 0 at 900 goes before contig 1 at 1, and a forward read
  // "z" goes before a reverse read "a" at the same position.
  const std::vector<Case> cases = {
      {"contig", [](auto& s) { s.tid = 0; s.pos = 900; }, [](auto& s) { s.tid = 1; s.pos = 1; }},
      {"position", [](auto& s) { s.pos = 10; }, [](auto& s) { s.pos = 11; }},
      {"forward first", [](auto& s) { s.name = "z"; }, [](auto& s) { s.name = "a"; s.flag = 0x10; }},
      {"name", [](auto& s) { s.name = "a"; s.flag = 0x40; }, [](auto& s) { s.name = "b"; }},
      {"flag", [](auto& s) { s.flag = 0x40; }, [](auto& s) { s.flag = 0x80; }},
      {"mapq", [](auto& s) { s.mapq = 3; }, [](auto& s) { s.mapq = 4; }},
      {"mate contig", [](auto& s) { s.mtid = -1; }, [](auto& s) { s.mtid = 0; }},
      {"mate position", [](auto& s) { s.mpos = 5; }, [](auto& s) { s.mpos = 6; }},
      {"insert size", [](auto& s) { s.isize = -5; }, [](auto& s) { s.isize = 2; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bamtest::RecordSpec a, b;
    c.first(a);
    c.second(b);
    bam1_t ra, rb;
    bamtest::buildRecord(ra, a);
    bamtest::buildRecord(rb, b);
    // Both directions and the record against itself are tested because sorting needs a strict
    // order: a comparison that answered true for equal records would break std::sort.
    EXPECT_TRUE(hapBamRecordLess(&ra, &rb));
    EXPECT_FALSE(hapBamRecordLess(&rb, &ra));
    EXPECT_FALSE(hapBamRecordLess(&ra, &ra));
  }
  // The region tag is A, start, end and haplotype index, where -1 is written as it is. The read
  // tag adds _R and the read's number. The merge depends on this form to recognise regions.
  EXPECT_EQ(hapBamRegionTag(100, 250, -1), "A100_250_H-1");
  EXPECT_EQ(hapBamReadTag(100, 250, 2, 17), "A100_250_H2_R17");
}

TEST(HapBamWriter, CopyBuffersUntilFlushAndClose) {
  TempDir dir;
  Headers h;
  // final is not opened in this test: a copy made from it can open, fill and close a file of its
  // own.
  HapBamWriter final(*h.merged, *h.out, {});
  HapBamWriter copy(final);
  const std::string tmp = dir.file("s0.bam");
  copy.open(tmp);
  // Added out of order on purpose. At position 100 the forward read b goes before the reverse read
  // a although its name is greater; then come d at 150 and c at 300, giving "b a d c".
  copy.add(record("c", 0, 300, 0, "A300_400_H0"));
  copy.add(record("a", 0, 100, 0x10, "A100_200_H0"));
  copy.add(record("b", 0, 100, 0, "A100_200_H0"));
  copy.add(record("d", 0, 150, 0, "A100_200_H0"));
  // No position lies below 0, so this flush writes nothing and the four records stay buffered.
  copy.flushBefore(0);
  EXPECT_EQ(copy.buffered(), 4u);
  copy.flushBefore(150);  // positions below 150 only
  EXPECT_EQ(copy.buffered(), 2u);
  // Closing writes what is still buffered, here d and c, so a caller needs no last flush.
  copy.close();
  EXPECT_FALSE(copy.isOpen());
  EXPECT_EQ(names(readAll(tmp)), "b a d c ");
  EXPECT_FALSE(std::filesystem::exists(tmp + ".bai"));  // shard files have no index
}

// Shards joined in order: a region is dropped only when the previous shard wrote the
// same one (contig, start and end in ZH); another region of the next shard that starts
// before the end of one the previous shard wrote is kept whole. An empty shard between
// two others forgets nothing; another contig starts afresh.
TEST(HapBamWriter, MergeKeepsEveryRegionOnceByIdentity) {
  TempDir dir;
  Headers h;
  HapBamWriter final(*h.merged, *h.out, {{"bam_compression", "1"}});
  const std::string out = dir.file("hap.bam");
  final.open(out);
  HapBamWriter copy(final);
  // Writes one shard file through the same copy, which is opened and closed again for each shard,
  // and returns its path for the merge.
  auto shard = [&](const std::string& name, const std::vector<bam1_t*>& recs) {
    const std::string p = dir.file(name);
    copy.open(p);
    for (bam1_t* r : recs) copy.add(r);
    copy.close();
    return p;
  };
  // Leaves two regions of chr1 behind for the next shard to be compared with: 100-200 and 300-400.
  const std::string s0 = shard("s0.bam", {record("h0", 0, 100, 0x40, "A100_200_H0"),
                                          record("h1", 0, 300, 0x40, "A300_400_H0"),
                                          record("r1", 0, 320, 0, "A300_400_H0")});
  const std::string s1 = shard("s1.bam", {});
  // h1, r1 and r2 carry region 300-400, which s0 already wrote, so they are dropped; r2 goes too
  // although its name is new, since the tag decides. h2 stays because 380-480 is another region
  // even though it starts before 400, and h3 stays because its end is 401, not 400.
  const std::string s2 = shard("s2.bam", {record("h1", 0, 300, 0x40, "A300_400_H0"),
                                          record("r1", 0, 320, 0, "A300_400_H0"),
                                          record("h2", 0, 380, 0x40, "A380_480_H0"),
                                          record("r2", 0, 390, 0, "A300_400_H0"),
                                          record("h3", 0, 395, 0x40, "A300_401_H0")});
  // x and y share region 10-90 under different haplotypes. Both are kept, since a repeat inside
  // one shard is no duplicate.
  const std::string s3 = shard("s3.bam", {record("x", 1, 10, 0x40, "A10_90_H0"),
                                          record("y", 1, 50, 0x40, "A10_90_H1")});
  // x repeats region 10-90 from s3 and is dropped. z has the same start but ends at 91, so it is
  // kept.
  const std::string s4 = shard("s4.bam", {record("x", 1, 10, 0x40, "A10_90_H0"),
                                          record("z", 1, 60, 0x40, "A10_91_H0")});
  // Shards must be merged in genome order, because duplicates are looked for against the shards
  // merged before.
  for (const std::string& p : {s0, s1, s2, s3, s4}) final.merge(p);
  final.close();
  // The merge takes over the shard files: once the output is closed they are gone from the disk.
  for (const std::string& p : {s0, s1, s2, s3, s4}) EXPECT_FALSE(std::filesystem::exists(p)) << p;
  EXPECT_EQ(names(readAll(out)), "h0 h1 r1 h2 h3 x y z ");
  // quickcheck reports through its exit status, so the echo turns success into text that can be
  // compared.
  EXPECT_EQ(bamtest::run("samtools quickcheck " + out + " && echo ok"), "ok\n");
  EXPECT_TRUE(std::filesystem::exists(out + ".bai"));
}

// A region crossing a join reaches past the shard end, so the next shard's first
// records may sort before the previous shard's last ones: the joined file is sorted
// (ties keep their shard order), and a record far behind is not held back.
TEST(HapBamWriter, MergeInterleavesRecordsAcrossAJoin) {
  TempDir dir;
  Headers h;
  HapBamWriter final(*h.merged, *h.out, {});
  const std::string out = dir.file("hap.bam");
  final.open(out);
  HapBamWriter copy(final);
  auto shard = [&](const std::string& name, const std::vector<bam1_t*>& recs) {
    const std::string p = dir.file(name);
    copy.open(p);
    for (bam1_t* r : recs) copy.add(r);
    copy.close();
    return p;
  };
  // Region 1000-1250 of the second shard has a read starting at 900, before a2 at 950 and a3 at
  // 1100 of the first. The merge therefore cannot write a2 and a3 out until it has seen the start
  // of the next shard.
  final.merge(shard("a.bam", {record("a1", 0, 100, 0, "A100_400_H0"), record("a2", 0, 950, 0x40, "A950_1200_H0"),
                              record("a3", 0, 1100, 0, "A950_1200_H0")}));
  final.merge(shard("b.bam", {record("b1", 0, 900, 0, "A1000_1250_H0"), record("b2", 0, 950, 0x40, "A1000_1250_H0"),
                              record("b3", 0, 1150, 0, "A1000_1250_H0"), record("b4", 0, 30000, 0, "A30000_30100_H0")}));
  final.close();
  EXPECT_EQ(names(readAll(out)), "a1 b1 a2 b2 a3 b3 b4 ");
  // samtools index refuses a file whose positions go backwards, which makes this a check of the
  // order independent of readAll.
  EXPECT_EQ(bamtest::run("samtools index -o " + dir.file("check.bai") + " " + out + " && echo ok"), "ok\n");
}

// "bam_compression" is read in base 10: "08" is level 8, not an octal error.
TEST(HapBamWriter, CompressionLevelOption) {
  TempDir dir;
  Headers h;
  // Returns the size of a merged file written at the given level. The level text is part of both
  // file names, so the two runs do not overwrite each other.
  auto sizeWith = [&](const std::string& level) {
    HapBamWriter final(*h.merged, *h.out, {{"bam_compression", level}});
    const std::string out = dir.file("hap" + level + ".bam");
    final.open(out);
    HapBamWriter copy(final);
    const std::string p = dir.file("s" + level + ".bam");
    copy.open(p);
    for (int i = 0; i < 2000; ++i) copy.add(record("r" + std::to_string(i), 0, 100 + i, 0, "A100_5000_H0"));
    copy.close();
    final.merge(p);
    final.close();
    return std::filesystem::file_size(out);
  };
  const auto stored = sizeWith("0"), packed = sizeWith("08");
  // Two thousand nearly equal records pack to well under a third of their stored size. Had "08"
  // been taken as 0, the two sizes would be about equal and this would fail.
  EXPECT_LT(packed * 3, stored) << stored << " " << packed;
}

TEST(HapBamWriter, MalformedTemporaryFileIsRefusedWithItsName) {
  TempDir dir;
  Headers h;
  HapBamWriter final(*h.merged, *h.out, {});
  final.open(dir.file("hap.bam"));
  HapBamWriter copy(final);
  const std::string p = dir.file("bad.bam");
  copy.open(p);
  // The tag starts with B where the merge expects A. The shard writer takes it unchecked, so the
  // error comes only when the merge reads the file.
  copy.add(record("q", 0, 5, 0, "B5_9_H0"));
  copy.close();
  const std::string msg = testing_support::errorOf([&] { final.merge(p); });
  EXPECT_NE(msg.find(p), std::string::npos) << msg;
  EXPECT_NE(msg.find("ZH"), std::string::npos) << msg;
  // The output can still be closed after a refused merge.
  final.close();
}

TEST(HapBamWriter, HeaderIndexAndRecordsAgainstSamtools) {
  TempDir dir;
  Headers h;
  const std::string out = dir.file("hap.bam");
  // The option moves the index away from the default name beside the BAM; the counts further down
  // read it from this path.
  HapBamWriter final(*h.merged, *h.out, {{"output_index_file", dir.file("own.bai")}});
  final.open(out);
  HapBamWriter copy(final);

  // Seeded regions along chr1 and chr2 in two shards that overlap at the boundary.
  std::mt19937 rng(26);
  const std::string ref(2000, 'A');
  ReadGroupRecord rg;
  rg.id = "g1";
  // The wrappers below are made from references or pointers to these reads, so the reads are kept
  // alive until the test ends.
  std::vector<std::unique_ptr<BAMRead>> keep;
  std::vector<std::string> shards;
  int regionCount = 0;
  auto writeShard = [&](int32_t tid, int32_t from, int32_t to) {
    const std::string p = dir.file("shard" + std::to_string(shards.size()) + ".bam");
    copy.open(p);
    // Starts are 150 to 249 apart and a region is 120 long, so regions within one shard do not
    // overlap.
    for (int32_t start = from; start < to; start += 150 + int32_t(rng() % 100)) {
      const int32_t end = start + 120;
      // Reads of this region start at start or later, and so do those of later regions, so nothing
      // still to come sorts before start - 100. The margin is cut to 0 for starts below 100.
      copy.flushBefore(start < 100 ? 0 : start - 100);
      ++regionCount;
      std::string hb = ref.substr(0, 120);
      hb[60] = 'C';
      Haplotype hap(hb.c_str(), hb.size(), GenomeLoc{start, end, "chr1"}, false, 0, Cigar{cigarElem(120, kCigarM)});
      testing_reads::ReadSpec rs;
      rs.tid = tid;
      rs.pos = start + 10;
      rs.cigar = "60M";
      rs.bases = std::string(60, 'A');
      keep.push_back(testing_reads::makeRead(rs, &rg));
      HapRead hr(hap, *keep.back());
      copy.add(hr, hapBamRegionTag(uint32_t(start), uint32_t(end), 0), "");
      for (int i = 0; i < 6; ++i) {
        testing_reads::ReadSpec s;
        s.name = "read" + std::to_string(start) + "_" + std::to_string(i);
        s.tid = tid;
        s.pos = start + int32_t(rng() % 50);
        s.cigar = "5S40M";
        s.bases = std::string(45, "ACGT"[i % 4]);
        s.flag = (rng() & 1) ? 0x10 : 0;
        keep.push_back(testing_reads::makeRead(s, &rg));
        // The clip keeps read bases 5 to 45, leaving out the 5S, and covers 40 reference bases
        // from s.pos. That is why the SAM check below expects 40M and not 5S40M.
        ReadClip clip{keep.back().get(), 5, 45, static_cast<Locus>(s.pos), static_cast<Locus>(s.pos + 40)};
        RealignedRead rr(clip, true);
        copy.add(rr, hapBamRegionTag(uint32_t(start), uint32_t(end), i % 2 ? 0 : -1),
                 hapBamReadTag(uint32_t(start), uint32_t(end), i % 2 ? 0 : -1, i));
      }
    }
    copy.close();
    shards.push_back(p);
  };
  writeShard(0, 0, 20000);
  // Starts again 1000 bases before the end of the previous shard, so the records of both
  // interleave around the join.
  writeShard(0, 19000, 40000);
  writeShard(1, 0, 30000);
  for (const std::string& p : shards) final.merge(p);
  final.close();

  EXPECT_EQ(bamtest::run("samtools quickcheck " + out + " && echo ok"), "ok\n");
  const std::string header = bamtest::run("samtools view -H " + out);
  // rfind with position 0 tests for a prefix, so this fixes the order of the header lines and that
  // nothing comes before them.
  EXPECT_EQ(header.rfind("@HD\tVN:1.5\tSO:coordinate\n@SQ\tSN:chr1\tLN:100000\n@SQ\tSN:chr2\tLN:50000\n"
                         "@RG\tID:g1\tSM:s1\n@RG\tID:g2\tSM:s2\n@PG\tID:galvorin-Test",
                         0),
            0u)
      << header;
  EXPECT_EQ(header.find("stale"), std::string::npos);

  const std::vector<std::string> sam = bamtest::lines(bamtest::run("samtools view " + out));
  // Guards the loop below, which would pass without checking anything if samtools printed no
  // records.
  ASSERT_GT(sam.size(), 100u);
  std::string lastKey;
  int64_t lastTid = -1, lastPos = -1;
  std::map<std::string, int> seen;
  for (const std::string& l : sam) {
    std::vector<std::string> f;
    size_t a = 0;
    for (size_t b; (b = l.find('\t', a)) != std::string::npos; a = b + 1) f.push_back(l.substr(a, b - a));
    f.push_back(l.substr(a));
    const int64_t tid = f[2] == "chr1" ? 0 : 1, pos = std::stoll(f[3]);
    EXPECT_TRUE(tid > lastTid || (tid == lastTid && pos >= lastPos)) << l;
    lastTid = tid;
    lastPos = pos;
    EXPECT_NE(l.find("\tZH:Z:A"), std::string::npos) << l;
    if (f[0] == "HAPLOTYPE") {
      EXPECT_EQ(f[1], "64");
      EXPECT_EQ(f[4], "60");
      EXPECT_EQ(l.find("\tRG:Z:"), std::string::npos) << l;
      EXPECT_EQ(f[10], std::string(120, 'o'));  // raw 78 = 'N' - 33 shown as 'o'
    } else {
      EXPECT_NE(l.find("\tZR:Z:A"), std::string::npos) << l;
      EXPECT_NE(l.find("\tRG:Z:g1"), std::string::npos) << l;
      EXPECT_EQ(f[5], "40M");
      // The key is read name, contig and position; the name holds the region start and read
      // number, so a count of two means one read was written twice.
      ++seen[f[0] + f[2] + f[3]];
    }
  }
  for (const auto& [k, n] : seen) EXPECT_EQ(n, 1) << k << " written twice";

  // Our index and samtools' agree with the records on random regions.
  ASSERT_TRUE(std::filesystem::exists(dir.file("own.bai")));
  const std::string copyPath = dir.file("peer.bam");
  bamtest::run("cp " + out + " " + copyPath + " && samtools index " + copyPath);
  std::string ownCounts, peerCounts, scanCounts;
  for (int i = 0; i < 50; ++i) {
    const int tid = int(rng() % 2);
    // Both ends stay below 43001, inside either contig. chr2 has regions only up to about 30000,
    // so some queries find nothing and compare zero with zero.
    const int32_t s = int32_t(rng() % 40000), e = s + 1 + int32_t(rng() % 3000);
    const std::string region = std::string(tid ? "chr2" : "chr1") + ":" + std::to_string(s) + "-" + std::to_string(e);
    // -X makes samtools use the index file named after the BAM, here the writer's own, instead of
    // looking beside the BAM.
    ownCounts += bamtest::run("samtools view -c -X " + out + " " + dir.file("own.bai") + " " + region);
    peerCounts += bamtest::run("samtools view -c " + copyPath + " " + region);
  }
  EXPECT_EQ(ownCounts, peerCounts);
  EXPECT_GT(regionCount, 100);
}

TEST(HapRead, LongHaplotypeHasQualitiesForEveryBase) {
  for (size_t n : {size_t(10), size_t(4096), size_t(6000)}) {
    SCOPED_TRACE(n);
    std::string bases(n, 'G');
    Haplotype hap(bases.c_str(), n, GenomeLoc{500, int32_t(500 + n), "chr1"}, false, 0,
                  Cigar{cigarElem(uint32_t(n), kCigarM)});
    ReadGroupRecord rg;
    rg.id = "g1";
    testing_reads::ReadSpec s;
    s.tid = 1;
    // The read lends the record only its contig: tid 1 comes from here, while the position 500
    // comes from the haplotype's location. Its read group g1 must not be carried over.
    auto read = testing_reads::makeRead(s, &rg);
    HapRead hr(hap, *read);
    bam1_t rec;
    hr.toBam(rec);
    EXPECT_EQ(rec.l_qseq, int32_t(n));
    EXPECT_STREQ(rec.qname(), "HAPLOTYPE");
    EXPECT_EQ(rec.flag, 0x40);
    EXPECT_EQ(rec.mapq, 60);
    EXPECT_EQ(rec.tid, 1);
    EXPECT_EQ(rec.mtid, 1);
    EXPECT_EQ(rec.pos, 500);
    EXPECT_EQ(rec.mpos, 500);
    EXPECT_EQ(rec.isize, 0);
    EXPECT_EQ(bam_find_tag(&rec, "RG"), nullptr);
    EXPECT_EQ(std::count(rec.qual(), rec.qual() + n, uint8_t(78)), int64_t(n));
  }
}

}  // namespace
}  // namespace galvorin
