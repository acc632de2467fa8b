/*
 * Tests two sets of read names, one in memory and one in an LMDB file, and the filter that looks
 * reads up in them. The filter's option text fills include or exclude sets from listed names or
 * from files, and filter() then returns the read, null, or a marked copy. A database is written
 * and closed in an inner scope before anything reads it. Bad options make parse print a message
 * and return false, whereas a database that cannot be opened throws.
 */
#include "readdata/bam/read_name_filter.h"

#include <gtest/gtest.h>

#include "support/read_fixtures.h"
#include "support/temp_files.h"

namespace galvorin {
namespace {

using testing_files::TempDir;
using testing_reads::makeRead;
using testing_reads::ReadSpec;

std::unique_ptr<BAMRead> named(const char* n, int input = 0) {
  ReadSpec s;
  s.name = n;
  return makeRead(s, nullptr, input);
}

TEST(StringHashSet, InsertContainsLoad) {
  TempDir dir;
  // Comment lines are skipped, blanks around a name are trimmed, and the last name needs no
  // newline. The empty line counts as an empty name, so five lines give four entries.
  std::string file = dir.write("names.txt", "#comment\n   indented\nblanks   \t\n\nlast");
  StringHashSet set;
  ASSERT_TRUE(set.load(file.c_str()));
  EXPECT_TRUE(set.contains("indented"));
  EXPECT_TRUE(set.contains("blanks"));
  EXPECT_TRUE(set.contains("last"));
  EXPECT_TRUE(set.contains(""));  // the empty line
  EXPECT_FALSE(set.contains("#comment"));
  EXPECT_EQ(set.size(), 4);
  set.insert("last");
  // Inserting a name that is already present leaves the count alone.
  EXPECT_EQ(set.size(), 4);
  EXPECT_FALSE(set.load(dir.file("missing.txt").c_str()));
  // Names spill over block boundaries and an over-long one gets its own block.
  StringHashSet big;
  std::string huge(StringHashSet::kBlockSize + 10, 'x');
  for (int i = 0; i < 200000; ++i) big.insert(("read" + std::to_string(i)).c_str());
  big.insert(huge.c_str());
  EXPECT_EQ(big.size(), 200001);
  EXPECT_TRUE(big.contains("read199999"));
  EXPECT_TRUE(big.contains(huge.c_str()));
}

TEST(StringMdbSet, WriteGrowReadBack) {
  TempDir dir;
  std::string db = dir.file("names.db");
  const int n = 150000;  // more than a 1 MiB map holds
  {
    // The writer leaves its scope before the reader opens the same file, because LMDB does not
    // allow one process to have an environment open twice.
    StringMdbSet w(db, "w", 1 << 20);
    w.open();
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i) names.push_back("read_" + std::to_string(i));
    std::list<const char*> batch;
    // The pointers are taken only once names has its final size, since growth of the vector could
    // move the strings. names must also outlive the insertAll call.
    for (auto& s : names) batch.push_back(s.c_str());
    ASSERT_TRUE(w.insertAll(batch));
    // The batch does not fit the initial map, so a larger size shows that the map grew during the
    // insert without losing the batch.
    EXPECT_GT(w.mapSize(), 1u << 20);
    w.insert("single");
    w.insert("single");
    // The repeated name counts once: 150000 generated names plus one.
    EXPECT_EQ(w.size(), n + 1);
  }
  StringMdbSet r(db, "r");
  r.open();
  EXPECT_EQ(r.size(), n + 1);
  EXPECT_TRUE(r.contains("read_0"));
  EXPECT_TRUE(r.contains("read_149999"));
  EXPECT_TRUE(r.contains("single"));
  EXPECT_FALSE(r.contains("read_150000"));
  // A null name is allowed and is simply not found.
  EXPECT_FALSE(r.contains(nullptr));
}

TEST(StringMdbSet, MissingFileThrowsAfterTheMessage) {
  TempDir dir;
  // Read mode does not create the file, so the failure comes from open() and not from the
  // constructor.
  StringMdbSet r(dir.file("absent.db"), "r");
  ::testing::internal::CaptureStderr();
  EXPECT_THROW(r.open(), std::runtime_error);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("mdb_env_open(env, filename.c_str(), MDB_NOSYNC|flag|MDB_NOSUBDIR|MDB_NOLOCK, 0664): "),
            std::string::npos)
      << err;
}

TEST(ReadNameFilter, IncludeExcludeAndMark) {
  auto a = named("a"), b = named("b"), c = named("c", 3);
  {
    ReadNameFilter f;
    // The bar separates names, and without an exclude or include item they form an include list,
    // so c is dropped.
    ASSERT_TRUE(f.parse("read_name=a|b"));
    EXPECT_EQ(f.filter(a.get()), a.get());
    EXPECT_EQ(f.filter(b.get()), b.get());
    EXPECT_EQ(f.filter(c.get()), nullptr);
  }
  {
    ReadNameFilter f;
    ASSERT_TRUE(f.parse("read_name=c,exclude=true"));
    EXPECT_EQ(f.filter(a.get()), a.get());
    EXPECT_EQ(f.filter(c.get()), nullptr);
  }
  {
    ReadNameFilter f;
    // With mark_dup an excluded read is not dropped but comes back flagged as a duplicate.
    ASSERT_TRUE(f.parse("read_name=c,exclude=true,mark_dup"));
    EXPECT_EQ(f.filter(a.get()), a.get());
    // The marked read is a new object owned by the caller, so it gets its own unique_ptr; c is
    // still owned by its own pointer.
    std::unique_ptr<Read> marked(f.filter(c.get()));
    ASSERT_NE(marked.get(), c.get());
    ASSERT_TRUE(marked);
    EXPECT_TRUE(marked->flag & bamflag::kDuplicate);
    EXPECT_STREQ(marked->name, "c");
    EXPECT_EQ(marked->inputIndex, 3);  // keeps where it came from
    EXPECT_EQ(marked->pos, c->pos);
  }
  {
    // include=false sends the names to the exclude list; two groups share one set.
    ReadNameFilter f;
    // A semicolon separates option groups, and commas separate the items inside one.
    ASSERT_TRUE(f.parse("read_name=a,include=false;read_name=b,exclude=true"));
    EXPECT_EQ(f.excludeSets().size(), 1u);
    EXPECT_EQ(f.filter(a.get()), nullptr);
    EXPECT_EQ(f.filter(b.get()), nullptr);
    EXPECT_EQ(f.filter(c.get()), c.get());
  }
}

TEST(ReadNameFilter, FilesAndErrors) {
  TempDir dir;
  std::string txt = dir.write("n.txt", "a\n");
  std::string db = dir.file("n.db");
  {
    StringMdbSet w(db, "w");
    w.open();
    w.insertAll({"b"});
  }
  ReadNameFilter f;
  ASSERT_TRUE(f.parse(("read_name_file=" + txt + "|" + db + ",exclude=true").c_str()));
  // The text file and the database each become a set of their own, and a name found in either one
  // excludes the read.
  EXPECT_EQ(f.excludeSets().size(), 2u);
  auto a = named("a"), b = named("b"), c = named("c");
  EXPECT_EQ(f.filter(a.get()), nullptr);
  EXPECT_EQ(f.filter(b.get()), nullptr);
  EXPECT_EQ(f.filter(c.get()), c.get());

  struct Bad {
    std::string options;
    std::string message;
  } bad[] = {
      {"exclude=maybe", "Error: ReadNameFilter: Invalid exclude value maybe\n"},
      {"read_name=", "Error: ReadNameFilter: Empty read_name param\n"},
      {"color=red", "Error: ReadNameFilter: Unknown option color\n"},
      {"read_name_file=" + dir.file("missing.txt"),
       "Error: ReadNameFilter: Failed to open file " + dir.file("missing.txt") + ", No such file or directory\n"},
  };
  for (const Bad& x : bad) {
    // A fresh filter for each row keeps an earlier failed parse from affecting the next.
    ReadNameFilter g;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(g.parse(x.options.c_str())) << x.options;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), x.message);
  }
  ReadNameFilter missingDb;
  ::testing::internal::CaptureStderr();
  // Unlike the missing text file above, a missing database ends parse with an exception, so
  // callers must handle both ways of failing.
  EXPECT_THROW(missingDb.parse(("read_name_file=" + dir.file("x.db")).c_str()), std::runtime_error);
  ::testing::internal::GetCapturedStderr();
}

}  // namespace
}  // namespace galvorin
