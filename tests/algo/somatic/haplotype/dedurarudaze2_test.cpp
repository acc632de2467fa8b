// DEdurarudaze2: option and set-up messages, sample columns, the per-read evidence
// counts, the events of a region's haplotypes, and the small rules of the region
// pipeline (chunks, best haplotype, well-modelled reads, MAPQ, pieces, assemblers).
#include "algo/somatic/haplotype/dedurarudaze2.h"

#include <getopt.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "algo/calling/annotation.h"
#include "algo/assembler/haplotype.h"
#include "algo/somatic/haplotype/somatic_annotation.h"
#include "algo/somatic/stats/somatic_likelihood.h"
#include "readdata/bam/merged_bam_header.h"
#include "algo/vcall/vadeduzode.h"
#include "readdata/bam/bam_handle.h"
#include "readdata/bam/read_cache.h"
#include "readdata/reference/fasta.h"
#include "support/bam_test_util.h"
#include "support/driver_run.h"
#include "support/read_fixtures.h"
#include "support/sample_inputs.h"
#include "support/temp_dir.h"

namespace galvorin {
namespace {

using namespace somatic;
using testing_reads::makeRead;
using testing_reads::ReadSpec;
using testing_support::TempDir;

// Goes in front of the expected messages, and is also the name given to the driver and placed by
// named() where argv[0] belongs.
const std::string N = "DEdurarudaze2";

using Inputs = testing_support::SampleInputs;

// Option parsing takes the first element for the program name, so without the insertion the first
// real argument would be passed over.
std::vector<std::string> named(std::vector<std::string> args) {
  args.insert(args.begin(), N);
  return args;
}

// The algorithm made in-process on real inputs (or none), for its messages and fields.
struct Made : testing_support::MadeAlgo<DEdurarudaze2> {
  // Tests read error before they touch algo: a set-up that failed leaves its message there.
  // Turning withRef or withBam off provokes the messages about missing input.
  Made(const Inputs* in, std::vector<std::string> args, bool withRef = true, bool withBam = true)
      : MadeAlgo(in, named(std::move(args)), withRef, withBam) {}
};

TEST(DEdurarudaze2Setup, MessagesTable) {
  Inputs tn({"TUMOR", "NORMAL"});
  Inputs extra({"TUMOR", "OTHER"});
  Inputs two({"TUMOR", "NORMAL"});
  TempDir d;
  // The header declares c1 with a length of 10, which the set-up must refuse; the panels in
  // OptionValues declare 2000 for the same contig and are accepted.
  const std::string badVcf = d.path() + "/g.vcf";
  {
    std::ofstream f(badVcf);
    f << "##fileformat=VCFv4.2\n##contig=<ID=c1,length=10>\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\nc1\t1\t.\tA\tC\t.\t.\tAF=0.1\n";
  }
  // Needs bgzip and tabix on the path. bgzip replaces the plain file with g.vcf.gz, the name the
  // table uses; going on without it would turn the contig message into one about opening the file.
  ASSERT_EQ(std::system(("bgzip -f " + badVcf + " && tabix -f -p vcf " + badVcf + ".gz").c_str()), 0);
  struct Case {
    const Inputs* in;
    std::vector<std::string> args;
    std::string message;
    // The defaults let a row leave both switches out.
    bool withRef = true, withBam = true;
  };
  // The rows fix the order of the checks as well as the texts. Those with a bad option or a
  // surplus argument name no tumor sample, yet expect the message about the argument, so the
  // command line is checked before the samples. With a valid command line and no sample name, the
  // empty name itself is what gets reported.
  const std::vector<Case> cases = {
      {&tn, {"o.vcf"}, N + ": tumor sample SM tag \"\" is not present in the bam file"},
      {&tn, {"--tumor_sample", "TUMOR", "--normal_sample", "N9", "o.vcf"},
       N + ": normal sample SM tag \"N9\" is not present in the bam file"},
      {&extra, {"--tumor_sample", "TUMOR", "o.vcf"}, N + ": the input bam file has SM tags that are not being used"},
      {&two, {"--detect_pon", "o.vcf"}, N + ": multiple tumor sample id"},
      {&tn, {"--bogus", "1", "o.vcf"}, N + ": unknown option "},
      {&tn, {"--output_original_names", "o.vcf"}, N + ": unknown option"},
      {&tn, {"--tumor_sample", "TUMOR"}, N + ": missing output file"},
      {&tn, {"a.vcf", "b.vcf"}, N + ": extra argument after output"},
      {&tn, {"--min_base_qual", "256", "o.vcf"}, N + ": invalid min_base_qual 256"},
      {&tn, {"--min_base_qual", "-1", "o.vcf"}, N + ": invalid min_base_qual -1"},
      {&tn, {"--fg_min_base_qual", "300", "o.vcf"}, N + ": invalid fg_min_base_qual 300"},
      {&tn, {"--pcr_indel_model", "wild", "o.vcf"}, N + ": invalid PCR indel model wild"},
      {&tn, {"--kmer_sizes", "15,x", "o.vcf"}, N + ": kmer size list 15,x"},
      {&tn, {"--kmer_sizes", "", "o.vcf"}, N + ": kmer size list "},
      {&tn, {"--germline_vcf", badVcf + ".gz", "o.vcf"},
       N + ": Contigs in vcf " + badVcf + ".gz are not compatible with reference"},
      {&tn, {"--tumor_sample", "TUMOR", "--pon", d.path() + "/none.vcf.gz", "o.vcf"},
       N + ": cannot open panel of normals " + d.path() + "/none.vcf.gz: Error: Failed to open vcf file " + d.path() +
           "/none.vcf.gz: No such file or directory"},
      {&tn, {"--merge", "o.vcf", "p1"}, N + ": --merge must not have input reference or bam files"},
      {nullptr, {"--merge", "o.vcf"}, N + ": no partial files for merge"},
      {&tn, {"--tumor_sample", "TUMOR", "o.vcf"}, N + ": Missing reference", false, true},
      {&tn, {"--tumor_sample", "TUMOR", "o.vcf"}, N + ": Missing bam input", true, false},
      {&tn, {"--read_flag_mask", "drop=nonsense", "--tumor_sample", "TUMOR", "o.vcf"},
       "Error: read_flag_mask: Invalid value \"drop=nonsense\"\n"},
  };
  for (const Case& c : cases) {
    Made m(c.in, c.args, c.withRef, c.withBam);
    // Names the failing row by its arguments, since every row fails at the same statement.
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    EXPECT_EQ(m.error, c.message) << joined;
  }
  // Through the driver: the message and exit status 1.
  auto run = testing_driver::runDriver({"-r", tn.ref, "-i", tn.bam, "--algo", N, "--tumor_sample", "NOPE",
                                        d.path() + "/out.vcf"});
  EXPECT_EQ(run.status, 1);
  // A search and not a comparison, because the driver may write other text around the message.
  EXPECT_NE(run.err.find(N + ": tumor sample SM tag \"NOPE\" is not present in the bam file"), std::string::npos)
      << run.err;
}

TEST(DEdurarudaze2Setup, OptionValues) {
  Inputs tn({"TUMOR", "NORMAL"});
  // A prefix, not a directory: the files become pona.vcf and ponb.vcf.
  const std::string panel = tn.dir.path() + "/pon";
  for (const char* name : {"a", "b"}) {
    std::ofstream f(panel + name + ".vcf");
    f << "##fileformat=VCFv4.2\n##contig=<ID=c1,length=2000>\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
         "c1\t5\t.\tA\tC\t.\t.\t.\n";
  }
  ASSERT_EQ(std::system(("for x in a b; do bgzip -f " + panel + "$x.vcf && tabix -f -p vcf " + panel + "$x.vcf.gz; done")
                            .c_str()),
            0);
  // Builds the caller with both samples named, since a sample of the BAM left unused is an error.
  // The extra options follow, and the output comes last, so an option without a value, such as
  // --trim_soft_clip, still has the output file after it.
  auto make = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = {"--tumor_sample", "TUMOR", "--normal_sample", "NORMAL"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back("o.vcf");
    auto m = std::make_unique<Made>(&tn, args);
    EXPECT_EQ(m->error, "") << extra.size();
    return m;
  };
  {
    auto m = make({});
    // A reference into the caller, so m has to stay alive for the whole block.
    const auto& p = m->algo->param;
    EXPECT_EQ(p.kmer_sizes, (std::vector<int32_t>{10, 25}));
    EXPECT_EQ(p.pcr_indel_model, DEdurarudaze2::kPcrConservative);
    EXPECT_DOUBLE_EQ(p.tumorLodThreshold, 3.0);
    // The default is the float 2.2 widened to double. It lies about 4.8e-8 above the double 2.2,
    // too far for EXPECT_DOUBLE_EQ to accept that literal.
    EXPECT_DOUBLE_EQ(p.min_normal_lod, 2.200000047683716);
    // The usual 0x704 (unmapped, secondary, QC-failed, duplicate) and one more bit, 0x40000, which
    // lies above the 16 bits of a SAM flag.
    EXPECT_EQ(p.readDropMask, 0x40704u);
    EXPECT_EQ(p.trimSoftClip, 2);
    EXPECT_TRUE(p.phasing);
    EXPECT_GE(m->algo->tumorIndex, 0);
    EXPECT_GE(m->algo->normalIndex, 0);
  }
  // A leading plus adds to the default sizes, while a list without it replaces them, as the next
  // line shows. The temporary from make() lives to the end of the statement, so reading a field
  // through it is valid.
  EXPECT_EQ(make({"--kmer_sizes", "+35"})->algo->param.kmer_sizes, (std::vector<int32_t>{10, 25, 35}));
  // Sizes may be written in hexadecimal: 0x20 is 32.
  EXPECT_EQ(make({"--kmer_sizes", "15,0x20"})->algo->param.kmer_sizes, (std::vector<int32_t>{15, 32}));
  // The highest value accepted; 256 is refused in MessagesTable.
  EXPECT_EQ(make({"--min_base_qual", "255"})->algo->param.minBaseQualCopy, 255);
  // The model name is matched without regard to case.
  EXPECT_EQ(make({"--pcr_indel_model", "Hostile"})->algo->param.pcr_indel_model, DEdurarudaze2::kPcrHostile);
  EXPECT_FALSE(make({"--phasing", "0"})->algo->param.phasing);
  EXPECT_TRUE(make({"--phasing", "2"})->algo->param.phasing);
  EXPECT_TRUE(make({"--clip_by_minbq", "3"})->algo->param.clip_by_minbq);
  // The value 2 that turns phasing on leaves this one off, so the two options do not share one
  // conversion rule.
  EXPECT_FALSE(make({"--fg_extend_softclip", "2"})->algo->param.fg.fg_extend_softclip);
  EXPECT_EQ(make({"--trim_soft_clip"})->algo->param.trimSoftClip, 3);
  EXPECT_DOUBLE_EQ(make({"--min_tumor_lod", "4.5"})->algo->param.tumorLodThreshold, 4.5);
  {
    // Unlike other repeated options, --pon collects: both files are kept, in the order given, and
    // both are opened.
    auto m = make({"--pon", panel + "a.vcf.gz", "--pon", panel + "b.vcf.gz"});
    EXPECT_EQ(m->algo->ponPaths, (std::vector<std::string>{panel + "a.vcf.gz", panel + "b.vcf.gz"}));
    EXPECT_EQ(m->algo->pons.size(), 2u);
  }
  // Releasing duplicates clears 0x400 and leaves the other bits: 0x40704 becomes 0x40304.
  EXPECT_EQ(make({"--read_flag_mask", "pass=dup"})->algo->param.readDropMask, 0x40304u);
  // A repeated option keeps its last value.
  EXPECT_EQ(make({"--prune_factor", "3", "--prune_factor", "5"})->algo->param.prune_factor, 5);
}

TEST(DEdurarudaze2Setup, SampleColumns) {
  struct Case {
    std::string tumor, normal;
    std::vector<std::string> columns;
    bool normalLine;
  };
  // Columns are in name order and not in tumor-normal order: N1 comes before T1, but tumor A comes
  // before normal B.
  const std::vector<Case> cases = {
      {"T1", "N1", {"N1", "T1"}, true},
      {"A", "B", {"A", "B"}, true},
      {"T1", "", {"T1"}, false},
  };
  for (const Case& c : cases) {
    // The BAM gets just the samples that the options name, because an unused one would stop the
    // set-up.
    std::vector<std::string> samples = {c.tumor};
    if (!c.normal.empty()) samples.push_back(c.normal);
    Inputs in(samples);
    std::vector<std::string> args = {"--tumor_sample", c.tumor};
    if (!c.normal.empty()) args.insert(args.end(), {"--normal_sample", c.normal});
    args.push_back("o.vcf");
    Made m(&in, args);
    ASSERT_EQ(m.error, "") << c.tumor;
    // Runs before the checks because the sample columns and the header lines are read right after
    // it.
    m.algo->addHeaderLines();
    EXPECT_EQ(m.algo->samples, c.columns) << c.tumor;
    bool tumorLine = false, normalLine = false;
    for (const std::string& o : m.algo->header.otherLines) {
      tumorLine = tumorLine || o.find("tumor_sample=" + c.tumor) != std::string::npos;
      normalLine = normalLine || o.find("normal_sample=") != std::string::npos;
    }
    EXPECT_TRUE(tumorLine) << c.tumor;
    EXPECT_EQ(normalLine, c.normalLine) << c.tumor;
    // The normal takes the first column exactly when its name sorts first: true for N1 and T1,
    // false for B and A.
    if (c.normalLine) { EXPECT_EQ(m.algo->samples[0] == c.normal, c.normal < c.tumor); }
  }
}

TEST(DEdurarudaze2Debug, LocationsAndFlags) {
  DebugLocations d;
  // Locations are written 1-based with both ends included and kept as half-open 0-based ranges:
  // c2:11-20 becomes [10, 20). The number after # is the flag value that lookup returns on an
  // overlap.
  d.parse("c1:101-200,c2:11-20#3");
  ASSERT_EQ(d.locs.size(), 2u);
  EXPECT_EQ(d.flags, 3);
  EXPECT_EQ(d.lookup("c1", 150, 151), 3);
  EXPECT_EQ(d.lookup("c1", 200, 300), 0);  // the location is [100, 200)
  // [0, 11) shares just position 10 with [10, 20), which is enough.
  EXPECT_EQ(d.lookup("c2", 0, 11), 3);
  EXPECT_EQ(d.lookup("c3", 0, 1000), 0);
  // A new parse replaces the earlier locations. The range that is not a number is dropped while
  // the one before it stays, and without a # the flags are 1.
  d.parse("c1:1-2,c1:5-x");
  EXPECT_EQ(d.flags, 1);
  EXPECT_EQ(d.locs.size(), 1u);
  // A star stands for every contig and position.
  d.parse("*#64");
  EXPECT_EQ(d.lookup("anything", 5, 6), 64);
}

// Counts of one read over the window [100, 120) of reference kRef.
const std::string kRef = "ACGTACGTACGTACGTACGT";

struct Counted {
  // One counter per position of the window. The accessors take reference positions, so they are
  // valid for 100 to 119.
  std::vector<LocusCounts> c = std::vector<LocusCounts>(20);
  int depth(int p) const { return c[p - 100].depth; }
  int alt(int p) const { return c[p - 100].altCount; }
  int qsum(int p) const { return c[p - 100].altQualSum; }
};

// Runs a single read over the whole window from fresh counters, so the numbers a test sees come
// from that read alone.
Counted countOne(ReadSpec s) {
  auto r = makeRead(s);
  Counted out;
  countReadEvidence(*r, 100, 120, kRef.c_str(), out.c.data());
  return out;
}

TEST(DEdurarudaze2Evidence, BlocksTable) {
  ReadSpec s;
  s.pos = 100;
  s.cigar = "10M";
  s.bases = kRef.substr(0, 10);
  {
    Counted k = countOne(s);
    for (int p = 100; p < 110; ++p) EXPECT_EQ(k.depth(p), 1);
    // The read covers 100 to 109; its end is exclusive.
    EXPECT_EQ(k.depth(110), 0);
    for (int p = 100; p < 110; ++p) EXPECT_EQ(k.alt(p), 0);
  }
  {
    ReadSpec m = s;
    m.bases[3] = 'A';  // T>A at 103, quality 30
    m.bases[5] = 'A';  // C>A at 105, quality 6: depth only
    m.quals = std::vector<uint8_t>(10, 30);
    m.quals[5] = 6;
    Counted k = countOne(m);
    EXPECT_EQ(k.alt(103), 1);
    EXPECT_EQ(k.qsum(103), 30);
    EXPECT_EQ(k.alt(105), 0);
    EXPECT_EQ(k.depth(105), 1);
  }
  {
    // 4M2D6M: the base before the deletion and both deleted positions get 10 x 2 + 20.
    ReadSpec m = s;
    m.cigar = "4M2D6M";
    m.bases = kRef.substr(0, 4) + kRef.substr(6, 6);
    m.bases[3] = 'C';  // its own mismatch is not counted
    Counted k = countOne(m);
    // Had the mismatch been counted next to the deletion, this would be 2. The deletion's score,
    // 10 x 2 + 20 = 40, stands alone in the quality sum.
    EXPECT_EQ(k.alt(103), 1);
    EXPECT_EQ(k.qsum(103), 40);
    EXPECT_EQ(k.depth(103), 1);
    for (int p : {104, 105}) {
      // Deleted positions count as covered, so a deletion does not look like a drop in depth.
      EXPECT_EQ(k.depth(p), 1);
      EXPECT_EQ(k.alt(p), 1);
      EXPECT_EQ(k.qsum(p), 40);
    }
    EXPECT_EQ(k.alt(106), 0);
  }
  {
    // 4M3I6M: the base before the insertion gets 10 x 3 + 20; depth is unchanged.
    ReadSpec m = s;
    m.cigar = "4M3I6M";
    m.bases = kRef.substr(0, 4) + "GGG" + kRef.substr(4, 6);
    Counted k = countOne(m);
    EXPECT_EQ(k.alt(103), 1);
    // 10 x 3 + 20 = 50. The inserted bases have no reference position of their own, so the
    // evidence rests on the base before them.
    EXPECT_EQ(k.qsum(103), 50);
    EXPECT_EQ(k.depth(103), 1);
    EXPECT_EQ(k.depth(104), 1);
  }
  {
    // 3S7M at 103: the first aligned base after a good soft clip counts 30.
    ReadSpec m = s;
    // The position is that of the first aligned base. The three clipped bases would lie at 100 to
    // 102 and take no part in it.
    m.pos = 103;
    m.cigar = "3S7M";
    m.bases = "TTT" + kRef.substr(3, 7);
    Counted k = countOne(m);
    EXPECT_EQ(k.alt(103), 1);
    EXPECT_EQ(k.qsum(103), 30);
    EXPECT_EQ(k.alt(104), 0);
  }
  {
    // A reverse read of a short fragment whose mate starts 5 bases in: the first 5
    // bases are not counted; the forward read of a long insert is not clipped.
    ReadSpec m = s;
    // Paired, properly paired and on the reverse strand.
    m.flag = 0x1 | 0x10 | 0x2;
    m.mtid = 0;
    m.mpos = 105;
    m.isize = -250;
    Counted k = countOne(m);
    for (int p = 100; p < 105; ++p) EXPECT_EQ(k.depth(p), 0) << p;
    // The mate's start, 105, is the first position counted.
    for (int p = 105; p < 110; ++p) EXPECT_EQ(k.depth(p), 1) << p;
    ReadSpec f = s;
    // The same mate position with the orientation turned round: here the fragment reaches 250
    // bases to the right, well past the end of the read.
    f.flag = 0x1 | 0x20 | 0x2;
    f.mtid = 0;
    f.mpos = 105;
    f.isize = 250;
    Counted g = countOne(f);
    for (int p = 100; p < 110; ++p) EXPECT_EQ(g.depth(p), 1) << p;
  }
}

// The scan counts a read window by window; where a window edge falls must not change
// any count. Each read is counted over [100, 120) whole and split at every position
// (a deletion or insertion right at the edge among them).
TEST(DEdurarudaze2Evidence, CountsDoNotDependOnTheWindowEdge) {
  struct Case {
    const char* cigar;
    std::string bases;
  };
  const std::vector<Case> cases = {
      {"4M2D6M", kRef.substr(0, 4) + kRef.substr(6, 6)},
      {"8M3D4M", kRef.substr(0, 8) + kRef.substr(11, 4)},
      {"4M3I6M", kRef.substr(0, 4) + "GGG" + kRef.substr(4, 6)},
      {"3S5M1D4M", "TTT" + kRef.substr(3, 5) + kRef.substr(9, 4)},
  };
  for (const Case& c : cases) {
    ReadSpec s;
    // With a leading soft clip the aligned part starts three bases later, which keeps its bases in
    // step with the reference from kRef[3] on.
    s.pos = c.cigar[1] == 'S' ? 103 : 100;
    s.cigar = c.cigar;
    s.bases = c.bases;
    auto r = makeRead(s);
    std::vector<LocusCounts> whole(20);
    countReadEvidence(*r, 100, 120, kRef.c_str(), whole.data());
    // The cuts run from 101 to 119, so neither window is ever empty.
    for (Locus cut = 101; cut < 120; ++cut) {
      std::vector<LocusCounts> split(20);
      countReadEvidence(*r, 100, cut, kRef.c_str(), split.data());
      // Reference and counters are both indexed from the window start, so both pointers move by
      // cut - 100. With 4M2D6M cut at 104, the first window has to score base 103 for a deletion
      // that begins in the second.
      countReadEvidence(*r, cut, 120, kRef.c_str() + (cut - 100), split.data() + (cut - 100));
      for (size_t i = 0; i < 20; ++i) {
        EXPECT_EQ(split[i].depth, whole[i].depth) << c.cigar << " cut " << cut << " at " << 100 + i;
        EXPECT_EQ(split[i].altCount, whole[i].altCount) << c.cigar << " cut " << cut << " at " << 100 + i;
        EXPECT_EQ(split[i].altQualSum, whole[i].altQualSum) << c.cigar << " cut " << cut << " at " << 100 + i;
      }
    }
  }
}

TEST(DEdurarudaze2Evidence, TumorLod) {
  // Without ALT reads the score is log10 of 1 / (n + 1): about -0.30 for one read, -1.04 for ten.
  // It gets more negative with depth.
  for (int n : {1, 10, 60}) EXPECT_NEAR(tumorLod(n, 0, 0), -std::log10(n + 1.0), 1e-12);
  // The quality sum over 10, here 90 / 10 = 9, plus log10 of the Beta function B(alt + 1, n - alt
  // + 1). B(4, 8) is 1/1320, or -3.12, so the score is about 5.88.
  const double want = 9.0 + (std::lgamma(4) + std::lgamma(8) - std::lgamma(12)) / std::log(10.0);
  EXPECT_NEAR(tumorLod(10, 3, 90), want, 1e-9);
}

TEST(DEdurarudaze2Evidence, FilterScanReads) {
  std::vector<std::unique_ptr<BAMRead>> keep;
  ReadSpec a;
  // 30 aligned bases is the shortest length shown to pass; 29 is dropped.
  a.cigar = "30M";
  ReadSpec shortRead = a;
  shortRead.cigar = "29M";
  ReadSpec lowMapq = a;
  // Differs from the first read in mapping quality alone, so the loss of this read is due to the
  // 19.
  lowMapq.mapq = 19;
  for (const ReadSpec& s : {a, shortRead, lowMapq}) keep.push_back(makeRead(s));
  // The list holds plain pointers and keep owns the reads, so filtering shortens the list without
  // ending a read's life.
  std::list<Read*> reads;
  for (auto& r : keep) reads.push_back(r.get());
  filterScanReads(reads);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads.front(), keep[0].get());
}

// A haplotype of `bases` over [100, 100 + refLen) with `cigar`.
std::unique_ptr<Haplotype> hap(const std::string& bases, bool isRef, const std::string& cigar, int refLen) {
  // A private copy with a terminating zero, so the haplotype does not depend on the string passed
  // in.
  char* copy = new char[bases.size() + 1];
  std::copy(bases.begin(), bases.end(), copy);
  copy[bases.size()] = 0;
  auto h = std::make_unique<Haplotype>(copy, bases.size(), GenomeLoc{100, 100 + refLen, "c1"}, isRef, 0.0,
                                       testing_reads::parseCigar(cigar));
  // Marks the new[] copy as the haplotype's own, since nothing else here keeps the pointer.
  h->ownsBases = true;
  return h;
}

TEST(DEdurarudaze2Events, BuildVariantsAndAlleleBytes) {
  const std::string ref = "ACGTACGTACGTACGTACGT";
  // Also the first entry of haps, so it has index 0, and S1, S2 and D are 1, 2 and 3 in hapIndex.
  auto R = hap(ref, true, "20M", 20);
  std::string snp = ref;
  // Index 5 is reference position 105, where C becomes T.
  snp[5] = 'T';
  auto S1 = hap(snp, false, "20M", 20);
  auto S2 = hap(snp, false, "20M", 20);
  // Deletion of two bases after 109 (anchor 109).
  auto D = hap(ref.substr(0, 10) + ref.substr(12), false, "10M2D8M", 20);
  std::vector<const Haplotype*> haps = {R.get(), S1.get(), S2.get(), D.get()};
  VarMap vars;
  std::vector<Allele> alleles;
  buildVariants(*R, haps, vars, alleles);
  // One allele for each haplotype passed in, not for each event: the N case at the end has no
  // event at 105 and still gives two.
  ASSERT_EQ(alleles.size(), 4u);
  EXPECT_EQ(alleles[0].refMark, 1);
  EXPECT_EQ(alleles[1].refMark, 0);
  ASSERT_EQ(vars.count(105), 1u);
  // Equal events are not merged at this stage; each keeps the haplotype it came from.
  ASSERT_EQ(vars[105].size(), 2u);  // the same substitution from two haplotypes
  EXPECT_EQ(vars[105][0].hapIndex, 1);
  EXPECT_EQ(vars[105][1].hapIndex, 2);
  EXPECT_EQ(vars[105][0].alt.refMark, 0);
  ASSERT_EQ(vars.count(109), 1u);
  // The anchor at 109 and the two deleted bases at 110 and 111; the ALT is the anchor alone.
  EXPECT_EQ(vars[109][0].ref.length, 3);
  EXPECT_EQ(vars[109][0].alt.length, 1);
  EXPECT_EQ(vars[109][0].alt.refMark, VarMapEntry::kNotSnp);
  EXPECT_EQ(alleleBytes(100, 120, vars), 1);    // the deletion's ALT is extended
  // The end is exclusive, so the deletion at 109 falls outside and just the substitutions at 105
  // remain, which need no bytes.
  EXPECT_EQ(alleleBytes(100, 109, vars), 0);    // substitutions only
  // An N in the reference haplotype keeps its event out.
  std::string nref = ref;
  nref[5] = 'N';
  auto RN = hap(nref, true, "20M", 20);
  VarMap none;
  std::vector<Allele> al2;
  buildVariants(*RN, {RN.get(), S1.get()}, none, al2);
  EXPECT_EQ(none.count(105), 0u);
  EXPECT_EQ(al2.size(), 2u);
}

TEST(DEdurarudaze2Region, SmallRules) {
  // Read chunks: H = 3, chunk size 10, R = 10 reads.
  EXPECT_EQ(likelihoodChunks(10, 10, 3),
            (std::vector<std::pair<uint32_t, uint32_t>>{{0, 4}, {4, 8}, {8, 10}}));
  // The matrix is counted in cells: 10 reads x 3 haplotypes = 30. With a limit of 10, as above, a
  // chunk takes 10 / 3 rounded up, 4 reads, and the last one the 2 that are left.
  EXPECT_EQ(likelihoodChunks(30, 10, 3).size(), 1u);  // exactly the matrix size
  // A limit of zero or less turns splitting off.
  EXPECT_EQ(likelihoodChunks(0, 10, 3).size(), 1u);
  EXPECT_EQ(likelihoodChunks(-5, 10, 3).size(), 1u);

  // Best haplotype: ties within 1e-4 stay with the lower column.
  const double close[] = {-10.0, -10.00005 + 0.0001};
  EXPECT_EQ(bestHaplotypeColumn(close, 2), 0);
  // Column 1 beats column 0 by a full 1.0 and so takes over; column 2 is slightly worse than
  // column 1.
  const double clear[] = {-10.0, -9.0, -9.00005};
  EXPECT_EQ(bestHaplotypeColumn(clear, 3), 1);

  // Well modelled: 100 bases need -8, 50 bases -4.
  const double m8[] = {-8.0, -20.0}, m81[] = {-8.01, -20.0}, m4[] = {-4.0}, m41[] = {-4.01};
  // The best haplotype of the row decides, so the -20 does no harm, and the limit itself still
  // passes.
  EXPECT_TRUE(wellModeled(m8, 2, 100, 2.0));
  EXPECT_FALSE(wellModeled(m81, 2, 100, 2.0));
  EXPECT_TRUE(wellModeled(m4, 1, 50, 2.0));
  EXPECT_FALSE(wellModeled(m41, 1, 50, 2.0));

  // Haplotype BAM MAPQ held to 0-254.
  const double gap[] = {-1.0, -1.05}, far[] = {-1.0, -40.0}, lone[] = {-1.0, -INFINITY}, unused[] = {NAN, 0.0};
  EXPECT_EQ(regionReadMapq(gap, 2), 1);  // 0.5 rounds away from zero
  // Ten times the gap to the second best: 10 x 39 = 390, held to 254. A second best of minus
  // infinity ends at the same limit.
  EXPECT_EQ(regionReadMapq(far, 2), 254);
  EXPECT_EQ(regionReadMapq(lone, 2), 254);
  // NaN in the first column marks a read without likelihoods; it gets quality 0 whatever the other
  // column holds.
  EXPECT_EQ(regionReadMapq(unused, 2), 0);
}

TEST(DEdurarudaze2Region, PiecesOnIntervals) {
  const std::vector<Interval> adjacent = {{"c1", 0, 100}, {"c1", 100, 1000}};
  // Intervals that touch are not joined: 0 to 250 is cut at 100 although no base between the two
  // is missing.
  auto p = regionPieces(0, 250, adjacent, 1, 300);
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].start, 0u);
  EXPECT_EQ(p[0].end, 100u);
  EXPECT_EQ(p[1].start, 100u);
  EXPECT_EQ(p[1].end, 250u);
  const std::vector<Interval> gap = {{"c1", 0, 100}, {"c1", 150, 1000}};
  // Positions 100 to 149 belong to no interval and appear in no piece.
  p = regionPieces(50, 250, gap, 1, 300);
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].end, 100u);
  EXPECT_EQ(p[1].start, 150u);
  // 700 bases with a limit of 300 give pieces of 300, 300 and 100.
  p = regionPieces(100, 800, {{"c1", 0, 1000}}, 0, 300);
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[2].end - p[2].start, 100u);
  // The region begins where the interval ends, and since that end is exclusive they share no base.
  EXPECT_TRUE(regionPieces(1000, 1100, {{"c1", 0, 1000}}, 0, 300).empty());
}

TEST(DEdurarudaze2Region, AssemblerTable) {
  struct Case {
    int mode, depth;
    bool first, multi, feature, fallback;
  };
  // The mode does not work as a plain set of independent bits: 4 brings the fallback but 12 does
  // not, and 5 chooses nothing although 1 and 4 each choose something. Mode 1 goes by depth,
  // switching from the first assembler to the feature one when the depth reaches the limit of
  // 10000.
  const Case cases[] = {
      {1, 9999, true, false, false, false}, {1, 10000, false, false, true, false},
      {4, 10, true, false, false, true},    {12, 10, true, true, false, false},
      {8, 10, true, true, false, false},    {5, 10, false, false, false, false},
      {-1, 10, false, false, false, false}, {3, 10, true, false, true, false},
      {2, 10, false, false, true, false},
  };
  for (const Case& c : cases) {
    const AssemblerChoice a = chooseAssemblers(c.mode, c.depth, 10000);
    EXPECT_EQ(a.first, c.first) << c.mode;
    // multiKmer is compared together with first because it has a meaning only when the first
    // assembler runs.
    EXPECT_EQ(a.multiKmer && a.first, c.multi) << c.mode;
    EXPECT_EQ(a.feature, c.feature) << c.mode;
    EXPECT_EQ(a.fallback, c.fallback) << c.mode;
  }
}

}  // namespace
}  // namespace galvorin

namespace galvorin {
using namespace somatic;
using testing_reads::makeRead;
using testing_reads::ReadSpec;
namespace {

// A locus at P = 50 over the reference "ACGTTACGTA" from 50: a SNV A>G (hap 1), a
// 3-base deletion ACGT>A (haps 2 and 3); hap 0 is REF.
struct LocusFixture {
  // The alleles below point into this string and do not copy it. The fixture therefore has to
  // outlive them, and a copy of it would hold alleles that still point into the original.
  std::string ref = "ACGTTACGTA";
  std::vector<VarMapEntry> events;
  LocusFixture() {
    VarMapEntry snv;
    snv.hapIndex = 1;
    snv.ref = Allele(ref.data(), 1);
    snv.alt = Allele("G", 1);
    VarMapEntry del;
    del.ref = Allele(ref.data(), 4);
    del.alt = Allele(ref.data(), 1);
    // Gives the deletion the mark that buildVariants sets on one.
    del.alt.refMark = VarMapEntry::kNotSnp;
    del.hapIndex = 2;
    // The same deletion on another haplotype; apart from the index the entries are equal, so they
    // must end up as one ALT.
    VarMapEntry del3 = del;
    del3.hapIndex = 3;
    events = {snv, del, del3};
  }
};


}  // namespace

TEST(DEdurarudaze2Alleles, LocusAllelesRewriteOverlapAndBestHaplotype) {
  LocusFixture f;
  // Five 10-base reads; their whole extents end at P-2 / P-3 or start at P+L+1 / P+L+2.
  struct Case {
    Locus sloc;
    int status;
    bool overlaps;
  };
  // L is the longest REF at the locus, the deletion's four bases 50 to 53. Reads count as
  // overlapping up to two positions outside it on either side, from 48 to 55.
  const Locus P = 50, L = 4;
  const std::vector<Case> cases = {
      {P - 2 - 9, 3, true},                // last base at P-2
      {P - 3 - 9, 3, false},               // last base at P-3
      {P + L + 1, 3, true},                // first base at P+L+1
      {P + L + 2, 3, false},               // first base at P+L+2
      {P, kClipPassBaseFilter, true},      // poorly modelled: NaN everywhere
      {P, 3 | kClipKeptOverlap | kClipAnnotate, true},  // stale bits are cleared
  };
  std::vector<std::unique_ptr<BAMRead>> reads;
  std::vector<ReadClip> clips;
  std::vector<int> status;
  std::vector<double> hap;
  for (size_t i = 0; i < cases.size(); ++i) {
    ReadSpec s;
    s.pos = static_cast<int32_t>(cases[i].sloc);
    reads.push_back(makeRead(s));
    ReadClip c;
    c.read = reads.back().get();
    // Offsets into the read and positions on the reference describe the same ten bases, both with
    // exclusive ends.
    c.soff = 0;
    c.eoff = 10;
    c.sloc = cases[i].sloc;
    c.eloc = cases[i].sloc + 10;
    clips.push_back(c);
    status.push_back(cases[i].status);
    // One row per read with a column per haplotype. The second value changes with i, so a row
    // copied to the wrong read would be noticed.
    hap.insert(hap.end(), {-1.0, -5.0 - i, -3.0, -2.0});
  }
  std::vector<char> buffer(16, 0);
  // The function moves this cursor past the bytes it writes, so the next locus can go on in the
  // same buffer.
  char* cursor = buffer.data();
  LocusAlleles out;
  ASSERT_TRUE(calcAlleleLikelihoods(P, f.events, clips, hap, 4, cursor, status, out));

  EXPECT_EQ(out.ref.length, 4);
  // The same address and not just the same letters: the REF is taken over without a copy.
  EXPECT_EQ(out.ref.bases, f.ref.data());
  ASSERT_EQ(out.alts.size(), 2u);
  EXPECT_EQ(std::string(out.alts[0].bases, 4), "GCGT");  // SNV extended by three bases
  // For an extended substitution refMark holds the number of reference bases added, 4 - 1 = 3. The
  // deletion sets the REF length itself, so its mark is 0.
  EXPECT_EQ(out.alts[0].refMark, 3);
  EXPECT_EQ(std::string(out.alts[1].bases, 1), "A");     // the deletion's anchor
  EXPECT_EQ(out.alts[1].refMark, 0);
  EXPECT_EQ(cursor - buffer.data(), 4 + 1 + 1);
  // The haplotypes behind each allele, REF first. Both carriers of the deletion share one entry.
  EXPECT_EQ(out.haps, (std::vector<std::vector<int>>{{0}, {1}, {2, 3}}));

  ASSERT_EQ(out.matrix.size(), cases.size() * 3);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    // The status bits are updated in place: the overlap bit is set by position alone, also for the
    // poorly modelled read, and bits left from an earlier locus are removed.
    EXPECT_EQ((status[i] & kClipOverlapsEvent) != 0, cases[i].overlaps);
    EXPECT_EQ(status[i] & (kClipKeptOverlap | kClipAnnotate), 0);
    const double* row = &out.matrix[i * 3];
    // Either reason blanks the whole row, so later steps can tell from one NaN that the read is
    // not to be used.
    if (!cases[i].overlaps || !(cases[i].status & kClipWellModeled)) {
      EXPECT_TRUE(std::isnan(row[0]) && std::isnan(row[1]) && std::isnan(row[2]));
      continue;
    }
    EXPECT_EQ(row[0], -1.0);
    EXPECT_EQ(row[1], -5.0 - static_cast<double>(i));
    EXPECT_EQ(row[2], -2.0);  // the better of haplotypes 2 and 3, not their sum
  }
}

TEST(DEdurarudaze2Alleles, EqualRefLengthsLeaveTheBufferAlone) {
  LocusFixture f;
  // Leaves the substitution alone. With the second one added below, both REF alleles are one base
  // long and nothing needs extending.
  f.events.resize(1);
  VarMapEntry other = f.events[0];
  other.hapIndex = 2;
  other.alt = Allele("T", 1);
  f.events.push_back(other);
  std::vector<char> buffer(4, 0);
  char* cursor = buffer.data();
  std::vector<ReadClip> clips;
  std::vector<int> status;
  LocusAlleles out;
  // False tells that no extension took place. With no reads the likelihoods are empty, while
  // alleles and haplotype groups are still built.
  EXPECT_FALSE(calcAlleleLikelihoods(50, f.events, clips, {}, 3, cursor, status, out));
  EXPECT_EQ(cursor, buffer.data());
  ASSERT_EQ(out.alts.size(), 2u);
  EXPECT_EQ(out.haps, (std::vector<std::vector<int>>{{0}, {1}, {2}}));
  EXPECT_TRUE(out.matrix.empty());
}

namespace {

TEST(DEdurarudaze2Alleles, SelectionAndTrimming) {
  struct Sel {
    double tlod, nlod;
    bool normal, pass;
  };
  // The limit as the option stores it, about 2.20000005. Equality passes, as the first row shows
  // for both scores.
  const double minNormal = static_cast<double>(2.2f);
  for (const Sel& c : std::vector<Sel>{{3.0, minNormal, true, true},
                                       {2.99, 9, true, false},
                                       {7, 2.2, true, false},  // below the option's float value
                                       {7, -5, false, true},  // tumor-only: TLOD alone
                                       {NAN, 9, true, false},
                                       {7, NAN, true, false}})
    EXPECT_EQ(allelePasses(c.tlod, c.nlod, c.normal, 3.0, minNormal), c.pass)
        << c.tlod << " " << c.nlod;

  // The locus of LocusFixture: a SNV extended by three reference bases and a 3-base
  // deletion; trimming the SNV alone leaves one base each, with the deletion nothing.
  LocusFixture f;
  std::vector<char> buffer(16, 0);
  char* cursor = buffer.data();
  std::vector<ReadClip> clips;
  std::vector<int> status;
  LocusAlleles la;
  calcAlleleLikelihoods(50, f.events, clips, {}, 4, cursor, status, la);
  ASSERT_EQ(la.alts.size(), 2u);
  // GCGT against ACGT shares its last three bases, and one base must stay on each side.
  EXPECT_EQ(trimBases(la.ref.length, la.alts, {0}), 3);
  // The deletion's ALT is a single base, so nothing can be cut from it; keeping it also holds back
  // the substitution in the next line.
  EXPECT_EQ(trimBases(la.ref.length, la.alts, {1}), 0);
  EXPECT_EQ(trimBases(la.ref.length, la.alts, {0, 1}), 0);
  EXPECT_EQ(trimBases(1, la.alts, {0}), 0);
}

// The caller's own annotators: chosen for DP/AD only while this caller runs, and their
// counts over one tumor/normal event with a dropped second ALT.
TEST(DEdurarudaze2Annotators, CountsOrientationsAndStrandArtifact) {
  Inputs in({"T1", "N1"});
  Made m(&in, {"--tumor_sample", "T1", "--normal_sample", "N1", "o.vcf"});
  ASSERT_EQ(m.error, "");
  m.algo->addHeaderLines();
  std::map<std::string, std::unique_ptr<Annotator>> made;
  // The flag picks the registry: true for INFO, false for FORMAT.
  for (const auto& [id, info] : std::vector<std::pair<std::string, bool>>{
           {"DP", true}, {"AD", false}, {"F1R2", false}, {"F2R1", false}, {"SA_POST_PROB", false}, {"SA_MAP_AF", false}}) {
    const AnnotationRegistry& reg = info ? infoAnnotationRegistry() : formatAnnotationRegistry();
    AnnotatorBuilder* ours = chooseAnnotatorBuilder(reg, id, m.algo.get());
    ASSERT_NE(ours, nullptr) << id;
    // The builder with the higher score for the running caller is taken. Ten for this caller and
    // zero without it keep it from replacing the annotators elsewhere.
    EXPECT_EQ(ours->score(m.algo.get()), 10) << id;
    // Any other caller gets the framework's annotator (or none), never this one.
    EXPECT_NE(chooseAnnotatorBuilder(reg, id, nullptr), ours) << id;
    EXPECT_EQ(ours->score(nullptr), 0) << id;
    std::unique_ptr<Annotator>& a = made[id];
    a.reset(ours->create(false));
    (info ? a->infoEnabled : a->formatEnabled).insert(id);
  }

  // Reads find their sample through the read group, so both groups must live as long as the reads.
  ReadGroupRecord tg, ng;
  tg.sampleIndex = m.algo->tumorIndex;
  ng.sampleIndex = m.algo->normalIndex;
  struct R {
    const ReadGroupRecord* rg;
    uint16_t flag;
    uint8_t mapq;
    std::vector<double> row;  // REF, ALT 1, ALT 2 (dropped)
  };
  const std::vector<R> spec = {
      {&tg, 0x41, 60, {-1, -6, -9}}, {&tg, 0x41, 60, {-1, -6, -9}}, {&tg, 0x41, 60, {-1, -6, -9}},
      {&tg, 0x51, 60, {-6, -1, -9}}, {&tg, 0x51, 60, {-6, -1, -9}},  // reverse first: F2R1
      {&tg, 0x81, 60, {-6, -1, -9}},                                 // forward second: F2R1
      {&tg, 0x41, 0, {-6, -1, -9}},                                  // MAPQ 0: depth only
      {&tg, 0x41, 60, {-1, -1.1, -9}},                               // no margin: depth only
      {&tg, 0x41, 60, {NAN, -1, -9}},                                // hidden by the caller
      {&tg, 0x41, 60, {-6, -6, -1}},                                 // the dropped ALT is not looked at
      {&ng, 0x00, 60, {-1, -6, -9}}, {&ng, 0x00, 60, {-1, -6, -9}},  // unpaired: second of pair
  };
  std::vector<std::unique_ptr<BAMRead>> reads;
  std::vector<ReadClip> clips;
  std::vector<double> rows;
  for (size_t i = 0; i < spec.size(); ++i) {
    ReadSpec s;
    // Distinct names, so no two reads can be taken for mates of one fragment.
    s.name = "q" + std::to_string(i);
    s.flag = spec[i].flag;
    s.mapq = spec[i].mapq;
    reads.push_back(makeRead(s, spec[i].rg));
    ReadClip c;
    c.read = reads.back().get();
    // The clip covers 100 to 109 and so contains the event at 105.
    c.sloc = 100;
    c.eloc = 110;
    c.eoff = 10;
    clips.push_back(c);
    rows.insert(rows.end(), spec[i].row.begin(), spec[i].row.end());
  }
  const Allele ref("A", 1);
  // The zero length marks G as dropped. Its column stays in rows, so a read still takes three
  // values there.
  const std::vector<Allele> alts = {Allele("C", 1), Allele("G", 0)};
  // The context holds pointers to the locals above and copies none of them, so they must outlive
  // each annotate call.
  AnnotationContextOnco2 ctx;
  ctx.pos = 105;
  ctx.ref = &ref;
  ctx.alts = &alts;
  ctx.reads = &clips;
  ctx.readLikelihoods = rows.data();
  ctx.samples = &m.algo->samples;
  ctx.columnToSample = &m.algo->columnToSample;
  ctx.sampleToColumn = &m.algo->sampleToColumn;
  ctx.tumorIndex = m.algo->tumorIndex;
  ctx.normalIndex = m.algo->normalIndex;
  VCFRecord rec;
  rec.addInfo("TLOD", "%s", "5.00");
  for (auto& [id, a] : made) a->annotate(rec, ctx);

  // Twelve reads less the one with NaN for REF. Reads with mapping quality 0 or without a clear
  // best allele still count here.
  EXPECT_EQ(rec.infoMap["DP"], (std::vector<std::string>{"11"}));
  using V = std::vector<std::string>;
  // Two values, as the dropped ALT gets none. The read that favours G is a tie between REF and C
  // and supports neither.
  EXPECT_EQ(rec.getFormat("T1", "AD"), (V{"3", "3"}));
  EXPECT_EQ(rec.getFormat("T1", "F1R2"), (V{"3", "0"}));
  EXPECT_EQ(rec.getFormat("T1", "F2R1"), (V{"0", "3"}));
  EXPECT_EQ(rec.getFormat("N1", "AD"), (V{"2", "0"}));
  // Unpaired reads are treated as second of pair, so two forward ones land in F2R1.
  EXPECT_EQ(rec.getFormat("N1", "F1R2"), (V{"0", "0"}));
  EXPECT_EQ(rec.getFormat("N1", "F2R1"), (V{"2", "0"}));
  // Strand counts of the tumor: forward 4 (1 ALT), reverse 2 (both ALT).
  const StrandArtifact sa = strandArtifact(4, 1, 2, 2);
  // The record holds text, so the expected probabilities are printed with the same three decimals
  // before the comparison.
  char buf[3][16];
  std::snprintf(buf[0], 16, "%.3f", sa.forward);
  std::snprintf(buf[1], 16, "%.3f", sa.reverse);
  std::snprintf(buf[2], 16, "%.3f", sa.none);
  EXPECT_EQ(rec.getFormat("T1", "SA_POST_PROB"), (V{buf[0], buf[1], buf[2]}));
  EXPECT_GT(sa.reverse, sa.forward);
  ASSERT_EQ(rec.getFormat("T1", "SA_MAP_AF").size(), 3u);
  // The plain ALT fraction of the tumor, 3 of 6 informative reads.
  EXPECT_EQ(rec.getFormat("T1", "SA_MAP_AF")[2], "0.500");
  // The strand model is applied to the tumor alone.
  EXPECT_TRUE(rec.getFormat("N1", "SA_POST_PROB").empty());

  // Without informative tumor reads: the prior, and no fraction to print.
  for (size_t i = 0; i < clips.size(); ++i) rows[i * 3] = NAN;
  VCFRecord none;
  for (const char* id : {"SA_POST_PROB", "SA_MAP_AF", "DP"}) made[id]->annotate(none, ctx);
  EXPECT_EQ(none.getFormat("T1", "SA_POST_PROB"), (V{"0.025", "0.025", "0.950"}));
  ASSERT_EQ(none.getFormat("T1", "SA_MAP_AF").size(), 3u);
  EXPECT_EQ(none.getFormat("T1", "SA_MAP_AF")[2], ".");
  // A depth of zero is written out and not left off the record.
  EXPECT_EQ(none.infoMap["DP"], (V{"0"}));
}


}  // namespace
}  // namespace galvorin
