/*
 * Tests the rewriting of read groups, from parsing an option such as rg1=ID:rg1b to changing
 * header fields and the RG tags of records. The ID before the equals sign selects what to change,
 * and the ID field after it gives the new one. A modifier acts on the input whose index it was
 * constructed with and leaves other inputs alone. It has to be parsed first, since both kinds of
 * change rely on the parsed ids.
 */
#include "readdata/bam/read_group_modifier.h"

#include <gtest/gtest.h>

#include "readdata/bam/merged_bam_header.h"
#include "support/read_fixtures.h"

namespace galvorin {
namespace {

using testing_reads::makeRecord;
using testing_reads::ReadSpec;
using testing_reads::zTag;

// The fallback text lets the tables below expect a missing tag like any other value.
std::string rgOf(const bam1_t& r) {
  const char* t = readGroupText(&r, bam_find_tag(&r, "RG"));
  return t ? t : "<none>";
}

TEST(ReadGroupModifier, ParsesAndUnescapes) {
  ReadGroupModifier m(0);
  // The literal holds a backslash and a t, not a tab; parse turns the pair into the tab that
  // separates the fields.
  ASSERT_TRUE(m.parse("rg1=ID:rg1b\\tSM:s1\\tPL:ILLUMINA"));
  EXPECT_EQ(m.oldId(), "rg1");
  EXPECT_EQ(m.newId(), "rg1b");
  EXPECT_TRUE(m.changed());
  EXPECT_EQ(m.fields(), (ReadGroupModifier::Fields{{"ID", "rg1b"}, {"SM", "s1"}, {"PL", "ILLUMINA"}}));
  // An unknown escape keeps its backslash, and so does a lone one at the end of the text.
  EXPECT_EQ(unescapeOption("a\\qb"), "a\\qb");
  EXPECT_EQ(unescapeOption("a\\\\b"), "a\\b");
  EXPECT_EQ(unescapeOption("x\\n\\r\\"), "x\n\r\\");
  ReadGroupModifier same(0);
  same.parse("rg1=ID:rg1\\tSM:s2");
  // False although the option sets SM, because the ID stays the same.
  EXPECT_FALSE(same.changed());
}

TEST(ReadGroupModifier, BadOptionsThrow) {
  struct Case {
    const char* option;
    const char* message;
  } cases[] = {
      {nullptr, "Error: replace_rg: Empty option\n"},
      {"rg1", "Error: replace_rg: Invalid option \"rg1\"\n"},
      {"rg1=SM:s", "Error: replace_rg: Invalid option \"rg1=SM:s\", no ID for readgroup rg1\n"},
  };
  for (const Case& c : cases) {
    ReadGroupModifier m(0);
    try {
      m.parse(c.option);
      // ADD_FAILURE does not return, so the remaining cases still run.
      ADD_FAILURE() << c.message;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(ReadGroupModifier, WarnsWithoutInput) {
  // Index 2 exists only from three inputs on: a count of 3 is accepted, a count of 2 ends at index
  // 1 and draws the warning.
  ReadGroupModifier m(2);
  m.parse("rg1=ID:a\\tSM:b");
  EXPECT_TRUE(m.checkInput(3));
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(m.checkInput(2));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Warning: No input BAM is after option --replace_rg rg1=\"ID:a\\tSM:b\"\n");
}

TEST(ReadGroupModifier, HeaderFields) {
  ReadGroupModifier m(0), second(0);
  m.parse("rg1=ID:rg1b\\tSM:s1");
  second.parse("rg1b=ID:rg1c\\tSM:s1");
  ReadGroupModifier::Fields f{{"ID", "rg1"}, {"SM", "x"}};
  EXPECT_FALSE(m.modifyHeader(f, 1));  // other input
  // The second modifier sees what the first one wrote.
  EXPECT_TRUE(applyHeaderModifiers({&m, nullptr, &second}, f, 0));
  // rg1 became rg1b and then rg1c, and the null entry between the modifiers was skipped.
  EXPECT_EQ(f, (ReadGroupModifier::Fields{{"ID", "rg1c"}, {"SM", "s1"}}));
  ReadGroupModifier::Fields already{{"ID", "rg1"}, {"SM", "s1"}};
  ReadGroupModifier sameId(0);
  sameId.parse("rg1=ID:rg1\\tSM:s1");
  EXPECT_FALSE(sameId.modifyHeader(already, 0));  // already equal
}

TEST(ReadGroupModifier, RecordTags) {
  ReadGroupModifier rename(0), add(0);
  rename.parse("rg1=ID:rg1b\\tSM:s1");
  // An empty old ID adds the tag to records that have none; a record tagged other keeps its own.
  add.parse("=ID:new\\tSM:s");
  struct Case {
    const ReadGroupModifier* m;
    std::string aux;
    int input;
    const char* expected;
  } cases[] = {
      {&rename, zTag("RG", "rg1"), 0, "rg1b"},
      {&rename, zTag("RG", "rg2"), 0, "rg2"},
      {&rename, zTag("RG", "rg1"), 1, "rg1"},
      {&rename, "", 0, "<none>"},
      {&add, "", 0, "new"},
      {&add, zTag("RG", "other"), 0, "other"},
      {&rename, zTag("XA", "keep") + zTag("RG", "rg1") + zTag("NM", "z"), 0, "rg1b"},
  };
  for (const Case& c : cases) {
    ReadSpec s;
    s.aux = c.aux;
    bam1_t r;
    makeRecord(s, r);
    ASSERT_EQ(c.m->modifyRecord(&r, c.input), &r);
    EXPECT_EQ(rgOf(r), c.expected) << c.aux;
    // The new ID is one byte longer than the old, so the tags on either side must survive the
    // change in size.
    if (c.aux.find("XA") != std::string::npos) {
      EXPECT_NE(bam_find_tag(&r, "XA"), nullptr);
      EXPECT_NE(bam_find_tag(&r, "NM"), nullptr);
    }
  }
}

}  // namespace
}  // namespace galvorin
