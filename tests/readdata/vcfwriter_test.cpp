/*
 * Checks that VCF and gVCF output built from separately written pieces equals what one writer
 * would print, and that the index saved with it answers region queries correctly. A main writer is
 * opened, its clones write temporary files, and each temporary file yields a Result that the main
 * writer merges in genome order. Expected text comes from a simulated genome or from hand-made
 * lines, and index answers are compared with a plain scan of the output. The remaining cases cover
 * whole-file merges, pieces without records and the exact error messages.
 */
#include "readdata/vcfwriter.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <stdexcept>

#include "readdata/gvcfwriter.h"
#include "readdata/iohandle.h"
#include "readdata/vcfcache.h"
#include "readdata/vcfheader.h"
#include "vcf_test_util.h"
#include "vcfio_sim.h"

namespace galvorin {
namespace {

using vcftest::TempDir;
using namespace vcfsim;

// The flag decides whether a contig piece without records stays in the saved index. Loading code
// passes a default Param instead, as it reads an index that already exists.
GenomeIndex::Param param(bool partial = false) {
  GenomeIndex::Param p;
  p.format = "vcf";
  p.partial = partial;
  return p;
}

// Returns an empty string when nothing is thrown, so comparing the result with a message also
// fails if the expected error never happens. An exception not derived from std::exception passes
// through to the test framework.
std::string errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// Variant lines of the genome, as a single writer prints them.
std::string expectedVariantText(const std::vector<SimContig>& genome) {
  std::string text;
  for (const SimContig& c : genome)
    for (size_t p = 0; p < c.sites.size(); ++p) {
      const Site& s = c.sites[p];
      if (!s.variant) continue;
      std::string ref;
      // REF is spelled from the bases of the following sites, so a variant's span has to end
      // inside its contig.
      for (int k = 0; k < s.refLength; ++k) ref += c.sites[p + static_cast<size_t>(k)].base;
      // Sites are counted from 0 and POS from 1. A variant at p = 9 on chr1 with refLength 2,
      // bases AC and dp 30 prints POS 10, REF AC, DP=30 and the sample 0/1:30.
      text += c.name + "\t" + std::to_string(p + 1) + "\t.\t" + ref + "\tT\t50.00\t.\tDP=" + std::to_string(s.dp) +
              "\tGT:DP\t0/1:" + std::to_string(s.dp) + "\n";
    }
  return text;
}

// Every window's events equal the lines that overlap it.
void expectIndexAnswers(const std::string& path, const std::vector<SimContig>& genome, uint32_t seed) {
  // The expected answer comes from a linear scan of the decompressed text, which does not depend
  // on the index. Starts are compared as ordered vectors, so a missing, repeated or misplaced
  // event fails.
  std::vector<std::string> lines = dataLines(readDecompressed(path));
  VCFCache cache(path.c_str(), GenomeIndex::Param());
  std::mt19937 rng(seed);
  for (int w = 0; w < 200; ++w) {
    const SimContig& c = genome[rng() % genome.size()];
    // The modulo needs a contig with at least one site. The window is 1 to 3000 bases long and may
    // run past the contig's end, which tests queries beyond the last record.
    uint32_t a = rng() % static_cast<uint32_t>(c.sites.size());
    uint32_t b = a + 1 + rng() % 3000;
    cache.setContig(c.name.c_str());
    cache.fetch(a, b);
    std::vector<const VCFCache::Event*> events;
    cache.getEvents(a, b, events);
    std::vector<long> got, want;
    for (const auto* e : events) got.push_back(e->start);
    for (const std::string& l : lines) {
      // Including the tab in the comparison keeps chr1 from matching a name such as chr10.
      if (l.compare(0, c.name.size() + 1, c.name + "\t") != 0) continue;
      auto [s, e] = span(l);
      // Both spans are half-open. For the window [5, 10) a record [9, 12) counts, while [4, 5) and
      // [10, 11) do not.
      if (e > static_cast<long>(a) && s < static_cast<long>(b)) want.push_back(s);
    }
    ASSERT_EQ(got, want) << path << " " << c.name << ":" << a << "-" << b;
  }
}

// One way to split the same genome. The file name picks the output kind by its extension and also
// becomes the test's name; shardSize 0 is used with a single clone.
struct JoinCase {
  const char* file;
  int clones;
  int shardSize;
};

class VCFWriterJoin : public ::testing::TestWithParam<JoinCase> {};

// Joins shards written by several clones and expects the text of a header followed by the variant
// lines in genome order. The same expected text serves the plain and compressed cases because the
// comparison is made after decompression.
TEST_P(VCFWriterJoin, ShardClonesJoinToSingleWriterOutput) {
  const JoinCase& tc = GetParam();
  TempDir dir;
  auto genome = makeGenome(7, {{"chr1", 60000}, {"chr2", 25000}, {"chrEmpty", 3000}}, 0.03);
  // Contig 2 is chrEmpty. Its sites remain, so it is still sharded and passed to makeHeader, but
  // it yields no variant lines.
  for (auto& s : genome[2].sites) s.variant = false;
  VCFHeader header = makeHeader(genome, {"S1"});
  std::string out = dir.file(tc.file);
  GVCFWriter main("Join", param());
  writeSharded(main, genome, cut(genome, tc.shardSize), tc.clones, dir.path(), false, out, header);

  std::string headerText;
  {
    // The expected header is produced by a separate writer in its own file, since
    // expectedVariantText covers data lines alone.
    std::string h = dir.file(std::string("h_") + tc.file);
    VCFWriter hw("Join", param());
    hw.open(h.c_str());
    hw.writeHeader(header);
    hw.close();
    headerText = readDecompressed(h);
  }
  EXPECT_EQ(readDecompressed(out), headerText + expectedVariantText(genome)) << tc.file;
  expectIndexAnswers(out, genome, 11);

  // The contig without records is not in the index.
  std::unique_ptr<GenomeIndex> idx(GenomeIndex::create(out.c_str(), GenomeIndex::Param()));
  ASSERT_TRUE(idx->load(out.c_str()));
  EXPECT_FALSE(idx->hasPiece("chrEmpty"));
  EXPECT_TRUE(idx->hasPiece("chr2"));
}

// The sizes 997 and 53 divide none of the contig lengths, so shards of those sizes cannot tile a
// contig evenly.
INSTANTIATE_TEST_SUITE_P(Kinds, VCFWriterJoin,
                         ::testing::Values(JoinCase{"one.vcf", 1, 0}, JoinCase{"many.vcf", 37, 997},
                                           JoinCase{"one.vcf.gz", 1, 0}, JoinCase{"many.vcf.gz", 37, 997},
                                           JoinCase{"tiny.vcf.gz", 37, 53}),
                         [](const auto& info) {
                           // GoogleTest does not accept dots in parameter names, so many.vcf.gz
                           // becomes many_vcf_gz.
                           std::string n = info.param.file;
                           for (char& ch : n)
                             if (ch == '.') ch = '_';
                           return n;
                         });

// A temporary file written by a clone with hand-made lines.
std::unique_ptr<VCFWriter::Result> shardFile(VCFWriter& clone, const std::string& tmp, const char* contig,
                                             const std::vector<std::string>& lines) {
  // The call order matters: open, beginContig, then the line bytes before their indexRecord, then
  // endContig to fill the Result, and close last. Lines are written as given and must carry their
  // own newline. An empty list gives a piece with no records, which the merge tests use.
  clone.open(tmp.c_str());
  clone.beginContig(contig);
  for (const std::string& l : lines) {
    clone.output()->write(l.data(), l.size());
    auto [s, e] = span(l);
    clone.indexRecord(static_cast<uint32_t>(s), static_cast<uint32_t>(e));
  }
  auto r = std::make_unique<VCFWriter::Result>();
  clone.endContig(r.get());
  clone.close();
  return r;
}

// Merges three pieces of which the middle one, chr2, has no lines. The text must be the same in
// both modes, while the index lists chr2 only when partial is set.
TEST(VCFWriterTest, EmptyPiecesStartContigsButCopyNothingAndPartialKeepsThem) {
  TempDir dir;
  for (bool partial : {false, true}) {
    std::string out = dir.file(partial ? "p.vcf" : "n.vcf");
    VCFWriter main("W", param(partial));
    main.open(out.c_str());
    // One clone serves the three files in turn, so this also checks that a clone can be reopened
    // after close.
    std::unique_ptr<VCFWriter> clone(main.clone());
    EXPECT_TRUE(clone->isShard());
    auto a = shardFile(*clone, dir.file("a"), "chr1", {"chr1\t5\t.\tA\tC\t.\t.\t.\n"});
    main.mergeFile(a.get(), dir.file("a").c_str());
    auto b = shardFile(*clone, dir.file("b"), "chr2", {});
    main.mergeFile(b.get(), dir.file("b").c_str());
    auto c = shardFile(*clone, dir.file("c"), "chr3", {"chr3\t9\t.\tAC\tC\t.\t.\t.\n"});
    main.mergeFile(c.get(), dir.file("c").c_str());
    main.close();
    EXPECT_EQ(vcftest::readText(out), "chr1\t5\t.\tA\tC\t.\t.\t.\nchr3\t9\t.\tAC\tC\t.\t.\t.\n");
    std::unique_ptr<GenomeIndex> idx(GenomeIndex::create(out.c_str(), GenomeIndex::Param()));
    ASSERT_TRUE(idx->load(out.c_str()));
    EXPECT_EQ(idx->hasPiece("chr2"), partial);
    // The empty piece adds nothing to the count, whether or not it is kept.
    EXPECT_EQ(idx->recordCount, 2u);
  }
}

TEST(VCFWriterTest, MergeOfWholeFilesCopiesHeaderOnceAndSkipsEmptyFiles) {
  TempDir dir;
  const std::string header = "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
  // Writes a plain VCF and builds its index by hand, tracking byte offsets, because merge loads an
  // index for its input.
  auto indexed = [&](const std::string& name, const std::string& body) {
    std::string p = dir.file(name);
    vcftest::writeText(p, header + body);
    std::unique_ptr<GenomeIndex> idx(GenomeIndex::createForWriting(p.c_str(), param()));
    // Data begins right after the header. Here the header is 60 bytes and each line of p1 is 19,
    // so its piece starts at 60 and its records are added with offsets 79 and 98.
    off_t off = static_cast<off_t>(header.size());
    std::unique_ptr<GenomeIndex::ContigIndex> piece;
    for (const std::string& l : dataLines(body)) {
      std::string chrom = l.substr(0, l.find('\t'));
      // A change of contig closes the current piece and starts another, so lines of one contig
      // must be adjacent. finish comes before the piece is handed over, and release gives up the
      // local ownership.
      if (!piece || piece->name != chrom) {
        if (piece) {
          piece->finish();
          idx->addContigIndex(piece.release());
        }
        piece.reset(idx->newContigIndex(chrom.c_str()));
        piece->setStart(off);
      }
      // The offset moves past the line and its newline first, so add receives the position where
      // the record ends.
      off += static_cast<off_t>(l.size() + 1);
      auto [s, e] = span(l);
      piece->add(static_cast<uint32_t>(s), static_cast<uint32_t>(e), off);
    }
    // The last piece has no later contig change to close it. With an empty body there is no piece
    // at all, and an index without contigs is saved.
    if (piece) {
      piece->finish();
      idx->addContigIndex(piece.release());
    }
    EXPECT_TRUE(idx->save(p.c_str()));
    return p;
  };
  std::string empty = indexed("empty.vcf", "");
  std::string p1 = indexed("p1.vcf", "chr1\t1\t.\tA\tC\t.\t.\t.\nchr1\t7\t.\tA\tC\t.\t.\t.\n");
  std::string p2 = indexed("p2.vcf", "chr1\t9\t.\tA\tC\t.\t.\t.\nchr2\t3\t.\tG\tC\t.\t.\t.\n");

  std::string out = dir.file("out.vcf");
  VCFWriter main("W", param());
  main.open(out.c_str());
  main.merge(empty.c_str());  // nothing, not even the header
  // Seeking by zero from the current position just reports it, which shows that no byte was
  // written.
  EXPECT_EQ(main.output()->seek(0, SEEK_CUR), 0);
  main.merge(p1.c_str());
  main.merge(p2.c_str());  // no second header
  main.close();
  EXPECT_EQ(vcftest::readText(out), header +
                                        "chr1\t1\t.\tA\tC\t.\t.\t.\nchr1\t7\t.\tA\tC\t.\t.\t.\n"
                                        "chr1\t9\t.\tA\tC\t.\t.\t.\nchr2\t3\t.\tG\tC\t.\t.\t.\n");
  VCFCache cache(out.c_str(), GenomeIndex::Param());
  cache.setContig("chr1");
  // POS 7 and 9 start at 6 and 8 and fall in [5, 10), while POS 1 starts at 0 and does not. The
  // two hits come from different inputs, so the joined index must cover both.
  cache.fetch(5, 10);
  std::vector<const VCFCache::Event*> ev;
  cache.getEvents(5, 10, ev);
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0]->start, 6);
  EXPECT_EQ(ev[1]->start, 8);

  VCFWriter bad("W", param());
  bad.open(dir.file("bad.vcf").c_str());
  // A missing input is reported as an index that failed to load, so that is the message to expect
  // here.
  EXPECT_EQ(errorOf([&] { bad.merge(dir.file("missing.vcf").c_str()); }),
            "Error: W: Failed to load index for file " + dir.file("missing.vcf") + "\n");
}

TEST(VCFWriterTest, ErrorsNameTheWriterAndFile) {
  TempDir dir;
  // Closing a writer that was never opened does nothing.
  VCFWriter idle("W", param());
  EXPECT_NO_THROW(idle.close());

  EXPECT_EQ(errorOf([&] {
              VCFWriter w("W", param());
              w.open((dir.path() + "/no/such/dir/out.vcf").c_str());
            }),
            "Error: W: Failed to open output file " + dir.path() + "/no/such/dir/out.vcf\n");

  // A BGZF output cannot block-copy a plain temporary file.
  {
    VCFWriter gz("W", param());
    gz.open(dir.file("o.vcf.gz").c_str());
    VCFWriter plainMain("W", param());
    plainMain.open(dir.file("plain.vcf").c_str());
    std::unique_ptr<VCFWriter> plainClone(plainMain.clone());
    // The Result and its file are valid in themselves; the mismatch is between the plain file and
    // the compressed output.
    auto r = shardFile(*plainClone, dir.file("t"), "chr1", {"chr1\t5\t.\tA\tC\t.\t.\t.\n"});
    std::unique_ptr<IOHandle> plainIn(IOHandle::open(dir.file("t").c_str(), "r"));
    EXPECT_EQ(errorOf([&] { gz.merge(r.get(), plainIn.get()); }), "Error: W: Incompatible temp file format\n");
    // The file does not exist, so the open error is expected rather than the format error above.
    EXPECT_EQ(errorOf([&] { gz.mergeFile(r.get(), dir.file("gone").c_str()); }),
              "Error: W: Failed to open temp file " + dir.file("gone") + ", No such file or directory\n");
  }
  // A temporary file shorter than its piece is a read failure, not a short copy.
  {
    VCFWriter main("W", param());
    main.open(dir.file("o2.vcf").c_str());
    std::unique_ptr<VCFWriter> clone(main.clone());
    auto r = shardFile(*clone, dir.file("t2"), "chr1", {"chr1\t5\t.\tA\tC\t.\t.\t.\n", "chr1\t6\t.\tA\tC\t.\t.\t.\n"});
    // The Result still describes two lines of 19 bytes, 38 in total, but the file is replaced by
    // one holding the first 19.
    vcftest::writeText(dir.file("t2"), "chr1\t5\t.\tA\tC\t.\t.\t.\n");
    EXPECT_EQ(errorOf([&] { main.mergeFile(r.get(), dir.file("t2").c_str()); }),
              "Error: W: Failed to read from temp file, truncated\n");
  }
}

// ------------------------------------------------------------------ gVCF

std::vector<SimShard> cutOutsideVariants(const std::vector<SimContig>& genome, uint32_t seed, int pieces) {
  // Turns random cuts into shards that do not split a variant. Moving one end shifts the start of
  // the next shard, so the shards still follow on from one another within a contig.
  std::vector<SimShard> raw = cutRandom(genome, seed, pieces), out;
  for (const SimShard& s : raw) {
    const SimContig& c = genome[s.contig];
    // Move a cut out of a variant's REF span so no call straddles it.
    int start = s.start;
    if (!out.empty() && out.back().contig == s.contig) start = out.back().end;
    int end = s.end;
    // Looking back 4 positions is enough for REF spans of up to 5 bases. The loop rereads end, so
    // an extended shard is scanned further: with end 100, a variant at 98 of length 4 moves end to
    // 102, and 99 to 101 are then checked too.
    for (int p = std::max(0, end - 4); p < end; ++p)
      if (c.sites[static_cast<size_t>(p)].variant && p + c.sites[static_cast<size_t>(p)].refLength > end)
        end = p + c.sites[static_cast<size_t>(p)].refLength;
    // A shard swallowed by the extension of the one before it is dropped, which happens often with
    // one-base shards.
    if (end <= start) continue;
    out.push_back({s.contig, start, end});
  }
  return out;
}

// Requires the records of each contig to tile it from 0 to its last site in ascending order. An
// unseen contig starts at 0 in the map, so a late first record or a contig without lines fails as
// well.
void expectCoveredOnce(const std::string& text, const std::vector<SimContig>& genome) {
  std::map<std::string, long> next;
  for (const std::string& l : dataLines(text)) {
    std::string chrom = l.substr(0, l.find('\t'));
    auto [s, e] = span(l);
    ASSERT_EQ(s, next[chrom]) << "gap or overlap before " << l;
    ASSERT_GT(e, s) << l;
    next[chrom] = e;
  }
  for (const SimContig& c : genome) EXPECT_EQ(next[c.name], static_cast<long>(c.sites.size())) << c.name;
}

class GVCFWriterJoin : public ::testing::TestWithParam<const char*> {};

// Writes the genome unsharded, then repeats it with different random cuts and expects identical
// text. Blocks split by a cut therefore have to be rejoined by the merge.
TEST_P(GVCFWriterJoin, RandomCutsRejoinToTheUnshardedOutput) {
  TempDir dir;
  auto genome = makeGenome(21, {{"chr1", 30000}, {"chr2", 12000}});
  VCFHeader header = makeHeader(genome, {"S1"});
  std::string ext = GetParam();
  std::string whole = dir.file("whole" + ext);
  {
    GVCFWriter w("G", param());
    writeSharded(w, genome, cut(genome, 0), 1, dir.path(), true, whole, header);
  }
  std::string wholeText = readDecompressed(whole);
  // Coverage is checked once on the unsharded text; the equality checks below carry it over to the
  // sharded files.
  expectCoveredOnce(wholeText, genome);
  for (uint32_t seed : {1u, 2u, 3u}) {
    std::string part = dir.file("cut" + std::to_string(seed) + ext);
    GVCFWriter w("G", param());
    writeSharded(w, genome, cutOutsideVariants(genome, seed, 60), 5, dir.path(), true, part, header);
    ASSERT_EQ(readDecompressed(part), wholeText) << "seed " << seed;
  }
  // Shards of one base: every block is cut at every position.
  std::string fine = dir.file("fine" + ext);
  GVCFWriter w("G", param());
  auto small = makeGenome(5, {{"chrS", 700}});
  VCFHeader sh = makeHeader(small, {"S1"});
  std::string smallWhole = dir.file("smallwhole" + ext);
  {
    GVCFWriter w0("G", param());
    writeSharded(w0, small, cut(small, 0), 1, dir.path(), true, smallWhole, sh);
  }
  writeSharded(w, small, cutOutsideVariants(small, 9, 699), 3, dir.path(), true, fine, sh);
  EXPECT_EQ(readDecompressed(fine), readDecompressed(smallWhole));
  expectIndexAnswers(whole, genome, 3);
}

// ".g.vcf" has six characters, so index 6 reads the terminating null and gives "plain"; in
// ".g.vcf.gz" it is a dot and gives "bgzf".
INSTANTIATE_TEST_SUITE_P(Kinds, GVCFWriterJoin, ::testing::Values(".g.vcf", ".g.vcf.gz"),
                         [](const auto& info) { return std::string(info.param)[6] ? "bgzf" : "plain"; });

}  // namespace
}  // namespace galvorin
