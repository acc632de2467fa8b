// The composite caller's region likelihoods: task chunks, the pool run, site alleles,
// haplotype events, the best haplotype, realignment and the haplotype BAM MAPQ.
#include "algo/somatic/composite/somarix_likelihood.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "algo/assembler/cigar_tools.h"
#include "algo/assembler/haplotype.h"
#include "algo/somatic/composite/somarix_active.h"
#include "algo/calling/realigned_read.h"
#include "readdata/bam/merged_bam_header.h"
#include "support/read_fixtures.h"

namespace galvorin {
namespace {

using namespace somarix;
using testing_reads::makeRead;
using testing_reads::ReadSpec;
using Chunks = std::vector<std::pair<uint32_t, uint32_t>>;

TEST(SomarixLikelihood, ChunkTable) {
  struct Case {
    int32_t t;
    size_t R, H;
    bool pool;
    Chunks want;
  };
  const std::vector<Case> cases = {
      {12800, 3000, 7, true, {{0, 1829}, {1829, 3000}}},
      {0, 3000, 7, true, {{0, 3000}}},                  // t 0: one call
      {21000, 3000, 7, true, {{0, 3000}}},              // R x H equal to t
      {12800, 3000, 7, false, {{0, 3000}}},             // no pool
      {12800, 30000, 1, true, {{0, 12800}, {12800, 25600}, {25600, 30000}}},  // H 1
      {3, 5, 7, true, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}}},  // at least one read each
  };
  for (const Case& c : cases) EXPECT_EQ(pairhmmChunks(c.t, c.R, c.H, c.pool), c.want) << c.t << " " << c.R;
}

// Random reads and haplotypes; the pool run must equal the run on the calling thread.
TEST(SomarixLikelihood, PoolChunksEqualOneCall) {
  std::mt19937 rng(71);
  const char* acgt = "ACGT";
  std::string ref;
  for (int i = 0; i < 300; ++i) ref += acgt[rng() % 4];
  std::vector<std::string> haps;
  for (int h = 0; h < 4; ++h) {
    std::string s = ref;
    s[100 + 20 * h] = s[100 + 20 * h] == 'A' ? 'C' : 'A';
    haps.push_back(s);
  }
  std::vector<Allele> alleles;
  for (const std::string& s : haps) alleles.emplace_back(s.data(), static_cast<int32_t>(s.size()));
  ReadGroupRecord rg;
  rg.sampleIndex = 0;
  std::vector<std::unique_ptr<BAMRead>> owned;
  std::vector<ReadClip> clips;
  for (int i = 0; i < 60; ++i) {
    ReadSpec s;
    s.name = "r" + std::to_string(i);
    s.pos = static_cast<int32_t>(rng() % 200);
    s.cigar = "80M";
    s.bases = haps[static_cast<size_t>(i) % haps.size()].substr(static_cast<size_t>(s.pos), 80);
    owned.push_back(makeRead(s, &rg));
    ReadClip c;
    c.read = owned.back().get();
    c.eoff = i == 7 ? 20 : 80;  // one clip too short to be usable
    c.sloc = static_cast<Locus>(s.pos);
    c.eloc = c.sloc + static_cast<Locus>(c.eoff);
    clips.push_back(c);
  }
  const PairHMM hmm = PairHMM::haplo(3);
  UsableReadRule rule;
  const Interval region{"c1", 100, 200};
  std::vector<int32_t> st1, st2;
  std::vector<double> m1, m2;
  pairhmm(hmm, nullptr, 12800, region, alleles, clips, 0, rule, st1, m1);
  thread_coop pool;
  pool.start_workers(3);
  pairhmm(hmm, &pool, 40, region, alleles, clips, 0, rule, st2, m2);  // 10 reads per chunk
  pool.stop();
  pool.join_workers();
  ASSERT_EQ(m1.size(), clips.size() * alleles.size());
  EXPECT_EQ(st1, st2);
  for (size_t i = 0; i < m1.size(); ++i) {
    if (std::isnan(m1[i])) {
      EXPECT_TRUE(std::isnan(m2[i])) << i;
    } else {
      EXPECT_EQ(m1[i], m2[i]) << i;
    }
  }
  EXPECT_TRUE(std::isnan(m1[7 * 4]));
  EXPECT_EQ(st1[7], 0);
  EXPECT_EQ(st1[8], kClipPassBaseFilter);
  // Reads from their own haplotype fit it best.
  EXPECT_EQ(bestHaplotype(&m1[9 * 4], 4), 1);
}

// A site with an SNV C->T and a deletion CAG->C, both on the reference CAGT...
struct Site {
  std::string ref = "CAGTTT";
  std::vector<VarMapEntry> events;
  std::vector<std::unique_ptr<BAMRead>> owned;
  std::vector<ReadClip> clips;
  std::vector<int32_t> status;
  std::vector<double> matrix;  // clips x 3 haplotypes
  std::vector<char> buffer = std::vector<char>(64, 0);

  // REF views the site's reference, as the region's events do; a given allele's REF
  // is the file's text (`fileRef`).
  void add(int hap, const char* r, const char* a, int32_t pad, const char* fileRef = nullptr) {
    VarMapEntry e;
    e.hapIndex = hap;
    ASSERT_EQ(ref.compare(0, std::strlen(r), r), 0);
    e.ref = Allele(fileRef ? fileRef : ref.data(), static_cast<int32_t>(std::strlen(r)));
    e.alt = Allele(a, static_cast<int32_t>(std::strlen(a)));
    e.alt.refMark = pad;
    events.push_back(e);
  }
  void read(int32_t status0, std::vector<double> row) {
    ReadSpec s;
    s.pos = 40;
    s.cigar = "30M";
    owned.push_back(makeRead(s));
    ReadClip c;
    c.read = owned.back().get();
    c.eoff = 30;
    c.sloc = 40;
    c.eloc = 70;
    clips.push_back(c);
    status.push_back(status0);
    matrix.insert(matrix.end(), row.begin(), row.end());
  }
};

TEST(SomarixLikelihood, SnvPaddedToTheLongestRef) {
  Site s;
  s.add(0, "C", "T", 0);
  s.add(1, "CAG", "C", VarMapEntry::kNotSnp);
  s.read(3, {-1.0, -2.0, -3.0});
  s.read(3, {std::nan(""), 0, 0});  // usable bits but no likelihoods: NaN stays NaN
  s.read(1, {-1.0, -2.0, -3.0});    // not well modelled
  char* cursor = s.buffer.data();
  SiteAlleles out;
  ASSERT_TRUE(calcAlleleLikelihoods(50, s.ref.data(), false, s.events, s.clips, s.matrix, 3, cursor, s.status, out));
  EXPECT_EQ(out.longestRefLength, 3);
  ASSERT_EQ(out.alts.size(), 2u);
  EXPECT_EQ(Allele::toString(out.alts[0]), "TAG");
  EXPECT_EQ(s.events[0].alt.refMark, 2);  // the pad length
  EXPECT_EQ(Allele::toString(out.alts[1]), "C");
  EXPECT_EQ(s.events[1].alt.refMark, 0);
  EXPECT_EQ(out.texts, (std::vector<std::pair<std::string, int>>{{"CAG", 0}, {"C", 2}, {"TAG", 1}}));
  EXPECT_EQ(out.haps, (std::vector<std::vector<int>>{{2}, {0}, {1}}));
  ASSERT_EQ(out.rows.size(), 9u);
  EXPECT_EQ(out.rows[0], -3.0);
  EXPECT_EQ(out.rows[1], -1.0);
  EXPECT_EQ(out.rows[2], -2.0);
  for (int k = 3; k < 9; ++k) EXPECT_TRUE(std::isnan(out.rows[k])) << k;
  for (int32_t st : s.status) EXPECT_TRUE(st & kClipCoversSite);
}

TEST(SomarixLikelihood, SiteListing) {
  Site s;
  s.add(0, "C", "T", 0);
  s.add(1, "CAG", "C", VarMapEntry::kNotSnp);
  s.read(7, {-1.0, -2.0, -3.0});
  s.read(3, {-1.0, -2.0, -3.0});
  char* cursor = s.buffer.data();
  SiteAlleles out;
  calcAlleleLikelihoods(50, s.ref.data(), false, s.events, s.clips, s.matrix, 3, cursor, s.status, out);
  char* text = nullptr;
  size_t len = 0;
  std::FILE* f = open_memstream(&text, &len);
  listSiteAlleles(f, 50, out, s.clips, s.status, -1, -1);
  std::fclose(f);
  const std::string t(text, len);
  std::free(text);
  EXPECT_EQ(t,
            "Events at loc 51\n[CAG*, TAG, C]\n2\n0\n1\norg read likelihoods per allele\n"
            "R0 r\t41\t30\t30M\tT\n\t-3.000000\t-1.000000\t-2.000000\n"
            "R1 r\t41\t30\t30M\tT\n\t-3.000000\t-1.000000\t-2.000000\n");
}

TEST(SomarixLikelihood, SharedSnvAndGivenMode) {
  {
    // Two haplotypes carrying one SNV: one allele listing both; the rest is REF.
    Site s;
    s.add(0, "C", "T", 0);
    s.add(2, "C", "T", 0);
    s.read(3, {-1.0, -2.0, -3.0});
    char* cursor = s.buffer.data();
    SiteAlleles out;
    calcAlleleLikelihoods(50, s.ref.data(), false, s.events, s.clips, s.matrix, 3, cursor, s.status, out);
    EXPECT_EQ(out.haps, (std::vector<std::vector<int>>{{1}, {0, 2}}));
    EXPECT_EQ(out.rows[1], -1.0);
  }
  {
    // Given mode: the given C->G (its REF text from the file becomes the reference's),
    // an assembled C->T that no given allele equals adds nothing and its haplotype
    // joins no list; a given allele no haplotype carries scores -infinity.
    Site s;
    const std::string fileRef = "C";
    s.add(-1, "C", "G", 0, fileRef.c_str());
    s.add(0, "C", "T", 0);
    s.add(-1, "C", "A", 0, fileRef.c_str());
    s.add(1, "C", "A", 0);
    s.read(3, {-1.0, -2.0, -3.0});
    char* cursor = s.buffer.data();
    SiteAlleles out;
    calcAlleleLikelihoods(50, s.ref.data(), true, s.events, s.clips, s.matrix, 3, cursor, s.status, out);
    ASSERT_EQ(out.alts.size(), 2u);
    EXPECT_EQ(Allele::toString(out.alts[0]), "G");
    EXPECT_EQ(Allele::toString(out.alts[1]), "A");
    EXPECT_EQ(s.events[0].ref.bases, s.ref.data());
    EXPECT_EQ(out.haps, (std::vector<std::vector<int>>{{2}, {}, {1}}));
    EXPECT_EQ(out.rows[0], -3.0);
    EXPECT_EQ(out.rows[1], -INFINITY);
    EXPECT_EQ(out.rows[2], -2.0);
  }
}

TEST(SomarixLikelihood, CoveringEdges) {
  // Without read bases outside the clip, a clip ending (exclusive) at p - 1 covers the
  // site and one ending at p - 2 does not; one trailing base makes it cover.
  const Locus p = 100;
  struct Case {
    Locus eloc;
    int trailing;
    bool covers;
  };
  for (const Case& c : std::vector<Case>{{p - 1, 0, true}, {p - 2, 0, false}, {p - 2, 1, true}}) {
    Site s;
    s.add(0, "C", "T", 0);
    ReadSpec r;
    r.pos = static_cast<int32_t>(c.eloc) - 20;
    r.cigar = std::to_string(20 + c.trailing) + "M";
    s.owned.push_back(makeRead(r));
    ReadClip clip;
    clip.read = s.owned.back().get();
    clip.eoff = 20;
    clip.sloc = c.eloc - 20;
    clip.eloc = c.eloc;
    s.clips.push_back(clip);
    s.status.push_back(3);
    s.matrix = {-1.0, -2.0, -3.0};
    char* cursor = s.buffer.data();
    SiteAlleles out;
    EXPECT_EQ(calcAlleleLikelihoods(p, s.ref.data(), false, s.events, s.clips, s.matrix, 3, cursor, s.status, out),
              c.covers)
        << c.eloc << " " << c.trailing;
  }
}

// A haplotype of `bases` over [100, 100 + refLen) with `cigar`.
std::unique_ptr<Haplotype> hap(const std::string& bases, bool isRef, const std::string& cigar, int refLen) {
  char* copy = new char[bases.size() + 1];
  std::copy(bases.begin(), bases.end(), copy);
  copy[bases.size()] = 0;
  auto h = std::make_unique<Haplotype>(copy, bases.size(), GenomeLoc{100, 100 + refLen, "c1"}, isRef, 0.0,
                                       testing_reads::parseCigar(cigar));
  h->ownsBases = true;
  return h;
}

TEST(SomarixLikelihood, BuildVariantsGivenSitesAndWidening) {
  const std::string ref = "ACGTACGTACGTACGTACGT";
  auto R = hap(ref, true, "20M", 20);
  std::string snp = ref;
  snp[5] = 'T';
  auto S = hap(snp, false, "20M", 20);
  // An insertion and a substitution at one start (the haplotype's own CIGAR).
  std::string ins = ref.substr(0, 9) + "G" + "TT" + ref.substr(10);
  auto I = hap(ins, false, "9M1X2I10M", 20);
  {
    VarMap vars;
    std::vector<Allele> alleles;
    somatic::buildVariants(*R, {R.get(), S.get(), I.get()}, vars, alleles, false);
    ASSERT_EQ(alleles.size(), 3u);
    EXPECT_EQ(alleles[0].refMark, 1);
    ASSERT_EQ(vars.count(105), 1u);
    EXPECT_EQ(vars[105][0].alt.refMark, 0);
    ASSERT_EQ(vars.count(109), 1u);
    ASSERT_EQ(vars[109].size(), 1u);  // widened, not a second record
    EXPECT_EQ(vars[109][0].hapIndex, 2);
  }
  {
    // Given mode: only events at the given sites; one base away is not recorded.
    VarMap vars;
    vars[106];
    std::vector<Allele> alleles;
    somatic::buildVariants(*R, {R.get(), S.get()}, vars, alleles, true);
    EXPECT_EQ(vars.count(105), 0u);
    EXPECT_TRUE(vars[106].empty());
    EXPECT_EQ(alleles.size(), 2u);
  }
}

TEST(SomarixLikelihood, BestHaplotypeAllowanceAndMapq) {
  const double close[] = {-10.0, -9.99995};
  EXPECT_EQ(bestHaplotype(close, 2), 0);  // within 1e-4: the earlier haplotype
  const double later[] = {-INFINITY, -9.0};
  EXPECT_EQ(bestHaplotype(later, 2), 1);
  const double none[] = {-INFINITY, -INFINITY};
  EXPECT_EQ(bestHaplotype(none, 2), -1);

  // 150 bases: -4 x min(ceil(3), 2) = -8.
  const double fits[] = {-7.9, -30.0}, misses[] = {-8.1, -30.0};
  EXPECT_TRUE(fitsErrorAllowance(fits, 2, 150, 2.0));
  EXPECT_FALSE(fitsErrorAllowance(misses, 2, 150, 2.0));
  EXPECT_TRUE(fitsErrorAllowance(misses, 2, 150, 3.0));

  struct Case {
    std::vector<double> row;
    bool wellModelled;
    int want;
  };
  const std::vector<Case> cases = {
      {{-3.0}, true, 254},                     // one haplotype: an infinite gap
      {{-1.0, -31.0}, true, 254},              // 300 would overflow the byte
      {{-1.0, -26.45}, true, 254},             // 254.5 rounds to 255
      {{-1.0, -26.3}, true, 253},
      {{-1.0, -1.25}, true, 3},                // 2.5: halves away from zero
      {{-1.0, -1.0}, true, 0},
      {{-1.0, -5.0}, false, 0},                // not realigned or not well modelled
      {{std::nan(""), 0.0}, true, 37},         // no likelihoods: the read's own
  };
  for (const Case& c : cases)
    EXPECT_EQ(hapReadMapq(c.row.data(), c.row.size(), c.wellModelled, 37), c.want) << c.row[0] << " " << c.row.back();
}

TEST(SomarixLikelihood, RealignComposesAndLeftAligns) {
  std::mt19937 rng(7);
  const char* acgt = "ACGT";
  std::string x, y;
  for (int i = 0; i < 20; ++i) x += acgt[rng() % 4];
  for (int i = 0; i < 30; ++i) y += acgt[rng() % 4];
  x.back() = 'T';
  const std::string ref = x + "GCACACACTT" + y;  // 60 bases at 100
  // The haplotype deletes one "AC" of the repeat, placed at its right end.
  const std::string hb = ref.substr(0, 26) + ref.substr(28);
  auto R = hap(ref, true, "60M", 60);
  auto D = hap(hb, false, "26M2D32M", 60);
  ReadSpec s;
  s.pos = 105;
  s.cigar = "45M";
  s.bases = hb.substr(5, 45);
  auto read = makeRead(s);
  std::vector<ReadClip> clips(2);
  for (ReadClip& c : clips) {
    c.read = read.get();
    c.eoff = 45;
    c.sloc = 105;
    c.eloc = 150;
  }
  const std::vector<double> matrix = {-20.0, -1.0, std::nan(""), 0.0};
  std::vector<const Haplotype*> out;
  realign(*R, {R.get(), D.get()}, 2, matrix, 0x10, out, clips);
  ASSERT_EQ(out.size(), 2u);
  ASSERT_NE(clips[0].read, read.get());
  std::unique_ptr<const Read> owned(clips[0].read);
  const auto* rr = dynamic_cast<const RealignedRead*>(clips[0].read);
  ASSERT_NE(rr, nullptr);
  EXPECT_EQ(rr->hapIndex, 1);
  EXPECT_EQ(rr->pos, 105u);
  EXPECT_EQ(cigarToString(rr->nCigar, rr->cigar), "16M2D29M");
  EXPECT_EQ(clips[1].read, read.get());  // NaN row: unchanged
}

}  // namespace
}  // namespace galvorin
