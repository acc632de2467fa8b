/*
 * Tests the Lumenvar caller's options and their effects in two ways. Most tests run the whole
 * driver on a small reference and BAM and judge it by exit status, error text and output files.
 * One builds the algorithm object directly, through a hand-made argument list, and reads the
 * settings its constructor left behind. The shared fixture holds BAMs without reads, so those runs
 * exercise option handling and headers; only the debug-line test makes reads that lead to an
 * assembly.
 */
#include "algo/vcall/lumenvar.h"

#include <getopt.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "algo/calling/model_file.h"
#include "readdata/bam/bam_handle.h"
#include "readdata/bam/read_cache.h"
#include "readdata/reference/fasta.h"
#include "support/bam_test_util.h"
#include "support/driver_run.h"
#include "support/model_keys.h"
#include "support/temp_dir.h"

namespace galvorin {
namespace {

using testing_driver::DriverRun;
using testing_driver::runDriver;
using testing_driver::writeReference;
using testing_support::TempDir;

// A reference with two contigs, a BAM of two samples (s1, s2) and one of s1 alone.
struct Fixture {
  // Declared before the paths because the constructor writes the reference and both BAMs into this
  // directory.
  TempDir dir;
  std::string ref, bam, bam1;
  Fixture() {
    ref = writeReference(dir.path(), {{"c1", 2000}, {"c2", 1000}});
    // The contig names and lengths repeat those given to writeReference, so the BAM headers agree
    // with the reference; change them together.
    const std::string head = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:2000\n@SQ\tSN:c2\tLN:1000\n";
    bam = bamtest::samToBam(dir, "two.bam", head + "@RG\tID:r1\tSM:s1\n@RG\tID:r2\tSM:s2\n", true);
    bam1 = bamtest::samToBam(dir, "one.bam", head + "@RG\tID:r1\tSM:s1\n", true);
  }
};

// Joins the arguments for failure messages, so that a failing row of a table can be told from the
// others.
std::string shown(const std::vector<std::string>& args) {
  std::string s;
  for (const std::string& a : args) s += " " + a;
  return s;
}

// Each row is a complete driver run: base arguments, then the row's own. Where an error is given,
// the run must fail and mention it; otherwise it must exit with 0.
TEST(LumenvarOptions, FailureTableAndAcceptedForms) {
  Fixture f;
  const std::string out = f.dir.file("out.vcf.gz");
  const std::vector<std::string> in = {"-r", f.ref, "-i", f.bam1, "--algo", "Lumenvar"};
  // The two-sample input, for the rows where the number of samples matters: gVCF mode is refused
  // for it until --sample picks one.
  const std::vector<std::string> both = {"-r", f.ref, "-i", f.bam, "--algo", "Lumenvar"};
  struct Case {
    std::vector<std::string> base;
    std::vector<std::string> args;
    std::string error;  // empty: the run succeeds
  };
  // Some rows show more than the refused value. "1O" ends in the letter O, so numbers must parse
  // to their end. "+1,,2" is reported without its plus, which is taken off before the list is
  // read. Two --phmm_param values are joined first, hence "a=1,b". The s9 command appears twice
  // because one run prints both messages. Among the accepted rows, "GVCF" and "SNP,Bnd" show that
  // letter case does not matter.
  const std::vector<Case> cases = {
      {in, {"--bogus", "1", out}, "Lumenvar: unknown option"},
      {in, {"--var_type", "snp,sv", out}, "Lumenvar: unknown variant type sv"},
      {in, {"--emit_mode", "vcf", out}, "Lumenvar: unknown emit mode vcf"},
      {in, {"--genotype_model", "exact", out}, "Lumenvar: unknown genotype model exact"},
      {in, {"--min_base_qual", "-1", out}, "Lumenvar: invalid min_base_qual -1"},
      {in, {"--min_base_qual_asm", "256", out}, "Lumenvar: invalid min_base_qual_asm 256"},
      {in, {"--min_map_qual", "256", out}, "Lumenvar: invalid min_map_qual 256"},
      {in, {"--fg_min_base_qual", "-3", out}, "Lumenvar: invalid fg_min_base_qual -3"},
      {in, {"--max_alt_alleles", "-1", out}, "Lumenvar: invalid max_alt_alleles -1"},
      {in, {"--gq_bands", "20-10", out}, "Lumenvar: invalid GQ bands 20-10"},
      {in, {"--pcr_indel_model", "mild", out}, "Lumenvar: invalid PCR indel model mild"},
      {in, {"--ploidy", "0", out}, "Lumenvar: invalid ploidy 0"},
      {in, {"--kmer_sizes", "1O", out}, "Lumenvar: kmer size list 1O"},
      {in, {"--kmer_sizes", "+1,,2", out}, "Lumenvar: kmer size list 1,,2"},
      {in, {}, "Lumenvar: missing output file"},
      {in, {out, out + "2"}, "Lumenvar: extra argument after output"},
      {in, {"--merge", out, out + ".part"}, "Lumenvar: --merge must not have input reference or bam files"},
      {{"--algo", "Lumenvar"}, {"--merge", out}, "Lumenvar: no partial files for merge"},
      {{"--algo", "Lumenvar"}, {out}, "Error: Lumenvar: Missing reference and bam input"},
      {{"-i", f.bam1, "--algo", "Lumenvar"}, {out}, "Error: Lumenvar: Missing reference"},
      {{"-r", f.ref, "--algo", "Lumenvar"}, {out}, "Error: Lumenvar: Missing bam input"},
      {in, {"--emit_mode", "gvcf", "--given", f.ref, out}, "Lumenvar: cannot specify a given vcf in gvcf emit mode"},
      {in, {"--sample", "s1,s1", out}, "Lumenvar: sample name s1 is already specified"},
      {in, {"--sample", "s9", out}, "Lumenvar: sample name s9 is not in input"},
      {in, {"--sample", "s9", out}, "Lumenvar: invalid sample list"},
      // Reference blocks hold one sample.
      {both, {"--emit_mode", "gvcf", out}, "--sample"},
      // Phasing is asked of a triploid in variant mode too.
      {in, {"--ploidy", "3", "--phasing", "1", out}, "Lumenvar: phasing is only support for diploid samples"},
      {in, {"--phmm_param", "a=1", "--phmm_param", "b", out}, "Lumenvar: invalid phmm_param format a=1,b"},
      {in, {"--phmm_param", "insQualCap=1x", out}, "Lumenvar: invalid phmm_param format insQualCap=1x"},
      {in, {"--phmm_param", "insQualCap=300", out}, "Lumenvar: invalid phmm_param settings insQualCap=300"},
      // Accepted forms.
      {in, {"--min_base_qual", "255", "--min_base_qual_asm", "0", out}, ""},
      {in, {"--emit_mode", "GVCF", "--call_conf", "50", "--var_type", "SNP,Bnd", out}, ""},
      {in, {"--ploidy", "3", out}, ""},
      {in, {"--kmer_sizes", "+40", "--trim_adaptor", "--trim_str_errors", "2", out}, ""},
      {both, {"--emit_mode", "gvcf", "--sample", "s2", out}, ""},
  };
  for (const Case& c : cases) {
    // The row's arguments must come after the base, since what follows --algo and its name belongs
    // to the algorithm.
    std::vector<std::string> args = c.base;
    args.insert(args.end(), c.args.begin(), c.args.end());
    const DriverRun r = runDriver(args);
    if (c.error.empty()) {
      EXPECT_EQ(r.status, 0) << shown(args) << "\n" << r.err;
    } else {
      EXPECT_NE(r.status, 0) << shown(args);
      // Looks for the text anywhere in the error output, so a row may give only the part of a
      // message that matters, such as "--sample".
      EXPECT_NE(r.err.find(c.error), std::string::npos) << shown(args) << "\n" << r.err;
    }
  }
}

// The settings the options leave in the parameter record, on the algorithm itself.
TEST(LumenvarOptions, SettingsTakenFromTheOptions) {
  Fixture f;
  FAHandle reference(f.ref.c_str());
  std::unique_ptr<BAMHandle> handle(BAMHandle::open(f.bam1, &reference, true));
  ReadCache cache({handle.get()}, nullptr);
  // The context holds plain pointers to the locals above, so these must outlive each algorithm
  // object made from it.
  RunContext ctx;
  ctx.reference = &reference;
  ctx.cache = &cache;
  ctx.cmdline = "driver";
  // Builds a Lumenvar as the driver would: the algorithm name stands in argv[0], then come the
  // options, the output file last and a closing null pointer. The pointers lead into args, which
  // ends with the call, so they are valid only during construction.
  auto make = [&](std::vector<std::string> options) {
    std::vector<std::string> args = {"Lumenvar"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(f.dir.file("p.vcf"));
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // getopt keeps its position in this global between calls. Without the reset, the second object
    // would begin parsing where the first had stopped and miss its options.
    optind = 1;
    return std::make_unique<Lumenvar>(&ctx, static_cast<int>(args.size()), argv.data());
  };
  // The 51 options, in the order the help lists them.
  std::string names;
  // The table ends at the entry with a null name. Comparing one joined string checks names, number
  // and order together, so adding an option means adding it here at the same place.
  for (const OptionDescriptor* o = Lumenvar::options(); o->name; ++o) names += std::string(names.empty() ? "" : " ") + o->name;
  EXPECT_EQ(names,
            "annotation dbsnp var_type call_conf emit_conf emit_mode filter_chimeric_reads genotype_model given "
            "gq_bands indel_heterozygosity kmer_sizes kmer_missing_rate merge max_alt_alleles min_base_qual "
            "min_map_qual pcr_indel_model phasing phmm_chunk_size phmm_param ploidy prune_factor refconf_margin "
            "snp_heterozygosity sample trim_adaptor trim_soft_clip trim_str_errors assemble_mode assemble_qlen "
            "resample_depth resample_read_len fg_min_base_qual fg_min_depth fg_min_indel_support fg_min_indel_ratio "
            "fg_min_snp_support fg_min_snp_ratio fg_min_scaffold_support fg_max_haplotype fg_extend_softclip "
            "fg_extend_softclip_thresh bam_output max_region_size expect_dcov_MK output_assemble_metric "
            "clean_nocall_base min_base_qual_asm read_flag_mask coalign_hap");
  const auto defaults = make({});
  const Lumenvar::Param& d = defaults->param;
  EXPECT_EQ(d.assemble_mode, 8);
  EXPECT_EQ(d.clipMode, 0);  // no adaptor trimming unless asked
  EXPECT_EQ(d.min_base_qual, 10);
  // The assembly has a quality floor of its own, 6 by default, apart from the 10 of min_base_qual.
  EXPECT_EQ(d.minBaseQualCopy, 6);
  EXPECT_EQ(d.trim_str_errors, 0);
  EXPECT_EQ(d.kmer_sizes, (std::vector<int32_t>{10, 25}));
  EXPECT_EQ(d.max_alt_alleles, 1412);
  EXPECT_EQ(defaults->variantTypes, 3);
  EXPECT_EQ(d.likelihoodReadMask, 0x10000u);  // no breakends: chimeric reads filtered
  EXPECT_EQ(d.phasing, -1);                   // diploid: on in every emit mode
  EXPECT_TRUE(defaults->formatAnnotations.count("PGT"));

  struct Case {
    std::vector<std::string> args;
    // A leading plus adds to the default list, so "+40" gives 10, 25, 40, while "40" alone
    // replaces it. Sizes follow C number prefixes: "0x10" is 16 and "010" is 8.
    std::vector<int32_t> kmers;
    // A sum of bits: "snp,bnd" gives 9 and "all" gives 11, while the default 3 is "all" without
    // the 8 that bnd brings.
    int varTypes;
    // The expected read mask. Asking for bnd clears 0x10000 because breakends need the chimeric
    // reads, but an explicit --filter_chimeric_reads decides over that in either direction.
    uint32_t chimeric;
    // The default depends on ploidy: it is the largest number of ALTs that keeps the possible
    // genotypes within a million. For a diploid, 1412 ALTs make 1413 alleles and 1413 x 1414 / 2 =
    // 998991 genotypes; one more would make 1000405. A haploid has one genotype per allele, hence
    // 999999. An explicit --max_alt_alleles replaces the computed value.
    int maxAlts;
    // Stays 0 unless a trimming option is given; adaptor and soft-clip trimming together give 3.
    int clipMode;
  };
  const Case cases[] = {
      {{"--kmer_sizes", "+40"}, {10, 25, 40}, 3, 0x10000, 1412, 0},
      {{"--kmer_sizes", "40"}, {40}, 3, 0x10000, 1412, 0},
      {{"--kmer_sizes", "0x10,010"}, {16, 8}, 3, 0x10000, 1412, 0},
      {{"--var_type", "snp,bnd"}, {10, 25}, 9, 0, 1412, 0},
      {{"--var_type", "all"}, {10, 25}, 11, 0, 1412, 0},
      {{"--var_type", "snp,bnd", "--filter_chimeric_reads", "1"}, {10, 25}, 9, 0x10000, 1412, 0},
      {{"--filter_chimeric_reads", "0"}, {10, 25}, 3, 0, 1412, 0},
      {{"--ploidy", "1"}, {10, 25}, 3, 0x10000, 999999, 0},
      {{"--ploidy", "3"}, {10, 25}, 3, 0x10000, 179, 0},
      {{"--ploidy", "4"}, {10, 25}, 3, 0x10000, 67, 0},
      {{"--max_alt_alleles", "3"}, {10, 25}, 3, 0x10000, 3, 0},
      {{"--trim_adaptor", "--trim_soft_clip"}, {10, 25}, 3, 0x10000, 1412, 3},
  };
  for (const Case& c : cases) {
    const auto a = make(c.args);
    EXPECT_EQ(a->param.kmer_sizes, c.kmers) << shown(c.args);
    EXPECT_EQ(a->variantTypes, c.varTypes) << shown(c.args);
    EXPECT_EQ(a->param.likelihoodReadMask, c.chimeric) << shown(c.args);
    EXPECT_EQ(a->param.max_alt_alleles, c.maxAlts) << shown(c.args);
    EXPECT_EQ(a->param.clipMode, c.clipMode) << shown(c.args);
  }
  // min_base_qual leaves the assembly floor alone; the floor has its own option.
  const auto q = make({"--min_base_qual", "20", "--min_base_qual_asm", "12", "--phmm_param", "insQualCap=40",
                       "--phmm_param", "delQualCap=30"});
  EXPECT_EQ(q->param.min_base_qual, 20);
  EXPECT_EQ(q->param.minBaseQualCopy, 12);
  // Repeated --phmm_param options add up, joined by commas in the order given; a later one does
  // not replace an earlier one.
  EXPECT_EQ(q->param.phmm_param, "insQualCap=40,delQualCap=30");
  // A haploid is not phased, and says nothing about it.
  const auto haploid = make({"--ploidy", "1"});
  // Phasing is switched off here without an error, unlike the triploid row above that asks for it.
  // The PGT annotation goes with it.
  EXPECT_EQ(haploid->param.phasing, 0);
  EXPECT_FALSE(haploid->formatAnnotations.count("PGT"));
  // A gVCF calls everything it can and drops the allele-count annotations.
  const auto gvcf = make({"--emit_mode", "gvcf", "--call_conf", "40"});
  // The 40 given for call_conf is overridden: in gVCF mode both thresholds end at 0.
  EXPECT_EQ(gvcf->callConf, 0.0);
  EXPECT_EQ(gvcf->emitConf, 0.0);
  EXPECT_FALSE(gvcf->infoAnnotations.count("AC"));
  EXPECT_FALSE(gvcf->infoAnnotations.count("QD"));
  EXPECT_FALSE(gvcf->infoAnnotations.count("MQ0"));
}

TEST(LumenvarOptions, UsageAndOptionHelp) {
  const DriverRun r = runDriver({"-h", "--algo", "Lumenvar"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The help goes to the error stream with status 0 and is compared whole with a stored text, so a
  // change to an option's description needs usage.txt changed too.
  EXPECT_EQ(r.err, bamtest::readFile(std::string(GALVORIN_TEST_DATA) + "/lumenvar/usage.txt"));
}

// A model file's parameters tune the caller; they never name what it reads or writes,
// nor for which sample.
TEST(LumenvarOptions, ModelParametersOnlyTune) {
  // The model keys are made with the openssl tool, so the test is skipped, not failed, where it is
  // not installed.
  if (!vcftest::haveTool("openssl")) GTEST_SKIP() << "openssl not found";
  Fixture f;
  // Has to come before the first model file, so that writing the files and reading them in the
  // driver use the same keys.
  testing_support::useModelKeys(testing_support::makeModelKeys(f.dir, "k"));
  // Writes a model file whose algo_param is the given option string and returns its path. The
  // string is pasted into the JSON unescaped, so it must not contain quotes or backslashes.
  auto model = [&](const std::string& name, const std::string& params) {
    const std::string p = f.dir.file(name);
    EXPECT_TRUE(writeModelFile(p, "##Created on 2026-1-1 by Galvorin Inc \n",
                               R"({"algo_name": "Lumenvar", "model_ID": "L1", "algo_param": ")" + params + "\"}"));
    return p;
  };
  const std::string out = f.dir.file("m.vcf");
  DriverRun r = runDriver({"-r", f.ref, "-i", f.bam1, "--algo", "Lumenvar", "--model",
                           model("good.model", "--min_base_qual_asm 8 --emit_mode gvcf --annotation MQ0 "
                                               "--kmer_sizes +40 --phmm_param insQualCap=40"),
                           out});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string text = bamtest::readFile(out);
  EXPECT_NE(text.find("\n##GalvorinModelID=L1\n"), std::string::npos);
  // The command line does not ask for gvcf, so an END line in the VCF header can only come from
  // the model's parameters.
  EXPECT_NE(text.find("\n##INFO=<ID=END,"), std::string::npos) << "the model's emit mode took effect";
  // Each string is an option with its value, as a model file would give it. The run must fail and
  // name the option, so a parameter cannot be dropped silently.
  for (const char* refused : {"--bam_output x.bam", "--given g.vcf", "--dbsnp d.vcf", "--sample s1", "--merge 1",
                              "--trim_adaptor 1"}) {
    // Cuts the string at its first space to get the bare option name that the message must
    // contain.
    const std::string option = std::string(refused).substr(0, std::string(refused).find(' '));
    // bad.model is written anew in each round, so one file name serves the whole loop.
    r = runDriver({"-r", f.ref, "-i", f.bam1, "--algo", "Lumenvar", "--model", model("bad.model", refused), out});
    EXPECT_NE(r.status, 0) << refused;
    EXPECT_NE(r.err.find("may not give the option " + option), std::string::npos) << refused << "\n" << r.err;
  }
}

// The haplotype BAM names its program after the caller.
TEST(LumenvarOptions, HaplotypeBamProgramRecord) {
  Fixture f;
  const std::string hap = f.dir.file("hap.bam");
  const DriverRun r =
      runDriver({"-r", f.ref, "-i", f.bam1, "--algo", "Lumenvar", "--bam_output", hap, f.dir.file("h.vcf")});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string header = bamtest::run("samtools view -H " + hap);
  EXPECT_NE(header.find("@PG\tID:galvorin-Lumenvar"), std::string::npos) << header;
  // The program record also keeps the command line, with the arguments as they were typed.
  EXPECT_NE(header.find(" --algo Lumenvar --bam_output " + hap), std::string::npos) << header;
}

// The assembly task's level-4 debug lines are tagged with the caller that runs the
// shared engine, so a log holding both callers' lines tells them apart.
TEST(LumenvarDebug, AssemblyLinesCarryTheCallersTag) {
  Fixture f;
  // faidx counts from 1 and includes both ends, so 501-800 is 300 bases. Its output starts with a
  // name line and is folded, hence the two steps that reduce it to bare sequence.
  std::string seq = bamtest::run("samtools faidx " + f.ref + " c1:501-800");
  seq = seq.substr(seq.find('\n') + 1);
  seq.erase(std::remove(seq.begin(), seq.end(), '\n'), seq.end());
  // The last read takes 200 bases from offset 95 and so needs 295; a shorter sequence would give
  // reads that do not match their 200M.
  ASSERT_EQ(seq.size(), 300u);
  // Twenty reads over 501-700, half with a substitution at 600: one active region.
  std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:2000\n@SQ\tSN:c2\tLN:1000\n@RG\tID:r1\tSM:s1\n";
  for (int i = 0; i < 20; ++i) {
    std::string bases = seq.substr(i * 5, 200);
    // Position 600 is index 99 of seq. Read i starts 5 x i further on, so the same base is at 99 -
    // 5 x i in it: 94 for read 1 and 4 for read 19, inside the read for each i used. The
    // substitute is picked to differ from the reference base.
    if (i % 2) bases[99 - i * 5] = bases[99 - i * 5] == 'A' ? 'C' : 'A';
    sam += "r" + std::to_string(i) + "\t0\tc1\t" + std::to_string(501 + i * 5) + "\t60\t200M\t*\t0\t0\t" + bases +
           "\t" + std::string(200, 'I') + "\tRG:Z:r1\n";
  }
  const std::string bam = bamtest::samToBam(f.dir, "snp.bam", sam, true);
  // Both callers run on the same reads, so a tag fixed in the shared engine would fail for one of
  // them.
  for (const std::string caller : {"Lumenvar", "Vadeduzode"}) {
    SCOPED_TRACE(caller);
    setenv("dbgloc", "*#4", 1);
    const DriverRun r = runDriver({"-r", f.ref, "-i", bam, "--algo", caller, f.dir.file(caller + ".vcf")});
    // Cleared before the status is asserted, because a failing ASSERT leaves the test at once and
    // the setting would stay on for the tests that follow.
    unsetenv("dbgloc");
    ASSERT_EQ(r.status, 0) << r.err;
    int tagged = 0, other = 0;
    for (const std::string& line : bamtest::lines(r.err)) {
      // Only the assembly task's lines hold this text; the rest of the log is left out of both
      // counts.
      if (line.find(", doFeatureAssemble=") == std::string::npos) continue;
      if (line.find(" " + caller + " INFO :c1:") != std::string::npos)
        ++tagged;
      else
        ++other;
    }
    // At least one line must be found, since zero untagged lines would also be true of a run that
    // assembled nothing.
    EXPECT_GE(tagged, 1) << r.err;
    EXPECT_EQ(other, 0) << r.err;
  }
}

}  // namespace
}  // namespace galvorin
