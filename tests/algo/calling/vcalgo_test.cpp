/*
 * Checks the options, VCF headers and merging of partial files that variant callers share. The
 * first tests call helpers directly with tables of inputs. The fixture tests write a small
 * reference, and a BAM where samples matter, then run a driver with a test algorithm and judge its
 * exit status, error text and the header lines picked by prefix. The merge tests write the same
 * records as one whole file and as consecutive parts, so the whole file is the expected answer.
 * Tests that cannot do without an outside tool skip when it is missing.
 */
#include "algo/calling/vcalgo.h"

#include <gtest/gtest.h>

#include <climits>
#include <list>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "readdata/vcf/vcf_record.h"
#include "algo/calling/model_file.h"
#include "support/driver_run.h"
#include "support/model_keys.h"
#include "support/read_fixtures.h"
#include "support/error_text.h"
#include "support/test_caller.h"
#include "support/vcf_io_sim.h"
#include "support/vcf_test_util.h"

namespace galvorin {
namespace {

using testing_driver::DriverRun;
using testing_driver::runDriver;
using vcftest::TempDir;

// A path that contains two known names gives one answer: "hg19_or_hg38.fa" is hg19. A path with
// none, or an empty path, gives the text "unknown" and not a null pointer.
TEST(VariantCallAlgoTest, GuessAssemblyFromReferencePath) {
  struct Case {
    const char* path;
    const char* want;
  } cases[] = {
      {"/ref/hg18.fa", "hg18"},          {"/ref/ucsc.hg19.fasta", "hg19"}, {"/ref/b36.fa", "b36"},
      {"/ref/human_g1k_b37.fa", "b37"}, {"/ref/hs37d5_v37.fa", "b37"},    {"/ref/Homo_sapiens_hg38.fa", "hg38"},
      {"/ref/GRCh38.fa", "hg38"},        {"/ref/hg19_or_hg38.fa", "hg19"},   {"/ref/mouse.fa", "unknown"},
      {"", "unknown"},
  };
  for (const Case& c : cases) EXPECT_STREQ(guessAssembly(c.path), c.want) << c.path;
}

// A given record's REF against the reference from its start: case does not matter, N
// on either side matches, a symbolic REF says nothing, and only the bases the
// reference has are compared.
TEST(VariantCallAlgoTest, GivenRefDiffersFromTheReference) {
  struct Case {
    const char* ref;
    const char* bases;
    // Limits the comparison. With 3 available, ACGTA against ACGA agrees on ACG and does not
    // differ although the fourth bases do; against ACCA the third base already differs. A REF
    // longer than the available bases is therefore no difference in itself.
    size_t available;
    bool differs;
  } cases[] = {
      {"A", "ACGT", 4, false},   {"G", "ACGT", 4, true},    {"acg", "ACGT", 4, false}, {"ACT", "ACGT", 4, true},
      {"NCG", "ACGT", 4, false}, {"ACG", "ANGT", 4, false}, {"<DEL>", "ACGT", 4, false}, {"ACGTA", "ACGT", 4, false},
      {"ACGTA", "ACGA", 3, false}, {"ACGTA", "ACCA", 3, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(VariantCallAlgo::givenRefDiffers(c.ref, c.bases, c.available), c.differs) << c.ref << " " << c.bases;
}

// Each ALT adds a bit and the bits are combined: 1 for a single changed base, 2 for a change of
// length, 4 for several bases of equal length, 8 for an allele with a dot at either end. So C and
// AT against A give 1 + 2 = 3. An ALT that is empty or equal to REF adds nothing.
TEST(VariantCallAlgoTest, VariantTypeBitsOverTheAlts) {
  // One byte long, so it is classed by length like a one-base allele: bit 1 against A, bit 2
  // against AC.
  static const char kSym[] = {14, 0};  // <NON_REF>
  struct Case {
    const char* ref;
    std::vector<const char*> alts;
    int want;
  } cases[] = {
      {"A", {"C"}, 1},        {"A", {"AT"}, 2},      {"AT", {"A"}, 2},   {"AC", {"GT"}, 4},
      {"A", {"A"}, 0},        {"A", {""}, 0},        {"A", {".A"}, 8},   {"A", {"A."}, 8},
      {"A", {"C", "AT"}, 3},  {"AC", {"GT", "A"}, 6}, {"A", {kSym}, 1},   {"AC", {kSym}, 2},
      {"A", {}, 0},
  };
  for (const Case& c : cases) {
    Allele ref(c.ref, static_cast<int32_t>(strlen(c.ref)));
    std::vector<Allele> alts;
    for (const char* a : c.alts) alts.emplace_back(a, static_cast<int32_t>(strlen(a)));
    EXPECT_EQ(ref.variantType(alts), c.want) << c.ref << " alts " << c.alts.size();
  }
}

// Each item gives its lower bounds, with the upper end left out, and INT_MAX closes the list only
// on success. "5,10-20/5,30" gives 5, then 10 and 15, then 30. An item may start where the
// previous one ended but not before, so "1-4,3" fails. After a failure the bounds read so far stay
// in the vector, which is why callers must look at the result first.
TEST(VariantCallAlgoTest, ParseGQBands) {
  struct Case {
    const char* text;
    bool ok;
    std::vector<int> want;
  } cases[] = {
      {nullptr, true, {INT_MAX}},
      {"20", true, {20, INT_MAX}},
      {"1-5/2", true, {1, 3, INT_MAX}},
      {"5,10-20/5,30", true, {5, 10, 15, 30, INT_MAX}},
      {"1-3,2147483647", false, {1, 2}},  // N alone means N-(N+1): no room above INT_MAX
      {"10,5", false, {10}},
      {"0-10", false, {}},
      {"5-5", false, {}},
      {"5-10/0", false, {}},
      {"5-10/-1", false, {}},
      {"1-4,3", false, {1, 2, 3}},
      {"abc", false, {}},
      {"", false, {}},
  };
  for (const Case& c : cases) {
    std::vector<int> bands = {99};  // cleared first
    EXPECT_EQ(VariantCallAlgo::parseGQBands(bands, c.text), c.ok) << (c.text ? c.text : "null");
    EXPECT_EQ(bands, c.want) << (c.text ? c.text : "null");
  }
  std::vector<int> def;
  ASSERT_TRUE(VariantCallAlgo::parseGQBands(def, "1-60,60-99/10,99"));
  std::vector<int> want;
  // 1-60 gives 1 to 59, 60-99/10 gives 60, 70, 80 and 90, and the single 99 gives itself. 60
  // appears once, because the first range excludes its end.
  for (int i = 1; i <= 60; ++i) want.push_back(i);
  for (int v : {70, 80, 90, 99, INT_MAX}) want.push_back(v);
  EXPECT_EQ(def, want);
}

// Header lines of a file, and the lines whose text starts with `prefix`.
std::vector<std::string> linesWith(const std::string& text, const std::string& prefix) {
  // An empty prefix matches every line, which sampleColumns relies on. A last line without a
  // newline is still returned, and a final newline does not add an empty line.
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  return out;
}

std::vector<std::string> infoIds(const std::string& text) {
  std::vector<std::string> ids;
  // The prefix is 11 characters long and the ID runs to the next comma, so ID has to be the first
  // field of the line.
  for (const std::string& l : linesWith(text, "##INFO=<ID=")) ids.push_back(l.substr(11, l.find(',') - 11));
  return ids;
}

// bcftools and vcf-validator both accept the file (each skipped when not installed).
void expectPeersAccept(const std::string& path) {
  if (vcftest::haveTool("bcftools")) {
    int status = 0;
    // The order of the redirections matters: standard error goes to the captured output first and
    // only then is standard output discarded. The other way round both would be lost.
    std::string out = vcftest::run("bcftools view -h " + path + " 2>&1 >/dev/null", &status);
    EXPECT_EQ(status, 0) << path << ": " << out;
  }
  if (vcftest::haveTool("vcf-validator")) {
    int status = 0;
    std::string out = vcftest::run("vcf-validator " + path + " 2>&1", &status);
    EXPECT_EQ(status, 0) << path << ": " << out;
    // A zero status is not enough here: the validator must also print nothing, so its warnings
    // count as failures.
    EXPECT_EQ(out, "") << path;
  }
}

class TestCallerRun : public ::testing::Test {
 protected:
  // Each name gets its own directory, and so becomes part of the reference path, from which the
  // assembly in the contig lines is guessed. The contig lengths must agree with those that
  // bamWithSamples writes.
  std::string reference(const std::string& name) {
    std::string sub = dir_.path() + "/" + name;
    std::filesystem::create_directories(sub);
    return testing_driver::writeReference(sub, {{"chr1", 5000}, {"chr2", 1234}});
  }
  // The reference goes before --algo and the caller's own arguments after the algorithm name. An
  // empty ref leaves out -r altogether.
  DriverRun call(std::vector<std::string> args, const std::string& ref = "") {
    std::vector<std::string> full;
    if (!ref.empty()) full = {"-r", ref};
    full.push_back("--algo");
    full.push_back("_TestCaller");
    full.insert(full.end(), args.begin(), args.end());
    return runDriver(full);
  }
  TempDir dir_;
};

// The default INFO IDs of a caller, sorted, less `drop`.
std::vector<std::string> defaultInfoWithout(const std::set<std::string>& drop) {
  // The list is in the order in which the header is expected to hold the lines, as the tests
  // compare whole vectors and not sets.
  std::vector<std::string> out;
  for (const char* id : {"AC", "AF", "AN", "BaseQRankSum", "ClippingRankSum", "DP", "ExcessHet", "FS",
                         "InbreedingCoeff", "MLEAC", "MLEAF", "MQ", "MQ0", "MQRankSum", "QD", "ReadPosRankSum", "SOR"})
    if (!drop.count(id)) out.push_back(id);
  return out;
}

TEST_F(TestCallerRun, HeaderHoldsReferenceContigsAndCommandLine) {
  struct Case {
    // Used as a directory name only; both "b37" and "g1k_v37" must lead to assembly b37, and a
    // name without a hint to "unknown".
    const char* refDir;
    const char* assembly;
  } cases[] = {{"b37", "b37"}, {"g1k_v37", "b37"}, {"hg38", "hg38"}, {"plain", "unknown"}};
  for (const Case& c : cases) {
    std::string ref = reference(c.refDir);
    std::string out = dir_.file(std::string(c.refDir) + ".vcf");
    DriverRun r = call({out}, ref);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string text = vcftest::readText(out);
    EXPECT_EQ(linesWith(text, "##contig="),
              (std::vector<std::string>{"##contig=<ID=chr1,length=5000,assembly=" + std::string(c.assembly) + ">",
                                        "##contig=<ID=chr2,length=1234,assembly=" + std::string(c.assembly) + ">"}))
        << text;
    EXPECT_EQ(linesWith(text, "##reference="), (std::vector<std::string>{"##reference=file://" + ref}));
    auto cmd = linesWith(text, "##GalvorinCommandLine._TestCaller=");
    ASSERT_EQ(cmd.size(), 1u) << text;
    // Only the digits of the date and the path in front of "driver" are left open. The version,
    // the order of the arguments and the closing of the record must match in full.
    std::regex want("##GalvorinCommandLine\\._TestCaller=<ID=_TestCaller,Version=\"galvorin-genomics-201808\\.05\","
                    "Date=\"\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ\",CommandLine=\"[^\"]*driver -r " +
                    ref + " --algo _TestCaller " + out + "\">");
    EXPECT_TRUE(std::regex_match(cmd[0], want)) << cmd[0];
    // The default INFO set.
    EXPECT_EQ(infoIds(text), defaultInfoWithout({})) << text;
    EXPECT_EQ(linesWith(text, "#CHROM").size(), 1u);
    expectPeersAccept(out);
  }
}

TEST_F(TestCallerRun, LongReferencePathIsKeptWhole) {
  // 1019 bytes: the longest path the reference reader takes, while "file://" and the
  // path no longer fit a 1024-byte line.
  const size_t kPathLength = 1019;
  // The loop after this adds directories of at most 200 characters, as file systems commonly limit
  // one name to 255, and shortens the last to land on 1019 - 7 = 1012. The 7 characters are for
  // the separator and file name that writeReference adds.
  std::string sub = dir_.path();
  while (sub.size() + 7 < kPathLength) sub += "/" + std::string(std::min<size_t>(200, kPathLength - 7 - sub.size() - 1), 'r');
  ASSERT_EQ(sub.size() + 7, kPathLength);
  std::filesystem::create_directories(sub);
  std::string ref = testing_driver::writeReference(sub, {{"chr1", 100}});
  std::string out = dir_.file("long.vcf");
  DriverRun r = call({out}, ref);
  ASSERT_EQ(r.status, 0) << r.err;
  // The full line has 12 + 7 + 1019 = 1038 characters, so a writer with a fixed 1024-byte buffer
  // would cut the path.
  EXPECT_EQ(linesWith(vcftest::readText(out), "##reference="), (std::vector<std::string>{"##reference=file://" + ref}));
}

TEST_F(TestCallerRun, AnnotationListEnablesDisablesAndReportsUnknownNames) {
  std::string ref = reference("ann");
  struct Case {
    // Names are separated by commas and an empty item is skipped. A leading '!' takes a name out
    // of the default set, while "none" empties the set so that only the names after it count.
    const char* list;
    int status;
    std::vector<std::string> info;
    std::vector<std::string> format;
    const char* err;
  } cases[] = {
      {"!DP", 0, defaultInfoWithout({"DP"}), {}, nullptr},
      {"none", 0, {}, {}, nullptr},
      {"none,DP", 0, {"DP"}, {}, nullptr},
      // MIN_DP belongs to gVCF blocks: outside gVCF mode it stands for QD.
      {"none,MIN_DP,,_TBOUND", 0, {"QD", "_TBOUND"}, {}, nullptr},
      {"!MQ,!QD,!MIN_DP", 0, defaultInfoWithout({"MQ", "QD"}), {}, nullptr},
      {"FOO,DP", 1, {}, {}, "_TestCaller: unknown annotation FOO\n"},
      {"none,!BAR,DP,BAZ", 1, {}, {}, "_TestCaller: unknown annotation BAR\n_TestCaller: unknown annotation BAZ\n"},
  };
  for (const Case& c : cases) {
    std::string out = dir_.file("ann.vcf");
    // The cases share one output path, so the old file is removed to keep a run that wrote nothing
    // from passing on an earlier header.
    std::remove(out.c_str());
    DriverRun r = call({"--annotation", c.list, out}, ref);
    EXPECT_EQ(r.status, c.status) << c.list << ": " << r.err;
    if (c.err) {
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("_TestCaller: unknown annotations"), std::string::npos) << r.err;
      // Each unknown name gets its own line and the summary follows, so a user sees all the wrong
      // names from a single run.
      EXPECT_LT(r.err.find(c.err), r.err.find("_TestCaller: unknown annotations")) << r.err;
      continue;
    }
    std::string text = vcftest::readText(out);
    EXPECT_EQ(infoIds(text), c.info) << c.list << "\n" << text;
    std::vector<std::string> fmt;
    for (const std::string& l : linesWith(text, "##FORMAT=<ID=")) {
      std::string id = l.substr(13, l.find(',') - 13);
      // These five are left out of the comparison, so fmt holds only the FORMAT lines that an
      // annotation added.
      if (id != "GT" && id != "AD" && id != "DP" && id != "GQ" && id != "PL") fmt.push_back(id);
    }
    EXPECT_EQ(fmt, c.format) << c.list << "\n" << text;
  }
}


// A small BAM over the test reference's contigs with one read group per sample.
std::string bamWithSamples(const TempDir& dir, const std::string& name, const std::vector<std::string>& samples) {
  // Sample i gets read group g0, g1 and so on, and one read at chr1:100 + i. The reads are thus
  // already in the coordinate order that the header line declares.
  std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:5000\n@SQ\tSN:chr2\tLN:1234\n";
  for (size_t i = 0; i < samples.size(); ++i) sam += "@RG\tID:g" + std::to_string(i) + "\tSM:" + samples[i] + "\n";
  for (size_t i = 0; i < samples.size(); ++i)
    sam += "r" + std::to_string(i) + "\t0\tchr1\t" + std::to_string(100 + i) + "\t60\t4M\t*\t0\t0\tACGT\tIIII\tRG:Z:g" +
           std::to_string(i) + "\n";
  return testing_reads::writeSamAsBam(dir.path(), name, sam);
}

TEST_F(TestCallerRun, GvcfHeaderHasBlocksNonRefAndEndForOneSample) {
  std::string ref = reference("gvcf");
  std::string one = bamWithSamples(dir_, "one", {"NA1"});
  std::string out = dir_.file("out.g.vcf");
  DriverRun r = runDriver({"-r", ref, "-i", one, "--algo", "_TestCaller", "--emit_mode", "gvcf", out});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string text = vcftest::readText(out);
  auto blocks = linesWith(text, "##GVCFBlock");
  // The default bands: 60 blocks one wide from 0 to 60, four blocks from 60 to 99, the last of
  // them 90-99, and one from 99 up, 65 in all. The 0 at the start is added to the parsed bounds,
  // which begin at 1.
  ASSERT_EQ(blocks.size(), 65u) << text;
  EXPECT_EQ(blocks.front(), "##GVCFBlock0-1=minGQ=0(inclusive),maxGQ=1(exclusive)");
  EXPECT_EQ(blocks[60], "##GVCFBlock60-70=minGQ=60(inclusive),maxGQ=70(exclusive)");
  EXPECT_EQ(blocks.back(), "##GVCFBlock99-2147483647=minGQ=99(inclusive),maxGQ=2147483647(exclusive)");
  EXPECT_EQ(linesWith(text, "##ALT="),
            (std::vector<std::string>{"##ALT=<ID=NON_REF,Description=\"Represents any possible alternative allele at this location\">"}));
  EXPECT_EQ(linesWith(text, "##INFO=<ID=END,"),
            (std::vector<std::string>{"##INFO=<ID=END,Number=1,Type=Integer,Description=\"Stop position of the interval\">"}));
  EXPECT_EQ(linesWith(text, "#CHROM").at(0), "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tNA1");
  for (const char* f : {"GT", "AD", "DP", "GQ", "PL"})
    EXPECT_EQ(linesWith(text, std::string("##FORMAT=<ID=") + f + ",").size(), 1u) << f;
  // In gVCF mode no LowQual filter is declared, unlike the run in mode "all" below.
  EXPECT_TRUE(linesWith(text, "##FILTER=<ID=LowQual").empty());
  expectPeersAccept(out);

  // Own bands, and emit mode all asks for the LowQual filter.
  r = runDriver({"-r", ref, "-i", one, "--algo", "_TestCaller", "--emit_mode", "GVCF", "--gq_bands=20,30-50/10", out});
  // The mode is in capitals here and in small letters above, and both must be taken. The bands
  // attached with '=' become the bounds 0, 20, 30, 40 and INT_MAX, hence four blocks; 50 is the
  // excluded end of its range and starts no block.
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(linesWith(vcftest::readText(out), "##GVCFBlock"),
            (std::vector<std::string>{"##GVCFBlock0-20=minGQ=0(inclusive),maxGQ=20(exclusive)",
                                      "##GVCFBlock20-30=minGQ=20(inclusive),maxGQ=30(exclusive)",
                                      "##GVCFBlock30-40=minGQ=30(inclusive),maxGQ=40(exclusive)",
                                      "##GVCFBlock40-2147483647=minGQ=40(inclusive),maxGQ=2147483647(exclusive)"}));
  r = runDriver({"-r", ref, "-i", one, "--algo", "_TestCaller", "--emit_mode", "all", out});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(linesWith(vcftest::readText(out), "##FILTER="),
            (std::vector<std::string>{"##FILTER=<ID=LowQual,Description=\"Low quality\">"}));

  std::string two = bamWithSamples(dir_, "two", {"NA1", "NA2"});
  // The two read groups carry different SM names, so this input has two samples, and gVCF mode
  // takes only one.
  r = runDriver({"-r", ref, "-i", two, "--algo", "_TestCaller", "--emit_mode", "gvcf", out});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("_TestCaller: Only a single sample is allowed in GVCF emit mode"), std::string::npos) << r.err;
  // No gVCF mode is asked for here, yet the bands are still checked and a descending list stops
  // the run.
  r = runDriver({"-r", ref, "-i", one, "--algo", "_TestCaller", "--gq_bands", "10,5", out});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("_TestCaller: invalid GQ bands 10,5"), std::string::npos) << r.err;
}

TEST_F(TestCallerRun, SplitConfigurationsAreCheckedWithEveryFaultListed) {
  std::string ref = reference("split");
  std::string bam = bamWithSamples(dir_, "three", {"S1", "S2", "S3"});
  const std::string a = dir_.file("A.vcf"), b = dir_.file("B.vcf");
  struct Case {
    const char* what;
    // A line starts with the group name, which is also the path of that group's output, followed
    // by its samples with tabs between. A line that starts with a tab goes on with the group above
    // it, so it is an error when there is none.
    std::string config;
    std::vector<std::string> errs;  // empty: the run succeeds
  } cases[] = {
      {"two groups", a + "\tS1\tS2\n" + b + "\tS3\n", {}},
      {"comments, blank lines, continuation, trailing tabs",
       "# groups\n\n" + a + "\tS1\t\t\n\tS2\n" + b + "\tS3\t\n", {}},
      {"no group before a sample line", "\tS1\n" + a + "\tS2\n",
       {"_TestCaller: Missing split group name at line 1 in file ", "_TestCaller: failed to load split config file "}},
      {"empty group", a + "\n" + b + "\tS1\tS2\tS3\n",
       {"_TestCaller: empty split group '" + a + "'", "_TestCaller: split group configuration error"}},
      {"unknown sample", a + "\tS1\tS2\tS3\tS9\n",
       {"_TestCaller: unknown sample name 'S9' in split group '" + a + "'", "_TestCaller: split group configuration error"}},
      // Groups are visited in name order: B's S1 is seen after A's.
      {"one sample in two groups", b + "\tS1\n" + a + "\tS1\tS2\n",
       {"_TestCaller: sample name 'S1' in both split group '" + b + "' and '" + a + "'",
        "_TestCaller: sample name 'S3' not in any split group", "_TestCaller: split group configuration error"}},
  };
  for (const Case& c : cases) {
    std::string config = dir_.write("split.txt", c.config);
    std::string out = dir_.file("main.vcf");
    DriverRun r = runDriver({"-r", ref, "-i", bam, "--algo", "_TestCaller", "--split_by_sample", config, out});
    if (c.errs.empty()) {
      ASSERT_EQ(r.status, 0) << c.what << ": " << r.err;
      std::string text = vcftest::readText(out);
      EXPECT_EQ(linesWith(text, "##INFO=<ID=RECID,"),
                (std::vector<std::string>{"##INFO=<ID=RECID,Number=1,Type=Integer,Description=\"ID to link records split by sample\">"}))
          << c.what;
      // Each group's file must have its own samples, and no others, as the last columns of the
      // column line.
      EXPECT_NE(vcftest::readText(a).find("\tFORMAT\tS1\tS2\n"), std::string::npos) << c.what;
      EXPECT_NE(vcftest::readText(b).find("\tFORMAT\tS3\n"), std::string::npos) << c.what;
      continue;
    }
    EXPECT_NE(r.status, 0) << c.what;
    // The search for a message starts where the one before was found, so the order in the table is
    // the order required. A missing message leaves the position unchanged, and those after it are
    // still checked.
    size_t at = 0;
    for (const std::string& e : c.errs) {
      size_t found = r.err.find(e, at);
      EXPECT_NE(found, std::string::npos) << c.what << ": " << e << "\n" << r.err;
      if (found != std::string::npos) at = found;
    }
  }
  DriverRun r = runDriver({"-r", ref, "-i", bam, "--algo", "_TestCaller", "--split_by_sample", dir_.file("none.txt"),
                           dir_.file("x.vcf")});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("_TestCaller: failed to open split config file " + dir_.file("none.txt") +
                       ", No such file or directory"),
            std::string::npos)
      << r.err;
}


// The whole file and the parts use the same settings apart from partial, so any difference after a
// merge comes from the splitting and merging.
GenomeIndex::Param writerParam(bool partial) {
  GenomeIndex::Param p;
  p.format = "vcf";
  p.partial = partial;
  p.gvcf = true;
  return p;
}

// Three partial outputs over consecutive stretches of shards, and the unsharded output.
struct PartialRun {
  std::string whole;
  // In genome order. The merge command is given them in this order.
  std::vector<std::string> parts;
};

PartialRun writePartials(const TempDir& dir, const std::string& tag, const std::vector<std::string>& samples,
                         const std::string& ext) {
  using namespace vcfsim;
  auto genome = makeGenome(61, {{"chr1", 7000}, {"chr2", 3000}});
  VCFHeader header = makeHeader(genome, samples);
  PartialRun run;
  run.whole = dir.file(tag + "whole.vcf" + ext);
  {
    // The inner scope ends this writer before the parts are begun.
    GVCFWriter w("G", writerParam(false));
    writeSharded(w, genome, cut(genome, 0), 1, dir.path(), true, run.whole, header);
  }
  auto shards = cutOutsideVariants(genome, 5, 10);
  size_t from = 0;
  // The three stops cut the shards into stretches that neither overlap nor leave a gap. With 12
  // shards they are 4, 7 and 12, so the parts hold 4, 3 and 5 shards, which keeps them uneven.
  for (size_t stop : {shards.size() / 3, shards.size() / 2 + 1, shards.size()}) {
    std::vector<SimShard> mine(shards.begin() + static_cast<long>(from), shards.begin() + static_cast<long>(stop));
    std::string p = dir.file(tag + "part" + std::to_string(run.parts.size()) + ".vcf" + ext);
    GVCFWriter w("G", writerParam(true));
    writeSharded(w, genome, mine, 2, dir.path(), true, p, header);
    run.parts.push_back(p);
    from = stop;
  }
  return run;
}

TEST_F(TestCallerRun, MergeOfPartialOutputsEqualsTheUnshardedOutput) {
  for (std::string ext : {"", ".gz"}) {
    PartialRun run = writePartials(dir_, "m", {"S1"}, ext);
    std::string joined = dir_.file("joined.vcf" + ext);
    // No reference is passed: the merge must manage with what the partial files hold.
    std::vector<std::string> args = {"--algo", "_TestCaller", "--merge", joined};
    args.insert(args.end(), run.parts.begin(), run.parts.end());
    DriverRun r = runDriver(args);
    ASSERT_EQ(r.status, 0) << r.err;
    // Compared after decompression, since equal text may be packed into different compressed bytes
    // when it was written in other pieces.
    EXPECT_EQ(vcfsim::readDecompressed(joined), vcfsim::readDecompressed(run.whole)) << ext;
    // The partial outputs are inputs: kept.
    for (const std::string& p : run.parts) EXPECT_TRUE(std::filesystem::exists(p)) << p;
  }
}

// Columns FORMAT and after of every data line.
std::string sampleColumns(const std::string& text) {
  std::string out;
  for (const std::string& line : linesWith(text, "")) {
    if (line.empty() || line[0] == '#') continue;
    size_t at = 0;
    // The eighth tab is the one before FORMAT, the ninth column. A line with fewer tabs has no
    // sample columns and is left out of the result.
    for (int tabs = 0; tabs < 8 && at != std::string::npos; ++tabs) at = line.find('\t', at + 1);
    if (at != std::string::npos) out += line.substr(at + 1) + "\n";
  }
  return out;
}

// A three-sample call set of seeded records, cut into two partial outputs (one per
// contig) written the way a sharded run's writer writes them, plus the whole file.
PartialRun writeThreeSamplePartials(const TempDir& dir) {
  // The fixed seed gives the same positions and genotypes on each run.
  std::mt19937 rng(7);
  VCFHeader h;
  h.addLine("contig", "chr1", "length", "5000", nullptr);
  h.addLine("contig", "chr2", "length", "1234", nullptr);
  h.addStandardFormat("GT");
  h.addStandardFormat("DP");
  for (const char* s : {"S1", "S2", "S3"}) h.addSample(s);
  PartialRun run;
  run.whole = dir.file("three.vcf");
  std::string whole;
  {
    // The header is written to a file and read back, so that the expected text starts with the
    // header as the library itself writes it.
    std::unique_ptr<IOHandle> out(IOHandle::open(run.whole.c_str(), "w"));
    h.write(out.get());
    out->close();
    whole = vcftest::readText(run.whole);
  }
  const char* gts[] = {"0/0", "0/1", "1/1", "./."};
  for (const char* contig : {"chr1", "chr2"}) {
    std::vector<std::string> lines;
    // The step is at least 1, so positions rise strictly. Stopping below 1200 keeps them inside
    // chr2, which has only 1234 bases.
    for (int pos = 10 + static_cast<int>(rng() % 20); pos < 1200; pos += 1 + static_cast<int>(rng() % 40)) {
      std::string l = std::string(contig) + "\t" + std::to_string(pos) + "\t.\tA\tC\t50.00\t.\t.\tGT:DP";
      for (int smp = 0; smp < 3; ++smp) l += std::string("\t") + gts[rng() % 4] + ":" + std::to_string(rng() % 60);
      lines.push_back(l + "\n");
      // The line just made goes both to the part and to the whole text, so the two cannot drift
      // apart whatever the random values are.
      whole += lines.back();
    }
    std::string p = dir.file(std::string("three_") + contig + ".vcf");
    // The steps follow a sharded run: the main writer holds the header, its clone writes one
    // contig to a temporary file and indexes each record after writing it, and the result of
    // endContig goes with that file into the merge.
    GVCFWriter main("G", writerParam(true));
    main.open(p.c_str());
    main.writeHeader(h);
    std::unique_ptr<VCFWriter> clone(main.clone());
    std::string tmp = dir.file("shard.vcf");
    clone->open(tmp.c_str());
    clone->beginContig(contig);
    for (const std::string& l : lines) {
      clone->output()->write(l.data(), l.size());
      auto se = vcfsim::span(l);
      clone->indexRecord(static_cast<uint32_t>(se.first), static_cast<uint32_t>(se.second));
    }
    GVCFWriter::Result r;
    clone->endContig(&r);
    // Closed before the merge, because main reads the records back from this file by name.
    clone->close();
    // Head and tail are made empty before the merge. The records are plain one-base sites, so
    // there is no block at either edge to be joined with a neighbour.
    r.head.makeEmpty(0);
    r.tail.makeEmpty(0);
    main.mergeFile(&r, tmp.c_str());
    // The same temporary name serves both contigs, so the file of the first must be gone before
    // the second is written.
    std::remove(tmp.c_str());
    main.close();
    run.parts.push_back(p);
  }
  // Replaces the file that held only the header with the header and the records of both contigs.
  vcftest::writeText(run.whole, whole);
  return run;
}

TEST_F(TestCallerRun, SplitMergeGivesEachGroupItsSamples) {
  if (!vcftest::haveTool("bcftools")) GTEST_SKIP() << "bcftools not found";
  PartialRun run = writeThreeSamplePartials(dir_);
  const std::string a = dir_.file("A.vcf"), b = dir_.file("B.vcf");
  // S3 is listed before S1 on purpose: the expected columns below are S1 then S3, so the order
  // comes from the input files and not from the configuration.
  std::string config = dir_.write("groups.txt", a + "\tS3\tS1\n" + b + "\tS2\n");
  std::string joined = dir_.file("main.vcf");
  std::vector<std::string> args = {"--algo", "_TestCaller", "--split_by_sample", config, "--merge", joined};
  args.insert(args.end(), run.parts.begin(), run.parts.end());
  DriverRun r = runDriver(args);
  ASSERT_EQ(r.status, 0) << r.err;
  struct Group {
    std::string path;
    const char* samples;
  } groups[] = {{a, "S1,S3"}, {b, "S2"}};
  for (const Group& g : groups) {
    std::string want = vcftest::run("bcftools view -s " + std::string(g.samples) + " " + run.whole);
    std::string got = vcftest::readText(g.path);
    // Without this check a failing bcftools call would give empty text, and two empty results
    // would compare equal.
    ASSERT_FALSE(sampleColumns(want).empty());
    // Only FORMAT and the sample columns are compared, as bcftools may add or recompute INFO
    // counts when it takes a subset of samples.
    EXPECT_EQ(sampleColumns(got), sampleColumns(want)) << g.path;
    EXPECT_EQ(linesWith(got, "#CHROM").at(0),
              "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\t" +
                  std::string(g.samples == std::string("S2") ? "S2" : "S1\tS3"));
  }

  // Without a readable first partial output the groups are unknown: an error, never
  // an unsplit merge.
  std::string lost = dir_.file("lost.vcf");
  // The second partial file is good, but the sample names are needed from the first, so it cannot
  // stand in.
  r = runDriver({"--algo", "_TestCaller", "--split_by_sample", config, "--merge", lost, dir_.file("missing.vcf"),
                 run.parts[1]});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("_TestCaller: cannot open partial file " + dir_.file("missing.vcf")), std::string::npos) << r.err;
  // This file opens but has no VCF header, which must give a different message from a file that
  // cannot be opened.
  std::string junk = dir_.write("junk.vcf", "not a vcf\n");
  r = runDriver({"--algo", "_TestCaller", "--split_by_sample", config, "--merge", lost, junk});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("_TestCaller: cannot read the VCF header of " + junk), std::string::npos) << r.err;
  r = runDriver({"--algo", "_TestCaller", "--split_by_sample", config, "--merge", dir_.file("no/dir/out.vcf"),
                 run.parts[0]});
  EXPECT_NE(r.status, 0);
  // Refused with the others before anything is read, with the system's reason.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("_TestCaller: Failed to open output file " + dir_.file("no/dir/out.vcf") +
                       ": No such file or directory"),
            std::string::npos)
      << r.err;
}


// The header with the date of the command-line record masked.
std::string maskedHeader(const std::string& path) {
  // The date is the time of the run, so two runs with the same options would otherwise differ by
  // it. The text returned is the whole file, not the header alone.
  return std::regex_replace(vcftest::readText(path), std::regex("Date=\"[^\"]*\""), "Date=\"D\"");
}

TEST_F(TestCallerRun, ModelFileSuppliesTuningOptionsOnly) {
  if (!vcftest::haveTool("openssl")) GTEST_SKIP() << "openssl not found";
  testing_support::useModelKeys(testing_support::makeModelKeys(dir_, "k"));
  std::string ref = reference("model");
  // Seals the given JSON into a model file with the key pair set above, so that the driver can
  // open it and a refusal is due to the contents.
  auto model = [&](const std::string& name, const std::string& json) {
    std::string p = dir_.file(name);
    EXPECT_TRUE(writeModelFile(p, "##Created on 2026-1-1 by Galvorin Inc \n", json));
    return p;
  };
  // The parameters have a double space and one value joined by '='. The header must record them in
  // one form, "--call_conf 40 --emit_conf 10", whichever way the model spells them.
  std::string good = model("good.model",
                           R"({"algo_name": "_TestCaller", "model_ID": "M7", "algo_param": "--call_conf 40  --emit_conf=10"})");
  std::string a = dir_.file("a.vcf"), b = dir_.file("b.vcf");
  DriverRun r = runDriver({"-r", ref, "--algo", "_TestCaller", "--model", good, a});
  ASSERT_EQ(r.status, 0) << r.err;
  r = runDriver({"-r", ref, "--algo", "_TestCaller", "--model=" + good, a + ".2"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The command line is blanked in both texts before the comparison, as it holds the two spellings
  // and the two output names. The lines after that check each spelling as it was typed.
  std::string ha = maskedHeader(a), hb = maskedHeader(a + ".2");
  // The two spellings differ only in how the command line records them.
  EXPECT_EQ(std::regex_replace(ha, std::regex("CommandLine=\"[^\"]*\""), "C"),
            std::regex_replace(hb, std::regex("CommandLine=\"[^\"]*\""), "C"));
  EXPECT_NE(ha.find(" --algo _TestCaller --model " + good + " " + a + "\""), std::string::npos) << ha;
  EXPECT_NE(hb.find(" --algo _TestCaller --model=" + good + " " + a + ".2\""), std::string::npos) << hb;
  EXPECT_NE(ha.find(",ModelSupplied=\"--call_conf 40 --emit_conf 10\">"), std::string::npos) << ha;
  EXPECT_EQ(linesWith(ha, "##GalvorinModelID="), (std::vector<std::string>{"##GalvorinModelID=M7"}));
  // call_conf above emit_conf: the model's values took effect.
  EXPECT_EQ(linesWith(ha, "##FILTER=<ID=LowQual").size(), 1u) << ha;
  expectPeersAccept(a);
  // The control run without a model: no filter line appears, so the LowQual line above came from
  // the model's values. Its output is also the earlier file that the refused runs below must not
  // touch.
  r = runDriver({"-r", ref, "--algo", "_TestCaller", b});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(linesWith(maskedHeader(b), "##FILTER=").empty());

  // Apart from the broken JSON and the wrong algorithm name, each model tries to reach beyond
  // tuning: another output, an input, a split, a merge, a further model, an undeclared option, or
  // a line break in a value that is written to the header.
  struct Case {
    const char* what;
    std::string json;
    std::string err;
  } cases[] = {
      {"output redirected", R"({"algo_param": "--call_conf 20 /tmp/elsewhere.vcf"})", "may not give the argument '/tmp/elsewhere.vcf'"},
      {"input path", R"({"algo_param": "--dbsnp /etc/passwd"})", "may not give the option --dbsnp"},
      {"split", R"({"algo_param": "--split_by_sample=/tmp/x"})", "may not give the option --split_by_sample"},
      {"merge", R"({"algo_param": "--merge"})", "may not give the option --merge without a value"},
      {"nested model", R"({"algo_param": "--model other.model"})", "may not give the option --model"},
      {"undeclared", R"({"algo_param": "--annotation none"})", "may not give the option --annotation"},
      {"another algorithm", R"({"algo_name": "Other"})", "_TestCaller: Incompatible model file "},
      {"not JSON", "not json at all", "_TestCaller: Failed to load from model file "},
      // A line break in a value written into the header would add lines of the file's
      // choosing (issue 83).
      {"model_ID with a newline", R"({"model_ID": "M7\n##INJECTED=1"})",
       "has a control character in its model_ID \"M7\\n##INJECTED=1\""},
      {"parameter value with a newline", R"({"algo_param": "--call_conf 40\n##INJECTED=1"})",
       "holds a control character"},
  };
  // Taken before the refused runs, which all name b as their output. Equal text afterwards shows
  // that a model is checked before the output is opened.
  const std::string before = vcftest::readText(b);
  for (const Case& c : cases) {
    std::string p = model("bad.model", c.json);
    r = runDriver({"-r", ref, "--algo", "_TestCaller", "--model", p, b});
    EXPECT_NE(r.status, 0) << c.what;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << c.what << ": " << r.err;
    EXPECT_EQ(vcftest::readText(b), before) << c.what << ": the earlier output changed";
  }
  // --model is the last argument and so has no value.
  r = runDriver({"-r", ref, "--algo", "_TestCaller", b, "--model"});
  EXPECT_NE(r.err.find("_TestCaller: Missing model file name"), std::string::npos) << r.err;
  // Four base64 characters carry three bytes at most, less than the 4-byte length at the start of
  // an envelope. Both messages must appear: the decoder's reason and the caller's own line naming
  // the file.
  vcftest::writeText(dir_.file("plain.model"), "#h\nQUJD\n");
  r = runDriver({"-r", ref, "--algo", "_TestCaller", "--model", dir_.file("plain.model"), b});
  EXPECT_NE(r.err.find("Failed to decode model data"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("_TestCaller: Failed to load from model file " + dir_.file("plain.model")), std::string::npos)
      << r.err;
}


TEST_F(TestCallerRun, DbsnpMustMatchTheReference) {
  if (!vcftest::haveTool("bgzip") || !vcftest::haveTool("tabix")) GTEST_SKIP() << "bgzip or tabix not found";
  std::string ref = reference("dbsnp");
  // bgzip replaces the file with one ending in .gz, so the new name is returned and has to be used
  // from then on. The index from tabix is made next to it.
  auto indexed = [](const std::string& path) {
    int status = 0;
    std::string out = vcftest::run("bgzip -f " + path + " && tabix -p vcf " + path + ".gz 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    return path + ".gz";
  };
  const std::string head = "##fileformat=VCFv4.2\n";
  const std::string cols = "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
  std::string good = dir_.write("good.vcf", head + "##contig=<ID=chr1,length=5000>\n" + cols +
                                                "chr1\t10\trs1\tA\tC\t.\t.\t.\n");
  good = indexed(good);
  // Differs from the good file only in the length of chr1, 4000 against 5000, so the refusal below
  // is due to the length and not to a missing contig or a bad record.
  std::string bad = dir_.write("bad.vcf", head + "##contig=<ID=chr1,length=4000>\n" + cols +
                                              "chr1\t10\trs1\tA\tC\t.\t.\t.\n");
  bad = indexed(bad);
  std::string out = dir_.file("db.vcf");
  DriverRun r = runDriver({"-r", ref, "--algo", "_TestCaller", "--dbsnp", good, out});
  ASSERT_EQ(r.status, 0) << r.err;
  // The DB line is declared because a dbSNP file was given; it is not among the default INFO
  // lines.
  EXPECT_EQ(linesWith(vcftest::readText(out), "##INFO=<ID=DB,"),
            (std::vector<std::string>{"##INFO=<ID=DB,Number=0,Type=Flag,Description=\"dbSNP membership\">"}));
  r = runDriver({"-r", ref, "--algo", "_TestCaller", "--dbsnp", bad, out});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("_TestCaller: contigs in vcf " + bad + " are not compatible with the reference"),
            std::string::npos)
      << r.err;
}


TEST(VariantCallAlgoTest, MetricsListInputAndOutputSizes) {
  TempDir dir;
  RunContext ctx;
  ctx.mode = kModeNonTraversal;
  std::string out = dir.write("out.vcf", std::string(123, 'x'));
  std::vector<std::string> args = {"_TestCaller", out};
  // argv points into the strings of args, so args must stay alive and unchanged while the caller
  // uses it. The closing null is not counted in the 2 passed below, as with the arguments of main.
  std::vector<char*> argv = {&args[0][0], &args[1][0], nullptr};
  TestCaller caller(&ctx, 2, argv.data());
  JobMetrics metrics;
  caller.reportMetrics(metrics);
  // The input key is listed even with no input files.
  EXPECT_EQ(metrics.count("input file size"), 1u);
  EXPECT_EQ(metrics["input file size"], (std::list<std::string>{}));
  // Sizes are reported as text in bytes, and the output written above has 123.
  EXPECT_EQ(metrics["output file size"], (std::list<std::string>{"123"}));
  caller.reportedInputs = {dir.write("a", "12345"), dir.file("missing")};
  // A fresh object, so that entries from the first report cannot mix with the second. The missing
  // input keeps its place in the list as "-1", which keeps the sizes in step with the inputs.
  JobMetrics again;
  caller.reportMetrics(again);
  EXPECT_EQ(again["input file size"], (std::list<std::string>{"5", "-1"}));
}

}  // namespace
}  // namespace galvorin
