#include "readdata/bam/read_cache.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <set>
#include <cstring>
#include <sstream>

#include "readdata/bam/bam_impl.h"
#include "readdata/bam/read_filter.h"
#include "readdata/bam/read_group_modifier.h"
#include "support/read_fixtures.h"
#include "support/temp_files.h"

namespace galvorin {
namespace {

using testing_files::TempDir;
using testing_reads::writeSamAsBam;

const char* kHeader =
    "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:100000\n@SQ\tSN:chr2\tLN:50000\n@RG\tID:g1\tSM:s1\n";

std::string samLine(const std::string& name, int flag, const char* contig, int pos1, int mapq, const std::string& cigar,
                    const char* rg = "g1", const char* mate = "*", int mpos = 0) {
  int len = 0, n = 0;
  for (char c : cigar) {
    if (isdigit(static_cast<unsigned char>(c))) {
      n = n * 10 + (c - '0');
    } else {
      if (c == 'M' || c == 'I' || c == 'S' || c == '=' || c == 'X') len += n;
      n = 0;
    }
  }
  if (cigar == "*") len = 10;
  std::ostringstream s;
  s << name << '\t' << flag << '\t' << contig << '\t' << pos1 << '\t' << mapq << '\t' << cigar << '\t' << mate << '\t'
    << mpos << "\t0\t" << std::string(len, 'A') << '\t' << std::string(len, 'I');
  if (rg) s << "\tRG:Z:" << rg;
  s << '\n';
  return s.str();
}

// Handles opened with their index, deleted after the cache.
struct Inputs {
  std::vector<std::unique_ptr<BAMHandle>> owned;
  std::vector<BAMHandle*> handles;
  void add(const std::string& bam) {
    ::testing::internal::CaptureStderr();  // the index prints itself
    owned.emplace_back(BAMHandle::open(bam, nullptr, true));
    ::testing::internal::GetCapturedStderr();
    handles.push_back(owned.back().get());
  }
};

std::vector<std::string> names(const std::list<Read*>& reads) {
  std::vector<std::string> out;
  for (const Read* r : reads) out.push_back(std::string(r->name) + "@" + std::to_string(r->inputIndex));
  return out;
}

TEST(ReadCache, WindowOverOneInput) {
  TempDir dir;
  std::string sam = kHeader;
  sam += samLine("a", 0, "chr1", 101, 60, "50M");
  sam += samLine("b", 0, "chr1", 131, 60, "50M");
  sam += samLine("z", 0, "chr1", 301, 60, "*");  // no CIGAR: one base long
  sam += samLine("c", 16, "chr1", 1001, 60, "20M");
  sam += samLine("d", 0, "chr2", 11, 60, "20M");
  Inputs in;
  in.add(writeSamAsBam(dir.path(), "one", sam));
  ReadCache cache(in.handles, nullptr);
  const Contig* c1 = cache.setContig("chr1");
  ASSERT_NE(c1, nullptr);
  EXPECT_EQ(c1->length, 100000u);
  cache.advance(0, 2000);
  std::list<Read*> out;
  EXPECT_EQ(cache.getReads(145, 160, 0, out), 2u);
  EXPECT_EQ(names(out), (std::vector<std::string>{"a@0", "b@0"}));
  out.clear();
  EXPECT_EQ(cache.getReads(300, 301, 0, out), 1u);
  EXPECT_STREQ(out.front()->name, "z");
  out.clear();
  EXPECT_EQ(cache.getReads(0, 2000, bamflag::kReverse, out), 3u);  // c left out by the mask
  EXPECT_EQ(cache.processedCount(), 4);
  // Ranges outside the window leave `out` untouched.
  out.assign(1, nullptr);
  cache.advance(500, 2000);
  EXPECT_EQ(cache.getReads(0, 400, 0, out), 1u);
  EXPECT_EQ(cache.getReads(2000, 3000, 0, out), 1u);
  // fillTo below fillEnd only moves the window start; reads before it are freed.
  cache.advance(600, 1500);
  EXPECT_EQ(cache.fillEnd(), 2000u);
  out.clear();
  cache.getReads(0, 2000, 0, out);
  EXPECT_EQ(names(out), (std::vector<std::string>{"c@0"}));
  EXPECT_EQ(cache.cachedCount(), 1u);
  // Moving back reloads from there.
  cache.advance(100, 400);
  out.clear();
  cache.getReads(100, 400, 0, out);
  EXPECT_EQ(names(out), (std::vector<std::string>{"a@0", "b@0", "z@0"}));
  // The same contig keeps the cache; another one clears it; an unknown one selects the
  // unplaced reads.
  cache.setContig("chr1");
  EXPECT_EQ(cache.cachedCount(), 3u);
  const Contig* c2 = cache.setContig("chr2");
  ASSERT_NE(c2, nullptr);
  EXPECT_EQ(cache.cachedCount(), 0u);
  cache.advance(0, 100);
  out.clear();
  cache.getReads(0, 100, 0, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out.front()->tid, 1);
  EXPECT_EQ(cache.setContig("chrUn"), nullptr);
  EXPECT_EQ(cache.contig(), -1);
}

// Reads leave the window when they end, not in load order: spliced reads spanning
// thousands of bases must survive while the short reads loaded around them are freed
// (far more of them than the cache keeps slots for before it packs its store).
TEST(ReadCache, LongReadsOutliveShortOnesLoadedAfterThem) {
  TempDir dir;
  std::string sam = kHeader;
  for (int i = 0; i < 3000; ++i) {
    const int pos = 101 + i * 10;
    if (i % 500 == 7) sam += samLine("long" + std::to_string(i), 0, "chr1", pos, 60, "20M9000N20M");
    sam += samLine("s" + std::to_string(i), 0, "chr1", pos, 60, "30M");
  }
  Inputs in;
  in.add(writeSamAsBam(dir.path(), "one", sam));
  ReadCache cache(in.handles, nullptr);
  cache.setContig("chr1");
  std::vector<Read*> out;
  std::multiset<std::string> seen;
  for (Locus pos = 0; pos < 40000; pos += 100) {
    cache.advance(pos, pos + 100);
    out.clear();
    cache.getReads(pos, pos + 100, 0, out);
    for (const Read* r : out) {
      ASSERT_LT(r->pos, pos + 100);
      ASSERT_GT(r->end, pos) << r->name;
      if (r->pos >= pos) seen.insert(r->name);
    }
    // Only what overlaps the window start or lies ahead of it is still cached: the
    // short reads of the last step, the long reads spanning it and what is loaded.
    size_t spanning = 0;
    for (int i = 7; i < 3000; i += 500) spanning += Locus(101 + i * 10 - 1) < pos && Locus(101 + i * 10 - 1 + 9040) > pos;
    EXPECT_LE(cache.cachedCount(), spanning + 25) << pos;
  }
  EXPECT_EQ(seen.size(), 3006u);
  for (int i = 7; i < 3000; i += 500) EXPECT_EQ(seen.count("long" + std::to_string(i)), 1u) << i;
  // A long read is still handed out at its far end, after thousands of frees.
  cache.advance(100, 20000);  // moving back reloads
  out.clear();
  cache.getReads(9300, 9301, 0, out);
  std::vector<std::string> got;
  for (const Read* r : out) got.push_back(r->name);
  EXPECT_EQ(got, (std::vector<std::string>{"long507", "s918", "s919", "s920"}));
}

TEST(ReadCache, MergesInputsInCoordinateOrder) {
  TempDir dir;
  std::string a = kHeader, b = kHeader;
  a += samLine("same", 0, "chr1", 101, 60, "20M");
  b += samLine("same", 0, "chr1", 101, 60, "20M");
  a += samLine("x", 0, "chr1", 150, 60, "20M");
  b += samLine("w", 0, "chr1", 140, 60, "20M");
  b += samLine("y", 0, "chr1", 150, 60, "20M");
  Inputs in;
  in.add(writeSamAsBam(dir.path(), "a", a));
  in.add(writeSamAsBam(dir.path(), "b", b));
  ReadCache cache(in.handles, nullptr);
  cache.setContig("chr1");
  cache.advance(0, 1000);
  std::list<Read*> out;
  cache.getReads(0, 1000, 0, out);
  EXPECT_EQ(names(out), (std::vector<std::string>{"same@0", "same@1", "w@1", "x@0", "y@1"}));
  // A clone reads the same through its own handles.
  std::unique_ptr<ReadCache> clone(cache.clone(nullptr));
  clone->setContig("chr1");
  clone->advance(0, 1000);
  std::list<Read*> out2;
  clone->getReads(0, 1000, 0, out2);
  EXPECT_EQ(names(out2), names(out));
}

TEST(ReadCache, StepsAndGapsSeeEveryReadOnce) {
  TempDir dir;
  std::mt19937 rng(7);
  std::vector<int> starts;
  for (int i = 0; i < 3000; ++i) starts.push_back(1 + rng() % 90000);
  std::sort(starts.begin(), starts.end());
  std::string sam = kHeader;
  for (size_t i = 0; i < starts.size(); ++i) sam += samLine("r" + std::to_string(i), 0, "chr1", starts[i], 60, "100M");
  Inputs in;
  in.add(writeSamAsBam(dir.path(), "many", sam));
  for (uint32_t step : {1000u, 9000u, 30000u}) {  // gaps below and above MIN_SKIP_DIST
    ReadCache cache(in.handles, nullptr);
    cache.setContig("chr1");
    std::set<std::string> seen;
    size_t visits = 0;
    for (uint32_t pos = 0; pos < 100000; pos += step) {
      uint32_t to = std::min<uint32_t>(pos + 1000, 100000);  // look at [pos, pos + 1000) only
      cache.advance(pos, to);
      std::list<Read*> out;
      cache.getReads(pos, to, 0, out);
      for (Read* r : out) {
        EXPECT_LT(r->pos, to);
        EXPECT_GT(r->end, pos);
        seen.insert(r->name);
        ++visits;
      }
    }
    size_t expected = 0;
    for (size_t i = 0; i < starts.size(); ++i) {
      uint32_t s = starts[i] - 1, e = s + 100;
      for (uint32_t pos = 0; pos < 100000; pos += step) {
        if (s < std::min<uint32_t>(pos + 1000, 100000) && e > pos) {
          ++expected;
          break;
        }
      }
    }
    EXPECT_EQ(seen.size(), expected) << "step " << step;
    if (step == 1000) {
      EXPECT_EQ(seen.size(), starts.size());
    }
  }
}

TEST(ReadCache, UnplacedBatches) {
  TempDir dir;
  std::string sam = kHeader;
  sam += samLine("m", 0, "chr1", 101, 60, "20M");
  for (int i = 0; i < 250000; ++i) sam += "u" + std::to_string(i) + "\t4\t*\t0\t0\t*\t*\t0\t0\tA\tI\tRG:Z:g1\n";
  Inputs in;
  in.add(writeSamAsBam(dir.path(), "unplaced", sam));
  ReadCache cache(in.handles, nullptr);
  EXPECT_EQ(cache.setContig(nullptr), nullptr);
  std::vector<int> batches;
  for (int n; (n = cache.fillUnmapped(100000)) > 0;) {
    batches.push_back(n);
    std::list<Read*> out;
    EXPECT_EQ(cache.getAllReads(0, out), static_cast<size_t>(n));
    EXPECT_EQ(out.front()->tid, -1);
  }
  EXPECT_EQ(batches, (std::vector<int>{100000, 100000, 50000}));
  EXPECT_EQ(cache.indexedReadCount(), 250001);
}

TEST(ReadCache, FiltersModifiersAndReadGroupErrors) {
  TempDir dir;
  std::string sam = kHeader;
  sam += samLine("lowq", 0, "chr1", 101, 5, "20M");
  sam += samLine("good", 0, "chr1", 111, 60, "20M");
  sam += samLine("norg", 0, "chr1", 121, 60, "20M", nullptr);
  Inputs in;
  in.add(writeSamAsBam(dir.path(), "f", sam));
  ReadGroupModifier addRg(0);
  addRg.parse("=ID:g2\\tSM:s2");
  std::vector<ReadHeaderModifier*> mods{&addRg};
  ReadCache cache(in.handles, &mods);
  std::unique_ptr<ReadFilter> mq(buildReadFilter("MapQualFilter"));
  cache.setFilters({mq.get(), &addRg});
  cache.setContig("chr1");
  cache.advance(0, 1000);
  std::list<Read*> out;
  cache.getReads(0, 1000, 0, out);
  EXPECT_EQ(names(out), (std::vector<std::string>{"good@0", "norg@0"}));
  EXPECT_STREQ(out.back()->readGroup->id, "g2");
  EXPECT_EQ(cache.processedCount(), 3);
  EXPECT_EQ(cache.header()->readGroups.size(), 2u);
  // An input without unplaced reads gives an empty first batch.
  cache.setContig(nullptr);
  EXPECT_EQ(cache.fillUnmapped(100000), 0);
  EXPECT_EQ(cache.cachedCount(), 0u);

  // Without the modifier the read lacking a read group stops the run.
  ReadCache plain(in.handles, nullptr);
  plain.setContig("chr1");
  try {
    plain.advance(0, 1000);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("Read norg from " + dir.file("f.bam") + " has no readgroup"), std::string::npos)
        << e.what();
  }
}

TEST(ReadCache, OutOfBoundMateContig) {
  TempDir dir;
  // Written with our own writer, since samtools refuses such a record. samtools
  // indexes a twin whose mate is valid; the twin's records lie at the same offsets.
  std::string path = dir.file("mate.bam"), twin = dir.file("twin.bam");
  auto write = [&](const std::string& file, int32_t mtid) {
    BAMImpl w(file);
    w.open("w");
    RawBamHeader* h = new RawBamHeader;
    std::string text = kHeader;
    h->lText = static_cast<uint32_t>(text.size());
    h->text = strdup(text.c_str());
    h->nTargets = 2;
    h->targetName = static_cast<char**>(calloc(2, sizeof(char*)));
    h->targetLen = static_cast<uint32_t*>(calloc(2, sizeof(uint32_t)));
    h->targetName[0] = strdup("chr1");
    h->targetName[1] = strdup("chr2");
    h->targetLen[0] = 100000;
    h->targetLen[1] = 50000;
    w.setHeader(h);
    w.writeHeader();
    testing_reads::ReadSpec s;
    s.name = "bad";
    s.flag = bamflag::kPaired;
    s.pos = 199;
    s.mtid = mtid;
    s.mpos = 10;
    s.aux = testing_reads::zTag("RG", "g1");
    bam1_t rec;
    testing_reads::makeRecord(s, rec);
    w.writeRecord(&rec);
    w.close();
  };
  write(twin, 1);
  write(path, 5);
  ASSERT_EQ(testing_reads::run("samtools index '" + twin + "' '" + path + ".bai' 2>/dev/null"), 0);
  Inputs in;
  in.add(path);
  ReadCache cache(in.handles, nullptr);
  cache.setContig("chr1");
  try {
    cache.advance(0, 1000);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "Error: Corrupt bam: read bad at chr1:200 has out of bound mate tid 5 in bam file " + path + "\n");
  }
}

}  // namespace
}  // namespace galvorin

namespace galvorin {
namespace {

// Reads every 100 bases; a new window start just inside MIN_SKIP_DIST past the fill end
// reads on through the gap (the gap's reads count as skipped), one at the distance
// seeks; both give the same window.
TEST(ReadCache, ShortGapsAreReadThroughLongOnesSeek) {
  ASSERT_EQ(ReadCache::minSkipDist(), 8192u);
  TempDir dir;
  std::string sam = kHeader;
  for (int k = 0; k < 1000; ++k) sam += samLine("r" + std::to_string(k), 0, "chr1", 1 + 100 * k, 60, "100M");
  Inputs in;
  in.add(writeSamAsBam(dir.path(), "gaps", sam));
  BAMHandle* h = in.handles[0];
  struct Case {
    uint32_t gap;
    int64_t seeks;    // index seeks for the second window
    int64_t skipped;  // reads read and passed over before it
  };
  // Just inside the distance: the reads starting at 1000 .. 8900 lie between the
  // windows and are read through without a seek (the one at 1000, held back by the
  // first window, is reused rather than re-read). At the distance: one seek, to the
  // first read of the 16 kb bin, so the 91 reads ending at or before 9192 are read
  // again and skipped.
  const Case cases[] = {{8191, 0, 80}, {8192, 1, 91}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gap);
    ReadCache cache(in.handles, nullptr);
    cache.setContig("chr1");
    cache.advance(0, 1000);
    const int64_t skipped = h->skipped, records = h->records, seeks = h->seeks;
    uint32_t start = 1000 + c.gap;
    cache.advance(start, start + 1000);
    std::list<Read*> out;
    cache.getReads(start, start + 1000, 0, out);
    // Reads overlapping [start, start + 1000): those starting in (start - 100, start + 1000).
    EXPECT_EQ(out.size(), 11u);
    EXPECT_EQ(out.front()->pos, (start / 100) * 100);
    EXPECT_EQ(h->seeks - seeks, c.seeks);
    EXPECT_EQ(h->skipped - skipped, c.skipped);
    EXPECT_EQ(h->records - records, c.skipped + 12);  // the window's 11 and the one that ends it
  }
}

// Where the inputs hold records, per merged contig: an indexed input's bins (16 KiB
// windows here, ended by the linear index), joined over the inputs; none on a contig no
// input holds records on; the whole contig when an input has no index loaded.
TEST(ReadCache, RecordStretchesPerContigJoinedOverTheInputs) {
  using Stretches = std::vector<std::pair<uint32_t, uint32_t>>;
  TempDir dir;
  const std::string first = writeSamAsBam(dir.path(), "first", std::string(kHeader) +
                                                                  samLine("a", 0, "chr1", 101, 60, "50M") +
                                                                  samLine("b", 0, "chr1", 40001, 60, "50M"));
  const std::string second = writeSamAsBam(dir.path(), "second", std::string(kHeader) +
                                                                    samLine("c", 0, "chr1", 16371, 60, "20M") +
                                                                    samLine("d", 0, "chr2", 20001, 60, "20M"));
  const std::string empty = writeSamAsBam(dir.path(), "empty", kHeader);
  const Stretches anywhere{{0u, UINT32_MAX}};
  struct Case {
    const char* what;
    std::vector<std::string> bams;
    bool index;
    std::vector<Stretches> expect;  // chr1, chr2
  };
  const std::vector<Case> cases = {
      {"one input", {first}, true, {{{0, 16384}, {32768, 49152}}, {}}},
      // c crosses 16384: a 128 KiB bin, its reads placed but for the linear index's end.
      {"two inputs joined", {first, second}, true, {{{0, 49152}}, {{16384, 32768}}}},
      {"no records anywhere", {empty}, true, {{}, {}}},
      {"an input without its index", {first, second}, false, {anywhere, anywhere}},
  };
  for (const Case& c : cases) {
    std::vector<std::unique_ptr<BAMHandle>> owned;
    std::vector<BAMHandle*> handles;
    ::testing::internal::CaptureStderr();
    for (const std::string& bam : c.bams) {
      owned.emplace_back(BAMHandle::open(bam, nullptr, c.index));
      handles.push_back(owned.back().get());
    }
    ReadCache cache(handles, nullptr);
    const auto got = cache.contigRecordStretches();
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(got, c.expect) << c.what;
  }
}

}  // namespace
}  // namespace galvorin
