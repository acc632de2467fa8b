// Recalibration inputs that do not fit, in whole VarCal and ApplyVarCal runs on the
// seeded call set of tests/integration/var_cal_sim.py: a negative training set too
// small for its model, an infinite annotation, and a recal file of another call set or
// without records must each end non-zero with a message that names the files and says
// what to change, and leave no output.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/run_child.h"
#include "support/temp_dir.h"

namespace galvorin {
namespace {

using testing_support::runCommand;
using testing_support::runDriver;
using testing_support::TempDir;

bool exists(const std::string& path) { return testing_support::pathExists(path); }

std::string sh(const std::string& command) { return testing_support::runCommandOrThrow(command); }

// Two call sets of the simulator in dir/a and dir/b (other seeds, so other positions),
// compressed and indexed, and VarCal's recal and tranches files for each.
struct CallSets {
  TempDir dir;
  std::string a = dir.file("a"), b = dir.file("b");
  CallSets() {
    const std::string sim = std::string(GALVORIN_SOURCE_DIR) + "/tests/integration/var_cal_sim.py";
    for (const auto& [where, seed] : {std::pair<std::string, const char*>{a, "56"}, {b, "57"}}) {
      sh("mkdir -p '" + where + "' && cd '" + where + "' && /usr/bin/python3 '" + sim + "' " + seed +
         " 1500 450 150000 && samtools faidx ref.fa && for f in calls truth; do bgzip -f $f.vcf && tabix -f -p vcf $f.vcf.gz; done");
      auto r = runDriver(varcal(where, {}));
      if (!r.exited || r.status != 0) throw std::runtime_error("VarCal fixture: " + r.err);
    }
  }
  static std::vector<std::string> varcal(const std::string& where, const std::vector<std::string>& extra,
                                         const std::string& calls = "calls.vcf.gz") {
    std::vector<std::string> args = {"-t", "4", "-r", where + "/ref.fa", "--algo", "VarCal", "--vcf", where + "/" + calls,
                                     "--resource", where + "/truth.vcf.gz", "--resource_param",
                                     "truth,known=false,training=true,truth=true,prior=15.0"};
    for (const char* a : {"QD", "FS", "MQ"}) args.insert(args.end(), {"--annotation", a});
    args.insert(args.end(), {"--max_gaussians", "2", "--tranches_file", where + "/snp.tranches"});
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(where + "/recal.vcf.gz");
    return args;
  }
};

TEST(DamagedRecalInputs, VarCalRefusesTrainingItCannotUse) {
  CallSets s;
  // Nothing scores below a threshold this low: the negative set is empty.
  std::vector<std::string> args = CallSets::varcal(s.a, {"--bad_lod_thresh", "-1000"});
  args.back() = s.dir.file("none.vcf.gz");
  auto r = runDriver(args);
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_NE(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("VarCal: the negative training set has 0 sites (records below bad_lod_thresh -1000 under the "
                       "positive model); the negative model of 2 gaussians over 3 annotations needs at least 60. "
                       "Raise --bad_lod_thresh"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find(s.a + "/calls.vcf.gz"), std::string::npos) << r.err;
  EXPECT_FALSE(exists(s.dir.file("none.vcf.gz")));

  // QD=inf: named with its record and file, not taken for constant training data.
  const std::string inf = s.a + "/inf.vcf";
  sh("bgzip -dc '" + s.a + "/calls.vcf.gz' | awk 'BEGIN{OFS=\"\\t\"} !/^#/ && !done && $8 ~ /QD=/ {sub(/QD=[^;]*/, \"QD=inf\", $8); "
     "where=$1\":\"$2; done=1} {print} END{print where > \"/dev/stderr\"}' > '" + inf + "' 2> '" + inf + ".where'"
     " && bgzip -f '" + inf + "' && tabix -f -p vcf '" + inf + ".gz'");
  const std::string where = sh("cat '" + inf + ".where'");
  args = CallSets::varcal(s.a, {}, "inf.vcf.gz");
  args.back() = s.dir.file("inf.recal.vcf.gz");
  r = runDriver(args);
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_NE(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("VarCal: annotation QD=inf of the record at " + where.substr(0, where.size() - 1) + " in " +
                       inf + ".gz is not a finite number"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("Training data is constant"), std::string::npos) << r.err;
  EXPECT_FALSE(exists(s.dir.file("inf.recal.vcf.gz")));
}

TEST(DamagedRecalInputs, ApplyVarCalRefusesARecalFileThatDoesNotCoverItsInput) {
  CallSets s;
  const std::string headerOnly = s.dir.file("header.recal.vcf.gz");
  sh("bgzip -dc '" + s.a + "/recal.vcf.gz' | grep '^#' | bgzip > '" + headerOnly + "' && tabix -p vcf '" + headerOnly +
     "'");
  auto apply = [&](const std::string& recal, const std::string& tranches, const std::string& out) {
    return runDriver({"-r", s.a + "/ref.fa", "--algo", "ApplyVarCal", "--vcf", s.a + "/calls.vcf.gz", "--recal", recal,
                      "--tranches_file", tranches, "--sensitivity", "99", out});
  };
  auto good = apply(s.a + "/recal.vcf.gz", s.a + "/snp.tranches", s.dir.file("good.vcf.gz"));
  ASSERT_TRUE(good.exited && good.status == 0) << good.err;
  struct Case {
    const char* what;
    std::string recal, tranches;
  };
  const Case cases[] = {
      {"another call set's recal and tranches", s.b + "/recal.vcf.gz", s.b + "/snp.tranches"},
      {"a recal file without records", headerOnly, s.a + "/snp.tranches"},
  };
  // The tranches of another model, INDEL or both kinds at once: refused before
  // anything is read.
  for (const char* model : {"INDEL", "BOTH"}) {
    SCOPED_TRACE(model);
    const std::string other = s.dir.file(std::string(model) + ".tranches");
    sh("sed 's/,SNP,/," + std::string(model) + ",/' '" + s.a + "/snp.tranches' > '" + other + "'");
    const std::string out = s.dir.file(std::string(model) + ".vcf.gz");
    auto wrongModel = apply(s.a + "/recal.vcf.gz", other, out);
    ASSERT_TRUE(wrongModel.exited) << wrongModel.err;
    EXPECT_NE(wrongModel.status, 0);
    EXPECT_NE(wrongModel.err.find("the tranches file " + other + " is of the " + model + " model, not of the SNP model"),
              std::string::npos)
        << wrongModel.err;
    EXPECT_FALSE(exists(out));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string out = s.dir.file("out.vcf.gz");
    auto r = apply(c.recal, c.tranches, out);
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_NE(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("ApplyVarCal: the recal file " + c.recal + " has records for "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" SNP records of " + s.a + "/calls.vcf.gz it should score"), std::string::npos) << r.err;
    EXPECT_FALSE(exists(out));
  }
}

}  // namespace
}  // namespace galvorin
