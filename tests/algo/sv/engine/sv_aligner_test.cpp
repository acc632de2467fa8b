/*
 * Checks that an aligner command is split into words and started directly, with the reference as
 * its last argument, the reads on standard input and the SAM taken from standard output. Small sh
 * scripts stand in for the aligner to make arguments, exit codes and signals visible. The final
 * test runs the bwa wrapper script and needs bwa installed.
 */
#include "algo/sv/engine/sv_aligner.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace galvorin {
namespace svengine {
namespace {

TEST(SvAligner, CommandWords) {
  struct Case {
    const char* command;
    std::vector<std::string> words;
  };
  // Quotes group blanks and vanish, touching pieces join (y''z gives yz), and "" is kept as an
  // empty word. Characters special to a shell, such as ; | and $, stay plain text.
  for (const Case& c : std::vector<Case>{{"bwa mem", {"bwa", "mem"}},
                                         {"  bwa\tmem  -t 4 ", {"bwa", "mem", "-t", "4"}},
                                         {"sh -c 'a b; c'", {"sh", "-c", "a b; c"}},
                                         {"x \"a 'b'\" y''z \"\"", {"x", "a 'b'", "yz", ""}},
                                         {"a;b|c $HOME", {"a;b|c", "$HOME"}}})
    EXPECT_EQ(splitCommandWords(c.command), c.words) << c.command;
  EXPECT_THROW(splitCommandWords("bwa 'mem"), std::invalid_argument);
  EXPECT_THROW(splitCommandWords("   "), std::invalid_argument);
}

struct Dir {
  std::string path;
  Dir() {
    // mkdtemp writes the final name over the X's, so this has to be a writable array.
    char t[] = "/tmp/sv_aligner_XXXXXX";
    path = ::mkdtemp(t);
    // The temporary stream closes at the end of the statement, so the reads are on disk before an
    // aligner opens them.
    std::ofstream(path + "/r.fq") << "@RS_1\nACGT\n+\nACGT\n";
  }
  ~Dir() { std::filesystem::remove_all(path); }
  std::string read(const std::string& name) {
    std::ifstream f(path + "/" + name);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
};

TEST(SvAligner, RunsWithoutAShell) {
  Dir d;
  // The reference path is one argument, blank and ';' included; the reads are standard input.
  const std::string ref = d.path + "/my ref;x.fa";
  // With sh -c, the first argument after the script becomes $0, so printing it shows the reference
  // exactly as passed; cat then copies the reads.
  runAligner("sh -c 'printf \"%s|\" \"$0\"; cat'", ref, d.path + "/r.fq", d.path + "/out.sam");
  EXPECT_EQ(d.read("out.sam"), ref + "|@RS_1\nACGT\n+\nACGT\n");
  // An existing SAM is never taken over.
  EXPECT_THROW(runAligner("true", ref, d.path + "/r.fq", d.path + "/out.sam"), std::runtime_error);
  // The command true would have succeeded with no output, so the old text shows that the file was
  // not truncated.
  EXPECT_EQ(d.read("out.sam"), ref + "|@RS_1\nACGT\n+\nACGT\n");
}

TEST(SvAligner, FailuresNameCommandAndStatusAndLeaveNoSam) {
  Dir d;
  struct Case {
    const char* command;
    const char* message;
  };
  // Two of the scripts print before failing, so a partly written SAM exists that has to be
  // removed.
  for (const Case& c : std::vector<Case>{{"false", "Aligner \"false\" exited with status 1"},
                                         {"sh -c 'echo partial; exit 3'", "exited with status 3"},
                                         {"sh -c 'echo partial; kill -9 $$'", "died by signal 9"},
                                         {"/nonexistent/aligner", "cannot start: "}}) {
    try {
      runAligner(c.command, "ref.fa", d.path + "/r.fq", d.path + "/x.sam");
      ADD_FAILURE() << c.command << " accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    // The cases share this path, so a leftover file would also make the next run fail for the
    // wrong reason.
    EXPECT_FALSE(std::filesystem::exists(d.path + "/x.sam")) << c.command;
  }
  EXPECT_THROW(runAligner("cat", "ref.fa", d.path + "/missing.fq", d.path + "/x.sam"), std::runtime_error);
}

// The shipped bwa wrapper: a read taken from a bwa-indexed reference comes back mapped
// where it was taken, in a reference directory whose name has a blank and a ';'.
TEST(SvAligner, ShippedBwaWrapper) {
  Dir d;
  const std::string dir = d.path + "/ref dir;1";
  std::filesystem::create_directory(dir);
  std::mt19937 rng(4);
  std::string g;
  for (int i = 0; i < 3000; ++i) g += "ACGT"[rng() % 4];
  std::ofstream(dir + "/ref.fa") << ">c1\n" << g << "\n";
  // std::system does go through a shell, so the path is quoted here for its blank and ';'.
  const std::string index = "bwa index '" + dir + "/ref.fa' >/dev/null 2>&1";
  ASSERT_EQ(std::system(index.c_str()), 0);
  // Offset 1200 counts from 0 and SAM positions from 1, hence the 1201 expected below.
  std::ofstream(d.path + "/one.fq") << "@RS_7\n" << g.substr(1200, 80) << "\n+\n" << std::string(80, 'I') << "\n";
  runAligner(std::string(GALVORIN_SOURCE_DIR) + "/scripts/data/sv_align_bwa.sh", dir + "/ref.fa", d.path + "/one.fq",
             d.path + "/one.sam");
  std::istringstream sam(d.read("one.sam"));
  std::string line;
  bool found = false;
  while (std::getline(sam, line))
    if (line.rfind("RS_7\t", 0) == 0) {
      found = true;
      EXPECT_NE(line.find("\tc1\t1201\t"), std::string::npos) << line;
    }
  // Without this, a SAM holding no line for the read would pass.
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace svengine
}  // namespace galvorin
