/*
 * Replays the driver commands listed in a data folder and compares what they write with the files
 * kept there. identityRuns parses the list and leaves the placeholders in place; checkIdentityRun
 * fills them in, runs the driver, then compares contents file by file and finally the two sets of
 * names, so a surplus output fails as well as a missing one.
 */
#include "support/identity_runs.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "support/driver_run.h"
#include "support/run_child.h"

namespace galvorin {
namespace testing_support {
namespace {

// Searches from the start again after each replacement, so `to` must not contain `from`, or the
// loop would not end.
std::string replaced(std::string s, const std::string& from, const std::string& to) {
  for (size_t k; (k = s.find(from)) != std::string::npos;) s.replace(k, from.size(), to);
  return s;
}

bool endsWith(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

std::vector<std::string> filesIn(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.' && !endsWith(e->d_name, ".tbi") && !endsWith(e->d_name, ".idx"))
        names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The kept text of the file (see the header), or its sha256 in hex.
std::string textOf(const std::string& path, bool digest) {
  int status = 0;
  const bool vcf = endsWith(path, ".vcf.gz") || endsWith(path, ".vcf");
  const std::string kept = vcf ? "bcftools view -H '" + path + "'" : "grep -v '^#GalvorinCommandLine' '" + path + "'";
  std::string text = runCommand(kept + (digest ? " | sha256sum" : ""), &status);
  // sha256sum prints the digest, blanks and a file name; only the digest and a newline are kept,
  // to match the stored file.
  if (digest) text = text.substr(0, text.find(' ')) + "\n";
  return text;
}

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

std::vector<IdentityRun> identityRuns(const std::string& dataDir) {
  std::ifstream in(dataDir + "/commands.txt");
  std::vector<IdentityRun> out;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    const size_t tab = line.find('\t');
    IdentityRun r{line.substr(0, tab), {}};
    std::istringstream words(line.substr(tab + 1));
    for (std::string w; words >> w;) r.args.push_back(w);
    out.push_back(r);
  }
  EXPECT_FALSE(out.empty()) << dataDir << "/commands.txt";
  return out;
}

void checkIdentityRun(const std::string& dataDir, const IdentityRun& run, const std::string& ref,
                      const std::string& bam, const std::string& outDir, const std::vector<std::string>& extra) {
  int made = 0;
  runCommand("mkdir -p '" + outDir + "'", &made);
  ASSERT_EQ(made, 0);
  std::vector<std::string> args;
  for (const std::string& a : run.args) {
    std::string v = replaced(a, "{ref}", ref);
    v = replaced(v, "{bam}", bam);
    v = replaced(v, "{data}", dataDir);
    args.push_back(replaced(v, "{out}", outDir));
  }
  // Without an --algo argument find returns the end, and the extra options are appended.
  args.insert(std::find(args.begin(), args.end(), "--algo"), extra.begin(), extra.end());
  const auto r = testing_driver::runDriver(args);
  // A failed ASSERT leaves this function only; the caller carries on.
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string expected = dataDir + "/expected/" + run.name;
  std::vector<std::string> want;
  for (const std::string& f : filesIn(expected)) {
    const bool digest = endsWith(f, ".sha256");
    const std::string name = digest ? f.substr(0, f.size() - 7) : f;
    want.push_back(name);
    EXPECT_EQ(textOf(outDir + "/" + name, digest), readAll(expected + "/" + f)) << name;
  }
  // Dropping the .sha256 ending can change the order: m.a and m.sha256 are sorted, but m.a and m
  // are not.
  std::sort(want.begin(), want.end());
  EXPECT_FALSE(want.empty()) << expected;
  EXPECT_EQ(filesIn(outDir), want);
}

}  // namespace testing_support
}  // namespace galvorin
