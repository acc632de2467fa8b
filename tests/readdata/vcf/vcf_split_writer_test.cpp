/*
 * Drives a VCFSplitWriter through whole runs and compares the files it leaves, both text and
 * index, with lines spelled out by hand. A run opens the main output with its sample groups,
 * writes the header, takes a clone and then feeds shards: the clone writes and indexes a temporary
 * file, which the main writer merges. The merge turns a record into a sites-only main line and a
 * genotype line per group, tied together by a RECID number. The outputs are read back after
 * close(), because that is when their indexes are saved.
 */
#include "readdata/vcf/vcf_split_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>

#include "readdata/stream/io_handle.h"
#include "readdata/vcf/vcf_cache.h"
#include "readdata/vcf/vcf_header.h"
#include "support/vcf_io_sim.h"
#include "support/vcf_test_util.h"

namespace galvorin {
namespace {

using vcftest::TempDir;

GenomeIndex::Param param() {
  GenomeIndex::Param p;
  p.format = "vcf";
  return p;
}

// Four samples are enough for a group of two separated columns, a group of one and a sample in no
// group. Both contigs used by the shards are declared here.
VCFHeader header4() {
  VCFHeader h;
  h.addLine("contig", "chr1", "length", "100000", nullptr);
  h.addLine("contig", "chr2", "length", "100000", nullptr);
  h.addInfo("RECID", "1", "Integer", "\"Record id\"");
  h.addStandardFormat("GT");
  for (const char* s : {"S0", "S1", "S2", "S3"}) h.addSample(s);
  return h;
}

// Writes `lines` as one shard through a clone and joins it (GVCF result when gvcf).
void appendShard(VCFSplitWriter& main, VCFWriter& clone, const std::string& tmp, const char* contig,
                 const std::vector<std::string>& lines, bool gvcf) {
  clone.open(tmp.c_str());
  clone.beginContig(contig);
  for (const std::string& l : lines) {
    clone.output()->write(l.data(), l.size());
    // Header-style lines reach the temporary file but are not indexed, so they don't count as
    // records.
    if (l[0] == '#') continue;
    // The fallback span lets a line with an unreadable POS still be indexed as one record, so the
    // fault is met by the splitting step and not by this helper.
    std::pair<long, long> se{0, 1};
    try {
      se = vcfsim::span(l);
    } catch (const std::exception&) {  // a deliberately broken POS
    }
    clone.indexRecord(static_cast<uint32_t>(se.first), static_cast<uint32_t>(se.second));
  }
  if (gvcf) {
    GVCFWriter::Result r;
    clone.endContig(&r);
    clone.close();
    // Empty blocks at position 0 add no lines of their own, so the GVCF path must give the same
    // kind of output as the plain one.
    r.head.makeEmpty(0);
    r.tail.makeEmpty(0);
    main.mergeFile(&r, tmp.c_str());
  } else {
    VCFWriter::Result r;
    clone.endContig(&r);
    clone.close();
    main.mergeFile(&r, tmp.c_str());
  }
}

// Drops header and other '#' lines, so that expected texts list records alone.
std::string body(const std::string& text) {
  std::string out;
  for (const std::string& l : vcfsim::dataLines(text)) out += l + "\n";
  return out;
}

TEST(VCFSplitWriterTest, SitesOnlyMainAndGroupOutputsLinkedByRecid) {
  TempDir dir;
  const std::string g1 = dir.file("g1.vcf"), g2 = dir.file("g2.vcf.gz"), out = dir.file("main.vcf");
  VCFSplitWriter main("Split", param());
  // Group g1 holds samples 0 and 2 (not adjacent); sample 3 is in no group.
  main.open(out.c_str(), {{g1, {2, 0}}, {g2, {1}}});
  const int last = VCFSplitWriter::lastInGroupBit;
  // Entries follow the sample columns, not the order given in the group list: {2, 0} puts samples
  // 0 and 2 in group 0, and the bit marks column 2 as that group's last. Sample 3 lies behind the
  // last grouped column and gets no entry.
  EXPECT_EQ(main.sampleGroup(), (std::vector<int>{0, 1 | last, 0 | last}));
  VCFHeader h = header4();
  main.writeHeader(h);
  std::unique_ptr<VCFWriter> clone(main.clone());
  // An INFO value of 70009 characters must come through the split unbroken.
  const std::string longInfo = "X=" + std::string(70000, 'a') + ";END=40";
  appendShard(main, *clone, dir.file("t1"), "chr1",
              {"chr1\t5\trs1\tA\tC\t30\tPASS\t.\tGT:DP\t0/1:3\t0/0:4\t1/1:5\t0/1:6\n",
               "##note=inside the shard\n",
               "chr1\t9\t.\tAG\tA\t.\t.\tDP=3;END=20\tGT\t0/1\t1/1\t0/0\t./.\n"},
              false);
  appendShard(main, *clone, dir.file("t2"), "chr1",
              {"chr1\t30\t.\tA\t<NON_REF>\t.\t.\t" + longInfo + "\tGT\t0/0\t0/0\t0/0\t0/0\n"}, true);
  appendShard(main, *clone, dir.file("t3"), "chr2", {"chr2\t7\t.\tG\tT\t.\tq10\tAC=1\tGT\t0/1\t0/0\t0/0\t1/1\n"},
              false);
  main.close();

  std::string mainText = vcftest::readText(out);
  EXPECT_NE(mainText.find("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"), std::string::npos);
  EXPECT_EQ(mainText.find("\tFORMAT"), std::string::npos);
  EXPECT_NE(mainText.find("##note=inside the shard\n"), std::string::npos);
  // RECID counts on over shards and contigs (0 and 1 from t1, 2 from t2, 3 from t3), and the note
  // line takes no number. It replaces an INFO of "." and is put in front of any other INFO.
  EXPECT_EQ(body(mainText), "chr1\t5\trs1\tA\tC\t30\tPASS\tRECID=0\n"
                            "chr1\t9\t.\tAG\tA\t.\t.\tRECID=1;DP=3;END=20\n"
                            "chr1\t30\t.\tA\t<NON_REF>\t.\t.\tRECID=2;" + longInfo + "\n"
                            "chr2\t7\t.\tG\tT\t.\tq10\tRECID=3;AC=1\n");
  std::string g1Text = vcftest::readText(g1);
  EXPECT_NE(g1Text.find("\tFORMAT\tS0\tS2\n"), std::string::npos);
  EXPECT_EQ(body(g1Text), "chr1\t5\t.\t.\t.\t.\t.\tRECID=0\tGT:DP\t0/1:3\t1/1:5\n"
                          "chr1\t9\t.\t.\t.\t.\t.\tRECID=1\tGT\t0/1\t0/0\n"
                          "chr1\t30\t.\t.\t.\t.\t.\tRECID=2\tGT\t0/0\t0/0\n"
                          "chr2\t7\t.\t.\t.\t.\t.\tRECID=3\tGT\t0/1\t0/0\n");
  std::string g2Text = vcfsim::readDecompressed(g2);
  EXPECT_NE(g2Text.find("\tFORMAT\tS1\n"), std::string::npos);
  EXPECT_EQ(body(g2Text), "chr1\t5\t.\t.\t.\t.\t.\tRECID=0\tGT:DP\t0/0:4\n"
                          "chr1\t9\t.\t.\t.\t.\t.\tRECID=1\tGT\t1/1\n"
                          "chr1\t30\t.\t.\t.\t.\t.\tRECID=2\tGT\t0/0\n"
                          "chr2\t7\t.\t.\t.\t.\t.\tRECID=3\tGT\t0/0\n");
  // Every output has an index (the group lines carry no END, so they cover POS only).
  for (const std::string& p : {out, g1, g2}) {
    VCFCache cache(p.c_str(), GenomeIndex::Param());
    cache.setContig("chr1");
    // The record at POS 9 with END=20 covers 8 to 20, zero-based and half-open, so the main index
    // must find it from the window 15-25, which its start lies outside. A group line covers 8 to 9
    // alone and needs a window on that base.
    Locus from = p == out ? 15 : 8, to = p == out ? 25 : 9;
    cache.fetch(from, to);
    std::vector<const VCFCache::Event*> ev;
    cache.getEvents(from, to, ev);
    ASSERT_EQ(ev.size(), 1u) << p;
    EXPECT_EQ(ev[0]->start, 8) << p;
    cache.setContig("chr2");
    cache.fetch(0, 100);
    ev.clear();
    cache.getEvents(0, 100, ev);
    EXPECT_EQ(ev.size(), 1u) << p;
  }
}

TEST(VCFSplitWriterTest, ConfigurationAndDataFaultsAreErrors) {
  TempDir dir;
  // Gives the empty string when nothing is thrown, so a missing error fails the comparison with
  // the expected text.
  auto errorOf = [](const std::function<void()>& f) -> std::string {
    try {
      f();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  };
  // A requested split whose outputs cannot be opened must fail, not run unsplit.
  {
    VCFSplitWriter w("Split", param());
    std::string bad = dir.path() + "/missing/g.vcf";
    EXPECT_EQ(errorOf([&] { w.open(dir.file("m1.vcf").c_str(), {{bad, {0}}}); }),
              "Error: Split: Failed to open output file " + bad + "\nthe folder " + dir.path() +
                  "/missing does not exist\n");
  }
  {
    VCFSplitWriter w("Split", param());
    // Sample 1 is asked for by both groups, and a sample may belong to one group at most.
    EXPECT_THROW(w.open(dir.file("m2.vcf").c_str(), {{dir.file("a.vcf"), {0, 1}}, {dir.file("b.vcf"), {1}}}),
                 std::invalid_argument);
  }
  {
    VCFSplitWriter w("Split", param());
    w.open(dir.file("m3.vcf").c_str(), {{dir.file("c.vcf"), {0}}});
    VCFHeader h = header4();
    w.writeHeader(h);
    std::unique_ptr<VCFWriter> clone(w.clone());
    testing::internal::CaptureStderr();
    // The exception carries just the general message; the detail, with the record's number, goes
    // to stderr, which is why stderr is captured around the merge.
    std::string e = errorOf([&] { appendShard(w, *clone, dir.file("t"), "chr1", {"chr1\tX5\t.\tA\tC\t.\t.\t.\n"}, false); });
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(e, "Error: Split: Error splitting output");
    EXPECT_NE(err.find("Split: corrupted temp file, invalid POS column at record 0"), std::string::npos) << err;
  }
}

// A main output whose index cannot be saved still leaves every group output closed
// and indexed, and the main failure is the one reported.
TEST(VCFSplitWriterTest, CloseFinishesEveryGroupWhenTheMainOutputFails) {
  TempDir dir;
  const std::string out = dir.file("main.vcf"), g1 = dir.file("g1.vcf"), g2 = dir.file("g2.vcf.gz");
  std::filesystem::create_directory(out + ".idx");  // the main index cannot be written
  VCFSplitWriter main("Split", param());
  main.open(out.c_str(), {{g1, {0, 1}}, {g2, {2, 3}}});
  VCFHeader h = header4();
  main.writeHeader(h);
  std::unique_ptr<VCFWriter> clone(main.clone());
  appendShard(main, *clone, dir.file("t1"), "chr1", {"chr1\t5\t.\tA\tC\t30\tPASS\t.\tGT\t0/1\t0/0\t1/1\t0/1\n"},
              false);
  std::string e;
  try {
    main.close();
  } catch (const std::exception& x) {
    e = x.what();
  }
  EXPECT_EQ(e, "Error: Split: failed to save index for file " + out + "\n");
  for (const std::string& p : {g1, g2}) {
    VCFCache cache(p.c_str(), GenomeIndex::Param());  // loads the group's index
    cache.setContig("chr1");
    cache.fetch(0, 100);
    std::vector<const VCFCache::Event*> ev;
    cache.getEvents(0, 100, ev);
    EXPECT_EQ(ev.size(), 1u) << p;
  }
  // Samples 2 and 3 form this group, so their genotypes must be in its file in spite of the failed
  // main output.
  EXPECT_NE(vcfsim::readDecompressed(g2).find("\tGT\t1/1\t0/1\n"), std::string::npos);
}

}  // namespace
}  // namespace galvorin
