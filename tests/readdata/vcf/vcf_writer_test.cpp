/*
 * Checks that shards written by clones and merged in order give the text and index that one writer
 * would have produced, for plain and BGZF outputs. A clone writes a shard to a temporary file and
 * returns its index piece in a Result; the main writer copies the bytes and joins the piece to its
 * own index. For gVCF the Result also carries the blocks at the shard's two edges, which are
 * joined, cut or extended against their neighbours. Partial outputs keep such edge blocks as #FGQB
 * lines until merge() joins the parts. Most expectations come from simulated genomes, the edge
 * cases from hand-made lines.
 */
#include "readdata/vcf/vcf_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>

#include "readdata/stream/io_handle.h"
#include "readdata/vcf/gvcf_writer.h"
#include "readdata/vcf/vcf_cache.h"
#include "readdata/vcf/vcf_header.h"
#include "support/error_text.h"
#include "support/vcf_io_sim.h"
#include "support/vcf_test_util.h"

namespace galvorin {
namespace {

using vcftest::TempDir;
using namespace vcfsim;

// With partial set, the output is one part of a larger run: contigs without records stay in its
// index, and gVCF edge blocks are kept as temporary lines.
GenomeIndex::Param param(bool partial = false) {
  GenomeIndex::Param p;
  p.format = "vcf";
  p.partial = partial;
  return p;
}

using testing_support::errorOf;

// Variant lines of the genome, as a single writer prints them.
std::string expectedVariantText(const std::vector<SimContig>& genome) {
  std::string text;
  for (const SimContig& c : genome)
    for (size_t p = 0; p < c.sites.size(); ++p) {
      const Site& s = c.sites[p];
      if (!s.variant) continue;
      std::string ref;
      // REF is spelled from the bases of the refLength sites starting at p, so a deletion shows
      // the whole stretch it covers.
      for (int k = 0; k < s.refLength; ++k) ref += c.sites[p + static_cast<size_t>(k)].base;
      text += c.name + "\t" + std::to_string(p + 1) + "\t.\t" + ref + "\tT\t50.00\t.\tDP=" + std::to_string(s.dp) +
              "\tGT:DP\t0/1:" + std::to_string(s.dp) + "\n";
    }
  return text;
}

// Every window's events equal the lines that overlap it.
void expectIndexAnswers(const std::string& path, const std::vector<SimContig>& genome, uint32_t seed) {
  // The answer is worked out a second time by scanning all data lines, independent of the index.
  // The fixed seed makes a failing window repeatable.
  std::vector<std::string> lines = dataLines(readDecompressed(path));
  VCFCache cache(path.c_str(), GenomeIndex::Param());
  std::mt19937 rng(seed);
  for (int w = 0; w < 200; ++w) {
    const SimContig& c = genome[rng() % genome.size()];
    uint32_t a = rng() % static_cast<uint32_t>(c.sites.size());
    // The window is half-open, 1 to 3000 bases long, and may run past the contig's end.
    uint32_t b = a + 1 + rng() % 3000;
    cache.setContig(c.name.c_str());
    cache.fetch(a, b);
    std::vector<const VCFCache::Event*> events;
    cache.getEvents(a, b, events);
    std::vector<long> got, want;
    for (const auto* e : events) got.push_back(e->start);
    for (const std::string& l : lines) {
      // The tab belongs to the compared prefix; without it, chr1 would also match a name such as
      // chr10.
      if (l.compare(0, c.name.size() + 1, c.name + "\t") != 0) continue;
      auto [s, e] = span(l);
      // Half-open overlap: a record that ends at a, or starts at b, is outside the window. Starts
      // are collected in file order, so the order of the events is checked too.
      if (e > static_cast<long>(a) && s < static_cast<long>(b)) want.push_back(s);
    }
    ASSERT_EQ(got, want) << path << " " << c.name << ":" << a << "-" << b;
  }
}

// One way of cutting and writing the genome. The extension of the file name selects plain or BGZF
// output, and a shardSize of 0 stands for the uncut run.
struct JoinCase {
  const char* file;
  int clones;
  int shardSize;
};

class VCFWriterJoin : public ::testing::TestWithParam<JoinCase> {};

TEST_P(VCFWriterJoin, ShardClonesJoinToSingleWriterOutput) {
  const JoinCase& tc = GetParam();
  TempDir dir;
  auto genome = makeGenome(7, {{"chr1", 60000}, {"chr2", 25000}, {"chrEmpty", 3000}}, 0.03);
  // Leaves chrEmpty in the header and among the shards but without a single record, for the index
  // check at the end.
  for (auto& s : genome[2].sites) s.variant = false;
  VCFHeader header = makeHeader(genome, {"S1"});
  std::string out = dir.file(tc.file);
  GVCFWriter main("Join", param());
  writeSharded(main, genome, cut(genome, tc.shardSize), tc.clones, dir.path(), false, out, header);

  std::string headerText;
  {
    // The header is written alone by a writer of the same name and file kind, so the comparison
    // below covers the whole output and not just its records.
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

// GoogleTest allows no dots in test names, so one.vcf.gz becomes one_vcf_gz.
INSTANTIATE_TEST_SUITE_P(Kinds, VCFWriterJoin,
                         ::testing::Values(JoinCase{"one.vcf", 1, 0}, JoinCase{"many.vcf", 37, 997},
                                           JoinCase{"one.vcf.gz", 1, 0}, JoinCase{"many.vcf.gz", 37, 997},
                                           JoinCase{"tiny.vcf.gz", 37, 301}),
                         [](const auto& info) {
                           std::string n = info.param.file;
                           for (char& ch : n)
                             if (ch == '.') ch = '_';
                           return n;
                         });

// A temporary file written by a clone with hand-made lines.
std::unique_ptr<VCFWriter::Result> shardFile(VCFWriter& clone, const std::string& tmp, const char* contig,
                                             const std::vector<std::string>& lines) {
  // The clone can be used again: each call opens it anew, and it must be closed before the file is
  // merged. The lines are data lines without a header, and an empty list still gives a piece that
  // names the contig.
  clone.open(tmp.c_str());
  clone.beginContig(contig);
  for (const std::string& l : lines) {
    clone.output()->write(l.data(), l.size());
    auto [s, e] = span(l);
    // The record is indexed after its bytes are written, with the zero-based half-open span of the
    // line.
    clone.indexRecord(static_cast<uint32_t>(s), static_cast<uint32_t>(e));
  }
  auto r = std::make_unique<VCFWriter::Result>();
  clone.endContig(r.get());
  clone.close();
  return r;
}

// chr2 has a piece without records between two contigs that have some. It adds no bytes to the
// output in either mode, but a partial output must still list the contig in its index, while a
// normal one leaves it out.
TEST(VCFWriterTest, EmptyPiecesStartContigsButCopyNothingAndPartialKeepsThem) {
  TempDir dir;
  for (bool partial : {false, true}) {
    std::string out = dir.file(partial ? "p.vcf" : "n.vcf");
    VCFWriter main("W", param(partial));
    main.open(out.c_str());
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
    EXPECT_EQ(idx->recordCount, 2u);
  }
}

// A shard that wrote no line makes no file: its piece, merged without one, must end
// and start contigs exactly as an empty file's piece does, in every kind of output.
TEST(VCFWriterTest, AShardWithoutAFileMergesLikeAnEmptyOne) {
  TempDir dir;
  for (std::string ext : {".vcf", ".vcf.gz"})
    for (bool partial : {false, true}) {
      // Slot 0 holds the output merged without files and slot 1 the one merged from empty files;
      // the two must be equal byte for byte.
      std::string outputs[2];
      for (int withFile = 0; withFile < 2; ++withFile) {
        const std::string out = dir.file(std::to_string(withFile) + (partial ? "p" : "n") + ext);
        VCFWriter main("W", param(partial));
        main.open(out.c_str());
        std::unique_ptr<VCFWriter> clone(main.clone());
        auto a = shardFile(*clone, dir.file("a" + ext), "chr1", {"chr1\t5\t.\tA\tC\t.\t.\t.\n"});
        main.mergeFile(a.get(), dir.file("a" + ext).c_str());
        // The first empty piece continues chr1, which the output is already in, and the second
        // starts chr2, so both the staying and the changing of contig are covered.
        for (const char* contig : {"chr1", "chr2"}) {
          if (withFile) {
            auto e = shardFile(*clone, dir.file("e" + ext), contig, {});
            main.mergeFile(e.get(), dir.file("e" + ext).c_str());
          } else {
            // The clone is never opened here: beginContig, endContig and close must work without a
            // file, and the empty name tells mergeFile that there is nothing to copy.
            clone->beginContig(contig);
            VCFWriter::Result e;
            clone->endContig(&e);
            clone->close();
            main.mergeFile(&e, "");
          }
        }
        auto c = shardFile(*clone, dir.file("c" + ext), "chr3", {"chr3\t9\t.\tAC\tC\t.\t.\t.\n"});
        main.mergeFile(c.get(), dir.file("c" + ext).c_str());
        main.close();
        outputs[withFile] = vcftest::readText(out);
        std::unique_ptr<GenomeIndex> idx(GenomeIndex::create(out.c_str(), GenomeIndex::Param()));
        ASSERT_TRUE(idx->load(out.c_str())) << out;
        EXPECT_EQ(idx->hasPiece("chr2"), partial) << out;
        EXPECT_EQ(idx->recordCount, 2u) << out;
      }
      EXPECT_EQ(outputs[0], outputs[1]) << ext << (partial ? " partial" : "");
    }
  // Records indexed without a file to copy them from are a fault of the caller.
  VCFWriter main("W", param());
  main.open(dir.file("f.vcf").c_str());
  std::unique_ptr<VCFWriter> clone(main.clone());
  auto a = shardFile(*clone, dir.file("a.vcf"), "chr1", {"chr1\t5\t.\tA\tC\t.\t.\t.\n"});
  EXPECT_THROW(main.mergeFile(a.get(), ""), std::logic_error);
}

TEST(VCFWriterTest, MergeOfWholeFilesCopiesHeaderOnceAndSkipsEmptyFiles) {
  TempDir dir;
  const std::string header = "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
  // Builds a finished file with its index by hand, one piece for each run of lines with the same
  // contig, so that merge() is tested on input that no VCFWriter made.
  auto indexed = [&](const std::string& name, const std::string& body) {
    std::string p = dir.file(name);
    vcftest::writeText(p, header + body);
    std::unique_ptr<GenomeIndex> idx(GenomeIndex::createForWriting(p.c_str(), param()));
    off_t off = static_cast<off_t>(header.size());
    std::unique_ptr<GenomeIndex::ContigIndex> piece;
    for (const std::string& l : dataLines(body)) {
      std::string chrom = l.substr(0, l.find('\t'));
      if (!piece || piece->name != chrom) {
        // A piece must be finished before it is handed over, and release() gives up the pointer
        // because the index takes it from there.
        if (piece) {
          piece->finish();
          idx->addContigIndex(piece.release());
        }
        piece.reset(idx->newContigIndex(chrom.c_str()));
        piece->setStart(off);
      }
      off += static_cast<off_t>(l.size() + 1);
      auto [s, e] = span(l);
      piece->add(static_cast<uint32_t>(s), static_cast<uint32_t>(e), off);
    }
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
  // The output position is still 0, which leaves the header to be taken from the first file that
  // has records.
  EXPECT_EQ(main.output()->seek(0, SEEK_CUR), 0);
  main.merge(p1.c_str());
  main.merge(p2.c_str());  // no second header
  main.close();
  EXPECT_EQ(vcftest::readText(out), header +
                                        "chr1\t1\t.\tA\tC\t.\t.\t.\nchr1\t7\t.\tA\tC\t.\t.\t.\n"
                                        "chr1\t9\t.\tA\tC\t.\t.\t.\nchr2\t3\t.\tG\tC\t.\t.\t.\n");
  VCFCache cache(out.c_str(), GenomeIndex::Param());
  cache.setContig("chr1");
  // The window 5-10 holds POS 7 from p1.vcf and POS 9 from p2.vcf, so the query works only if the
  // offsets of the second file were shifted to where its bytes landed.
  cache.fetch(5, 10);
  std::vector<const VCFCache::Event*> ev;
  cache.getEvents(5, 10, ev);
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0]->start, 6);
  EXPECT_EQ(ev[1]->start, 8);

  VCFWriter bad("W", param());
  bad.open(dir.file("bad.vcf").c_str());
  // The index is loaded before any data is copied, so for a missing file the message is about the
  // index.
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
            "Error: W: Failed to open output file " + dir.path() + "/no/such/dir/out.vcf\nthe folder " + dir.path() +
                "/no/such/dir does not exist\n");

  // A BGZF output cannot block-copy a plain temporary file.
  {
    VCFWriter gz("W", param());
    gz.open(dir.file("o.vcf.gz").c_str());
    VCFWriter plainMain("W", param());
    plainMain.open(dir.file("plain.vcf").c_str());
    std::unique_ptr<VCFWriter> plainClone(plainMain.clone());
    auto r = shardFile(*plainClone, dir.file("t"), "chr1", {"chr1\t5\t.\tA\tC\t.\t.\t.\n"});
    std::unique_ptr<IOHandle> plainIn(IOHandle::open(dir.file("t").c_str(), "r"));
    EXPECT_EQ(errorOf([&] { gz.merge(r.get(), plainIn.get()); }), "Error: W: Incompatible temp file format\n");
    // The same Result is passed again after the failed merge; this time the name cannot be opened,
    // and the message adds the system's reason.
    EXPECT_EQ(errorOf([&] { gz.mergeFile(r.get(), dir.file("gone").c_str()); }),
              "Error: W: Failed to open temp file " + dir.file("gone") + ", No such file or directory\n");
  }
  // A temporary file shorter than its piece is a read failure, not a short copy.
  {
    VCFWriter main("W", param());
    main.open(dir.file("o2.vcf").c_str());
    std::unique_ptr<VCFWriter> clone(main.clone());
    // The piece describes two lines of 19 bytes, 38 in all, while the file is then rewritten with
    // just the first 19.
    auto r = shardFile(*clone, dir.file("t2"), "chr1", {"chr1\t5\t.\tA\tC\t.\t.\t.\n", "chr1\t6\t.\tA\tC\t.\t.\t.\n"});
    vcftest::writeText(dir.file("t2"), "chr1\t5\t.\tA\tC\t.\t.\t.\n");
    EXPECT_EQ(errorOf([&] { main.mergeFile(r.get(), dir.file("t2").c_str()); }),
              "Error: W: Failed to read from temp file, truncated\n");
  }
}

// A run's output (openOutput): the earlier file and its index stay until close()
// succeeds; a writer dropped unclosed leaves them and nothing else; close() replaces
// both and removes an index of the other kind.
TEST(VCFWriterTest, OutputsReplaceEarlierFilesOnlyWhenClosed) {
  for (const char* name : {"o.vcf", "o.vcf.gz"}) {
    TempDir dir;
    const std::string out = dir.file(name);
    const bool gz = std::string(name).size() > 3 && std::string(name).substr(std::string(name).size() - 3) == ".gz";
    // A BGZF output is indexed by a .tbi file and a plain one by .idx. The other kind is planted
    // as a leftover that would no longer fit the new data.
    const std::string index = out + (gz ? ".tbi" : ".idx"), other = out + (gz ? ".idx" : ".tbi");
    vcftest::writeText(out, "earlier\n");
    vcftest::writeText(index, "earlier index\n");
    vcftest::writeText(other, "stale index\n");
    VCFHeader header;
    header.addLine("contig", "chr1", "length", "1000", nullptr);
    {
      VCFWriter w("W", param());
      w.openOutput(out.c_str());
      w.writeHeader(header);
      EXPECT_EQ(vcftest::readText(out), "earlier\n") << name;
      // Dropped without close: a failed run.
    }
    EXPECT_EQ(vcftest::readText(out), "earlier\n") << name;
    EXPECT_EQ(vcftest::readText(index), "earlier index\n") << name;
    // The three files are the output and the two index files planted above; a fourth would be a
    // temporary file that the dropped writer failed to remove.
    size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) ++files, (void)e;
    EXPECT_EQ(files, 3u) << name << ": a temporary file was left";

    VCFWriter w("W", param());
    w.openOutput(out.c_str());
    w.writeHeader(header);
    w.close();
    EXPECT_NE(readDecompressed(out).find("##contig=<ID=chr1"), std::string::npos) << name;
    EXPECT_NE(vcftest::readText(index), "earlier index\n") << name;
    EXPECT_FALSE(std::filesystem::exists(other)) << name;
    files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) ++files, (void)e;
    // Only the new output and its own index may remain.
    EXPECT_EQ(files, 2u) << name;
    std::unique_ptr<GenomeIndex> loaded(GenomeIndex::create(out.c_str(), GenomeIndex::Param()));
    EXPECT_TRUE(loaded->load(out.c_str())) << name;
  }
  TempDir dir;
  EXPECT_EQ(errorOf([&] {
              VCFWriter w("W", param());
              w.openOutput((dir.path() + "/no/such/dir/out.vcf").c_str());
            }),
            "Error: W: Failed to open output file " + dir.path() + "/no/such/dir/out.vcf\nthe folder " + dir.path() +
                "/no/such/dir does not exist\n");
}

// ------------------------------------------------------------------ gVCF

void expectCoveredOnce(const std::string& text, const std::vector<SimContig>& genome) {
  // Holds the next uncovered position of a contig and starts at 0 by the map's default. A line
  // must begin exactly there, so both a gap and an overlap fail.
  std::map<std::string, long> next;
  for (const std::string& l : dataLines(text)) {
    std::string chrom = l.substr(0, l.find('\t'));
    auto [s, e] = span(l);
    ASSERT_EQ(s, next[chrom]) << "gap or overlap before " << l;
    ASSERT_GT(e, s) << l;
    next[chrom] = e;
  }
  // Coverage must also reach the contig's last base; a contig with no lines at all is still at 0
  // here and fails.
  for (const SimContig& c : genome) EXPECT_EQ(next[c.name], static_cast<long>(c.sites.size())) << c.name;
}

class GVCFWriterJoin : public ::testing::TestWithParam<const char*> {};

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
  // Texts are compared decompressed, because the borders of BGZF blocks may fall elsewhere when
  // the data is joined from shards.
  std::string wholeText = readDecompressed(whole);
  expectCoveredOnce(wholeText, genome);
  for (uint32_t seed : {1u, 2u}) {
    std::string part = dir.file("cut" + std::to_string(seed) + ext);
    GVCFWriter w("G", param());
    writeSharded(w, genome, cutOutsideVariants(genome, seed, 60), 5, dir.path(), true, part, header);
    ASSERT_EQ(readDecompressed(part), wholeText) << "seed " << seed;
  }
  // Shards of one base: every block is cut at every position.
  std::string fine = dir.file("fine" + ext);
  GVCFWriter w("G", param());
  auto small = makeGenome(5, {{"chrS", 300}});
  VCFHeader sh = makeHeader(small, {"S1"});
  std::string smallWhole = dir.file("smallwhole" + ext);
  {
    GVCFWriter w0("G", param());
    writeSharded(w0, small, cut(small, 0), 1, dir.path(), true, smallWhole, sh);
  }
  // A contig of 300 bases has 299 places to cut between bases, hence the 299.
  writeSharded(w, small, cutOutsideVariants(small, 9, 299), 3, dir.path(), true, fine, sh);
  EXPECT_EQ(readDecompressed(fine), readDecompressed(smallWhole));
  expectIndexAnswers(whole, genome, 3);
}

TEST_P(GVCFWriterJoin, PartialOutputsJoinToTheUnshardedOutput) {
  TempDir dir;
  std::string ext = GetParam();
  auto genome = makeGenome(33, {{"chr1", 9000}, {"chr2", 4000}, {"chr3", 2500}});
  VCFHeader header = makeHeader(genome, {"S1"});
  std::string whole = dir.file("whole" + ext);
  {
    GVCFWriter w("G", param());
    writeSharded(w, genome, cut(genome, 0), 1, dir.path(), true, whole, header);
  }
  auto shards = cutOutsideVariants(genome, 4, 12);
  // Three --shard runs over consecutive stretches of shards, one ending mid-contig.
  std::vector<std::string> parts;
  size_t from = 0;
  // Each part takes the shards from the last stop up to the next one, so none is lost or repeated.
  // With 15 shards the stops would be 5, 8 and 15, giving parts of 5, 3 and 7 shards.
  for (size_t stop : {shards.size() / 3, shards.size() / 2 + 1, shards.size()}) {
    std::vector<SimShard> mine(shards.begin() + static_cast<long>(from), shards.begin() + static_cast<long>(stop));
    std::string p = dir.file("part" + std::to_string(parts.size()) + ext);
    GVCFWriter w("G", param(true));
    writeSharded(w, genome, mine, 2, dir.path(), true, p, header);
    std::string text = readDecompressed(p);
    EXPECT_NE(text.find("#FGQB\t"), std::string::npos) << p;
    parts.push_back(p);
    from = stop;
  }
  std::string joined = dir.file("joined" + ext);
  // The joining writer is not partial, so blocks left open at the ends of the parts are written as
  // records. The parts must be merged in genome order, since each is joined to what came just
  // before it.
  GVCFWriter j("G", param());
  j.open(joined.c_str());
  for (const std::string& p : parts) j.merge(p.c_str());
  j.close();
  EXPECT_EQ(readDecompressed(joined), readDecompressed(whole));
  expectIndexAnswers(joined, genome, 8);

  // A single partial output in a run that is not partial: its block lines become records.
  std::string single = dir.file("single" + ext);
  {
    GVCFWriter w("G", param(true));
    writeSharded(w, genome, shards, 3, dir.path(), true, single, header);
  }
  std::string back = dir.file("back" + ext);
  GVCFWriter b("G", param());
  b.open(back.c_str());
  b.merge(single.c_str());
  b.close();
  EXPECT_EQ(readDecompressed(back), readDecompressed(whole));
}

// These cuts, unlike those of cutOutsideVariants, may fall inside a call, so the text can differ
// from an uncut run. What must still hold is that the lines cover each contig without gap or
// overlap.
TEST(GVCFWriterTest, CallsStraddlingShardEdgesStillCoverEveryPositionOnce) {
  TempDir dir;
  auto genome = makeGenome(77, {{"chr1", 6000}}, 0.05);
  VCFHeader header = makeHeader(genome, {"S1"});
  for (uint32_t seed : {1u, 2u}) {
    std::string out = dir.file("o" + std::to_string(seed) + ".g.vcf");
    GVCFWriter w("G", param());
    writeSharded(w, genome, cutRandom(genome, seed, 200), 4, dir.path(), true, out, header);
    expectCoveredOnce(readDecompressed(out), genome);
  }
}

// Makes a reference block over [start, end) with one GQ, DP and base for each position. With end
// equal to start the lists are empty, and the tests use band(100, 100, -1, 0) for "no block here,
// the shard's edge is at 100". Blocks join when their low and high GQ agree, even if gq differs.
GQBlock band(uint32_t start, uint32_t end, int low, int gq) {
  GQBlock b;
  b.start = start;
  b.end = end;
  b.lowGQ = low;
  b.highGQ = low + 10;
  b.GQs.assign(end - start, gq);
  b.DPs.assign(end - start, 12);
  b.refBases.assign(end - start, 'C');
  b.minPL = {0, gq, 2 * gq};
  return b;
}

// Start and end are swapped on purpose: a block whose start lies behind its end is the state left
// after a call. For a call covering 150 to 151 it has start 151 and end 150, and therefore holds
// no positions.
GQBlock afterCall(uint32_t pos, uint32_t end) {
  GQBlock b;
  b.start = end;
  b.end = pos;
  b.refBases = {'G'};
  return b;
}

std::vector<std::pair<long, long>> spans(const std::string& path) {
  std::vector<std::pair<long, long>> out;
  for (const std::string& l : dataLines(readDecompressed(path))) out.push_back(span(l));
  return out;
}

// Head is the block before the shard's first line and tail the one after its last. With no lines,
// the two follow each other directly.
struct EdgeShard {
  GQBlock head, tail;
  std::vector<std::string> lines;
};

// Joins shards of chr1 in the order given and returns the path of the closed output. A shard goes
// through shardFile as plain lines first, and its index piece is then moved into a GVCF result
// together with the two edge blocks.
std::string joinEdgeShards(TempDir& dir, const std::string& name, std::vector<EdgeShard> shards) {
  std::string out = dir.file(name);
  GVCFWriter main("G", param());
  main.open(out.c_str());
  std::unique_ptr<VCFWriter> clone(main.clone());
  for (size_t i = 0; i < shards.size(); ++i) {
    std::string tmp = dir.file(name + std::to_string(i));
    auto plain = shardFile(*clone, tmp, "chr1", shards[i].lines);
    GVCFWriter::Result r(plain->piece);
    // The piece now belongs to r, so plain must let go of it, or two results would hold the same
    // pointer.
    plain->piece = nullptr;
    r.head = shards[i].head;
    r.tail = shards[i].tail;
    main.mergeFile(&r, tmp.c_str());
  }
  main.close();
  return out;
}

// A shard's tail stays pending until the next shard shows how it ends. In "same", the pending
// block 0-100 and the head 100-300 have the same band and become 0-300, although their GQs are 45
// and 47. In "pass", the tail 50-120 is carried through a shard without lines, joins that shard's
// tail 120-150, and is written as 50-150 when a block of another band arrives.
TEST(GVCFWriterTest, EdgeBlocksJoinCutAndAbsorbAsAnUnshardedRunWould) {
  // In "cut", the block 100-200 is pending when a line at POS 151, zero-based 150, arrives; the
  // block shrinks to 100-150 and the line follows. In "extend", the line at POS 91 with 120
  // reference bases covers 90 to 210, which begins before the pending block 100-200 and ends after
  // it. The line is left out, the block grows to 100-210, and the second line is written as usual.
  TempDir dir;
  using Spans = std::vector<std::pair<long, long>>;
  // Blocks of the same band meeting at the edge become one record.
  EXPECT_EQ(spans(joinEdgeShards(dir, "same", {{band(0, 100, 40, 45), band(100, 100, -1, 0), {}},
                                               {band(100, 300, 40, 47), band(300, 300, -1, 0), {}}})),
            (Spans{{0, 300}}));
  // Different bands stay two records.
  EXPECT_EQ(spans(joinEdgeShards(dir, "diff", {{band(0, 100, 40, 45), band(100, 100, -1, 0), {}},
                                               {band(100, 300, 50, 55), band(300, 300, -1, 0), {}}})),
            (Spans{{0, 100}, {100, 300}}));
  // A shard without records passes its head and tail through.
  EXPECT_EQ(spans(joinEdgeShards(dir, "pass", {{band(0, 50, 10, 12), band(50, 120, 20, 22), {}},
                                               {band(120, 120, -1, 0), band(120, 150, 20, 25), {}},
                                               {band(150, 200, 30, 31), band(200, 200, -1, 0), {}}})),
            (Spans{{0, 50}, {50, 150}, {150, 200}}));
  // The first line of a shard inside the pending block cuts the block there and is kept.
  EXPECT_EQ(spans(joinEdgeShards(dir, "cut", {{band(0, 100, 20, 25), band(100, 200, 40, 45), {}},
                                              {band(150, 150, -1, 0), afterCall(150, 151),
                                               {"chr1\t151\t.\tA\tT\t50\t.\t.\tGT\t0/1\n"}}})),
            (Spans{{0, 100}, {100, 150}, {150, 151}}));
  // A call that starts before the pending block and reaches beyond it is dropped; the
  // block is extended to its end.
  EXPECT_EQ(spans(joinEdgeShards(dir, "extend",
                                 {{band(0, 100, 20, 25), band(100, 200, 40, 45), {}},
                                  {band(95, 95, -1, 0), afterCall(211, 212),
                                   {"chr1\t91\t.\t" + std::string(120, 'A') + "\tT\t50\t.\t.\tGT\t0/1\n",
                                    "chr1\t212\t.\tA\tT\t50\t.\t.\tGT\t0/1\n"}}})),
            (Spans{{0, 100}, {100, 210}, {211, 212}}));
}

// A deletion written by one piece reaches into the next, which calls a SNP inside it:
// records may overlap, so the SNP is the next piece's own and stays, whether the pieces
// are shards of one run or --shard parts joined with --merge.
TEST(GVCFWriterTest, ARecordInsideTheDeletionOfThePreviousPieceIsKept) {
  TempDir dir;
  using Spans = std::vector<std::pair<long, long>>;
  // 91 reference bases from POS 101 cover 100 to 191, and the SNP at POS 151 covers 150 to 151,
  // well inside.
  const std::string del = "chr1\t101\t.\t" + std::string(91, 'A') + "\tA\t50\t.\t.\tGT\t0/1\n";
  const std::string snp = "chr1\t151\t.\tA\tT\t30\t.\t.\tGT\t0/1\n";
  // The first shard ends with the state after the deletion, and the second begins with a state
  // that also ends at 191 but stands at the SNP's position. No reference block is due until 191.
  const std::vector<EdgeShard> shards{{band(0, 100, 20, 25), afterCall(100, 191), {del}},
                                      {afterCall(150, 191), band(191, 300, 40, 45), {snp}}};
  // Overlapping lines are expected here, so this list would not pass expectCoveredOnce.
  const Spans want{{0, 100}, {100, 191}, {150, 151}, {191, 300}};
  EXPECT_EQ(spans(joinEdgeShards(dir, "run", shards)), want);

  // The same two shards again, now each as a partial output of its own. The state after the
  // deletion has to survive in the file of the first part for the join to give the same records.
  std::vector<std::string> parts;
  for (size_t i = 0; i < shards.size(); ++i) {
    const std::string out = dir.file("part" + std::to_string(i) + ".g.vcf.gz");
    GVCFWriter w("G", param(true));
    w.open(out.c_str());
    std::unique_ptr<VCFWriter> clone(w.clone());
    auto plain = shardFile(*clone, dir.file("t" + std::to_string(i)), "chr1", shards[i].lines);
    GVCFWriter::Result r(plain->piece);
    plain->piece = nullptr;
    r.head = shards[i].head;
    r.tail = shards[i].tail;
    w.mergeFile(&r, dir.file("t" + std::to_string(i)).c_str());
    w.close();
    parts.push_back(out);
  }
  const std::string joined = dir.file("joined.g.vcf.gz");
  GVCFWriter j("G", param());
  j.open(joined.c_str());
  for (const std::string& p : parts) j.merge(p.c_str());
  j.close();
  EXPECT_EQ(spans(joined), want);
}

// Follows edge blocks through a partial output and back: first as #FGQB lines around the record,
// then as records after a merge.
TEST(GVCFWriterTest, PartialOutputKeepsEdgeBlocksAsTemporaryLines) {
  TempDir dir;
  std::string out = dir.file("part.g.vcf");
  GVCFWriter main("G", param(true));
  main.open(out.c_str());
  std::unique_ptr<VCFWriter> clone(main.clone());
  auto plain = shardFile(*clone, dir.file("t"), "chr1", {"chr1\t11\t.\tA\tT\t50\t.\t.\tGT\t0/1\n"});
  GVCFWriter::Result r(plain->piece);
  plain->piece = nullptr;
  r.head = band(10, 10, -1, 0);  // an empty first block still gets its line
  r.tail = band(11, 40, 30, 33);
  main.mergeFile(&r, dir.file("t").c_str());
  main.close();
  std::vector<std::string> lines;
  for (const std::string& l : dataLines(readDecompressed(out))) lines.push_back(l);
  std::string text = vcftest::readText(out);
  ASSERT_EQ(text.substr(0, 6), "#FGQB\t") << text;
  EXPECT_NE(text.find("\nchr1\t11\t"), std::string::npos);
  // The fields follow from band(11, 40, 30, 33): 29 positions, GQ band 30 to 40, contig, and POS
  // 12 for the zero-based start 11. Then come the bases, DP 12 and GQ 33 for 29 positions each,
  // and the PLs 0, 33 and 66.
  EXPECT_EQ(text.substr(text.rfind("#FGQB")), "#FGQB\t29\t30\t40\tchr1\t12\tC28\t12x29\t33x29\t0,33,66\n");
  // The contig's piece starts after its first-block line.
  std::unique_ptr<GenomeIndex> idx(GenomeIndex::create(out.c_str(), GenomeIndex::Param()));
  ASSERT_TRUE(idx->load(out.c_str()));
  ASSERT_TRUE(idx->hasPiece("chr1"));
  // Adding 1 steps over the newline to the first byte of the record's line. The block line in
  // front of it is not part of the indexed piece.
  EXPECT_EQ(idx->contigIndex("chr1")->startOffset, static_cast<off_t>(text.find("\nchr1\t11") + 1));

  // Joined again: the temporary lines become records; a damaged one is an error.
  std::string back = dir.file("back.g.vcf");
  GVCFWriter j("G", param());
  j.open(back.c_str());
  j.merge(out.c_str());
  j.close();
  // The empty first block leaves no record; the last one comes back with its full span.
  EXPECT_EQ(spans(back), (std::vector<std::pair<long, long>>{{10, 11}, {11, 40}}));
  // The search from the end picks the line of the last block, whose length field turns from 29
  // into 2x and can no longer be read as a number.
  text.replace(text.rfind("#FGQB\t29"), 8, "#FGQB\t2x");  // same size: the index still loads
  vcftest::writeText(out, text);
  GVCFWriter k("G", param());
  k.open(dir.file("k.g.vcf").c_str());
  EXPECT_EQ(errorOf([&] { k.merge(out.c_str()); }), "Error: G: Invalid FGQB line format in file " + out + "\n");
}

// --shard parts over a stretch without reads: a part inside one block has no record,
// only that block's temporary line (or the first and last block's), and the join must
// still take it, and what follows it, also when the next contig starts in the part.
TEST(GVCFWriterTest, PartsWithoutRecordsJoinLikeTheWholeRun) {
  TempDir dir;
  struct Piece {
    const char* contig;
    GQBlock head, tail;
    std::vector<std::string> lines;
  };
  std::vector<std::string> parts;
  // Writes one partial output from its pieces, closes it and adds it to the list. Calls must
  // follow genome order, because the list is merged as it stands.
  auto part = [&](const std::vector<Piece>& pieces) {
    const std::string name = "part" + std::to_string(parts.size());
    const std::string out = dir.file(name + ".g.vcf.gz");
    GVCFWriter w("G", param(true));
    w.open(out.c_str());
    std::unique_ptr<VCFWriter> clone(w.clone());
    for (const Piece& p : pieces) {
      auto plain = shardFile(*clone, dir.file(name), p.contig, p.lines);
      GVCFWriter::Result r(plain->piece);
      plain->piece = nullptr;
      r.head = p.head;
      r.tail = p.tail;
      w.mergeFile(&r, dir.file(name).c_str());
    }
    w.close();
    parts.push_back(out);
  };
  // The one part with a record; its tail is the state after the call, ending at 11, where the next
  // part begins.
  part({{"chr1", band(0, 10, 20, 25), afterCall(10, 11), {"chr1\t11\t.\tA\tT\t50\t.\t.\tGT\t0/1\n"}}});
  part({{"chr1", band(11, 11, -1, 0), band(11, 5000, 0, 0), {}}});      // inside one block
  part({{"chr1", band(5000, 5000, -1, 0), band(5000, 9000, 0, 0), {}}});  // and again
  part({{"chr1", band(9000, 9100, 0, 0), band(9100, 9200, 40, 45), {}}});  // two blocks, still no record
  // This part changes contig without having a record in either, so the block that ends chr1 must
  // be written before the one that starts chr2.
  part({{"chr1", band(9200, 9250, 40, 45), band(9250, 9300, 0, 0), {}},  // then in the same part
        {"chr2", band(0, 700, 0, 0), band(700, 700, -1, 0), {}}});       // a contig without reads
  part({{"chr2", band(700, 700, -1, 0), band(700, 800, 0, 0), {}}});
  const std::string joined = dir.file("joined.g.vcf.gz");
  GVCFWriter j("G", param());
  j.open(joined.c_str());
  for (const std::string& p : parts) j.merge(p.c_str());
  j.close();
  const std::vector<std::string> lines = dataLines(readDecompressed(joined));
  std::vector<std::string> got;
  for (const std::string& l : lines) {
    auto [b, e] = span(l);
    got.push_back(l.substr(0, l.find('\t')) + ":" + std::to_string(b) + "-" + std::to_string(e));
  }
  // In the band from 0, the blocks 11-5000, 5000-9000 and 9000-9100 become 11-9100; in the band
  // from 40, 9100-9200 and 9200-9250 become 9100-9250. The blocks 9250-9300 on chr1 and 0-700 on
  // chr2 share a band but stay apart, as a block never crosses contigs. On chr2, 0-700 and 700-800
  // join to 0-800.
  EXPECT_EQ(got, (std::vector<std::string>{"chr1:0-10", "chr1:10-11", "chr1:11-9100", "chr1:9100-9250",
                                           "chr1:9250-9300", "chr2:0-800"}));
}

// The shorter extension has six characters, so index 6 is its terminating zero and gives "plain";
// in the longer one it is the dot before gz.
INSTANTIATE_TEST_SUITE_P(Kinds, GVCFWriterJoin, ::testing::Values(".g.vcf", ".g.vcf.gz"),
                         [](const auto& info) { return std::string(info.param)[6] ? "bgzf" : "plain"; });

}  // namespace
}  // namespace galvorin

namespace galvorin {
namespace {

// The state an engine leaves behind a record (start at the record's end, end at its
// position) travels between partial outputs as an empty block at the record's end, so
// that the next partial's first block, if it starts inside the record, is trimmed.
TEST(GVCFWriterTest, TheStateBehindARecordIsKeptAsAnEmptyBlockAtItsEnd) {
  TempDir dir;
  const std::string out = dir.file("partial.vcf");
  GVCFWriter w("G", param(true));
  w.open(out.c_str());
  GQBlock behind;
  behind.start = 50;
  behind.end = 46;
  behind.refBases = {'A'};
  w.flushBlock(behind, 1);
  w.close();
  // The line has length 0 and POS 51, the zero-based start 50 plus 1; the end 46 and the base A
  // are not written. The contig field is empty, as no contig was begun.
  EXPECT_EQ(vcftest::readText(out), "#FGQB\t0\t-1\t-1\t\t51\t\t\t\t\n");
}

}  // namespace
}  // namespace galvorin
