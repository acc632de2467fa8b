#include "readdata/bam/bam_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <unistd.h>
#include <stdexcept>
#include <string>
#include <vector>

#include "readdata/bam/bam_handle.h"
#include "support/bam_test_util.h"
#include "support/error_text.h"

namespace galvorin {
namespace {

using Chunk = BamIndexBase::Chunk;
using bamtest::TempDir;
using testing_support::errorOf;

std::string captured(FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string s;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  return s;
}

// One contig with a few bins, a linear index and the pseudo-bin.
void fillSample(BamIndex& idx) {
  idx.resize(2);
  idx.bins.make(0)[4681] = {{100, 200}};
  idx.bins.make(0)[4682] = {{200, 300}};
  idx.bins.make(0)[585] = {{90, 400}};
  idx.bins.make(0)[BamIndexBase::kPseudoBin] = {{90, 400}, {7, 2}};
  idx.linear.make(0) = {100, 200};
  idx.bins.make(1)[0] = {{500, 600}};
  idx.linear.make(1) = {500};
  idx.n_no_coor = 3;
}

TEST(BamIndex, QueryMergesAndDropsContainedChunks) {
  struct Case {
    const char* what;
    std::map<int32_t, std::vector<Chunk>> bins;
    std::vector<uint64_t> linear;
    uint32_t beg, end;
    std::vector<Chunk> want;
  };
  const Case cases[] = {
      {"adjacent chunks merge", {{4681, {{10, 20}}}, {4682, {{20, 30}}}}, {}, 0, 32768, {{10, 30}}},
      {"contained chunk dropped", {{0, {{10, 40}}}, {4681, {{15, 30}}}}, {}, 0, 100, {{10, 40}}},
      {"disjoint chunks kept", {{4681, {{10, 20}}}, {4682, {{25, 30}}}}, {}, 0, 32768, {{10, 20}, {25, 30}}},
      {"bins outside the region unused", {{4681, {{10, 20}}}, {4683, {{50, 60}}}}, {}, 0, 16384, {{10, 20}}},
      // A chunk is read from the linear minimum on: no record before it overlaps.
      {"linear minimum drops early chunks and starts later ones", {{0, {{10, 20}, {300, 400}}}}, {50, 350}, 16384,
       16390, {{350, 400}}},
      {"zero window takes nearest earlier entry", {{0, {{10, 20}, {300, 400}}}}, {25, 0, 0}, 40000, 40010,
       {{300, 400}}},
      {"a large bin's wide chunk read from the linear minimum", {{9, {{10, 900}}}, {4683, {{820, 830}}}},
       {5, 400, 800}, 32768, 33000, {{800, 900}}},
      // A linear index may end before the bins do: past its end its last entry is the
      // minimum, and the bins' chunks are read from there.
      {"window past the linear index: the bins from its last entry", {{0, {{10, 20}, {300, 400}}}, {9, {{10, 900}}}},
       {15, 350}, 900000, 900010, {{350, 900}}},
      {"region from the last window on", {{0, {{10, 20}, {300, 400}}}}, {15, 350}, 16384, 900010, {{350, 400}}},
      {"end beyond 2^29 uses 2^29 - 1", {{37448, {{70, 80}}}}, {}, (1u << 29) - 100, 0xF0000000u, {{70, 80}}},
  };
  for (const auto& c : cases) {
    BamIndex idx("x.bam");
    idx.resize(1);
    idx.bins.make(0) = c.bins;
    idx.linear.make(0) = c.linear;
    std::vector<Chunk> got;
    EXPECT_EQ(idx.query(0, c.beg, c.end, got), 0) << c.what;
    EXPECT_EQ(got, c.want) << c.what;
  }
}

// A query names the bins its region overlaps: by listing the region's bins (a short
// region) or by testing the index's own bins (a region reaching far, such as a contig's
// last range, which reaches on past its end). Both must hand out the same chunks: those
// of every bin whose span overlaps the region, the pseudo-bin never.
TEST(BamIndex, QueryFindsTheSameBinsWhicheverWayItLooks) {
  struct Level {
    int32_t offset, shift;
  };
  const Level levels[] = {{0, 29}, {1, 26}, {9, 23}, {73, 20}, {585, 17}, {4681, 14}, {37449, 0}};
  auto overlaps = [&](int32_t bin, uint32_t beg, uint32_t end) {
    for (size_t l = 0; l + 1 < std::size(levels); ++l) {
      if (bin < levels[l].offset || bin >= levels[l + 1].offset) continue;
      const uint64_t from = static_cast<uint64_t>(bin - levels[l].offset) << levels[l].shift;
      const uint64_t to = from + (uint64_t{1} << levels[l].shift);
      return from < std::min<uint64_t>(end, 1u << 29) && to > beg;
    }
    return false;  // the pseudo-bin
  };
  std::srand(12345);
  for (int round = 0; round < 400; ++round) {
    BamIndex idx("x.bam");
    idx.resize(1);
    auto& bins = idx.bins.make(0);
    const uint32_t beg = round % 3 == 0 ? 0 : static_cast<uint32_t>(std::rand()) % (1u << 29);
    const uint32_t spans[] = {1, 16384, 100000, 1u << 22, 1u << 29};
    const uint32_t end = round % 4 == 0 ? 0xFFFFFFFFu : beg + 1 + std::rand() % spans[round % 5];
    // Bins anywhere, and bins at and beside the region's first and last bin of a level.
    const int count = round % 5 == 0 ? 0 : std::rand() % 60;
    for (int i = 0; i < count; ++i) {
      int32_t bin = std::rand() % 4 == 0 ? std::rand() % 4681 : 4681 + std::rand() % (37449 - 4681);
      if (std::rand() % 2) {
        const Level& l = levels[1 + std::rand() % 5];
        const uint32_t at = std::rand() % 2 ? beg : std::min(end, (1u << 29)) - 1;
        bin = std::clamp<int32_t>(l.offset + static_cast<int32_t>(at >> l.shift) + std::rand() % 3 - 1, 0, 37448);
      }
      bins[bin] = {{uint64_t(bin) * 10, uint64_t(bin) * 10 + 5}};
    }
    bins[BamIndexBase::kPseudoBin] = {{1, 2}, {3, 4}};
    std::vector<Chunk> want;
    for (const auto& [bin, chunks] : bins)
      if (overlaps(bin, beg, end)) want.insert(want.end(), chunks.begin(), chunks.end());
    std::sort(want.begin(), want.end());
    std::vector<Chunk> got;
    ASSERT_EQ(idx.query(0, beg, end, got), 0);
    ASSERT_EQ(got, want) << "round " << round << ": [" << beg << ", " << end << ") over " << count << " bins";
  }
}

TEST(BamIndex, QueryEdgesAndVirtualEntry) {
  BamIndex idx("idx.bam");
  fillSample(idx);
  std::vector<Chunk> got;
  EXPECT_EQ(idx.query(0, 100, 100, got), 0);
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(idx.query(0, 200, 100, got), 1);
  EXPECT_EQ(idx.query(-1, 0, 100, got), 1);
  EXPECT_EQ(idx.query(5, 0, 100, got), 0);  // contig beyond the index: nothing
  EXPECT_TRUE(got.empty());
  // The caller's vector is merged as a whole.
  got = {{50, 95}};
  EXPECT_EQ(idx.query(1, 0, 100, got), 0);
  EXPECT_EQ(got, (std::vector<Chunk>{{50, 95}, {500, 600}}));
  BamIndex::IndexQueryResult result;
  EXPECT_EQ(static_cast<BamIndexBase&>(idx).query(0, 0, 20000, &result), 0);
  EXPECT_EQ(result.chunks, (std::vector<Chunk>{{100, 400}}));  // from the linear minimum
}

TEST(BamIndex, SaveLoadRoundTripAndCounts) {
  TempDir dir;
  BamIndex idx("idx.bam");
  fillSample(idx);
  idx.save(dir.file("a.bam.bai"));
  BamIndex back(dir.file("a.bam"));
  back.load(dir.file("a.bam"));
  EXPECT_TRUE(back.compare(idx, stderr));
  EXPECT_EQ(back.n, 2);
  EXPECT_EQ(back.bins[0].size(), 4u);
  EXPECT_EQ(back.n_no_coor, 3u);
  EXPECT_EQ(back.readCount(), 3 + 7 + 2);
  EXPECT_EQ(back.contigCounts(0), (std::pair<uint64_t, uint64_t>{7, 2}));
  EXPECT_EQ(back.contigCounts(1), (std::pair<uint64_t, uint64_t>{0, 0}));
  // Bins are written in ascending order: the pseudo-bin is the last of contig 0.
  std::string bytes = bamtest::readFile(dir.file("a.bam.bai"));
  uint32_t firstBin;
  std::memcpy(&firstBin, bytes.data() + 12, 4);
  EXPECT_EQ(firstBin, 585u);
}

// Records on a contig: any bin but the pseudo-bin (which a contig of unplaced reads
// only may carry with nothing else); unknown for contigs the index does not have.
TEST(BamIndex, RecordsOnAContigFromItsBins) {
  BamIndex idx("x.bam");
  idx.resize(4);
  idx.bins.make(0)[4681] = {{100, 200}};
  idx.bins.make(1)[BamIndexBase::kPseudoBin] = {{10, 20}, {0, 3}};
  idx.bins.make(3)[BamIndexBase::kPseudoBin] = {{10, 20}, {2, 0}};
  idx.bins.make(3)[0] = {{300, 400}};
  EXPECT_EQ(idx.recordsOn(0), 1);
  EXPECT_EQ(idx.recordsOn(1), 0);
  EXPECT_EQ(idx.recordsOn(2), 0);
  EXPECT_EQ(idx.recordsOn(3), 1);
  EXPECT_EQ(idx.recordsOn(4), -1);
  EXPECT_EQ(idx.recordsOn(-1), -1);
}

// Where a contig's records lie: the bins of 1 Mbp and less (of every level there),
// joined where they touch and ended at the linear index's last window; a larger bin
// only when no smaller one holds records; no stretch for a contig of the pseudo-bin
// alone or of empty bins; nothing known for a contig the index does not have.
TEST(BamIndex, RecordStretchesFromTheBinsAndTheLinearIndex) {
  using Stretches = std::vector<std::pair<uint32_t, uint32_t>>;
  struct Case {
    const char* what;
    std::vector<int> bins;  // each with one chunk, but a negative one: -b is empty
    size_t windows;         // linear index length
    Stretches expect;
  };
  const std::vector<Case> cases = {
      {"16 KiB bins, two touching", {4681, 4682, 4690}, 10, {{0, 32768}, {147456, 163840}}},
      {"a 128 KiB bin ended by the linear index", {4681, 587}, 20, {{0, 16384}, {262144, 327680}}},
      {"a 1 Mbp bin, no linear index", {74}, 0, {{1048576, 2097152}}},
      {"an 8 Mbp bin alone", {9}, 74, {{0, 1212416}}},
      {"the whole-contig bin alone", {0}, 3, {{0, 49152}}},
      {"larger bins beside smaller ones", {0, 9, 4700}, 40, {{311296, 327680}}},
      {"every level", {0, 1, 9, 73, 585, 4681, 4681 + 4096 + 1}, 0,
       {{0, 1048576}, {67125248, 67141632}}},
      {"pseudo-bin only", {BamIndexBase::kPseudoBin}, 0, {}},
      {"empty bins", {-4681, -585}, 5, {}},
  };
  BamIndex idx("x.bam");
  idx.resize(static_cast<int32_t>(cases.size()));
  idx.linear.resize(cases.size());
  for (size_t t = 0; t < cases.size(); ++t) {
    for (int b : cases[t].bins) idx.bins.make(t)[b < 0 ? -b : b] = b < 0 ? std::vector<Chunk>{} : std::vector<Chunk>{{100, 200}};
    idx.linear.make(t).assign(cases[t].windows, 100);
  }
  Stretches got{{1, 2}};
  for (size_t t = 0; t < cases.size(); ++t) {
    EXPECT_TRUE(idx.recordStretches(static_cast<int32_t>(t), got)) << cases[t].what;
    EXPECT_EQ(got, cases[t].expect) << cases[t].what;
  }
  EXPECT_FALSE(idx.recordStretches(static_cast<int32_t>(cases.size()), got));
  EXPECT_TRUE(got.empty());
  EXPECT_FALSE(idx.recordStretches(-1, got));
}

TEST(BamIndex, ForeignShortPseudoBinCountsNothing) {
  BamIndex idx("x.bam");
  idx.resize(1);
  idx.bins.make(0)[BamIndexBase::kPseudoBin] = {{10, 20}};
  EXPECT_EQ(idx.readCount(), 0);
  EXPECT_EQ(idx.unmappedOffset(0), (std::pair<uint64_t, bool>{20, true}));
}

TEST(BamIndex, FindsIndexByEitherName) {
  TempDir dir;
  BamIndex idx("idx.bam");
  fillSample(idx);
  struct Case {
    const char* bam;
    const char* bai;
  };
  const Case cases[] = {{"x.bam", "x.bam.bai"}, {"y.bam", "y.bai"}, {"z.BAM", "z.bai"}};
  for (const auto& c : cases) {
    idx.save(dir.file(c.bai));
    BamIndex loaded(dir.file(c.bam));
    EXPECT_NO_THROW(loaded.load(dir.file(c.bam))) << c.bam;
    EXPECT_EQ(loaded.readCount(), 12) << c.bam;
  }
  // Without a .bam suffix only path + ".bai" is tried.
  BamIndex missing(dir.file("w"));
  EXPECT_EQ(errorOf([&] { missing.load(dir.file("w")); }),
            "Error: Failed to load index file " + dir.file("w") + ".bai, No such file or directory; create it with: "
            "samtools index " + dir.file("w") + "\n");
  EXPECT_THROW(missing.load(dir.file("w")), std::invalid_argument);
  // Both names are tried; the message names the first, which samtools index writes.
  BamIndex none(dir.file("v.bam"));
  EXPECT_EQ(errorOf([&] { none.load(dir.file("v.bam")); }),
            "Error: Failed to load index file " + dir.file("v.bam.bai") + ", No such file or directory; create it "
            "with: samtools index " + dir.file("v.bam") + "\n");
}

TEST(BamIndex, DamagedFilesGiveTheirMessages) {
  TempDir dir;
  BamIndex good("good.bam");
  fillSample(good);
  good.save(dir.file("good.bai"));
  const std::string full = bamtest::readFile(dir.file("good.bai"));
  struct Case {
    const char* what;
    std::string bytes;
    std::string message;  // %s = the index file
  };
  auto le32 = [](int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  const std::string magic("BAI\1", 4);
  const std::vector<Case> cases = {
      {"empty file", "", "Failed to read index file %s, corrupted/truncated file at offset 0\n"},
      {"short magic", "BA", "Failed to read index file %s, corrupted/truncated file at offset 2\n"},
      {"wrong magic", "BAM\1" + le32(0), "Incorrect bam index file format for file %s\n"},
      {"cut inside a chunk list", full.substr(0, 30),
       "Failed to read index file %s, corrupted/truncated file at offset 30\n"},
      {"cut inside the linear index", full.substr(0, full.size() - 8 - 4),
       "Failed to read index file %s, corrupted/truncated file at offset " + std::to_string(full.size() - 12) + "\n"},
      {"absurd contig count", magic + le32(0x7fffffff),
       "Failed to read index file %s, corrupted/truncated file at offset 8\n"},
      {"negative bin count", magic + le32(1) + le32(-5) + le32(0),
       "Failed to read index file %s, corrupted/truncated file at offset 8\n"},
  };
  for (const auto& c : cases) {
    const std::string bai = dir.file("bad.bam.bai");
    bamtest::writeFile(bai, c.bytes);
    BamIndex idx(dir.file("bad.bam"));
    std::string want = "Error: " + c.message;
    want.replace(want.find("%s"), 2, bai);
    EXPECT_EQ(errorOf([&] { idx.load(dir.file("bad.bam")); }), want) << c.what;
  }
  // Magic and n_ref = 0 without the trailing count is a valid, empty index.
  bamtest::writeFile(dir.file("empty.bam.bai"), magic + le32(0));
  BamIndex empty(dir.file("empty.bam"));
  EXPECT_NO_THROW(empty.load(dir.file("empty.bam")));
  EXPECT_EQ(empty.n, 0);
  EXPECT_EQ(empty.n_no_coor, 0u);
  EXPECT_EQ(empty.unmappedOffset(0), (std::pair<uint64_t, bool>{UINT64_MAX, true}));
}

TEST(BamIndex, SaveChecksEveryWrite) {
  BamIndex idx("idx.bam");
  fillSample(idx);
  EXPECT_EQ(errorOf([&] { idx.save("/dev/full"); }), "Error: Failed to write to index file /dev/full, No space left on device");
  EXPECT_THROW(idx.save("/dev/full"), std::runtime_error);
  EXPECT_EQ(errorOf([&] { idx.save("/nonexistent-dir/x.bai"); }),
            "Error: Failed to create index file /nonexistent-dir/x.bai, No such file or directory");
  EXPECT_THROW(idx.save("/nonexistent-dir/x.bai"), std::invalid_argument);
}

TEST(BamIndex, UnmappedOffsetByFlagAndPseudoBin) {
  BamIndex idx("idx.bam");
  fillSample(idx);
  // Last contig without the pseudo-bin: the largest end of its bins' last chunks.
  EXPECT_EQ(idx.unmappedOffset(0), (std::pair<uint64_t, bool>{600, false}));
  EXPECT_EQ(idx.unmappedOffset(1), (std::pair<uint64_t, bool>{500, false}));
  idx.bins.make(1)[BamIndexBase::kPseudoBin] = {{500, 650}, {1, 0}};
  EXPECT_EQ(idx.unmappedOffset(0), (std::pair<uint64_t, bool>{650, true}));
  EXPECT_EQ(idx.unmappedOffset(1), (std::pair<uint64_t, bool>{500, false}));  // pseudo-bin not a file range
  idx.bins.make(1).clear();  // contigs without bins are passed over
  EXPECT_EQ(idx.unmappedOffset(0), (std::pair<uint64_t, bool>{400, true}));
}

TEST(BamIndex, CompareAllowsOneConstantShift) {
  BamIndex a("a.bam");
  fillSample(a);
  BamIndex b("b.bam");
  fillSample(b);
  for (auto& map : b.bins)
    for (auto& [bin, chunks] : map)
      if (bin != BamIndexBase::kPseudoBin)
        for (auto& c : chunks) c = {c.first + 1000, c.second + 1000};
  for (auto& lin : b.linear)
    for (auto& v : lin) v += 1000;
  FILE* out = std::tmpfile();
  EXPECT_TRUE(a.compare(b, out));
  EXPECT_EQ(captured(out), "");
  std::fclose(out);

  b.bins.make(0)[4682][0].second += 1;
  out = std::tmpfile();
  EXPECT_FALSE(a.compare(b, out));
  EXPECT_EQ(captured(out), "< imap[0][4682][0] 200 300\n> imap[0][4682][0] 1200 1301\n");
  std::fclose(out);

  BamIndex c("c.bam");
  fillSample(c);
  c.n_no_coor = 4;
  out = std::tmpfile();
  EXPECT_FALSE(a.compare(c, out));
  EXPECT_EQ(captured(out), "< no_coor 3\n> no_coor 4\n");
  std::fclose(out);

  BamIndex d("d.bam");
  fillSample(d);
  d.linear.make(0).push_back(900);
  out = std::tmpfile();
  EXPECT_FALSE(a.compare(d, out));
  EXPECT_EQ(captured(out), "< lmap[0] size 2\n> lmap[0] size 3\n");
  std::fclose(out);

  BamIndex e("e.bam");
  e.resize(1);
  out = std::tmpfile();
  EXPECT_FALSE(a.compare(e, out));
  EXPECT_EQ(captured(out), "< contigs size 2\n> contigs size 1\n");
  std::fclose(out);
}

TEST(BamIndex, PrintOnlyWhenAsked) {
  BamIndex idx("p.bam");
  idx.resize(1);
  idx.bins.make(0)[4681] = {{(5ull << 16) | 7, (6ull << 16) | 1}};
  idx.linear.make(0) = {(5ull << 16) | 7};
  FILE* out = std::tmpfile();
  unsetenv("bam_index_print");
  idx.print(out);
  EXPECT_EQ(captured(out), "");
  setenv("bam_index_print", "1", 1);
  idx.print(out);
  unsetenv("bam_index_print");
  EXPECT_EQ(captured(out),
            "n = 1\ni = 0\n    imap[0].size = 1\n        key = 4681 value = \n        327687 393217\n"
            "    lmap[0].size() = 1\n        327687\n");
  std::fclose(out);
}

TEST(BamIndex, FinishSavesBuiltIndexOrSaysWhy) {
  TempDir dir;
  BamIndex idx("idx.bam");
  fillSample(idx);
  idx.path = dir.file("out.bai");
  idx.saveOnFinish = 1;
  idx.finish();
  BamIndex back(dir.file("out.bam"));
  back.load(dir.file("out.bam"));
  EXPECT_TRUE(back.compare(idx, stderr));

  BamIndex skipped("skipped.bam");
  fillSample(skipped);
  skipped.path = dir.file("skip.bai");
  skipped.saveOnFinish = 1;
  skipped.status = -2;
  testing::internal::CaptureStderr();
  skipped.finish();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Read alignments are out of range for bam index. Skip generating " + dir.file("skip.bai") + "\n");
  EXPECT_NE(access(dir.file("skip.bai").c_str(), F_OK), 0);
}

TEST(BamIndex, ContigLengthLimit) {
  RawBamHeader h;
  char n1[] = "ok", n2[] = "huge";
  char* names[] = {n1, n2};
  uint32_t lens[] = {536870911u, 536870912u};
  h.nTargets = 2;
  h.targetName = names;
  h.targetLen = lens;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(BamIndex::checkContigLengths(&h));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Contig huge length 536870912 is out of range for bam index\n");
  EXPECT_TRUE(BamIndex::checkContigLengths(nullptr));
}

// An index written by samtools: per-contig counts equal its idxstats.
TEST(BamIndex, ReadsSamtoolsIndexes) {
  TempDir dir;
  std::string sam = bamtest::kToyHeader;
  int total = 0;
  for (int i = 0; i < 40; ++i, ++total)
    sam += "a" + std::to_string(i) + "\t0\tchr1\t" + std::to_string(100 + i * 2000) + "\t60\t5M\t*\t0\t0\tACGTA\t*\n";
  for (int i = 0; i < 3; ++i, ++total)
    sam += "p" + std::to_string(i) + "\t4\tchr1\t90000\t0\t*\t*\t0\t0\tACGTA\t*\n";  // placed unmapped
  for (int i = 0; i < 5; ++i, ++total)
    sam += "b" + std::to_string(i) + "\t16\tchr2\t" + std::to_string(10 + i) + "\t30\t5M\t*\t0\t0\tACGTA\t*\n";
  for (int i = 0; i < 4; ++i, ++total) sam += "u" + std::to_string(i) + "\t4\t*\t0\t0\t*\t*\t0\t0\tACGTA\t*\n";
  std::string bam = bamtest::samToBam(dir, "toy", sam, true);
  BamIndex idx(bam);
  idx.load(bam);
  EXPECT_EQ(idx.readCount(), total);
  auto stats = bamtest::lines(bamtest::run("samtools idxstats '" + bam + "'"));
  ASSERT_EQ(stats.size(), 3u);
  EXPECT_EQ(stats[0], "chr1\t100000\t" + std::to_string(idx.contigCounts(0).first) + "\t" +
                          std::to_string(idx.contigCounts(0).second));
  EXPECT_EQ(stats[1], "chr2\t50000\t" + std::to_string(idx.contigCounts(1).first) + "\t" +
                          std::to_string(idx.contigCounts(1).second));
  EXPECT_EQ(stats[2], "*\t0\t0\t" + std::to_string(idx.n_no_coor));
  EXPECT_EQ(idx.contigCounts(0), (std::pair<uint64_t, uint64_t>{40, 3}));
  // Saved again (bins in ascending order, unlike samtools' hash order), it loads back
  // to the same index and has the same size.
  idx.save(dir.file("copy.bam.bai"));
  BamIndex copy(dir.file("copy.bam"));
  copy.load(dir.file("copy.bam"));
  EXPECT_TRUE(copy.compare(idx, stderr));
  EXPECT_EQ(bamtest::readFile(dir.file("copy.bam.bai")).size(), bamtest::readFile(bam + ".bai").size());
}

}  // namespace
}  // namespace galvorin
