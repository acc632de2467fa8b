#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "readdata/cram/cram_impl.h"
#include "readdata/cram/cram_index_helper.h"
#include "readdata/cram/cram_structs.h"
#include "support/temp_dir.h"

namespace galvorin {
namespace {

using testing_support::TempDir;

uint64_t vo(int64_t container, int slice) { return (static_cast<uint64_t>(container) << 16) | static_cast<uint64_t>(slice); }

// Two slices in the first container (the second one also holding a run of contig 1),
// one in the next, then the unplaced reads. Slices sit in different BAI bins, so a
// query sees only the chunk of the slice it hits.
cram_index_entry row(int32_t refid, int32_t start, int32_t span, int64_t offset, int32_t slice, int32_t size) {
  cram_index_entry e;
  e.refid = refid;
  e.start = start;
  e.span = span;
  e.offset = offset;
  e.slice = slice;
  e.size = size;
  return e;
}

std::vector<cram_index_entry> sampleRows() {
  return {
      row(0, 1, 100, 100, 10, 40),    row(0, 100001, 100, 100, 50, 60), row(1, 1, 100, 100, 50, 60),
      row(1, 200001, 100, 900, 10, 80), row(-1, 0, 0, 1500, 10, 30),
  };
}

TEST(CramIndex, TreeNestsRowsAndQueryFindsWhereToStart) {
  // Reference 0: three slices, the third lying inside the second; reference 3 comes
  // back after reference 5, so only its later rows count; unplaced rows.
  const std::vector<cram_index_entry> rows = {
      row(0, 100, 1000, 10, 5, 1), row(0, 2000, 5000, 20, 5, 1), row(0, 3000, 100, 30, 5, 1),
      row(0, 9000, 500, 40, 5, 1), row(3, 1, 50, 50, 5, 1),     row(5, 1, 50, 60, 5, 1),
      row(3, 700, 50, 70, 5, 1),   row(-1, 0, 1, 80, 5, 1),    row(-1, 0, 1, 90, 5, 1),
  };
  const std::vector<cram_index_entry> t = cram_index_tree(rows);
  ASSERT_EQ(t.size(), 7u);
  ASSERT_EQ(t[1].nested.size(), 3u);  // the slice at 3000 is nested in the one at 2000
  ASSERT_EQ(t[1].nested[1].nested.size(), 1u);
  EXPECT_EQ(t[1].nested[1].nested[0].offset, 30);
  EXPECT_EQ(t[1].nested[1].end, 6999);
  ASSERT_EQ(t[4].nested.size(), 1u);
  EXPECT_EQ(t[4].nested[0].offset, 70);
  EXPECT_TRUE(t[2].nested.empty());
  struct Case {
    int32_t refid, pos;
    int64_t offset;  // -1: none
  } cases[] = {
      {0, 1, 10},      // before the first row: the first row
      {0, 500, 10},    // inside the first
      {0, 1500, 10},   // in the gap: the row before the next one
      {0, 3050, 20},   // inside a row and the one nested in it: the outer one
      {0, 9400, 40},   {0, 99999, 40},  // past every row: the last one
      {3, 1, 70},      {5, 10, 60},     {-1, 0, 80},
      {1, 10, -1},     {7, 1, -1},      {-2, 1, -1},
  };
  for (const Case& c : cases) {
    const cram_index_entry* e = cram_index_query(t.data(), static_cast<int32_t>(t.size()), c.refid, c.pos);
    EXPECT_EQ(e ? e->offset : -1, c.offset) << c.refid << ":" << c.pos;
  }
  EXPECT_EQ(cram_index_query(nullptr, 0, 0, 1), nullptr);
}

uint64_t firstChunk(CramIndex& idx, int32_t tid, uint32_t beg, uint32_t end) {
  CramIndex::IndexQueryResult q;
  if (idx.query(tid, beg, end, &q) != 0 || q.chunks.empty()) return UINT64_MAX;
  return q.chunks.front().first;
}

TEST(CramIndex, BaiFromRowsNumbersSlicesPerContainer) {
  TempDir dir;
  const std::string cram = dir.file("x.cram");
  ASSERT_TRUE(cram_bai_from_rows(sampleRows(), cram + ".bai", 2));
  CramIndex idx(cram);
  idx.load(cram);  // only the .bai exists
  ASSERT_NE(idx.bai, nullptr);
  struct Case {
    int32_t tid;
    uint32_t beg, end;
    uint64_t want;
  } cases[] = {
      {0, 0, 50, vo(100, 0)},
      {0, 100000, 100050, vo(100, 1)},     // second slice of its container
      {1, 0, 50, vo(100, 1)},              // the repeated row keeps the slice's number
      {1, 200000, 200010, vo(900, 0)},     // a new container starts at 0 again
      {-1, 0, 0, vo(1500, 0)},             // the unplaced reads
  };
  for (const Case& c : cases)
    EXPECT_EQ(firstChunk(idx, c.tid, c.beg, c.end), c.want) << c.tid << ":" << c.beg;
  EXPECT_EQ(firstChunk(idx, 0, 300000, 300010), UINT64_MAX);  // no slice there
}

TEST(CramIndex, BaiFromRowsBeyondBinSpaceWritesNothing) {
  TempDir dir;
  std::vector<cram_index_entry> rows = sampleRows();
  rows[3].start = (1 << 29) + (1 << 20);
  const std::string bai = dir.file("x.cram.bai");
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(cram_bai_from_rows(rows, bai, 2));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("out of range for bam index"), std::string::npos) << err;
  EXPECT_NE(err.find("Skip generating " + bai), std::string::npos) << err;
  EXPECT_FALSE(std::filesystem::exists(bai));
}

TEST(CramIndex, CraiWinsOverBaiAndMissingBothIsNamed) {
  TempDir dir;
  const std::string cram = dir.file("x.cram");
  ASSERT_TRUE(cram_bai_from_rows(sampleRows(), cram + ".bai", 2));
  dir.write("x.cram.crai", "0\t1\t100\t100\t10\t40\n0\t100001\t100\t100\t50\t60\n");
  CramIndex idx(cram);
  idx.load(cram);
  EXPECT_EQ(idx.bai, nullptr);
  ASSERT_EQ(idx.rows.size(), 2u);
  CramIndex::IndexQueryResult q;
  ASSERT_EQ(idx.query(0, 100000, 100050, &q), 0);
  ASSERT_NE(q.entry, nullptr);
  EXPECT_EQ(q.entry->slice, 50);

  CramIndex none(dir.file("y.cram"));
  try {
    none.load(dir.file("y.cram"));
    FAIL() << "no index accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("Failed to find index file for " + dir.file("y.cram") + ", either .crai or .bai"),
              std::string::npos)
        << e.what();
  }
}

// Rows are taken in file order or refused naming the file and the line: a row out of
// order would hide the reads of every slice a region's walk passes over.
TEST(CramIndex, ParseTakesRowsInFileOrderOnly) {
  const std::string good =
      "0\t1\t100\t100\t10\t40\n0\t100001\t100\t100\t50\t60\n1\t1\t100\t100\t50\t60\n"
      "1\t200001\t100\t900\t10\t80\n-1\t0\t0\t1500\t10\t30\n";
  auto swapLines = [&](int a, int b) {
    std::vector<std::string> l;
    for (size_t at = 0; at < good.size();) {
      const size_t nl = good.find('\n', at);
      l.push_back(good.substr(at, nl + 1 - at));
      at = nl + 1;
    }
    std::swap(l[static_cast<size_t>(a)], l[static_cast<size_t>(b)]);
    std::string out;
    for (const std::string& x : l) out += x;
    return out;
  };
  struct Case {
    const char* what;
    std::string text;
    size_t rows;          // accepted: rows loaded
    const char* refusal;  // refused: text of the message
  } cases[] = {
      {"intact", good, 5, nullptr},
      {"blank lines", "\n" + good.substr(0, 41) + "\n\n" + good.substr(41) + "\n", 5, nullptr},
      {"CRLF line ends", "0\t1\t100\t100\t10\t40\r\n0\t100001\t100\t100\t50\t60\r\n", 2, nullptr},
      {"containers swapped", swapLines(3, 4), 0, "out of order at line 5: its slice lies before"},
      {"slices swapped", swapLines(0, 1), 0, "out of order at line 2: its slice lies before"},
      {"reference back", "0\t1\t100\t100\t10\t40\n1\t1\t100\t200\t10\t40\n0\t500\t100\t300\t10\t40\n", 0,
       "out of order at line 3: its reference comes before"},
      {"placed after unplaced", "-1\t0\t0\t100\t10\t40\n0\t1\t100\t200\t10\t40\n", 0,
       "out of order at line 2: a placed reference follows"},
      {"start going back", "0\t500\t100\t100\t10\t40\n0\t100\t100\t200\t10\t40\n", 0,
       "out of order at line 2: it starts before"},
      {"five fields", "0\t1\t100\t100\t10\n", 0, "Malformed index file x.crai, line 1"},
      {"negative slice size", "0\t1\t100\t100\t10\t-4\n", 0, "Malformed index file x.crai, line 1"},
      {"blank-looking line", good + " \n", 0, "Malformed index file x.crai, line 6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CramIndex idx("x.cram");
    try {
      idx.parse(c.text, "x.crai");
      EXPECT_EQ(c.refusal, nullptr) << "accepted";
      EXPECT_EQ(idx.rows.size(), c.rows);
    } catch (const std::runtime_error& e) {
      ASSERT_NE(c.refusal, nullptr) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("x.crai"), std::string::npos) << e.what();
    }
  }
}

// A reference id beyond the file's references would give the tree a slot for every id
// below it (a damaged row of id 66666660 asked for gigabytes).
TEST(CramIndex, RowsOfReferencesTheFileLacksAreRefused) {
  CramIndex idx("x.cram");
  idx.references = 2;
  idx.parse("0\t1\t100\t100\t10\t40\n1\t1\t100\t200\t10\t40\n", "x.crai");
  EXPECT_EQ(idx.tree.size(), 3u);
  // Ids count from 0, so id 2 of a two-reference file is already one too many.
  for (const char* id : {"2", "66666660"}) {
    const std::string err = [&]() -> std::string {
      try {
        idx.parse(std::string("0\t1\t100\t100\t10\t40\n") + id + "\t1\t100\t200\t10\t40\n", "x.crai");
      } catch (const std::runtime_error& e) {
        return e.what();
      }
      return "(accepted)";
    }();
    EXPECT_NE(err.find(std::string("Index file x.crai names reference ") + id +
                       " at line 2; the CRAM file has 2; rebuild it with samtools index x.cram\n"),
              std::string::npos)
        << err;
  }
}

TEST(CramIndex, RecordsOnAContigFromItsRows) {
  CramIndex idx("x.cram");
  idx.parse("0\t1\t100\t100\t10\t40\n2\t1\t100\t200\t10\t40\n", "x.crai");
  EXPECT_EQ(idx.recordsOn(0), 1);
  EXPECT_EQ(idx.recordsOn(1), 0);
  EXPECT_EQ(idx.recordsOn(2), 1);
  EXPECT_EQ(idx.recordsOn(3), 0);
  EXPECT_EQ(idx.recordsOn(-1), -1);
}

TEST(CramIndex, RowsMustLieInsideTheFile) {
  CramIndex idx("x.cram");
  idx.parse("0\t1\t100\t100\t10\t40\n0\t500\t100\t900\t10\t80\n", "x.crai");
  struct Case {
    int64_t first, size;
    const char* refusal;
  } cases[] = {
      {100, 990, nullptr},  // the last slice ends at 900 + 10 + 80
      {100, -1, nullptr},   // size unknown
      {100, 989, "line 2 names a slice ending at byte 990 of a 989-byte file"},
      {200, 990, "line 1 names a container at byte 100, inside the header"},
  };
  for (const Case& c : cases) {
    const std::string err = [&]() -> std::string {
      try {
        idx.checkRows(c.first, c.size);
      } catch (const std::runtime_error& e) {
        return e.what();
      }
      return "";
    }();
    if (!c.refusal) {
      EXPECT_EQ(err, "");
    } else {
      EXPECT_NE(err.find(c.refusal), std::string::npos) << err;
      EXPECT_NE(err.find("Index file x.crai does not fit x.cram"), std::string::npos) << err;
      EXPECT_NE(err.find("; rebuild it with samtools index x.cram\n"), std::string::npos) << err;
    }
  }
}

// ---------------------------------------------------------------- CramIndexHelper

std::string gunzip(const std::string& path) {
  gzFile f = gzopen(path.c_str(), "rb");
  if (!f) return "<missing>";
  std::string out;
  char buf[4096];
  int n;
  while ((n = gzread(f, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  gzclose(f);
  return out;
}

// Rows as the writers queue them (0-based starts): two slices of one container, the
// second repeated for a second reference's run, a new container, the unplaced reads.
std::vector<CramIndexRow> writerRows() {
  return {
      {0, 0, 100, 100, 10, 40}, {0, 100000, 100, 100, 50, 60}, {1, 0, 100, 100, 50, 60},
      {1, 200000, 100, 900, 10, 80}, {-1, -1, 0, 1500, 10, 30},
  };
}

const char* const kWriterRowsCrai =
    "0\t1\t100\t100\t10\t40\n"
    "0\t100001\t100\t100\t50\t60\n"
    "1\t1\t100\t100\t50\t60\n"
    "1\t200001\t100\t900\t10\t80\n"
    "-1\t0\t0\t1500\t10\t30\n";

TEST(CramIndexHelper, NameDecidesWhichFilesAreWritten) {
  TempDir dir;
  const std::string cram = dir.file("out.cram");
  struct Case {
    const char* name;  // nullptr: the defaults
    std::vector<std::string> written;
  } cases[] = {
      {nullptr, {"out.cram.crai", "out.cram.bai"}},
      {"only.crai", {"only.crai"}},
      {"only.bai", {"only.bai"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name ? c.name : "(null)");
    std::filesystem::remove_all(dir.path());
    std::filesystem::create_directories(dir.path());
    const std::string name = c.name && *c.name ? dir.file(c.name) : "";
    {
      CramIndexHelper h(cram, 2, c.name ? name.c_str() : nullptr);
      h.add(writerRows());
      h.finish();
    }
    std::vector<std::string> present;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) present.push_back(e.path().filename().string());
    std::sort(present.begin(), present.end());
    std::vector<std::string> want = c.written;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(present, want);
    for (const std::string& f : want) {
      if (f.size() > 5 && f.compare(f.size() - 5, 5, ".crai") == 0) {
        EXPECT_EQ(gunzip(dir.file(f)), kWriterRowsCrai);
      }
    }
  }
  try {
    CramIndexHelper bad(cram, 2, "out.cram.idx");
    FAIL() << "an index name of no known kind was accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("Invalid cram index file name out.cram.idx"), std::string::npos) << e.what();
  }
  try {
    CramIndexHelper bad(cram, 2, dir.file("no/such/dir/x.crai").c_str());
    FAIL() << "an unwritable .crai was accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("Failed to open file " + dir.file("no/such/dir/x.crai")), std::string::npos)
        << e.what();
  }
}

TEST(CramIndexHelper, BaiPointsAtSlicesAndLoadsBack) {
  TempDir dir;
  const std::string cram = dir.file("x.cram");
  {
    CramIndexHelper h(cram, 2, dir.file("x.cram.bai").c_str());
    h.add(writerRows());
    h.finish();
    h.finish();  // once only
  }
  CramIndex idx(cram);
  idx.load(cram);
  ASSERT_NE(idx.bai, nullptr);
  EXPECT_EQ(firstChunk(idx, 0, 0, 50), vo(100, 0));
  EXPECT_EQ(firstChunk(idx, 0, 100000, 100050), vo(100, 1));
  EXPECT_EQ(firstChunk(idx, 1, 0, 50), vo(100, 1));       // the repeated slice keeps its number
  EXPECT_EQ(firstChunk(idx, 1, 200000, 200050), vo(900, 0));  // a new container restarts at 0
  EXPECT_EQ(firstChunk(idx, -1, 0, 0), vo(1500, 0));
  EXPECT_EQ(firstChunk(idx, 0, 300000, 300050), UINT64_MAX);
}

TEST(CramIndexHelper, QueueFlushesAt1024Rows) {
  TempDir dir;
  const std::string cram = dir.file("x.cram");
  CramIndexHelper h(cram, 1, nullptr);
  std::string want;
  for (int i = 0; i < 1030; ++i) {
    const CramIndexRow r{0, i * 1000, 900, 100 + 1000LL * i, 10, 500};
    h.add(r);
    want += "0\t" + std::to_string(i * 1000 + 1) + "\t900\t" + std::to_string(100 + 1000LL * i) + "\t10\t500\n";
    if (i == 1022) {
      EXPECT_EQ(h.queued(), 1023u);
    }
    if (i == 1023) {
      EXPECT_EQ(h.queued(), 0u) << "the 1024th row writes all queued rows";
    }
  }
  EXPECT_EQ(h.queued(), 6u);
  h.finish();
  EXPECT_EQ(h.queued(), 0u);
  EXPECT_EQ(gunzip(cram + ".crai"), want);
  EXPECT_TRUE(std::filesystem::exists(cram + ".bai"));
}

TEST(CramIndexHelper, SliceBeyondBinSpaceDropsOnlyTheBai) {
  TempDir dir;
  const std::string cram = dir.file("x.cram");
  struct Case {
    const char* what;
    CramIndexRow row;
    std::string line;
  } cases[] = {
      {"past 2^29", {1, (1 << 29) + (1 << 20) - 1, 100, 900, 10, 80}, "1\t537919488\t100\t900\t10\t80\n"},
      {"several references", {-2, 0, 0, 900, 10, 80}, "-2\t1\t0\t900\t10\t80\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(cram + ".bai");
    std::vector<CramIndexRow> rows = writerRows();
    rows[3] = c.row;
    std::string crai = kWriterRowsCrai;
    const size_t at = crai.find("1\t200001");
    crai.replace(at, crai.find('\n', at) + 1 - at, c.line);
    ::testing::internal::CaptureStderr();
    {
      CramIndexHelper h(cram, 2, nullptr);
      h.add(rows);
      EXPECT_FALSE(h.buildingBai());
      h.finish();
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Read alignments are out of range for bam index. Skip generating " + cram + ".bai"),
              std::string::npos)
        << err;
    EXPECT_FALSE(std::filesystem::exists(cram + ".bai"));
    EXPECT_EQ(gunzip(cram + ".crai"), crai);
  }
}

TEST(CramIndexHelper, UnfinishedLeavesNoIndex) {
  TempDir dir;
  const std::string cram = dir.file("x.cram");
  {
    CramIndexHelper h(cram, 2, nullptr);
    for (int i = 0; i < 1100; ++i) h.add(CramIndexRow{0, i * 10, 5, 100 + i, 10, 5});  // one flush written
  }
  EXPECT_FALSE(std::filesystem::exists(cram + ".crai"));
  EXPECT_FALSE(std::filesystem::exists(cram + ".bai"));
}

// Parts written apart: a file-less helper keeps its rows (past the 1024 that would
// flush a writing helper); merging moves them into the whole file's helper with the
// part's byte offset added, one reference or all, and leaves the rest with the part.
TEST(CramIndexHelper, PartsMergeWithTheirOffsetShifted) {
  TempDir dir;
  const std::string cram = dir.file("x.cram");
  CramIndexHelper part(dir.file("part.cram"), 2, "");
  for (int i = 0; i < 1100; ++i) part.add(CramIndexRow{i % 3 == 0 ? 1 : 0, i * 10, 5, 26 + 100LL * i, 10, 5});
  EXPECT_EQ(part.queued(), 1100u);
  {
    CramIndexHelper whole(cram, 2, nullptr);
    whole.mergeContig(&part, 0, 5000, 1);
    EXPECT_EQ(part.queued(), 367u) << "rows of reference 1 stay with the part";
    whole.mergeAll(&part, 200000);
    EXPECT_EQ(part.queued(), 0u);
    whole.finish();
  }
  std::string want;
  for (int i = 0; i < 1100; ++i)
    if (i % 3 != 0)
      want += "0\t" + std::to_string(i * 10 + 1) + "\t5\t" + std::to_string(5000 + 26 + 100LL * i) + "\t10\t5\n";
  for (int i = 0; i < 1100; i += 3)
    want += "1\t" + std::to_string(i * 10 + 1) + "\t5\t" + std::to_string(200000 + 26 + 100LL * i) + "\t10\t5\n";
  EXPECT_EQ(gunzip(cram + ".crai"), want);
  std::filesystem::remove(cram + ".crai");  // a .crai wins: load the .bai alone
  CramIndex idx(cram);
  idx.load(cram);
  ASSERT_NE(idx.bai, nullptr);
  EXPECT_EQ(firstChunk(idx, 0, 10, 11), vo(5000 + 26 + 100, 0));
  // All rows of a reference share one 16 kb window: a query starts at its first row.
  EXPECT_EQ(firstChunk(idx, 1, 30, 31), vo(200000 + 26, 0));

  // What cannot be a part: this helper itself, a helper that writes its rows out, a BAM
  // index builder, nothing.
  CramIndexHelper self(dir.file("y.cram"), 1, "");
  CramIndexHelper writing(dir.file("z.cram"), 1, dir.file("z.cram.crai").c_str());
  BamIndexHelper bam(0, 1, 0);
  for (BamIndexBaseHelper* bad : {static_cast<BamIndexBaseHelper*>(&self), static_cast<BamIndexBaseHelper*>(&writing),
                                  static_cast<BamIndexBaseHelper*>(&bam), static_cast<BamIndexBaseHelper*>(nullptr)}) {
    EXPECT_THROW(self.mergeAll(bad, 0), std::invalid_argument);
    EXPECT_THROW(self.mergeContig(bad, 0, 0, 0), std::invalid_argument);
  }
  writing.finish();
}

TEST(CramIndexHelper, SliceInfoOfAContainer) {
  cram_container c;
  cram_slice_header h0, h1;
  h0.ref_seq_id = 0;
  h0.ref_seq_start = 101;
  h0.ref_seq_span = 50;
  h1.ref_seq_id = -2;
  cram_slice s0, s1;
  s0.hdr = &h0;
  s1.hdr = &h1;
  c.slices = {&s0, &s1};
  c.curr_slice = 2;
  c.landmark = {12, 300};
  c.landmark_count = 2;
  c.length = 1000;
  cram_slice_index_info_t a, b, none;
  ASSERT_EQ(cram_slice_index_info(&c, 0, &a), 0);
  EXPECT_EQ((std::vector<int32_t>{a.refid, a.start, a.span, a.landmark, a.size}),
            (std::vector<int32_t>{0, 101, 50, 12, 288}));
  ASSERT_EQ(cram_slice_index_info(&c, 1, &b), 0);
  EXPECT_EQ((std::vector<int32_t>{b.refid, b.landmark, b.size}), (std::vector<int32_t>{-2, 300, 700}));
  EXPECT_EQ(cram_slice_index_info(&c, 2, &none), -1);
  c.curr_slice = 1;
  EXPECT_EQ(cram_slice_index_info(&c, 1, &none), -1);
  s0.hdr = nullptr;
  s1.hdr = nullptr;
  c.slices.clear();
}

}  // namespace
}  // namespace galvorin
