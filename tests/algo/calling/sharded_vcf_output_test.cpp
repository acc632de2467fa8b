/*
 * Feeds four shards to one sharded VCF output, two of them without records, for plain and for gzip
 * output. Each shard goes through begin, an optional write, end, which fills in a file
 * description, and append, which takes that file into the output; close comes last. The directory
 * is scanned between the steps, and finally the text and the reloaded index must show just the two
 * records.
 */
#include "algo/calling/sharded_vcf_output.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

#include "readdata/reference/locus.h"
#include "readdata/stream/io_handle.h"
#include "readdata/vcf/genome_index.h"
#include "readdata/vcf/vcf_header.h"
#include "support/vcf_test_util.h"

namespace galvorin {
namespace {

using vcftest::TempDir;

// The shard files under `dir`, wherever the output put its shard directory.
size_t shardFiles(const std::string& dir, const std::string& base) {
  // The underscore after the base name keeps the output itself out of the count: "o.vcf_..." is
  // counted, "o.vcf" is not.
  size_t n = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    n += e.is_regular_file() && e.path().filename().string().rfind(base + "_", 0) == 0;
  return n;
}

std::string dataLines(const std::string& text) {
  std::istringstream in(text);
  std::string line, out;
  while (std::getline(in, line))
    if (!line.empty() && line[0] != '#') out += line + "\n";
  return out;
}

// A shard with nothing to rewrite (a contig or stretch without records) makes no file,
// and the output and its index come out as if it had written an empty one.
TEST(ShardedVcfOutputTest, AShardWithoutRecordsMakesNoFile) {
  TempDir dir;
  for (std::string ext : {".vcf", ".vcf.gz"}) {
    SCOPED_TRACE(ext);
    const std::string out = dir.file("o" + ext);
    VCFHeader header;
    header.addOther("fileformat", "VCFv4.2");
    ShardedVcfOutput output;
    output.open(nullptr, "T", out, header);
    ShardedVcfOutput::Shard shard(output);
    const struct {
      const char* contig;
      const char* line;  // null: the shard writes nothing
      uint32_t start, end;
    } shards[] = {{"chr1", "chr1\t5\t.\tA\tC\t.\t.\t.\n", 4, 5},
                  {"chr2", nullptr, 0, 0},
                  {"chr2", nullptr, 0, 0},
                  {"chr3", "chr3\t9\t.\tAC\tC\t.\t.\t.\n", 8, 10}};
    int32_t seq = 0;
    for (const auto& s : shards) {
      SCOPED_TRACE(s.contig);
      Shard where;
      where.contig = s.contig;
      where.seq = seq++;
      shard.begin(where);
      if (s.line) {
        IOHandle* o = shard.output();
        // The guard takes a zero-based, half-open span: POS 9 with REF AC is 8 to 10. It is made
        // before the write and ends after it, with the block, so it encloses the record.
        VCFWriter::IndexGuard guard(shard.writer(), s.start, s.end);
        o->write(s.line, std::strlen(s.line));
      }
      // The file appears with the first write, not with begin, so a silent shard shows none even
      // while it is open.
      EXPECT_EQ(shardFiles(dir.path(), "o" + ext), s.line ? 1u : 0u);
      ShardedVcfOutput::File file;
      shard.end(file);
      EXPECT_EQ(file.path.empty(), s.line == nullptr);
      output.append(file);
      // Append leaves no shard file behind, so the count for the next shard starts from zero.
      EXPECT_EQ(shardFiles(dir.path(), "o" + ext), 0u);
    }
    output.close();
    const std::string text = ext == ".vcf" ? vcftest::readText(out) : vcftest::run("gzip -dc " + out);
    EXPECT_EQ(dataLines(text), std::string(shards[0].line) + shards[3].line);
    std::unique_ptr<GenomeIndex> idx(GenomeIndex::create(out.c_str(), GenomeIndex::Param()));
    ASSERT_TRUE(idx->load(out.c_str()));
    EXPECT_EQ(idx->recordCount, 2u);
    EXPECT_FALSE(idx->hasPiece("chr2"));
    EXPECT_TRUE(idx->hasPiece("chr3"));
  }
}

}  // namespace
}  // namespace galvorin
