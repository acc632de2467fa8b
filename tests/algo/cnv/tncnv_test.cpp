// TNcnv through the driver: option and prepare errors with their texts, the site test
// as a table, the counting rules on a hand-made pileup, and the het-site files of a
// seeded tumor/normal pair (planted LOH and gain) against a samtools mpileup recount.
#include "algo/cnv/tncnv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/driver_run.h"
#include "support/read_fixtures.h"
#include "support/run_child.h"
#include "support/temp_dir.h"

namespace galvorin {
namespace cnv {
namespace {

using testing_driver::DriverRun;
using testing_driver::runDriver;
using testing_support::readFile;
using testing_support::runCommand;
using testing_support::TempDir;

// The seeded tumor/normal pair (2 x 60 kb, 15x per haplotype, 40 targets) under `d`:
// LOH on chr1 [20000, 40000), a gain of one haplotype on chr2 [20000, 40000).
void makeSeededPair(const std::string& d) {
  int status = 0;
  const std::string made = runCommand(std::string("bash ") + GALVORIN_SOURCE_DIR + "/scripts/data/make_tncnv_pair.sh " + d +
                                          " 81 60000 15 40 2>&1",
                                      &status);
  ASSERT_EQ(status, 0) << made;
}

TEST(TNcnvSiteTest, Cases) {
  const HetThresholds defaults;
  HetThresholds pOne;
  pOne.pThresh = 1;
  struct Case {
    BaseCounts counts;  // A C G T N
    char ref;
    bool test;
    const HetThresholds* t;
    std::pair<int32_t, int32_t> want;
  };
  const Case cases[] = {
      {{10, 10, 0, 0, 0}, 'A', true, &defaults, {10, 10}},
      {{10, 10, 0, 0, 0}, 'c', true, &defaults, {10, 10}},
      {{20, 0, 0, 0, 0}, 'A', true, &pOne, {0, 0}},       // all on one base: never het
      {{0, 20, 0, 0, 0}, 'A', false, &defaults, {0, 20}},  // tumor: no test
      {{14, 0, 0, 0, 0}, 'A', false, &defaults, {0, 0}},   // depth 14 < 15
      {{7, 7, 0, 0, 1}, 'A', true, &defaults, {7, 7}},     // N counts towards the depth
      {{7, 7, 0, 0, 1}, 'N', true, &defaults, {1, 13}},    // ref N: the N slot is ref
      {{15, 5, 0, 0, 0}, 'A', true, &defaults, {0, 0}},    // 2 P(X <= 5) = 0.041
      {{14, 6, 0, 0, 0}, 'A', true, &defaults, {14, 6}},   // 2 P(X <= 6) = 0.115
      {{11, 9, 0, 0, 0}, 'A', true, &pOne, {0, 0}},        // m > d / 2: p < 1
      {{10, 10, 0, 0, 0}, 'A', true, &pOne, {10, 10}},     // m = d / 2: p > 1
      {{8, 6, 6, 0, 0}, 'G', true, &pOne, {6, 14}},
      {{0, 0, 0, 0, 20}, 'A', true, &defaults, {0, 0}},    // m = 0
  };
  for (const Case& c : cases)
    EXPECT_EQ(siteTest(c.counts, c.ref, c.test, *c.t), c.want)
        << c.counts[0] << " " << c.counts[1] << " " << c.counts[2] << " " << c.ref;
}

// A reference of `length` A bases on chr1 (with its index).
std::string writeAllA(const TempDir& dir, int length) {
  std::string fa = ">chr1\n";
  for (int i = 0; i < length; ++i) fa += i % 60 == 59 || i == length - 1 ? "A\n" : "A";
  dir.write("ref.fa.fai", "chr1\t" + std::to_string(length) + "\t6\t60\t61\n");
  return dir.write("ref.fa", fa);
}

std::string samLine(const std::string& name, int flag, int pos1, int mapq, const std::string& cigar,
                    const std::string& seq, const std::string& qual, const std::string& rg) {
  std::ostringstream o;
  o << name << '\t' << flag << "\tchr1\t" << pos1 << '\t' << mapq << '\t' << cigar << "\t*\t0\t0\t" << seq << '\t'
    << qual << "\tRG:Z:" << rg << '\n';
  return o.str();
}

// 20 bases over 1-based 51..70 with `at61` at 61.
std::string seq20(char at61) {
  std::string s(20, 'A');
  s[10] = at61;
  return s;
}

struct SmallPair {
  TempDir dir;
  std::string ref = writeAllA(dir, 1000);
  std::string bed = dir.write("t.bed", "chr1\t55\t70\tt1\nchr1\t500\t600\tt2\n");
  std::string tn = dir.write("T.tn.tsv", "contig\tstart\tstop\tname\tX\tT\nchr1\t56\t70\tt1\t0.5\t0.25\n"
                                          "chr1\t501\t600\tt2\t0.5\t0.125\n");
  std::string seg = dir.write("T.seg",
                              "Sample\tChromosome\tStart\tEnd\tNum_Probes\tSegment_Mean\tSegment_Call\n"
                              "# a comment\nT\tchr1\t56\t70\t1\t1.100000\t0\n  T\tchr1\t501\t600\t1\t0.900000\t-  \n");
  std::string normal, tumorA, tumorB;
  SmallPair() {
    const std::string q(20, 'I');
    std::string n = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:1000\n@RG\tID:n\tSM:N\n";
    for (int i = 0; i < 10; ++i) n += samLine("a" + std::to_string(i), 0, 51, 60, "20M", seq20('A'), q, "n");
    for (int i = 0; i < 10; ++i) n += samLine("c" + std::to_string(i), 0, 51, 60, "20M", seq20('C'), q, "n");
    n += samLine("lowmq", 0, 51, 29, "20M", seq20('G'), q, "n");
    std::string lowq = q;
    lowq[10] = '4';  // quality 19
    n += samLine("lowbq", 0, 51, 60, "20M", seq20('G'), lowq, "n");
    n += samLine("dup", 1024, 51, 60, "20M", seq20('G'), q, "n");
    n += samLine("secondary", 256, 51, 60, "20M", seq20('G'), q, "n");
    n += samLine("supplementary", 2048, 51, 60, "20M", seq20('G'), q, "n");
    n += samLine("deletion", 0, 51, 60, "10M5D10M", std::string(20, 'G').replace(0, 10, 10, 'A'), q, "n");
    n += samLine("clipped", 0, 57, 60, "4M16S", "AAAA" + std::string(16, 'G'), q, "n");
    normal = testing_reads::writeSamAsBam(dir.path(), "normal", n);
    // The tumor in two inputs with one sample name: 15 A and 5 C at 61.
    std::string a = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:1000\n@RG\tID:t1\tSM:T\n";
    std::string b = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:1000\n@RG\tID:t2\tSM:T\n";
    for (int i = 0; i < 10; ++i) a += samLine("ta" + std::to_string(i), 0, 51, 60, "20M", seq20('A'), q, "t1");
    for (int i = 0; i < 5; ++i) b += samLine("tb" + std::to_string(i), 0, 51, 60, "20M", seq20('A'), q, "t2");
    for (int i = 0; i < 5; ++i) b += samLine("tc" + std::to_string(i), 0, 51, 60, "20M", seq20('C'), q, "t2");
    tumorA = testing_reads::writeSamAsBam(dir.path(), "tumorA", a);
    tumorB = testing_reads::writeSamAsBam(dir.path(), "tumorB", b);
  }
  std::vector<std::string> args(const std::vector<std::string>& algoArgs, bool reads = true) const {
    std::vector<std::string> v = {"-r", ref, "--interval", bed};
    if (reads) v.insert(v.end(), {"-i", tumorA, "-i", tumorB, "-i", normal});
    v.insert(v.end(), {"--algo", "TNcnv"});
    v.insert(v.end(), algoArgs.begin(), algoArgs.end());
    return v;
  }
  std::vector<std::string> full(const std::string& out) const {
    return {"--tumor_sample", "T", "--normal_sample", "N", "--tan_normal", tn, "--cnv", seg, out};
  }
};

TEST(TNcnv, CountingRulesOnAHandMadePileup) {
  SmallPair s;
  const std::string out = s.dir.file("tn");
  DriverRun r = runDriver(s.args(s.full(out)));
  ASSERT_EQ(r.status, 0) << r.err;
  // Only 61 is het in the normal; every filtered read would have added a G there.
  EXPECT_EQ(readFile(out + "_normal.het"), "CONTIG\tPOSITION\tREF_COUNT\tALT_COUNT\nchr1\t61\t10\t10\n");
  EXPECT_EQ(readFile(out + "_tumor.het"), "chr1\t61\t15\t5\n");

  // A depth threshold above every position's depth (20 counted bases at 61) leaves no
  // site: the run stops there, naming the normal sample and the thresholds.
  const std::string out2 = s.dir.file("tn2");
  std::vector<std::string> a = s.full(out2);
  a.insert(a.begin(), {"--min_raw_reads", "21"});
  DriverRun r2 = runDriver(s.args(a));
  ASSERT_NE(r2.status, 0);
  EXPECT_NE(r2.err.find("no heterozygous site of the normal sample N passed the thresholds (min_raw_reads 21"),
            std::string::npos)
      << r2.err;
}

TEST(TNcnv, OptionAndPrepareErrors) {
  SmallPair s;
  const std::string out = s.dir.file("tn");
  const std::string het = s.dir.write("tumor.het", "chr1\t61\t15\t5\n");
  const std::string badHet = s.dir.write("bad.het", "chr1\t0\t15\t5\n");
  const std::string tnNoT = s.dir.write("X.tn.tsv", "contig\tstart\tstop\tname\tX\nchr1\t56\t70\tt1\t0.5\n");
  const std::string segX = s.dir.write("X.seg", "X\tchr1\t56\t70\t1\t1.1\t0\n");
  // One nan in the tangent values would turn every copy ratio to nan.
  const std::string tnNan = s.dir.write("nan.tn.tsv", "contig\tstart\tstop\tname\tX\tT\nchr1\t56\t70\tt1\tnan\t0.25\n");
  const std::string nanMessage =
      "Invalid value in the input file: not a finite number.\nError context: file " + tnNan + ", line 2";
  struct Case {
    std::vector<std::string> algo;
    bool reads;
    const char* message;
  };
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> v = extra;
    for (const std::string& x : s.full(out)) v.push_back(x);
    return v;
  };
  const Case cases[] = {
      {{"--tumor_sample", "T", "--normal_sample", "N", "--tan_normal", s.tn, "--cnv", s.seg}, true,
       "TNcnv: missing output file"},
      {with({"extra"}), true, "TNcnv: extra argument after output"},
      {with({"--pThresh", "1.5"}), true, "pThresh should be between 0 and 1."},
      {with({"--pThresh", "abc"}), true, "TNcnv: Invalid pThresh value abc."},
      {with({"--min_map_qual", "x3"}), false, "TNcnv: Invalid min_map_qual value x3."},
      {with({"--max_snp_iter", "0"}), true, "Maximum SNP segmentation iteration has to be positive."},
      {with({"--min_snp_width", "0"}), true, "Minimum SNP segmentation width has to be between 2 and 5."},
      {with({"--min_snp_width", "6"}), true, "Minimum SNP segmentation width has to be between 2 and 5."},
      {with({"--bogus", "1"}), true, "TNcnv: invalid option"},
      {with({"--tan_normal", s.dir.file("none.tsv")}), true, "none.tsv"},
      {with({"--tan_normal", tnNan}), true, nanMessage.c_str()},
      {{"--normal_sample", "N", "--tan_normal", s.tn, "--cnv", s.seg, out}, true,
       "TNcnv: required to specify tumor and normal sample name."},
      {{"--tumor_sample", "T", "--normal_sample", "N", "--cnv", s.seg, out}, true,
       "TNcnv: missing tangent normal input file"},
      {{"--tumor_sample", "T", "--normal_sample", "N", "--tan_normal", s.tn, out}, true,
       "TNcnv: missing CNV variant call input file"},
      {{"--tumor_sample", "T", "--normal_sample", "N", "--tan_normal", tnNoT, "--cnv", s.seg, out}, true,
       "TNcnv: Tumor sample is not found in the tangent norm input file."},
      {{"--tumor_sample", "T", "--normal_sample", "N", "--tan_normal", s.tn, "--cnv", s.dir.file("no.seg"), out},
       true, "Failed to open file segment file."},
      {{"--tumor_sample", "X", "--normal_sample", "N", "--tan_normal", tnNoT, "--cnv", segX, out}, true,
       "Tumor sample not found in the input BAM file.\nTNcnv: X is no SM of the inputs' read groups (SM N, T); "
       "samples are told apart by the SM of their read groups"},
      {{"--tumor_sample", "T", "--normal_sample", "Q", "--tan_normal", s.tn, "--cnv", s.seg, out}, true,
       "Normal sample not found in the input BAM file.\nTNcnv: Q is no SM of the inputs' read groups (SM N, T); "
       "samples are told apart by the SM of their read groups"},
      {s.full(out), false,
       "Failed to specify input tumor HET pileup file, with no tumor/normal BAM input files."},
      {with({"--tumor_het", badHet}), false, "Ill-formed tumor pileup file: position 0"},
  };
  // Segment tables that do not fit the tumor's targets.
  const std::string h = "Sample\tChromosome\tStart\tEnd\tNum_Probes\tSegment_Mean\tSegment_Call\n";
  const std::pair<const char*, const char*> tables[] = {
      {"T\tchr1\t56\t70\t1\t1.1\n", "CNV result file BAD is ill-formed."},
      {"T\tchr1\t56\t70\t1\t1.1\t0\n\n", "CNV result file BAD is ill-formed."},
      {"N\tchr1\t56\t70\t1\t1.1\t0\n", "Sample name of the CNV result file does not match."},
      {"T\tchr1\t57\t70\t1\t1.1\t0\n", "Interval list contig/start/end locus does not match"},
      {"T\tchr1\t0\t70\t1\t1.1\t0\n", "Interval list contig/start/end locus does not match"},
      {"T\tchr2\t56\t70\t1\t1.1\t0\n", "Interval list contig/start/end locus does not match"},
      {"T\tchr1\t56\t600\t1\t1.1\t0\n", "Interval list contig/start/end locus does not match"},
      {"T\tchr1\t56\t70\t0\t1.1\t0\n", "Interval list contig/start/end locus does not match"},
      {"T\tchr1\t56\t600\t3\t1.1\t0\n", "Interval list contig/start/end locus does not match"},
      {"T\tchr1\t56\t70\t-1\t1.1\t0\n", "Interval list contig/start/end locus does not match"},
  };
  for (const auto& [table, pattern] : tables) {
    const std::string bad = s.dir.write("bad.seg", h + table);
    std::string message = pattern;
    if (message.find("BAD") != std::string::npos) message.replace(message.find("BAD"), 3, bad);
    DriverRun r = runDriver(s.args({"--tumor_sample", "T", "--normal_sample", "N", "--tan_normal", s.tn, "--cnv", bad,
                                    out}));
    EXPECT_NE(r.status, 0) << table;
    EXPECT_NE(r.err.find(message), std::string::npos) << "want: " << message << "\ngot: " << r.err;
  }
  for (const Case& c : cases) {
    DriverRun r = runDriver(s.args(c.algo, c.reads));
    EXPECT_NE(r.status, 0) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << "want: " << c.message << "\ngot: " << r.err;
  }
  // No reference; no interval list.
  DriverRun noRef = runDriver({"-i", s.normal, "--interval", s.bed, "--algo", "TNcnv", "--tumor_sample", "T",
                               "--normal_sample", "N", "--tan_normal", s.tn, "--cnv", s.seg, out});
  EXPECT_NE(noRef.err.find("TNcnv: missing reference"), std::string::npos) << noRef.err;
  DriverRun noBed = runDriver({"-r", s.ref, "-i", s.normal, "--algo", "TNcnv", "--tumor_sample", "T",
                               "--normal_sample", "N", "--tan_normal", s.tn, "--cnv", s.seg, out});
  EXPECT_NE(noBed.err.find("TNcnv: missing interval list or bed file."), std::string::npos) << noBed.err;

  // Without reads the tumor het file is read back and no het file is written; one
  // segment over both targets passes prepare (the empty het file then stops the run).
  const std::string whole = s.dir.write("whole.seg", h + "T\tchr1\t56\t600\t2\t1.1\t+\n");
  const std::string empty = s.dir.write("empty.het", "CONTIG\tPOSITION\tREF_COUNT\tALT_COUNT\n");
  DriverRun fromFile = runDriver(s.args({"--tumor_sample", "T", "--normal_sample", "N", "--tan_normal", s.tn, "--cnv",
                                         whole, "--tumor_het", empty, out},
                                        false));
  EXPECT_NE(fromFile.status, 0);
  EXPECT_NE(fromFile.err.find("TNcnv: the tumor het-site file " + empty + " holds no site."), std::string::npos)
      << fromFile.err;
  EXPECT_FALSE(std::ifstream(out + "_normal.het").good());
  EXPECT_FALSE(std::ifstream(out + "_tumor.het").good());
}

// The model's tables are named after the output (<out>.seg, .af.param, .cr.param): one
// that is an input of the run is refused before anything is read or written, and the
// input keeps its bytes.
TEST(TNcnv, TablesNamedAfterTheOutputMayNotBeInputs) {
  SmallPair s;
  const std::string param = s.dir.write("tn.cr.param", "contig\tstart\tstop\tname\tX\tT\n"
                                                      "chr1\t56\t70\tt1\t0.5\t0.25\nchr1\t501\t600\tt2\t0.5\t0.125\n");
  struct Row {
    std::string tan, cnv, out, input;
  } rows[] = {
      {s.tn, s.seg, s.dir.file("T"), s.seg},
      {param, s.seg, s.dir.file("tn"), param},
  };
  for (const Row& row : rows) {
    const std::string before = readFile(row.input);
    DriverRun r = runDriver(s.args({"--tumor_sample", "T", "--normal_sample", "N", "--tan_normal", row.tan, "--cnv",
                                    row.cnv, row.out}));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("Output file " + row.input + " is the input file " + row.input +
                         "; refusing to overwrite an input"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(readFile(row.input), before) << row.input;
    EXPECT_FALSE(std::ifstream(row.out + "_normal.het").good()) << row.out;
  }
}

// The tangent targets in reference order: a contig's first run of rows only, contigs
// the reference lacks left out; the segment table is checked against that order.
TEST(TNcnv, TangentTargetsInReferenceOrder) {
  TempDir dir;
  std::string fa, fai;
  long offset = 0;
  for (const char* name : {"chr1", "chr2"}) {
    const std::string head = std::string(">") + name + "\n";
    fai += std::string(name) + "\t1000\t" + std::to_string(offset + static_cast<long>(head.size())) + "\t1000\t1001\n";
    fa += head + std::string(1000, 'A') + "\n";
    offset = static_cast<long>(fa.size());
  }
  const std::string ref = dir.write("ref.fa", fa);
  dir.write("ref.fa.fai", fai);
  const std::string bed = dir.write("t.bed", "chr1\t10\t20\ta\n");
  // Rows of chr2, chr1, a contig the reference lacks, and later runs of both.
  const std::string tnv = dir.write("V.tn.tsv",
                                    "contig\tstart\tstop\tname\tT\nchr2\t101\t200\tc\t1\nchr1\t11\t20\ta\t2\n"
                                    "chr1\t31\t40\tb\t3\nchrX\t1\t10\tx\t4\nchr2\t301\t400\td\t5\n"
                                    "chr1\t501\t600\te\t6\n");
  const std::string h = "Sample\tChromosome\tStart\tEnd\tNum_Probes\tSegment_Mean\tSegment_Call\n";
  // No site: a table that fits gets as far as finish and stops there.
  const std::string het = dir.write("t.het", "#\n");
  auto run = [&](const std::string& table) {
    return runDriver({"-r", ref, "--interval", bed, "--algo", "TNcnv", "--tumor_sample", "T", "--normal_sample", "N",
                      "--tan_normal", tnv, "--cnv", dir.write("T.seg", h + table), "--tumor_het", het,
                      dir.file("o")});
  };
  // a, b (chr1's first run), then c (chr2's first run): e, d and x are left out.
  const DriverRun fits = run("T\tchr1\t11\t40\t2\t1\t0\nT\tchr2\t101\t200\t1\t1\t0\n");
  EXPECT_NE(fits.err.find("holds no site."), std::string::npos) << fits.err;
  for (const char* table : {"T\tchr1\t11\t40\t2\t1\t0\nT\tchr2\t101\t200\t1\t1\t0\nT\tchr1\t501\t600\t1\t1\t0\n",
                            "T\tchr2\t101\t200\t1\t1\t0\n", "T\tchr1\t11\t600\t3\t1\t0\n"}) {
    DriverRun r = run(table);
    EXPECT_NE(r.status, 0) << table;
    EXPECT_NE(r.err.find("Interval list contig/start/end locus does not match"), std::string::npos) << r.err;
  }
}

TEST(TNcnv, HelpMode) {
  RunContext context;
  context.mode = kModeHelp;
  char name[] = "TNcnv";
  char* argv[] = {name, nullptr};
  testing::internal::CaptureStderr();
  TNcnv algo(&context, 1, argv);
  const std::string usage = testing::internal::GetCapturedStderr();
  EXPECT_NE(algo.supportedModes() & (1u << kModeHelp), 0u);
  EXPECT_EQ(usage.rfind("Usage for TNcnv: \n      driver -r reference.fasta -i input.bam [driver_options] \\\n"
                        "         --algo TNcnv [algo_options] output.tsv\nOptions for TNcnv:\n",
                        0),
            0u)
      << usage;
  for (const char* text : {"Tumor pileup file.", "p-value threshold for binomial test for heterozygous",
                           "Number of 95% credible interval widths to use for allele"})
    EXPECT_NE(usage.find(text), std::string::npos) << text;
  EXPECT_EQ(usage.find("read_flag_mask"), std::string::npos);
}

// The seeded pair: het files equal to a samtools mpileup recount, whatever the thread
// count and step size; the LOH shows as one-sided tumor fractions.
TEST(TNcnv, HetSitesEqualAnMpileupRecount) {
  TempDir dir;
  const std::string d = dir.path() + "/pair";
  int status = 0;
  ASSERT_NO_FATAL_FAILURE(makeSeededPair(d));
  // The tangent file and a segment table of one neutral segment per contig.
  std::string tn = "contig\tstart\tstop\tname\tT\n";
  std::string table = "Sample\tChromosome\tStart\tEnd\tNum_Probes\tSegment_Mean\tSegment_Call\n";
  {
    std::ifstream bed(d + "/t.bed");
    std::string c, name, open;
    long a, b, first = 0, last = 0, count = 0;
    auto close = [&]() {
      if (count) table += "T\t" + open + "\t" + std::to_string(first + 1) + "\t" + std::to_string(last) + "\t" +
                          std::to_string(count) + "\t1.000000\t0\n";
    };
    while (bed >> c >> a >> b >> name) {
      tn += c + "\t" + std::to_string(a + 1) + "\t" + std::to_string(b) + "\t" + name + "\t0.1\n";
      if (c != open) {
        close();
        open = c;
        first = a;
        count = 0;
      }
      last = b;
      ++count;
    }
    close();
  }
  const std::string tnPath = dir.write("T.seg.tn.tsv", tn);
  const std::string seg = dir.write("T.seg", table);
  const std::string rc = runCommand("/usr/bin/python3 " + std::string(GALVORIN_SOURCE_DIR) +
                                        "/tests/algo/cnv/het_recount.py " + d + "/ref.fa " + d + "/t.bed " + d +
                                        "/T.bam " + d + "/N.bam " + dir.path() + "/rc 2>&1",
                                    &status);
  ASSERT_EQ(status, 0) << rc;
  const std::string wantNormal = readFile(dir.path() + "/rc_normal.het");
  const std::string wantTumor = readFile(dir.path() + "/rc_tumor.het");
  ASSERT_GT(std::count(wantNormal.begin(), wantNormal.end(), '\n'), 150);
  // The read runs at several thread counts and step cuts, and a run on the tumor file
  // alone, one after another: each run is a forked child, and forking while other
  // threads of this process fork too can leave a child waiting forever on a lock that
  // was held at the fork (seen under the sanitizers' allocator).
  const std::vector<std::vector<std::string>> threads = {
      {"-t", "1"}, {"-t", "8"}, {"-t", "3", "--traverse_param", "7000/300"}};
  auto common = [&](std::vector<std::string> v, const std::string& out, const std::string& tumorHet = "") {
    v.insert(v.end(), {"-r", d + "/ref.fa", "--interval", d + "/t.bed", "--algo", "TNcnv", "--tumor_sample", "T",
                       "--normal_sample", "N", "--tan_normal", tnPath, "--cnv", seg, "--debug", "1"});
    if (!tumorHet.empty()) v.insert(v.end(), {"--tumor_het", tumorHet});
    v.push_back(out);
    return v;
  };
  std::vector<DriverRun> done;
  for (const std::vector<std::string>& t : threads) {
    std::vector<std::string> v = t;
    v.insert(v.end(), {"-i", d + "/T.bam", "-i", d + "/N.bam"});
    done.push_back(runDriver(common(v, dir.path() + "/tn" + t[1])));
  }
  // The tumor file of a run that wrote it exactly as the recount did.
  const std::string tumorFile = dir.write("given_tumor.het", wantTumor);
  done.push_back(runDriver(common({}, dir.path() + "/fromfile", tumorFile)));
  // The SNP segments as listed at debug level 1.
  auto listing = [](const std::string& err) {
    const size_t a = err.find("SNP segmentation result:\n"), b = err.find("Number of SNP segments:");
    return a == std::string::npos || b == std::string::npos ? std::string() : err.substr(a, b - a);
  };
  for (size_t i = 0; i < threads.size(); ++i) {
    const std::string out = dir.path() + "/tn" + threads[i][1];
    ASSERT_EQ(done[i].status, 0) << done[i].err;
    EXPECT_EQ(readFile(out + "_normal.het"), wantNormal) << threads[i][1];
    EXPECT_EQ(readFile(out + "_tumor.het"), wantTumor) << threads[i][1];
    EXPECT_EQ(listing(done[i].err), listing(done[0].err)) << threads[i][1];
  }
  ASSERT_EQ(done.back().status, 0) << done.back().err;
  const std::string segments = listing(done[0].err);
  ASSERT_FALSE(segments.empty()) << done[0].err;
  EXPECT_EQ(listing(done.back().err), segments);
  // The planted LOH bounds (chr1 20000 and 40000) are SNP segment bounds, within the
  // spacing of the sites around them.
  bool lohStart = false, lohEnd = false;
  std::istringstream lines(segments.substr(segments.find('\n') + 1));
  for (std::string line; std::getline(lines, line);) {
    char contig[32];
    unsigned index, from, to;
    ASSERT_EQ(std::sscanf(line.c_str(), "%u: %31s %u -> %u", &index, contig, &from, &to), 4) << line;
    if (std::string(contig) != "chr1") continue;
    lohStart = lohStart || (from > 17000 && from < 23000);
    lohEnd = lohEnd || (to > 37000 && to < 43000);
  }
  EXPECT_TRUE(lohStart) << segments;
  EXPECT_TRUE(lohEnd) << segments;
  // The tumor file reads back to the sites it was written from (0-based again).
  const std::vector<HetSite> back = readTumorHetFile(dir.path() + "/tn1_tumor.het");
  ASSERT_EQ(static_cast<long>(back.size()), std::count(wantTumor.begin(), wantTumor.end(), '\n'));
  std::ostringstream rewritten;
  for (const HetSite& h : back)
    rewritten << h.contig << '\t' << h.position + 1 << '\t' << h.refCount << '\t' << h.altCount << '\n';
  EXPECT_EQ(rewritten.str(), wantTumor);
  // Inside the LOH region (chr1 [20000, 40000)) the tumor's minor fraction is near 0;
  // outside it, near one half.
  std::istringstream in(wantTumor);
  std::string c;
  long pos, ref, alt;
  double lohSum = 0, otherSum = 0;
  int loh = 0, other = 0;
  while (in >> c >> pos >> ref >> alt) {
    const double f = std::min(ref, alt) / static_cast<double>(ref + alt);
    if (c == "chr1" && pos > 20000 + 300 && pos <= 40000 - 300) {
      lohSum += f;
      ++loh;
    } else if (c == "chr1") {
      otherSum += f;
      ++other;
    }
  }
  ASSERT_GT(loh, 20);
  ASSERT_GT(other, 20);
  EXPECT_LT(lohSum / loh, 0.05);
  EXPECT_GT(otherSum / other, 0.35);
}

// The whole model on the seeded pair, with copy ratios measured from the pair's own
// depths: the planted LOH and gain show in the segment posteriors, the thread count
// leaves the three outputs unchanged, and a copy-ratio chain that keeps nothing ends
// the run with no outputs.
TEST(TNcnv, ModelsAndOutputsOnTheSeededPair) {
  TempDir dir;
  const std::string d = dir.path() + "/pair";
  int status = 0;
  ASSERT_NO_FATAL_FAILURE(makeSeededPair(d));
  // Per-target log2 of tumor over normal depth, each normalised by its total.
  const std::string cov = runCommand("samtools bedcov " + d + "/t.bed " + d + "/T.bam " + d + "/N.bam", &status);
  ASSERT_EQ(status, 0) << cov;
  struct Row {
    std::string contig, name;
    long start, end;
    double tumor, normal;
  };
  std::vector<Row> rows;
  double tumorSum = 0, normalSum = 0;
  {
    std::istringstream in(cov);
    Row r;
    while (in >> r.contig >> r.start >> r.end >> r.name >> r.tumor >> r.normal) {
      rows.push_back(r);
      tumorSum += r.tumor;
      normalSum += r.normal;
    }
  }
  ASSERT_EQ(rows.size(), 40u) << cov;
  std::string tn = "contig\tstart\tstop\tname\tT\n";
  std::string table = "Sample\tChromosome\tStart\tEnd\tNum_Probes\tSegment_Mean\tSegment_Call\n";
  for (const Row& r : rows) {
    char value[64];
    std::snprintf(value, sizeof value, "%.6f", std::log2((r.tumor / tumorSum) / (r.normal / normalSum)));
    tn += r.contig + "\t" + std::to_string(r.start + 1) + "\t" + std::to_string(r.end) + "\t" + r.name + "\t" + value +
          "\n";
  }
  // One neutral copy-ratio segment per contig: the breaks must come from the sites.
  for (const std::string c : {"chr1", "chr2"}) {
    long first = -1, last = 0, count = 0;
    for (const Row& r : rows)
      if (r.contig == c) {
        if (first < 0) first = r.start;
        last = r.end;
        ++count;
      }
    table += "T\t" + c + "\t" + std::to_string(first + 1) + "\t" + std::to_string(last) + "\t" +
             std::to_string(count) + "\t1.000000\t0\n";
  }
  const std::string tnPath = dir.write("T.seg.tn.tsv", tn);
  const std::string seg = dir.write("T.seg", table);
  auto args = [&](const std::string& threads, std::vector<std::string> algo, const std::string& out) {
    std::vector<std::string> v = {"-t", threads, "-r", d + "/ref.fa", "-i", d + "/T.bam", "-i", d + "/N.bam",
                                  "--interval", d + "/t.bed", "--algo", "TNcnv", "--tumor_sample", "T",
                                  "--normal_sample", "N", "--tan_normal", tnPath, "--cnv", seg};
    v.insert(v.end(), algo.begin(), algo.end());
    v.push_back(out);
    return v;
  };
  const std::string one = dir.path() + "/tn1", eight = dir.path() + "/tn8", none = dir.path() + "/none";
  // One after another: each run is a forked child (see the het-site test).
  std::vector<DriverRun> done;
  done.push_back(runDriver(args("1", {}, one)));
  done.push_back(runDriver(args("8", {}, eight)));
  done.push_back(runDriver(args("8", {"--num_copyratio_samples", "1"}, none)));
  ASSERT_EQ(done[0].status, 0) << done[0].err;
  ASSERT_EQ(done[1].status, 0) << done[1].err;
  EXPECT_EQ(done[1].err.find("not part of this build"), std::string::npos) << done[1].err;

  std::string posterior;
  for (const char* p : {"Mode", "Lo", "Hi", "10", "20", "30", "40", "50", "60", "70", "80", "90"})
    posterior += std::string("\tPost_") + p;
  std::string segHeader = "Sample\tChromosome\tStart\tEnd\tNum_Targets\tNum_SNPs";
  for (const char* p : {"Mode", "Lo", "Hi", "10", "20", "30", "40", "50", "60", "70", "80", "90"})
    segHeader += std::string("\tSegment_Mean_Post_") + p;
  for (const char* p : {"Mode", "Lo", "Hi", "10", "20", "30", "40", "50", "60", "70", "80", "90"})
    segHeader += std::string("\tMAF_Post_") + p;
  auto firstColumns = [](const std::string& text) {
    std::string out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out += line.substr(0, line.find('\t')) + "\n";
    return out;
  };
  for (const std::string& out : {one, eight}) {
    const std::string segText = readFile(out + ".seg");
    EXPECT_EQ(segText.substr(0, segText.find('\n')), segHeader) << out;
    const std::string af = readFile(out + ".af.param"), cr = readFile(out + ".cr.param");
    EXPECT_EQ(af.substr(0, af.find('\n')), "Parameter" + posterior) << out;
    EXPECT_EQ(cr.substr(0, cr.find('\n')), "Parameter" + posterior) << out;
    EXPECT_EQ(firstColumns(af), "Parameter\nMEAN_BIAS\nBIAS_VARIANCE\nOUTLIER_PROBABILITY\n") << out;
    EXPECT_EQ(firstColumns(cr), "Parameter\nVARIANCE\nOUTLIER_PROBABILITY\n") << out;
  }
  for (const char* suffix : {".seg", ".af.param", ".cr.param"})
    EXPECT_EQ(readFile(one + suffix), readFile(eight + suffix)) << suffix;

  // The segment rows: contig, bounds, copy-ratio mode/lo/hi, minor-fraction mode/lo/hi.
  struct Segment {
    std::string contig;
    long start, end;
    double crMode, crLo, crHi, mafMode, mafLo, mafHi;
  };
  std::vector<Segment> segments;
  {
    std::istringstream in(readFile(eight + ".seg"));
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::vector<std::string> f;
      std::istringstream fields(line);
      for (std::string x; std::getline(fields, x, '\t');) f.push_back(x);
      ASSERT_EQ(f.size(), 30u) << line;
      segments.push_back(Segment{f[1], std::stol(f[2]), std::stol(f[3]), std::stod(f[6]), std::stod(f[7]),
                                 std::stod(f[8]), std::stod(f[18]), std::stod(f[19]), std::stod(f[20])});
    }
  }
  const std::string listing = readFile(eight + ".seg");
  // The planted LOH, chr1 [20000, 40000), within the site spacing.
  auto planted = [](const Segment& s) { return s.start > 17000 && s.start < 23000 && s.end > 37000 && s.end < 43000; };
  int loh = -1, gain = -1;
  for (size_t i = 0; i < segments.size(); ++i) {
    if (segments[i].contig == "chr1" && planted(segments[i])) loh = static_cast<int>(i);
    if (segments[i].contig == "chr2" && segments[i].start > 17000 && segments[i].start < 23000) {
      gain = static_cast<int>(i);
    }
  }
  ASSERT_GE(loh, 0) << listing;
  ASSERT_GE(gain, 0) << listing;
  EXPECT_LT(segments[loh].mafMode, 0.05) << listing;
  EXPECT_LT(segments[loh].mafHi, 0.25) << listing;
  for (size_t i = 0; i < segments.size(); ++i) {
    const Segment& s = segments[i];
    if (s.contig == "chr1" && static_cast<int>(i) != loh) {
      EXPECT_GT(s.mafMode, 0.35) << listing;
      EXPECT_GT(s.mafLo, segments[loh].mafHi) << listing;
    }
    // A 2:1 gain: copy ratio up by about log2(3/2), minor fraction near 1/3.
    if (s.contig == "chr2" && static_cast<int>(i) != gain) {
      EXPECT_GT(segments[gain].crLo, s.crHi) << listing;
    }
  }
  EXPECT_GT(segments[gain].crMode, 0.3) << listing;
  EXPECT_LT(segments[gain].mafHi, 0.45) << listing;

  // One copy-ratio sample keeps nothing: the summaries fail and no output is left.
  EXPECT_NE(done[2].status, 0);
  EXPECT_NE(done[2].err.find("Cannot get posterior for zero-length dataset."), std::string::npos) << done[2].err;
  for (const char* suffix : {".seg", ".af.param", ".cr.param", "_normal.het", "_tumor.het"})
    EXPECT_FALSE(std::ifstream(none + suffix).good()) << suffix;
}

}  // namespace
}  // namespace cnv
}  // namespace galvorin
