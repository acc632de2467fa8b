// Active-locus detection of the composite caller: the three passes and their edges,
// the ranges of a step, the interval mask, given sites, the tracker feed and the
// usable-read rule.
#include "algo/somatic/composite/somarix_active.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "readdata/bam/merged_bam_header.h"
#include "support/read_fixtures.h"

namespace galvorin {
namespace {

using namespace somarix;
using testing_reads::makeRead;
using testing_reads::ReadSpec;

// A 200-base reference and tumor/normal reads placed on it.
struct Window {
  std::string ref;
  ReadGroupRecord tumorRg, normalRg;
  // `owned` keeps the reads alive while `reads` holds the plain pointers detect takes; a change
  // made through one is seen through the other.
  std::vector<std::unique_ptr<BAMRead>> owned;
  std::list<Read*> reads;
  DAdavoziruruRazoBase::Param param;
  DetectionSamples samples;
  ActiveLocusDetector det;

  Window() {
    // Twenty bases repeated ten times, so base p is unit[p % 20], and position 100, where the
    // tests put their variant, is an A.
    const char* unit = "ACGTTGCAGTCAGGATCCAT";
    for (int i = 0; i < 10; ++i) ref += unit;
    // These indices must agree with those in `samples`, which tell tumor reads from normal ones.
    tumorRg.sampleIndex = 0;
    normalRg.sampleIndex = 1;
    samples.tumorIndex = 0;
    samples.normalIndex = 1;
    samples.haveNormalSample = true;
    param.init();
  }
  // A read of ref bases over its CIGAR's aligned part; `edit` changes the bases after.
  Read* add(ReadSpec s, bool normal, const std::string& bases = "") {
    // Sums the CIGAR elements with code 0, an aligned block; the low four bits are the code, the
    // rest the length. The sequence is then one unbroken piece of the reference, so a read with a
    // deletion, insertion or clip must bring its own bases.
    if (bases.empty()) {
      int n = 0;
      for (uint32_t el : testing_reads::parseCigar(s.cigar))
        if ((el & 0xF) == 0) n += static_cast<int>(el >> 4);
      s.bases = ref.substr(static_cast<size_t>(s.pos), static_cast<size_t>(n));
    } else {
      s.bases = bases;
    }
    owned.push_back(makeRead(s, normal ? &normalRg : &tumorRg));
    reads.push_back(owned.back().get());
    return owned.back().get();
  }
  // The range starts at 0, so an index into stats or status is the reference position itself. The
  // last two arguments leave tracing off.
  void run() { det.detect(param, samples, 0, ref.data(), ref.size(), reads, {}, nullptr); }
  const LocusActivityStats& at(Locus p) const { return det.stats()[p]; }
  int32_t status(Locus p) const { return det.status()[p]; }
};

// Differs from its input whatever that is: A gives C, and the rest, N included, give A.
char otherBase(char c) { return c == 'A' ? 'C' : 'A'; }

// n tumor reads of 40M at 80 with a mismatch at 100 in the first `alts` of them.
void addSnvReads(Window& w, int n, int alts, bool normal = false, uint8_t qual = 30) {
  for (int i = 0; i < n; ++i) {
    std::string b = w.ref.substr(80, 40);
    // Offset 20 of a read placed at 80 is position 100; the other bases keep matching the
    // reference.
    if (i < alts) b[20] = otherBase(b[20]);
    ReadSpec s;
    s.name = (normal ? "n" : "t") + std::to_string(i);
    s.pos = 80;
    s.cigar = "40M";
    s.quals.assign(40, qual);
    w.add(s, normal, b);
  }
}

// n tumor reads at 80 with `cigar` and `bases` (quality q).
void addReads(Window& w, int n, const char* cigar, const std::string& bases, uint8_t q = 30) {
  for (int i = 0; i < n; ++i) {
    ReadSpec s;
    s.name = std::string(cigar) + "_" + std::to_string(i);
    s.pos = 80;
    s.cigar = cigar;
    s.quals.assign(bases.size(), q);
    w.add(s, false, bases);
  }
}

TEST(SomarixActive, TumorCountsAndLikelihoods) {
  Window w;
  addSnvReads(w, 10, 3);
  w.run();
  const LocusActivityStats& s = w.at(100);
  EXPECT_EQ(s.tumorRefCount, 7);
  EXPECT_EQ(s.tumorAltCount, 3);
  EXPECT_EQ(s.depth, 10);
  EXPECT_DOUBLE_EQ(s.tumorAltFraction, 0.3);
  // The fixed quality-30 model; the ALT term keeps (1 - e) / 3 on its REF side.
  const double e = 0.001, f = 0.3;
  // With f = 0.3 a REF base has probability 0.6994 and an ALT base 0.5328, in total -1.907. The
  // REF model gives -10.434, as a mismatch costs log10(e / 3) = -3.477. The LOD is thus about 8.53
  // and the locus passes with status 0.
  const double alt = 7 * std::log10((1 - f) * (1 - e) + f * e / 3) + 3 * std::log10((1 - f) * (1 - e) / 3 + f * (1 - e));
  const double ref = 7 * std::log10(1 - e) + 3 * std::log10(e / 3);
  EXPECT_NEAR(s.tumorAltLogLik, alt, 1e-12);
  EXPECT_NEAR(s.tumorRefLogLik, ref, 1e-12);
  EXPECT_NEAR(s.tumorLod, alt - ref, 1e-12);
  EXPECT_EQ(w.status(100), 0);
  // Neighbours: only REF evidence, below the fraction.
  EXPECT_EQ(w.status(99), kLocusLowAf);
  EXPECT_EQ(w.status(50), kLocusNoTumorDepth);
  // Asserted before indexing. One locus passes, and the closing entry is the range's length, a
  // position no locus can have.
  ASSERT_EQ(w.det.tumorLodLoci().size(), 2u);
  EXPECT_EQ(w.det.tumorLodLoci()[0], 100u);
  EXPECT_EQ(w.det.tumorLodLoci()[1], 200u);  // the sentinel
}

TEST(SomarixActive, NormalSideTermsAndTest) {
  Window w;
  addSnvReads(w, 10, 5);
  addSnvReads(w, 6, 1, true);
  w.run();
  const LocusActivityStats& s = w.at(100);
  EXPECT_EQ(s.normalRefCount, 5);
  EXPECT_EQ(s.normalAltCount, 1);
  EXPECT_EQ(s.depth, 16);
  EXPECT_TRUE(s.flags & 1);
  const double e = 0.001;
  // The REF model charges the one mismatch -3.477 and totals -3.479. The het model gives a REF
  // base about one half and the ALT base 2 * (1 - e) / 3, totalling -1.683. The difference of
  // about -1.80 favours het, so the normal sample rules out a locus where the tumor shows 5 of 10.
  const double nref = 5 * std::log10(1 - e) + std::log10(e / 3);
  const double nhet = 5 * std::log10((1 - e) / 2 + e / 6) + std::log10(2 * (1 - e) / 3);
  EXPECT_NEAR(s.normalRefLogLik, nref, 1e-12);
  // The REF term of the het model comes from the log-sum table (steps of 1e-4).
  EXPECT_NEAR(s.normalHetLogLik, nhet, 1e-7);
  EXPECT_NEAR(s.normalLod, nref - nhet, 1e-7);
  // normalLod is about 0.5 <= 1.0: the normal explains the locus.
  EXPECT_EQ(w.status(100), kLocusNormalEvidence);
}

// The edges of the passes, one case per row.
TEST(SomarixActive, EdgeTable) {
  struct Case {
    const char* what;
    std::function<void(Window&)> setup;
    Locus locus;
    int32_t status;
    int32_t depth, refCount, altCount;  // -1: not checked
  };
  const std::vector<Case> cases = {
      {"N reference never active",
       [](Window& w) {
         // Changed before the reads are cut from it, so they carry an A here. Ten mismatches
         // against N still add depth but cannot make the locus active.
         w.ref[100] = 'N';
         addSnvReads(w, 10, 10);
       },
       100, kLocusBadRef, 10, -1, -1},
      {"bases at min_base_qual add depth only",
       [](Window& w) { addSnvReads(w, 8, 8, false, 15); }, 100, kLocusNoTumorDepth, 8, 0, 0},
      {"deletion at min_base_qual 29 is an ALT",
       [](Window& w) {
         // The read bases skip ref[100], so the deletion covers that one position. It is judged as
         // quality 30, which exceeds 29: six REF and six ALT.
         w.param.min_base_qual = 29;
         addSnvReads(w, 6, 0);
         addReads(w, 6, "20M1D20M", w.ref.substr(80, 20) + w.ref.substr(101, 20));
       },
       100, 0, 12, 6, 6},
      {"deletion at min_base_qual 30 adds depth only",
       [](Window& w) {
         w.param.min_base_qual = 30;
         // The read's bases have quality 40, yet the deletion fails against a minimum of 30: its
         // neighbours do not lift it, and equality is not enough.
         addReads(w, 6, "20M1D20M", w.ref.substr(80, 20) + w.ref.substr(101, 20), 40);
       },
       100, kLocusNoTumorDepth, 6, 0, 0},
      {"matching base right after an insertion is an ALT",
       [](Window& w) {
         // The first block ends at 99 and the second begins at 100, so the insertion is charged to
         // the base after it, even though that base matches.
         addReads(w, 4, "20M2I20M", w.ref.substr(80, 20) + "TT" + w.ref.substr(100, 20));
       },
       100, 0, 4, 0, 4},
      {"matching base right before a soft clip is an ALT",
       [](Window& w) {
         // 21M covers 80 to 100, which makes 100 the last aligned base and the one that carries
         // the clip.
         addReads(w, 4, "21M10S", w.ref.substr(80, 21) + "GGGGGGGGGG");
       },
       100, 0, 4, 0, 4},
      {"the base before it is a plain REF",
       [](Window& w) {
         addReads(w, 4, "21M10S", w.ref.substr(80, 21) + "GGGGGGGGGG");
       },
       99, kLocusLowAf, 4, 4, 0},
      {"fraction equal to min_tumor_allele_frac passes",
       [](Window& w) {
         // 0.25 is exact in binary and equals 1 / 4, so this is true equality. The LOD limit of
         // -1000 keeps the later test from deciding.
         w.param.min_tumor_allele_frac = 0.25f;
         w.param.min_init_tumor_lod = -1000.0f;
         addSnvReads(w, 4, 1);
       },
       100, 0, 4, 3, 1},
      {"tumor LOD equal to min_init_tumor_lod fails",
       [](Window& w) {
         // With only REF observations both models give the same terms: LOD exactly 0.
         w.param.min_tumor_allele_frac = 0.0f;
         w.param.min_init_tumor_lod = 0.0f;
         addSnvReads(w, 4, 0);
       },
       100, kLocusLowTlod, 4, 4, 0},
      {"tumor LOD just above the threshold passes",
       [](Window& w) {
         w.param.min_tumor_allele_frac = 0.0f;
         w.param.min_init_tumor_lod = -0.0001f;
         addSnvReads(w, 4, 0);
       },
       100, 0, 4, 4, 0},
      {"normal LOD equal to min_normalLOD_active marks the locus",
       [](Window& w) {
         w.param.min_normalLOD_active = 0.0;
         addSnvReads(w, 8, 8);
         addSnvReads(w, 3, 0, true, 10);  // covered, no counted base: LOD exactly 0
       },
       100, kLocusNormalEvidence, 11, 0, 8},
      {"normal LOD below it does not",
       [](Window& w) {
         w.param.min_normalLOD_active = -0.5;
         addSnvReads(w, 8, 8);
         addSnvReads(w, 3, 0, true, 10);
       },
       100, 0, 11, 0, 8},
      {"normal ALT count equal to max_normalAlt_active marks it (fisher 0)",
       [](Window& w) {
         // A limit of -1e9 takes the LOD rule out, leaving the ALT count to decide: four of forty
         // mark the locus, three in the next row do not.
         w.param.min_normalLOD_active = -1e9;
         addSnvReads(w, 8, 8);
         addSnvReads(w, 40, 4, true);
       },
       100, kLocusNormalEvidence, 48, 0, 8},
      {"three normal ALTs do not",
       [](Window& w) {
         w.param.min_normalLOD_active = -1e9;
         addSnvReads(w, 8, 8);
         addSnvReads(w, 40, 3, true);
       },
       100, 0, 48, 0, 8},
      {"no normal sample name: never marked",
       [](Window& w) {
         // The normal reads all carry the variant and still add to the depth of 16, but without a
         // sample name they cannot mark the locus.
         w.samples.haveNormalSample = false;
         addSnvReads(w, 8, 8);
         addSnvReads(w, 8, 8, true);
       },
       100, 0, 16, 0, 8},
      {"ignore_normal_lod_loc: the tumor test alone",
       [](Window& w) {
         // Unlike in the row above, the normal reads are missing even from the depth: 8, not 16.
         w.param.option_bits |= DAdavoziruruRazoBase::kIgnoreNormalLodLoc;
         addSnvReads(w, 8, 8);
         addSnvReads(w, 8, 8, true);
       },
       100, 0, 8, 0, 8},
      {"tumor reads below active_min_map_qual are not counted",
       [](Window& w) {
         addSnvReads(w, 8, 8);
         // A low mapping quality takes the whole read out, depth included, whereas a low base
         // quality still leaves its depth.
         for (auto& r : w.owned) r->mapq = 19;
       },
       100, kLocusNoTumorDepth, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new Window per row keeps changed parameters and reference bases out of the next case.
    Window w;
    c.setup(w);
    w.run();
    EXPECT_EQ(w.status(c.locus), c.status);
    const LocusActivityStats& s = w.at(c.locus);
    if (c.depth >= 0) {
      EXPECT_EQ(s.depth, c.depth);
    }
    if (c.refCount >= 0) {
      EXPECT_EQ(s.tumorRefCount, c.refCount);
    }
    if (c.altCount >= 0) {
      EXPECT_EQ(s.tumorAltCount, c.altCount);
    }
  }
}

TEST(SomarixActive, ShortFragmentClip) {
  // A forward read of 150 bases whose pair has insert size 80: nothing past its 80th
  // reference base counts; the reverse mate starts counting at the mate start.
  Window w;
  // Four doublings make 3200 bases; the read runs to 249, past the usual 200, and `add` cuts its
  // bases from here.
  for (int i = 0; i < 4; ++i) w.ref += w.ref;
  ReadSpec f;
  f.name = "p";
  f.flag = 0x1 | 0x20 | 0x40;
  f.pos = 100;
  f.cigar = "150M";
  f.mtid = 0;
  f.mpos = 100;
  f.isize = 80;
  w.add(f, false);
  w.run();
  // The fragment ends at 100 + 80 = 180, so 179 is the last counted base although the alignment
  // runs to 249.
  EXPECT_EQ(w.at(179).depth, 1);
  EXPECT_EQ(w.at(180).depth, 0);
  EXPECT_EQ(w.at(249).depth, 0);

  Window v;
  for (int i = 0; i < 4; ++i) v.ref += v.ref;
  ReadSpec r;
  r.name = "q";
  r.flag = 0x1 | 0x10 | 0x80;
  r.pos = 100;
  r.cigar = "150M";
  r.mtid = 0;
  // The read's alignment ends at 250, and 250 - 80 = 170: mate start and fragment start agree, and
  // the bases before them fall outside the fragment.
  r.mpos = 170;
  r.isize = -80;
  v.add(r, false);
  v.run();
  EXPECT_EQ(v.at(169).depth, 0);
  EXPECT_EQ(v.at(170).depth, 1);
  EXPECT_EQ(v.at(249).depth, 1);
}

TEST(SomarixActive, StepRangesCoverTheWindowOnce) {
  const Locus shardStart = 1000, shardEnd = 3000;
  // The window adds 100 bases before the shard and 700 after it, cut to the contig: a shard of 50
  // to 400 on 600 bases gives 0 to 600.
  const auto win = engineWindow(shardStart, shardEnd, 10000);
  EXPECT_EQ(win.first, 900u);
  EXPECT_EQ(win.second, 3700u);
  EXPECT_EQ(engineWindow(50, 400, 600), std::make_pair(Locus(0), Locus(600)));
  std::vector<int> seen(10000, 0);
  Locus last = 0;
  // Steps start at 1000, 1700 and 2400, the last one cut at 3000. The margins outside the shard
  // have no step of their own, so detectionRanges must attach them to these.
  for (Locus from = shardStart; from < shardEnd; from += 700) {
    const Locus to = std::min<Locus>(from + 700, shardEnd);
    for (const auto& r : detectionRanges(from, to, shardStart, shardEnd, win.first, win.second)) {
      EXPECT_GE(r.first, last);  // ascending
      for (Locus p = r.first; p < r.second; ++p) ++seen[p];
      last = r.second;
    }
  }
  for (Locus p = 0; p < 10000; ++p) EXPECT_EQ(seen[p], p >= win.first && p < win.second ? 1 : 0) << p;
}

TEST(SomarixActive, IntervalMask) {
  static const char* c1 = "c1";
  static const char* c2 = "c2";
  const std::vector<Interval> ivs = {{c1, 0, 50}, {c1, 90, 110}, {c1, 120, 130}, {c2, 0, 100}};
  std::vector<uint8_t> m;
  // The walk starts at entry 2 and goes back: 120..130 gives the second run of ones, 90..110 is
  // cut to 100..109, and 0..50 lies before the range. An interval's end is not part of it.
  intervalMask(ivs, 2, c1, 100, 140, m);
  std::string got;
  for (uint8_t b : m) got += static_cast<char>('0' + b);
  EXPECT_EQ(got, "1111111111000000000011111111110000000000");
  // The walk stops at an entry that ends before the range.
  intervalMask(ivs, 1, c1, 120, 125, m);
  // Entry 1 ends at 110, before the range. Entry 2 would cover it but lies after the start index
  // and is not seen, so the caller must pass an index that is far enough on.
  EXPECT_EQ(std::count(m.begin(), m.end(), 1), 0);
  // Another contig or no entry: empty mask.
  intervalMask(ivs, 3, c1, 0, 10, m);
  // Entry 0 covers these bases on c1, but the walk starts on a c2 entry and does not search past
  // it.
  EXPECT_EQ(std::count(m.begin(), m.end(), 1), 0);
  intervalMask(ivs, 9, c1, 0, 10, m);
  EXPECT_EQ(std::count(m.begin(), m.end(), 1), 0);
}

TEST(SomarixActive, RangeFeedsTrackerAndDepth) {
  static const char* c1 = "c1";
  // The active SNV at 100 and a given site at 150, with the interval ending at 95 or
  // covering everything.
  auto feed = [](Locus intervalEnd, ActiveRegionTracker& tracker, PositionWindow& depth) {
    Window w;
    addSnvReads(w, 10, 10);
    const std::vector<Interval> ivs = {{c1, 0, intervalEnd}};
    tracker.reset(0);
    depth.reset(0, 100);
    DetectionRange r;
    r.contig = c1;
    r.first = 0;
    r.ref = w.ref.data();
    r.n = w.ref.size();
    r.reads = &w.reads;
    r.intervals = &ivs;
    r.currentInterval = 0;
    r.givenStarts = {150};
    detectRange(w.det, w.param, w.samples, r, tracker, depth, nullptr);
    // Holds for both intervals: the mask leaves detection alone and applies when activity is
    // handed to the tracker.
    EXPECT_EQ(w.status(100), 0);
  };
  ActiveRegionTracker outside(50, 17.0, 1e-5), inside(50, 17.0, 1e-5);
  PositionWindow d1, d2;
  feed(95, outside, d1);
  feed(200, inside, d2);
  // Outside the interval the active locus adds nothing; the given site is active
  // whatever the mask.
  EXPECT_GT(outside.activityAt(150), 0.0);
  EXPECT_LT(outside.activityAt(100), inside.activityAt(100) / 10);
  // Depth goes in whatever the mask: 10 reads of 40 bases around 100.
  EXPECT_EQ(d1.minWindowMean(100, 101), 4);
  EXPECT_EQ(d2.minWindowMean(100, 101), 4);
  outside.truncate(200);
  uint32_t s = 0, e = 0;
  // The region must hold the given site at 150, although the SNV at 100 was masked.
  ASSERT_TRUE(outside.nextRegion(s, e, 50, 300));
  EXPECT_LE(s, 150u);
  EXPECT_GT(e, 150u);

  // A range of no bases adds nothing.
  Window w;
  ActiveRegionTracker t2(50, 17.0, 1e-5);
  t2.reset(0);
  PositionWindow d3;
  d3.reset(0, 100);
  // Has neither reference nor reads set, so the call must return without using them.
  DetectionRange empty;
  empty.contig = c1;
  detectRange(w.det, w.param, w.samples, empty, t2, d3, nullptr);
  EXPECT_EQ(t2.heldPositions(), 0u);
  EXPECT_EQ(d3.held(), 0u);
}

TEST(SomarixActive, GivenFilter) {
  struct Case {
    std::string line;
    bool passes;
  };
  // A missing filter or exactly PASS is accepted; PASSED shows that a matching prefix is not
  // enough.
  for (const Case& c : std::vector<Case>{{"c1\t10\t.\tA\tC\t.\t.\t.", true},
                                          {"c1\t10\t.\tA\tC\t.\tPASS\t.", true},
                                          {"c1\t10\t.\tA\tC\t.\tLowQual\t.", false},
                                          {"c1\t10\t.\tA\tC\t.\tPASSED\t.", false}}) {
    std::vector<char> buf(c.line.begin(), c.line.end());
    buf.push_back('\0');
    VCFCache::Event ev;
    ASSERT_EQ(ev.parse(buf.data()), 0);
    EXPECT_EQ(givenFilterPasses(ev), c.passes) << c.line;
  }
}

TEST(SomarixActive, TraceLines) {
  Window w;
  addSnvReads(w, 10, 10);
  // Tracing is switched on for position 100 alone. The output counts from 1, so it appears as
  // c1:101, and c1:100 must be absent.
  std::vector<int> dbg(w.ref.size(), 0);
  dbg[100] = 0xC0;
  char* text = nullptr;
  size_t len = 0;
  std::FILE* out = open_memstream(&text, &len);
  w.det.detect(w.param, w.samples, 0, w.ref.data(), w.ref.size(), w.reads, dbg, out);
  std::vector<uint8_t> mask(w.ref.size(), 1);
  w.det.traceLoci(out, "c1", mask);
  // open_memstream makes `text` and `len` valid at a flush or close, so the stream is closed
  // before they are read; the caller frees the buffer.
  std::fclose(out);
  const std::string t(text, len);
  std::free(text);
  EXPECT_NE(t.find("lociCalcSingleRead1 t0 60 "), std::string::npos) << t;
  EXPECT_NE(t.find("lociCalcSingleRead2 t0 60 "), std::string::npos) << t;
  EXPECT_NE(t.find("At locus c1:101 tumorRefCnt=0 tumorAltCnt=10 tumorf=1.000000 tumorLOD="), std::string::npos) << t;
  EXPECT_NE(t.find("At locus c1:101 normalRefCnt=0 normalAltCnt=0 normalLOD=0.000000 - 0.000000=0.000000\n"),
            std::string::npos)
      << t;
  EXPECT_NE(t.find("Locus c1:101 is active without normal.\n"), std::string::npos) << t;
  EXPECT_EQ(t.find("At locus c1:100 "), std::string::npos) << t;
}

TEST(SomarixActive, MarkUsableReads) {
  Window w;
  struct Case {
    const char* what;
    int clipLen;
    uint8_t mapq;
    bool normal;
    bool badMate;
    int synMode;
    bool usable;
  };
  // A tumor read needs 30 clipped bases, also in a syn mode; modes 1 and 4 waive the mapping
  // quality of 20. The normal read passes despite quality 0 and a bad mate.
  const std::vector<Case> cases = {
      {"MQ 0, 30 bases, syn mode 1", 30, 0, false, false, 1, true},
      {"MQ 0, 30 bases, syn mode 4", 30, 0, false, false, 4, true},
      {"MQ 0, 30 bases, plain mode", 30, 0, false, false, 0, false},
      {"29 bases, syn mode 2", 29, 60, false, false, 2, false},
      {"29 bases, plain mode", 29, 60, false, false, 0, false},
      {"MQ 20, 30 bases", 30, 20, false, false, 0, true},
      {"bad mate", 30, 60, false, true, 0, false},
      {"normal, MQ 0 and bad mate", 30, 0, true, true, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReadSpec s;
    s.pos = 50;
    s.cigar = "40M";
    Read* r = w.add(s, c.normal);
    r->mapq = c.mapq;
    if (c.badMate) r->extFlags |= extflag::kBadMate;
    std::vector<ReadClip> clips(1);
    clips[0].read = r;
    clips[0].soff = 5;
    clips[0].eoff = 5 + c.clipLen;
    std::vector<int32_t> st(1, 0);
    // One read with three likelihoods. An unusable read gets NaN in the first entry while the
    // second stays 0, so entry 0 is the one to test.
    std::vector<double> lik(3, 0.0);
    markUsableReads(3, clips, st, lik, c.synMode, 1, 20);
    EXPECT_EQ((st[0] & kClipPassBaseFilter) != 0, c.usable);
    EXPECT_EQ(std::isnan(lik[0]), !c.usable);
    EXPECT_EQ(lik[1], 0.0);
  }
  // A read without a read group is not the normal sample's, even without a normal.
  ReadSpec s;
  s.cigar = "40M";
  s.pos = 10;
  w.owned.push_back(makeRead(s, nullptr));
  Read* orphan = w.owned.back().get();
  orphan->mapq = 0;
  std::vector<ReadClip> clips(1);
  clips[0].read = orphan;
  clips[0].eoff = 40;
  std::vector<int32_t> st(1, 0);
  std::vector<double> lik(1, 0.0);
  // -1 means there is no normal sample. A read without a group must not match it, or the exemption
  // for normal reads would let this one through with mapping quality 0.
  markUsableReads(1, clips, st, lik, 0, -1, 20);
  EXPECT_TRUE(std::isnan(lik[0]));
}

}  // namespace
}  // namespace galvorin
