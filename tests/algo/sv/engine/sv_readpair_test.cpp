/*
 * Checks how a single read is accepted and classified as evidence for a read pair, using the
 * read's own fields, a window and the pair lines stored under its name. The fixture holds one
 * consistent read and line that pass, and each table row disturbs one condition to see whether the
 * classifier still accepts and what it returns. Read and line must agree, so a row that moves the
 * mate changes both unless the disagreement is the point.
 */
#include "algo/sv/engine/sv_readpair.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "readdata/bam/merged_bam_header.h"
#include "readdata/bam/read.h"

namespace galvorin {
namespace svengine {
namespace {

// A forward read of the tumor at 1000-1150 on chr1 whose reverse mate starts at 5000;
// its pair line names that mate.
struct Fixture {
  ReadGroupRecord tumorGroup, normalGroup;
  Read r;
  // Texts and events are allocated one by one so that their addresses survive growth of the
  // vectors. `lines` holds raw event pointers, so the events must live as long as it is used.
  std::vector<std::unique_ptr<std::string>> texts;
  std::vector<std::unique_ptr<VCFCache::Event>> events;
  PairLines lines;
  std::set<std::string> filtered;
  ReadWindow w;
  Fixture() {
    tumorGroup.sampleIndex = 1;
    normalGroup.sampleIndex = 0;
    r.name = "p1";
    // Paired (0x1) with the mate on the reverse strand (0x20); 0x10 is not set, so the read itself
    // is forward.
    r.flag = 0x1 | 0x20;
    r.mapq = 60;
    r.pos = 1000;
    r.end = 1150;
    r.matePos = 5000;
    r.readGroup = &tumorGroup;
    w.start = 1000;
    w.minStart = 0;
    w.end = 2000;
    w.contig = "chr1";
    w.minMapq = 20;
    w.tumorSample = 1;
    // The line's own position is 1001, one above `r.pos`, whereas aprpos carries the same value as
    // `r.matePos`.
    addLine("p1", "chr1\t1001\tp1\tN\t<PAIR>\t48\t.\tAR=0;TN=1;aprrname=chr1;aprpos=5000;aprend=5150;aprmapq=60");
  }
  // Appends to the list for that name, so a second call with the same name produces the ambiguous
  // two-line case.
  void addLine(const std::string& name, const std::string& text) {
    texts.push_back(std::make_unique<std::string>(text));
    auto e = std::make_unique<VCFCache::Event>();
    e->parse(&(*texts.back())[0]);
    lines[name].push_back(e.get());
    events.push_back(std::move(e));
  }
  void replaceLine(const std::string& text) {
    // Drops the pointers only; the earlier texts and events stay owned by the fixture.
    lines.clear();
    addLine("p1", text);
  }
};

TEST(SvReadPair, ClassifierTable) {
  struct Case {
    const char* name;
    std::function<void(Fixture&)> change;
    bool accepted;
    int cls;
  };
  const std::string head = "chr1\t1001\tp1\tN\t<PAIR>\t";
  // The window is half-open: a read at 1000 passes with start 1000 and fails with start 1001 or
  // with end 1000. Mapping quality 19 falls just short of the minimum 20.
  const std::vector<Case> cases{
      {"opposite strands", [](Fixture&) {}, true, 0},
      {"mapq 255", [](Fixture& f) { f.r.mapq = 255; }, false, 0},
      {"mapq below the minimum", [](Fixture& f) { f.r.mapq = 19; }, false, 0},
      {"not paired", [](Fixture& f) { f.r.flag &= ~0x1; }, false, 0},
      {"unmapped", [](Fixture& f) { f.r.flag |= 0x4; }, false, 0},
      {"secondary", [](Fixture& f) { f.r.flag |= 0x100; }, false, 0},
      {"supplementary", [](Fixture& f) { f.r.flag |= 0x800; }, false, 0},
      {"before the window", [](Fixture& f) { f.w.start = 1001; }, false, 0},
      {"before the minimum start", [](Fixture& f) { f.w.minStart = 1001; }, false, 0},
      {"at the window end", [](Fixture& f) { f.w.end = 1000; }, false, 0},
      {"filtered", [](Fixture& f) { f.filtered.insert("p1"); }, false, 0},
      {"mate unmapped: no line needed",
       [](Fixture& f) {
         // With the mate unmapped (0x8) the class is 2 and is reached without consulting any pair
         // line.
         f.r.flag |= 0x8;
         f.lines.clear();
       },
       true, 2},
      {"no line", [](Fixture& f) { f.lines.clear(); }, false, 0},
      {"two lines",
       [&](Fixture& f) {
         f.addLine("p1", head + "48\t.\tAR=0;TN=1;aprrname=chr1;aprpos=5000;aprend=5150;aprmapq=60");
       },
       false, 0},
      {"same strand", [&](Fixture& f) {
         // The read's flags are unchanged and still say the mate is reversed, so class 1 comes
         // from the line.
         f.replaceLine(head + "32\t.\tAR=1;TN=1;aprrname=chr1;aprpos=5000;aprend=5150;aprmapq=60");
       }, true, 1},
      {"class disagrees", [&](Fixture& f) {
         // Pairs AR=0 with the 32 that accompanies AR=1 in the accepted row above, so the line
         // contradicts itself.
         f.replaceLine(head + "32\t.\tAR=0;TN=1;aprrname=chr1;aprpos=5000;aprend=5150;aprmapq=60");
       }, false, 0},
      {"normal read against a tumor line", [](Fixture& f) { f.r.readGroup = &f.normalGroup; }, false, 0},
      {"mate position disagrees", [](Fixture& f) { f.r.matePos = 5001; }, false, 0},
      {"no aprend", [&](Fixture& f) {
         f.replaceLine(head + "48\t.\tAR=0;TN=1;aprrname=chr1;aprpos=5000;aprmapq=60");
       }, false, 0},
      {"no aprmapq", [&](Fixture& f) {
         f.replaceLine(head + "48\t.\tAR=0;TN=1;aprrname=chr1;aprpos=5000;aprend=5150");
       }, false, 0},
      {"the later read of the pair", [&](Fixture& f) {
         // Both the read and the line move the mate to 900, so they still agree and only the order
         // rejects it. Accepting just the earlier read keeps a pair from being counted twice.
         f.r.matePos = 900;
         f.replaceLine(head + "48\t.\tAR=0;TN=1;aprrname=chr1;aprpos=900;aprend=1050;aprmapq=60");
       }, false, 0},
      {"equal starts", [&](Fixture& f) {
         // A tie is refused as well: on one contig the mate must start strictly later.
         f.r.matePos = 1000;
         f.replaceLine(head + "48\t.\tAR=0;TN=1;aprrname=chr1;aprpos=1000;aprend=1150;aprmapq=60");
       }, false, 0},
      {"mate on a contig sorting before", [&](Fixture& f) {
         // The contig is compared before the position: chr0 sorts before chr1, so a mate at 5000
         // there still counts as earlier.
         f.replaceLine(head + "48\t.\tAR=0;TN=1;aprrname=chr0;aprpos=5000;aprend=5150;aprmapq=60");
       }, false, 0},
      {"mate on a contig sorting after", [&](Fixture& f) {
         // The reverse situation: position 10 is below 1000, but chr2 sorts after chr1, so the
         // read is the earlier one.
         f.r.matePos = 10;
         f.replaceLine(head + "48\t.\tAR=0;TN=1;aprrname=chr2;aprpos=10;aprend=160;aprmapq=60");
       }, true, 0},
  };
  for (const Case& c : cases) {
    // Each row gets a new fixture because its change alters the read, the window or the lines in
    // place.
    Fixture f;
    c.change(f);
    ReadPairClass out;
    EXPECT_EQ(classifyReadPair(f.r, f.w, f.filtered, f.lines, out), c.accepted) << c.name;
    if (!c.accepted) continue;
    EXPECT_EQ(out.cls, c.cls) << c.name;
    EXPECT_EQ(out.tumor, 1) << c.name;
    EXPECT_EQ(out.strand, 1) << c.name;
    EXPECT_EQ(out.start, 1000) << c.name;
    EXPECT_EQ(out.end, 1150) << c.name;
    // Class 2 was reached without a line, so its mate fields are not checked.
    if (c.cls != 2) {
      EXPECT_EQ(out.mateStart, f.r.matePos) << c.name;
      // The expected contig is read from the row's name: an accepted row containing "after"
      // expects chr2, so the wording of a new row matters.
      EXPECT_EQ(out.mateContig, std::string(c.name).find("after") != std::string::npos ? "chr2" : "chr1") << c.name;
    }
  }
  // The tumor flag is the read group's sample, not the input: a normal read from the
  // first input agrees with a line that says TN=0.
  Fixture f;
  f.r.readGroup = &f.normalGroup;
  // Input index 1 equals `w.tumorSample` while the group's sample index is 0, so a result of 0
  // shows which of the two decides.
  f.r.inputIndex = 1;
  f.replaceLine("chr1\t1001\tp1\tN\t<PAIR>\t48\t.\tAR=0;TN=0;aprrname=chr1;aprpos=5000;aprend=5150;aprmapq=60");
  ReadPairClass out;
  ASSERT_TRUE(classifyReadPair(f.r, f.w, f.filtered, f.lines, out));
  EXPECT_EQ(out.tumor, 0);
  EXPECT_EQ(out.mateEnd, 5150);
}

}  // namespace
}  // namespace svengine
}  // namespace galvorin
