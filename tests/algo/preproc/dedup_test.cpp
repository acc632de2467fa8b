#include "algo/preproc/dedup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/bam_test_util.h"
#include "support/temp_dir.h"

namespace galvorin {
namespace {

const char kHeader[] =
    "@HD\tVN:1.6\tSO:coordinate\n"
    "@SQ\tSN:chr1\tLN:100000\n"
    "@RG\tID:rg1\tSM:s1\tLB:lib1\n"
    "@RG\tID:rg2\tSM:s1\tLB:lib2\n";

const std::string Q40 = "IIIIIIIIII", Q20 = "5555555555", Q41 = "JJJJJJJJJJ", S10 = "ACGTACGTAC";

std::string rec(const std::string& name, int flag, int pos, const std::string& cigar, int mpos,
                const std::string& seq, const std::string& qual, const std::string& rg = "rg1", int tlen = 0) {
  std::ostringstream s;
  s << name << '\t' << flag << "\tchr1\t" << pos << "\t60\t" << cigar << "\t=\t" << mpos << '\t' << tlen << '\t' << seq
    << '\t' << qual << "\tRG:Z:" << rg << '\n';
  return s.str();
}

// name -> flags of its records (first segment or unpaired first, then second).
struct Out {
  std::map<std::string, std::vector<int>> flags;
  std::map<std::string, std::vector<int>> tlen;
  std::set<std::string> duplicates;  // names with a 0x400 record
  size_t records = 0;
};

class DedupTest : public ::testing::Test {
 protected:
  // The records in position order (stable), as a sorted input.
  std::string bam(const std::string& reads) {
    std::vector<std::pair<long, std::string>> lines;
    std::istringstream in(reads);
    for (std::string line; std::getline(in, line);) {
      std::istringstream f(line);
      std::string name, flag, chrom;
      long pos = 0;
      f >> name >> flag >> chrom >> pos;
      if (chrom == "*") pos = LONG_MAX;  // unplaced reads last
      lines.emplace_back(pos, line + "\n");
    }
    std::stable_sort(lines.begin(), lines.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string sorted;
    for (const auto& l : lines) sorted += l.second;
    return bamtest::samToBam(dir_, "in", std::string(kHeader) + sorted, true);
  }
  // Runs both passes; "" on success, else the log.
  std::string run(const std::string& in, const std::string& dedupArgs, const std::string& out, int threads = 2,
                  const std::string& shards = "") {
    const std::string log = dir_.path() + "/log.txt", score = dir_.path() + "/score.txt.gz";
    const std::string d = std::string(GALVORIN_DRIVER) + " -t " + std::to_string(threads) + " -i '" + in + "'";
    std::string cmd = d + " --algo DadarAdodivoze '" + score + "' > '" + log + "' 2>&1 && " + d + shards +
                      " --algo Dedup --score_info '" + score + "' " + dedupArgs + " '" + out + "' >> '" + log +
                      "' 2>&1";
    if (std::system(cmd.c_str()) != 0) return "failed: " + testing_support::readFile(log);
    return "";
  }
  Out view(const std::string& path) {
    Out o;
    const std::string txt = dir_.path() + "/view.txt";
    const std::string cmd = "samtools view '" + path + "' > '" + txt + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    std::istringstream in(testing_support::readFile(txt));
    for (std::string line; std::getline(in, line);) {
      std::istringstream f(line);
      std::string name, chrom, pos, mapq, cigar, rnext, pnext;
      int flag = 0, tlen = 0;
      f >> name >> flag >> chrom >> pos >> mapq >> cigar >> rnext >> pnext >> tlen;
      o.flags[name].push_back(flag);
      o.tlen[name].push_back(tlen);
      if (flag & 0x400) o.duplicates.insert(name);
      ++o.records;
    }
    return o;
  }
  bamtest::TempDir dir_;
};

// Pairs fwd at P / rev mate at P + 100 unless said otherwise; every case its own 5' key.
std::string markingFixture() {
  std::string s;
  auto pair = [&s](const std::string& n, int pos, const std::string& cigar, const std::string& seq,
                   const std::string& q1, const std::string& q2, int mpos, const std::string& rg = "rg1") {
    s += rec(n, 99, pos, cigar, mpos, seq, q1, rg);
    s += rec(n, 147, mpos, "10M", pos, S10, q2, rg);
  };
  pair("p1", 1001, "10M", S10, Q40, Q40, 1101);              // better score survives
  pair("p2", 1001, "10M", S10, Q20, Q20, 1101);
  pair("q1", 1001, "10M", S10, Q41, Q41, 1101, "rg2");       // other library: own group
  pair("q2", 1001, "10M", S10, Q20, Q20, 1101, "rg2");
  s += rec("u1", 0, 1001, "10M", 0, S10, Q41);               // unpaired at a surviving 5'
  s += rec("s1", 355, 1001, "10M", 1101, S10, Q20);          // secondary: never marked
  pair("t1", 2001, "10M", S10, Q40, Q40, 2101);              // equal score: lower start survives
  pair("t2", 2004, "3S10M", "TTT" + S10, "###" + Q40, Q40, 2101);
  pair("w1", 6001, "10M", S10, Q40, Q40, 6101);              // all equal: earlier in list survives
  pair("w2", 6001, "10M", S10, Q40, Q40, 6101);
  s += rec("f1", 0, 3001, "10M", 0, S10, Q40);               // two fragments: lower score loses
  s += rec("f2", 0, 3001, "10M", 0, S10, Q20);
  s += rec("m1", 65, 4001, "10M", 4051, S10, Q20);           // mate mapped but absent, near
  s += rec("h1", 0, 4001, "10M", 0, S10, Q41);               // no mate: loses to m1's mapped mate
  pair("x1", 5001, "10M", S10, Q40, Q40, 20001);             // far pairs keyed from score info
  pair("x2", 5001, "10M", S10, Q20, Q20, 20001);
  s += rec("y1", 97, 7001, "10M", 40001, S10, Q40);          // far ends whose mates have no line
  s += rec("y2", 97, 7001, "10M", 40001, S10, Q20);
  return s;
}

TEST_F(DedupTest, MarkingRules) {
  const std::string in = bam(markingFixture());
  struct Case {
    std::string args;
    std::set<std::string> duplicates;
  };
  const std::set<std::string> all = {"p2", "q2", "u1", "t2", "w2", "f2", "h1", "x2"};
  std::set<std::string> noClip = all;
  noClip.erase("t2");  // without soft clips t2's 5' end is its own
  const std::vector<Case> cases = {{"", all}, {"--clip 0", noClip}, {"-t 1", all}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const std::string out = dir_.path() + "/out.bam";
    std::string args = c.args;
    int t = 2;
    if (args == "-t 1") args.clear(), t = 1;
    ASSERT_EQ(run(in, args, out, t), "");
    const Out o = view(out);
    EXPECT_EQ(o.duplicates, c.duplicates);
    EXPECT_EQ(o.records, 28u);
    for (const auto& kv : o.flags)
      for (int f : kv.second) {
        if (c.duplicates.count(kv.first)) { EXPECT_TRUE(f & 0x400) << kv.first; }
        if (f & 0x100) { EXPECT_FALSE(f & 0x400) << kv.first; }
      }
  }
  const std::string out = dir_.path() + "/rm.bam";
  ASSERT_EQ(run(in, "--rmdup", out), "");
  const Out o = view(out);
  EXPECT_TRUE(o.duplicates.empty());
  EXPECT_EQ(o.records, 28u - 13u);  // 5 pairs and 3 single reads gone
  for (const std::string& n : all) EXPECT_EQ(o.flags.count(n), 0u) << n;
}

// Cuts inside pairs and inside a far pair's span: joined, the parts hold the records of
// the whole run.
TEST_F(DedupTest, DisjointShardsJoinToTheWholeRun) {
  const std::string in = bam(markingFixture());
  const std::string whole = dir_.path() + "/whole.bam";
  ASSERT_EQ(run(in, "", whole), "");
  const std::vector<std::string> shards = {" --shard chr1:1-1050", " --shard chr1:1051-6050",
                                           " --shard chr1:6051-100000 --shard NO_COOR"};
  std::string parts;
  for (size_t i = 0; i < shards.size(); ++i) {
    const std::string part = dir_.path() + "/part" + std::to_string(i) + ".bam";
    ASSERT_EQ(run(in, "", part, 2, shards[i]), "") << shards[i];
    parts += " '" + part + "'";
  }
  const std::string joined = dir_.path() + "/joined.bam";
  ASSERT_EQ(std::system(("samtools cat -o '" + joined + "'" + parts).c_str()), 0);
  const Out a = view(whole), b = view(joined);
  EXPECT_EQ(a.records, 28u);
  EXPECT_EQ(b.flags, a.flags);
  EXPECT_EQ(b.duplicates, a.duplicates);
}

// A far pair ending the calc range of step [1000, 2000) ([400, 1400)) shares its 5' key
// with a near pair that starts past that range (its soft clip) and whose mate starts
// 599 bases later, at the step's end. Both ends of the far pair are decided alike: the
// near pair, with the better score, survives in both of their steps.
TEST_F(DedupTest, FarPairEndsAgreeWhenAGroupMemberStartsPastTheRange) {
  const std::string Q17 = Q40 + "IIIIIII";
  const std::string in = bam(rec("x", 99, 1399, "2S8M", 2008, S10, Q20) + rec("x", 147, 2008, "10M", 1399, S10, Q20) +
                             rec("w", 99, 1402, "5S5M", 2001, S10, Q40) +
                             rec("w", 147, 2001, "10M7S", 1402, S10 + "ACGTACG", Q17));
  for (int threads : {1, 2}) {
    const std::string out = dir_.path() + "/out.bam";
    ASSERT_EQ(run(in, "", out, threads), "");
    const Out o = view(out);
    EXPECT_EQ(o.flags.at("x"), (std::vector<int>{99 + 1024, 147 + 1024})) << threads;
    EXPECT_EQ(o.flags.at("w"), (std::vector<int>{99, 147})) << threads;
  }
}

TEST_F(DedupTest, InputDuplicateFlagOfASurvivorStays) {
  const std::string in = bam(rec("a", 1024, 1001, "10M", 0, S10, Q40) + rec("b", 0, 1001, "10M", 0, S10, Q20) +
                             rec("c", 1024, 3001, "10M", 0, S10, Q40));
  const std::string out = dir_.path() + "/out.bam";
  ASSERT_EQ(run(in, "", out), "");
  EXPECT_EQ(view(out).duplicates, (std::set<std::string>{"a", "b", "c"}));
}

TEST_F(DedupTest, FixMateFlagsAndInsertSizes) {
  std::string s;
  // Forward 100-110, reverse mate 300-310, wrong mate bits and sizes.
  s += rec("a", 65, 101, "10M", 301, S10, Q40, "rg1", 5);
  s += rec("a", 129, 301, "10M", 101, S10, Q40, "rg1", 0);  // reverse bit missing on purpose below
  // First segment listed second: same start, the reverse first segment after the forward mate.
  s += rec("b", 129 + 32, 501, "10M", 501, S10, Q40, "rg1", 0);
  s += rec("b", 65 + 16, 501, "10M", 501, S10, Q40, "rg1", 0);
  // One end unmapped (placed at its mate's position).
  s += rec("c", 65, 1001, "10M", 1001, S10, Q40, "rg1", 33);
  s += "c\t" + std::to_string(129 + 4) + "\tchr1\t1001\t0\t*\t=\t1001\t7\t" + S10 + "\t" + Q40 + "\tRG:Z:rg1\n";
  // Already consistent: untouched.
  s += rec("d", 65 + 32, 2001, "10M", 2101, S10, Q40, "rg1", 110);
  s += rec("d", 129 + 16, 2101, "10M", 2001, S10, Q40, "rg1", -110);
  std::string sam = s;
  // Make a's second read reverse with its mate bits wrong: flag 129 + 16.
  sam.replace(sam.find("a\t129\t"), 6, "a\t145\t");
  const std::string in = bam(sam);
  const std::string out = dir_.path() + "/fix.bam";
  ASSERT_EQ(run(in, "--fun fixmate --fixisize", out), "");
  const Out o = view(out);
  struct Case {
    std::string name;
    std::vector<int> flags, tlen;
  };
  const std::vector<Case> cases = {
      {"a", {65 + 32, 145}, {210, -210}},
      // b/1 (reverse, 5' 510) takes its own view although listed second: -10.
      {"b", {129 + 32, 65 + 16}, {10, -10}},
      {"c", {65 + 8, 129 + 4}, {0, 0}},
      {"d", {65 + 32, 129 + 16}, {110, -110}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(o.flags.at(c.name), c.flags) << c.name;
    EXPECT_EQ(o.tlen.at(c.name), c.tlen) << c.name;
  }
  EXPECT_TRUE(o.duplicates.empty());
}

// Optical duplicates are searched only for a metrics file: three copies of one pair, two
// of them within 100 pixels on one tile.
TEST_F(DedupTest, OpticalDuplicatesOnlyWithMetrics) {
  std::string s;
  for (const char* n : {"A00:1:FC:1:2101:1000:2000", "A00:1:FC:1:2101:1050:2090", "A00:1:FC:1:2101:9000:9000"}) {
    s += rec(n, 99, 1001, "10M", 1101, S10, Q40);
    s += rec(n, 147, 1101, "10M", 1001, S10, Q40);
  }
  const std::string in = bam(s), out = dir_.path() + "/out.bam", metrics = dir_.path() + "/m.txt";
  struct Case {
    std::string args;
    std::string summary;  // lib1's lines on standard error
    int optical;          // in the table; -1 without one
  };
  const std::string counters = "library lib1:\nduped 4\nduped_paired 4\noptical_dup ";
  const std::vector<Case> cases = {
      {"", counters + "0\npaired 6\nreads 6\noptical dup clusters 0, maxdup 0, total optical dup pairs 0\nlibrary lib2:",
       -1},
      {"--metrics '" + metrics + "' --optical_dup_histogram",
       counters + "1\npaired 6\nreads 6\noptical dup clusters 1, maxdup 1, total optical dup pairs 1\n"
                  "optical duplicates histogram:\n1.000000 1\nlibrary lib2:",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    std::remove(metrics.c_str());
    ASSERT_EQ(run(in, c.args, out), "");
    const std::string log = testing_support::readFile(dir_.path() + "/log.txt");
    EXPECT_NE(log.find(c.summary), std::string::npos) << c.summary << "\nin\n" << log;
    EXPECT_EQ(view(out).duplicates.size(), 2u);
    if (c.optical < 0) {
      EXPECT_EQ(log.find("optical duplicates histogram"), std::string::npos);
      continue;
    }
    const std::string table = testing_support::readFile(metrics);
    EXPECT_NE(table.find("\nlib1\t0\t3\t0\t0\t0\t2\t" + std::to_string(c.optical) + "\t"), std::string::npos)
        << table;
  }
}

// Marking by name lists: every record of a listed name gets 0x400 (an unplaced one
// too), the rest keep their input flags; --rmdup drops the listed records. The list
// paths hold the characters of option texts.
TEST_F(DedupTest, MarkingByNameLists) {
  std::string s = rec("n1", 99, 1001, "10M", 1101, S10, Q40) + rec("n1", 147, 1101, "10M", 1001, S10, Q40) +
                  rec("n2", 99 + 1024, 2001, "10M", 2101, S10, Q40) + rec("n2", 147, 2101, "10M", 2001, S10, Q40) +
                  rec("n3", 0, 3001, "10M", 0, S10, Q20, "rg2");
  for (const char* n : {"u1", "u2"}) s += std::string(n) + "\t4\t*\t0\t0\t*\t*\t0\t0\t" + S10 + "\t" + Q40 + "\tRG:Z:rg1\n";
  const std::string in = bam(s);
  const std::string first = dir_.path() + "/a,b=c|d.txt", second = dir_.path() + "/second.txt";
  std::ofstream(first) << "n1\nu1\n";
  std::ofstream(second) << "n3\n";
  struct Case {
    std::string args;
    size_t records;
    std::set<std::string> duplicates;
  };
  const std::vector<Case> cases = {{"", 7, {"n1", "n2", "n3", "u1"}}, {"--rmdup", 3, {"n2"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const std::string out = dir_.path() + "/names.bam", log = dir_.path() + "/log.txt";
    const std::string cmd = std::string(GALVORIN_DRIVER) + " -t 2 -i '" + in + "' --algo Dedup --dup_read_name '" +
                            first + "' --dup_read_name '" + second + "' " + c.args + " '" + out + "' > '" + log +
                            "' 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << testing_support::readFile(log);
    const Out o = view(out);
    EXPECT_EQ(o.records, c.records);
    EXPECT_EQ(o.duplicates, c.duplicates);
    EXPECT_EQ(o.flags.at("n2"), (std::vector<int>{99 + 1024, 147}));  // an input 0x400 stays, none added
    if (c.args.empty()) {
      EXPECT_EQ(o.flags.at("n1"), (std::vector<int>{99 + 1024, 147 + 1024}));
      EXPECT_EQ(o.flags.at("u1"), (std::vector<int>{4 + 1024}));
      EXPECT_EQ(o.flags.at("u2"), (std::vector<int>{4}));
    } else {
      for (const char* n : {"n1", "n3", "u1"}) EXPECT_EQ(o.flags.count(n), 0u) << n;
    }
  }
}

TEST_F(DedupTest, OptionErrors) {
  const std::string in = bam(rec("a", 0, 1001, "10M", 0, S10, Q40));
  const std::string log = dir_.path() + "/err.txt";
  struct Case {
    std::string args, message;
  };
  const std::string names = dir_.path() + "/names.txt", partial = dir_.path() + "/p.txt";
  std::ofstream(names) << "a\n";
  std::ofstream(partial) << "#LIBRARY lib1\n0 paired\n";
  // An input of "-" means no -i: the run is not a traversal.
  const std::vector<Case> cases = {
      {"--score_info x.gz --fun nope o.bam", "Dedup: unknown function nope"},
      {"o.bam", "Dedup: missing score_info file"},
      {"--score_info x.gz --dup_read_name '" + names + "' o.bam",
       "Dedup: --score_info and --dup_read_name are exclusive"},
      {"--dup_read_name '" + dir_.path() + "/none.txt' o.bam", "Dedup: Cannot open files " + dir_.path() + "/none.txt"},
      {"--fun fixmate --score_info x.gz --output_dup_read_name n.txt", "Dedup: --output_dup_read_name needs"},
      {"--merge m.txt '" + partial + "'", "Dedup: --merge must not have input reference or bam files"},
      {"-|--merge m.txt", "Dedup: no partial files for merge"},
      {"-|--merge m.txt '" + partial + "'", "Dedup: cannot read file " + partial},
      {"-|--merge m.txt '" + dir_.path() + "/missing.txt'", "Dedup: cannot open file " + dir_.path() + "/missing.txt"},
  };
  for (const Case& c : cases) {
    const bool noInput = c.args.compare(0, 2, "-|") == 0;
    const std::string cmd = std::string(GALVORIN_DRIVER) + (noInput ? std::string() : " -i '" + in + "'") +
                            " --algo Dedup " + (noInput ? c.args.substr(2) : c.args) + " > '" + log + "' 2>&1";
    EXPECT_NE(std::system(cmd.c_str()), 0) << c.args;
    EXPECT_NE(testing_support::readFile(log).find(c.message), std::string::npos) << testing_support::readFile(log);
  }
}

}  // namespace
}  // namespace galvorin
