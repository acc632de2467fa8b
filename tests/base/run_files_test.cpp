#include "base/run_files.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <sstream>
#include <vector>

#include "base/temp_file.h"
#include "support/temp_dir.h"

namespace galvorin {
namespace {

using testing_support::TempDir;

std::vector<std::string> listDir(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

void writeFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(OutputFile, RegularFilesAreReplacedOnlyOnCommit) {
  TempDir dir;
  const std::string out = dir.file("out.bam");
  writeFile(out, "old");
  chmod(out.c_str(), 0640);
  {
    OutputFile f(out);
    ASSERT_FALSE(f.direct());
    EXPECT_NE(f.writePath(), out);
    EXPECT_EQ(f.writePath().rfind(dir.path() + "/.out.bam.", 0), 0u) << f.writePath();
    writeFile(f.writePath(), "new");
    EXPECT_EQ(readFile(out), "old");  // nothing replaced before the commit
  }
  // Dropped without commit: the old file stays and the temporary is gone.
  EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"out.bam"});
  EXPECT_EQ(readFile(out), "old");

  writeFile(dir.file("out.bai"), "stale index");
  OutputFile f(out);
  writeFile(f.writePath(), "new");
  f.commit({dir.file("out.bai")});
  EXPECT_EQ(readFile(out), "new");
  struct stat st;
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);  // the replaced file's mode
  EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"out.bam"});
}

TEST(OutputFile, FifosAndLinksAreWrittenWhereTheyPoint) {
  TempDir dir;
  const std::string fifo = dir.file("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  OutputFile p(fifo);
  EXPECT_TRUE(p.direct());
  EXPECT_EQ(p.writePath(), fifo);
  EXPECT_TRUE(OutputFile("-").direct());

  writeFile(dir.file("target"), "old");
  ASSERT_EQ(symlink("target", dir.file("link").c_str()), 0);
  OutputFile l(dir.file("link"));
  ASSERT_FALSE(l.direct());
  writeFile(l.writePath(), "new");
  l.commit();
  struct stat st;
  ASSERT_EQ(lstat(dir.file("link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));  // the link stays, its target is replaced
  EXPECT_EQ(readFile(dir.file("target")), "new");

  try {
    OutputFile bad(dir.file("missing/out.bam"));
    ADD_FAILURE() << "no error for a missing directory";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find(dir.file("missing/out.bam")), std::string::npos) << e.what();
  }
}

// A child process, so that the run-wide state (transaction, tracked files) and the
// signal dispositions of this test binary stay untouched.
int inChild(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

TEST(RunFiles, TransactionDefersRenamesAndFailuresRemoveWhatTheRunMade) {
  TempDir dir;
  const std::string out = dir.file("out.bam");
  writeFile(out, "old");
  writeFile(dir.file("keep.txt"), "user file");
  // Committed inside a transaction, then the run fails: the old output survives.
  int status = inChild([&] {
    beginOutputTransaction();
    OutputFile f(out);
    writeFile(f.writePath(), "new");
    f.commit();
    std::string part = makeTempFile(dir.path(), "out.bam_0", 0);
    writeFile(part, "part");
    if (readFile(out) != "old") return 2;
    removeTrackedFiles();
    return 0;
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"keep.txt", "out.bam"}));
  EXPECT_EQ(readFile(out), "old");

  // The same run succeeding: commitOutputs() renames.
  status = inChild([&] {
    beginOutputTransaction();
    OutputFile f(out);
    writeFile(f.writePath(), "new");
    f.commit();
    commitOutputs();
    return 0;
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(readFile(out), "new");
  EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"keep.txt", "out.bam"}));
}

// Data before index, whatever order the writers committed them in: when the data's
// rename fails, no new index is left beside the old file, for each index name kind.
TEST(RunFiles, OutputsAreRenamedDataFirstThenIndex) {
  for (const char* index : {"out.bam.bai", "out.bai", "out.bam.csi"}) {
    TempDir dir;
    const std::string out = dir.file("out.bam");
    const int status = inChild([&] {
      beginOutputTransaction();
      OutputFile i(dir.file(index));
      writeFile(i.writePath(), "new index");
      i.commit();
      OutputFile f(out);
      writeFile(f.writePath(), "new data");
      f.commit();
      // The data's name is taken by a folder now: its rename fails.
      if (::mkdir(out.c_str(), 0700) != 0) return 3;
      writeFile(out + "/x", "x");
      try {
        commitOutputs();
      } catch (const std::runtime_error&) {
        removeTrackedFiles();
        return 0;
      }
      return 2;
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << index << " " << status;
    EXPECT_EQ(::access(dir.file(index).c_str(), F_OK), -1) << index << ": a new index beside the old file";
  }
}

TEST(RunFiles, SignalsAndQuickExitRemoveThenEndTheProcess) {
  struct Case {
    const char* name;
    int signal;  // 0: std::quick_exit(3)
  } cases[] = {{"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"quick_exit", 0}};
  for (const auto& c : cases) {
    TempDir dir;
    writeFile(dir.file("out.bam"), "old");
    const std::string job = dir.file("job");
    int status = inChild([&] {
      installRunFileCleanup();
      OutputFile f(dir.file("out.bam"));
      writeFile(f.writePath(), "partial");
      mkdir(job.c_str(), 0700);
      trackRunDirectory(job);
      writeFile(makeTempFile(job, "part", 0), "x");
      // Forgotten files stay (the merger's own), among many tracked and forgotten, one
      // of them tracked twice; a forgotten name tracked again goes.
      for (int i = 0; i < 50; ++i) {
        const std::string p = dir.file("kept" + std::to_string(i));
        writeFile(p, "k");
        trackRunFile(p);
        if (i == 7) trackRunFile(p);
        forgetRunFile(p);
      }
      trackRunFile(dir.file("kept3"));
      // A stop signal from outside (process-directed, as kill and the terminal send
      // it), taken by the cleanup's own thread while this one waits.
      if (c.signal) {
        kill(getpid(), c.signal);
        for (;;) pause();
      }
      std::quick_exit(3);
      return 0;
    });
    if (c.signal) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << c.name << " " << status;
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << c.name << " " << status;
    }
    std::vector<std::string> want{"out.bam"};
    for (int i = 0; i < 50; ++i)
      if (i != 3) want.push_back("kept" + std::to_string(i));
    std::sort(want.begin(), want.end());
    EXPECT_EQ(listDir(dir.path()), want) << c.name;
    EXPECT_EQ(readFile(dir.file("out.bam")), "old") << c.name;
  }
  // SIGPIPE is ignored: a write into a closed pipe fails with EPIPE.
  int status = inChild([] {
    installRunFileCleanup();
    int fds[2];
    if (pipe(fds) != 0) return 2;
    close(fds[0]);
    return write(fds[1], "x", 1) == -1 && errno == EPIPE ? 0 : 4;
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(RunFiles, AStopSignalSentBeforeTheRenamesKeepsTheEarlierOutputs) {
  // The signal is sent just before commitOutputs(), while the cleanup's thread may not
  // have been scheduled yet: the renames must not run, whichever thread goes first.
  for (int round = 0; round < 20; ++round) {
    TempDir dir;
    const std::string out = dir.file("out.vcf");
    writeFile(out, "old");
    int status = inChild([&] {
      installRunFileCleanup();
      beginOutputTransaction();
      OutputFile f(out);
      writeFile(f.writePath(), "new");
      f.commit();
      kill(getpid(), SIGTERM);
      commitOutputs();
      return 0;
    });
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "round " << round << ": " << status;
    ASSERT_EQ(readFile(out), "old") << "round " << round;
    ASSERT_EQ(listDir(dir.path()), std::vector<std::string>{"out.vcf"}) << "round " << round;
  }
}

TEST(RunFiles, AStoppedRunNeverMakesAnOutputsTemporaryFileAgain) {
  // A writer opening its output's temporary file while a stop removes the run's files:
  // the open comes before the removal (the name goes with the others) or fails, and
  // never makes the removed file again, whichever way the file is opened for writing.
  struct Case {
    const char* name;
    std::function<bool(const std::string&)> write;  // false: the open failed
  } cases[] = {
      {"stream", [](const std::string& p) {
         std::FILE* f = openWriteStream(p, "w");
         if (!f) return false;
         std::fputs("new", f);
         std::fclose(f);
         return true;
       }},
      {"C++ stream", [](const std::string& p) {
         std::ofstream f = openWriteFile(p, std::ios::trunc);
         if (!f) return false;
         f << "new";
         return true;
       }},
      {"descriptor", [](const std::string& p) {
         const int fd = openWriteDescriptor(p, O_WRONLY | O_CREAT | O_TRUNC);
         if (fd < 0) return false;
         const bool ok = ::write(fd, "new", 3) == 3;
         ::close(fd);
         return ok;
       }},
  };
  for (const Case& c : cases)
    for (int round = 0; round < 50; ++round) {
      TempDir dir;
      const std::string out = dir.file("out.txt");
      writeFile(out, "old");
      const int status = inChild([&] {
        installRunFileCleanup();
        OutputFile f(out);
        kill(getpid(), SIGTERM);
        for (;;) c.write(f.writePath());
        return 0;
      });
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << c.name << " round " << round << ": " << status;
      ASSERT_EQ(listDir(dir.path()), std::vector<std::string>{"out.txt"}) << c.name << " round " << round;
      ASSERT_EQ(readFile(out), "old") << c.name << " round " << round;
    }
}

TEST(RunFiles, SameExistingFile) {
  TempDir dir;
  writeFile(dir.file("a"), "a");
  writeFile(dir.file("b"), "b");
  ASSERT_EQ(link(dir.file("a").c_str(), dir.file("hard").c_str()), 0);
  ASSERT_EQ(symlink("a", dir.file("soft").c_str()), 0);
  EXPECT_TRUE(sameExistingFile(dir.file("a"), dir.path() + "/./a"));
  EXPECT_TRUE(sameExistingFile(dir.file("a"), dir.file("hard")));
  EXPECT_TRUE(sameExistingFile(dir.file("soft"), dir.file("a")));
  EXPECT_FALSE(sameExistingFile(dir.file("a"), dir.file("b")));
  EXPECT_FALSE(sameExistingFile(dir.file("a"), dir.file("none")));
}

TEST(RunFiles, SameFileNameResolvesTheFolderOfNamesNotMadeYet) {
  TempDir dir;
  writeFile(dir.file("a"), "a");
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
  ASSERT_EQ(symlink("sub", dir.file("link").c_str()), 0);
  EXPECT_TRUE(sameFileName(dir.file("a"), dir.path() + "/./a"));
  EXPECT_TRUE(sameFileName(dir.file("new"), dir.path() + "/sub/../new"));
  EXPECT_TRUE(sameFileName(dir.file("sub/new"), dir.file("link/new")));
  EXPECT_FALSE(sameFileName(dir.file("new"), dir.file("sub/new")));
  EXPECT_FALSE(sameFileName(dir.file("a"), dir.file("new")));
}

TEST(RunFiles, IndexNamesOfAnInput) {
  const std::vector<std::string> bam = indexFilesOf("d/in.bam");
  for (const char* want : {"d/in.bam.bai", "d/in.bai", "d/in.bam.csi", "d/in.csi", "d/in.bam.crai"})
    EXPECT_NE(std::find(bam.begin(), bam.end(), want), bam.end()) << want;
  const std::vector<std::string> vcf = indexFilesOf("known.vcf.gz");
  for (const char* want : {"known.vcf.gz.tbi", "known.vcf.gz.idx", "known.vcf.gz.gzi"})
    EXPECT_NE(std::find(vcf.begin(), vcf.end(), want), vcf.end()) << want;
  const std::vector<std::string> fa = indexFilesOf("ref.fa");
  for (const char* want : {"ref.fa.fai", "ref.fai"}) EXPECT_NE(std::find(fa.begin(), fa.end(), want), fa.end()) << want;
  // A dot in a folder name is no extension.
  for (const std::string& n : indexFilesOf("a.b/table")) EXPECT_EQ(n.compare(0, 9, "a.b/table"), 0) << n;
  EXPECT_TRUE(indexFilesOf("").empty());
}

TEST(RunFiles, OutputFileProblemCreatesNothing) {
  TempDir dir;
  EXPECT_EQ(outputFileProblem(dir.file("new.txt")), 0);
  EXPECT_EQ(outputFileProblem(dir.file("no/new.txt")), ENOENT);
  EXPECT_EQ(outputFileProblem(dir.path()), EISDIR);
  EXPECT_EQ(outputFileProblem("-"), 0);
  EXPECT_EQ(outputFileProblem("/dev/null"), 0);
  writeFile(dir.file("plain"), "x");
  EXPECT_EQ(outputFileProblem(dir.file("plain/new.txt")), ENOTDIR);
  // The longest name whose hidden companions (".NAME.shards.XXXXXX") still fit, and
  // the first that does not; an existing file of such a name is no exception.
  const std::string fits(NAME_MAX - kOutputNameRoom, 'n');
  EXPECT_EQ(outputFileProblem(dir.file(fits)), 0);
  EXPECT_EQ(outputFileProblem(dir.file(fits + "n")), ENAMETOOLONG);
  writeFile(dir.file(fits + "n"), "x");
  EXPECT_EQ(outputFileProblem(dir.file(fits + "n")), ENAMETOOLONG);
  ::unlink(dir.file(fits + "n").c_str());
  EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"plain"}));
}

// A run taking over the lock of one killed outright removes what that run listed as
// made (its unique files, files named after one of them or inside its folders, then
// those folders and its other locks) and nothing else: not a name derived from no
// unique name, not what a listed link points at, not a name on the line the kill cut
// short, not a file of the same pattern that is not listed.
TEST(RunFiles, TakingOverAKilledRunsLockRemovesWhatItListed) {
  TempDir dir;
  const std::string d = dir.path();
  const std::string dead = "2147483646\n";
  writeFile(d + "/outside.txt", "keep");
  writeFile(d + "/.o.txt.AAAAAA", "temporary output");
  writeFile(d + "/.o.txt.AAAAAA.tbi", "its index");
  writeFile(d + "/other.tbi", "derived from no unique name");
  ASSERT_EQ(::mkdir((d + "/.o.txt.shards.BBBBBB").c_str(), 0700), 0);
  writeFile(d + "/.o.txt.shards.BBBBBB/o.txt_0_CCCCCC", "a part");
  writeFile(d + "/.o.txt.shards.BBBBBB/o.txt_0_CCCCCC.idx", "named after it");
  ASSERT_EQ(::symlink((d + "/outside.txt").c_str(), (d + "/.o.txt.EEEEEE").c_str()), 0);
  writeFile(d + "/.o.txt.FFFFFF", "listed on a line cut short");
  writeFile(d + "/.o.txt.GGGGGG", "another run's, not listed");
  writeFile(d + "/.p.txt.lock", dead);
  writeFile(d + "/.o.txt.lock", dead + "L " + d + "/.o.txt.lock\nL " + d + "/.p.txt.lock\nF " + d +
                                    "/.o.txt.AAAAAA\nf " + d + "/.o.txt.AAAAAA.tbi\nf " + d + "/other.tbi\nD " + d +
                                    "/.o.txt.shards.BBBBBB\nF " + d + "/.o.txt.shards.BBBBBB/o.txt_0_CCCCCC\nf " + d +
                                    "/.o.txt.shards.BBBBBB/o.txt_0_CCCCCC.idx\nF " + d + "/.o.txt.EEEEEE\nF " + d +
                                    "/.o.txt.FFFFFF");
  const std::vector<std::string> notes = holdOutputNames({d + "/o.txt"});
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].find("Removed what process 2147483646, which ended without finishing " + d +
                          "/o.txt, left: 6 files ("),
            0u)
      << notes[0];
  EXPECT_NE(notes[0].find(") and 1 folder"), std::string::npos) << notes[0];
  const std::vector<std::string> kept{".o.txt.FFFFFF", ".o.txt.GGGGGG", "other.tbi", "outside.txt"};
  std::vector<std::string> withLock = kept;
  withLock.insert(withLock.begin() + 2, ".o.txt.lock");
  EXPECT_EQ(listDir(d), withLock);
  EXPECT_EQ(readFile(d + "/outside.txt"), "keep");
  // The lock is this process's now, its list begun afresh; the next run that takes it
  // over finds nothing of the killed run's to remove.
  const std::string lock = outputLockPath(d + "/o.txt");
  // Its first line says where the lock was made: process, machine tag, the folder's
  // device and inode.
  struct stat folder;
  ASSERT_EQ(::stat(d.c_str(), &folder), 0);
  EXPECT_EQ(readFile(d + "/.o.txt.lock"), std::to_string(::getpid()) + " " + runHostTag() + " " +
                                              std::to_string(folder.st_dev) + ":" + std::to_string(folder.st_ino) +
                                              "\nL " + lock + "\n");
  releaseOutputNames();
  EXPECT_EQ(listDir(d), kept);
  for (const std::string& k : kept) ::unlink((d + "/" + k).c_str());
}

// A stale lock's list is acted on only where the lock was made (its own folder, the
// run's job folder) and only when its process is gone: forged names elsewhere, a copy
// of a lock from another folder, a live process's lock and a job folder swapped for a
// link remove nothing.
TEST(RunFiles, AStaleLockRemovesOnlyWhereItWasMade) {
  struct Case {
    const char* name;
    // The lock's first line (after the folders are made), given the lock's folder and
    // the elsewhere folder.
    std::function<std::string(const std::string&)> first;
    bool removesInFolder;
  };
  auto identity = [](const std::string& folder) {
    struct stat st;
    ::stat(folder.c_str(), &st);
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  };
  const Case cases[] = {
      {"last release's lock, process gone", [](const std::string&) { return std::string("2147483646"); }, true},
      {"this release's lock, process gone",
       [&](const std::string& d) { return "2147483646 " + runHostTag() + " " + identity(d); }, true},
      {"copied from another folder",
       [&](const std::string& d) { return "2147483646 " + runHostTag() + " " + identity(d + "/../else"); }, false},
      {"process still running",
       [&](const std::string& d) { return std::to_string(::getppid()) + " " + runHostTag() + " " + identity(d); },
       false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string top = dir.path();
    const std::string d = top + "/shared", e = top + "/else", job = top + "/tmp/job77.0badf00d.0123456789ab";
    for (const std::string& f : {d, e, top + "/tmp", job, top + "/target"}) ASSERT_EQ(::mkdir(f.c_str(), 0700), 0);
    writeFile(d + "/.o.txt.AAAAAA", "temporary output");
    writeFile(e + "/thesis.tex", "precious");
    writeFile(e + "/.o.txt.BBBBBB", "another folder's");
    writeFile(top + "/project.txt", "precious too");
    writeFile(job + "/o_1_CCCCCC.txt", "a shard part");
    writeFile(top + "/target/o_1_DDDDDD.txt", "behind a link");
    ASSERT_EQ(::symlink((top + "/target").c_str(), (top + "/tmp/job78").c_str()), 0);
    writeFile(d + "/.o.txt.lock", c.first(d) + "\nF " + d + "/.o.txt.AAAAAA\nF " + e + "/thesis.tex\nF " + e +
                                      "/.o.txt.BBBBBB\nD " + top + "\nf " + top + "/project.txt\nD " + job + "\nF " +
                                      job + "/o_1_CCCCCC.txt\nD " + top + "/tmp/job78\nF " + top +
                                      "/tmp/job78/o_1_DDDDDD.txt\n");
    const std::vector<std::string> notes = holdOutputNames({d + "/o.txt"});
    releaseOutputNames();
    EXPECT_EQ(readFile(e + "/thesis.tex"), "precious") << c.name;
    EXPECT_EQ(readFile(e + "/.o.txt.BBBBBB"), "another folder's") << c.name;
    EXPECT_EQ(readFile(top + "/project.txt"), "precious too") << c.name;
    EXPECT_EQ(readFile(top + "/target/o_1_DDDDDD.txt"), "behind a link") << c.name;
    EXPECT_EQ(::access((d + "/.o.txt.AAAAAA").c_str(), F_OK) != 0, c.removesInFolder) << c.name;
    EXPECT_EQ(::access(job.c_str(), F_OK) != 0, c.removesInFolder) << c.name;
    ASSERT_EQ(notes.size(), 1u) << c.name;
    EXPECT_EQ(notes[0].find(c.removesInFolder ? "Removed what process" : "Took over the lock file"), 0u) << notes[0];
    ::unlink((top + "/tmp/job78").c_str());
  }
}

// Intermediate files go to the job directory, else beside the path they belong to,
// where makeTempFile makes them exclusively under a unique name.
TEST(TempFile, ScratchDirectoryAndUniqueNamesBesideTheOutput) {
  EXPECT_EQ(scratchDirectory("/job", "out/o.vcf.gz"), "/job");
  EXPECT_EQ(scratchDirectory("", "out/o.vcf.gz"), "out");
  EXPECT_EQ(scratchDirectory("", "/o.vcf.gz"), "/");
  EXPECT_EQ(scratchDirectory("", "o.vcf.gz"), ".");
  TempDir dir;
  const std::string base = dir.path() + "/o.vcf.gz_pre.vcf.gz";
  writeFile(base, "mine");
  const std::string made = makeTempFile(scratchDirectory("", base), base, 7);
  EXPECT_NE(made, base);
  EXPECT_EQ(readFile(base), "mine");
  EXPECT_EQ(made.substr(0, base.size() - 7), dir.path() + "/o.vcf.gz_pre");
  EXPECT_EQ(made.substr(made.size() - 7), ".vcf.gz");
  ::unlink(made.c_str());
  forgetRunFile(made);
}

// Armed, the guard lets a run create only its declared outputs (and their index names)
// and open for writing only files it tracks or no regular file; all else is a fault of
// the program, named in the error, and nothing is created for it.
TEST(WriteGuard, OnlyDeclaredOutputsAndTrackedFilesMayBeOpenedForWriting) {
  TempDir dir;
  const std::string declared = dir.file("calls.vcf.gz"), undeclared = dir.file("other.txt");
  writeFile(undeclared, "earlier");
  armWriteGuard();
  struct Disarm {
    ~Disarm() { disarmWriteGuard(); }
  } disarm;
  auto refusal = [](const std::function<void()>& open) -> std::string {
    try {
      open();
    } catch (const std::logic_error& e) {
      return e.what();
    }
    return "";
  };
  // Nothing is declared yet: even the future output is refused.
  EXPECT_NE(refusal([&] { OutputFile f(declared); }).find("Internal error: " + declared + " is opened for writing"),
            std::string::npos);
  declareRunOutputs({declared});
  {
    OutputFile out(declared), index(declared + ".tbi");
    EXPECT_FALSE(out.direct());
    EXPECT_NO_THROW(checkWriteOpen(out.writePath()));
    std::FILE* f = openWriteStream(out.writePath(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  const std::string made = makeTempFile(dir.path(), "part.bam", 4);
  EXPECT_NO_THROW(checkWriteOpen(made));
  ::unlink(made.c_str());
  forgetRunFile(made);
  EXPECT_NO_THROW(checkWriteOpen("/dev/null"));
  EXPECT_NO_THROW(checkWriteOpen("-"));
  for (const std::string& path : {undeclared, made, dir.file("new.txt")}) {
    const std::string named = "Internal error: " + path + " is opened for writing";
    EXPECT_NE(refusal([&] { checkWriteOpen(path); }).find(named), std::string::npos) << path;
    EXPECT_NE(refusal([&] { openWriteStream(path, "w"); }).find(named), std::string::npos) << path;
    EXPECT_NE(refusal([&] { OutputFile f(path); }).find(named), std::string::npos) << path;
  }
  EXPECT_EQ(readFile(undeclared), "earlier");
  EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"other.txt"}));
  disarmWriteGuard();
  EXPECT_NO_THROW(checkWriteOpen(undeclared));
  // A later run arms the guard afresh: the outputs the earlier one declared are not its own.
  armWriteGuard();
  EXPECT_NE(refusal([&] { OutputFile f(declared); }).find("Internal error: " + declared + " is opened for writing"),
            std::string::npos);
  EXPECT_NE(refusal([&] { OutputFile f(declared + ".tbi"); }).find("is opened for writing"), std::string::npos);
}

}  // namespace
}  // namespace galvorin
