/*
 * Checks how a read whose mate lies far away gets a text line filed under the mate's position,
 * holding the read's own 5' end, end, score and flags for a later lookup. The fixture turns a
 * small SAM text into a BAM, reads it through one handle and one ReadCache, and puts the cache
 * into the run context that the algorithm's constructor takes. Some tests only construct the
 * algorithm from an argument list or call its line writer directly. Another walks an engine
 * through its shard calls by hand, and the last one runs the driver as a separate process and
 * looks mates up in the file it wrote.
 */
#include "algo/preproc/dadar_adodivoze.h"

#include <getopt.h>
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "readdata/bam/bam_handle.h"
#include "readdata/bam/read_cache.h"
#include "readdata/reference/interval.h"
#include "algo/preproc/mate_info.h"
#include "readdata/vcf/vcf_cache.h"
#include "support/bam_test_util.h"
#include "support/temp_dir.h"

namespace galvorin {
namespace {

// The chr1 length of 100000 is also the upper bound of the window the tests load and score, so a
// longer contig would need both changed.
const char kHeader[] =
    "@HD\tVN:1.6\tSO:coordinate\n"
    "@SQ\tSN:chr1\tLN:100000\n"
    "@SQ\tSN:chr2\tLN:50000\n"
    "@RG\tID:rg1\tSM:s1\tLB:lib1\n";

// name flag pos cigar rnext pnext seq qual, on chr1, in coordinate order. The cases:
// 599 / 600 apart (a1, a2), another contig (b1, unique key), one 5' end reached
// through a soft clip (c1, c2), mate unmapped (d1, d2), unmapped read (e1), secondary
// beside a primary (s1, s2), a soft clip reaching past the contig start (n1, n2).
const char kReads[] =
    "n1\t97\tchr1\t3\t60\t5S10M\t=\t5001\t0\tAAAAACCCCCGGGGG\t#####IIIIIIIIII\tRG:Z:rg1\n"
    "n2\t97\tchr1\t3\t60\t5S10M\t=\t5001\t0\tAAAAACCCCCGGGGG\t#####IIIIIIIIII\tRG:Z:rg1\n"
    "a1\t97\tchr1\t1001\t60\t10M\t=\t1600\t0\tACGTACGTAC\tIIIIIIIIII\tRG:Z:rg1\n"
    "a2\t97\tchr1\t1001\t60\t10M\t=\t1601\t0\tACGTACGTAC\tIIIIIIIIII\tRG:Z:rg1\n"
    "b1\t97\tchr1\t2001\t60\t10M\tchr2\t501\t0\tACGTACGTAC\tIIIIIIIIII\tRG:Z:rg1\n"
    "c1\t65\tchr1\t3001\t60\t10M\t=\t9001\t0\tACGTACGTAC\tIIIIIIIIII\tRG:Z:rg1\n"
    "c2\t65\tchr1\t3004\t60\t3S10M\t=\t9001\t0\tTTTACGTACGTAC\t???IIIIIIIIII\tRG:Z:rg1\n"
    "d1\t73\tchr1\t4001\t60\t10M\t=\t8001\t0\tACGTACGTAC\tIIIIIIIIII\tRG:Z:rg1\n"
    "d2\t73\tchr1\t4001\t60\t10M\t=\t8001\t0\tACGTACGTAC\tIIIIIIIIII\tRG:Z:rg1\n"
    "e1\t69\tchr1\t5001\t0\t*\t=\t9501\t0\tACGTACGTAC\tIIIIIIIIII\tRG:Z:rg1\n"
    "s1\t353\tchr1\t6001\t60\t10M\t=\t9001\t0\tACGTACGTAC\tIIIIIIIIII\tRG:Z:rg1\n"
    "s2\t97\tchr1\t6001\t60\t10M\t=\t9001\t0\tACGTACGTAC\tIIIIIIIIII\tRG:Z:rg1\n";

// The tests change ctx_ freely (cache, intervals, mode, temp_dir). Each test gets a fresh fixture,
// so a value left behind does not reach the next test, but within one test it stays in force until
// it is reset.
class DadarAdodivozeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string bam = bamtest::samToBam(dir_, "in", std::string(kHeader) + kReads, true);
    handle_.reset(BAMHandle::open(bam, nullptr, true));
    cache_ = std::make_unique<ReadCache>(std::vector<BAMHandle*>{handle_.get()}, nullptr);
    ctx_.cache = cache_.get();
    ctx_.cmdline = "driver -i in.bam";
    out_ = dir_.path() + "/score.txt";
  }
  // The cache was built on the handle's raw pointer, so it is released while the handle is still
  // there.
  void TearDown() override {
    cache_.reset();
    handle_.reset();
  }

  // Builds the algorithm as a command line would: the name goes in as argv[0] and a null pointer
  // ends the array. The pointers lead into the local strings, so they are valid only until this
  // function returns.
  std::unique_ptr<DadarAdodivoze> make(std::vector<std::string> args) {
    args.insert(args.begin(), "DadarAdodivoze");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    // getopt keeps its scan position in a global. Without this reset, a second make() in the same
    // process would start where the previous parse stopped and skip options.
    optind = 1;
    return std::make_unique<DadarAdodivoze>(&ctx_, static_cast<int>(args.size()), argv.data());
  }
  // Returns the constructor's error text. Only std::invalid_argument is caught, so another
  // exception type still fails the test, and the fixed text for success cannot be mistaken for an
  // empty message.
  std::string failure(std::vector<std::string> args) {
    try {
      make(std::move(args));
    } catch (const std::invalid_argument& e) {
      return e.what();
    }
    return "(no error)";
  }

  // Every read of chr1, in the cache's order.
  std::list<Read*> chr1Reads() {
    // The contig is chosen before the window is advanced, and the window is filled before reads
    // are taken from it. The returned list holds raw pointers and owns nothing.
    cache_->setContig("chr1");
    cache_->advance(0, 100000);
    std::list<Read*> reads;
    cache_->getReads(0, 100000, 0, reads);
    return reads;
  }

  // The lines expected for the named reads: windowIndex is the read's place in
  // `reads`, the other fields are given.
  static std::string line(const std::list<Read*>& reads, const std::string& name, const std::string& chrom,
                          int pos1, const std::string& fields) {
    // The place counts from 1: the first read of the list gives 1. A name that is not in the list
    // gives the list's size instead of an error, so callers must pass a name that is there.
    int i = 0;
    for (Read* r : reads) {
      ++i;
      if (name == r->name) break;
    }
    return chrom + "\t" + std::to_string(pos1) + "\t*\t*\t*\t*\t*\t" + fields + ";" + std::to_string(i) + ";" +
           name + "\n";
  }

  // Declared first and so destroyed last, after the handle and cache that work on files inside it.
  bamtest::TempDir dir_;
  std::unique_ptr<BAMHandle> handle_;
  std::unique_ptr<ReadCache> cache_;
  RunContext ctx_;
  std::string out_;
};

TEST_F(DadarAdodivozeTest, OptionDefaultsAndEffects) {
  struct Case {
    std::vector<std::string> args;
    int32_t readahead, readbehind, thr, reduce, fixmate, blockSize;
    uint32_t mask;
  };
  // Without its own option, readbehind is twice readahead: 600 gives 1200 and 100 gives 200. Zero
  // or negative values fall back to the defaults, so "--readahead -5" gives 600 and "--readbehind
  // -1" gives 1200. The mask 0x90C covers unmapped reads, unmapped mates, secondary and
  // supplementary records; fixmate drops the two unmapped bits and leaves 0x900.
  const std::vector<Case> cases = {
      {{}, 600, 1200, 600, 1, 0, 1000000, 0x90C},
      {{"--readahead", "0"}, 600, 1200, 600, 1, 0, 1000000, 0x90C},
      {{"--readahead", "100"}, 100, 200, 600, 1, 0, 1000000, 0x90C},
      {{"--readahead", "-5", "--readbehind", "50"}, 600, 50, 600, 1, 0, 1000000, 0x90C},
      {{"--readbehind", "-1"}, 600, 1200, 600, 1, 0, 1000000, 0x90C},
      {{"--pair_start_dist_thr", "250", "--score_info_reduce", "0", "--block_size", "7"}, 600, 1200, 250, 0, 0, 7,
       0x90C},
      {{"--fun", "fixmate"}, 600, 1200, 600, 1, 1, 1000000, 0x900},
      {{"--fixmate"}, 600, 1200, 600, 1, 1, 1000000, 0x900},
      {{"--fun", "score_info"}, 600, 1200, 600, 1, 0, 1000000, 0x90C},
  };
  for (Case c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back(out_);
    auto a = make(args);
    // The modulo keeps a lone option in bounds: with one argument 1 % 1 is 0 and the option is
    // printed twice, with two or more the second argument is shown.
    const std::string label = c.args.empty() ? "(none)" : c.args[0] + " " + c.args[1 % c.args.size()];
    EXPECT_EQ(a->readahead, c.readahead) << label;
    EXPECT_EQ(a->readbehind, c.readbehind) << label;
    EXPECT_EQ(a->pairStartDistThr, c.thr) << label;
    EXPECT_EQ(a->scoreInfoReduce, c.reduce) << label;
    EXPECT_EQ(a->fixmate != 0, c.fixmate != 0) << label;
    EXPECT_EQ(a->blockSize, c.blockSize) << label;
    EXPECT_EQ(a->readFlagMask, c.mask) << label;
    EXPECT_EQ(a->group(), "");  // set by the builder, not the constructor
  }
  // The index name follows the output's suffix: plain text gets .idx, a .gz output gets .tbi.
  EXPECT_EQ(make({out_})->outputFiles(), (std::vector<std::string>{out_, out_ + ".idx"}));
  EXPECT_EQ(make({out_ + ".gz"})->outputFiles(), (std::vector<std::string>{out_ + ".gz", out_ + ".gz.tbi"}));
  EXPECT_EQ(make({out_})->supportedModes(), (1u << kModeTraversal) | (1u << kModeShardedTraversal));
}

TEST_F(DadarAdodivozeTest, OptionErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // The last case names a directory that does not exist. Its error arrives through make() alone,
  // which shows that the constructor itself opens the output.
  const std::vector<Case> cases = {
      {{"--fun", "dedup", "o.txt"}, "DadarAdodivoze: unknown function dedup"},
      {{"--fun", "", "o.txt"}, "DadarAdodivoze: unknown function "},
      {{}, "DadarAdodivoze: missing output file"},
      {{"--fixmate"}, "DadarAdodivoze: missing output file"},
      {{"a.txt", "b.txt"}, "DadarAdodivoze: extra argument after output"},
      {{dir_.path() + "/none/o.txt"},
       "DadarAdodivoze: cannot open file " + dir_.path() + "/none/o.txt, No such file or directory"},
  };
  for (const Case& c : cases) EXPECT_EQ(failure(c.args), c.message) << (c.args.empty() ? "" : c.args[0]);

  ctx_.cache = nullptr;
  // Only part of the message is compared here; the second call to failure() just supplies the full
  // text if the check fails.
  EXPECT_NE(failure({out_}).find("DadarAdodivoze: Missing bam input"), std::string::npos) << failure({out_});
  ctx_.cache = cache_.get();

  // The interval test comes before everything, help mode included.
  IntervalList intervals;
  ctx_.intervals = &intervals;
  EXPECT_EQ(failure({out_}), "DadarAdodivoze: interval not supported.");
  // The function name is wrong as well, and the interval message still wins, which pins the order
  // of the two checks.
  EXPECT_EQ(failure({"--fun", "dedup"}), "DadarAdodivoze: interval not supported.");
  ctx_.mode = kModeHelp;
  EXPECT_EQ(failure({}), "DadarAdodivoze: interval not supported.");
  ctx_.intervals = nullptr;
  testing::internal::CaptureStderr();
  // In help mode the constructor accepts a missing output file, prints the usage to standard error
  // and returns normally.
  auto help = make({});
  const std::string usage = testing::internal::GetCapturedStderr();
  EXPECT_NE(help->supportedModes() & (1u << kModeHelp), 0u);
  // rfind with start 0 can match only at the beginning, so this tests a prefix and leaves the
  // option list after it open.
  EXPECT_EQ(usage.rfind("Usage for DadarAdodivoze:\n  driver -i input.bam [driver_options] \\\n         --algo "
                        "DadarAdodivoze --fun score_info [algo_options] score.txt[.gz]\n\nOptions for DadarAdodivoze:\n",
                        0),
            0u)
      << usage;
  EXPECT_NE(usage.find("Function (default: score_info)"), std::string::npos) << usage;
}

TEST_F(DadarAdodivozeTest, LinesOfTheReduceFilterAndTheMasks) {
  const std::list<Read*> reads = chr1Reads();
  // The cache hands over unmapped and secondary records too; leaving them out is the job of the
  // algorithm's mask.
  ASSERT_EQ(reads.size(), 12u);
  // The fields are 5' end, end, score and flags, with 0-based coordinates. a2 starts at 1001 in
  // the SAM text, so its 5' end is 1000 and its end 1010; ten bases of quality 40 score 400. The
  // line's position, 1601, is the mate's and stays 1-based.
  const std::string a2 = line(reads, "a2", "chr1", 1601, "1000;1010;400;97");
  const std::string b1 = line(reads, "b1", "chr2", 501, "2000;2010;400;" + std::to_string((1 << 16) | 97));
  const std::string c1 = line(reads, "c1", "chr1", 9001, "3000;3010;400;65");
  // The 3-base clip moves the 5' end from 3003 back to 3000, the same as c1's. The clipped bases
  // count in the score: 3 x 30 + 10 x 40 = 490.
  const std::string c2 = line(reads, "c2", "chr1", 9001, "3000;3013;490;65");
  const std::string d1 = line(reads, "d1", "chr1", 8001, "4000;4010;400;73");
  const std::string d2 = line(reads, "d2", "chr1", 8001, "4000;4010;400;73");
  // An alignment without reference bases ends one past its position.
  const std::string e1 = line(reads, "e1", "chr1", 9501, "5000;5001;400;" + std::to_string((8 << 16) | 69));
  const std::string s2 = line(reads, "s2", "chr1", 9001, "6000;6010;400;97");
  // The start is 2 and the clip 5, so the 5' end is 2 - 5 = -3 and must stay signed in the text.
  // The five clipped bases have quality 2 and add nothing: the score is 400, not 410.
  const std::string n1 = line(reads, "n1", "chr1", 5001, "-3;12;400;97");
  const std::string n2 = line(reads, "n2", "chr1", 5001, "-3;12;400;97");

  struct Case {
    std::vector<std::string> args;
    int32_t from, to;
    std::string expected;  // in the per-step sort order (5' compared unsigned)
  };
  // With the reduce filter a read is written only if another read shares its key. That neighbour
  // need not be written itself: a1 is too near its mate and s1 is secondary, yet a2 and s2 stay.
  // b1 has no neighbour and goes, except under fixmate, which keeps it. The range is half-open and
  // tests the read's start, not its 5' end. The n lines come last because -3 compared unsigned is
  // a very large number.
  const std::vector<Case> cases = {
      {{}, 0, 100000, a2 + c1 + c2 + s2 + n1 + n2},
      {{"--score_info_reduce", "0"}, 0, 100000, a2 + b1 + c1 + c2 + s2 + n1 + n2},
      {{"--fun", "fixmate"}, 0, 100000, a2 + b1 + c1 + c2 + d1 + d2 + e1 + s2 + n1 + n2},
      {{"--fixmate"}, 0, 100000, a2 + b1 + c1 + c2 + d1 + d2 + e1 + s2 + n1 + n2},
      // Written range [1000, 3001): c2 (3003) and the n reads (2) stay out, but c2
      // still makes c1's neighbour.
      {{}, 1000, 3001, a2 + c1},
      {{}, 1001, 3000, ""},
      {{"--pair_start_dist_thr", "601"}, 0, 100000, c1 + c2 + s2 + n1 + n2},
      {{"--pair_start_dist_thr", "599", "--score_info_reduce", "0"}, 0, 1001,
       line(reads, "a1", "chr1", 1600, "1000;1010;400;97") + a2 + n1 + n2},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back(out_);
    auto a = make(args);
    std::string got;
    a->scoreLines(c.from, c.to, reads, got);
    EXPECT_EQ(got, c.expected) << (c.args.empty() ? "(default)" : c.args[0]) << " [" << c.from << ", " << c.to
                               << ")";
  }

  // A read alone in its step has no neighbour.
  std::list<Read*> alone;
  for (Read* r : reads)
    if (std::string(r->name) == "a2") alone.push_back(r);
  std::string got;
  make({out_})->scoreLines(0, 100000, alone, got);
  EXPECT_EQ(got, "");
  // With the filter off the same lone read is written, so the empty result above comes from the
  // missing neighbour and not from the range or distance.
  make({"--score_info_reduce", "0", out_})->scoreLines(0, 100000, alone, got);
  EXPECT_EQ(got, line(alone, "a2", "chr1", 1601, "1000;1010;400;97"));
}

// The first pass run by the driver, its plain-text file read back through VCFCache and
// loaded for the second pass: a read finds what its far mate wrote.
// A shard's part is made at its first line: chr2 and the shard past chr1's reads write
// none and make none, and the output holds every line and read count of the whole run.
TEST_F(DadarAdodivozeTest, AShardWithoutLinesMakesNoPart) {
  for (bool jobDir : {false, true}) {
    SCOPED_TRACE(jobDir ? "job directory" : "beside the output");
    const std::string outDir = dir_.path() + (jobDir ? "/withjob" : "/nojob");
    const std::string job = outDir + "/job";
    std::filesystem::create_directories(job);
    ctx_.temp_dir = jobDir ? job : "";
    auto a = make({outDir + "/score.txt"});
    a->prepare();
    // Both directories are counted without descending, so a part is found wherever temp_dir sends
    // it, and the job directory inside the output directory is not counted twice.
    auto parts = [&] {  // "score.txt_<shard>_XXXXXX"; the sorter's chunks are "score.txt_tmp_..."
      size_t n = 0;
      for (const std::string& d : {outDir, job})
        for (const auto& e : std::filesystem::directory_iterator(d)) {
          const std::string f = e.path().filename().string();
          // "score.txt_" is 10 characters long, so f[10] is the first one after it: a digit for a
          // shard's part, 't' for a sorter chunk. The size test guards that access.
          n += f.rfind("score.txt_", 0) == 0 && f.size() > 10 && std::isdigit(static_cast<unsigned char>(f[10]));
        }
      return n;
    };
    // A context of its own for the engine, as the loop below rewrites its shard and contig while
    // the algorithm keeps ctx_.
    RunContext walker;
    walker.cache = cache_.get();
    std::unique_ptr<Algo::Engine> e(a->createEngine(&walker, 0));
    // The last chr1 read starts at 6000, so only the first shard has reads to write from.
    const struct {
      const char* contig;
      Locus start, end;
      size_t parts;
    } shards[] = {{"chr1", 0, 50000, 1}, {"chr1", 50000, 100000, 0}, {"chr2", 0, 50000, 0}};
    for (int seq = 0; seq < 3; ++seq) {
      walker.shard.contig = shards[seq].contig;
      walker.shard.start = shards[seq].start;
      walker.shard.end = shards[seq].end;
      walker.shard.seq = seq;
      walker.contig = cache_->setContig(shards[seq].contig);
      // The shard's bounds and contig are set before beginShard(), and the cache window is moved
      // before process() reads from it. The part is counted before merge(), which takes the result
      // of endShard() and leaves no part behind.
      e->beginShard();
      cache_->advance(shards[seq].start, shards[seq].end);
      e->process(shards[seq].start, shards[seq].end);
      EXPECT_EQ(parts(), shards[seq].parts) << seq;
      a->merge(walker.shard, e->endShard(), 0);
      EXPECT_EQ(parts(), 0u) << seq;
    }
    // The engine is gone before finish() completes the output, which is read back only after that.
    e.reset();
    a->finish();
    VCFCache cache((outDir + "/score.txt").c_str(), GenomeIndex::Param{}, VCFCache::Content::kOther);
    cache.setContig("chr1");
    cache.fetch(0, 100000);
    std::vector<const VCFCache::Event*> events;
    cache.getEvents(0, 100000, events);
    EXPECT_EQ(events.size(), 6u);  // as the whole run's output
  }
  ctx_.temp_dir.clear();
}

TEST_F(DadarAdodivozeTest, DriverOutputServesTheMateLookup) {
  const std::string bam = dir_.path() + "/in.bam";
  // A separate process with two threads writes the file, so nothing but the file links it to the
  // lookups below. Its log goes to a file that is shown if the run fails.
  const std::string cmd = std::string(GALVORIN_DRIVER) + " -t 2 -i '" + bam + "' --algo DadarAdodivoze '" + out_ +
                          "' > '" + dir_.path() + "/log.txt' 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << testing_support::readFile(dir_.path() + "/log.txt");
  ASSERT_EQ(testing_support::readFile(out_).rfind("##fileformat=VCFv4.2\n", 0), 0u);

  VCFCache cache(out_.c_str(), GenomeIndex::Param{}, VCFCache::Content::kOther);
  cache.setContig("chr1");
  cache.fetch(0, 100000);
  std::vector<const VCFCache::Event*> events;
  cache.getEvents(0, 100000, events);
  ASSERT_EQ(events.size(), 6u);  // a2, c1, c2, s2, n1, n2

  MateInfoByVcf mates;
  mates.load(events, nullptr);
  struct Case {
    const char* name;
    uint32_t pos;       // the mate's position, where the line is filed
    bool firstSegment;  // of the querying mate
    int32_t fivePrime;  // -1: no record
  };
  // A lookup must match position, name and segment. a2's line at 1601 is found at 0-based 1600 but
  // not at 1599. It was written by a first segment, so it answers a mate that is not one; asking
  // as a first segment finds nothing. n1 shows that a negative 5' end survives the trip through
  // the file, and -3 does not clash with the -1 used here for no record.
  const std::vector<Case> cases = {
      {"a2", 1600, false, 1000}, {"a2", 1600, true, -1}, {"a2", 1599, false, -1}, {"c2", 9000, false, 3000},
      {"n1", 5000, false, -3},   {"b1", 500, false, -1},  // b1 is filtered out (unique key)
  };
  for (const Case& c : cases) {
    const MateInfo* m = mates.lookup(c.pos, c.name, c.firstSegment);
    if (c.fivePrime == -1) {
      EXPECT_EQ(m, nullptr) << c.name << " " << c.pos;
    } else {
      // Stops the test here on a null result, since the next line dereferences it.
      ASSERT_NE(m, nullptr) << c.name << " " << c.pos;
      EXPECT_EQ(m->fivePrime, c.fivePrime) << c.name;
    }
  }
}

}  // namespace
}  // namespace galvorin
