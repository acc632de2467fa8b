// Active-region trimming: the regions it returns for given event layouts, how
// haplotypes are cut, merged and ordered, and the haplotypes left out on errors.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "algo/assembler/cigar_tools.h"
#include "algo/assembler/haplotype.h"
#include "algo/assembler/region_trimmer.h"

namespace galvorin {
namespace {

constexpr int32_t kHs = 1000, kHe = 1400;
const char* kContig = "chr1";

std::string makeReference() {
  std::string s(size_t(kHe - kHs), 'A');
  uint32_t x = 12345;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = "ACGT"[(x >> 16) & 3];
  }
  s[size_t(1200 - kHs)] = 'T';
  return s;
}
const std::string& ref() {
  static const std::string r = makeReference();
  return r;
}

// One edit of the reference: a base change, a deletion of `len` bases or an insertion
// of `bases` before position `pos`.
struct Edit {
  char kind;  // 'X', 'D', 'I'
  int32_t pos;
  std::string bases;
  int32_t len;
};

// A haplotype over the whole reference window carrying `edits` (ascending positions).
std::unique_ptr<Haplotype> makeHap(const std::vector<Edit>& edits, double score = 0, std::string prefixClip = "") {
  std::string b = prefixClip;
  Cigar c;
  auto add = [&c](uint32_t n, uint32_t op) {
    if (!n) return;
    if (!c.empty() && cigarOp(c.back()) == op)
      c.back() = cigarElem(cigarLen(c.back()) + n, op);
    else
      c.push_back(cigarElem(n, op));
  };
  add(uint32_t(prefixClip.size()), kCigarS);
  int32_t p = kHs;
  for (const Edit& e : edits) {
    b += ref().substr(size_t(p - kHs), size_t(e.pos - p));
    add(uint32_t(e.pos - p), kCigarM);
    p = e.pos;
    if (e.kind == 'X') {
      b += e.bases;
      add(1, kCigarM);
      p += 1;
    } else if (e.kind == 'D') {
      add(uint32_t(e.len), kCigarD);
      p += e.len;
    } else {
      b += e.bases;
      add(uint32_t(e.bases.size()), kCigarI);
    }
  }
  b += ref().substr(size_t(p - kHs));
  add(uint32_t(kHe - p), kCigarM);
  char* copy = new char[b.size() + 1];
  std::memcpy(copy, b.c_str(), b.size() + 1);
  auto h = std::make_unique<Haplotype>(copy, b.size(), GenomeLoc{kHs, kHe, kContig}, edits.empty() && prefixClip.empty(),
                                       score, c);
  h->ownsBases = true;
  return h;
}

struct Outcome {
  GenomeLoc active{-7, -7, ""}, padded{-7, -7, ""};
  std::vector<std::unique_ptr<Haplotype>> trimmed;
};

Outcome run(const RegionTrimmer& t, GenomeLoc region, const std::vector<Haplotype*>& haps, bool confine,
            FILE* debug = nullptr, int32_t step = 100, const std::vector<Event>& given = {}) {
  static const Haplotype refHap = Haplotype::reference(ref().c_str(), GenomeLoc{kHs, kHe, kContig});
  Outcome o;
  std::vector<Haplotype*> out;
  t.trimActiveRegion(region, step, refHap, haps, given, o.active, o.padded, out, confine, debug);
  for (Haplotype* h : out) o.trimmed.emplace_back(h);
  return o;
}

TEST(RegionTrimmer, NoEventsWritesNothing) {
  auto r1 = makeHap({}), r2 = makeHap({});
  Outcome o = run(RegionTrimmer(), GenomeLoc{1150, 1250, kContig}, {r1.get(), r2.get()}, false);
  EXPECT_EQ(o.active.start, -7);
  EXPECT_EQ(o.padded.end, -7);
  EXPECT_TRUE(o.trimmed.empty());
}

// Regions for event layouts, worked out by hand from the padding rules.
TEST(RegionTrimmer, RegionsTable) {
  struct Case {
    const char* name;
    std::vector<Edit> edits, edits2;
    GenomeLoc region;
    int32_t maxExtension;
    bool confine, protect;
    int32_t as, ae, ps, pe;
  };
  const std::vector<Case> cases = {
      // SNP only: padding 20; unconfined, the padded region is the active one.
      {"snp", {{'X', 1200, "G", 0}}, {}, {1150, 1250, kContig}, 25, false, false, 1180, 1221, 1180, 1221},
      {"snp confined", {{'X', 1200, "G", 0}}, {}, {1150, 1250, kContig}, 25, true, false, 1200, 1201, 1180, 1221},
      // A deletion switches to 150, held to the region +- maxExtension; padded grows
      // by the larger side on both sides.
      {"deletion confined", {{'D', 1200, "", 5}}, {}, {1150, 1250, kContig}, 25, true, false, 1199, 1205, 1125,
       1279},
      {"deletion", {{'D', 1200, "", 5}}, {}, {1150, 1250, kContig}, 25, false, false, 1150, 1250, 1125, 1275},
      // Wide extension: the per-side growth stops at maxExtendStep (100).
      {"step cap", {{'D', 1200, "", 5}}, {}, {1150, 1250, kContig}, 300, true, false, 1199, 1205, 1099, 1305},
      // An insertion counts as non-SNP too.
      {"insertion", {{'I', 1200, "AC", 0}}, {}, {1150, 1250, kContig}, 25, true, false, 1199, 1200, 1124, 1275},
      // Events all outside the region: the region itself with SNP padding even for a
      // deletion.
      {"outside", {{'D', 1300, "", 4}}, {}, {1150, 1250, kContig}, 25, true, false, 1150, 1250, 1130, 1270},
      // Protection: a right edge inside a marked stretch moves past it and one base.
      {"protect right", {{'X', 1240, "G", 0}}, {{'D', 1259, "", 6}}, {1150, 1250, kContig}, 25, false, true, 1220,
       1250, 1209, 1267},
      {"unprotected right", {{'X', 1240, "G", 0}}, {{'D', 1259, "", 6}}, {1150, 1250, kContig}, 25, false, false,
       1220, 1250, 1209, 1261},
      // A left edge inside a marked stretch moves to the first unmarked base left of it.
      {"protect left", {{'X', 1160, "G", 0}}, {{'D', 1136, "", 6}}, {1150, 1250, kContig}, 25, false, true, 1150,
       1181, 1133, 1191},
      // Near the haplotype's start nothing reaches before it.
      {"at start", {{'D', 1005, "", 3}}, {}, {1000, 1050, kContig}, 300, true, false, 1004, 1008, 1000, 1108},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RegionTrimmer t;
    t.maxExtension = c.maxExtension;
    t.protectIndels = c.protect;
    auto a = makeHap(c.edits), b = makeHap(c.edits2);
    static const std::string regionContig = kContig;  // same name, the region's own text
    GenomeLoc region = c.region;
    region.contig = regionContig.c_str();
    Outcome o = run(t, region, {a.get(), b.get()}, c.confine);
    EXPECT_EQ(o.active.start, c.as);
    EXPECT_EQ(o.active.end, c.ae);
    EXPECT_EQ(o.padded.start, c.ps);
    EXPECT_EQ(o.padded.end, c.pe);
    EXPECT_EQ(o.active.contig, regionContig.c_str());
    EXPECT_EQ(o.padded.contig, regionContig.c_str());
    for (const auto& h : o.trimmed) {
      EXPECT_EQ(h->loc.contig, regionContig.c_str());
      EXPECT_EQ(h->loc.start, c.ps);
      EXPECT_EQ(h->loc.end, c.pe);
      EXPECT_EQ(cigarReadLength(h->cigar), int64_t(h->len));
      EXPECT_EQ(cigarRefLength(h->cigar), int64_t(c.pe - c.ps));
      EXPECT_EQ(h->bases[h->len], '\0');
    }
  }
}

// Given events count like assembled ones (an indel given for the region widens it).
TEST(RegionTrimmer, GivenEventsJoinTheSpan) {
  auto snp = makeHap({{'X', 1200, "G", 0}});
  auto del = makeHap({{'D', 1220, "", 3}});
  std::vector<Event> given;
  del->getEvents(Haplotype::reference(ref().c_str(), GenomeLoc{kHs, kHe, kContig}), given);
  Outcome o = run(RegionTrimmer(), GenomeLoc{1150, 1250, kContig}, {snp.get()}, true, nullptr, 100, given);
  EXPECT_EQ(o.active.start, 1200);
  EXPECT_EQ(o.active.end, 1223);
  EXPECT_EQ(o.padded.start, 1125);
  EXPECT_EQ(o.padded.end, 1298);
  ASSERT_EQ(o.trimmed.size(), 1u);
}

TEST(RegionTrimmer, CutsAndCigars) {
  // Padding 20 around [1200, 1210): window [1180, 1230).
  auto snp = makeHap({{'X', 1200, "G", 0}});
  auto ins = makeHap({{'X', 1200, "G", 0}, {'I', 1210, "CC", 0}});
  auto clipped = makeHap({{'X', 1200, "G", 0}}, 0, "TTTTTTTTTT");
  RegionTrimmer t;
  t.indelPadding = 20;
  Outcome o = run(t, GenomeLoc{1150, 1250, kContig}, {snp.get(), ins.get(), clipped.get()}, false);
  EXPECT_EQ(o.padded.start, 1180);
  EXPECT_EQ(o.padded.end, 1230);
  ASSERT_EQ(o.trimmed.size(), 2u);  // the clipped one equals the SNP one inside the window
  EXPECT_EQ(cigarText(o.trimmed[0]->cigar), "50M");
  EXPECT_EQ(std::string(o.trimmed[0]->bases, 20), ref().substr(180, 20));
  EXPECT_EQ(o.trimmed[0]->bases[20], 'G');
  EXPECT_EQ(cigarText(o.trimmed[1]->cigar), "30M2I20M");
  EXPECT_EQ(o.trimmed[1]->len, 52u);
}

TEST(RegionTrimmer, LeadingClipKeptOnlyAtTheHaplotypeStart) {
  auto clipped = makeHap({}, 3, "GGGGGGGGGG");
  // The clip event overlaps a region at the start: indel padding, window from 1000.
  Outcome atStart = run(RegionTrimmer(), GenomeLoc{1000, 1100, kContig}, {clipped.get()}, false);
  ASSERT_EQ(atStart.trimmed.size(), 1u);
  EXPECT_EQ(atStart.padded.start, 1000);
  EXPECT_EQ(atStart.padded.end, 1125);
  EXPECT_EQ(cigarText(atStart.trimmed[0]->cigar), "10S125M");
  EXPECT_EQ(std::string(atStart.trimmed[0]->bases, 10), "GGGGGGGGGG");
  EXPECT_EQ(atStart.trimmed[0]->score, 3);

  auto snp = makeHap({{'X', 1200, "G", 0}});
  Outcome later = run(RegionTrimmer(), GenomeLoc{1150, 1250, kContig}, {clipped.get(), snp.get()}, false);
  ASSERT_EQ(later.trimmed.size(), 2u);
  for (const auto& h : later.trimmed) EXPECT_EQ(cigarText(h->cigar), "41M");
}

TEST(RegionTrimmer, DeduplicatesAndOrdersByLengthThenBases) {
  // The first of two haplotypes equal inside the window wins, with its score and CIGAR.
  auto a = makeHap({{'X', 1200, "G", 0}, {'X', 1350, "A", 0}}, 5);
  auto b = makeHap({{'X', 1200, "G", 0}}, 7);
  Outcome dedup = run(RegionTrimmer(), GenomeLoc{1150, 1250, kContig}, {a.get(), b.get()}, false);
  ASSERT_EQ(dedup.trimmed.size(), 1u);
  EXPECT_EQ(dedup.trimmed[0]->score, 5);

  // Reference base at 1200 is T; input order T, G, C, then a shorter deletion haplotype.
  auto refCopy = makeHap({});
  auto g = makeHap({{'X', 1200, "G", 0}});
  auto c = makeHap({{'X', 1200, "C", 0}});
  auto d = makeHap({{'D', 1210, "", 3}});
  Outcome o = run(RegionTrimmer(), GenomeLoc{1150, 1250, kContig}, {refCopy.get(), g.get(), c.get(), d.get()}, false);
  ASSERT_EQ(o.trimmed.size(), 4u);
  EXPECT_EQ(o.padded.start, 1125);
  EXPECT_EQ(o.padded.end, 1275);
  EXPECT_EQ(o.trimmed[0]->len, 147u);
  const char expected[] = {'C', 'G', 'T'};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(o.trimmed[size_t(i + 1)]->len, 150u);
    EXPECT_EQ(o.trimmed[size_t(i + 1)]->bases[75], expected[i]) << i;
  }
  EXPECT_TRUE(o.trimmed[3]->isRef);
  EXPECT_FALSE(o.trimmed[1]->isRef);
}

// Cuts of one haplotype: indels at the edges, and where the walk stops.
TEST(RegionTrimmer, WindowCutsTable) {
  struct Case {
    std::vector<Edit> edits;
    int32_t s, e;
    const char* cigar;  // null: dropped
  };
  const std::vector<Case> cases = {
      {{{'D', 1215, "", 30}}, 1180, 1220, nullptr},    // ends inside a deletion
      {{{'D', 1215, "", 30}}, 1220, 1260, nullptr},    // starts inside one
      {{{'D', 1215, "", 30}}, 1180, 1250, "35M30D5M"},
      {{{'I', 1210, "CC", 0}}, 1210, 1230, nullptr},   // an insertion at the left edge is kept
      {{{'I', 1210, "CC", 0}}, 1180, 1210, "30M"},     // one at the right edge is not
      {{{'I', 1210, "CC", 0}}, 1180, 1230, "30M2I20M"},
      {{}, 1000, 1400, "400M"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.s) + "-" + std::to_string(c.e));
    auto h = makeHap(c.edits);
    std::unique_ptr<Haplotype> t(trimHaplotypeToWindow(*h, c.s, c.e));
    if (!c.cigar) {
      EXPECT_EQ(t, nullptr);
      continue;
    }
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(cigarText(t->cigar), c.cigar);
    EXPECT_EQ(int64_t(t->len), cigarReadLength(t->cigar));
    EXPECT_EQ(t->loc.start, c.s);
    EXPECT_EQ(t->loc.end, c.e);
  }
}

TEST(RegionTrimmer, DeletionWideningCountsOnlyThePartInside) {
  // One deletion inside the padded region [1125, 1275) (event span 6) and one far
  // outside it: the window widens by 6 on each side, the far one adds nothing.
  auto h = makeHap({{'D', 1200, "", 5}, {'D', 1351, "", 20}});
  RegionTrimmer t;
  t.padDeletions = true;
  Outcome o = run(t, GenomeLoc{1150, 1250, kContig}, {h.get()}, false);
  EXPECT_EQ(o.padded.start, 1125);
  EXPECT_EQ(o.padded.end, 1275);
  ASSERT_EQ(o.trimmed.size(), 1u);
  EXPECT_EQ(o.trimmed[0]->loc.start, 1119);
  EXPECT_EQ(o.trimmed[0]->loc.end, 1281);

  t.padDeletions = false;
  Outcome plain = run(t, GenomeLoc{1150, 1250, kContig}, {h.get()}, false);
  ASSERT_EQ(plain.trimmed.size(), 1u);
  EXPECT_EQ(plain.trimmed[0]->loc.start, 1125);
  EXPECT_EQ(plain.trimmed[0]->loc.end, 1275);
}

TEST(RegionTrimmer, ErrorsLeaveOneHaplotypeOutAndAreLoggedOnlyInDebug) {
  auto good = makeHap({{'X', 1200, "G", 0}});
  // An N inside the window cannot be cut; its events still list.
  auto bad = makeHap({{'X', 1200, "C", 0}});
  bad->cigar = parseCigar("205M3N192M");
  // A CIGAR that runs past its bases fails while its events are listed.
  auto broken = makeHap({{'X', 1200, "A", 0}});
  broken->cigar = parseCigar("500M");
  for (bool debug : {false, true}) {
    SCOPED_TRACE(debug);
    FILE* sink = debug ? tmpfile() : nullptr;
    testing::internal::CaptureStderr();
    Outcome o = run(RegionTrimmer(), GenomeLoc{1150, 1250, kContig}, {good.get(), bad.get(), broken.get()}, false,
                    sink);
    const std::string err = testing::internal::GetCapturedStderr();
    if (sink) fclose(sink);
    ASSERT_EQ(o.trimmed.size(), 2u);  // good and broken (cut fine, only its events failed)
    if (debug) {
      EXPECT_NE(err.find("Trimmer"), std::string::npos) << err;
      EXPECT_NE(err.find("Unsupported cigar operator in trimCigar"), std::string::npos) << err;
      EXPECT_NE(err.find("ERROR"), std::string::npos) << err;
    } else {
      EXPECT_EQ(err, "");
    }
  }
}

TEST(RegionTrimmer, WindowNeverReachedIsAnError) {
  auto h = makeHap({});
  h->cigar = parseCigar("100M");  // covers only [1000, 1100)
  EXPECT_THROW(trimHaplotypeToWindow(*h, 1150, 1200), std::runtime_error);
  h->cigar = parseCigar("200M2H200M");
  EXPECT_THROW(trimHaplotypeToWindow(*h, 1150, 1250), std::runtime_error);
}

TEST(RegionTrimmer, DebugLines) {
  auto a = makeHap({{'X', 1200, "G", 0}});
  auto b = makeHap({});
  FILE* f = tmpfile();
  Outcome o = run(RegionTrimmer(), GenomeLoc{1150, 1250, kContig}, {a.get(), b.get()}, false, f);
  ASSERT_EQ(o.trimmed.size(), 2u);
  std::string text(4096, '\0');
  rewind(f);
  text.resize(fread(&text[0], 1, text.size(), f));
  fclose(f);
  const std::vector<std::string> lines = {
      "after trimm :\n",
      "callableSpan : chr1:1200-1201\n",
      "padding      : 20\n",
      "maxSpan      : chr1:1125-1275\n",
      "extendedSpan : chr1:1180-1221\n",
      "active region chr1:1180-1221\n",
      "extened active region chr1:1180-1221\n",
      "return extened active region chr1:1180-1221\n",
      "refHaplotype : bases=",
      "0 : bases=",
      "1 : bases=",
  };
  size_t at = 0;
  for (const std::string& l : lines) {
    const size_t p = text.find(l, at);
    ASSERT_NE(p, std::string::npos) << l << "\n" << text;
    at = p + l.size();
  }
  EXPECT_NE(text.find("/G,}"), std::string::npos) << text;

  // A single haplotype back prints nothing.
  FILE* g = tmpfile();
  Outcome one = run(RegionTrimmer(), GenomeLoc{1150, 1250, kContig}, {a.get()}, false, g);
  EXPECT_EQ(ftell(g), 0L);
  fclose(g);
}

// A 120-base deletion from 1150 that the padded region's right edge falls in: moved off
// it, the edge sits just past its end (1272) unless padding past indels keeps the
// region's own padding (70: the extended span's 1270 less the region's end 1200) beyond
// it. An edge that falls on no indel stays where it was either way.
TEST(RegionTrimmer, PaddingPastAnIndelTheEdgeMovedOff) {
  const auto del = makeHap({{'D', 1150, "", 120}});
  const auto snv = makeHap({{'X', 1120, "G", 0}});
  struct Case {
    const char* name;
    const Haplotype* hap;
    bool padPast;
    int32_t paddedEnd;
  } cases[] = {
      {"deletion, edge off it", del.get(), false, 1272},
      {"deletion, padded past it", del.get(), true, 1342},
      {"SNV, padded past indels", snv.get(), true, 1141},
  };
  for (const Case& c : cases) {
    RegionTrimmer t;
    t.protectIndels = true;
    t.padPastIndels = c.padPast;
    const Outcome o = run(t, GenomeLoc{1100, 1200, kContig}, {const_cast<Haplotype*>(c.hap)}, false);
    EXPECT_EQ(o.padded.end, c.paddedEnd) << c.name << ": padded " << o.padded.toString();
    bool carried = false;
    for (const auto& h : o.trimmed) carried = carried || !h->isRef;
    EXPECT_TRUE(carried) << c.name;
  }
}

}  // namespace
}  // namespace galvorin

namespace galvorin {
namespace {

// An (AAT) repeat of 40 units over [1150, 1270) in random sequence; a region [1100, 1200)
// holds its start. A deletion of one unit at the repeat's start: with repeat
// protection the padded region (to which reads are cut) reaches past the repeat's end,
// so reads there can tell 39 units from 40; without it the region ends inside the
// repeat. An insertion of a unit does the same; an SNV inside the repeat does not.
TEST(RegionTrimmer, RepeatProtectionCoversTheWholeRepeat) {
  std::string r = ref();
  for (int32_t i = 0; i < 120; ++i) r[size_t(1150 - kHs + i)] = "AAT"[i % 3];
  const GenomeLoc win{kHs, kHe, kContig};
  const Haplotype refHap = Haplotype::reference(r.c_str(), win);
  const std::string del = r.substr(0, 150) + r.substr(153);
  const std::string ins = r.substr(0, 150) + "AAT" + r.substr(150);
  std::string snv = r;
  snv[1200 - kHs] = 'G';
  const Haplotype hDel(del.c_str(), del.size(), win, false, 0,
                       {cigarElem(150, kCigarM), cigarElem(3, kCigarD), cigarElem(247, kCigarM)});
  const Haplotype hIns(ins.c_str(), ins.size(), win, false, 0,
                       {cigarElem(150, kCigarM), cigarElem(3, kCigarI), cigarElem(250, kCigarM)});
  const Haplotype hSnv(snv.c_str(), snv.size(), win, false, 0, {cigarElem(400, kCigarM)});
  struct Case {
    const char* name;
    const Haplotype* hap;
    bool protect;
    bool pastRepeat;
  } cases[] = {
      {"deletion, protected", &hDel, true, true},   {"deletion, unprotected", &hDel, false, false},
      {"insertion, protected", &hIns, true, true},  {"insertion, unprotected", &hIns, false, false},
      {"SNV, protected", &hSnv, true, false},
  };
  for (const Case& c : cases) {
    RegionTrimmer t;
    t.protectIndels = true;
    t.protectRepeats = c.protect;
    GenomeLoc active{0, 0, kContig}, padded{0, 0, kContig};
    std::vector<Haplotype*> out;
    t.trimActiveRegion(GenomeLoc{1100, 1200, kContig}, 100, refHap, {const_cast<Haplotype*>(c.hap)}, {}, active,
                       padded, out, false, nullptr);
    EXPECT_EQ(padded.end > 1270, c.pastRepeat) << c.name << ": padded " << padded.toString();
    EXPECT_GE(padded.start, kHs) << c.name;
    EXPECT_LE(padded.end, kHe) << c.name;
    bool carried = false;
    for (Haplotype* h : out) {
      carried = carried || !h->isRef;
      delete h;
    }
    EXPECT_TRUE(carried) << c.name;
  }
}

}  // namespace
}  // namespace galvorin
