// The Realigner through the driver, on hand-written fixtures: one known 2-base deletion
// and reads aligned across it without the gap, so that the realigned alignment and the
// limits of the cleaning (improvement, insert size, batch size, MAPQ) can be read off
// the output records.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/bam_test_util.h"
#include "support/temp_dir.h"

namespace galvorin {
namespace {

constexpr int kLength = 5000;
// 0-based: the deletion removes [kDel, kDel + 2); the VCF anchors it at kDel - 1.
constexpr int kDel = 2000;

struct Out {
  std::string flag, pos, mapq, cigar, tlen, tags;
};

class RealignerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::mt19937 rng(3);
    ref_.resize(kLength);
    for (char& c : ref_) c = "ACGT"[rng() & 3];
    // Two bases apart nothing repeats around the deletion, so a read placed two bases
    // too far right mismatches its first five bases, and the gap cannot move left.
    ref_.replace(kDel - 5, 7, "ACGTACG");
    std::string fa = ">chr1\n";
    for (int i = 0; i < kLength; i += 60) fa += ref_.substr(i, 60) + "\n";
    bamtest::writeFile(dir_.path() + "/ref.fa", fa);
    bamtest::run("samtools faidx '" + dir_.path() + "/ref.fa'");
    const std::string vcf = "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=5000>\n"
                            "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\nchr1\t" +
                            std::to_string(kDel) + "\tdel1\t" + ref_.substr(kDel - 1, 3) + "\t" +
                            ref_.substr(kDel - 1, 1) + "\t50\tPASS\t.\n";
    bamtest::writeFile(dir_.path() + "/known.vcf", vcf);
    bamtest::run("cd '" + dir_.path() + "' && bgzip -f known.vcf && tabix -p vcf known.vcf.gz");
  }

  // A read that carries the deletion but is aligned 100M two bases to the right: its
  // first five bases mismatch, with these qualities.
  std::string victim(const std::string& name, int mapq, const std::string& firstQuals, int flag = 0,
                     int isize = 0, const std::string& tags = "NM:i:5\tMD:Z:x") {
    const std::string seq = ref_.substr(kDel - 5, 5) + ref_.substr(kDel + 2, 95);
    std::ostringstream s;
    s << name << '\t' << flag << "\tchr1\t" << (kDel - 3 + 1) << '\t' << mapq << "\t100M\t"
      << (flag & 1 ? "=" : "*") << '\t' << (flag & 1 ? kDel - 3 + 1 + isize - 100 : 0) << '\t' << isize << '\t'
      << seq << '\t' << firstQuals << std::string(95, '?') << "\tRG:Z:rg1\t" << tags << '\n';
    return s.str();
  }
  std::string filler(const std::string& name, int pos0) {
    std::ostringstream s;
    s << name << "\t0\tchr1\t" << pos0 + 1 << "\t60\t100M\t*\t0\t0\t" << ref_.substr(pos0, 100) << '\t'
      << std::string(100, '?') << "\tRG:Z:rg1\n";
    return s.str();
  }
  std::string bam(const std::string& body, const std::string& platform = "ILLUMINA") {
    const std::string header = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:5000\n@RG\tID:rg1\tSM:s\tPL:" + platform +
                               "\n";
    return bamtest::samToBam(dir_, "in", header + body, true);
  }
  // Runs the driver; the output records by name, or an empty map after a failure.
  // env: variable settings put before the command (dbglevel=N); the run's standard
  // output and error are left in log_.
  std::map<std::string, Out> realign(const std::string& in, const std::string& extra = "",
                                     const std::string& env = "") {
    const std::string out = dir_.path() + "/out.bam", log = dir_.path() + "/log.txt";
    const std::string cmd = env + " " + std::string(GALVORIN_DRIVER) + " -t 2 -r '" + dir_.path() + "/ref.fa' -i '" + in +
                            "' --algo Realigner -k '" + dir_.path() + "/known.vcf.gz' " + extra + " '" + out +
                            "' > '" + log + "' 2>&1";
    std::map<std::string, Out> m;
    const int status = std::system(cmd.c_str());
    log_ = bamtest::readFile(log);
    if (status != 0) {
      ADD_FAILURE() << log_;
      return m;
    }
    for (const std::string& line : bamtest::lines(bamtest::run("samtools view '" + out + "'"))) {
      std::istringstream f(line);
      std::string name, rname, rnext, pnext, seq, qual;
      Out o;
      f >> name >> o.flag >> rname >> o.pos >> o.mapq >> o.cigar >> rnext >> pnext >> o.tlen >> seq >> qual;
      std::string tag;
      while (f >> tag) o.tags += (o.tags.empty() ? "" : " ") + tag;
      m[name] = o;
    }
    return m;
  }
  bool realigned(const Out& o) { return o.tags.find("OC:Z:") != std::string::npos; }

  std::string ref_;
  std::string log_;
  bamtest::TempDir dir_;
};

TEST_F(RealignerTest, RealignedRecordFields) {
  auto out = realign(bam(victim("v60", 60, "+++++") + victim("v250", 250, "+++++") +
                         victim("v255", 255, "+++++", 0, 0, "MD:Z:x")));
  ASSERT_EQ(out.size(), 3u);
  const Out& v = out["v60"];
  EXPECT_EQ(v.pos, std::to_string(kDel - 5 + 1));
  EXPECT_EQ(v.cigar, "5M2D95M");
  EXPECT_EQ(v.mapq, "70");
  // NM from the new alignment (the 2 deleted bases), one byte; OP the old start.
  EXPECT_EQ(v.tags, "RG:Z:rg1 OC:Z:100M OP:i:" + std::to_string(kDel - 3 + 1) + " NM:i:2");
  EXPECT_EQ(out["v250"].mapq, "254");
  EXPECT_EQ(out["v255"].mapq, "255");
  EXPECT_EQ(out["v255"].tags.find("NM:"), std::string::npos);  // none added
}

TEST_F(RealignerTest, ImprovementThreshold) {
  // Ten per mismatching base: 50 saved realigns (5.0), 49 does not (4.9).
  // The cleaning report (dbglevel 0x02) shows the figure and, for the realigned read,
  // the column test and its rebuilt record.
  struct Case {
    const char* quals;
    bool expected;
    const char* improve;
  } cases[] = {{"+++++", true, "realign improve:5000*0.001\n"}, {"++++*", false, "realign improve:4900*0.001\n"}};
  for (const auto& c : cases) {
    auto out = realign(bam(victim("v", 60, c.quals)), "", "dbglevel=2");
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(realigned(out["v"]), c.expected) << c.quals;
    EXPECT_NE(log_.find(c.improve), std::string::npos) << log_;
    const std::string rebuilt = "readsToClean:\nv\t0\t0\t" + std::to_string(kDel - 5 + 1) + "\t70\t5M2D95M\t";
    EXPECT_EQ(log_.find(rebuilt) != std::string::npos, c.expected) << log_;
    EXPECT_EQ(log_.find("nOrgMismatch=5 nCleanedMismatch=0 reduce?t\n") != std::string::npos, c.expected) << log_;
    if (!c.expected) {
      EXPECT_EQ(out["v"].tags, "RG:Z:rg1 NM:i:5 MD:Z:x");  // untouched
    }
  }
}

TEST_F(RealignerTest, InsertSizeAndFlagsLimitCleaning) {
  // Paired, mate far to the right: 3000 is cleaned, 3001 not; MAPQ 0 and QC-failed never.
  auto out = realign(bam(victim("i3000", 60, "+++++", 1 | 32, 3000) + victim("i3001", 60, "+++++", 1 | 32, 3001) +
                         victim("q0", 0, "+++++") + victim("qc", 60, "+++++", 0x200) +
                         victim("dup", 60, "+++++", 0x400)));
  ASSERT_EQ(out.size(), 5u);
  EXPECT_TRUE(realigned(out["i3000"]));
  EXPECT_FALSE(realigned(out["i3001"]));
  EXPECT_FALSE(realigned(out["q0"]));
  EXPECT_FALSE(realigned(out["qc"]));
  EXPECT_TRUE(realigned(out["dup"]));  // duplicates are realigned like the others
}

TEST_F(RealignerTest, DuplicatesDoNotCountInTheScores) {
  // A duplicate's mismatches save nothing: alone it is left as it is; beside a read that
  // saves enough, it is realigned with it.
  auto alone = realign(bam(victim("dup", 60, "+++++", 0x400)));
  ASSERT_EQ(alone.size(), 1u);
  EXPECT_FALSE(realigned(alone["dup"]));
  auto both = realign(bam(victim("dup", 60, "+++++", 0x400) + victim("v", 60, "+++++")));
  ASSERT_EQ(both.size(), 2u);
  EXPECT_TRUE(realigned(both["dup"]));
  EXPECT_TRUE(realigned(both["v"]));
}

TEST_F(RealignerTest, BatchCap) {
  // Reads that fit the reference fill the target's batch; the 20000th read makes the
  // whole batch pass unchanged.
  for (int fillers : {19998, 19999}) {
    std::string body;
    for (int i = 0; i < fillers; ++i) body += filler("f" + std::to_string(i), kDel - 60);
    body += victim("v", 60, "+++++");
    auto out = realign(bam(body));
    ASSERT_EQ(out.size(), static_cast<size_t>(fillers + 1));
    EXPECT_EQ(realigned(out["v"]), fillers == 19998) << fillers;
  }
}

TEST_F(RealignerTest, PlatformsAndMateFields) {
  const std::string reads = victim("p", 60, "+++++", 1 | 32 | 64, 300) +
                            "p\t" + std::to_string(1 | 16 | 128) + "\tchr1\t" + std::to_string(kDel - 3 + 300 - 100 + 1) +
                            "\t30\t100M\t=\t" + std::to_string(kDel - 3 + 1) + "\t-300\t" +
                            ref_.substr(kDel - 3 + 300 - 100, 100) + "\t" + std::string(100, '?') + "\tRG:Z:rg1\n";
  struct Case {
    const char* platform;
    bool expected;
  } cases[] = {{"ILLUMINA", true}, {"LS454", false}, {"IONTORRENT", false}, {"454", false}, {"ls454", true}};
  for (const auto& c : cases) {
    auto out = realign(bam(reads, c.platform));
    ASSERT_EQ(out.size(), 1u);  // both mates share the name: the later one is kept
    EXPECT_EQ(realigned(out["p"]) || out["p"].tags.find("MC:Z:5M2D95M") != std::string::npos, c.expected)
        << c.platform;
  }
}

TEST_F(RealignerTest, MateOfRealignedReadGetsNewFields) {
  const int matePos0 = kDel - 3 + 300 - 100;
  const std::string reads = victim("p", 60, "+++++", 1 | 32 | 64, 300) + "p\t" + std::to_string(1 | 16 | 128) +
                            "\tchr1\t" + std::to_string(matePos0 + 1) + "\t30\t100M\t=\t" +
                            std::to_string(kDel - 3 + 1) + "\t-300\t" + ref_.substr(matePos0, 100) + "\t" +
                            std::string(100, '?') + "\tRG:Z:rg1\tMC:Z:100M\n";
  const std::string in = bam(reads);
  const std::string out = dir_.path() + "/mates.bam";
  ASSERT_EQ(std::system((std::string(GALVORIN_DRIVER) + " -r '" + dir_.path() + "/ref.fa' -i '" + in +
                         "' --algo Realigner -k '" + dir_.path() + "/known.vcf.gz' '" + out + "' 2>/dev/null")
                            .c_str()),
            0);
  const auto lines = bamtest::lines(bamtest::run("samtools view '" + out + "'"));
  ASSERT_EQ(lines.size(), 2u);
  const std::string start = std::to_string(kDel - 5 + 1);
  // The realigned first mate: new start; its mate's MQ.
  EXPECT_NE(lines[0].find("\t" + start + "\t70\t5M2D95M\t=\t" + std::to_string(matePos0 + 1) + "\t"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[0].find("MQ:i:30"), std::string::npos);
  // The mate: new mate position, MC and MQ of the realigned read, 5'-to-5' sizes.
  const int tlen = (matePos0 + 100 - 1) - (kDel - 5) + 1;
  EXPECT_NE(lines[0].find("\t" + std::to_string(tlen) + "\t"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("\t=\t" + start + "\t-" + std::to_string(tlen) + "\t"), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("MC:Z:5M2D95M"), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("MQ:i:70"), std::string::npos) << lines[1];
}

TEST_F(RealignerTest, UnmappedMateFollowsTheRealignedRead) {
  const std::string oldPos = std::to_string(kDel - 3 + 1), newPos = std::to_string(kDel - 5 + 1);
  std::string mapped = victim("u", 60, "+++++", 1 | 8 | 64);
  // The helper leaves the mate fields of a pair without insert size at 0: point them
  // at the unmapped mate, placed at the read's position as aligners do.
  const std::string from = "\t=\t" + std::to_string(kDel - 3 + 1 - 100) + "\t0\t";
  mapped.replace(mapped.find(from), from.size(), "\t=\t" + oldPos + "\t0\t");
  const std::string unmapped = "u\t" + std::to_string(1 | 4 | 128) + "\tchr1\t" + oldPos + "\t0\t*\t=\t" + oldPos +
                               "\t0\t" + std::string(100, 'A') + "\t" + std::string(100, '?') + "\tRG:Z:rg1\n";
  const std::string in = bam(mapped + unmapped);
  const std::string out = dir_.path() + "/unmapped.bam";
  ASSERT_EQ(std::system((std::string(GALVORIN_DRIVER) + " -r '" + dir_.path() + "/ref.fa' -i '" + in +
                         "' --algo Realigner -k '" + dir_.path() + "/known.vcf.gz' '" + out + "' 2>/dev/null")
                            .c_str()),
            0);
  const auto lines = bamtest::lines(bamtest::run("samtools view '" + out + "'"));
  ASSERT_EQ(lines.size(), 2u);
  // The mapped read first (lower flag at one position): mate position its own, no MQ.
  EXPECT_NE(lines[0].find("u\t73\tchr1\t" + newPos + "\t70\t5M2D95M\t=\t" + newPos + "\t0\t"), std::string::npos)
      << lines[0];
  EXPECT_EQ(lines[0].find("MQ:"), std::string::npos) << lines[0];
  // The unmapped mate moves with it and learns its CIGAR and mapping quality.
  EXPECT_NE(lines[1].find("u\t133\tchr1\t" + newPos + "\t0\t*\t=\t" + newPos + "\t0\t"), std::string::npos)
      << lines[1];
  EXPECT_NE(lines[1].find("MC:Z:5M2D95M"), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("MQ:i:70"), std::string::npos) << lines[1];
  bamtest::run("samtools index '" + out + "'");  // still sorted
}

TEST_F(RealignerTest, TargetsAtTheContigEnds) {
  // The same deletion shape 20 bases from the contig's start and near its end: the
  // windows are cut by the contig, the reads still realigned and written once.
  const int ends[] = {20, kLength - 60};
  std::string vcf = "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=5000>\n"
                    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
  for (int d : ends) ref_.replace(d - 5, 7, "ACGTACG");
  std::string fa = ">chr1\n";
  for (int i = 0; i < kLength; i += 60) fa += ref_.substr(i, 60) + "\n";
  bamtest::writeFile(dir_.path() + "/ref.fa", fa);
  bamtest::run("samtools faidx '" + dir_.path() + "/ref.fa'");
  std::string body;
  for (int d : ends) {
    vcf += "chr1\t" + std::to_string(d) + "\td\t" + ref_.substr(d - 1, 3) + "\t" + ref_.substr(d - 1, 1) +
           "\t50\tPASS\t.\n";
    // 50 bases from d - 5, the deletion inside, aligned without it two bases right.
    const std::string seq = ref_.substr(d - 5, 5) + ref_.substr(d + 2, 45);
    for (int copy = 0; copy < 2; ++copy)
      body += "e" + std::to_string(d) + "_" + std::to_string(copy) + "\t0\tchr1\t" + std::to_string(d - 3 + 1) +
              "\t60\t50M\t*\t0\t0\t" + seq + "\t+++++" + std::string(45, '?') + "\tRG:Z:rg1\n";
  }
  bamtest::writeFile(dir_.path() + "/known.vcf", vcf);
  bamtest::run("cd '" + dir_.path() + "' && bgzip -f known.vcf && tabix -f -p vcf known.vcf.gz");
  auto out = realign(bam(body), "--max_isize_for_matefix 100");
  ASSERT_EQ(out.size(), 4u);
  for (int d : ends)
    for (int copy = 0; copy < 2; ++copy) {
      const Out& o = out["e" + std::to_string(d) + "_" + std::to_string(copy)];
      EXPECT_EQ(o.cigar, "5M2D45M") << d;
      EXPECT_EQ(o.pos, std::to_string(d - 5 + 1)) << d;
    }
}

TEST_F(RealignerTest, KnownSnpsJoinWithinNineBases) {
  // Two known SNPs covered by reads: 9 apart they make one target with their span (the
  // 0x04 line of every target handed to the cleaning), 10 apart they stay points.
  for (int gap : {9, 10}) {
    const int a = 3000, b = a + gap;  // 0-based
    auto alt = [&](int p) { return std::string(1, ref_[p] == 'A' ? 'C' : 'A'); };
    const std::string vcf = "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=5000>\n"
                            "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
                            "chr1\t" + std::to_string(a + 1) + "\ts1\t" + ref_.substr(a, 1) + "\t" + alt(a) +
                            "\t50\tPASS\t.\nchr1\t" + std::to_string(b + 1) + "\ts2\t" + ref_.substr(b, 1) + "\t" +
                            alt(b) + "\t50\tPASS\t.\n";
    bamtest::writeFile(dir_.path() + "/snps.vcf", vcf);
    bamtest::run("cd '" + dir_.path() + "' && bgzip -f snps.vcf && tabix -f -p vcf snps.vcf.gz");
    const std::string in = bam(filler("c1", a - 50) + filler("c2", a - 40));
    const std::string log = dir_.path() + "/snps.txt";
    const std::string cmd = "dbglevel=4 " + std::string(GALVORIN_DRIVER) + " -r '" + dir_.path() + "/ref.fa' -i '" +
                            in + "' --algo Realigner -k '" + dir_.path() + "/snps.vcf.gz' '" + dir_.path() +
                            "/snps.bam' 2> '" + log + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << bamtest::readFile(log);
    const std::string target = "chr1:" + std::to_string(a + 1) + "-" + std::to_string(b + 1) + "\n";
    EXPECT_EQ(bamtest::readFile(log).find(target) != std::string::npos, gap == 9) << bamtest::readFile(log);
  }
}

TEST_F(RealignerTest, ConsensusFromReadsWithoutKnownSites) {
  // No known sites: the consensuses come from the reads' own indels. Carriers of the
  // deletion, aligned with it, teach it to reads aligned across it without the gap;
  // carriers of an insertion placed at the right end of a run of A get it left-aligned.
  ref_.replace(2999, 8, "CAAAAAAG");
  std::string fa = ">chr1\n";
  for (int i = 0; i < kLength; i += 60) fa += ref_.substr(i, 60) + "\n";
  bamtest::writeFile(dir_.path() + "/ref.fa", fa);
  bamtest::run("samtools faidx '" + dir_.path() + "/ref.fa'");
  auto line = [&](const std::string& name, int p0, const std::string& cigar, const std::string& seq) {
    return name + "\t0\tchr1\t" + std::to_string(p0 + 1) + "\t60\t" + cigar + "\t*\t0\t0\t" + seq + "\t" +
           std::string(seq.size(), '?') + "\tRG:Z:rg1\tNM:i:1\n";
  };
  std::string body;
  for (int i = 0; i < 3; ++i)
    body += line("dcarrier" + std::to_string(i), kDel - 30, "30M2D70M",
                 ref_.substr(kDel - 30, 30) + ref_.substr(kDel + 2, 70));
  body += victim("dvictim", 60, "+++++");
  for (int i = 0; i < 3; ++i)
    body += line("icarrier" + std::to_string(i), 2960, "46M1I54M", ref_.substr(2960, 46) + "A" + ref_.substr(3006, 54));
  const std::string in = bam(body), out = dir_.path() + "/reads.bam", log = dir_.path() + "/reads.txt";
  const std::string cmd = std::string(GALVORIN_DRIVER) + " -r '" + dir_.path() + "/ref.fa' -i '" + in +
                          "' --algo Realigner '" + out + "' 2> '" + log + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << bamtest::readFile(log);
  std::map<std::string, std::string> got;
  for (const std::string& l : bamtest::lines(bamtest::run("samtools view '" + out + "'"))) {
    std::istringstream f(l);
    std::string name, flag, rname, pos, mapq, cigar, rest;
    f >> name >> flag >> rname >> pos >> mapq >> cigar;
    std::string tags, t;
    for (int skip = 0; skip < 5; ++skip) f >> rest;
    while (f >> t) tags += " " + t;
    got[name] = pos + " " + mapq + " " + cigar + tags;
  }
  ASSERT_EQ(got.size(), 7u);
  for (int i = 0; i < 3; ++i) {
    // Already aligned with the deletion: unchanged.
    EXPECT_EQ(got["dcarrier" + std::to_string(i)], std::to_string(kDel - 30 + 1) + " 60 30M2D70M RG:Z:rg1 NM:i:1");
    // Same start, the insertion at the run's first base: no OP, NM recomputed.
    EXPECT_EQ(got["icarrier" + std::to_string(i)], "2961 70 40M1I60M RG:Z:rg1 OC:Z:46M1I54M NM:i:1");
  }
  EXPECT_EQ(got["dvictim"], std::to_string(kDel - 5 + 1) + " 70 5M2D95M RG:Z:rg1 OC:Z:100M OP:i:" +
                                std::to_string(kDel - 3 + 1) + " NM:i:2");
}

TEST_F(RealignerTest, UnplacedReadsAsTheyAre) {
  // An unplaced pair keeps every field and its mate tags and comes last; like every
  // record written, it loses its PG tag.
  const std::string seq(50, 'A'), qual(50, '?');
  const std::string u1 = "un\t77\t*\t0\t0\t*\t*\t0\t0\t" + seq + "\t" + qual + "\tRG:Z:rg1\tPG:Z:bwa\tMC:Z:50M";
  const std::string u2 = "un\t141\t*\t0\t0\t*\t*\t0\t0\t" + seq + "\t" + qual + "\tRG:Z:rg1\tPG:Z:bwa\tMQ:i:3";
  const std::string in = bam(victim("v", 60, "+++++") + u1 + "\n" + u2 + "\n");
  const std::string out = dir_.path() + "/unplaced.bam";
  ASSERT_EQ(std::system((std::string(GALVORIN_DRIVER) + " -t 2 -r '" + dir_.path() + "/ref.fa' -i '" + in +
                         "' --algo Realigner -k '" + dir_.path() + "/known.vcf.gz' '" + out + "' 2>/dev/null")
                            .c_str()),
            0);
  const auto lines = bamtest::lines(bamtest::run("samtools view '" + out + "'"));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("OC:Z:100M"), std::string::npos) << lines[0];
  auto withoutPg = [](std::string l) { return l.replace(l.find("\tPG:Z:bwa"), 9, ""); };
  EXPECT_EQ(lines[1], withoutPg(u1));
  EXPECT_EQ(lines[2], withoutPg(u2));
}

TEST_F(RealignerTest, TargetMarksFromKnownSitesAndReads) {
  // The marking lines (0x10) and the created events (0x08) of one run over known sites
  // of every kind and reads with indels, a mapping quality of 0 and a short insert.
  auto base = [&](int p) { return ref_.substr(p, 1); };
  auto other = [&](int p) { return std::string(1, ref_[p] == 'A' ? 'C' : 'A'); };
  auto site = [&](int p0, const std::string& id, const std::string& ref, const std::string& alt) {
    return "chr1\t" + std::to_string(p0 + 1) + "\t" + id + "\t" + ref + "\t" + alt + "\t50\tPASS\t.\n";
  };
  const std::string vcf = "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=5000>\n"
                          "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n" +
                          site(1999, "del1", ref_.substr(1999, 3), base(1999)) +
                          site(2500, "sym", base(2500), "<DEL>") +
                          site(2600, "bnd", base(2600), base(2600) + "[chr1:3000[") +
                          site(2700, "multi", base(2700), base(2700) + "T," + other(2700)) +
                          site(2800, "ins1", base(2800), base(2800) + "AC") +
                          site(3500, "snpCovered", base(3500), other(3500)) +
                          site(4000, "snpBare", base(4000), other(4000));
  bamtest::writeFile(dir_.path() + "/marks.vcf", vcf);
  bamtest::run("cd '" + dir_.path() + "' && bgzip -f marks.vcf && tabix -f -p vcf marks.vcf.gz");
  auto read = [&](const std::string& name, int flag, int p0, int mapq, const std::string& cigar,
                  const std::string& seq, int mpos0, int isize) {
    return name + "\t" + std::to_string(flag) + "\tchr1\t" + std::to_string(p0 + 1) + "\t" + std::to_string(mapq) +
           "\t" + cigar + "\t" + (flag & 1 ? "=" : "*") + "\t" + std::to_string(mpos0 + 1) + "\t" +
           std::to_string(isize) + "\t" + seq + "\t" + std::string(seq.size(), '?') + "\tRG:Z:rg1\n";
  };
  const std::string body =
      read("ins", 0, 1000, 60, "50M2I50M", ref_.substr(1000, 50) + "GG" + ref_.substr(1050, 50), -1, 0) +
      read("q0del", 0, 1300, 0, "50M3D50M", ref_.substr(1300, 50) + ref_.substr(1353, 50), -1, 0) +
      read("del", 0, 1600, 60, "50M3D50M", ref_.substr(1600, 50) + ref_.substr(1653, 50), -1, 0) +
      // Forward, mate reverse at the same start, insert 50: bases past 50 read adapter.
      read("short", 1 | 32 | 64, 3100, 60, "100M", ref_.substr(3100, 100), 3100, 50) +
      read("c1", 0, 3450, 60, "100M", ref_.substr(3450, 100), -1, 0);
  const std::string in = bam(body);
  const std::string log = dir_.path() + "/marks.txt";
  const std::string cmd = "dbglevel=24 " + std::string(GALVORIN_DRIVER) + " -r '" + dir_.path() + "/ref.fa' -i '" +
                          in + "' --algo Realigner -k '" + dir_.path() + "/marks.vcf.gz' '" + dir_.path() +
                          "/marks.bam' 2> '" + log + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << bamtest::readFile(log);
  const std::string text = bamtest::readFile(log);
  const char* present[] = {
      // The known deletion: its REF loci, reaching past the REF.
      "locus:2000 set indel by event del1 farestPos=2002\n",
      "locus:2001 set indel by event del1 farestPos=2002\n",
      "locus:2002 set indel by event del1 farestPos=2002\n",
      "locus:chr1:2000-2000 indel:t point:f insertion:f farestPos:2002\n",
      // Insertion and SNP of one site: point and indel.
      "locus:2701 set point event by event multi\n",
      "locus:2701 set indel by event multi farestPos=2701\n",
      // A simple known insertion.
      "locus:2801 set insert by event ins1 farestPos=2801\n",
      "locus:chr1:2801-2802 indel:t point:f insertion:t farestPos:2801\n",
      // A covered SNP is a point event; the bare one is marked but makes none.
      "locus:3501 set point event by event snpCovered\n",
      "locus:chr1:3501-3501 indel:f point:t insertion:f farestPos:3550\n",
      "locus:4001 set point event by event snpBare\n",
      // Read indels: the base before the insertion, the deleted bases.
      "locus:1050 set insertion by read ins farestPos=1100\n",
      "locus:chr1:1050-1051 indel:t point:f insertion:t farestPos:1100\n",
      "locus:1651 set del by read del farestPos=1703\n",
      "locus:1653 set del by read del farestPos=1703\n",
      "locus:chr1:1651-1651 indel:t point:f insertion:f farestPos:1703\n",
      // The short insert: seen up to its 50th base only.
      "locus:3150 update farestPos by read short farestPos=3200\n",
  };
  for (const char* line : present) EXPECT_NE(text.find(line), std::string::npos) << line << text;
  const char* absent[] = {"by event sym", "by event bnd", "by read q0del", "locus:3151 update farestPos by read short",
                          "locus:chr1:4001-", "locus:1650 set del", "locus:1654 set del"};
  for (const char* part : absent) EXPECT_EQ(text.find(part), std::string::npos) << part;
}

}  // namespace
}  // namespace galvorin
