/*
 * Exercises JobDirectory against the real file system, with each test working inside its own
 * TempDir. One test follows a folder from create through a repeated remove, and the other checks
 * that create refuses any path already taken or lacking a parent. Both plant files that must
 * survive, so a removal reaching too far shows up as lost data.
 */
#include "driver/job_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "support/temp_files.h"

namespace galvorin {
namespace {

namespace fs = std::filesystem;
using testing_files::TempDir;

TEST(JobDirectory, CreatesAPrivateDirectoryAndRemovesItWithoutFollowingLinks) {
  TempDir base;
  std::string outside = base.write("outside/keep.txt", "precious");
  std::string job = base.file("job1");
  {
    JobDirectory d;
    std::string err;
    ASSERT_TRUE(d.create(job, err)) << err;
    EXPECT_TRUE(d.createdByUs());
    struct stat st;
    ASSERT_EQ(0, stat(job.c_str(), &st));
    // The mask drops the file type bits that st_mode also carries, leaving just the permissions.
    EXPECT_EQ(0700u, st.st_mode & 0777u);
    base.write("job1/shard_1.vcf", "x");
    base.write("job1/sub/deeper.txt", "y");
    // A recursive delete that went through this link would take outside/keep.txt with it, which
    // the final readAll would expose.
    fs::create_directory_symlink(base.file("outside"), job + "/link_to_outside");
    d.remove();
    EXPECT_FALSE(fs::exists(job));
    d.remove();  // idempotent
  }
  EXPECT_EQ("precious", testing_files::readAll(outside));
}

TEST(JobDirectory, NeverAdoptsAnExistingDirectory) {
  TempDir base;
  std::string job = base.file("job2");
  // Mode 0700 matches what create itself produces, so the refusal below cannot be down to loose
  // permissions.
  ASSERT_EQ(0, mkdir(job.c_str(), 0700));
  base.write("job2/old.txt", "old");
  {
    JobDirectory d;
    std::string err;
    EXPECT_FALSE(d.create(job, err));
    EXPECT_EQ("exists already, and a job folder is never shared with another run", err);
  }  // the destructor removes nothing of a folder it did not make
  EXPECT_TRUE(fs::exists(job + "/old.txt"));

  // The "shared" case needs chmod after mkdir because the umask can strip bits from the mode given
  // to mkdir.
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    const char* error;
  } cases[] = {
      {"shared", [](const std::string& p) { mkdir(p.c_str(), 0777), chmod(p.c_str(), 0777); },
       "exists already, and a job folder is never shared with another run"},
      {"link", [&](const std::string& p) { fs::create_directory_symlink(job, p); },
       "exists already, and a job folder is never shared with another run"},
      {"file", [&](const std::string& p) { base.write(fs::path(p).filename().string(), ""); },
       "exists already, and a job folder is never shared with another run"},
  };
  for (const Case& c : cases) {
    std::string p = base.file(c.name);
    c.make(p);
    JobDirectory d;
    std::string err;
    EXPECT_FALSE(d.create(p, err)) << c.name;
    EXPECT_EQ(c.error, err) << c.name;
  }
  // Each loop object is destroyed by now, so this covers the destructor as well as the failed
  // create.
  EXPECT_TRUE(fs::exists(job + "/old.txt")) << "a refused symlink target is left alone";

  JobDirectory missing;
  std::string err;
  // Parents are not created on demand: no/such is absent, so the system's error text comes back.
  EXPECT_FALSE(missing.create(base.file("no/such/dir"), err));
  EXPECT_EQ("No such file or directory", err);
}

}  // namespace
}  // namespace galvorin
