// CNV through the driver: option and prepare errors with their exact texts, the
// target list that padding, merging and splitting make, and the counting rule on a
// hand-made SAM of boundary cases (with thread counts and shard cuts that must not
// change a cell).
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "algo/cnv/panel_of_normals.h"
#include "support/driver_run.h"
#include "support/read_fixtures.h"
#include "support/temp_dir.h"

namespace galvorin {
namespace {

using testing_driver::DriverRun;
using testing_driver::runDriver;
using testing_driver::writeReference;
using testing_support::readFile;
using testing_support::TempDir;

// Each test writes small text inputs into a temporary directory, runs the whole driver on them and
// judges it by exit status, standard error and the files it leaves. Reads start as SAM lines made
// by sam() under this header and become a BAM, either through Fixture or directly in a test; count
// matrices are written as plain text and let a run start without reads. Matrices are compared as
// whole text where the layout matters, and through cells() where only counts matter. Some steps
// feed on earlier ones: a coverage matrix is read back as input, and a panel built from a matrix
// serves the later calling cases.
const char kHeader[] =
    "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:20000\n@SQ\tSN:chr2\tLN:5000\n"
    "@RG\tID:a\tSM:NB\n@RG\tID:b\tSM:NA\n";

// A SAM line: name, flag, chr, 1-based pos, CIGAR, read group; bases as long as the
// CIGAR reads ("*" for none).
std::string sam(const std::string& name, int flag, const std::string& chr, int pos1, const std::string& cigar,
                const std::string& rg, bool bases = true) {
  // The CIGAR is scanned once: digits build up n, and an operation letter uses it and resets it.
  // M, I, S, = and X consume read bases, so they add to the length; D and other letters only clear
  // n. "5M100D5M" therefore gives 10 bases although the alignment spans 110 reference positions.
  // SEQ and QUAL must have the length the CIGAR implies, or the record would be inconsistent.
  int len = 0, n = 0;
  for (char c : cigar) {
    if (isdigit(static_cast<unsigned char>(c))) {
      n = n * 10 + (c - '0');
    } else {
      if (c == 'M' || c == 'I' || c == 'S' || c == '=' || c == 'X') len += n;
      n = 0;
    }
  }
  std::ostringstream o;
  // The position goes in 1-based, as SAM wants it, while the BED targets and the intervals in the
  // notes below are 0-based and half-open: position 991 with 10M covers [990,1000). With bases
  // false both SEQ and QUAL become "*", which leaves the CIGAR and its span unchanged.
  o << name << '\t' << flag << '\t' << chr << '\t' << pos1 << "\t60\t" << cigar << "\t*\t0\t0\t"
    << (bases ? std::string(len, 'A') : "*") << '\t' << (bases ? std::string(len, 'I') : "*") << "\tRG:Z:" << rg
    << '\n';
  return o.str();
}

// Targets (0-based BED): five on chr1, one on chr2, one on a contig the reference lacks.
const char kBed[] =
    "chr1\t1000\t1100\tT1\nchr1\t1100\t1200\tT2\nchr1\t1500\t1600\tT3\nchr1\t2990\t3010\tT4\n"
    "chr1\t9990\t10010\tT5\nchr2\t100\t200\tU1\nchrX\t100\t200\tX1\n";

// A reference, a BED file and a BAM with one read per counting rule, all inside a directory of its
// own. Members are initialized in declaration order, so dir must stay first: ref and bed are
// written into it by their initializers, and the constructor body adds the BAM last.
struct Fixture {
  TempDir dir;
  std::string ref = writeReference(dir.path(), {{"chr1", 20000}, {"chr2", 5000}});
  std::string bed = dir.write("t.bed", kBed);
  std::string bam;
  Fixture() {
    // The header declares coordinate order, so the reads are appended by contig and ascending
    // position; a new read has to go in at its sorted place. A read's group decides its column:
    // group a counts for sample NB and group b for NA. Any change here also changes the expected
    // cells in BoundaryCases.
    std::string s = kHeader;
    s += sam("end_at_start", 0, "chr1", 991, "10M", "a");       // [990,1000): touches T1 only
    s += sam("in_t1", 0, "chr1", 1011, "10M", "a");             // T1
    s += sam("dup", 1024, "chr1", 1021, "10M", "a");            // T1 once duplicates pass
    s += sam("unmapped", 4, "chr1", 1031, "10M", "a");          // never
    s += sam("qcfail", 512, "chr1", 1041, "10M", "a");          // never
    s += sam("over_two", 0, "chr1", 1096, "10M", "b");          // T1 and T2, sample NA
    s += sam("no_bases", 0, "chr1", 1511, "10M", "a", false);   // not counted
    s += sam("no_span", 0, "chr1", 1521, "10S", "a");           // start = end: not counted
    s += sam("deletion", 0, "chr1", 1580, "5M100D5M", "b");     // [1579,1689): T3
    s += sam("start_at_end", 0, "chr1", 1601, "10M", "a");      // [1600,1610): after T3
    s += sam("over_step", 0, "chr1", 2996, "10M", "a");         // crosses 3000: T4 once
    s += sam("over_shard", 0, "chr1", 9996, "10M", "b");        // crosses 10000: T5 once
    s += sam("secondary", 256, "chr1", 9998, "10M", "b");       // counts (not in the mask)
    s += sam("u1", 0, "chr2", 150, "10M", "a");
    bam = testing_reads::writeSamAsBam(dir.path(), "n", s);
  }
};

// cell "target/sample" -> count, from a read-count matrix file.
std::map<std::string, std::string> cells(const std::string& text) {
  // Counts stay strings, so a comparison also checks how the numbers are printed. The sample names
  // come from the line starting with "contig", which must precede the data rows; until then the
  // list is empty and a row would add no cells. Keys use the target name alone, so two targets
  // with the same name would overwrite each other.
  std::map<std::string, std::string> out;
  std::istringstream in(text);
  std::string line;
  std::vector<std::string> samples;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f;
    std::istringstream l(line);
    for (std::string x; std::getline(l, x, '\t');) f.push_back(x);
    if (f[0] == "contig") {
      samples.assign(f.begin() + 4, f.end());
      continue;
    }
    // The first four fields are contig, start, stop and name, so sample i is in field 4 + i. Each
    // row must have as many counts as the header has samples.
    for (size_t i = 0; i < samples.size(); ++i) out[f[3] + "/" + samples[i]] = f[4 + i];
  }
  return out;
}

// One single-threaded run sets the reference text, and its cells are checked against counts worked
// out by hand. The later runs vary one thing each: threads and cuts, the flag mask, the traversed
// interval, and the matrix as input in place of the reads. Padding 0 and split -1 keep the targets
// at their BED coordinates, on which the hand-made positions depend.
TEST(CnvCounts, BoundaryCases) {
  Fixture s;
  const std::string out = s.dir.file("cov.tsv");
  DriverRun r = runDriver({"-t", "1", "-r", s.ref, "-i", s.bam, "--algo", "CNV", "--target", s.bed, "--target_padding",
                           "0", "--target_min_split", "-1", "--create_coverage", out});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Sample list (total 2):\n"), std::string::npos) << r.err;
  // Seven BED lines give six targets, because the reference has no chrX.
  EXPECT_NE(r.err.find("Target list (total 6).\n"), std::string::npos) << r.err;
  // The header lists NB's read group before NA's, so the expected column order NA, NB cannot come
  // from header order. The text is cut just before the row of T2, which leaves the preamble, the
  // column line and the row of T1 to compare exactly.
  const std::string text = readFile(out);
  // Samples in byte order (NA before NB); rows in reference order; X1 left out.
  EXPECT_EQ(text.substr(0, text.find("chr1\t1100")),
            "##fileFormat  = tsv\n##title= Read counts per target and sample\ncontig\tstart\tstop\tname\tNA\tNB\n"
            "chr1\t1000\t1100\tT1\t1\t1\n");
  // T1/NB is 1 from in_t1 alone: end_at_start stops at 1000, where T1 begins, and half-open
  // intervals that only meet do not overlap. T3/NA is the deletion read, while the three group a
  // reads near T3 add nothing to T3/NB. T5/NA is 2, from over_shard and secondary.
  const std::map<std::string, std::string> expected = {
      {"T1/NA", "1"}, {"T1/NB", "1"}, {"T2/NA", "1"}, {"T2/NB", "0"}, {"T3/NA", "1"}, {"T3/NB", "0"},
      {"T4/NA", "0"}, {"T4/NB", "1"}, {"T5/NA", "2"}, {"T5/NB", "0"}, {"U1/NA", "0"}, {"U1/NB", "1"}};
  EXPECT_EQ(cells(text), expected);

  // Thread counts and shard or step cuts (through the reads) change nothing.
  for (const std::vector<std::string>& tp :
       {std::vector<std::string>{"-t", "8"}, {"-t", "4", "--traverse_param", "2000/500"},
        {"-t", "3", "--traverse_param", "10000/1000"}}) {
    // 3000 is a multiple of 500 and 1000, and 10000 of 2000 and 10000, so cuts at multiples of
    // these sizes run through over_step and over_shard. A read seen on both sides of a cut and
    // counted twice would turn T4/NB into 2 or T5/NA into 3.
    std::vector<std::string> args = tp;
    const std::string o2 = s.dir.file("cov2.tsv");
    for (const char* a : {"-r"}) args.push_back(a);
    args.insert(args.end(), {s.ref, "-i", s.bam, "--algo", "CNV", "--target", s.bed, "--target_padding", "0",
                             "--target_min_split", "-1", "--create_coverage", o2});
    DriverRun r2 = runDriver(args);
    ASSERT_EQ(r2.status, 0) << r2.err;
    EXPECT_EQ(readFile(o2), text) << tp[1] << " " << (tp.size() > 2 ? tp[3] : "");
  }

  // Both runs below write to this path, so the counts of the first are checked before the second
  // starts.
  const std::string other = s.dir.file("other.tsv");
  // Duplicates let through count; unmapped and QC-failed reads never do.
  DriverRun d = runDriver({"-r", s.ref, "-i", s.bam, "--algo", "CNV", "--target", s.bed, "--target_padding", "0",
                           "--target_min_split", "-1", "--read_flag_mask", "pass=DUP+UNMAP+QCFAIL",
                           "--create_coverage", other});
  ASSERT_EQ(d.status, 0) << d.err;
  // The 2 is in_t1 plus dup. The unmapped and QC-failed reads also lie within T1, so letting them
  // through with the mask would give 4.
  EXPECT_EQ(cells(readFile(other))["T1/NB"], "2");

  // A read that starts before the traversed range is not counted: in_t1 starts at
  // 1010, before the interval (1-based 1015 on).
  DriverRun i = runDriver({"-r", s.ref, "-i", s.bam, "--interval", "chr1:1015-20000", "--algo", "CNV", "--target",
                           s.bed, "--target_padding", "0", "--target_min_split", "-1", "--create_coverage", other});
  ASSERT_EQ(i.status, 0) << i.err;
  // A map that is not const is needed for operator[], which yields an empty string for an absent
  // cell. Comparing with "0" thus also proves that the row is still written for a target outside
  // the interval.
  std::map<std::string, std::string> c = cells(readFile(other));
  EXPECT_EQ(c["T1/NB"], "0");
  EXPECT_EQ(c["T1/NA"], "1");
  EXPECT_EQ(c["U1/NB"], "0");  // chr2 not traversed

  // The matrix fed back without reads is written again byte for byte.
  DriverRun b = runDriver({"-r", s.ref, "--algo", "CNV", "--coverage", s.dir.file("cov.tsv"), "--debug", "3",
                           "--create_coverage", s.dir.file("again.tsv")});
  ASSERT_EQ(b.status, 0) << b.err;
  // Byte equality requires the preamble, sample order, target names and counts to survive a read
  // and a write, and the debug output to stay out of the matrix.
  EXPECT_EQ(readFile(s.dir.file("again.tsv")), text);
  EXPECT_NE(b.err.find("Contig chr1: 5 targets.\nContig chr2: 1 targets.\n"), std::string::npos) << b.err;
  EXPECT_EQ(b.err.find("Sample list"), std::string::npos) << "no reads, no sample list";
}

// Each case runs the target preparation and compares the processed BED file as a whole, so order,
// coordinates and names are checked together. Every case ends with at least five targets, since a
// list of four is refused, as the error table shows.
TEST(CnvTargets, PaddingMergingAndSplitting) {
  struct Case {
    const char* name;
    const char* bed;
    std::vector<std::string> options;
    const char* processed;  // the processed targets as written with --debug
  };
  // In the first case padding turns A into [950,1150) and B into [1100,1350); the shared part is
  // cut at (1100 + 1150) / 2 = 1125. In the second, A and B become one target whose name joins
  // both, and L, 1250 bases long, becomes two pieces of 625 with a split size of 500: 1250 / 500
  // leaves room for two whole pieces, not three.
  const Case cases[] = {
      {"padded, overlaps cut at their midpoint", "chr1\t1000\t1100\tA\nchr1\t1150\t1300\tB\nchr1\t3000\t3100\tC\n"
       "chr1\t5000\t5100\tD\nchr1\t7000\t7100\tE\nchr1\t9000\t9100\tF\n",
       {"--target_padding", "50", "--target_min_split", "-1"},
       "chr1\t950\t1125\tA\nchr1\t1125\t1350\tB\nchr1\t2950\t3150\tC\nchr1\t4950\t5150\tD\nchr1\t6950\t7150\tE\n"
       "chr1\t8950\t9150\tF\n"},
      {"merge then split a long target", "chr1\t1000\t1100\tA\nchr1\t1050\t1200\tB\nchr1\t3000\t4250\tL\n"
       "chr1\t5000\t5100\tD\nchr2\t10\t20\tE\n",
       {"--target_padding", "0", "--target_min_split", "500"},
       "chr1\t1000\t1200\tA|B\nchr1\t3000\t3625\tL_0\nchr1\t3625\t4250\tL_1\nchr1\t5000\t5100\tD\nchr2\t10\t20\tE\n"},
      {"file order does not matter, reference order does", "chr2\t10\t20\tE\nchr1\t5000\t5100\tD\n"
       "chr1\t1000\t1100\tA\nchr1\t3000\t3100\tC\nchr1\t7000\t7100\tF\n",
       {"--target_padding", "0"},
       "chr1\t1000\t1100\tA\nchr1\t3000\t3100\tC\nchr1\t5000\t5100\tD\nchr1\t7000\t7100\tF\nchr2\t10\t20\tE\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string ref = writeReference(dir.path(), {{"chr1", 20000}, {"chr2", 5000}});
    const std::string cov = dir.file("cov.tsv");
    std::vector<std::string> args = {"-r", ref, "--algo", "CNV", "--target", dir.write("t.bed", c.bed), "--debug", "1"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"--create_coverage", cov});
    // No reads: the run needs a matrix; one made by an earlier run with reads is not at
    // hand here, so use a one-read BAM.
    const std::string bam = testing_reads::writeSamAsBam(
        dir.path(), "one", std::string(kHeader) + sam("r", 0, "chr1", 100, "10M", "a"));
    // The input option goes to the front because it belongs to the driver and has to come before
    // --algo, whose own options follow it.
    args.insert(args.begin(), {"-i", bam});
    DriverRun r = runDriver(args);
    ASSERT_EQ(r.status, 0) << c.name << "\n" << r.err;
    EXPECT_EQ(readFile(cov + ".processed.bed"), c.processed) << c.name;
    EXPECT_NE(r.err.find("split size = "), std::string::npos) << "the settings are printed with --debug";
    // The only read belongs to group a, sample NB, yet NA is listed too: the sample list follows
    // the header's read groups, not the reads found.
    EXPECT_NE(r.err.find("Sample list (total 2):\n1. NA\n2. NB\n"), std::string::npos) << r.err;
  }
}

// One failing command line with the text and exit status it must produce. The status is part of
// the contract: it separates a run refused before it starts from one that fails while working.
struct ErrorCase {
  const char* name;
  std::vector<std::string> args;  // after -r ref [-i bam]; "BED", "COV", "COV2", "OUT" replaced
  bool reads;
  const char* message;  // a line of standard error
  int status;           // 1: option or set-up error (constructor or prepare); 255: error during the run
};

TEST(CnvErrors, Table) {
  Fixture s;
  // Matrices of six targets: with two samples, with one, and with six whose rows and
  // columns all hold the same counts (so no target falls below the median threshold
  // and the panel built from it keeps all six); one target renamed in `other`.
  std::string two = "contig\tstart\tstop\tname\tS1\tS2\n", one = "contig\tstart\tstop\tname\tS1\n",
              six = "contig\tstart\tstop\tname\tP1\tP2\tP3\tP4\tP5\tP6\n", other = one;
  // Row r takes these values rotated by r places, so each row and each column holds all six once.
  // Every column then totals 647 and every row has the median (100 + 113) / 2 = 106.5. Row 1, for
  // example, reads 97, 100, 113, 121, 136, 80.
  const int base[] = {80, 97, 100, 113, 121, 136};
  for (int r = 0; r < 6; ++r) {
    const std::string target = "chr1\t" + std::to_string(20 * r) + "\t" + std::to_string(20 * r + 10) + "\t";
    const std::string name(1, static_cast<char>('A' + r));
    two += target + name + "\t1\t2\n";
    one += target + name + "\t1\n";
    other += target + (r == 5 ? "G" : name) + "\t1\n";
    six += target + name;
    for (int c = 0; c < 6; ++c) six += "\t" + std::to_string(base[(r + c) % 6]);
    six += "\n";
  }
  const std::string cov2 = s.dir.write("cov2.tsv", two), cov1 = s.dir.write("cov1.tsv", one);
  const std::string otherTargets = s.dir.write("other.tsv", other);
  const std::string pon = s.dir.file("p6.h5");
  {
    DriverRun r = runDriver({"-r", s.ref, "--algo", "CNV", "--coverage", s.dir.write("cov6.tsv", six), "--create_pon", pon});
    // The rows that use PON need a valid panel to get as far as their own error, so the test stops
    // here if it cannot be built.
    ASSERT_EQ(r.status, 0) << r.err;
  }
  const std::string notPanel = s.dir.write("not.h5", "contig\tstart\n");
  const std::string four = s.dir.write("four.bed", "chr1\t0\t10\tA\nchr1\t20\t30\tB\nchr1\t40\t50\tC\nchr2\t0\t9\tD\n");
  const std::string dupName = s.dir.write(
      "dup.bed", "chr1\t0\t10\tA\nchr1\t20\t30\tB\nchr1\t40\t50\tA\nchr1\t60\t70\tC\nchr1\t80\t90\tD\n");
  const std::string noName =
      s.dir.write("noname.bed", "chr1\t0\t10\tA\nchr1\t20\t30\nchr1\t40\t50\tB\nchr1\t60\t70\tC\nchr1\t80\t90\tD\n");
  // B lies inside A. With splitting off, overlaps are cut and not merged, so the cut falls at (200
  // + 500) / 2 = 350, beyond B's end at 300. That is the start and end the expected message
  // quotes.
  const std::string inside = s.dir.write(
      "inside.bed", "chr1\t100\t500\tA\nchr1\t200\t300\tB\nchr1\t600\t700\tC\nchr1\t800\t900\tD\nchr1\t1000\t1100\tE\n");
  const std::string plain = s.dir.write("plain.list", "chr1:1-100\nchr1:200-300\n");
  const std::string badBed = s.dir.write("bad.bed", "chr1\tten\t20\tA\n");
  const std::string missing = s.dir.file("absent.bed");
  const std::string out = s.dir.file("out.tsv");
  const ErrorCase cases[] = {
      {"segment range", {"--target", "BED", "--min_target_per_segment", "6", "--create_coverage", "OUT"}, true,
       "Error: CNV: min_target_per_segment value 6 is out of range [2, 5].", 1},
      {"padding range", {"--target", "BED", "--target_padding", "-1", "--create_coverage", "OUT"}, true,
       "Error: CNV: target_padding value -1 is not an integer >= 0.", 1},
      {"real range", {"--target", "BED", "--truncate_percentile", "50", "--create_coverage", "OUT"}, true,
       "Error: CNV: truncate_percentile value 50 is out of range [0.000000, 49.000000].", 1},
      {"no number", {"--target", "BED", "--nperm", "abc", "--create_coverage", "OUT"}, true,
       "Error: CNV: Invalid nperm value abc.", 1},
      {"no range", {"--target", "BED", "--kmax", "99999999999", "--create_coverage", "OUT"}, true,
       "Error: CNV: kmax value 99999999999 is out of range.", 1},
      {"undo", {"--target", "BED", "--undo_splits", "none", "--create_coverage", "OUT"}, true,
       "CNV: undoSplits option can only be 'prune' or 'sdundo'.", 1},
      {"nmin", {"--target", "BED", "--kmax", "50", "--nmin", "200", "--create_coverage", "OUT"}, true,
       "CNV: nmin should be larger than 4 * kmax.", 1},
      {"split", {"--target", "BED", "--target_min_split", "9", "--create_coverage", "OUT"}, true,
       "CNV: Split size is too small to be feasible for CNV.", 1},
      {"mask", {"--target", "BED", "--read_flag_mask", "drop=NOPE", "--create_coverage", "OUT"}, true,
       "Error: read_flag_mask: Invalid value \"drop=NOPE\"", 1},
      {"coverage and target", {"--coverage", "COV1", "--target", "BED", "--create_coverage", "OUT"}, true,
       "CNV: No need to specify --target when coverage file is specified.", 1},
      {"pon and target", {"--pon", "p.h5", "--target", "BED", "OUT"}, true,
       "CNV: No need to specify --target when Panel of Normal (PoN) file is specified.", 1},
      {"no target", {"--create_coverage", "OUT"}, true, "CNV: missing target file.", 1},
      {"no output", {"--target", "BED", "--create_coverage"}, true, "CNV: missing output file", 1},
      {"two outputs", {"--target", "BED", "--create_coverage", "OUT", "OUT"}, true,
       "CNV: extra argument after output", 1},
      {"pon to make pon", {"--coverage", "COV1", "--create_pon", "--pon", "p.h5", "OUT"}, true,
       "CNV: You should not define input Panel of Normals(PoN) file to create PoN.", 1},
      {"no mode",
       {"--target", "BED", "OUT"},
       true,
       "CNV: You need to define the file of Panel of Normals to run CNV, or use --create_pon option to create Panel of "
       "Normals.",
       1},
      {"no reads",
       {"--target", "BED", "--create_coverage", "OUT"},
       false,
       "CNV: You need to specify either the input BAM file(s) or input target weight file (use --coverage algo "
       "option).",
       1},
      {"missing target file", {"--target", missing, "--create_coverage", "OUT"}, true,
       "Failed to open file ABSENT: No such file or directory", 1},
      {"bad bed", {"--target", badBed, "--create_coverage", "OUT"}, true,
       "Failed to load BED file BADBED", 1},
      {"sharded", {"--target", "BED", "--create_coverage", "OUT"}, true,
       "Algo CNV does not support sharded traversal mode", 1},
      {"four targets", {"--target", four, "--create_coverage", "OUT"}, true, "Need more target probes for CNV calling.",
       1},
      {"repeated name", {"--target", dupName, "--target_padding", "0", "--create_coverage", "OUT"}, true,
       "Target name A is not unique.", 1},
      {"empty name", {"--target", noName, "--target_padding", "0", "--create_coverage", "OUT"}, true,
       "Target name cannot be empty in the input bed file. Exiting.", 1},
      {"contained target", {"--target", inside, "--target_padding", "0", "--target_min_split", "-1",
                            "--create_coverage", "OUT"}, true,
       "Error: Invalid input bed file with invalid intervals at target B (start: 350, end: 300), after padding and "
       "removing overlaps.", 1},
      {"no names at all", {"--target", plain, "--create_coverage", "OUT"}, true,
       "Error: Interval list has no target information", 1},
      {"panel from two samples", {"--target", "BED", "--create_pon", "OUT"}, true,
       "ERROR: Need more than two samples to create a Panel of Normals. Recommend at least 40 samples.", 1},
      {"call with two samples", {"--coverage", "COV2", "--pon", "PON", "OUT"}, false,
       "ERROR: Only a single-sample BAM file is supported for CNV call.", 1},
      {"call with reads and a matrix: the samples add up", {"--coverage", "COV1", "--pon", "PON", "OUT"}, true,
       "ERROR: Only a single-sample BAM file is supported for CNV call.", 1},
      {"not a panel file", {"--coverage", "COV1", "--pon", "NOTH5", "OUT"}, false,
       "Failed to open Panel of Normals input file.\nError context: file NOTH5", 1},
      {"absent panel file", {"--coverage", "COV1", "--pon", "ABSENT", "OUT"}, false,
       "Failed to open Panel of Normals input file.\nError context: file ABSENT", 1},
      {"coverage targets not the panel's", {"--coverage", "OTHER", "--pon", "PON", "OUT"}, false,
       "ERROR: Target list in Coverage file does not match that in the Panel of Normals.\nError context: file OTHER",
       1},
      {"panel from a two-sample matrix", {"--coverage", "COV2", "--create_pon", "OUT"}, false,
       "Only 2 samples left after filtering.\nNot enough samples left to create Panel of Normals. Exiting...\n", 255},
  };
  for (const ErrorCase& c : cases) {
    std::vector<std::string> args = {"-r", s.ref};
    if (c.reads) args.insert(args.end(), {"-i", s.bam});
    // This option must stand before --algo, so it cannot be part of the row's arguments. It is
    // tied to the row by name: without it the command is an ordinary coverage run that succeeds,
    // so renaming the row breaks the case.
    if (std::string(c.name) == "sharded") args.insert(args.end(), {"--shard", "chr1:1-5000"});
    args.push_back("--algo");
    args.push_back("CNV");
    // Only an argument equal to a keyword as a whole is replaced. Others pass unchanged, including
    // "p.h5", which names no prepared file: those rows expect the option conflict to be reported.
    for (const std::string& a : c.args)
      args.push_back(a == "BED"     ? s.bed
                     : a == "COV1"  ? cov1
                     : a == "COV2"  ? cov2
                     : a == "OUT"   ? out
                     : a == "PON"   ? pon
                     : a == "NOTH5" ? notPanel
                     : a == "OTHER" ? otherTargets
                     : a == "ABSENT" ? missing
                                     : a);
    DriverRun r = runDriver(args);
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
    // Paths are known only at run time, so messages carry upper-case keywords that are replaced
    // here, the first occurrence of each. The match is case-sensitive, which leaves the word "PoN"
    // in a message alone.
    std::string message = c.message;
    for (const auto& [key, path] : {std::pair<std::string, std::string>{"ABSENT", missing},
                                    {"BADBED", badBed},
                                    {"NOTH5", notPanel},
                                    {"OTHER", otherTargets},
                                    {"PON", pon}})
      if (message.find(key) != std::string::npos) message.replace(message.find(key), key.size(), path);
    // The added newlines make the message match whole lines, even at the very start of the output.
    // A message of several lines must appear as consecutive lines, and one that itself ends in a
    // newline also needs an empty line after it.
    EXPECT_NE(("\n" + r.err).find("\n" + message + "\n"), std::string::npos) << c.name << "\n" << r.err;
  }
  // Accepted at the edges of their ranges.
  for (const std::vector<std::string>& ok :
       {std::vector<std::string>{"--target_min_split", "10"}, {"--kmax", "50", "--nmin", "201"},
        {"--min_target_per_segment", "5"}, {"--undo_splits", "sdundo"}, {"--truncate_percentile", "49"}}) {
    // These values sit right beside rejected ones in the table: split size 10 against 9, nmin 201
    // against 4 * 50 = 200, five targets per segment against six, percentile 49 against 50.
    std::vector<std::string> args = {"-r", s.ref, "-i", s.bam, "--algo", "CNV", "--target", s.bed};
    args.insert(args.end(), ok.begin(), ok.end());
    args.insert(args.end(), {"--create_coverage", out});
    DriverRun r = runDriver(args);
    EXPECT_EQ(r.status, 0) << ok[0] << "\n" << r.err;
  }
}

TEST(CnvErrors, ReadGroupNotInHeader) {
  Fixture s;
  // The header declares groups a and b only, so a read of group z cannot be assigned to a sample
  // column.
  const std::string bam = testing_reads::writeSamAsBam(s.dir.path(), "rg",
                                                       std::string(kHeader) + sam("stray", 0, "chr1", 1011, "10M", "z"));
  DriverRun r = runDriver({"-r", s.ref, "-i", bam, "--algo", "CNV", "--target", s.bed, "--create_coverage",
                           s.dir.file("o.tsv")});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("has a readgroup z not present in the BAM header"), std::string::npos) << r.err;
  EXPECT_FALSE(std::ifstream(s.dir.file("o.tsv")).good()) << "a failed run leaves no matrix";
}

// Samples deeper than 2^31 reads in total (the counts scaled by 10^8) give the panel
// of the same samples at ordinary depth: each column is divided by its whole total.
TEST(CnvPanel, DeepSamplesDivideByTheirWholeTotal) {
  Fixture s;
  // The deep matrix appends eight zeros to each count. The smallest cell becomes 80 * 10^8 =
  // 8,000,000,000, already more than 32 bits can hold, and a column with factor 7 totals 647 * 7 *
  // 10^8, about 4.5 * 10^11. The ratios within a column stay the same, so normalizing by the full
  // total must give the same panel.
  const int base[] = {80, 97, 100, 113, 121, 136};
  std::string shallow = "contig\tstart\tstop\tname\tP1\tP2\tP3\tP4\tP5\tP6\n", deep = shallow;
  for (int r = 0; r < 6; ++r) {
    const std::string target = "chr1\t" + std::to_string(20 * r) + "\t" + std::to_string(20 * r + 10) + "\tT" +
                               std::to_string(r);
    shallow += target;
    deep += target;
    for (int c = 0; c < 6; ++c) {
      // one sample with a seventh of the depth keeps the columns apart
      const int v = base[(r + c) % 6] * (c == 2 ? 1 : 7);
      shallow += "\t" + std::to_string(v);
      deep += "\t" + std::to_string(v) + "00000000";
    }
    shallow += "\n";
    deep += "\n";
  }
  // Index 0 holds the panel of the shallow matrix and index 1 that of the deep one. The input file
  // is overwritten on each pass, while each panel gets its own file.
  cnv::PanelOfNormals panels[2];
  for (int i = 0; i < 2; ++i) {
    const std::string pon = s.dir.file("p" + std::to_string(i) + ".h5");
    DriverRun r = runDriver({"-r", s.ref, "--algo", "CNV", "--coverage", s.dir.write("m.tsv", i ? deep : shallow),
                             "--create_pon", pon});
    ASSERT_EQ(r.status, 0) << r.err;
    panels[i].load(pon);
  }
  // Sizes are asserted before the loops because both panels are indexed with the bounds of the
  // first. The factors are compared with a relative tolerance of 1e-3, the matrix values further
  // down with an absolute one.
  ASSERT_EQ(panels[0].targetFactors.size(), panels[1].targetFactors.size());
  for (size_t t = 0; t < panels[0].targetFactors.size(); ++t)
    EXPECT_NEAR(panels[1].targetFactors[t], panels[0].targetFactors[t], 1e-3 * panels[0].targetFactors[t]) << t;
  ASSERT_EQ(panels[0].logNormals->rows(), panels[1].logNormals->rows());
  for (int32_t t = 0; t < panels[0].logNormals->rows(); ++t)
    for (int32_t c = 0; c < 6; ++c)
      EXPECT_NEAR(panels[1].logNormals->get(t, c), panels[0].logNormals->get(t, c), 1e-3) << t << "," << c;
}

}  // namespace
}  // namespace galvorin
