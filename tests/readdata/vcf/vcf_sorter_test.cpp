/*
 * Runs VcfSorter from unsorted line files to a sorted, indexed VCF. addFile spreads lines over
 * buckets of consecutive contigs and into temporary chunks of limited size; finish() sorts and
 * merges them, with or without a worker pool, and writes header, body and index. The results are
 * compared with a plain in-memory sort, read back through VCFCache, and the folders are listed to
 * see that no temporaries stay. The remaining tests cover failures, abandoned sorters, merging of
 * sorted files, byte sizes and output transactions.
 */
#include "readdata/vcf/vcf_sorter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "base/coop.h"
#include "base/run_files.h"
#include "readdata/vcf/vcf_cache.h"
#include "readdata/vcf/vcf_header.h"
#include "support/error_text.h"
#include "support/vcf_io_sim.h"
#include "support/vcf_test_util.h"

namespace galvorin {
namespace {

using vcftest::TempDir;

// Keeps the names beside the contigs, so the strings handed to makeContig live as long as the
// list.
struct ContigList {
  std::vector<std::string> names;
  std::vector<Contig> list;
  explicit ContigList(std::vector<std::string> n) : names(std::move(n)) {
    for (const std::string& s : names) list.push_back(makeContig(s.c_str(), 1000000));
  }
};

std::vector<std::string> dirEntries(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // directory_iterator gives no fixed order, so the names are sorted before they are compared.
  std::sort(out.begin(), out.end());
  return out;
}

// The independent order: contig index, numeric POS (0 when not a number), bytes.
std::string oracle(const std::vector<std::string>& lines, const std::vector<std::string>& contigs) {
  struct Key {
    int contig;
    long pos;
    std::string line;
  };
  std::vector<Key> keys;
  for (const std::string& l : lines) {
    // Header lines, lines without a tab and lines of unknown contigs are left out, as the sorter
    // leaves them out of its output.
    if (l.empty() || l[0] == '#') continue;
    size_t tab = l.find('\t');
    if (tab == std::string::npos) continue;
    // Searches from the back, so a name listed twice would take its last index. A match at index 2
    // of 4 has rend() - it equal to 3, and minus 1 that is 2 again.
    auto it = std::find(contigs.rbegin(), contigs.rend(), l.substr(0, tab));
    if (it == contigs.rend()) continue;
    int ci = static_cast<int>(contigs.rend() - it) - 1;
    keys.push_back({ci, std::strtol(l.c_str() + tab + 1, nullptr, 10), l});
  }
  // Ties are broken by the whole line, so lines that still compare equal are identical and an
  // unstable sort gives the same text.
  std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
    if (a.contig != b.contig) return a.contig < b.contig;
    if (a.pos != b.pos) return a.pos < b.pos;
    return a.line < b.line;
  });
  std::string out;
  for (const Key& k : keys) out += k.line;
  return out;
}

// badPos: some POS are not numbers (sorted as 0 by every kind of output).
std::vector<std::string> randomLines(uint32_t seed, int n, const std::vector<std::string>& contigs, bool badPos) {
  // Each special kind is about one line in a hundred. Duplicates are added on top, so the result
  // can hold more than n lines.
  std::mt19937 rng(seed);
  std::vector<std::string> lines;
  for (int i = 0; i < n; ++i) {
    int kind = static_cast<int>(rng() % 100);
    std::string chrom = kind == 0 ? "chrUnknown" : contigs[rng() % contigs.size()];
    std::string pos = kind == 1 && badPos ? "abc" : std::to_string(1 + rng() % 5000);
    std::string ref = std::string(1 + rng() % 4, "ACGT"[rng() % 4]);
    std::string l = chrom + "\t" + pos + "\t.\t" + ref + "\tT\t.\t.\tN=" + std::to_string(rng() % 7) + "\n";
    if (kind == 2) l = "#a header line\n";
    if (kind == 3) l = "no tab here\n";
    lines.push_back(l);
    if (kind == 4) lines.push_back(l);  // identical lines both stay
  }
  return lines;
}

std::string writeLines(TempDir& dir, const std::string& name, const std::vector<std::string>& lines) {
  std::string p = dir.file(name);
  std::string text;
  for (const std::string& l : lines) text += l;
  vcftest::writeText(p, text);
  return p;
}

using testing_support::errorOf;

TEST(VcfSorterTest, BucketsHoldConsecutiveContigs) {
  std::vector<std::string> many;
  for (int i = 0; i < 300; ++i) many.push_back("c" + std::to_string(i));
  ContigList l300(many);
  // Only the bucket layout is read here; neither addFile nor finish is called, so the output
  // folder need not exist.
  VcfSorter s300("S", &l300.list, "/nonexistent/out.vcf", 10, 256);
  const auto& b = s300.contigBuckets();
  // 300 contigs in 256 buckets leave 44 too many, so the first 44 buckets take two contigs each.
  // Contig 87 falls in bucket 43, contig 88 in 44 and contig 299 in 255.
  for (int i = 0; i < 300; ++i) ASSERT_EQ(b[static_cast<size_t>(i)], i < 88 ? i / 2 : i - 44) << i;
  ContigList l3({"a", "b", "c"});
  VcfSorter s3("S", &l3.list, "/nonexistent/out.vcf", 10, 256);
  // With fewer contigs than buckets each contig has its own, and the other buckets stay empty.
  EXPECT_EQ(s3.contigBuckets(), (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(s3.buckets().size(), 256u);
}

// One way of running the sort. A large maxRecords keeps each bucket in one chunk, while 97 or 50
// forces many. Without tempDirSet the temporaries go beside the output.
struct SortCase {
  const char* output;
  int maxRecords;
  int workers;  // -1: no pool
  bool tempDirSet;
};

class VcfSorterSort : public ::testing::TestWithParam<SortCase> {};

TEST_P(VcfSorterSort, OutputEqualsTheOracleAndNoTemporariesRemain) {
  const SortCase& tc = GetParam();
  TempDir dir, work;
  ContigList contigs({"chr1", "chr2", "chr10", "chrX"});
  const bool gz = std::string(tc.output).find(".gz") != std::string::npos;
  auto lines = randomLines(42, 3000, contigs.names, true);
  // Split over two files, so lines of one contig arrive from both and must still end up in one
  // order.
  std::string in1 = writeLines(dir, "in1.txt", std::vector<std::string>(lines.begin(), lines.begin() + 1000));
  std::string in2 = writeLines(dir, "in2.txt", std::vector<std::string>(lines.begin() + 1000, lines.end()));
  std::string out = dir.file(tc.output);
  thread_coop pool;
  if (tc.workers > 0) pool.start_workers(tc.workers);
  {
    VcfSorter sorter("Sorter", &contigs.list, out, tc.maxRecords, 256);
    // Three situations: no pool at all for -1, a pool without started workers for 0, where
    // finish() must still complete, and a pool with running workers.
    sorter.coop = tc.workers >= 0 ? &pool : nullptr;
    if (tc.tempDirSet) sorter.tempDir = work.path();
    VCFHeader h;
    h.addLine("contig", "chr1", "length", "1000000", nullptr);
    sorter.setHeader(h);
    sorter.addFile(in1.c_str());
    sorter.addFile(in2.c_str());
    // The chunks exist between addFile and finish, so this shows that tempDir is really used
    // before the later check that it is empty.
    if (tc.tempDirSet) {
      EXPECT_FALSE(dirEntries(work.path()).empty());
    }
    sorter.finish();
    sorter.finish();  // a second finish does nothing
  }
  // The sorter is gone by now; the pool it points to is stopped only after the block above has
  // ended.
  pool.stop();
  pool.join_workers();
  std::string text = vcfsim::readDecompressed(out);
  ASSERT_EQ(text.substr(0, 21), "##fileformat=VCFv4.2\n");
  // The body starts after the newline that ends the #CHROM line.
  std::string body = text.substr(text.find("\n", text.find("#CHROM")) + 1);
  EXPECT_EQ(body, oracle(lines, contigs.names));
  EXPECT_TRUE(dirEntries(work.path()).empty());
  // Beside the inputs only the output and its index may remain: .tbi for a compressed file, .idx
  // for a plain one.
  EXPECT_EQ(dirEntries(dir.path()), (std::vector<std::string>{"in1.txt", "in2.txt", std::string(tc.output),
                                                               std::string(tc.output) + (gz ? ".tbi" : ".idx")}));
  // The index answers windows; a line with POS 100 and a 4-base REF covers [99, 103).
  // A contig holding a POS that is no number is refused by the reader, naming the file:
  // at open when the line lies where the index leaves a gap, else by the fetch.
  const bool anyBadPos = body.find("\tabc\t") != std::string::npos;
  for (const std::string& c : contigs.names) {
    std::unique_ptr<VCFCache> opened;
    const std::string openError = errorOf([&] { opened.reset(new VCFCache(out.c_str(), GenomeIndex::Param())); });
    // errorOf returns this text when nothing was thrown, so any other value is the message of a
    // failed open.
    if (openError != "(no error)") {
      EXPECT_TRUE(anyBadPos) << openError;
      EXPECT_NE(openError.find("Invalid POS in vcf file " + out), std::string::npos) << openError;
      continue;
    }
    VCFCache& cache = *opened;
    cache.setContig(c.c_str());
    size_t want = 0;
    bool badPos = false;
    for (std::string l : vcfsim::dataLines(body))
      if (l.compare(0, c.size() + 1, c + "\t") == 0) {
        if (l.find("\tabc\t") != std::string::npos) {
          badPos = true;
          continue;
        }
        if (vcfsim::span(l).second > 0) ++want;
      }
    if (badPos) {
      EXPECT_NE(errorOf([&] { cache.fetch(0, 6000); }).find("Invalid POS in vcf file " + out), std::string::npos) << c;
      continue;
    }
    // The window takes in the whole contig: the largest POS is 5000 and a REF has at most 4 bases,
    // so no line reaches past 5003.
    cache.fetch(0, 6000);
    std::vector<const VCFCache::Event*> ev;
    cache.getEvents(0, 6000, ev);
    EXPECT_EQ(ev.size(), want) << c;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, VcfSorterSort,
    ::testing::Values(SortCase{"out.vcf", 1000000, -1, true}, SortCase{"out.vcf", 97, 4, true},
                      SortCase{"out.vcf.gz", 97, 4, true}, SortCase{"out.vcf", 50, 0, false},
                      SortCase{"out.vcf.gz", 1000000, 2, false}),
    [](const auto& info) {
      // Test names may hold only letters, digits and underscores. Adding 1 to workers avoids the
      // minus sign of -1, and the dots are replaced below: the second case becomes
      // out_vcf_97_w5_tmp.
      std::string n = std::string(info.param.output) + "_" + std::to_string(info.param.maxRecords) + "_w" +
                      std::to_string(info.param.workers + 1) + (info.param.tempDirSet ? "_tmp" : "_beside");
      for (char& c : n)
        if (c == '.') c = '_';
      return n;
    });

TEST(VcfSorterTest, ChunksRollOverAtMaxRecordsAndEmptySortersWriteHeaders) {
  TempDir dir, work;
  ContigList contigs({"chr1", "chr2"});
  {
    VcfSorter sorter("Sorter", &contigs.list, dir.file("o.vcf"), 3, 256);
    sorter.tempDir = work.path();
    std::string in =
        writeLines(dir, "in",
                   {"chr1\t4\t.\tA\tC\t.\t.\t.\n", "chr1\t3\t.\tA\tC\t.\t.\t.\n", "chr1\t2\t.\tA\tC\t.\t.\t.\n",
                    "chr1\t1\t.\tA\tC\t.\t.\t.\n", "chr2\t1\t.\tACGT\tC\t.\t.\t.\n"});
    sorter.addFile(in.c_str());
    // Two contigs get a bucket each, so bucket 0 holds the four chr1 lines. At 3 records per chunk
    // they split into 3 and 1, and the file names carry the bucket number and then the chunk
    // number.
    const auto& b0 = sorter.buckets()[0];
    ASSERT_EQ(b0.size(), 2u);
    EXPECT_EQ(b0[0].records, 3);
    EXPECT_EQ(b0[1].records, 1);
    EXPECT_NE(b0[0].path.find("o.vcf_tmp_0_0_"), std::string::npos) << b0[0].path;
    EXPECT_NE(b0[1].path.find("o.vcf_tmp_0_1_"), std::string::npos) << b0[1].path;
    sorter.finish();
  }
  EXPECT_EQ(
      vcfsim::dataLines(vcftest::readText(dir.file("o.vcf"))),
      (std::vector<std::string>{"chr1\t1\t.\tA\tC\t.\t.\t.", "chr1\t2\t.\tA\tC\t.\t.\t.", "chr1\t3\t.\tA\tC\t.\t.\t.",
                                "chr1\t4\t.\tA\tC\t.\t.\t.", "chr2\t1\t.\tACGT\tC\t.\t.\t."}));
  VCFCache cache(dir.file("o.vcf").c_str(), GenomeIndex::Param());
  cache.setContig("chr2");
  cache.fetch(0, 4);
  std::vector<const VCFCache::Event*> ev;
  cache.getEvents(0, 4, ev);
  ASSERT_EQ(ev.size(), 1u);
  // POS 1 with the REF ACGT covers [0, 4).
  EXPECT_EQ(ev[0]->end, 4);

  // No data lines: the header alone, one contig line per contig, an index without records.
  {
    // Neither addFile nor setHeader is called, so the contig lines of the header must come from
    // the contig list.
    VcfSorter empty("Sorter", &contigs.list, dir.file("e.vcf"), 3, 256);
    empty.tempDir = work.path();
    empty.finish();
  }
  std::string text = vcftest::readText(dir.file("e.vcf"));
  EXPECT_NE(text.find("##contig=<ID=chr1,length=1000000,assembly=unknown>\n"), std::string::npos) << text;
  EXPECT_NE(text.find("##contig=<ID=chr2,length=1000000,assembly=unknown>\n"), std::string::npos) << text;
  EXPECT_TRUE(vcfsim::dataLines(text).empty());
  std::unique_ptr<GenomeIndex> idx(GenomeIndex::create(dir.file("e.vcf").c_str(), GenomeIndex::Param()));
  ASSERT_TRUE(idx->load(dir.file("e.vcf").c_str()));
  EXPECT_EQ(idx->recordCount, 0u);
  EXPECT_TRUE(dirEntries(work.path()).empty());
}

TEST(VcfSorterTest, AFailingBucketRaisesItsErrorWithoutHanging) {
  TempDir dir, work;
  std::vector<std::string> names;
  for (int i = 0; i < 20; ++i) names.push_back("c" + std::to_string(i));
  ContigList contigs(names);
  std::vector<std::string> lines;
  for (int i = 0; i < 20; ++i) lines.push_back("c" + std::to_string(i) + "\t5\t.\tA\tC\n");
  // One line of VCF_MAX_LEN bytes or more cannot be sorted in memory.
  lines.push_back("c7\t9\t.\tA\tC\t.\t.\tX=" + std::string(static_cast<size_t>(vcfMaxLen()), 'x') + "\n");
  std::string in = writeLines(dir, "in", lines);
  thread_coop pool;
  pool.start_workers(4);
  std::string message;
  {
    VcfSorter sorter("Sorter", &contigs.list, dir.file("o.vcf"), 1000, 256);
    sorter.coop = &pool;
    sorter.tempDir = work.path();
    sorter.addFile(in.c_str());
    // Noted before finish(), because the message must name this file and the file is removed
    // afterwards. With 20 contigs each has its own bucket, so c7 is in bucket 7.
    std::string chunk = sorter.buckets()[7][0].path;
    // The other 19 buckets can be sorted while the workers run, so this shows that one failure
    // ends the wait and reaches the caller.
    message = errorOf([&] { sorter.finish(); });
    EXPECT_EQ(message, "Error: Sorter: " + chunk + " is corrupted");
    EXPECT_FALSE(sorter.merged());
  }
  pool.stop();
  pool.join_workers();
  EXPECT_TRUE(dirEntries(work.path()).empty());
  // Without a pool the first failure ends the merge at once.
  {
    VcfSorter sorter("Sorter", &contigs.list, dir.file("o2.vcf"), 1000, 256);
    sorter.tempDir = work.path();
    sorter.addFile(in.c_str());
    EXPECT_NE(errorOf([&] { sorter.finish(); }).find("is corrupted"), std::string::npos);
  }
  EXPECT_TRUE(dirEntries(work.path()).empty());
  // A missing input is reported by addFile itself, not put off until finish().
  EXPECT_NE(errorOf([&] {
              VcfSorter s("Sorter", &contigs.list, dir.file("o3.vcf"), 10, 256);
              s.addFile(dir.file("missing").c_str());
            }),
            "");
}

// The output is written by finish() alone: its failures reach the caller, and a sorter
// that is destroyed unfinished (say, while an exception unwinds) only cleans up.
TEST(VcfSorterTest, FinishReportsFailuresAndTheDestructorOnlyCleansUp) {
  TempDir dir, work;
  ContigList contigs({"chr1", "chr2"});
  std::string in = writeLines(dir, "in", {"chr2\t4\t.\tA\tC\n", "chr1\t3\t.\tA\tC\n"});
  // The temporaries go to another folder, so addFile succeeds and the missing folder shows only
  // when finish() opens the output.
  const std::string unwritable = dir.file("missing_dir/o.vcf");
  for (int workers : {0, 2}) {
    SCOPED_TRACE("workers " + std::to_string(workers));
    thread_coop pool;
    if (workers) pool.start_workers(workers);
    {
      VcfSorter sorter("Sorter", &contigs.list, unwritable, 1000, 256);
      sorter.coop = workers ? &pool : nullptr;
      sorter.tempDir = work.path();
      sorter.addFile(in.c_str());
      EXPECT_EQ(errorOf([&] { sorter.finish(); }), "Error: Sorter: Failed to open output file " + unwritable + "\nthe folder " +
                                                                  dir.file("missing_dir") + " does not exist\n");
      EXPECT_FALSE(sorter.merged());
      EXPECT_EQ(errorOf([&] { sorter.finish(); }), "(no error)");  // a failed sort stays failed
    }
    pool.stop();
    pool.join_workers();
    EXPECT_TRUE(dirEntries(work.path()).empty());
  }
  {
    // With one record per chunk, temporaries are on disk when the sorter is destroyed without
    // finish().
    VcfSorter abandoned("Sorter", &contigs.list, dir.file("never.vcf"), 1, 256);
    abandoned.tempDir = work.path();
    abandoned.addFile(in.c_str());
    EXPECT_FALSE(dirEntries(work.path()).empty());
  }
  EXPECT_TRUE(dirEntries(work.path()).empty());
  EXPECT_FALSE(std::filesystem::exists(dir.file("never.vcf")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("never.vcf.idx")));
}

TEST(VcfSorterTest, MergeOfSortedInputsAndByteSizes) {
  TempDir dir;
  ContigList contigs({"chr1", "chr2"});
  std::string a = writeLines(dir, "a", {"chr1\t1\t.\tA\tC\n", "chr1\t9\t.\tA\tC\n", "chr2\t3\t.\tA\tC\n"});
  // Covers two edge cases: chrZ is not in the contig list and is dropped, and the last line has no
  // newline but must still come out as a line of its own.
  std::string b = writeLines(dir, "b", {"chr1\t5\t.\tA\tC\n", "chrZ\t1\t.\tA\tC\n", "chr2\t1\t.\tA\tC"});
  VCFHeader h;
  mergeSortedVcfs("M", &contigs.list, {a, b}, dir.file("m.vcf").c_str(), &h);
  EXPECT_EQ(vcfsim::dataLines(vcftest::readText(dir.file("m.vcf"))),
            (std::vector<std::string>{"chr1\t1\t.\tA\tC", "chr1\t5\t.\tA\tC", "chr1\t9\t.\tA\tC", "chr2\t1\t.\tA\tC",
                                      "chr2\t3\t.\tA\tC"}));
  // A line without a tab is an error in a merge of sorted files, while addFile passes over such
  // lines.
  std::string bad = writeLines(dir, "bad", {"chr1\n"});
  EXPECT_EQ(errorOf([&] { mergeSortedVcfs("M", &contigs.list, {bad}, dir.file("x.vcf").c_str(), &h); }),
            "Error: M: " + bad + " is corrupted");
  EXPECT_EQ(errorOf([&] { mergeSortedVcfs("M", &contigs.list, {dir.file("none")}, dir.file("y.vcf").c_str(), &h); }),
            "Error: M: Cannot not open file " + dir.file("none") + ", No such file or directory");

  // K and M count in powers of 1024 in either case, so 64K is 64 * 1024 = 65536. Null, zero,
  // negative, unreadable or unknown-suffix text gives the default 1048576, and so does 4G, whose
  // 4294967296 bytes would not fit an int.
  struct Case {
    const char* text;
    int want;
  } cases[] = {{"64K", 65536}, {"2m", 2097152}, {"100", 100}, {"4kb", 4096}, {"0", 1048576},
               {"-5", 1048576}, {"abc", 1048576}, {"10X", 1048576}, {nullptr, 1048576}, {"4G", 1048576}};
  for (const Case& c : cases) EXPECT_EQ(parseByteSize(c.text), c.want) << (c.text ? c.text : "null");
}

TEST(VcfSorterTest, VerbatimHeaderAndIntermediateOutputs) {
  TempDir dir, work;
  ContigList contigs({"chr1"});
  // Has an older file format and lists Z before A, so a header that was rebuilt or reordered
  // instead of copied would show.
  const std::string header = "##fileformat=VCFv4.1\n##INFO=<ID=Z,Number=1,Type=Integer,Description=\"z\">\n"
                             "##INFO=<ID=A,Number=1,Type=Integer,Description=\"a\">\n"
                             "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tT\n";
  const std::string in = writeLines(dir, "in", {header, "chr1\t9\t.\tA\tC\t.\t.\t.\n", "chr1\t2\t.\tA\tC\t.\t.\t.\n"});
  // Inside a run's output transaction: the intermediate file is there at once, the
  // run's output only once the run commits.
  beginOutputTransaction();
  for (bool intermediate : {true, false}) {
    SCOPED_TRACE(intermediate);
    const std::string out = dir.file(intermediate ? "mid.vcf" : "out.vcf");
    VcfSorter sorter("Sorter", &contigs.list, out, 1000, 256);
    VCFHeader h;
    readVcfHeader(in.c_str(), h);
    sorter.setHeader(h);
    // Takes the place of the text that would be made from h, so the output starts with exactly
    // these bytes.
    sorter.headerText = header;
    sorter.intermediate = intermediate;
    sorter.tempDir = work.path();
    sorter.addFile(in.c_str());
    sorter.finish();
    // Within the transaction finish() leaves the final output out of sight under its own name,
    // while the intermediate one can be read at once.
    EXPECT_EQ(std::filesystem::exists(out), intermediate);
  }
  // After the commit both files are in place with the same content.
  commitOutputs();
  for (const char* name : {"mid.vcf", "out.vcf"})
    EXPECT_EQ(vcftest::readText(dir.file(name)), header + "chr1\t2\t.\tA\tC\t.\t.\t.\nchr1\t9\t.\tA\tC\t.\t.\t.\n")
        << name;
  EXPECT_TRUE(dirEntries(work.path()).empty());
}

}  // namespace
}  // namespace galvorin
