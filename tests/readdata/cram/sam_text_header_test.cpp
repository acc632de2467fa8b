/*
 * Checks the pools and the growing text buffer by their sizes and fit rules, then the SAM text
 * header from parsing through lookup, editing and release. A parsed header holds its lines and
 * tags beside tables of references, read groups and programs, and the tests compare the two views.
 * Adding a line updates both, while setting tags changes only the line's tags. Each header is
 * handed back through its reference count.
 */
#include "readdata/cram/sam_text_header.h"

#include <gtest/gtest.h>

#include <string>

#include "readdata/cram/cram_pools.h"

namespace galvorin {
namespace {

TEST(CramPools, ChunkSizesAndFit) {
  string_pool* p = string_pool_create(100);
  // A request of 100 is raised to 1024, so the fits below are counted against 1024. Each string
  // also takes one byte for its terminator.
  EXPECT_EQ(p->chunk_size, 1024u);
  std::string ten(10, 'a'), s1012(1012, 'b'), s1011(1011, 'c');
  ASSERT_TRUE(string_pool_copy(p, ten.data(), ten.size()));
  char* c = string_pool_copy(p, s1011.data(), s1011.size());  // 11 + 1012 < 1024: same chunk
  ASSERT_TRUE(c);
  EXPECT_EQ(std::string(c), s1011);
  EXPECT_EQ(p->chunks.size(), 1u);
  string_pool_free(p);
  p = string_pool_create(100);
  string_pool_copy(p, ten.data(), ten.size());
  // The fit is strict: 11 + 1013 = 1024 would fill the chunk exactly, yet a second chunk is
  // opened.
  string_pool_copy(p, s1012.data(), s1012.size());  // 11 + 1013 is not below 1024
  EXPECT_EQ(p->chunks.size(), 2u);
  string_pool_free(p);
  p = string_pool_create(8192);
  std::string big(9000, 'z');
  char* b = string_pool_copy(p, big.data(), big.size());
  EXPECT_EQ(std::string(b), big);
  // A string larger than the chunk size raises the pool's own chunk size to its length plus the
  // terminator, 9000 + 1.
  EXPECT_EQ(p->chunk_size, 9001u);
  string_pool_free(p);

  item_pool* ip = item_pool_create(13);
  // The item size is rounded up from 13 to 16, and consecutive items lie that far apart.
  EXPECT_EQ(ip->item_size, 16u);
  char* first = static_cast<char*>(item_pool_take(ip));
  char* second = static_cast<char*>(item_pool_take(ip));
  EXPECT_EQ(second - first, 16);
  item_pool_free(ip);

  cram_text t;
  EXPECT_EQ(cram_text_appendf(&t, "%s:%d", "LN", 1000), 7);
  EXPECT_EQ(cram_text_append(&t, "\tM5", 3), 3);
  EXPECT_STREQ(cram_text_str(&t), "LN:1000\tM5");
  std::string longText(5000, 'q');
  EXPECT_EQ(cram_text_appendf(&t, "%s", longText.c_str()), 5000);  // grows and formats again
  // 7 + 3 + 5000 characters; the terminator is kept after them and not counted.
  EXPECT_EQ(t.length, 5010u);
  EXPECT_EQ(t.bytes[t.length], '\0');
  cram_text_free(&t);
}

TEST(SamTextHeader, ParsesReferencesReadGroupsAndLooksThemUp) {
  const char* text = "@HD\tVN:1.4\n@SQ\tSN:chr1\tLN:1000\n@SQ\tSN:chr2\tLN:500\n@RG\tID:g1\tSM:s\n@CO\tfree: text\twith tab\n";
  sam_text_header* h = sam_text_header_from_text(text, 0);
  ASSERT_TRUE(h);
  ASSERT_EQ(h->refs.size(), 2u);
  EXPECT_STREQ(h->refs[1].name, "chr2");
  EXPECT_EQ(h->refs[1].length, 500u);
  EXPECT_EQ(h->ref_by_name.at("chr2"), 1);
  sam_header_line* sq = sam_text_header_find_line(h, "SQ", "SN", "chr2");
  ASSERT_TRUE(sq);
  EXPECT_STREQ(sam_header_tag_value(sq, "LN"), "500");
  EXPECT_EQ(sam_text_header_find_line(h, "SQ", "LN", "1000"), h->refs[0].line);  // ring search
  EXPECT_EQ(sam_text_header_find_line(h, "SQ", nullptr, nullptr), h->refs[0].line);
  EXPECT_FALSE(sam_text_header_find_line(h, "SQ", "SN", "chr9"));
  ASSERT_TRUE(sam_text_header_rg(h, "g1"));
  EXPECT_EQ(sam_text_header_rg(h, "g1")->index, 0);
  sam_header_line* co = sam_text_header_find_line(h, "CO", nullptr, nullptr);
  ASSERT_TRUE(co);
  EXPECT_STREQ(co->tag->text, "free: text\twith tab");  // one tag, taken unchanged
  EXPECT_FALSE(co->tag->next);
  EXPECT_EQ(std::string(sam_text_header_text(h)), text);
  sam_header_tag* prev = nullptr;
  EXPECT_TRUE(sam_text_header_find_tag(sq, "LN", &prev));
  // LN is the second tag of the line, so the tag before it is the first one, SN.
  EXPECT_EQ(prev, sq->tag);
  EXPECT_FALSE(sam_text_header_find_tag(sq, "M5", &prev));
  EXPECT_EQ(prev, sq->tag->next) << "absent: the previous-tag result is the last tag";
  sam_text_header_release(h);
}

TEST(SamTextHeader, ParseErrorsNameTheLine) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"@SQ SN:chr1\tLN:5\n", "Missing tab at line 1: \"@SQ SN:chr1\tLN:5\"\n"},
      {"@HD\tVN:1.4\n@RG\tID:a\n@SQ SN:chr1\n", "Missing tab at line 3: \"@SQ SN:chr1\"\n"},
      {"@RG\tID\n", "Malformed key:value pair at line 1: \"@RG\tID\"\n"},
      {"@HD\tVN:1.4\n\n@SQ\tSN:c\tLN:1\n", "Header line does not start with '@' at line 2: \"\"\n"},
      {"@H\n", "Header line does not have a two character key at line 1: \"@H\"\n"},
      {"HD\tVN:1\n", "Header line does not start with '@' at line 1: \"HD\tVN:1\"\n"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    sam_text_header* h = sam_text_header_from_text(c.text, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    EXPECT_FALSE(h);
    // The header is expected to be null here, so release has to accept null.
    sam_text_header_release(h);
  }
  sam_text_header* empty = sam_text_header_from_text("@RG\tID:\n", 0);  // an empty ID is accepted
  ASSERT_TRUE(empty);
  EXPECT_STREQ(empty->rgs[0].name, "");
  sam_text_header_release(empty);
}

TEST(SamTextHeader, PgChainsAddLineSetTagsAndRebuild) {
  // The first @PG names the second, defined further down.
  sam_text_header* h = sam_text_header_from_text(
      "@HD\tVN:1.4\n@PG\tID:b\tPP:a\n@PG\tID:a\n@HD\tVN:9.9\n@SQ\tSN:c1\tLN:10\n", 0);
  ASSERT_TRUE(h);
  ASSERT_EQ(h->pgs.size(), 2u);
  // Links are indices into the program table: entry 0 (b) points to entry 1 (a) although a is
  // defined later. Only b is then a chain end, as no other program names it.
  EXPECT_EQ(h->pgs[0].previous, 1);
  EXPECT_EQ(h->pg_end, std::vector<int>{0});
  EXPECT_EQ(sam_text_header_add_line(h, "PG", {{"ID", "c"}, {"PP", "b"}}), 2);
  EXPECT_EQ(h->pgs[2].previous, 0);
  // The new program c continues b, so it replaces b as the chain end instead of adding a second
  // one.
  EXPECT_EQ(h->pg_end, std::vector<int>{2});
  EXPECT_EQ(sam_text_header_add_line(h, "RG", {{"ID", "UNKNOWN"}, {"SM", "UNKNOWN"}}), 0);
  ASSERT_TRUE(sam_text_header_rg(h, "UNKNOWN"));
  EXPECT_NE(std::string(sam_text_header_text(h)).find("@RG\tID:UNKNOWN\tSM:UNKNOWN\n"), std::string::npos);

  sam_header_line* sq = sam_text_header_find_line(h, "SQ", "SN", "c1");
  ASSERT_EQ(sam_text_header_set_tags(h, sq, {{"LN", "20"}, {"M5", "0123"}}), 0);
  ASSERT_EQ(sam_text_header_rebuild(h), 0);
  // Lines come out grouped by type: c follows the other programs although it was added after the
  // @SQ line was parsed. LN is replaced in place and the new M5 goes last.
  const std::string want =
      "@HD\tVN:1.4\n@PG\tID:b\tPP:a\n@PG\tID:a\n@PG\tID:c\tPP:b\n@SQ\tSN:c1\tLN:20\tM5:0123\n"
      "@RG\tID:UNKNOWN\tSM:UNKNOWN\n";
  EXPECT_EQ(std::string(sam_text_header_text(h), sam_text_header_length(h)), want);  // one @HD only
  EXPECT_EQ(h->refs[0].length, 10u) << "set_tags leaves the tables alone";
  // With the count raised to two, the first release only lowers it, so the tables can still be
  // read before the second.
  ++h->ref_count;
  sam_text_header_release(h);  // still referenced once
  EXPECT_EQ(h->refs.size(), 1u);
  sam_text_header_release(h);
}

}  // namespace
}  // namespace galvorin
