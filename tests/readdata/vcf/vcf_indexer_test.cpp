/*
 * Checks that indexVcfFile writes an index which the matching reader can load and use, and that it
 * refuses malformed input. Each test writes its VCF text into its own TempDir and runs the indexer
 * on it. Without an output path, the file is indexed where it lies and read back through
 * LinearIndex. With one, a BGZF copy is written and its index is read back through Tabix. Failures
 * are compared by message through errorOf, where an empty string stands for success.
 */
#include "readdata/vcf/vcf_indexer.h"

#include <gtest/gtest.h>

#include <memory>

#include "readdata/stream/gzip_handle.h"
#include "readdata/vcf/linear_index.h"
#include "readdata/vcf/tabix.h"
#include "support/vcf_test_util.h"

namespace galvorin {
namespace {

using vcftest::TempDir;

const std::string kHeader =
    "##fileformat=VCFv4.2\n"
    "##contig=<ID=chrM,length=16569,assembly=mito>\n"
    "##contig=<ID=chr1,length=1000,assembly=b37>\n"
    "##contig=<ID=chr2,length=2000>\n"
    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";

// Turns a thrown exception into its message and loses the type, so checks on the exception type
// call indexVcfFile directly.
std::string errorOf(const std::string& in, const char* out = nullptr) {
  try {
    indexVcfFile(in.c_str(), out);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(VcfIndexerTest, IndexesPlainFileInPlace) {
  TempDir dir;
  std::string path = dir.file("a.vcf");
  vcftest::writeText(path, kHeader +
                               "chr1\t100\t.\tA\tC\t.\t.\t.\n"
                               "chr1\t100\t.\tA\t<NON_REF>\t.\t.\tEND=250\n"
                               "chr1\t120\t.\tA\tC\t.\t.\tXEND=900\n"
                               "chr1\t130\t.\tA\tC\t.\t.\tDP=3;END=400\n"
                               "chr1\t140\t.\tA\tC\t.\t.\tEND=100\n"  // end before start: not indexed
                               "chr2\t5\t.\tACGT\tA\n");              // 5 fields: no INFO
  indexVcfFile(path.c_str(), nullptr);
  EXPECT_NE(access((path + ".idx").c_str(), F_OK), -1);
  LinearIndex index(GenomeIndex::Param{});
  ASSERT_TRUE(index.load(path.c_str()));
  // The contig list is the header group of the first record's contig.
  ASSERT_EQ(index.contigs.size(), 2u);
  EXPECT_STREQ(index.contigs[0].name, "chr1");
  EXPECT_STREQ(index.contigs[1].name, "chr2");
  EXPECT_EQ(index.header.properties[0].second, "1000");
  auto* chr1 = index.contigIndex("chr1");
  ASSERT_NE(chr1, nullptr);
  if (auto* lin = dynamic_cast<LinearChrIndex*>(chr1)) {
    // Four of the five chr1 records count, as the one with END=100 at POS 140 is left out.
    EXPECT_EQ(lin->count, 4);
    // The longest record starts at POS 130, which is 129 zero-based, and ends at 400, giving 271.
    // Had XEND=900 been taken for END, the record at POS 120 would give 900 - 119 = 781 instead.
    EXPECT_EQ(lin->longestFeature, 400 - 129);
    // The first record's line starts right after the header.
    EXPECT_EQ(lin->bins.front(), static_cast<off_t>(kHeader.size()));
  }
  EXPECT_NE(index.contigIndex("chr2"), nullptr);
}

TEST(VcfIndexerTest, HeaderOnlyFileHasNoContigs) {
  TempDir dir;
  std::string path = dir.file("h.vcf");
  vcftest::writeText(path, kHeader);
  indexVcfFile(path.c_str(), nullptr);
  LinearIndex index(GenomeIndex::Param{});
  ASSERT_TRUE(index.load(path.c_str()));
  EXPECT_TRUE(index.contigs.empty());
  EXPECT_EQ(index.recordCount, 0u);
}

TEST(VcfIndexerTest, CopiesToBgzfAndIndexesTheCopy) {
  TempDir dir;
  std::string in = dir.file("in.vcf");
  std::string out = dir.file("out.vcf.gz");
  std::string body;
  // Positions run 1, 11, 21 up to 29991, so POS 15001 is the record with i = 1500. The body is
  // over 90 KB, more than one BGZF block can hold, so the copy spans several blocks.
  for (int i = 0; i < 3000; ++i) body += "chr1\t" + std::to_string(i * 10 + 1) + "\t.\tA\tG\t50\tPASS\tDP=" + std::to_string(i) + "\n";
  vcftest::writeText(in, kHeader + body);
  // An index left from an earlier output must be gone after the run, not merely ignored.
  vcftest::writeText(out + ".idx", "stale");
  indexVcfFile(in.c_str(), out.c_str());
  EXPECT_EQ(access((out + ".idx").c_str(), F_OK), -1);
  // The copy decompresses to the input, byte for byte.
  std::unique_ptr<IOHandle> gz(new GzipHandle(IOHandle::open(out.c_str(), "r"), -1));
  std::string copy;
  char buf[8192];
  int64_t n;
  while ((n = gz->read(buf, sizeof buf)) > 0) copy.append(buf, static_cast<size_t>(n));
  EXPECT_EQ(copy, kHeader + body);

  Tabix index(GenomeIndex::Param{});
  ASSERT_TRUE(index.load(out.c_str()));
  auto* ci = index.contigIndex("chr1");
  ASSERT_NE(ci, nullptr);
  std::vector<Chunk> chunks;
  // The zero-based, half-open range 15000 to 15001 covers just the base at POS 15001.
  ASSERT_TRUE(ci->query(15000, 15001, chunks));
  // Reading from the chunk start reaches the record at POS 15001.
  std::unique_ptr<IOHandle> bg(IOHandle::open_compressed(out.c_str(), "r"));
  // Chunk bounds are BGZF virtual offsets, so they are passed to a handle from open_compressed and
  // not used as plain byte positions.
  ASSERT_GE(bg->seek(chunks[0].begin, SEEK_SET), 0);
  bool seen = false;
  for (int k = 0; k < 3000 && !seen; ++k) {
    int64_t got = bg->read_until(buf, sizeof buf, '\n');
    if (got <= 0) break;
    seen = std::string(buf, static_cast<size_t>(got)).rfind("chr1\t15001\t", 0) == 0;
    // The end test comes after the match, so the record that crosses the last chunk's end is still
    // looked at.
    if (bg->seek(0, SEEK_CUR) > chunks.back().end) break;
  }
  EXPECT_TRUE(seen);
}

TEST(VcfIndexerTest, RefusesBadInput) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string body;
    std::string message;
  };
  // Messages are matched as substrings. The last case has no final newline, and its line is over
  // 3000 characters long.
  const Case cases[] = {
      {"unsorted", "chr1\t100\t.\tA\tC\nchr1\t50\t.\tA\tC\n", "is not sorted at line 7 (chr1:50)"},
      {"contig comes back", "chr1\t100\t.\tA\tC\nchr2\t5\t.\tA\tC\nchr1\t200\t.\tA\tC\n",
       "is not sorted at line 8 (chr1:200)"},
      {"too few fields", "chr1\t100\t.\n", "Too few fields at line 6"},
      {"bad position", "chr1\tabc\t.\tA\tC\n", "Invalid position abc at line 6"},
      {"negative position", "chr1\t-1\t.\tA\tC\n", "Invalid position -1 at line 6"},
      {"long last line cut", "chr1\t100\t.\tA\tC\t.\t.\t" + std::string(3000, 'x'), "Truncated file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.file("bad.vcf");
    vcftest::writeText(path, kHeader + c.body);
    std::string err = errorOf(path);
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    // Only the sorting messages are also required to name the input file.
    if (c.message.find("sorted") != std::string::npos) {
      EXPECT_NE(err.find(path), std::string::npos) << err;
    }
    // The same body must fail with the same message when a compressed copy is asked for.
    std::string gzErr = errorOf(path, dir.file("bad.vcf.gz").c_str());
    EXPECT_NE(gzErr.find(c.message), std::string::npos) << gzErr;
  }
  EXPECT_NE(errorOf(dir.file("missing.vcf")).find("Failed to open file"), std::string::npos);
  // This test never writes a.vcf, so the expected message also shows that an output that can't be
  // created is reported ahead of the missing input.
  EXPECT_NE(errorOf(dir.file("a.vcf"), dir.file("no/such/dir.vcf").c_str()).find("Failed to create file"),
            std::string::npos);
  // "-" is refused as input, as output and as both.
  EXPECT_THROW(indexVcfFile("-", nullptr), std::invalid_argument);
  EXPECT_THROW(indexVcfFile("-", "-"), std::invalid_argument);
  EXPECT_THROW(indexVcfFile(dir.file("a.vcf").c_str(), "-"), std::invalid_argument);
}

TEST(VcfIndexerTest, TabixRefusesHugePositions) {
  TempDir dir;
  std::string path = dir.file("big.vcf");
  // The position is 2^29 + 1, one past the tabix limit of 2^29 = 536870912. The search below looks
  // for the limit, which the position's own digits can't match.
  vcftest::writeText(path, kHeader + "chr1\t536870913\t.\tA\tC\n");
  std::string err = errorOf(path, dir.file("big.vcf.gz").c_str());
  EXPECT_NE(err.find("536870912"), std::string::npos) << err;
  // The linear index has no such limit.
  EXPECT_EQ(errorOf(path), "");
}

}  // namespace
}  // namespace galvorin
