/*
 * Checks building, joining, querying, saving and loading of the plain .idx index in its two kinds,
 * linear bins and interval trees. A contig index is driven in a fixed order: setStart() gives the
 * offset of the first record, add() takes positions in ascending order with the offset where the
 * record ends, and finish() closes it before queries. LinearIndex gathers such pieces, writes them
 * next to the data file and reads them back. Broken and old files are built by hand, byte by byte.
 * The index kind is a process-wide choice, so it is tested in child processes.
 */
#include "readdata/vcf/linear_index.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "support/vcf_test_util.h"

namespace galvorin {
namespace {

using vcftest::TempDir;

// Runs query() and turns the chunks into plain pairs, which gtest can compare and print. The
// result of query() goes to `found` when given, because a hit may still be an empty chunk.
std::vector<std::pair<off_t, off_t>> chunksOf(const GenomeIndex::ContigIndex& ci, uint32_t s, uint32_t e,
                                              bool* found = nullptr) {
  std::vector<Chunk> v;
  bool ok = ci.query(s, e, v);
  if (found) *found = ok;
  std::vector<std::pair<off_t, off_t>> out;
  for (const Chunk& c : v) out.emplace_back(c.begin, c.end);
  return out;
}

using Chunks = std::vector<std::pair<off_t, off_t>>;

TEST(LinearChrIndexTest, BinsAndQueries) {
  LinearChrIndex ci("chr1", 8000);
  ci.setStart(100);
  // add() is given only the end of a record; its start is the end of the one before. So this
  // record covers 100 to 150, and the next one, in bin 1, covers 150 to 210.
  ci.add(0, 1, 150);
  ci.add(8000, 8001, 210);
  ci.add(24000, 24001, 260);
  ci.finish();
  // Bin 2 holds no record and takes the offset of the next one, 210, in bin 3. The last entry is
  // no bin but the end of the data, 260.
  EXPECT_EQ(ci.bins, (std::vector<off_t>{100, 150, 210, 210, 260}));
  EXPECT_EQ(ci.count, 3);
  bool found;
  // 9000 / 8000 is bin 1, so reading begins at 150. The chunk runs to the end of the contig's
  // data, not to the start of bin 2.
  EXPECT_EQ(chunksOf(ci, 9000, 9001, &found), (Chunks{{150, 260}}));
  EXPECT_TRUE(found);
  // 33000 falls in bin 4, the end entry: the query counts as found, but its chunk is empty. 48000
  // is bin 6, past the entries, and is not found.
  EXPECT_EQ(chunksOf(ci, 33000, 33001, &found), (Chunks{{260, 260}}));
  EXPECT_TRUE(found);
  EXPECT_EQ(chunksOf(ci, 48000, 48001, &found), Chunks{});
  EXPECT_FALSE(found);

  LinearChrIndex longOne("chr1", 8000);
  longOne.setStart(0);
  longOne.add(100, 101, 10);
  longOne.add(9000, 29000, 20);  // 20000 bases long
  longOne.add(40000, 40001, 30);
  longOne.finish();
  EXPECT_EQ(longOne.longestFeature, 20000);
  // 30000 - 20000 = 10000 lies in bin 1, where the long record starts.
  EXPECT_EQ(chunksOf(longOne, 30000, 30001), (Chunks{{10, 30}}));
  // Position 5 lies far behind the last record at 40000, and the index is already finished. The
  // refusal has to be a logic_error, which marks wrong use by the caller.
  EXPECT_THROW(longOne.add(5, 6, 40), std::logic_error);
}

TEST(LinearChrIndexTest, OptimizeWidensSparseBins) {
  // 1000 records, one per 100 bases, 10 bytes each: 80 records per 8000-base bin.
  LinearChrIndex ci("c", 8000);
  ci.setStart(0);
  for (int i = 0; i < 1000; ++i) ci.add(i * 100, i * 100 + 1, (i + 1) * 10);
  ci.finish();
  const auto before = ci.bins;
  // A target of 0 records per bin switches widening off, so the bins stay exactly as built.
  ci.optimize(0.0);
  EXPECT_EQ(ci.bins, before);
  ci.optimize(100.0);
  // k = floor(100 * 10000 / (800 * 1000)) = 1: nothing to gain.
  EXPECT_EQ(ci.binWidth, 8000u);
  // The target of 1000 records at 10 bytes each is 10000 bytes. The fullest bin has 800, and 10000
  // / 800 = 12.5 is rounded down, giving a width of 12 * 8000 = 96000.
  ci.optimize(1000.0);  // k = 12
  EXPECT_EQ(ci.binWidth, 96000u);
  EXPECT_EQ(ci.firstBin, 0);
  ASSERT_EQ(ci.bins.size(), 3u);  // bins 0, 1 and the end entry
  EXPECT_EQ(ci.bins[0], 0);
  // New bin 1 starts at position 96000, which is old bin 12. Widening only drops entries in
  // between; the offsets that remain are not recomputed.
  EXPECT_EQ(ci.bins[1], before[12]);
  EXPECT_EQ(ci.bins[2], 10000);
  ci.optimize(1e9);  // 128000 would be the cap only when reached exactly
  EXPECT_LE(ci.binWidth, 0x7fffffffu);
}

TEST(LinearChrIndexTest, JoinTrimAndWidthRules) {
  LinearChrIndex a("c", 8000), b("c", 8000);
  a.setStart(0);
  a.add(100, 101, 10);
  a.add(8100, 8101, 20);
  a.finish();
  b.setStart(0);
  b.add(24100, 24101, 15);
  b.add(40100, 40101, 30);
  b.finish();
  LinearChrIndex joined("c", 8000);
  joined.setStart(1000);
  // With an empty BlockMap, offsets are only shifted so that the part starts where the joined
  // index ends at that moment. The parts must therefore be added in file order.
  joined.add(a, BlockMap());
  joined.add(b, BlockMap());
  joined.finish();
  EXPECT_EQ(joined.count, 4);
  // a moved by 1000; b lands behind a's end (1020). Empty bin 4 points at b's
  // second record, like bin 2 points at its first.
  EXPECT_EQ(joined.bins, (std::vector<off_t>{1000, 1010, 1020, 1020, 1035, 1035, 1050}));
  // Takes one record off the front and makes 1015 the new start. Entries below it, 1000 and 1010,
  // are raised to 1015, and later ones stay.
  joined.trim(1, 1015);
  EXPECT_EQ(joined.bins, (std::vector<off_t>{1015, 1015, 1020, 1020, 1035, 1035, 1050}));
  EXPECT_EQ(joined.count, 3);

  LinearChrIndex wide("c", 16000), empty("c", 8000), full("c", 8000);
  wide.setStart(0);
  wide.add(0, 1, 5);
  wide.finish();
  // An index without records takes over the width of the first part it is given. Once it has
  // records of its own, another width is refused, since bins of 8000 and 16000 bases cannot share
  // one table.
  empty.add(wide, BlockMap());
  EXPECT_EQ(empty.binWidth, 16000u);
  full.setStart(0);
  full.add(0, 1, 5);
  EXPECT_THROW(full.add(wide, BlockMap()), std::logic_error);
  IntervalTreeChrIndex other("c");
  // A part of the other index kind fails by its type, before widths could matter.
  EXPECT_THROW(full.add(other, BlockMap()), std::bad_cast);
}

TEST(IntervalTreeChrIndexTest, GroupsQueriesAndJoin) {
  IntervalTreeChrIndex ci("c");
  ci.setStart(0);
  // Records are 100 bytes each, so a group of 60000 bytes holds 600 of them. Record 5 alone is
  // long, from 50 to 20050. The third group, which closes the index, is empty.
  for (int i = 0; i < 1200; ++i) ci.add(i * 10, i * 10 + (i == 5 ? 20000 : 5), (i + 1) * 100);
  ci.finish();
  ASSERT_EQ(ci.groups.size(), 3u);
  auto it = ci.groups.begin();
  EXPECT_EQ(it->chunk.begin, 0);
  EXPECT_EQ(it->chunk.end, 60000);
  ++it;
  EXPECT_EQ(it->chunk.begin, 60000);
  EXPECT_EQ(it->chunk.end, 120000);
  ++it;
  EXPECT_EQ(it->chunk.end - it->chunk.begin, 0);
  // Record 5 of group 1 reaches 20050, far past the group's last record (5995):
  // queries up to there must still read group 1.
  EXPECT_EQ(chunksOf(ci, 7000, 7001), (Chunks{{0, 120000}}));
  // Group 2 ends at 11995 and cannot overlap 12000, so only group 1 is read, on account of its
  // long record. In the queries around this one both groups match, and their touching chunks come
  // back as one.
  EXPECT_EQ(chunksOf(ci, 12000, 30000), (Chunks{{0, 60000}}));
  EXPECT_EQ(chunksOf(ci, 100, 6500), (Chunks{{0, 120000}}));
  bool found;
  // 20100 lies past 20050, the furthest end of any record.
  chunksOf(ci, 20100, 30000, &found);
  EXPECT_FALSE(found);

  IntervalTreeChrIndex joined("c");
  joined.setStart(500);
  joined.add(ci, BlockMap());
  joined.finish();
  EXPECT_EQ(joined.count, 1200);
  EXPECT_EQ(joined.endOffset, 120500);
  EXPECT_EQ(chunksOf(joined, 7000, 7001), (Chunks{{500, 120500}}));
  // 600 records are exactly group 1, and 60500 is its end after the shift by 500. The query over
  // the whole range must then start at group 2.
  joined.trim(600, 60500);
  EXPECT_EQ(chunksOf(joined, 0, 100000), (Chunks{{60500, 120500}}));
}

// Writes a small plain "VCF" with the given records and indexes it.
struct Fixture {
  // Must stay declared before `data`, whose initializer calls dir.file(): members are initialized
  // in the order of their declaration.
  TempDir dir;
  std::string data = dir.file("x.vcf");
  // The content is filler that no test parses. Its size counts, because load() compares it with
  // the size stored in the index.
  void makeData(size_t bytes) { vcftest::writeText(data, std::string(bytes, 'x')); }
};

// Gives chr1 the offsets 0 to 500 and chr2 500 to 1000. chrU is in the contig list but gets no
// index, so the tests can tell a known contig from an indexed one.
void fillIndex(LinearIndex& index) {
  std::vector<Contig> list = {makeContig("chr1", 1000), makeContig("chr2", 2000), makeContig("chrU", 5)};
  index.setContigs(list);
  for (const char* name : {"chr1", "chr2"}) {
    auto* p = index.newContigIndex(name);
    p->setStart(name[3] == '1' ? 0 : 500);
    for (int i = 0; i < 5; ++i) p->add(i * 100, i * 100 + 1, (name[3] == '1' ? 0 : 500) + (i + 1) * 100);
    p->finish();
    index.addContigIndex(p);
  }
}

TEST(LinearIndexTest, SaveLoadRoundTripBothTypes) {
  for (uint32_t type : {1u, 2u}) {
    SCOPED_TRACE(type);
    Fixture f;
    f.makeData(1000);
    LinearIndex index(GenomeIndex::Param{});
    // Has to be set before fillIndex(), because newContigIndex() picks the linear or the tree kind
    // by the header type.
    index.header.type = type;
    fillIndex(index);
    ASSERT_TRUE(index.save(f.data.c_str()));
    // Written after save(), which removes a .tbi file. load() must read the .idx file although a
    // tabix file lies beside it.
    vcftest::writeText(f.data + ".tbi", "stale");

    LinearIndex back(GenomeIndex::Param{});
    ASSERT_TRUE(back.load(f.data.c_str()));
    EXPECT_EQ(back.header.type, type);
    EXPECT_EQ(back.header.version, 3u);
    EXPECT_EQ(back.header.path, f.data);
    EXPECT_EQ(back.header.fileSize, 1000u);
    ASSERT_EQ(back.contigs.size(), 3u);
    EXPECT_STREQ(back.contigs[0].name, "chr1");
    EXPECT_STREQ(back.contigs[2].name, "chrU");
    EXPECT_EQ(back.contigIndex("chrU"), nullptr);
    ASSERT_EQ(back.header.properties.size(), 3u);
    EXPECT_EQ(back.header.properties[1], (std::pair<std::string, std::string>{"DICT:chr2", "2000"}));
    for (const char* name : {"chr1", "chr2"}) {
      auto* a = index.contigIndex(name);
      auto* b = back.contigIndex(name);
      ASSERT_NE(b, nullptr);
      // Compares the loaded index with the built one instead of fixed offsets, so one loop serves
      // both kinds, whose chunks may differ.
      for (uint32_t s : {0u, 150u, 399u, 450u}) EXPECT_EQ(chunksOf(*a, s, s + 1), chunksOf(*b, s, s + 1)) << s;
    }
    EXPECT_EQ(back.recordCount, type == 1 ? 10u : 2u);  // trees count their groups
    // A clone keeps the contig list and the index kind but none of the contig indices.
    std::unique_ptr<GenomeIndex> copy(back.clone());
    EXPECT_EQ(copy->contigs.size(), 3u);
    EXPECT_EQ(copy->contigIndex("chr1"), nullptr);
    std::unique_ptr<GenomeIndex::ContigIndex> piece(copy->newContigIndex("chr1"));
    EXPECT_EQ(type == 1, dynamic_cast<LinearChrIndex*>(piece.get()) != nullptr);
  }
}

TEST(LinearIndexTest, SavingReplacesAStaleTabixIndex) {
  Fixture f;
  f.makeData(10);
  vcftest::writeText(f.data + ".tbi", "stale");
  LinearIndex index(GenomeIndex::Param{});
  fillIndex(index);
  ASSERT_TRUE(index.save(f.data.c_str()));
  EXPECT_NE(access((f.data + ".tbi").c_str(), F_OK), 0);
}

TEST(LinearIndexTest, PartialKeepsWidthAndGvcfStartsWide) {
  GenomeIndex::Param p;
  p.partial = true;
  LinearIndex partial(p);
  // 0 is the target at which optimize() leaves bins alone. Parts have to keep their width, since a
  // join refuses differing ones.
  EXPECT_EQ(partial.recordsPerBin, 0.0);
  p.partial = false;
  p.gvcf = true;
  LinearIndex wide(p);
  EXPECT_EQ(wide.initialBinWidth, 128000u);
  std::unique_ptr<GenomeIndex::ContigIndex> piece(wide.newContigIndex("c"));
  // The environment may have chosen trees for this process, and then the static_cast would be
  // wrong.
  if (wide.header.type == 1) {
    EXPECT_EQ(static_cast<LinearChrIndex*>(piece.get())->binWidth, 128000u);
  }
}

// Hand-built old (version 2) file with a contig dictionary announced by flag 0x8000.
std::string oldIndexFile(const std::string& path) {
  std::string s;
  auto u32 = [&](uint32_t v) { s.append(reinterpret_cast<const char*>(&v), 4); };
  auto u64 = [&](uint64_t v) { s.append(reinterpret_cast<const char*>(&v), 8); };
  // One byte more than the size, so that the terminating NUL goes into the file too.
  auto text = [&](const std::string& t) { s.append(t.c_str(), t.size() + 1); };
  s = "TIDX";
  u32(1);
  u32(2);
  text(path);
  // Size and time of the data file, in this order, directly after the path. As unknown they do not
  // stop a load; later tests overwrite them in place.
  u64(LinearIndex::kUnknown);
  u64(LinearIndex::kUnknown);
  text("");
  u32(0x8000);
  u32(2);
  text("chrA");
  u32(500);
  text("chrB");
  u32(700);
  // Number of contig records, directly before the first one. The duplicate test relies on this
  // place.
  u32(1);
  text("chrB");
  u32(8000);
  u32(1);
  u32(1);
  u32(0);
  u32(2);
  u64(0);
  u64(40);
  return s;
}

TEST(LinearIndexTest, LoadsOldVersionWithDictionary) {
  Fixture f;
  f.makeData(40);
  vcftest::writeText(f.data + ".idx", oldIndexFile(f.data));
  LinearIndex index(GenomeIndex::Param{});
  ASSERT_TRUE(index.load(f.data.c_str()));
  // Loading converts the old layout: the version becomes 3, the flag is cleared and the dictionary
  // moves into the properties. Saving and loading again must neither lose nor double the two
  // entries.
  EXPECT_EQ(index.header.version, 3u);
  EXPECT_EQ(index.header.flags, 0u);
  ASSERT_EQ(index.header.properties.size(), 2u);
  EXPECT_EQ(index.header.properties[0], (std::pair<std::string, std::string>{"DICT:chrA", "500"}));
  ASSERT_EQ(index.contigs.size(), 2u);
  EXPECT_STREQ(index.contigs[1].name, "chrB");
  EXPECT_EQ(index.recordCount, 2u);
  ASSERT_TRUE(index.save(f.data.c_str()));
  LinearIndex again(GenomeIndex::Param{});
  ASSERT_TRUE(again.load(f.data.c_str()));
  EXPECT_EQ(again.header.properties.size(), 2u);
}

TEST(LinearIndexTest, LoadFailures) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string&)> make;
    const char* message;
  };
  const Case cases[] = {
      {"missing", nullptr, "Failed to open index file"},
      {"bad magic", [](const std::string&) { return std::string("TIDY\1\0\0\0"); }, "is not an index file"},
      {"bad type", [](const std::string&) { return std::string("TIDX\7\0\0\0", 8); }, "is not an index file"},
      {"truncated header", [](const std::string& p) { return oldIndexFile(p).substr(0, 20); },
       "Failed to load header from index file"},
      {"truncated contig", [](const std::string& p) { std::string s = oldIndexFile(p); return s.substr(0, s.size() - 4); },
       "Failed to load indices from index file"},
      {"duplicate contig",
       [](const std::string& p) {
         std::string s = oldIndexFile(p);
         // Searches from the end, because chrB is also in the dictionary further up. The explicit
         // length 5 keeps the NUL in the search string.
         size_t rec = s.rfind(std::string("chrB\0", 5));
         std::string one = s.substr(rec);
         s[s.size() - one.size() - 4] = 2;  // two contig records
         return s + one;
       },
       "duplicate contig chrB"},
      {"size mismatch",
       [](const std::string& p) {
         std::string s = oldIndexFile(p);
         uint64_t wrong = 41;
         // 12 bytes of magic, type and version, then the path with its NUL, lead to the size
         // field. It now says 41 for a file of 40 bytes.
         s.replace(12 + p.size() + 1, 8, reinterpret_cast<const char*>(&wrong), 8);
         return s;
       },
       "does not belong to the data file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.makeData(40);
    // The "missing" case has no maker, so no .idx file is written.
    if (c.make) vcftest::writeText(f.data + ".idx", c.make(f.data));
    LinearIndex index(GenomeIndex::Param{});
    testing::internal::CaptureStderr();
    EXPECT_FALSE(index.load(f.data.c_str()));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_NE(err.find(f.data + ".idx"), std::string::npos) << err;
  }
}

TEST(LinearIndexTest, OutdatedIndexOnlyWarns) {
  Fixture f;
  f.makeData(40);
  std::string s = oldIndexFile(f.data);
  uint64_t old = 1000;  // 1 second after the epoch, in milliseconds
  // Another 8 bytes on, past the size, which stays unknown. Only the time can cause the warning,
  // and load() still succeeds.
  s.replace(12 + f.data.size() + 1 + 8, 8, reinterpret_cast<const char*>(&old), 8);
  vcftest::writeText(f.data + ".idx", s);
  LinearIndex index(GenomeIndex::Param{});
  testing::internal::CaptureStderr();
  EXPECT_TRUE(index.load(f.data.c_str()));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Warning: outdated index file"), std::string::npos);
}

}  // namespace
}  // namespace galvorin

namespace galvorin {
namespace {

// Run in a child process (below) so that the process-wide choice is made afresh.
TEST(LinearIndexEnv, DISABLED_ReportType) {
  LinearIndex index(GenomeIndex::Param{});
  std::printf("type=%u\n", index.header.type);
}

TEST(LinearIndexEnv, TypeComesFromTheEnvironmentOnce) {
  struct Case {
    // Shell text put in front of the command: either a statement of its own or an assignment for
    // that one command. The value 7 must fall back to type 1.
    const char* env;
    const char* want;
  };
  const Case cases[] = {{"unset VCF_INDEX_TYPE;", "type=1"}, {"VCF_INDEX_TYPE=7", "type=1"},
                        {"VCF_INDEX_TYPE=2", "type=2"}, {"VCF_INDEX_TYPE=1", "type=1"}};
  char self[4096];
  // readlink() adds no terminating NUL, so one byte is kept free and the end is set by hand.
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  for (const Case& c : cases) {
    std::string out = vcftest::run(std::string(c.env) + " '" + self +
                                   "' --gtest_also_run_disabled_tests"
                                   " --gtest_filter=LinearIndexEnv.DISABLED_ReportType 2>&1");
    EXPECT_NE(out.find(c.want), std::string::npos) << c.env << "\n" << out;
  }
}

}  // namespace
}  // namespace galvorin
