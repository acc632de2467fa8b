/*
 * Drives ReadWriterAlgo over a small BAM that holds one read on chr1. The fixture opens the input,
 * puts a read cache over it and passes that through a RunContext; make builds the algorithm from
 * an argument list, and failure returns the message of a refusal. Calls follow a fixed order: the
 * constructor parses options, prepare checks the output and writes the header, an engine walks
 * shards whose results go to merge, and finish completes the file.
 */
#include "algo/readwriter/read_writer_algo.h"

#include <getopt.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "readdata/bam/bam_handle.h"
#include "readdata/bam/read_cache.h"
#include "support/bam_test_util.h"

namespace galvorin {
namespace {

// A run context over one small BAM input, as the driver builds it.
class ReadWriterAlgoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string sam = bamtest::kToyHeader;
    // Gives the header a program chain, which the writer's own @PG record must continue with
    // PP:bwa.
    sam += "@PG\tID:bwa\tPN:bwa\tVN:1\n";
    sam += "r1\t0\tchr1\t100\t60\t10M\t*\t0\t0\tACGTACGTAC\t*\tRG:Z:rg1\n";
    const std::string bam = bamtest::samToBam(dir_, "in", sam, true);
    handle_.reset(BAMHandle::open(bam, nullptr, true));
    cache_ = std::make_unique<ReadCache>(std::vector<BAMHandle*>{handle_.get()}, nullptr);
    ctx_.cache = cache_.get();
    ctx_.cmdline = "driver -t 4 -i in.bam";
  }
  void TearDown() override {
    // The cache was built on the raw handle pointer, so it goes while the handle still lives.
    cache_.reset();
    handle_.reset();
  }

  // getopt needs a program name first, writable strings and a closing null. Its position is a
  // global, so without the reset of optind a second call would start in the middle of its
  // arguments. The strings die on return, so the algorithm cannot rely on argv after construction.
  std::unique_ptr<ReadWriterAlgo> make(std::vector<std::string> args) {
    args.insert(args.begin(), "ReadWriter");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    optind = 1;
    return std::make_unique<ReadWriterAlgo>(&ctx_, static_cast<int>(args.size()), argv.data());
  }
  // An empty result means nothing was thrown, so comparing with a message also catches silent
  // acceptance. Exceptions of other types pass through and fail the test.
  std::string failure(std::vector<std::string> args, bool prepare = false) {
    try {
      auto a = make(std::move(args));
      if (prepare) a->prepare();
    } catch (const std::invalid_argument& e) {
      return e.what();
    }
    return "";
  }

  bamtest::TempDir dir_;
  std::unique_ptr<BAMHandle> handle_;
  std::unique_ptr<ReadCache> cache_;
  RunContext ctx_;
};

TEST_F(ReadWriterAlgoTest, RecordedCommandLine) {
  struct Case {
    int mode;
    std::string driver;
    std::string expected;
  };
  // In sharded mode --shard goes together with its value and the output name becomes a fixed word,
  // so different shards record the same line. The option is cut with the space after it: in the
  // third case "in.bam " is left, and the joining space makes two before --algo.
  const std::vector<Case> cases = {
      {kModeTraversal, "driver -t 4 -i in.bam", "driver -t 4 -i in.bam --algo ReadWriter --bam_compression 1 out.bam"},
      {kModeShardedTraversal, "driver -i in.bam --shard chr1:1-100 -t 4",
       "driver -i in.bam -t 4 --algo ReadWriter --bam_compression 1 GALVORIN_SHARDED_BAM_OUTPUT"},
      {kModeShardedTraversal, "driver --shard=chr2 -i in.bam --shard  chr3",
       "driver -i in.bam  --algo ReadWriter --bam_compression 1 GALVORIN_SHARDED_BAM_OUTPUT"},
      // An unsharded run whose path holds "--shard" keeps its command line whole.
      {kModeTraversal, "driver -i /d/x--shard/in.bam -t 2",
       "driver -i /d/x--shard/in.bam -t 2 --algo ReadWriter --bam_compression 1 out.bam"},
  };
  for (const Case& c : cases) {
    ctx_.cmdline = c.driver;
    ctx_.mode = c.mode;
    EXPECT_EQ(make({"--bam_compression", "1", "out.bam"})->commandLine, c.expected) << c.driver;
  }
  ctx_.mode = kModeTraversal;
}

TEST_F(ReadWriterAlgoTest, OptionsAndTheirErrors) {
  // Both compression options share one key, and the 5 replaces the 3. DUP is 0x400 and SECONDARY
  // 0x100, hence 0x500. The format stays as typed until prepare turns it to lower case.
  auto a = make({"--bam_compression", "3", "--cram_write_options", "version=3.0,bam_compression=5",
                 "--read_flag_mask", "drop=DUP+SECONDARY", "--output_format", "Cram", "o.bam"});
  EXPECT_EQ(a->outputPath, "o.bam");
  EXPECT_EQ(a->outputFormat, "Cram");
  EXPECT_EQ(a->writerOptions, (WriterOptions{{"bam_compression", "5"}, {"version", "3.0"}}));
  EXPECT_EQ(a->readFlagMask, 0x500u);
  EXPECT_EQ(a->supportedModes(), (1u << kModeTraversal) | (1u << kModeShardedTraversal));
  EXPECT_EQ(make({"o.bam"})->readFlagMask, 0u);

  EXPECT_EQ(failure({"--nope", "o.bam"}), "ReadWriter: unknown option");
  EXPECT_EQ(failure({}), "ReadWriter: missing output file");
  EXPECT_EQ(failure({"a.bam", "b.bam"}), "ReadWriter: extra argument after output");
  EXPECT_THROW(make({"--read_flag_mask", "drop=NOSUCHFLAG", "o.bam"}), std::invalid_argument);
  // BGZF levels are single digits, given alone or among the CRAM write options.
  for (const char* level : {"10", "-1", "x", "", "5 ", "0x5"}) {
    SCOPED_TRACE(level);
    // Both routes give one message. The whole text must be a single digit, so a sign, trailing
    // space or hex prefix is refused.
    const std::string message =
        "Error: ReadWriter: Invalid bam_compression value " + std::string(level) + ", 0 to 9 expected\n";
    EXPECT_EQ(failure({"--bam_compression", level, "o.bam"}), message);
    EXPECT_EQ(failure({"--cram_write_options", std::string("bam_compression=") + level, "o.bam"}), message);
  }
  for (const char* level : {"0", "9"}) EXPECT_EQ(make({"--bam_compression", level, "o.bam"})->writerOptions.at("bam_compression"), level);
  ctx_.cache = nullptr;
  EXPECT_NE(failure({"o.bam"}).find("ReadWriter: Missing bam input"), std::string::npos);
}

TEST_F(ReadWriterAlgoTest, PrepareChecksTheOutputAndWritesTheHeader) {
  EXPECT_EQ(failure({"-"}, true), "ReadWriter: Don't support using \"-\" as output file name");
  EXPECT_EQ(failure({"--output_format", "sam", dir_.file("x.bam")}, true), "ReadWriter: Invalid output_format sam");
  // A .cram output is CRAM, which cannot be written without a reference.
  EXPECT_NE(failure({dir_.file("x.cram")}, true).find("CramWriter: cram output requires reference"), std::string::npos);
  // Only the exact lower-case suffix chooses CRAM.
  auto upper = make({dir_.file("x.CRAM")});
  // Succeeds without a reference because x.CRAM is written as BAM, unlike the .cram path above.
  upper->prepare();
  EXPECT_EQ(upper->outputFormat, "bam");
  upper->finish();

  auto a = make({"--output_format", "BAM", dir_.file("o.bam")});
  a->prepare();
  EXPECT_EQ(a->outputFormat, "bam");
  // BAM shard parts have no header: the output's is written and not held for the walk.
  EXPECT_EQ(a->rawHeader, nullptr);
  a->finish();
  // --no-PG keeps samtools from adding a program record of its own to the listing.
  const std::string listing = bamtest::run("samtools view --no-PG -H " + dir_.file("o.bam"));
  EXPECT_NE(listing.find("@PG\tID:galvorin-ReadWriter\tCL:driver -t 4 -i in.bam --algo ReadWriter --output_format BAM " +
                         dir_.file("o.bam") + "\tPN:galvorin-ReadWriter\tPP:bwa\tVN:galvorin-genomics-201808.05\n"),
            std::string::npos)
      << listing;
  struct stat st;
  EXPECT_EQ(::stat((dir_.file("o.bam") + ".bai").c_str(), &st), 0);

  JobMetrics metrics;
  a->reportMetrics(metrics);
  EXPECT_EQ(metrics["output file size"].size(), 1u);
  EXPECT_EQ(metrics["output file size"].front(), std::to_string(bamtest::readFile(dir_.file("o.bam")).size()));
}

// A shard's part is made at its first read, in the job directory or beside the output;
// shards without reads (a contig, the unplaced reads) make none, and the output holds
// every read once.
TEST_F(ReadWriterAlgoTest, AShardWithoutReadsMakesNoPart) {
  for (bool jobDir : {false, true}) {
    SCOPED_TRACE(jobDir ? "job directory" : "beside the output");
    const std::string outDir = dir_.file(jobDir ? "withjob" : "nojob");
    const std::string job = outDir + "/job";
    std::filesystem::create_directories(job);
    ctx_.temp_dir = jobDir ? job : "";
    auto a = make({outDir + "/o.bam"});
    a->prepare();
    // Parts are named after the output plus an underscore, so o.bam itself is not counted. Both
    // directories are searched, wherever the parts go.
    auto parts = [&] {
      size_t n = 0;
      for (const std::string& d : {outDir, job})
        for (const auto& e : std::filesystem::directory_iterator(d))
          n += e.path().filename().string().rfind("o.bam_", 0) == 0;
      return n;
    };
    // The engine has its own context, since shard and contig change as it walks; the cache is
    // shared with `a`.
    RunContext walker;
    walker.cache = cache_.get();
    std::unique_ptr<Algo::Engine> e(a->createEngine(&walker, 0));
    // `parts` is the number expected while the shard is still open. An end of 0 stands for the
    // unplaced reads and picks the other branch below.
    const struct {
      const char* contig;
      Locus end;
      size_t parts;
    } shards[] = {{"chr1", 100000, 1}, {"chr2", 50000, 0}, {kNoCoor, 0, 0}};
    for (int seq = 0; seq < 3; ++seq) {
      walker.shard.contig = shards[seq].contig;
      walker.shard.end = shards[seq].end;
      walker.shard.seq = seq;
      walker.contig = cache_->setContig(shards[seq].contig);
      e->beginShard();
      if (shards[seq].end) {
        cache_->advance(0, shards[seq].end);
        e->process(0, shards[seq].end);
      } else {
        while (cache_->fillUnmapped(100) > 0) e->processUnmapped();
      }
      // Checked before endShard: processing the chr1 read has already made its part, while the two
      // empty shards have none.
      EXPECT_EQ(parts(), shards[seq].parts) << shards[seq].contig;
      a->merge(walker.shard, e->endShard(), 0);
      EXPECT_EQ(parts(), 0u) << shards[seq].contig;
    }
    // The engine is gone before finish completes the output it fed.
    e.reset();
    a->finish();
    EXPECT_EQ(bamtest::run("samtools view -c " + outDir + "/o.bam"), "1\n");
    EXPECT_EQ(bamtest::run("samtools idxstats " + outDir + "/o.bam"), "chr1\t100000\t1\t0\nchr2\t50000\t0\t0\n*\t0\t0\t0\n");
  }
  ctx_.temp_dir.clear();
}

TEST_F(ReadWriterAlgoTest, HelpModeAndRegistration) {
  // Set before construction, which prints the usage; an empty argument list is then accepted
  // instead of failing for want of an output file.
  ctx_.mode = kModeHelp;
  testing::internal::CaptureStderr();
  auto a = make({});
  const std::string help = testing::internal::GetCapturedStderr();
  EXPECT_NE(help.find("Usage for ReadWriter:\n  driver -i input.bam [driver_options] \\\n         --algo ReadWriter "
                      "[algo_options] output.bam\n\nOptions for ReadWriter:\n"),
            std::string::npos)
      << help;
  EXPECT_NE(help.find("Modify read flag mask"), std::string::npos);
  EXPECT_EQ(help.find("output_format"), std::string::npos);
  EXPECT_TRUE(a->supportedModes() & (1u << kModeHelp));
  AlgoBuilder* b = findAlgoBuilder("ReadWriter");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->group(), "ReadWriter");
  EXPECT_TRUE(b->listedInHelp());
}

}  // namespace
}  // namespace galvorin
