/*
 * Runs the SV driver from its parameters to the sorted VCF. Derived settings are checked on their
 * own first; then DetectSVs reads bgzipped, indexed evidence from a temporary directory, and the
 * tests look at its output file, its progress text and the job directory, which must be empty
 * afterwards. Files builds the inputs and must outlive each run, since its directory holds them,
 * and detect fills in the long argument list. The check of the aligner command needs no files.
 */
#include "algo/sv/engine/sv_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "support/bam_test_util.h"
#include "algo/sv/engine/sv_test_support.h"
#include "readdata/reference/fasta.h"

namespace galvorin {
namespace {

using svengine::randomText;

using svengine::kSvDel;
using svengine::kSvDup;
using svengine::kSvFus;
using svengine::kSvInv;

// The values 5000 and 20 are set in every case but count only when their flag says they were
// given. So the second case ends with mode 1's own limit of 1000000 and the third with 5000, while
// the first keeps mode 0's threshold of 6 and the fourth takes 20.
TEST(SvDriver, DerivedSettings) {
  struct Case {
    int synMode;
    const char* svType;
    bool maxGiven, mapqGiven;
    int types;
    int64_t maxSize;
    float threshold;
    const char* line;
  } cases[] = {
      {0, "", false, false, kSvFus, 2147483647, 6.0f, "SV detections with FUS \n"},
      {1, "", false, false, kSvDel | kSvInv | kSvDup, 1000000, -1.0f, "SV detections with DEL INV DUP \n"},
      {1, "DUP", true, false, kSvDup, 5000, -1.0f, "SV detections with DUP \n"},
      {0, "ALL,-INV", false, true, kSvDel | kSvDup | kSvFus, 2147483647, 20.0f, "SV detections with DEL DUP FUS \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.synMode) + " " + c.svType);
    VAva::OncoSVAlgoParam p;
    p.syn_mode = c.synMode;
    p.sv_type = c.svType;
    p.MaxSVSize = 5000;
    p.max_sv_size_given = c.maxGiven;
    p.min_maq_sv = 20;
    p.min_maq_sv_given = c.mapqGiven;
    const svengine::DerivedSettings d = svengine::deriveSettings(p);
    // Types are bits of one mask: "ALL,-INV" starts from the full set and takes INV out, which
    // leaves DEL, DUP and FUS. An empty string falls back to the mode's own types.
    EXPECT_EQ(d.svTypes, c.types);
    EXPECT_EQ(d.maxSvSize, c.maxSize);
    EXPECT_EQ(d.mapqThreshold, c.threshold);
    EXPECT_EQ(svengine::enabledTypesLine(d.svTypes), c.line);
  }
}

// Shared by both input files; on its own it makes a valid VCF without records.
const char* const kHeader =
    "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=3000>\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";

// Builds one breakpoint line, with the anchored bases in `ref` and the clip in `alt` for either
// side. tmapq=360 is a quality of 60 for each of the 6 in rct, and 6 lies above the minimum
// support of 3 that the driver logs.
std::string evidence(int pos, const char* side, const std::string& anchor, const std::string& clip) {
  return "chr1\t" + std::to_string(pos) + "\t*\t*\t*\t*\t*\tend=" + std::to_string(pos + 1) +
         ";rct=6;type=" + side + ";ref=" + anchor + ";alt=" + clip + ";tmapq=360;rd=30\n";
}

// A run's files: the breakpoint and pair evidence (bgzipped, indexed) and a job directory.
struct Files {
  bamtest::TempDir dir;
  std::string data, mate, jobs;
  // The lines must come in position order, because tabix indexes sorted files only. The mate file
  // gets the header alone, so no read pair supports a junction in these tests.
  explicit Files(const std::string& lines) {
    bamtest::writeFile(dir.file("bp.vcf"), kHeader + lines);
    bamtest::writeFile(dir.file("mate.vcf"), kHeader);
    // bgzip replaces each plain file with its .gz, which is why the paths kept below end that way.
    bamtest::run("bgzip -f " + dir.file("bp.vcf") + " && tabix -p vcf " + dir.file("bp.vcf.gz") + " && bgzip -f " +
                 dir.file("mate.vcf") + " && tabix -p vcf " + dir.file("mate.vcf.gz"));
    data = dir.file("bp.vcf.gz");
    mate = dir.file("mate.vcf.gz");
    jobs = dir.file("jobs");
    std::filesystem::create_directory(jobs);
  }
};

// Runs mode 1 on the one contig of 3000 bases. An empty `normal` leaves the normal column out of
// the output. Failures leave as exceptions, so callers expect either 0 or a throw.
int detect(const Files& f, const std::string& output, bool debug, const std::string& normal = "",
           FAHandle* fasta = nullptr) {
  VAva::OncoSVAlgoParam p;
  p.syn_mode = 1;
  const std::vector<Contig> contigs = {{"chr1", 0, 3000}};
  return DetectSVs("_SVCall", nullptr, f.data, f.mate, output.c_str(), p, {normal, "TUMOR"}, nullptr, "", nullptr, {},
                   contigs, debug, fasta, nullptr, 0, p, f.jobs);
}

// Ends after the tumor column without a line break, so that a test can add the normal column or
// close the line itself.
const char* const kSvHeader =
    "##fileformat=VCFv4.1\n"
    "##INFO=<ID=CIPOS,Number=2,Type=Integer,Description=\"Confidence interval around POS for imprecise variants\">\n"
    "##INFO=<ID=CIEND,Number=2,Type=Integer,Description=\"Confidence interval around END for imprecise variants\">\n"
    "##INFO=<ID=END,Number=1,Type=Integer,Description=\"End position of the variant described in this record\">\n"
    "##INFO=<ID=IMPRECISE,Number=0,Type=Flag,Description=\"Imprecise structural variation\">\n"
    "##INFO=<ID=SVTYPE,Number=1,Type=String,Description=\"Type of structural variant\">\n"
    "##INFO=<ID=SVLEN,Number=.,Type=Integer,Description=\"Difference in length between REF and ALT alleles\">\n"
    "##INFO=<ID=SOMATIC,Number=0,Type=Flag,Description=\"Somatic mutation in primary\">\n"
    "##INFO=<ID=VAF,Number=1,Type=Float,Description=\"Variant Allele Frequency\">\n"
    "##INFO=<ID=DPR,Number=1,Type=Float,Description=\"Avg Depth in Region (+/- 1bp)\">\n"
    "##INFO=<ID=MATEID,Number=1,Type=String,Description=\"Breakend mate\">\n"
    "##INFO=<ID=CHR2,Number=1,Type=String,Description=\"Contig of the other end of a junction between two contigs\">\n"
    "##INFO=<ID=POS2,Number=1,Type=Integer,Description=\"Position of the other end of a junction between two "
    "contigs\">\n"
    "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
    "##FORMAT=<ID=AD,Number=R,Type=Integer,Description=\"Read counts of the reference and the alternate allele\">\n"
    "##FILTER=<ID=q30,Description=\"Quality below 30\">\n"
    "##ALT=<ID=INV,Description=\"Inversion\">\n"
    "##ALT=<ID=DUP,Description=\"Duplication\">\n"
    "##ALT=<ID=DEL,Description=\"Deletion\">\n"
    "##ALT=<ID=INS,Description=\"Insertion\">\n"
    "##ALT=<ID=FUS,Description=\"Junction between two contigs\">\n"
    "##ALT=<ID=BND,Description=\"Breakend\">\n"
    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tTUMOR";

TEST(SvDriver, PlantedDeletionSortedWithItsHeader) {
  // ref[1000, 1500) deleted: a right clip at 1000 and a left clip at 1500.
  std::mt19937 rng(31);
  const std::string ref = randomText(rng, 3000);
  // The two clips confirm each other: the right clip carries on with ref[1500, 1530) and the left
  // clip holds ref[970, 1000), just as the sequence reads across the deletion.
  Files f(evidence(1000, "R", ref.substr(950, 50), ref.substr(1500, 30)) +
          evidence(1500, "L", ref.substr(1500, 50), ref.substr(970, 30)));
  const std::string out = f.dir.file("sv.vcf");
  // GoogleTest allows one stderr capture at a time, so each must be collected before the next
  // begins.
  testing::internal::CaptureStderr();
  EXPECT_EQ(detect(f, out, true, "NORMAL"), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  // The whole file is compared, so a change to a header line, the column order or the record fails
  // here.
  EXPECT_EQ(bamtest::readFile(out), std::string(kSvHeader) + "\tNORMAL\nchr1\t1000\t.\t" + ref.substr(1500, 1) +
                                        "\t<DEL>\t100\tPASS\tCIPOS=-100,100;IMPRECISE;SVTYPE=DEL;SVLEN=501;SOMATIC;"
                                        "CIEND=-100,100;END=1501\tGT\t./.\t./.\n");
  // Both breakpoints must survive every filter: their support of 6 is above 3, and a threshold of
  // -1 cannot turn away a mean quality of 60.
  for (const char* want : {"SV detections with DEL INV DUP \n", "Input params: \n\tsyn_mode=1\n", "Read 2 records\n",
                           "With default min_read_support (3), there are 2 breaking points\n",
                           "With min_read_support 3, there are 2 breaking points\n",
                           "With MapQ threshold -1, there are 2 breaking points\n", "\tmin_read_support=3\n",
                           "\rIdentified 1 SVs             Current mem: "})
    EXPECT_NE(err.find(want), std::string::npos) << want << "\nin\n" << err;
  // With the reference open, REF is its base at POS, not the read base the tester
  // passes (the first base of the left clip's anchor, 500 bases on).
  ASSERT_NE(ref[999], ref[1500]);
  // Strings count from 0 and POS from 1, so ref[999] is the base at POS 1000. The assertion before
  // this makes sure it differs from ref[1500]; with equal bases the REF check could not tell the
  // two sources apart.
  bamtest::writeFile(f.dir.file("ref.fa"), ">chr1\n" + ref + "\n");
  bamtest::run("samtools faidx " + f.dir.file("ref.fa"));
  FAHandle fasta(f.dir.file("ref.fa").c_str());
  const std::string withRef = f.dir.file("ref_sv.vcf");
  testing::internal::CaptureStderr();
  EXPECT_EQ(detect(f, withRef, false, "NORMAL", &fasta), 0);
  testing::internal::GetCapturedStderr();
  EXPECT_NE(bamtest::readFile(withRef).find("\nchr1\t1000\t.\t" + ref.substr(999, 1) + "\t<DEL>\t"), std::string::npos)
      << bamtest::readFile(withRef);
  // Both runs used this directory for their unsorted output and must have removed it.
  EXPECT_TRUE(std::filesystem::is_empty(f.jobs));
}

TEST(SvDriver, EmptyEvidenceAndFailingSort) {
  Files f("");
  const std::string out = f.dir.file("sv.vcf");
  testing::internal::CaptureStderr();
  // No breakpoints still yield a complete file: just the header, ending at the tumor column
  // because no normal name is passed.
  EXPECT_EQ(detect(f, out, true), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("With default min_read_support (3), there are 0 breaking points\n"), std::string::npos) << err;
  EXPECT_EQ(bamtest::readFile(out), std::string(kSvHeader) + "\n");
  // The output cannot be made: the error leaves, and the unsorted file goes with it.
  testing::internal::CaptureStderr();
  // The parent directory `missing` was never created, which is what makes the output fail.
  EXPECT_THROW(detect(f, f.dir.file("missing/sv.vcf"), false), std::runtime_error);
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(std::filesystem::is_empty(f.jobs));
  // Without a job directory the unsorted file sits in a private directory beside the
  // output, removed with it.
  VAva::OncoSVAlgoParam p;
  p.syn_mode = 1;
  const std::vector<Contig> contigs = {{"chr1", 0, 3000}};
  // The output goes into the jobs directory, empty at this point, while the job argument itself is
  // an empty string. Listing that directory then shows whatever the run leaves beside its output.
  const std::string beside = f.dir.file("jobs/sv.vcf");
  testing::internal::CaptureStderr();
  DetectSVs("_SVCall", nullptr, f.data, f.mate, beside.c_str(), p, {"", "TUMOR"}, nullptr, "", nullptr, {}, contigs,
            false, nullptr, nullptr, 0, p, "");
  testing::internal::GetCapturedStderr();
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(f.jobs)) left.push_back(e.path().filename().string());
  // Directory iteration has no fixed order, so the names are sorted before the comparison. Only
  // the VCF and its index may remain.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"sv.vcf", "sv.vcf.idx"}));
}

TEST(SvDriver, AlignerCommandCheckedUpFront) {
  // Every mode runs; only an aligner command that cannot be split into words is refused.
  for (const auto& [syn, pairEnd, types] : std::vector<std::tuple<int, int, const char*>>{
           {0, 1, ""}, {1, 1, ""}, {1, 1, "DEL,FUS"}, {0, 0, ""}}) {
    VAva::OncoSVAlgoParam p;
    p.syn_mode = syn;
    p.pairend_mode = pairEnd;
    p.sv_type = types;
    // A null command is accepted just like a well-formed one, in each of the four parameter sets.
    EXPECT_NO_THROW(svengine::requireAvailableStages("_SVCall", p, nullptr));
    EXPECT_NO_THROW(svengine::requireAvailableStages("_SVCall", p, "bwa mem"));
    // Caught by hand so that the message can be compared too: it names the caller, the option and
    // the command as given. ADD_FAILURE reports the case where nothing is thrown.
    try {
      svengine::requireAvailableStages("_SVCall", p, "bwa 'mem");
      ADD_FAILURE() << "an unclosed quote was accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), "_SVCall: sv_map_cmd: Aligner command has an unclosed quote: bwa 'mem");
    }
    // A command of blanks contains no word to run, so it is refused with the same exception type.
    EXPECT_THROW(svengine::requireAvailableStages("_SVCall", p, "  "), std::invalid_argument);
  }
}

}  // namespace
}  // namespace galvorin
