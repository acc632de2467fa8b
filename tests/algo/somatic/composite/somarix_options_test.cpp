// Somarix's command line: every default as the detectors receive it, the value readers
// and their messages, the order of the checks, the syn mode and its thresholds, the
// detector switches, the four kinds of run and the help text.
#include "algo/somatic/composite/somarix_options.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/algo.h"
#include "support/driver_run.h"
#include "support/temp_dir.h"

namespace galvorin {
namespace {

using testing_support::TempDir;

// Feeds argument lists to the Somarix command-line parser and checks the returned configuration,
// the exception text, the help output and the driver's exit status. The helper below puts the
// algorithm name in front as argv[0], then collects pointers into its own copy of the strings; the
// insertion has to come first, because it can move the strings. The closing null pointer is not
// counted in argc. A null syndbgmode stands for an unset environment value, and the run mode
// defaults to a plain traversal. The error tests go through a second helper that turns the
// exception into a string, and the last test runs the driver itself.
SomarixConfig parse(std::vector<std::string> args, const char* syndbgmode = nullptr, int mode = kModeTraversal) {
  args.insert(args.begin(), "Somarix");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  RunContext ctx;
  ctx.mode = mode;
  ctx.cmdline = "driver -t 8";
  return parseSomarixCommandLine(&ctx, static_cast<int>(args.size()), argv.data(), syndbgmode);
}

// The message of the exception, with "runtime" or "invalid" in front to tell the kinds apart.
std::string failure(const std::vector<std::string>& args, const char* syndbgmode = nullptr, int mode = kModeTraversal) {
  // The two handlers cannot shadow one another: std::invalid_argument derives from
  // std::logic_error, not from std::runtime_error. An exception of another kind is not caught here
  // and fails the test, while a parse that succeeds yields "no error", which matches no expected
  // message.
  try {
    parse(args, syndbgmode, mode);
  } catch (const std::invalid_argument& e) {
    return std::string("invalid:") + e.what();
  } catch (const std::runtime_error& e) {
    return std::string("runtime:") + e.what();
  }
  return "no error";
}

TEST(SomarixOptions, DefaultsAsTheDetectorsReceiveThem) {
  const SomarixConfig c = parse({"out.vcf.gz"});
  const DAdavoziruruRazo::Param& p = c.param;
  // The literal is the float nearest to 2.2 widened to double, and the comparison is exact, so a
  // default held as the double 2.2 would fail here.
  EXPECT_EQ(p.min_normal_lod, 2.200000047683716);
  EXPECT_LT(2.2, p.min_normal_lod);  // an NLOD of exactly 2.2 lies below the threshold
  EXPECT_EQ(p.fg.fg_extend_softclip_thresh, -10);
  EXPECT_EQ(p.pcr_indel_model, 3);
  EXPECT_EQ(p.kmer_sizes, (std::vector<int32_t>{10, 25}));
  EXPECT_EQ(p.read_mask, 0x40704);
  EXPECT_EQ(p.clip_mode, 2);
  EXPECT_EQ(p.option_bits, 0);
  EXPECT_TRUE(p.ps_rank_sums && p.phasing && p.fg.fg_extend_softclip && p.fg.realignHaplotypes);
  EXPECT_FALSE(p.ann_entropy || p.clip_by_minbq || p.detect_pon);
  EXPECT_EQ(p.min_map_qual, 20);
  EXPECT_EQ(p.fg.minMappingQuality, 20);
  EXPECT_EQ(p.active_min_map_qual, 20);
  EXPECT_FLOAT_EQ(p.min_tumor_lod, 6.3f);
  EXPECT_FLOAT_EQ(p.min_init_tumor_lod, 4.0f);
  EXPECT_DOUBLE_EQ(p.filter_t_alt_frac, 0.015);
  EXPECT_EQ(p.max_normalAlt_active, 4);
  EXPECT_EQ(p.max_fisher_pv_active, 0.0);
  EXPECT_EQ(p.syn_mode, 0);
  EXPECT_DOUBLE_EQ(p.normal_af_floor, 0.2);
  EXPECT_DOUBLE_EQ(p.sig_thresh_factor, 0.5);
  EXPECT_EQ(c.sv_mask_ext, 0);  // reset: not given and not syn mode 4
  // The SV threshold stays at its own 6 although min_map_qual defaults to 20. A typed
  // --min_map_qual does reach it, as ValuesReachTheirFields checks, so default and typed values
  // must be kept apart.
  EXPECT_EQ(c.sv_param.min_maq_sv, 6);
  EXPECT_EQ(c.sv_param.min_isize, -500);
  EXPECT_EQ(c.sv_param.min_read_support, 3);
  EXPECT_FALSE(c.sv_param.min_maq_sv_given);
  EXPECT_EQ(c.kind, SomarixConfig::kOrdinary);
  // With both detectors on, the SNV/indel calls go to an intermediate file, so the final output
  // name is left empty here. The suffixes are appended to the whole name, extension included:
  // out.vcf.gz gives out.vcf.gz_pre.vcf.gz and out.vcf.gz_sv.data.
  EXPECT_EQ(c.inputs.output, "");
  EXPECT_EQ(c.inputs.tmp_output_base, "out.vcf.gz_pre.vcf.gz");
  EXPECT_EQ(c.sv_output_base, "out.vcf.gz_sv.data");
  // The recorded command line is the driver's own part, here "driver -t 8", followed by --algo,
  // the algorithm name and its arguments.
  EXPECT_EQ(c.inputs.command_line, "driver -t 8 --algo Somarix out.vcf.gz");
}

TEST(SomarixOptions, ErrorsWithExactText) {
  struct Case {
    std::vector<std::string> args;
    // Passed on as the syndbgmode value; nullptr leaves it unset.
    const char* env;
    std::string want;
  };
  // The wording tells which step refused the value: "abc" cannot be read as a number and gives
  // "Invalid ... value", while -1 is read and then fails its range. Some messages end in a newline
  // and others do not, and the rows pin that down. An option left without its value is reported
  // like an unknown one, with nothing after "unknown option ". For "+0" the list is quoted without
  // its plus sign.
  const std::vector<Case> cases = {
      {{"--min_base_qual", "256", "o.vcf"}, nullptr,
       "runtime:Error: Somarix: min_base_qual val 256 is out of range [0, 255]\n"},
      {{"--phmm_chunk_size", "-1", "o.vcf"}, nullptr,
       "runtime:Error: Somarix: phmm_chunk_size val -1 is not an integer >= 0\n"},
      {{"--min_tumor_lod", "abc", "o.vcf"}, nullptr, "runtime:Error: Somarix: Invalid min_tumor_lod value abc\n"},
      {{"--min_tumor_lod", "-1", "o.vcf"}, nullptr,
       "runtime:Error: Somarix: min_tumor_lod val -1 is not a double >= 0.000000\n"},
      {{"--max_normal_alt_frac", "2", "o.vcf"}, nullptr,
       "runtime:Error: Somarix: max_normal_alt_frac val 2 is out of range [0.000000, 1.000000]\n"},
      {{"--phasing", "2", "o.vcf"}, nullptr, "runtime:Error: Somarix: phasing val 2 is out of range [0, 1]\n"},
      {{"o.vcf"}, "7", "runtime:Error: Somarix: syndbgmode val 7 is out of range [0, 4]\n"},
      {{"o.vcf"}, "5", "runtime:Error: Somarix: syndbgmode val 5 is out of range [0, 4]\n"},
      {{"o.vcf"}, "x", "runtime:Error: Somarix: Invalid syndbgmode value x\n"},
      {{"--sv_mask_ext", "-5", "o.vcf"}, nullptr,
       "runtime:Error: Somarix: sv_mask_ext val -5 is not an integer >= 0\n"},
      {{"--min_maq_sv", "300", "o.vcf"}, nullptr, "runtime:Error: Somarix: min_maq_sv val 300 is out of range [0, 255]\n"},
      {{"--kmer_sizes", "10a", "o.vcf"}, nullptr, "invalid:Somarix: kmer size list 10a"},
      {{"--kmer_sizes", "10,,25", "o.vcf"}, nullptr, "invalid:Somarix: kmer size list 10,,25"},
      {{"--kmer_sizes", "+0", "o.vcf"}, nullptr, "invalid:Somarix: kmer size list 0"},
      {{"--pcr_indel_model", "strict", "o.vcf"}, nullptr, "invalid:Somarix: invalid PCR indel model strict"},
      {{"--detect_pon", "o.vcf"}, nullptr, "invalid:Somarix: unknown option "},
      {{"--min_base_qual"}, nullptr, "invalid:Somarix: unknown option "},
      {{"--disable_detector", "sv,bogus", "o.vcf"}, nullptr, "invalid:Error: Somarix: Unknown detector bogus\n"},
      {{"--disable_detector", "sv,snv_indel", "o.vcf"}, nullptr,
       "invalid:Somarix: sv and snv_indel detectors cannot be both disabled\n"},
      {{"--disable_detector", "snv_indel", "--given", "x.vcf", "o.vcf"}, nullptr,
       "invalid:Somarix: sv and snv_indel detectors cannot be both disabled\n"},
      {{"--disable_detector", "sv", "--sv_solver", "o.vcf"}, nullptr,
       "invalid:Somarix: Cannot run --sv_solver when --disable_sv is on\n"},
      {{}, nullptr, "invalid:Somarix: missing output file"},
      {{"a.vcf", "b.vcf"}, nullptr, "invalid:Somarix: extra argument after output"},
      {{"--merge", "o.vcf", "p1.vcf"}, nullptr, "invalid:Somarix: --merge must not have input reference or bam files"},
      {{"--sv_solver", "--pre_output", "p.vcf", "o.vcf"}, nullptr,
       "invalid:Somarix: --sv_solver requires options --pre_output -data_tmp_output --mate_tmp_output"},
      // The first faulty value in reading order is reported, whatever the typed order.
      {{"--prune_factor", "x", "--min_base_qual", "999", "o.vcf"}, nullptr,
       "runtime:Error: Somarix: min_base_qual val 999 is out of range [0, 255]\n"},
      // The option checks run before the positional ones.
      {{"--min_base_qual", "999"}, nullptr,
       "runtime:Error: Somarix: min_base_qual val 999 is out of range [0, 255]\n"},
      {{"--min_base_qual", "999", "a", "b"}, nullptr,
       "runtime:Error: Somarix: min_base_qual val 999 is out of range [0, 255]\n"},
  };
  // Each row is parsed afresh, and EXPECT lets the remaining rows run after a mismatch. The joined
  // arguments are printed with the failure because the rows have no names.
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    EXPECT_EQ(failure(c.args, c.env), c.want) << joined << (c.env ? c.env : "");
  }
}

TEST(SomarixOptions, ValuesReachTheirFields) {
  // The prefix selects the number base: 0x10 is hexadecimal 16, and 010 is octal 8, not ten.
  EXPECT_EQ(parse({"--min_base_qual", "0x10", "o"}).param.min_base_qual, 16);
  EXPECT_EQ(parse({"--min_base_qual", "010", "o"}).param.min_base_qual, 8);
  // When an option is repeated, the last value counts.
  EXPECT_EQ(parse({"--min_base_qual", "3", "--min_base_qual", "7", "o"}).param.min_base_qual, 7);
  // A leading plus appends to the default {10, 25}; without it the list replaces the default.
  // Order and duplicates are kept, and the entries follow the same prefix rule as single numbers,
  // so 0x10,010,5,5 becomes {16, 8, 5, 5}.
  EXPECT_EQ(parse({"--kmer_sizes", "+15", "o"}).param.kmer_sizes, (std::vector<int32_t>{10, 25, 15}));
  EXPECT_EQ(parse({"--kmer_sizes", "15,31", "o"}).param.kmer_sizes, (std::vector<int32_t>{15, 31}));
  EXPECT_EQ(parse({"--kmer_sizes", "0x10,010,5,5", "o"}).param.kmer_sizes, (std::vector<int32_t>{16, 8, 5, 5}));
  EXPECT_EQ(parse({"--pcr_indel_model", "hostile", "o"}).param.pcr_indel_model, 1);
  EXPECT_EQ(parse({"--pcr_indel_model", "NONE", "o"}).param.pcr_indel_model, 0);
  // The field is a vector, yet a second --cosmic replaces the first instead of adding to it.
  EXPECT_EQ(parse({"--cosmic", "a.vcf", "--cosmic", "b.vcf", "o"}).inputs.cosmic, (std::vector<std::string>{"b.vcf"}));
  EXPECT_EQ(parse({"-d", "db.vcf", "o"}).inputs.dbsnp, "db.vcf");
  EXPECT_EQ(parse({"--trim_soft_clip", "o"}).param.clip_mode, 3);
  // The two switches set different bits of one word that starts at 0, and together they give 0x5.
  // A switch that assigned the word instead of adding its bit would lose the other one.
  EXPECT_EQ(parse({"--no_mapq_cap", "1", "--filter_str_contraction", "1", "o"}).param.option_bits, 0x5);
  EXPECT_FLOAT_EQ(parse({"--min_tumor_lod", "7.5", "o"}).param.min_tumor_lod, 7.5f);
  EXPECT_EQ(parse({"--fg_extend_softclip_thresh", "3", "o"}).param.fg.fg_extend_softclip_thresh, 3);
  EXPECT_EQ(parse({"--sv_mask_ext", "1000", "o"}).sv_mask_ext, 1000);

  // One --min_map_qual fills three fields: the caller's, the foreground's and the active-region
  // one. The SV threshold follows it only while --min_maq_sv is not typed, hence 10 in this parse
  // and 30 in the one with --min_map_qual alone.
  const SomarixConfig both = parse({"--min_map_qual", "30", "--min_maq_sv", "10", "o"});
  EXPECT_EQ(both.param.min_map_qual, 30);
  EXPECT_EQ(both.param.fg.minMappingQuality, 30);
  EXPECT_EQ(both.param.active_min_map_qual, 30);
  EXPECT_EQ(both.sv_param.min_maq_sv, 10);
  EXPECT_TRUE(both.sv_param.min_maq_sv_given);
  EXPECT_EQ(parse({"--min_map_qual", "30", "o"}).sv_param.min_maq_sv, 30);

  // The "given" flags record that an option was typed, separately from its value: the maximum SV
  // size is flagged and the minimum is not. A typed 0 for min_isize must replace the default -500,
  // so zero cannot mean "not set". The sample names are stored twice, once for the inputs and once
  // for the SV side.
  const SomarixConfig sv = parse({"--MaxSVSize", "5000", "--min_isize", "0", "--svtype", "DEL", "--tumor_sample", "T",
                                  "--normal_sample", "N", "o"});
  EXPECT_EQ(sv.sv_param.MaxSVSize, 5000);
  EXPECT_TRUE(sv.sv_param.max_sv_size_given);
  EXPECT_FALSE(sv.sv_param.min_sv_size_given);
  EXPECT_EQ(sv.sv_param.min_isize, 0);
  EXPECT_EQ(sv.inputs.tumor_sample, "T");
  EXPECT_EQ(sv.sv_tumor_sample, "T");
  EXPECT_EQ(sv.inputs.normal_sample, "N");
  EXPECT_EQ(sv.sv_normal_sample, "N");

  const SomarixConfig mask = parse({"--read_flag_mask", "drop=0x800", "o"});
  // The mask text is handed on unparsed, and both parameter sets must receive the same string.
  EXPECT_EQ(mask.param.read_flag_mask, "drop=0x800");
  EXPECT_EQ(mask.sv_param.read_flag_mask, "drop=0x800");
}

// Four sources are ranked here: the built-in default, then the syn-mode value, then an option
// typed on the command line; the environment value decides which syn mode applies in the first
// place.
TEST(SomarixOptions, SynModeOverridesAndThresholds) {
  // Syn mode 0: the threshold options are accepted and change nothing.
  const SomarixConfig plain = parse({"--snv:syn_max_pv", "0.2", "o"});
  EXPECT_EQ(plain.param.syn.values[0][4], SynThresholds::kDefaults[0][4]);

  const SomarixConfig syn = parse({"--syn_mode", "--snv:syn_max_pv", "0.2", "--indel:chrx:syn_homologuous_ecnt", "9",
                                   "o"});
  // The same flag is stored as 4 in the SNV/indel parameters but as 1 in the SV parameters.
  EXPECT_EQ(syn.param.syn_mode, 4);
  EXPECT_EQ(syn.sv_param.syn_mode, 1);
  // The first index is the variant group and the second the threshold: snv is row 0, indel:chrx is
  // row 3, syn_max_pv is column 4 and syn_homologuous_ecnt is column 11. The neighbouring column
  // 10 must still hold its default, which catches an option written one slot off.
  EXPECT_EQ(syn.param.syn.values[0][4], 0.2);
  EXPECT_EQ(syn.param.syn.values[3][11], 9.0);
  EXPECT_EQ(syn.param.syn.values[3][10], SynThresholds::kDefaults[3][10]);
  // Syn mode lowers the mapping quality from 20 to 6 and moves the PCR indel model from 3 to 0,
  // though neither option was typed.
  EXPECT_EQ(syn.param.min_map_qual, 6);
  EXPECT_EQ(syn.param.active_min_map_qual, 6);
  EXPECT_EQ(syn.param.max_error_per_read, 3.0);
  EXPECT_EQ(syn.param.assemble_mode, 4);
  EXPECT_EQ(syn.param.pcr_indel_model, 0);
  EXPECT_EQ(syn.param.option_bits, DAdavoziruruRazoBase::kNoMapqCap | DAdavoziruruRazoBase::kIgnoreNormalLodLoc);
  // Mode 4 supplies this range itself; in the other modes tested an untyped value ends up as 0.
  EXPECT_EQ(syn.sv_mask_ext, 1000);

  // Two groups of one run keep their own tables: a later parse leaves the first alone.
  const SomarixConfig other = parse({"--syn_mode", "--snv:syn_max_pv", "0.7", "o"});
  EXPECT_EQ(other.param.syn.values[0][4], 0.7);
  EXPECT_EQ(other.param.syn.values[3][11], SynThresholds::kDefaults[3][11]);
  // The first configuration is read again after the second parse; a table shared between parses
  // would now show 0.7.
  EXPECT_EQ(syn.param.syn.values[0][4], 0.2);

  // An option on the command line wins over the syn-mode value.
  EXPECT_EQ(parse({"--syn_mode", "--min_map_qual", "30", "o"}).param.min_map_qual, 30);
  // The threshold options have the same range check as the plain ones, and the message carries the
  // full option name with its group prefix.
  EXPECT_EQ(failure({"--syn_mode", "--snv:chrx:syn_max_pv", "-1", "o"}),
            "runtime:Error: Somarix: snv:chrx:syn_max_pv val -1 is not a double >= 0.000000\n");

  // The environment replaces the flag: mode 3 keeps the overrides but not the mask range.
  const SomarixConfig env3 = parse({"o"}, "0x3");
  // The environment text follows the prefix rule too, so "0x3" is mode 3.
  EXPECT_EQ(env3.param.syn_mode, 3);
  EXPECT_EQ(env3.param.min_map_qual, 6);
  EXPECT_EQ(env3.sv_mask_ext, 0);
  // An environment value of 0 is a real setting, not an absent one: it switches off the typed
  // --syn_mode, and the mapping quality is back at 20.
  EXPECT_EQ(parse({"--syn_mode", "o"}, "0").param.syn_mode, 0);
  EXPECT_EQ(parse({"--syn_mode", "o"}, "0").param.min_map_qual, 20);
}

TEST(SomarixOptions, DetectorSwitches) {
  // Enabling undoes an earlier disable of the same detector, and the names are matched without
  // regard to case.
  SomarixConfig c = parse({"--disable_detector", "sv", "--enable_detector", "SV", "o"});
  EXPECT_FALSE(c.disable_sv);
  EXPECT_FALSE(c.disable_snv_indel);
  c = parse({"--disable_detector", "SNV_INDEL", "o"});
  EXPECT_TRUE(c.disable_snv_indel);
  EXPECT_FALSE(c.disable_sv);
  // Given calls switch the SV detector off even though it was explicitly enabled. This is also why
  // --given together with a disabled snv_indel is refused in the error table: no detector would be
  // left.
  c = parse({"--enable_detector", "sv", "--given", "calls.vcf", "o"});
  EXPECT_TRUE(c.disable_sv);
  EXPECT_EQ(c.inputs.given, "calls.vcf");
  // Without the SV detector the SNV/indel calls are the output itself.
  EXPECT_EQ(c.inputs.output, "o");
  EXPECT_EQ(c.snv_vcf, "o");
  EXPECT_EQ(c.inputs.tmp_output_base, "");
}

TEST(SomarixOptions, KindsOfRun) {
  // The run mode makes this a sharded run, not an option. The SNV/indel calls go straight to the
  // output argument, and the SV data and mate files have to be named by the caller.
  SomarixConfig c = parse({"--sv_data_tmp_output", "d.vcf", "--sv_mate_tmp_output", "m.vcf", "o.vcf"}, nullptr,
                          kModeShardedTraversal);
  EXPECT_EQ(c.kind, SomarixConfig::kSharded);
  EXPECT_EQ(c.inputs.output, "o.vcf");
  EXPECT_EQ(c.snv_vcf, "o.vcf");
  EXPECT_EQ(c.sv_data_file, "d.vcf");
  EXPECT_EQ(c.sv_mate_file, "m.vcf");
  EXPECT_EQ(failure({"--pre_output", "p", "o"}, nullptr, kModeShardedTraversal),
            "invalid:Somarix: sharded mode doesn't need --pre_output\n");
  // The SV files are required as a pair, so one without the other is refused. With the SV detector
  // disabled, the next parse needs neither.
  EXPECT_EQ(failure({"--sv_data_tmp_output", "d", "o"}, nullptr, kModeShardedTraversal),
            "invalid:Somarix: sharded mode requires options --data_tmp_output --mate_tmp_output\n");
  EXPECT_EQ(parse({"--disable_detector", "sv", "o"}, nullptr, kModeShardedTraversal).kind, SomarixConfig::kSharded);
  EXPECT_EQ(failure({"--sv_solver", "--pre_output", "p", "--sv_data_tmp_output", "d", "--sv_mate_tmp_output", "m",
                     "o"},
                    nullptr, kModeShardedTraversal),
            "invalid:Somarix: --sv_solver and sharded mode are exclusive");

  // The solver starts from calls already made: both SNV names point to the --pre_output file
  // rather than to the output argument "o", and no temporary name is derived.
  c = parse({"--sv_solver", "--pre_output", "p.vcf", "--sv_data_tmp_output", "d", "--sv_mate_tmp_output", "m", "o"});
  EXPECT_EQ(c.kind, SomarixConfig::kSvSolver);
  EXPECT_EQ(c.snv_vcf, "p.vcf");
  EXPECT_EQ(c.inputs.output, "p.vcf");
  EXPECT_EQ(c.sv_data_file, "d");
  EXPECT_EQ(c.inputs.tmp_output_base, "");

  // In a merge the first positional argument is the output and the rest are the partial files; at
  // least one partial is needed. The same layout is refused in a traversal run, as the error table
  // shows.
  c = parse({"--merge_sv_data", "--merge", "o", "p1", "p2"}, nullptr, kModeNonTraversal);
  EXPECT_EQ(c.kind, SomarixConfig::kMerge);
  EXPECT_EQ(c.merge_mode, 1);
  EXPECT_EQ(c.partials, (std::vector<std::string>{"p1", "p2"}));
  EXPECT_EQ(failure({"--merge", "o"}, nullptr, kModeNonTraversal), "invalid:Somarix: no partial files for merge");
  EXPECT_EQ(parse({"--merge_sv_mate", "o", "p"}, nullptr, kModeNonTraversal).merge_mode, 3);
}

TEST(SomarixOptions, HelpText) {
  char* buf = nullptr;
  size_t len = 0;
  // The stream updates buf and len on a flush or close, so it is closed before they are read. The
  // buffer belongs to the caller and is freed once its text has been copied into help.
  FILE* out = open_memstream(&buf, &len);
  printSomarixHelp(out, "Somarix");
  std::fclose(out);
  const std::string help(buf, len);
  std::free(buf);
  const std::string head =
      "Usage for Somarix:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
      "         --algo Somarix [algo_options] output.vcf[.gz]\n\nOptions for Somarix:\n"
      "      --normal_sample   Normal sample name\n"
      "      --tumor_sample    Tumor sample name\n"
      "      --min_base_qual   Minimal base quality to consider in calling\n"
      "                        (default: 15)\n";
  EXPECT_EQ(help.substr(0, head.size()), head);
  EXPECT_NE(help.find("  -d, --dbsnp           dbSNP file\n"), std::string::npos);
  // Descriptions start at column 24. This option fills all 24 columns, six spaces and 18
  // characters, so its text moves to a line of its own.
  const std::string tail =
      "      --disable_detector\n                        Disable variant detector: snv_indel or sv\n";
  // Stops the test if the text is too short; otherwise the unsigned subtraction below would wrap
  // and substr would throw.
  ASSERT_GE(help.size(), tail.size());
  EXPECT_EQ(help.substr(help.size() - tail.size()), tail);
  // 21 described rows; the rest are hidden.
  size_t rows = 0;
  // Steps from line start to line start and counts those that begin with one of the two
  // eight-character option prefixes. The break matters when the last line has no newline: npos + 1
  // wraps to 0, and the scan would start again from the top.
  for (size_t at = 0; at < help.size(); at = help.find('\n', at) + 1) {
    if (help.compare(at, 8, "      --") == 0 || help.compare(at, 8, "  -d, --") == 0) ++rows;
    if (help.find('\n', at) == std::string::npos) break;
  }
  EXPECT_EQ(rows, 21u);
  EXPECT_EQ(help.find("syn_max_pv"), std::string::npos);
  EXPECT_EQ(help.find("min_maq_sv"), std::string::npos);
}

// Through the driver: the message is printed and the run exits with status 1; in help
// mode nothing is read.
TEST(SomarixOptions, DriverReportsAndExits) {
  using testing_driver::runDriver;
  auto r = runDriver({"--algo", "Somarix", "--min_base_qual", "256", "o.vcf"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Error: Somarix: min_base_qual val 256 is out of range [0, 255]\n"), std::string::npos) << r.err;
  // The variable is removed right after the run and before the checks, so that the runs further
  // down do not pick up the value 7.
  setenv("syndbgmode", "7", 1);
  r = runDriver({"--algo", "Somarix", "o.vcf"});
  unsetenv("syndbgmode");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Error: Somarix: syndbgmode val 7 is out of range [0, 4]\n"), std::string::npos) << r.err;
  // The value 256 is out of range and no output file is named, yet help mode ends with status 0
  // because neither is looked at.
  r = runDriver({"--help", "--algo", "Somarix", "--min_base_qual", "256"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Options for Somarix:\n"), std::string::npos);
  EXPECT_EQ(r.err.find("min_base_qual val"), std::string::npos);
  // dbSNP contigs are checked against the reference; a size mismatch fails.
  TempDir refDir;
  // The reference has c1 with 10 bases while the VCF header below declares 99, so the names agree
  // and the length is what differs.
  const std::string ref = testing_driver::writeReference(refDir.path(), {{"c1", 10}});
  const std::string db = refDir.path() + "/db.vcf";
  std::FILE* dbf = std::fopen(db.c_str(), "w");
  std::fputs("##fileformat=VCFv4.2\n##contig=<ID=c1,length=99>\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
             "c1\t5\t.\tA\tC\t.\t.\t.\n",
             dbf);
  std::fclose(dbf);
  // The file must be closed by now so that its text is on disk. bgzip replaces db.vcf with
  // db.vcf.gz and tabix indexes it; both tools must be on the path, and without them the run below
  // would fail for another reason.
  ASSERT_EQ(std::system(("bgzip -f " + db + " && tabix -p vcf " + db + ".gz").c_str()), 0);
  r = runDriver({"-r", ref, "--algo", "Somarix", "--dbsnp", db + ".gz", refDir.path() + "/o.vcf.gz"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Somarix: Contigs in vcf " + db + ".gz are not compatible with reference"), std::string::npos)
      << r.err;
  // Past the checks, the detectors' own: a run without inputs is refused and leaves no
  // output.
  TempDir dir;
  // The command line itself is valid, so the refusal comes from the later stage that needs a
  // reference and reads.
  r = runDriver({"--algo", "Somarix", dir.path() + "/o.vcf.gz"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Error: Somarix: Missing reference and bam input"), std::string::npos) << r.err;
  // Opening for reading does not create the file, so a null pointer means that the refused run
  // left nothing behind.
  std::FILE* f = std::fopen((dir.path() + "/o.vcf.gz").c_str(), "r");
  EXPECT_EQ(f, nullptr);
  if (f) std::fclose(f);
}

}  // namespace
}  // namespace galvorin
