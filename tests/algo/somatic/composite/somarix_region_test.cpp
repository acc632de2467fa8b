// The composite caller's region stage and assembly choices: pieces and their owner,
// given sites, the assembler table and settings, active-allele haplotypes, the error
// allowance, the haplotype order and the area-info line.
#include "algo/somatic/composite/somarix_region.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "algo/somatic/composite/somarix_active.h"
#include "algo/somatic/composite/somarix_assemble.h"
#include "readdata/bam/merged_bam_header.h"
#include "support/read_fixtures.h"

namespace galvorin {
namespace {

using namespace somarix;
using somatic::VarMapEntry;

// Checks the region stage in the order in which a region passes through it: cutting an active
// region into pieces, deciding which shard calls a piece, adding given sites, choosing and running
// an assembler, and finally calling a whole piece through hooks. Positions are 0-based and
// half-open in the structures, but 1-based at the start in printed lines and VCF text. The early
// tests use small tables with hand-made values. The last two share a fixture of simulated reads,
// and random bases come from fixed seeds so that runs repeat.
const char* const c1 = "c1";
const char* const c2 = "c2";

// Writes a space after every interval, so expected texts end in one and an empty list gives "".
// The contig is left out.
std::string text(const std::vector<Interval>& v) {
  std::string s;
  for (const Interval& i : v) s += std::to_string(i.start) + "-" + std::to_string(i.end) + " ";
  return s;
}

TEST(SomarixRegion, PiecesInsideIntervals) {
  // The last argument of regionPieces is an index into this list. The first call passes 1 and
  // still gets 950-1000 from interval 0, so intervals before the index are considered too.
  const std::vector<Interval> ivs = {{c1, 0, 1000}, {c1, 1100, 1200}, {c1, 1300, 2000}, {c2, 0, 500}};
  // Straddling the end of an interval: only the part inside.
  EXPECT_EQ(text(regionPieces(c1, 950, 1150, ivs, 1)), "950-1000 1100-1150 ");
  // Entirely between two intervals: nothing.
  EXPECT_EQ(text(regionPieces(c1, 1210, 1290, ivs, 2)), "");
  EXPECT_EQ(text(regionPieces(c1, 1250, 1350, ivs, 2)), "1300-1350 ");
  // The traversal interval on another contig, or none.
  EXPECT_EQ(text(regionPieces(c1, 0, 100, ivs, 3)), "");
  // Index 4 equals the size of the list, one past its last interval, and must give no pieces
  // instead of being read.
  EXPECT_EQ(text(regionPieces(c1, 0, 100, ivs, 4)), "");
  // The fetch interval adds 100 bases on both sides and is clamped to the contig: 50 - 100 becomes
  // 0, and 800 + 100 stops at the contig length 850. With room on the left, 500 gives 400.
  EXPECT_EQ(fetchInterval({c1, 50, 350}, 10000).start, 0u);
  EXPECT_EQ(fetchInterval({c1, 500, 800}, 850).end, 850u);
  EXPECT_EQ(fetchInterval({c1, 500, 800}, 10000).start, 400u);
}

TEST(SomarixRegion, ShardOwnershipTable) {
  struct Case {
    const char* what;
    std::vector<std::pair<Locus, Locus>> pieces;
    // One answer per piece, in the order offered. In all these rows the start of the piece
    // decides: 1000 and 1999 lie in the shard, 900 and 2000 do not, wherever the piece ends.
    // Neighbouring shards therefore neither call a piece twice nor drop it.
    std::vector<bool> taken;
  };
  // Shard [1000, 2000).
  const std::vector<Case> cases = {
      {"ends at the shard start: the previous shard's", {{900, 1000}}, {false}},
      {"reaches into the shard: the previous shard's, which calls it whole", {{900, 1001}}, {false}},
      {"starts at the shard start", {{1000, 1100}}, {true}},
      {"reaches past the shard end: this shard's", {{1900, 2150}}, {true}},
      {"starts on the last base", {{1999, 2100}}, {true}},
      {"starts at the end, even right after a piece reaching it: the next shard's",
       {{1800, 2000}, {2000, 2100}}, {true, false}},
      {"nothing called yet in the shard", {{2000, 2100}}, {false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case gets a fresh owner, so a piece taken in one row cannot influence the next; within
    // a row the pieces share it.
    PieceOwnership o;
    o.reset(1000, 2000);
    for (size_t i = 0; i < c.pieces.size(); ++i)
      EXPECT_EQ(o.take(c.pieces[i].first, c.pieces[i].second), c.taken[i]) << i;
  }
}

TEST(SomarixRegion, ProcessRegionsDrainsTheTracker) {
  ActiveRegionTracker tracker(50, 17.0, 1e-5);
  tracker.reset(0);
  std::vector<double> act(3000, 0.0);
  const std::vector<int> ext(3000, 0);
  // Ten active positions, 1000 to 1009, while the only interval ends at 1005. The region found
  // must start before 1000, since it reaches beyond the active positions, and be cut at 1005.
  for (int p = 1000; p < 1010; ++p) act[static_cast<size_t>(p)] = 1.0;
  tracker.add(0, 3000, act.data(), ext.data());
  tracker.truncate(3000);
  const std::vector<Interval> ivs = {{c1, 0, 1005}};
  PieceOwnership owner;
  owner.reset(0, 3000);
  std::vector<Interval> called;
  const Locus next = processRegions(tracker, c1, ivs, 0, owner, [&](const Interval& p) { called.push_back(p); });
  ASSERT_EQ(called.size(), 1u);
  EXPECT_EQ(called[0].end, 1005u);  // cut to the interval
  EXPECT_LT(called[0].start, 1000u);
  // The position handed back lies 100 bases behind what the tracker has decided, the same distance
  // that fetchInterval adds around a piece.
  EXPECT_EQ(next, tracker.decided() - 100);
}

TEST(SomarixRegion, GivenSites) {
  struct Case {
    const char* what;
    std::string ref, alt, filter;
    bool used;
    // The 0-based position after trimming. For ACGT to AGGT at VCF position 100, the shared A and
    // GT are removed, leaving C to G one base further on: 99 + 1 = 100.
    Locus pos;
    std::string wantRef;
    std::vector<std::string> wantAlts;  // "" = the record without ALT
  };
  const std::vector<Case> cases = {
      {"trimmed one base on", "ACGT", "AGGT", "PASS", true, 100, "C", {"G"}},
      {"ALT \".\" keeps a one-base REF", "ACG", ".", ".", true, 99, "A", {""}},
      {"ALT \"*\" alone likewise", "ACG", "*", ".", true, 99, "A", {""}},
      {"\"*\" and symbolic dropped from a list", "A", "AC,*,<DEL>", ".", true, 99, "A", {"AC"}},
      {"non-ACGTN ALT dropped", "A", "R,T", "PASS", true, 99, "A", {"T"}},
      {"LowQual ignored", "A", "T", "LowQual", false, 0, "", {}},
      {"no variant once trimmed", "AC", "AC", ".", false, 0, "", {}},
      {"REF past the fetch interval", "ACGTACGTACGT", "A", ".", false, 0, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string line = "c1\t100\t.\t" + c.ref + "\t" + c.alt + "\t.\t" + c.filter + "\t.";
    // The parser takes a writable, null-terminated buffer, so the line is copied into one. The
    // buffer and the storage below live until the end of the iteration, because the entries expose
    // their bases as bare pointers.
    std::vector<char> buf(line.begin(), line.end());
    buf.push_back('\0');
    VCFCache::Event ev;
    ASSERT_EQ(ev.parse(buf.data()), 0);
    // Set by hand to the 0-based form of position 100 in the line.
    ev.start = 99;
    somatic::VarMap vars;
    std::deque<std::string> storage;
    // 105 is the end of the fetch interval. The twelve-base REF would run from 99 to 111 and is
    // refused, while ACGT ends at 103 and fits.
    EXPECT_EQ(addGivenSite(ev, 105, vars, storage), c.used);
    if (!c.used) {
      // A refused record must leave the map untouched, not even with an empty list at its
      // position.
      EXPECT_TRUE(vars.empty());
      continue;
    }
    ASSERT_EQ(vars.size(), 1u);
    EXPECT_EQ(vars.begin()->first, c.pos);
    const auto& recs = vars.begin()->second;
    ASSERT_EQ(recs.size(), c.wantAlts.size());
    for (size_t i = 0; i < recs.size(); ++i) {
      // The index -1 marks an entry that belongs to no assembled haplotype; the given alleles
      // built by hand in the assembly tests use it too.
      EXPECT_EQ(recs[i].hapIndex, -1);
      EXPECT_EQ(std::string(recs[i].ref.bases, static_cast<size_t>(recs[i].ref.length)), c.wantRef);
      // The record without ALT may have a null base pointer, so an empty text is put in its place
      // before the string is built.
      EXPECT_EQ(std::string(recs[i].alt.bases ? recs[i].alt.bases : "", static_cast<size_t>(recs[i].alt.length)),
                c.wantAlts[i]);
      EXPECT_EQ(recs[i].alt.refMark, 0);
    }
  }
}

TEST(SomarixRegion, AllowanceOrderAndAreaLine) {
  std::vector<ReadClip> clips(3);
  for (ReadClip& c : clips) c.eoff = 150;
  // One row per clip and one column per haplotype. For clips of 150 bases the limit lies between
  // -7.9 and -8.1: the best value of the first row passes and that of the second does not. The
  // third clip has status 0 and a NaN in its row, and stays unmarked in spite of its 0.0.
  const std::vector<double> m = {-7.9, -20.0, -8.1, -20.0, std::nan(""), 0.0};
  std::vector<int32_t> st = {1, 1, 0};
  markWellModelled(clips, m, 2, 2.0, st);
  // The new flag is added to the status bits already there, so the first clip keeps its 1.
  EXPECT_EQ(st, (std::vector<int32_t>{1 | kClipWellModelled, 1, 0}));

  std::vector<std::unique_ptr<Haplotype>> own;
  std::vector<const Haplotype*> haps;
  for (double score : {1.0, 3.0, 1.0, 2.0, 3.0}) {
    own.push_back(std::make_unique<Haplotype>("A", 1, GenomeLoc{0, 1, c1}, false, score, Cigar()));
    haps.push_back(own.back().get());
  }
  // Highest score first, and equal scores keep their index order: the two 3.0 entries are 1 and 4,
  // then comes 2.0 at 3, then the two 1.0 entries 0 and 2. A fixed order for ties keeps the result
  // repeatable.
  EXPECT_EQ(haplotypeOrder(haps), (std::vector<int32_t>{1, 4, 3, 0, 2}));

  AreaInfoCounts a;
  a.totReadCnt = 10;
  a.diploidReadCnt = 5;
  a.poorReadCnt = 2;
  a.hapCnt = 3;
  a.entropy = 0.693147;
  // The start 99 is printed as 100 and the half-open end 250 stays as it is. The two ratios are
  // taken over the total reads, 5/10 and 2/10, and the closing 7 is the span passed as the last
  // argument.
  EXPECT_EQ(areaInfoLine({c1, 99, 250}, a, 7), "c1\t100\t250\t10\t5\t2\t0.500000\t0.200000\t0.693147\t3\t7\n");
}

TEST(SomarixAssemble, ModeTable) {
  struct Case {
    int32_t mode;
    int depth;
    bool given;
    bool kmer, multi, feature, fallback;
  };
  // Modes 1 and 4 change from the k-mer assembler to the feature graph at the depth limit: 9999
  // stays with k-mers and 10000 does not, while mode 0 ignores depth. Adding 8 to modes 1 and 4,
  // giving 9 and 12, selects several k-mer sizes and, for 12, drops the fallback that mode 4 has.
  // Modes 5 and 7 choose no assembler unless alleles are given.
  const std::vector<Case> cases = {
      {1, 9999, false, true, false, false, false},
      {1, 10000, false, false, false, true, false},
      {0, 10000, false, true, false, false, false},
      {2, 0, false, false, false, true, false},
      {2, 20000, false, false, false, true, false},
      {3, 0, false, true, false, true, false},
      {4, 10, false, true, false, false, true},
      {4, 10000, false, false, false, true, false},
      {12, 10, false, true, true, false, false},  // multi-k-mer, never the fallback
      {9, 10, false, true, true, false, false},
      {5, 10, false, false, false, false, false},
      {7, 10, false, false, false, false, false},
      // Given alleles force the k-mer assembler alone, the mode-4 fallback excepted.
      {2, 10, true, true, false, false, false},
      {5, 10, true, true, false, false, false},
      {1, 20000, true, true, false, false, false},
      {4, 20000, true, true, false, false, true},
  };
  for (const Case& c : cases) {
    const AssemblerChoice a = chooseAssembly(c.mode, c.depth, 10000, c.given);
    SCOPED_TRACE(std::to_string(c.mode) + " depth " + std::to_string(c.depth) + (c.given ? " given" : ""));
    EXPECT_EQ(a.first, c.kmer);
    EXPECT_EQ(a.multiKmer, c.multi);
    EXPECT_EQ(a.feature, c.feature);
    EXPECT_EQ(a.fallback, c.fallback);
  }
}

TEST(SomarixAssemble, Settings) {
  DAdavoziruruRazoBase::Param p;
  p.init();
  p.min_base_qual_asm = 17;
  p.prune_factor = 3;
  // Deliberately unsorted: the smallest size must be searched for, not taken from the front.
  p.kmer_sizes = {25, 10, 40};
  p.assemble_mode = 12;
  const RegionAssemblySettings s = kmerAssemblySettings(p, true);
  EXPECT_TRUE(s.multiKmer);
  // The settings point at the list inside p instead of copying it, so p has to outlive them, and a
  // later change to p.kmer_sizes would show through.
  EXPECT_EQ(s.kmerSizes, &p.kmer_sizes);
  EXPECT_EQ(smallestKmerSize(*s.kmerSizes), 10);
  EXPECT_EQ(s.minBaseQuality, 17u);
  EXPECT_EQ(s.pruneFactor, 3);
  // The second argument alone differs in the debug check: true gives 4 here and false gives 0
  // below.
  EXPECT_EQ(s.debugBits, 4u);
  EXPECT_EQ(s.maxPathsPerGraph, 128);
  EXPECT_EQ(s.caller.maxIndelLength, 100);
  EXPECT_EQ(s.caller.maxHaplotypes, 128);
  EXPECT_EQ(s.caller.maxNonPathVertices, 500);
  EXPECT_EQ(s.depthCap, 10);
  EXPECT_EQ(s.depthParam.fraction, 0.2);
  EXPECT_EQ(s.depthParam.depth, 200);
  p.assemble_mode = 1;
  EXPECT_FALSE(kmerAssemblySettings(p, false).multiKmer);
  EXPECT_EQ(kmerAssemblySettings(p, false).debugBits, 0u);
}

TEST(SomarixAssemble, ActiveAlleleHaplotypes) {
  const std::string refBases = "ACGTACGTAC";  // [100, 110)
  const Haplotype ref = Haplotype::reference(refBases.data(), GenomeLoc{100, 110, c1});
  // Named strings that live to the end of the test, because the alleles below are built from a
  // bare pointer and a length.
  const std::string snv = "G", del = "", ins = "TTT";
  somatic::VarMap given;
  auto add = [&](Locus p, const char* r, const std::string& a) {
    VarMapEntry e;
    e.hapIndex = -1;
    e.ref = Allele(r, static_cast<int32_t>(std::strlen(r)));
    e.alt = Allele(a.data(), static_cast<int32_t>(a.size()));
    given[p].push_back(e);
  };
  // The reference covers 100 to 109. Position 109 with a one-base REF ends exactly at 110 and is
  // accepted, whereas the three-base REF at 108 would end at 111.
  add(109, "C", snv);         // the last base: used (p + 1 = end)
  add(102, "GT", del);        // empty ALT: none
  add(108, "ACG", snv);       // REF past the end: none
  add(101, "C", ins);
  ActiveAlleles out;
  buildActiveAlleleHaplotypes(ref, given, out);
  ASSERT_EQ(out.haplotypes.size(), 2u);
  // The entry at 101 was added last but comes out first, since the map is ordered by position.
  // Replacing its C with TTT makes the haplotype 12 bases long.
  EXPECT_EQ(std::string(out.haplotypes[0]->bases, out.haplotypes[0]->len), "ATTTGTACGTAC");
  EXPECT_EQ(std::string(out.haplotypes[1]->bases, out.haplotypes[1]->len), "ACGTACGTAG");
  EXPECT_EQ(out.haplotypes[1]->loc.start, 100);
  EXPECT_EQ(out.haplotypes[1]->loc.end, 110);
  // The haplotype does not free its bases, so whoever keeps a pointer to it must also keep the
  // holder of those bases alive.
  EXPECT_FALSE(out.haplotypes[0]->ownsBases);
}

TEST(SomarixAssemble, GivenAlleleAssembledInFeatureMode) {
  // No read supports the given SNV, yet its weight-1000 entry makes the k-mer assembler
  // (forced by the given allele even in mode 2) report a haplotype carrying it.
  std::mt19937 rng(3);
  std::string refBases;
  for (int i = 0; i < 300; ++i) refBases += "ACGT"[rng() % 4];
  const Haplotype ref = Haplotype::reference(refBases.data(), GenomeLoc{0, 300, c1});
  DAdavoziruruRazoBase::Param p;
  p.init();
  p.assemble_mode = 2;
  // Picks a base that differs from the reference whatever the generator produced, so the allele is
  // a real SNV.
  const char alt = refBases[150] == 'A' ? 'C' : 'A';
  const std::string altText(1, alt);
  somatic::VarMap given;
  VarMapEntry e;
  e.hapIndex = -1;
  e.ref = Allele(refBases.data() + 150, 1);
  e.alt = Allele(altText.data(), 1);
  given[150].push_back(e);
  AssemblyResultSet result;
  // The read list is empty, so the given allele is the only source of a difference from the
  // reference.
  assembleRegion(p, Interval{c1, 0, 300}, ref, {}, result, 0, given, 0);
  bool carried = false;
  for (const Haplotype* h : result.added()) {
    std::string b(h->bases, h->len);
    std::string want = refBases;
    want[150] = alt;
    // The whole sequence is compared, so a haplotype with the SNV and some further change would
    // not count.
    carried = carried || b == want;
  }
  EXPECT_TRUE(carried);
  // Without the given allele mode 2 runs the feature graph alone, which finds nothing.
  AssemblyResultSet none;
  assembleRegion(p, Interval{c1, 0, 300}, ref, {}, none, 0, somatic::VarMap(), 0);
  // Passes with no added haplotype at all, or with ones equal to the reference; any other sequence
  // is a failure.
  for (const Haplotype* h : none.added()) EXPECT_EQ(std::string(h->bases, h->len), refBases);
}

}  // namespace
}  // namespace galvorin

namespace galvorin {
namespace {

// A 400-base reference with half of 40 tumor reads carrying C->T-like SNV at 200.
struct PieceFixture {
  std::string ref;
  // The reads are made with the address of this member, so the fixture is used in place and not
  // copied. It is declared before the reads, which are therefore destroyed first.
  ReadGroupRecord rg;
  // Owns the reads; the list below holds plain pointers to the same objects in the form that the
  // region stage takes.
  std::vector<std::unique_ptr<BAMRead>> owned;
  std::list<Read*> reads;
  DAdavoziruruRazoBase::Param param;
  PairHMM hmm = PairHMM::haplo(3);
  PieceFixture() {
    std::mt19937 rng(11);
    for (int i = 0; i < 400; ++i) ref += "ACGT"[rng() % 4];
    rg.sampleIndex = 0;
    param.init();
    for (int i = 0; i < 40; ++i) {
      testing_reads::ReadSpec s;
      s.name = "r" + std::to_string(i);
      // Starts run from 120 to 198 in steps of 2, so all 40 reads of 100 bases cover position 200,
      // and the 20 with an even index carry the changed base.
      s.pos = 120 + 2 * i;
      s.cigar = "100M";
      s.bases = ref.substr(static_cast<size_t>(s.pos), 100);
      if (i % 2 == 0 && s.pos <= 200 && s.pos + 100 > 200) {
        char& b = s.bases[static_cast<size_t>(200 - s.pos)];
        b = b == 'A' ? 'C' : 'A';
      }
      owned.push_back(testing_reads::makeRead(s, &rg));
      reads.push_back(owned.back().get());
    }
  }
  RegionPiece piece() const {
    RegionPiece p;
    p.piece = Interval{c1, 180, 220};
    p.fetch = fetchInterval(p.piece, 400);
    // Index 0 of this pointer is the fetch start, not the contig start: the piece 180-220 gives a
    // fetch interval of 80-320, so the length is 240. The pointers lead into the fixture, which
    // must outlive the piece.
    p.ref = ref.data() + p.fetch.start;
    p.refLength = p.fetch.end - p.fetch.start;
    p.reads = &reads;
    p.minDepth = 20;
    return p;
  }
  RegionSettings settings() const {
    RegionSettings s;
    s.param = &param;
    s.hmm = &hmm;
    return s;
  }
};

TEST(SomarixRegion, CallRegionPiece) {
  PieceFixture f;
  // Starts at -1, a value the hook does not return, so an area hook that was not run is noticed.
  int calls = 0, areaSpan = -1;
  size_t haps = 0;
  bool snvAt200 = false, anyWellModelled = false;
  RegionHooks hooks;
  // The values are copied out for the checks after the call, and the returned 3 has to reappear as
  // the span in the area hook. The likelihoods are one flat array, clips times haplotypes.
  hooks.callEvents = [&](RegionCall& c) {
    ++calls;
    haps = c.alleles->size();
    for (const auto& site : *c.vars) snvAt200 = snvAt200 || (site.first == 200 && site.second.size() == 1);
    for (int32_t st : *c.clipstatus) anyWellModelled = anyWellModelled || (st & kClipWellModelled);
    EXPECT_EQ(c.haplotypeOrder->size(), haps);
    EXPECT_EQ(c.likelihoods->size(), c.clips->size() * haps);
    return 3;
  };
  hooks.areaInfo = [&](const RegionCall&, int span) { areaSpan = span; };
  const RegionOutcome out = callRegionPiece(f.settings(), f.piece(), hooks);
  EXPECT_TRUE(out.assembled);
  ASSERT_TRUE(out.called);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(areaSpan, 3);  // the phase span of the per-event caller
  // The reference and the one haplotype with the SNV; reads that otherwise match the reference
  // must not add more.
  EXPECT_EQ(haps, 2u);
  EXPECT_TRUE(snvAt200);
  EXPECT_TRUE(anyWellModelled);
  EXPECT_GT(out.realigned, 0u);
  EXPECT_LE(out.T.start, 200u);
  EXPECT_GT(out.T.end, 200u);

  // Given mode with only a LowQual record: nothing is assembled or called.
  std::string line = "c1\t201\t.\tA\tT\t.\tLowQual\t.";
  std::vector<char> buf(line.begin(), line.end());
  buf.push_back('\0');
  VCFCache::Event ev;
  ASSERT_EQ(ev.parse(buf.data()), 0);
  ev.start = 200;
  RegionPiece p = f.piece();
  // The reads still carry the SNV at 200, which was called above. In given mode, a list without a
  // usable record must stop the piece before assembly rather than fall back on the reads.
  p.given = {&ev};
  RegionSettings s = f.settings();
  s.givenMode = true;
  // The hooks are reused and count into the same variable, so the earlier call has to be cleared.
  calls = 0;
  const RegionOutcome none = callRegionPiece(s, p, hooks);
  EXPECT_FALSE(none.assembled);
  EXPECT_FALSE(none.called);
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace galvorin

namespace galvorin {
namespace {

TEST(SomarixRegion, DebugTraces) {
  PieceFixture f;
  somatic::DebugLocations dbg;
  dbg.parse("c1:1-400#50");  // 0x2 reads and clips, 0x10 likelihoods, 0x20 trimming and clips
  RegionSettings s = f.settings();
  s.debug = &dbg;
  testing::internal::CaptureStderr();
  // Empty hooks are accepted: the piece still counts as called.
  const RegionOutcome out = callRegionPiece(s, f.piece(), RegionHooks());
  // Ends the capture before the first assertion, so that a failed test does not leave stderr
  // redirected.
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(out.called);
  // rfind from position 0 tests for a prefix. The header shows the piece 180-220 as 181-220 and
  // the fetch interval 80-320 as 81-320, and read r0, which starts at 120, is printed at 121.
  EXPECT_EQ(err.rfind("@c1:181-220 c1:81-320\norg reads\nR0\tT\tr0\t121\t60\t", 0), 0u) << err.substr(0, 200);
  EXPECT_NE(err.find("\t100M\n"), std::string::npos);                 // the read lines end in the CIGAR
  EXPECT_NE(err.find("\nR0\tT\tr0\t121\t60\t0\t"), std::string::npos);  // the clip lines
  EXPECT_NE(err.find("\n#c1:"), std::string::npos);
  EXPECT_NE(err.find("reads after filtering:\n"), std::string::npos);
  EXPECT_NE(err.find("\nREF\t"), std::string::npos);
  EXPECT_NE(err.find("\nHAP\t"), std::string::npos);
  // No debug region: nothing is printed.
  somatic::DebugLocations elsewhere;
  // Same range and trace bits but another contig, so the silence comes from the contig not
  // matching.
  elsewhere.parse("c9:1-400#50");
  s.debug = &elsewhere;
  testing::internal::CaptureStderr();
  callRegionPiece(s, f.piece(), RegionHooks());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace galvorin
