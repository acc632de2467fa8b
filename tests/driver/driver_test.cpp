/*
 * Checks the driver's command line from both ends: whole runs in a child process, judged by exit
 * status and by the text on standard output and standard error, and setupDriver called in this
 * process, judged by the DriverParams it fills. Expected texts that list topics or algorithms are
 * built from the live registries, so they follow what this test program registers. The child sees
 * registrations and doubles made here before runDriver is called, so a test that changes shared
 * state, such as a help topic or GALVORIN_TMPDIR, must put it back for the tests after it. The
 * last test runs the real executable instead, to show that test-only algorithms stay out of it.
 */
#include "driver/driver.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "algo/algo.h"
#include "base/help_topics.h"
#include "driver/driver_params.h"
#include "readdata/reference/interval.h"
#include "support/bam_test_util.h"
#include "support/run_child.h"
#include "support/temp_dir.h"
#include "support/test_algos.h"

namespace galvorin {
namespace {

using testing_support::ChildResult;
using testing_support::readFile;
using testing_support::runCommand;
using testing_support::runDriver;
using testing_support::TempDir;

// Reads the registry at each call, so a newly registered visible topic changes the expected text
// with no edit here. The comparison is exact, so the driver has to print the topics in the order
// helpTopicNames() gives.
std::string topicLines() {
  std::string s;
  for (const std::string& t : helpTopicNames()) s += "  driver --help " + t + "\n";
  return s;
}

// The fixed part lives in a data file and just the topic lines are computed. A changed option
// description in the driver therefore needs the same change in driver_usage.txt, or the
// bare-driver, bare -h and USAGE rows fail together.
std::string usageText() { return readFile(std::string(GALVORIN_TEST_DATA) + "/driver_usage.txt") + topicLines(); }

// Runs setupDriver in-process on {"driver", args...}.
struct DriverSetupRun {
  DriverParams p;
  // Holds what setupDriver returned. The tests below expect -1 when the options were accepted and
  // the run may go on, so -1 is not an error here.
  int rc = 0;
  // The strings are copied into store_ first and pointed to afterwards: growing store_ later could
  // move them and leave argv_ dangling. The closing nullptr keeps the argv convention that
  // argv[argc] is null, and it is not counted in argc, which comes from store_.size().
  explicit DriverSetupRun(std::vector<std::string> args) {
    args.insert(args.begin(), "driver");
    store_ = args;
    for (auto& s : store_) argv_.push_back(&s[0]);
    argv_.push_back(nullptr);
    rc = setupDriver(p, static_cast<int>(store_.size()), argv_.data());
  }

 private:
  // Owns the characters argv_ points into. A copy of this object would have an argv_ that still
  // points into the strings of the source.
  std::vector<std::string> store_;
  std::vector<char*> argv_;
};

TEST(DriverUsage, BareDriverPrintsTheUsageOnStderrAndExitsZero) {
  ChildResult r = runDriver({});
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, usageText());
  // Hidden topics are not offered; the "algo" topic always is.
  EXPECT_EQ(r.err.find("_test_echo"), std::string::npos);
  EXPECT_NE(r.err.find("  driver --help algo\n"), std::string::npos);
}

// On its own --bogus ends with status 1 and the usage text, as the failure table has it. Status 0
// and an empty standard error thus show that nothing after --version was looked at.
TEST(DriverUsage, VersionGoesToStdoutAndStopsParsing) {
  ChildResult r = runDriver({"--version", "--bogus"});
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "galvorin-genomics-201808.05\n");
  EXPECT_EQ(r.err, "");
}

// One command line and the way it must fail. Rows without afterStartup are compared whole, after
// expand() has filled in their marks; rows with it are compared as written, so USAGE and TOPICS
// would not be replaced there.
struct FailureRow {
  const char* what;
  std::vector<std::string> args;
  // The table expects 255 for an exception thrown while options are parsed or a help topic runs,
  // and 1 for errors the driver reports itself, among them an exception from an algorithm's
  // constructor.
  int status;
  std::string err;  // exact standard error; "USAGE" is replaced by the usage text
  // Errors of the run sequence come after the start-up lines ("cmdline: ...", the
  // system description, ...): then `err` must only end standard error.
  bool afterStartup = false;
};

// Replaces the first USAGE and then the first TOPICS, the second being the list of topics under
// its own heading. "Unknown --help nosuch\nTOPICS" becomes the message, an empty line, the "For
// algo or other help information" line and one line per topic. The search for TOPICS runs over the
// text already expanded, so the usage text must not contain that word.
std::string expand(std::string s) {
  size_t at = s.find("USAGE");
  if (at != std::string::npos) s.replace(at, 5, usageText());
  at = s.find("TOPICS");
  if (at != std::string::npos) s.replace(at, 6, "\nFor algo or other help information, type\n" + topicLines());
  return s;
}

TEST(DriverFailureTable, EveryRowHasItsMessageAndStatus) {
  const std::vector<FailureRow> rows = {
      {"unknown long option", {"--bogus"}, 1, "driver: unrecognized option '--bogus'\nUnknown option\nUSAGE"},
      {"unknown letter", {"-x"}, 1, "driver: invalid option -- 'x'\nUnknown option\nUSAGE"},
      // The parser has named the option; "Unknown option" would send the user looking for a typo.
      {"missing argument", {"-t"}, 1, "driver: option requires an argument -- 't'\nUSAGE"},
      {"missing argument, long form", {"-r", "ref.fa", "--interval"}, 1,
       "driver: option '--interval' requires an argument\nUSAGE"},
      {"thread count 0", {"-t", "0", "--algo", "_TestCount", "o"}, 1, "Invalid thread count 0\n"},
      {"thread count text", {"--thread_count", "many"}, 1, "Invalid thread count many\n"},
      {"thread count hex", {"-t", "0x4"}, 1, "Invalid thread count 0x4\n"},
      {"thread count trailing text", {"-t", "4x"}, 1, "Invalid thread count 4x\n"},
      {"thread count with a space", {"-t", " 4"}, 1, "Invalid thread count  4\n"},
      {"padding hex", {"--interval_padding", "0x10"}, 1, "Invalid interval_padding 0x10\n"},
      {"padding exponent", {"--interval_padding", "1e2"}, 1, "Invalid interval_padding 1e2\n"},
      {"progress trailing text", {"--progress", "10s"}, 1, "Invalid progress 10s\n"},
      {"scheduler capacity suffix", {"--scheduler_capacity", "3k"}, 1, "Invalid scheduler_capacity 3k\n"},
      {"group length hex", {"--traverse_group_ref_len", "0x100"}, 1, "Invalid traverse_group_ref_len 0x100\n"},
      {"group count sign only", {"--traverse_group_chr_num", "-"}, 1, "Invalid traverse_group_chr_num -\n"},
      {"intra policy", {"--intra_traverse_group_steal_policy", "middle"}, 1,
       "Invalid --intra_traverse_group_steal_policy middle, first/last/random expected\n"},
      {"inter policy", {"--inter_traverse_group_steal_policy", "first"}, 1,
       "Invalid --inter_traverse_group_steal_policy first, least/most/random expected\n"},
      {"memory suffix", {"--scheduler_memory_capacity", "2x"}, 1, "Invalid scheduler_memory_capacity 2x\n"},
      {"memory negative", {"--scheduler_memory_capacity", "-2g"}, 1, "Invalid scheduler_memory_capacity -2g\n"},
      {"traverse_param zero step", {"--traverse_param", "1000/0"}, 1, "Invalid traverse_param 1000/0\n"},
      {"traverse_param past 32 bits", {"--traverse_param", "5000000000/10"}, 1, "Invalid traverse_param 5000000000/10\n"},
      {"traverse_param step past 32 bits", {"--traverse_param", "1000/4294967296"}, 1,
       "Invalid traverse_param 1000/4294967296\n"},
      {"traverse_param text", {"--traverse_param", "big/10"}, 1, "Invalid traverse_param big/10\n"},
      {"traverse_param trailing text", {"--traverse_param", "1000x/10"}, 1, "Invalid traverse_param 1000x/10\n"},
      {"traverse_param hex", {"--traverse_param", "0x10/10"}, 1, "Invalid traverse_param 0x10/10\n"},
      {"padding text", {"--interval_padding", "wide"}, 1, "Invalid interval_padding wide\n"},
      {"interval string that does not parse", {"--interval", "chr1:abc", "--algo", "_TestCount", "o"}, 1,
       "Failed to parse interval string chr1:abc\n"},
      {"shard region that does not parse", {"--shard", "chr1:5-2x", "-r", "r.fa", "--algo", "_TestCount", "o"}, 1,
       "Failed to parse interval string chr1:5-2x\n"},
      {"unknown read filter", {"--read_filter", "NoSuchFilter,a=1"}, 1, "Unknown ReadFilter name NoSuchFilter\n"},
      {"read filter that does not build", {"--read_filter", "_NullFilter,x=1"}, 1,
       "Error: Invalid read filter string \"_NullFilter,x=1\"\n"},
      {"extra argument", {"-r", "ref.fa", "extra", "--algo", "_TestCount", "o"}, 1,
       "driver: extra argument \"extra\"\n"},
      {"unknown help topic", {"--help", "nosuch"}, 1, "Unknown --help nosuch\nTOPICS"},
      {"input dash", {"-i", "-", "--algo", "_TestCount", "o"}, 1,
       "driver: Don't support using \"-\" as input file name\n"},
      {"shard with passthru", {"--passthru", "--shard", "chr1:1-100", "--algo", "_TestCount", "o"}, 1,
       "Non-sharded mode with --shard options\n"},
      {"shard without data", {"--shard", "chr1", "--algo", "_TestCount", "o"}, 1,
       "Non-sharded mode with --shard options\n"},
      {"no algorithm group", {"--passthru"}, 1, "Please specify at least one algo.\nUSAGE"},
      {"exception in option parsing", {"--replace_rg", "bad"}, 255, "replace_rg: Invalid option bad\n"},
      {"exception in a help topic", {"--help", "_test_throw"}, 255, "topic failed\n"},
      {"exception in a help-mode constructor", {"-h", "--algo", "_TestThrowCtor"}, 1,
       "Error: _TestThrowCtor: Missing reference\n"},
      {"unknown algorithm in a run", {"--passthru", "--algo", "NoSuchAlgo"}, 1, "\nUnknown algo NoSuchAlgo\n", true},
      {"misspelt algorithm in a run", {"--passthru", "--algo", "_testlisted"}, 1,
       "\nUnknown algo _testlisted\nDid you mean _TestListed? (driver --help algo lists them all)\n", true},
      {"misspelt algorithm, two letters lost", {"--passthru", "--algo", "_TestList"}, 1,
       "\nUnknown algo _TestList\nDid you mean _TestListed? (driver --help algo lists them all)\n", true},
      {"driver option after --algo", {"--passthru", "--algo", "_TestCount", "-t", "2", "o"}, 1,
       "-t is a driver option: give it before --algo (driver -t ... --algo _TestCount ...)\n", true},
      {"long driver option after --algo", {"--passthru", "--algo", "_TestCount", "--interval=chr1", "o"}, 1,
       "--interval is a driver option: give it before --algo (driver --interval ... --algo _TestCount ...)\n", true},
      {"group without a name", {"--passthru", "--algo"}, 1, "\nMissing algo name\n", true},
      {"constructor error in a run", {"--passthru", "--algo", "_TestThrowCtor"}, 1,
       "\nError: _TestThrowCtor: Missing reference\n", true},
      {"mode refused by prepare", {"--passthru", "--algo", "_TestTraversalOnly"}, 1,
       "\nAlgo _TestTraversalOnly does not support non-traversal mode\n", true},
      {"algorithm option error", {"--algo", "_TestCount", "--ratio", "2", "o"}, 1,
       "\nError: _TestCount: ratio val 2 is out of range [0.000000, 1.000000]\n\n", true},
  };
  // Declared outside the loop so that it is in force in each child the loop starts. The row with
  // --replace_rg is the one that reaches it.
  testing_support::ScopedReplaceRgDouble replaceRg;
  for (const FailureRow& row : rows) {
    SCOPED_TRACE(row.what);
    ChildResult r = runDriver(row.args);
    ASSERT_TRUE(r.exited) << "signal " << r.signal;
    EXPECT_EQ(r.status, row.status);
    if (row.afterStartup) {
      // Rebuilds the echo of the command line: the program name and the arguments, joined by
      // single spaces and without quoting.
      std::string cmdline = "driver";
      for (const std::string& a : row.args) cmdline += " " + a;
      EXPECT_EQ(r.err.rfind("cmdline: " + cmdline + "\n", 0), 0u) << r.err;
      // Has to be fatal and to come before the next line: with a shorter standard error the
      // unsigned subtraction would wrap and substr would throw instead of showing the text.
      ASSERT_GE(r.err.size(), row.err.size()) << r.err;
      // Compares the tail, so the message must also be the last thing printed: anything written
      // after the error fails the row.
      EXPECT_EQ(r.err.substr(r.err.size() - row.err.size()), row.err) << r.err;
    } else {
      EXPECT_EQ(r.err, expand(row.err));
    }
    EXPECT_EQ(r.out, "");
  }
}

// A topic function gets its own name as first argument, much as main gets the program name, and
// the words after it unchanged.
TEST(DriverHelp, TopicsGetTheRemainingArgumentsTopicFirst) {
  ChildResult r = runDriver({"--help", "_test_echo", "one", "two"});
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "_test_echo\none\ntwo\n");
}

TEST(DriverHelp, CramOptionTopics) {
  ChildResult r = runDriver({"--help", "cram_read_options"});
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "supported cram read options as key/value pairs, separated by \",\":\n  decode_md:   1/0 (default: 1)\n");
  // Here -h followed by a word acts as --help with that topic. The extra word is handed on but
  // does not alter this topic's output or status.
  ChildResult w = runDriver({"-h", "cram_write_options", "ignored"});
  ASSERT_TRUE(w.exited);
  EXPECT_EQ(w.status, 0);
  EXPECT_EQ(w.err,
            "supported cram write options as key/value pairs, separated by \",\":\n"
            "  compressor: gzip, bzip2, lzma, rans (default: gzip)\n"
            "  version:     2.1, 3.0 (default: 3.0)\n");
}

void realCramReadTopic(int, char**) { fputs("real cram read topic\n", stderr); }

// The driver's CRAM topics stand in for the CRAM unit's: a real registration of the
// name wins over them whichever initialises first.
TEST(DriverHelp, CramTopicsGiveWayToTheRealUnit) {
  // Kept for two uses: to register it again at the lower rank, and to restore it at the end.
  HelpTopicFn placeholder = findHelpTopic("cram_read_options");
  ASSERT_NE(placeholder, nullptr);
  registerHelpTopic("cram_read_options", realCramReadTopic);
  EXPECT_EQ(findHelpTopic("cram_read_options"), &realCramReadTopic);
  // This is the late placeholder: the real function is already there, so the registration must
  // change nothing. The first one, over the placeholder, must take effect.
  registerHelpTopic("cram_read_options", placeholder, RegistrationRank::kPlaceholder);
  EXPECT_EQ(findHelpTopic("cram_read_options"), &realCramReadTopic);
  ChildResult r = runDriver({"--help", "cram_read_options"});
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "real cram read topic\n");
  // Back to the placeholder for the tests that follow in this process.
  registerHelpTopic("cram_read_options", placeholder);
  // The restoring call passes no rank on purpose: at kPlaceholder it would be ignored, as shown
  // above, and the "real" text would stay for later tests.
  EXPECT_EQ(findHelpTopic("cram_read_options"), placeholder);
}

TEST(DriverHelp, HelpModePrintsEachGroupSeparatedByABlankLine) {
  ChildResult one = runDriver({"-h", "--algo", "_TestCount"});
  ASSERT_TRUE(one.exited);
  EXPECT_EQ(one.status, 0);
  const std::string help =
      "Usage for _TestCount: --algo _TestCount [options] output\n"
      "Options for _TestCount:\n"
      "  -c, --count           Number to report\n"
      "      --ratio           A fraction in [0, 1]\n"
      "                        second line\n";
  EXPECT_EQ(one.err, help);

  // An unknown name in help mode is reported in its place among the groups and the status stays 0,
  // whereas the same name in a run ends with 1. The empty lines stand between groups, not before
  // the first or after the last.
  ChildResult two = runDriver({"-h", "--algo", "_TestCount", "--algo", "NoSuchAlgo", "--algo", "_TestCount"});
  ASSERT_TRUE(two.exited);
  EXPECT_EQ(two.status, 0);
  EXPECT_EQ(two.err, help + "\nUnknown algo NoSuchAlgo\n\n" + help);

  // The second --algo starts a new group at once, so the first group is empty. It is reported as a
  // group without a name and does not swallow "--algo" as its name.
  ChildResult unnamed = runDriver({"-h", "--algo", "--algo", "_TestCount"});
  ASSERT_TRUE(unnamed.exited);
  EXPECT_EQ(unnamed.status, 0);
  EXPECT_EQ(unnamed.err, "Missing algo name\n\n" + help);

  ChildResult none = runDriver({"-h"});
  ASSERT_TRUE(none.exited);
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.err, usageText());
}

// The expected list is built by the rule listedInHelp() gives, in registry order. A leading
// underscore alone does not hide an algorithm: _TestListed has one and is shown, while _TestCount
// is not.
TEST(DriverHelp, AlgoTopicListsRegisteredNamesAndHidesUnderscoreGroups) {
  ChildResult r = runDriver({"--help", "algo"});
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0);
  std::string listed;
  for (const auto& kv : algoRegistry())
    if (kv.second->listedInHelp()) listed += "  " + kv.first + "\n";
  // These two checks keep the comparison below from passing on an empty list or on one where
  // nothing was left out.
  EXPECT_NE(listed.find("  _TestListed\n"), std::string::npos);
  EXPECT_EQ(listed.find("_TestCount"), std::string::npos);
  EXPECT_EQ(r.err, "\nAvailable algos:\n" + listed +
                       "\nFor specific algo help information, type\n  driver --help algo algo_name\n");
}

TEST(DriverHelp, AlgoTopicWithNamesPrintsEachHelpWithoutSeparator) {
  ChildResult r = runDriver({"--help", "algo", "Foo", "_TestCount"});
  ASSERT_TRUE(r.exited);
  // The known name's help is printed, but the question about Foo had no answer.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("Unknown algo Foo\nUsage for _TestCount:", 0), 0u) << r.err;
}

// The listing shows message patterns, not messages, so "%s" appears unfilled. A position of 0 from
// rfind with start 0 means that the text begins with the prefix.
TEST(DriverQuery, ErrorFormatListingStartsWithMinusOneAndTab) {
  ChildResult r = runDriver({"--query_error_format"});
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err.rfind("-1\t", 0), 0u);
  EXPECT_NE(r.err.find("-1\tInvalid read filter string \"%s\"\n"), std::string::npos);
}

// Two groups of the same algorithm must not share options or outputs: each has its own count, one
// given as "-c 7" and the other as "--count=3", and its own file. Their names and counts are then
// reported on joint lines in group order.
TEST(DriverRun, NonTraversalRunCreatesPreparesFinishesAndReports) {
  TempDir dir;
  std::string out = dir.file("count.txt");
  ChildResult r = runDriver({"--algo", "_TestCount", "-c", "7", out, "--algo", "_TestCount", "--count=3", out + "2"});
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readFile(out), "count=7 prepared=1\n");
  EXPECT_EQ(readFile(out + "2"), "count=3 prepared=1\n");
  EXPECT_NE(r.err.find("algo: _TestCount _TestCount\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("test count: 7 3\n"), std::string::npos) << r.err;
}

// An algorithm that writes a file it never declared is a fault of the program: the
// run fails with the internal error naming the file, which is neither created nor
// changed, and the run's declared output does not take its name either.
TEST(DriverRun, AnUndeclaredOutputIsAnInternalErrorNamingThePath) {
  // Each way of opening the stray file must give the same internal error, though the exit status
  // depends on the way chosen.
  struct Row {
    const char* how;
    int status;
  };
  for (const Row& row : {Row{"output", 255}, Row{"stream", 255}, Row{"early", 1}}) {
    TempDir dir;
    const std::string out = dir.file("out.txt"), stray = dir.file("stray.txt");
    // Both files exist beforehand with known text, so truncating, replacing or removing either one
    // shows up in the checks below.
    for (const std::string& f : {out, stray}) std::ofstream(f) << "earlier\n";
    ChildResult r = runDriver({"--algo", "_TestUndeclared", out, "--stray", stray, "--how", row.how});
    ASSERT_TRUE(r.exited) << row.how;
    EXPECT_EQ(r.status, row.status) << row.how << "\n" << r.err;
    EXPECT_NE(r.err.find("Internal error: " + stray + " is opened for writing"), std::string::npos)
        << row.how << "\n" << r.err;
    EXPECT_EQ(readFile(stray), "earlier\n") << row.how;
    EXPECT_EQ(readFile(out), "earlier\n") << row.how;
    // The whole folder is listed to catch files left under other names, such as a partly written
    // output. The list is sorted because directory_iterator gives no fixed order.
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) left.push_back(e.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"out.txt", "stray.txt"})) << row.how;
  }
  // The same algorithm without --stray succeeds, which ties the failures above to the undeclared
  // file and not to the algorithm itself.
  TempDir dir;
  const std::string out = dir.file("out.txt");
  ChildResult ok = runDriver({"--algo", "_TestUndeclared", out});
  ASSERT_TRUE(ok.exited);
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(readFile(out), "done\n");
}

TEST(DriverSetup, ValuesAndDefaults) {
  // A value from the caller's environment would otherwise reach tempDir and make the defaults
  // depend on where the tests run.
  unsetenv("GALVORIN_TMPDIR");
  DriverSetupRun d({"--passthru", "--algo", "_TestCount", "o"});
  EXPECT_EQ(d.rc, -1);
  // The modes expected in this test are 2 for --passthru, 0 for a reference without shards, 1 once
  // --shard is added, and 31 for -h.
  EXPECT_EQ(d.p.mode, 2);
  EXPECT_EQ(d.p.shardSize, 1000000u);
  EXPECT_EQ(d.p.stepSize, 1000u);
  EXPECT_EQ(d.p.schedulerCapacity, 1000000u);
  // 6442450944 is 6 * 1024^3, so the default is 6 GiB.
  EXPECT_EQ(d.p.schedulerMemoryCapacity, 6442450944ull);
  EXPECT_EQ(d.p.groupRefLen, 1000000);
  EXPECT_EQ(d.p.groupChrNum, 10);
  EXPECT_EQ(d.p.interPolicy, kInterRandom);
  EXPECT_EQ(d.p.intraPolicy, kIntraLast);
  EXPECT_EQ(d.p.progress, 1);
  // The CPUs this process may run on (taskset, a cluster job's share), not the machine's.
  cpu_set_t usable;
  CPU_ZERO(&usable);
  ASSERT_EQ(sched_getaffinity(0, sizeof usable, &usable), 0);
  EXPECT_EQ(d.p.threadCount, CPU_COUNT(&usable));
  EXPECT_TRUE(d.p.tempDir.empty());
  EXPECT_EQ(d.p.cmdline, "driver --passthru --algo _TestCount o");
  // driverCmdline ends before the first --algo, while cmdline keeps all arguments.
  EXPECT_EQ(d.p.driverCmdline, "driver --passthru");
  ASSERT_EQ(d.p.groups.size(), 1u);
  // A group is a half-open range of argv indexes that starts at its --algo. Here argv is driver,
  // --passthru, --algo, _TestCount, o, so the range is 2 to 5, and 5 equals argc.
  EXPECT_EQ(d.p.groups[0], std::make_pair(2, 5));

  DriverSetupRun s({"--scheduler_memory_capacity", "2g", "--traverse_param", "500000/200", "--traverse_group_ref_len", "0",
           "--inter_traverse_group_steal_policy", "MOST", "--intra_traverse_group_steal_policy", "First", "-t", "3",
           "--cram_read_options", "decode_md=0,x,decode_md=1,", "--temp_dir", "/tmp/t", "-r", "ref.fa",
           "--algo", "A", "--algo", "B", "x"});
  EXPECT_EQ(s.rc, -1);
  EXPECT_EQ(s.p.mode, 0);
  // The suffixes are powers of 1024: 2g is 2 * 1024^3 = 2147483648.
  EXPECT_EQ(s.p.schedulerMemoryCapacity, 2147483648ull);
  EXPECT_EQ(s.p.shardSize, 500000u);
  EXPECT_EQ(s.p.stepSize, 200u);
  // A group length of 0 is accepted and raised to 1, not refused.
  EXPECT_EQ(s.p.groupRefLen, 1);
  // The policies were given as "MOST" and "First", so their names are matched without regard to
  // case.
  EXPECT_EQ(s.p.interPolicy, kInterMost);
  EXPECT_EQ(s.p.intraPolicy, kIntraFirst);
  EXPECT_EQ(s.p.threadCount, 3);
  // In "decode_md=0,x,decode_md=1," the later decode_md wins, x without "=" gets an empty value,
  // and the comma at the end adds no entry.
  EXPECT_EQ(s.p.cramReadOptions, (std::map<std::string, std::string>{{"decode_md", "1"}, {"x", ""}}));
  // Just the start of the name can be checked, as the part after "job<pid>." differs from run to
  // run.
  EXPECT_EQ(s.p.tempDir.rfind("/tmp/t/job" + std::to_string(getpid()) + ".", 0), 0u) << s.p.tempDir;
  EXPECT_EQ(s.p.reference, "ref.fa");
  // The first --algo is at index 19, after nine options with their values. Its group ends at 21,
  // where the next one begins, and the last runs to argc, 24.
  EXPECT_EQ(s.p.groups, (std::vector<std::pair<int, int>>{{19, 21}, {21, 24}}));

  DriverSetupRun m({"--scheduler_memory_capacity", "2", "--traverse_param", "400000", "-r", "a.fa", "-r", "b.fa",
           "--shard", "chr1", "--algo", "A"});
  // Without a suffix the number is taken as it stands.
  EXPECT_EQ(m.p.schedulerMemoryCapacity, 2u);
  EXPECT_EQ(m.p.shardSize, 400000u);
  // "400000" names no step, so the default of 1000 remains.
  EXPECT_EQ(m.p.stepSize, 1000u);
  // Of several -r options the last one counts.
  EXPECT_EQ(m.p.reference, "b.fa");
  EXPECT_EQ(m.p.mode, 1);

  // Leading zeros are decimal, not octal.
  DriverSetupRun z({"--traverse_param", "0100/010", "-r", "a.fa", "--algo", "A"});
  // Read as octal, 0100 and 010 would have given 64 and 8.
  EXPECT_EQ(z.p.shardSize, 100u);
  EXPECT_EQ(z.p.stepSize, 10u);
  DriverSetupRun zz({"-t", "010", "--progress", "020", "--interval_padding", "-007", "--scheduler_capacity", "0",
                     "-r", "a.fa", "--algo", "A"});
  EXPECT_EQ(zz.rc, -1);
  EXPECT_EQ(zz.p.threadCount, 10);
  EXPECT_EQ(zz.p.progress, 20);
  // Padding may be negative, unlike the thread count, which must be at least 1. The scheduler
  // capacity may be 0.
  EXPECT_EQ(zz.p.padding, -7);
  EXPECT_EQ(zz.p.schedulerCapacity, 0u);

  DriverSetupRun k({"--scheduler_memory_capacity", "3Kb", "-i", "a.bam", "-h"});
  // "3Kb" is 3 * 1024: the case of the suffix does not matter and a "b" may follow it.
  EXPECT_EQ(k.p.schedulerMemoryCapacity, 3072u);
  EXPECT_EQ(k.p.mode, 31);

  setenv("GALVORIN_TMPDIR", "/var/tmp", 1);
  DriverSetupRun e({"--algo", "A"});
  EXPECT_EQ(e.p.tempDir.rfind("/var/tmp/job" + std::to_string(getpid()) + ".", 0), 0u) << e.p.tempDir;
  // Two runs of one process id (two PID namespaces, two machines) get two folders.
  DriverSetupRun again({"--algo", "A"});
  // Both setups ran in this process and so share the "job<pid>." part; what follows it has to
  // differ.
  EXPECT_NE(again.p.tempDir, e.p.tempDir);
  unsetenv("GALVORIN_TMPDIR");
}

// BED ranges are already 0-based and half-open, while interval strings are 1-based and inclusive.
// chr1:11-20 is stored as 10 to 20 and padded to 5 to 25; chr1:41-50 becomes 35 to 55, which
// leaves a gap of 10. On chr2 the padded ranges are 95 to 205 and 200 to 305, which fold into 95
// to 305.
TEST(DriverSetup, IntervalsArePaddedAndMergedFromFilesAndStrings) {
  TempDir dir;
  std::string bed = dir.write("t.bed", "chr2\t100\t200\nchr2\t205\t300\n");
  DriverSetupRun s({"--interval", bed, "--interval", "chr1:11-20,chr1:41-50", "--interval_padding", "5",
                    "--algo", "A"});
  EXPECT_EQ(s.rc, -1);
  ASSERT_NE(s.p.intervalContigs, nullptr);
  std::map<std::string, std::vector<std::pair<Locus, Locus>>> got;
  for (const auto& kv : *s.p.intervalContigs)
    for (const Interval& iv : kv.second) got[kv.first].emplace_back(iv.start, iv.end);
  // Padding by 5 makes the two BED ranges touch and fold; the chr1 ones stay apart.
  EXPECT_EQ(got, (std::map<std::string, std::vector<std::pair<Locus, Locus>>>{
                     {"chr1", {{5, 25}, {35, 55}}}, {"chr2", {{95, 305}}}}));

  DriverSetupRun sh({"-r", "ref.fa", "--shard", "chr1:1-100,chr2", "--shard", "chr1:201-300", "--algo", "A"});
  EXPECT_EQ(sh.p.mode, 1);
  ASSERT_NE(sh.p.shardSet, nullptr);
  // Two regions from the first option and one from the second: a single --shard may hold several,
  // and repeated options add up.
  EXPECT_EQ(sh.p.shardSet->count(), 3u);
}

// A comma belongs to a number when three digits that end the number follow it; otherwise it
// separates regions. In "chr1:5-1,000,chr1:2,001-2,500" the first comma is inside 1,000, the
// second is followed by "chr1" and splits, and the last two are again inside numbers.
TEST(DriverSetup, RegionsMayWriteThousandsSeparators) {
  using Ranges = std::map<std::string, std::vector<std::pair<Locus, Locus>>>;
  const struct {
    const char* text;
    // Starts are 0-based and ends exclusive, so position 100,000 as a start is 99999 and 110,000
    // as an end stays 110000.
    Ranges want;
  } cases[] = {
      {"chr1:100,000-110,000", {{"chr1", {{99999, 110000}}}}},
      {"chr1:1,000-2,000,chr2:5-10", {{"chr1", {{999, 2000}}}, {"chr2", {{4, 10}}}}},
      {"chr1:5-1,000,chr1:2,001-2,500", {{"chr1", {{4, 1000}, {2000, 2500}}}}},
      {"chr1:1,234,567-1,234,600", {{"chr1", {{1234566, 1234600}}}}},
      // Commas that split regions stay where no three digits end a number.
      {"chr1:11-20,chr2:41-50", {{"chr1", {{10, 20}}}, {"chr2", {{40, 50}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    DriverSetupRun s({"--interval", c.text, "--algo", "A"});
    EXPECT_EQ(s.rc, -1);
    ASSERT_NE(s.p.intervalContigs, nullptr);
    Ranges got;
    for (const auto& kv : *s.p.intervalContigs)
      for (const Interval& iv : kv.second) got[kv.first].emplace_back(iv.start, iv.end);
    EXPECT_EQ(got, c.want);
  }
  DriverSetupRun sh({"-r", "ref.fa", "--shard", "chr1:1-100,000", "--shard", "chr1:100,001-200,000", "--algo", "A"});
  ASSERT_NE(sh.p.shardSet, nullptr);
  // The first shard ends at 100,000 and the second starts at 100,001. They adjoin but stay two,
  // since shards are not merged as padded intervals are.
  EXPECT_EQ(sh.p.shardSet->count(), 2u);
}

TEST(DriverRun, IntervalsThatSelectNothingOrRunPastTheContigWarn) {
  TempDir dir;
  // One read on chr1 is enough: the rows look at warnings and exit status, not at what was
  // counted.
  const std::string bam = bamtest::samToBamIn(
      dir.path(), "in", std::string(bamtest::kToyHeader) + "r1\t0\tchr1\t100\t60\t10M\t*\t0\t0\tACGTACGTAC\t*\tRG:Z:rg1\n",
      true);
  const std::string empty = dir.write("empty.bed", "");
  const std::string comments = dir.write("comments.bed", "# nothing here\n");
  const std::string wholeGenome = "yields no interval; the whole genome will be processed\n";
  struct Row {
    const char* what;
    std::vector<std::string> args;
    std::string warning;  // empty: no warning at all
  };
  // The contig-end check looks at the interval as the user gave it. With padding 50,
  // chr2:49001-50000 reaches 50050, past the end at 50000, yet must not warn, while
  // chr2:49001-50010 does.
  const std::vector<Row> rows = {
      {"empty file", {"--interval", empty}, "Warning: --interval \"" + empty + "\" " + wholeGenome},
      {"comments only", {"--interval", comments}, "Warning: --interval \"" + comments + "\" " + wholeGenome},
      {"empty string", {"--interval", ""}, "Warning: --interval \"\" " + wholeGenome},
      {"no contig name", {"--interval", ":1-100"}, "Warning: --interval \":1-100\" " + wholeGenome},
      {"two empty inputs", {"--interval", "", "--interval", empty},
       "Warning: --interval \"\", \"" + empty + "\" " + wholeGenome},
      {"past the end", {"--interval", "chr2:49001-50010"},
       "Warning: an interval on chr2 ends at 50010, past the contig's end at 50000\n"},
      {"wholly past the end", {"--interval", "chr1:200001-200100"},
       "Warning: an interval on chr1 ends at 200100, past the contig's end at 100000\n"},
      {"past the end through padding only", {"--interval", "chr2:49001-50000", "--interval_padding", "50"}, ""},
      {"inside", {"--interval", "chr1:1-1000"}, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<std::string> args = row.args;
    // Appended after the row's own options because --interval is a driver option and must stand
    // before --algo.
    for (const std::string& a : {std::string("-i"), bam, std::string("--algo"), std::string("_ReadCount"),
                                 dir.file("count.txt")})
      args.push_back(a);
    ChildResult r = runDriver(args);
    ASSERT_TRUE(r.exited);
    // These inputs are odd but not errors, so the run has to finish with status 0 in each row.
    EXPECT_EQ(r.status, 0) << r.err;
    // An empty warning needs its own branch: find("") succeeds on any text, so the other check
    // would pass whatever was printed. It looks for the word itself, so no other warning may
    // appear either.
    if (row.warning.empty()) EXPECT_EQ(r.err.find("Warning: "), std::string::npos) << r.err;
    else EXPECT_NE(r.err.find(row.warning), std::string::npos) << r.err;
  }
}

TEST(DriverSetup, ReplaceRgBindsToTheInputGivenNext) {
  testing_support::ScopedReplaceRgDouble replaceRg;
  auto& calls = testing_support::replaceRgCalls();
  DriverSetupRun s({"--replace_rg", "ID=a", "-i", "a.bam", "-i", "b.bam", "--replace_rg", "ID=c", "--algo", "A"});
  EXPECT_EQ(s.rc, -1);
  // The recorded number is the count of inputs seen so far, which is the index the next -i will
  // get. The first --replace_rg comes before a.bam and gets 0; the second comes after two inputs
  // and gets 2, though no third input follows.
  EXPECT_EQ(calls, (std::vector<int>{0, 2}));
  EXPECT_EQ(s.p.inputs, (std::vector<std::string>{"a.bam", "b.bam"}));
}

TEST(DriverBinary, DemoCommandsWork) {
  // The real executable, as scripts/demo.sh runs it: no test-only registrations.
  int status = -1;
  // Help goes to standard error, so it is merged into the captured text. Status starts as -1 to
  // tell a command that gave no exit status from one that failed.
  std::string text = runCommand(std::string(GALVORIN_DRIVER) + " --help algo 2>&1", &status);
  ASSERT_NE(status, -1);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(text.rfind("\nAvailable algos:\n", 0), 0u) << text;
  EXPECT_EQ(text.find("_Test"), std::string::npos) << text;

  // Standard error is dropped here, so the version has to come from standard output.
  text = runCommand(std::string(GALVORIN_DRIVER) + " --version 2>/dev/null", &status);
  ASSERT_NE(status, -1);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(text, "galvorin-genomics-201808.05\n");
}

}  // namespace
}  // namespace galvorin
