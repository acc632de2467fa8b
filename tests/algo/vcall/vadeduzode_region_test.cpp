// The Vadeduzode region caller over hand-made haplotypes and real reads: candidate
// alleles, likelihood and realignment chunks, site genotyping and the gVCF blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "algo/assembler/haplotype.h"
#include "algo/calling/realigned_read.h"
#include "algo/calling/genotype.h"
#include "algo/vcall/vadeduzode.h"
#include "base/coop.h"
#include "base/logmath.h"
#include "readdata/bam/bam_handle.h"
#include "readdata/bam/read_cache.h"
#include "readdata/reference/fasta.h"
#include "support/bam_test_util.h"
#include "support/temp_dir.h"
#include "support/vadeduzode_setup.h"

namespace galvorin {
namespace {

using testing_support::TempDir;
using testing_support::VadeduzodeSetup;

using Ranges = std::vector<std::pair<uint32_t, uint32_t>>;

TEST(VadeduzodeRegionChunks, LikelihoodAndRealignmentRanges) {
  struct Case {
    int32_t chunk;
    size_t reads, haps;
    Ranges want;
  };
  // A chunk gets the chunk size divided by the haplotype count, rounded up, in reads. The split
  // happens only when the size is above zero and below reads times haplotypes: 1000 against 100 x
  // 50 = 5000 cells gives chunks of 20 reads, while 1000 against 100 x 10 is not below and stays
  // one call.
  const std::vector<Case> cases = {
      {10, 12, 3, {{0, 4}, {4, 8}, {8, 12}}},  // (10 + 2) / 3 = 4 reads a chunk
      {10, 10, 3, {{0, 4}, {4, 8}, {8, 10}}},  // the last chunk takes what is left
      {36, 12, 3, {{0, 12}}},                  // not below reads x haplotypes: one call
      {35, 12, 3, {{0, 12}}},                  // below, but one chunk holds every read
      {0, 12, 3, {{0, 12}}},
      {-4, 12, 3, {{0, 12}}},
      {1, 3, 1, {{0, 1}, {1, 2}, {2, 3}}},
      {1000, 100, 50, {{0, 20}, {20, 40}, {40, 60}, {60, 80}, {80, 100}}},  // five jobs of 20
      {1000, 100, 10, {{0, 100}}},  // 1000 cells: one call on the engine thread
  };
  for (const Case& c : cases)
    EXPECT_EQ(likelihoodChunks(c.chunk, c.reads, c.haps), c.want) << c.chunk << " " << c.reads << "x" << c.haps;
  // Realignment is cut into fixed runs of 200 reads, so 201 leaves a last chunk of one read and
  // exactly 200 must not add an empty one.
  EXPECT_EQ(realignChunks(201), (Ranges{{0, 200}, {200, 201}}));
  EXPECT_EQ(realignChunks(200), (Ranges{{0, 200}}));
  EXPECT_EQ(realignChunks(401), (Ranges{{0, 200}, {200, 400}, {400, 401}}));
}

// Genotype likelihoods against a direct linear-space sum: GL(c) = sum over reads of
// log10(sum_a c_a / P * 10^v(r, a)).
TEST(VadeduzodeSiteGenotypes, AnyPloidyInVcfOrderAndTheDiploidFormula) {
  // The -INFINITY makes allele 1 impossible for the third read, so a genotype made of allele 1
  // alone comes out as minus infinity, while one that mixes it with another allele stays finite.
  const std::vector<std::vector<double>> reads = {
      {-0.1, -3.0, -5.5}, {-4.2, -0.05, -2.0}, {-0.3, -INFINITY, -1.2}, {-2.5, -2.4, -0.01}};
  std::vector<const double*> rows;
  for (const auto& r : reads) rows.push_back(r.data());
  // Example for genotype {1, 1, 0} and the first read: 0.5 x 10^-0.1 + 0.5 x 10^-3 is about 0.398,
  // which adds about -0.40. Only the first c.size() columns are read, so cases with one or two
  // alleles use the same rows.
  auto direct = [&](const std::vector<int>& c, int P) {
    double s = 0;
    for (const auto& r : reads) {
      double lin = 0;
      for (size_t a = 0; a < c.size(); ++a) lin += c[a] / double(P) * std::pow(10.0, r[a]);
      s += std::log10(lin);
    }
    return s;
  };
  struct Case {
    int alleles, ploidy;
    std::vector<std::vector<int>> order;  // allele counts in VCF order
  };
  // In VCF order the highest allele index changes slowest, so the genotypes without the last
  // allele come first. Three alleles at ploidy 3 make 10 genotypes.
  const std::vector<Case> cases = {
      {3, 2, {{2, 0, 0}, {1, 1, 0}, {0, 2, 0}, {1, 0, 1}, {0, 1, 1}, {0, 0, 2}}},
      {2, 1, {{1, 0}, {0, 1}}},
      {2, 3, {{3, 0}, {2, 1}, {1, 2}, {0, 3}}},
      {3, 3,
       {{3, 0, 0}, {2, 1, 0}, {1, 2, 0}, {0, 3, 0}, {2, 0, 1}, {1, 1, 1}, {0, 2, 1}, {1, 0, 2}, {0, 1, 2}, {0, 0, 3}}},
      {1, 2, {{2}}},
  };
  for (const Case& c : cases) {
    std::vector<double> gl;
    siteGenotypeLikelihoods(rows, c.alleles, c.ploidy, false, gl);
    ASSERT_EQ(gl.size(), c.order.size()) << c.alleles << "/" << c.ploidy;
    for (size_t g = 0; g < gl.size(); ++g) {
      const double want = direct(c.order[g], c.ploidy);
      // Two equal infinities differ by NaN, which EXPECT_NEAR would reject, so they are compared
      // for equality.
      if (std::isinf(want))
        EXPECT_EQ(gl[g], want) << c.alleles << "/" << c.ploidy << " genotype " << g;
      else
        EXPECT_NEAR(gl[g], want, 2e-4) << c.alleles << "/" << c.ploidy << " genotype " << g;
    }
    if (c.ploidy == 2) {
      std::vector<double> closed;
      // The same likelihoods with the flag set, diploid only. The two results are held to each
      // other within 1e-9, much closer than the 2e-4 allowed against the direct sum.
      siteGenotypeLikelihoods(rows, c.alleles, 2, true, closed);
      ASSERT_EQ(closed.size(), gl.size());
      for (size_t g = 0; g < gl.size(); ++g) {
        if (std::isinf(gl[g]))
          EXPECT_EQ(closed[g], gl[g]) << "genotype " << g;
        else
          EXPECT_NEAR(closed[g], gl[g], 1e-9) << "genotype " << g;
      }
    }
  }
}

TEST(VadeduzodeSiteGenotypes, AltLimitWithTies) {
  const Allele a("A", 1), c("C", 1), t("T", 1);
  struct Case {
    std::vector<Allele> alts;
    std::vector<double> scores;  // REF first
    int max;
    std::vector<bool> kept;
    const char* what;
  };
  // REF competes for a place as well. In the first case, scores 0, -5, -7, 0 with limit 1, the two
  // best are REF and NON_REF, so both real ALTs go. In the fifth, 0, 0, 0, -3 with limit 1, two
  // ALTs stay, one more than the limit, because REF is itself only level with the bar.
  const std::vector<Case> cases = {
      {{a, t, kNonRefAllele}, {0, -5, -7, 0}, 1, {false, false, true}, "NON_REF ties REF at the top"},
      {{a, c, t}, {0, -3, -3, -3}, 2, {true, true, false}, "ties at the bar kept in list order while places last"},
      {{a, c, t}, {0, -9, -1, -3}, 1, {false, true, false}, "the best ALT"},
      {{a, c, t}, {0, -9, -1, -3}, 2, {false, true, true}, "the two best ALTs"},
      {{a, c, t}, {0, 0, 0, -3}, 1, {true, true, false}, "REF's place at the bar goes to an ALT"},
      {{a, c}, {0, -9, -1}, 2, {true, true}, "no limit below the ALT count"},
      {{a, c}, {0, -9, -1}, 0, {true, true}, "limit 0 keeps everything"},
  };
  for (const Case& k : cases) {
    std::vector<Allele> alts = k.alts;
    limitAltAlleles(alts, k.scores, k.max);
    ASSERT_EQ(alts.size(), k.kept.size()) << k.what;
    // A removed ALT stays in the list with length 0, so the remaining ALTs keep their indices and
    // still line up with the score columns.
    for (size_t j = 0; j < alts.size(); ++j) EXPECT_EQ(alts[j].length != 0, k.kept[j]) << k.what << " ALT " << j;
  }
}

// A seeded contig with "TACG" planted at 0-based 1000 and "A" at 1050; haplotypes over
// [900, 1100), reads of 100 bases cut from them.
class RegionCaller : public ::testing::Test {
 public:
  // Hap and Rec are public because the free function summary() names RegionCaller::Rec from
  // outside the class.
  struct Hap {
    std::string bases;
    Cigar cigar;
    bool isRef = false;
    // With a leading soft clip this is where the bases after the clip align, not where the
    // haplotype's first base would fall.
    int start = kHapStart;  // reference position of the first aligned base
  };
  struct Rec {
    // Both positions are 1-based and `end` is inclusive, unlike the 0-based half-open intervals
    // passed to call().
    int pos = 0, end = 0;
    std::string ref, alt, qual, info;
    std::map<std::string, std::string> fmt;
  };

  static constexpr int kHapStart = 900;

 protected:
  // The region is called by Lumenvar (its options: --var_type) instead of Vadeduzode.
  bool lumenvar_ = false;

  void SetUp() override {
    unsigned seed = 99;
    // Same kind of generator as for the other seeded contigs: a fixed seed and 32-bit wraparound,
    // so each test sees the same 2000 bases.
    for (int i = 0; i < 2000; ++i) {
      seed = seed * 1664525u + 1013904223u;
      seq_ += "ACGT"[(seed >> 24) & 3];
    }
    // The planted bases fix the alleles that the tests spell out: T at 1000 for the SNPs, and TAC
    // to T for a deletion of two bases. The deleted AC follows a T, so it cannot be shifted to the
    // left and its record stays at 1001.
    seq_.replace(1000, 4, "TACG");
    seq_[1050] = 'A';
    std::string fa = ">c1\n";
    for (int i = 0; i < 2000; i += 60) fa += seq_.substr(i, 60) + "\n";
    ref_ = dir_.write("ref.fa", fa);
    bamtest::run("samtools faidx " + ref_);
  }

  Hap refHap() const { return Hap{seq_.substr(kHapStart, 200), {cigarElem(200, kCigarM)}, true}; }
  // The reference haplotype with bases replaced at 0-based positions.
  Hap snpHap(const std::map<int, char>& snps) const {
    // Keys are contig positions and have to lie in [900, 1100). Substitutions leave the length
    // alone, so the 200M CIGAR still fits.
    Hap h = refHap();
    h.isRef = false;
    for (const auto& s : snps) h.bases[s.first - kHapStart] = s.second;
    return h;
  }
  // The reference haplotype without the n bases after 0-based position p.
  Hap delHap(int p, int n, const std::map<int, char>& snps = {}) const {
    // The substitutions go in before the bases are removed, so their keys are plain reference
    // positions even beyond the deletion.
    Hap h = snpHap(snps);
    h.bases.erase(p + 1 - kHapStart, n);
    // The base at p is the last one kept before the gap. For p = 1000 and n = 2 the lead is 101,
    // the CIGAR 101M2D97M, and the haplotype has 198 bases over 200 reference positions.
    const uint32_t lead = static_cast<uint32_t>(p + 1 - kHapStart);
    h.cigar = {cigarElem(lead, kCigarM), cigarElem(n, kCigarD), cigarElem(200 - lead - n, kCigarM)};
    return h;
  }

  // A SAM line for the len bases of h from offset o, aligned through h's CIGAR.
  std::string readOf(const Hap& h, int o, int len, const std::string& name, int mapq = 60, int flag = 0) const {
    // hp walks the haplotype's bases and rp the reference while the CIGAR is cut down to the bases
    // [o, o + len). For the two-base deletion after 1000 with o = 40 and len = 100, the first M
    // gives 61 bases from 940, then 2D, then 39 bases: 61M2D39M. Only M, D and S are handled, and
    // the haplotype must hold o + len bases.
    int hp = 0, rp = h.start, start = -1;
    std::vector<std::pair<int, char>> ops;
    auto add = [&](int n, char op) {
      // The S branch below can pass zero or a negative overlap when the clip lies outside the
      // read; that adds no operation.
      if (n <= 0) return;
      if (!ops.empty() && ops.back().second == op)
        ops.back().first += n;
      else
        ops.emplace_back(n, op);
    };
    for (uint32_t e : h.cigar) {
      const int n = static_cast<int>(e >> 4);
      const uint32_t op = e & 15;
      if (op == kCigarM) {
        const int a = std::max(hp, o), b = std::min(hp + n, o + len);
        if (a < b) {
          // The position is taken at the first aligned base and not at a soft clip before it, as
          // SAM defines POS.
          if (start < 0) start = rp + (a - hp);
          add(b - a, 'M');
        }
        hp += n;
        rp += n;
      } else if (op == kCigarD) {
        // A deletion counts only with read bases on both sides of it, so no read starts or ends
        // with a D.
        if (hp > o && hp < o + len) add(n, 'D');
        rp += n;
      } else if (op == kCigarS) {
        add(std::min(hp + n, o + len) - std::max(hp, o), 'S');
        hp += n;
      }
    }
    std::ostringstream cig;
    for (const auto& op : ops) cig << op.first << op.second;
    std::ostringstream line;
    line << name << "\t" << flag << "\tc1\t" << start + 1 << "\t" << mapq << "\t" << cig.str() << "\t*\t0\t0\t"
         << h.bases.substr(o, len) << "\t" << std::string(len, 'I') << "\tRG:Z:r1\n";
    return line.str();
  }
  // n reads of h at offsets spread over [10, 95); those from offset 50 or below end
// before 0-based 1050 (half of every group of 16 or 20 reads).
  void addReads(std::vector<std::pair<int, std::string>>& out, const Hap& h, int n, const std::string& tag,
                int mapq = 60) const {
    // 37 and 85 share no factor, so 85 different offsets come up before one repeats. An offset
    // from 10 to 94 puts position 1000 inside each read of a haplotype from refHap(), snpHap() or
    // delHap(), and the largest needs 194 haplotype bases.
    for (int i = 0; i < n; ++i) {
      const int o = 10 + (i * 37) % 85;
      // The position is read back from the finished line, where stoi stops at the next tab; it
      // becomes the sort key in call().
      const std::string line = readOf(h, o, 100, tag + std::to_string(i), mapq);
      out.emplace_back(std::stoi(line.substr(line.find("\tc1\t") + 4)), line);
    }
  }

  // Runs the region caller once over [a0, a1) (call region the same) and returns the
  // records written; varMapOut receives the candidate alleles.
  std::vector<Rec> call(const std::vector<Hap>& haps, std::vector<std::pair<int, std::string>> reads,
                        const std::vector<std::string>& options, int a0 = 950, int a1 = 1060, int threads = 0,
                        Vadeduzode::VarMap* varMapOut = nullptr, const Vadeduzode::VarMap* seed = nullptr,
                        Vadeduzode::AssemblyHistograms* histograms = nullptr) {
    // The header declares coordinate order and the BAM is read by region, so the lines have to be
    // sorted. The stable sort keeps reads at one position in the order given. `reads` is a copy,
    // so a test can pass the same list again.
    std::stable_sort(reads.begin(), reads.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:2000\n@RG\tID:r1\tSM:s1\n";
    for (const auto& r : reads) sam += r.second;
    // The counter keeps the files of several calls within one test apart.
    const std::string bam = bamtest::samToBam(dir_, "reads" + std::to_string(++runs_) + ".bam", sam, true);
    const std::string out = dir_.file("out" + std::to_string(runs_) + ".vcf");

    // The pool is declared outside the block below, so the engine and the algorithm are gone
    // before its workers are stopped and joined.
    thread_coop pool;
    if (threads > 0) pool.start_workers(threads);
    std::vector<Rec> recs;
    {
      VadeduzodeSetup run(ref_, bam, options, out, 0, 2000, true, lumenvar_);
      Vadeduzode& algo = *run.algo;
      ReadCache& cache = run.cache;
      RunContext& walker = run.walker;
      walker.pool = threads > 0 ? &pool : nullptr;
      {
        // The engine lives in a scope of its own: its result is merged and the engine destroyed
        // before algo.finish() completes the output.
        Vadeduzode::Engine engine(&walker, &algo);
        engine.beginShard();
        cache.advance(0, 2000);
        // Reads and reference bases reach 100 bases beyond the region on both sides: [850, 1160)
        // for the default region. The haplotypes at [900, 1100) lie inside that.
        const Locus x0 = static_cast<Locus>(a0 - 100), x1 = static_cast<Locus>(a1 + 100);
        engine.refWindow.assign(seq_.begin() + x0, seq_.begin() + x1);
        engine.refStart = x0;
        engine.refEnd = x1;
        std::list<Read*> list;
        cache.getReads(x0, x1, 0, list);
        std::vector<ReadClip> clips;
        makeReadClips(x0, x1, 10, list, clips, 2);
        std::vector<std::unique_ptr<Haplotype>> owned;
        std::vector<const Haplotype*> hs;
        for (const Hap& h : haps) {
          // The location is measured by reference length and not by base count, so a haplotype
          // with 198 bases and a deletion of two still ends at 1100.
          owned.emplace_back(new Haplotype(h.bases.data(), h.bases.size(),
                                           GenomeLoc{h.start, h.start + int32_t(cigarRefLength(h.cigar)), "c1"},
                                           h.isRef, 0, h.cigar));
          hs.push_back(owned.back().get());
        }
        Vadeduzode::VarMap varMap;
        // Alleles given beforehand stand in the map before the region is called; without them it
        // starts empty.
        if (seed) varMap = *seed;
        const Interval active{"c1", static_cast<Locus>(a0), static_cast<Locus>(a1)};
        const Interval readRegion{"c1", x0, x1};
        engine.calcRegion(active, active, readRegion, hs, clips, list, varMap);
        // The copied alleles keep their `alt` pointers. Text that points into the caller's
        // haplotypes stays readable after this call, text held by the engine does not.
        if (varMapOut) *varMapOut = varMap;
        algo.merge(walker.shard, engine.endShard(), 0);
      }
      algo.finish();
      // Copied here because the algorithm that owns the histograms ends with this block.
      if (histograms) *histograms = algo.histograms;
    }
    pool.stop();
    pool.join_workers();
    // Every REF agrees with the reference, whatever padding and trimming did. The peer
    // cannot left-align breakend ALTs ("Non-ACGTN alternate allele"), so with breakends
    // it only checks the REFs.
    const bool breakends = bamtest::run("grep -c 'SVTYPE=BND' " + out + " || true") != "0\n";
    // -c e makes a REF mismatch an error. The exit status is echoed into the output because the
    // output is what the test gets to check.
    const std::string check = bamtest::run("bcftools norm -c e " + std::string(breakends ? "-N " : "") + "-f " +
                                           ref_ + " -o /dev/null " + out + " 2>&1; echo rc=$?");
    EXPECT_NE(check.find("rc=0"), std::string::npos) << check << bamtest::run("grep -v \"^##\" " + out);
    const std::string valid = bamtest::run("vcf-validator " + out + " 2>&1; echo rc=$?");
    // The whole output must be the status line, so a warning from the validator fails the test as
    // well.
    EXPECT_EQ(valid, "rc=0\n") << out;
    for (const std::string& line : bamtest::lines(bamtest::readFile(out))) {
      if (line.empty() || line[0] == '#') continue;
      std::vector<std::string> f;
      std::istringstream in(line);
      for (std::string x; std::getline(in, x, '\t');) f.push_back(x);
      Rec r;
      r.pos = std::stoi(f[1]);
      r.ref = f[3];
      r.alt = f[4];
      r.qual = f[5];
      r.info = f[7];
      // A block states its last position as END. A record without one ends with its REF: TAC at
      // 1001 ends at 1003.
      const size_t e = f[7].find("END=");
      r.end = e == std::string::npos ? r.pos + int(r.ref.size()) - 1 : std::stoi(f[7].substr(e + 4));
      std::vector<std::string> keys, values;
      std::istringstream k(f[8]), v(f[9]);
      for (std::string x; std::getline(k, x, ':');) keys.push_back(x);
      for (std::string x; std::getline(v, x, ':');) values.push_back(x);
      // VCF allows trailing sample fields to be left out, so the loop stops at the shorter list
      // and a missing value is simply absent from the map.
      for (size_t i = 0; i < keys.size() && i < values.size(); ++i) r.fmt[keys[i]] = values[i];
      recs.push_back(r);
    }
    return recs;
  }

  static std::vector<Rec> variants(const std::vector<Rec>& recs) {
    std::vector<Rec> v;
    // A block has NON_REF as its whole ALT. A gVCF variant such as "C,<NON_REF>" is kept, and so
    // is a record whose ALT is ".".
    for (const Rec& r : recs)
      if (r.alt != "<NON_REF>") v.push_back(r);
    return v;
  }

  TempDir dir_;
  std::string seq_, ref_;
  int runs_ = 0;
};

// Records as "POS REF ALT GT AD" per variant.
std::vector<std::string> summary(const std::vector<RegionCaller::Rec>& recs) {
  std::vector<std::string> out;
  for (const auto& r : recs) {
    // A key the record does not have is shown as "-", so an expected string can also state that a
    // value is absent.
    auto get = [&](const char* k) {
      auto it = r.fmt.find(k);
      return it == r.fmt.end() ? std::string("-") : it->second;
    };
    out.push_back(std::to_string(r.pos) + " " + r.ref + " " + r.alt + " " + get("GT") + " " + get("AD"));
  }
  return out;
}

TEST_F(RegionCaller, SitesFromHaplotypesOverRealReads) {
  const Hap ref = refHap();
  const Hap snp = snpHap({{1000, 'C'}});
  const Hap del = delHap(1000, 2);
  const Hap both = snpHap({{1000, 'C'}, {1050, 'G'}});
  struct Case {
    std::vector<Hap> haps;
    std::vector<std::pair<const Hap*, int>> reads;
    std::vector<std::string> options;
    std::vector<std::string> want;
    const char* what;
  };
  // In the last case the 32 reads cover 1000 and all carry C, but only those from offset 51 on
  // reach 1050: 8 of each 16, hence 8,8. In the case before it the six deletion reads are missing
  // from the AD 10,24, as their allele is gone.
  const std::vector<Case> cases = {
      {{ref, snp}, {{&ref, 20}, {&snp, 20}}, {}, {"1001 T C 0/1 20,20"}, "a heterozygous SNP"},
      {{ref, snp}, {{&snp, 30}}, {}, {"1001 T C 1/1 0,30"}, "a homozygous SNP"},
      {{ref, del}, {{&ref, 18}, {&del, 18}}, {}, {"1001 TAC T 0/1 18,18"}, "a heterozygous deletion"},
      {{ref, snp, del}, {{&snp, 18}, {&del, 18}}, {}, {"1001 TAC CAC,T 1/2 0,18,18"},
       "SNP and deletion at one position share the longest REF"},
      {{ref, snp, del}, {{&ref, 20}, {&snp, 20}}, {}, {"1001 T C 0/1 20,20"},
       "a deletion no read carries is dropped and the padding trimmed"},
      {{ref, snp, del}, {{&ref, 10}, {&snp, 24}, {&del, 6}}, {"--max_alt_alleles", "1"}, {"1001 T C 0/1 10,24"},
       "the ALT limit removes the deletion"},
      {{ref, snp, both}, {{&snp, 16}, {&both, 16}}, {}, {"1001 T C 1/1 0,32", "1051 A G 0/1 8,8"},
       "one ALT carried by two haplotypes; a haplotype without an event counts for REF"},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<int, std::string>> reads;
    int tag = 0;
    // The tag numbers the groups so that read names stay unique when two groups use the same
    // index.
    for (const auto& r : c.reads) addReads(reads, *r.first, r.second, "g" + std::to_string(tag++) + "_");
    const std::vector<Rec> recs = call(c.haps, reads, c.options);
    EXPECT_EQ(summary(recs), c.want) << c.what;
    for (const Rec& r : recs) {
      ASSERT_TRUE(r.fmt.count("PL")) << c.what;
      // The called genotype has PL 0 and the others are positive.
      std::vector<int> pl;
      std::istringstream in(r.fmt.at("PL"));
      for (std::string x; std::getline(in, x, ',');) pl.push_back(std::stoi(x));
      EXPECT_EQ(*std::min_element(pl.begin(), pl.end()), 0) << c.what;
      // Exactly one zero means that no other genotype is as likely as the called one.
      EXPECT_EQ(std::count(pl.begin(), pl.end(), 0), 1) << c.what << " PL " << r.fmt.at("PL");
      EXPECT_GE(std::stoi(r.fmt.at("GQ")), 20) << c.what;
    }
  }
}

TEST_F(RegionCaller, EventsWithoutPlainBasesAddNoAllele) {
  // Position 1000 becomes N and 1010 a lowercase base, neither of which may give an allele. 1020
  // is a plain substitution on the same haplotype, which shows that the haplotype itself was not
  // discarded.
  Hap odd = snpHap({{1000, 'N'}, {1010, 'c'}, {1020, 'G'}});
  if (seq_[1020] == 'G') odd.bases[1020 - kHapStart] = 'T';
  // An insertion right after a substitution: one allele of the longer lengths.
  Hap ins = snpHap({{1030, seq_[1030] == 'A' ? 'C' : 'A'}});
  // Offset 131 is the place just after the changed base at 1030. The two inserted bases bring the
  // haplotype to 202 bases over 200 reference positions: 131M2I69M.
  ins.bases.insert(1031 - kHapStart, "GG");
  ins.cigar = {cigarElem(131, kCigarM), cigarElem(2, kCigarI), cigarElem(69, kCigarM)};
  std::vector<std::pair<int, std::string>> reads;
  addReads(reads, refHap(), 12, "r");
  Vadeduzode::VarMap varMap;
  // The alleles point into the haplotypes' bases, which must outlive the map.
  const std::vector<Hap> haps = {refHap(), odd, ins};
  // Only the candidate alleles are of interest here; the records returned are not looked at.
  call(haps, reads, {}, 950, 1060, 0, &varMap);
  EXPECT_EQ(varMap.count(1000), 0u);
  EXPECT_EQ(varMap.count(1010), 0u);
  ASSERT_EQ(varMap.count(1020), 1u);
  ASSERT_EQ(varMap.at(1020).size(), 1u);
  EXPECT_EQ(varMap.at(1020)[0].hapIndex, 1);
  EXPECT_EQ(varMap.at(1020)[0].padLen, 0);
  ASSERT_EQ(varMap.count(1030), 1u);
  ASSERT_EQ(varMap.at(1030).size(), 1u);
  const Vadeduzode::VarAllele& w = varMap.at(1030)[0];
  EXPECT_EQ(w.hapIndex, 2);
  EXPECT_EQ(w.refLen, 1);
  // The substituted base and the two inserted ones make one allele, 1 reference base against 3,
  // instead of a SNP and an insertion at the same position.
  EXPECT_EQ(w.altLen, 3);
  EXPECT_EQ(std::string(w.alt, 3), std::string(1, ins.bases[130]) + "GG");
}

TEST_F(RegionCaller, UnusableReadsGiveNothingOrReferenceBlocks) {
  const Hap snp = snpHap({{1000, 'C'}});
  struct Case {
    int mapq;
    int len;
  };
  // Below min_map_qual 20, or clips shorter than 10 bases.
  const std::vector<Case> kinds = {{10, 100}, {60, 9}};
  for (const Case& k : kinds) {
    std::vector<std::pair<int, std::string>> reads;
    for (int i = 0; i < 20; ++i) {
      // Offsets 90 to 97 start the reads at 990 to 997, close before the SNP at 1000.
      const int o = 90 + (i % 8);
      const std::string line = readOf(snp, o, k.len, "u" + std::to_string(i), k.mapq);
      reads.emplace_back(std::stoi(line.substr(line.find("\tc1\t") + 4)), line);
    }
    EXPECT_TRUE(call({refHap(), snp}, reads, {}).empty()) << "mapq " << k.mapq << " len " << k.len;
    const std::vector<Rec> g = call({refHap(), snp}, reads, {"--emit_mode", "gvcf"});
    EXPECT_TRUE(variants(g).empty());
    // Index 0 stays unused so that the 1-based positions up to 2000 can be used directly.
    std::vector<int> cover(2001, 0);
    for (const Rec& r : g)
      for (int p = r.pos; p <= r.end; ++p) ++cover[p];
    // Counting the records over each position finds gaps as well as overlaps: a gap shows as 0 and
    // an overlap as 2.
    for (int p = 951; p <= 1060; ++p) EXPECT_EQ(cover[p], 1) << "1-based " << p << " mapq " << k.mapq;
  }
}

TEST_F(RegionCaller, GvcfRecordsBetweenBlocksArePhased) {
  const Hap both = snpHap({{1000, 'C'}, {1050, 'G'}});
  std::vector<std::pair<int, std::string>> reads;
  addReads(reads, refHap(), 20, "r");
  // With a0 = 1000 the region's first position, 1001 in 1-based terms, is already the SNP's
  // record.
  addReads(reads, both, 20, "b");
  // The second region starts at its first record: no block before it.
  for (int a0 : {950, 1000}) {
    const std::vector<Rec> g = call({refHap(), both}, reads, {"--emit_mode", "gvcf"}, a0, 1060);
    const std::vector<Rec> v = variants(g);
    // 20 reads of each kind cover 1000, and 10 of each reach 1050, which gives the second AD.
    ASSERT_EQ(summary(v),
              (std::vector<std::string>{"1001 T C,<NON_REF> 0/1 20,20,0", "1051 A G,<NON_REF> 0/1 10,10,0"}));
    std::vector<int> cover(2001, 0);
    for (const Rec& r : g)
      for (int p = r.pos; p <= r.end; ++p) ++cover[p];
    // (Past the region the end of the shard states the rest of the contig.)
    for (int p = 1; p <= 1060; ++p) EXPECT_EQ(cover[p], p > a0 ? 1 : 0) << "1-based " << p << " a0 " << a0;
    // Both calls come from one haplotype: one phase set, the same phased genotype.
    ASSERT_TRUE(v[0].fmt.count("PID") && v[1].fmt.count("PID"));
    EXPECT_EQ(v[0].fmt.at("PID"), v[1].fmt.at("PID"));
    EXPECT_EQ(v[0].fmt.at("PGT"), v[1].fmt.at("PGT"));
  }
}

TEST_F(RegionCaller, GvcfBlockNeverStartsInsideAnEarlierDeletion) {
  // A hom-alt-like deletion of 5 bases after 1001 (1-based) on one haplotype and a SNP at
  // 1004 on the other: the SNP's record ends before the deletion's, and the next block
  // must start after the deletion, not after the SNP.
  const int snpAt = 1003;
  // Picked to differ from the seeded base, which is not known in advance at this position.
  const char alt = seq_[snpAt] == 'A' ? 'C' : 'A';
  // Removes 0-based 1001 to 1005, so the record has 6 REF bases and runs from 1001 to 1006. The
  // SNP's record ends at 1004, and a block placed right after it would start at 1005, inside the
  // deletion.
  const Hap del = delHap(1000, 5);
  const Hap snp = snpHap({{snpAt, alt}});
  std::vector<std::pair<int, std::string>> reads;
  addReads(reads, del, 20, "d");
  addReads(reads, snp, 20, "s");
  const std::vector<Rec> g = call({refHap(), del, snp}, reads, {"--emit_mode", "gvcf"});
  const std::vector<Rec> v = variants(g);
  ASSERT_EQ(v.size(), 2u) << summary(v).size();
  EXPECT_EQ(v[0].pos, 1001);
  EXPECT_EQ(v[0].end, 1006);
  EXPECT_EQ(v[1].pos, snpAt + 1);
  // Blocks are counted apart from the records as a whole, because the two variant records overlap
  // at 1004 and more than one record is allowed there.
  std::vector<int> blocks(2001, 0), any(2001, 0);
  for (const Rec& r : g)
    for (int p = r.pos; p <= r.end; ++p) {
      ++any[p];
      if (r.alt == "<NON_REF>") ++blocks[p];
    }
  for (int p = 951; p <= 1060; ++p) {
    EXPECT_GE(any[p], 1) << "1-based " << p;
    if (p >= 1001 && p <= 1006) EXPECT_EQ(blocks[p], 0) << "a block inside the deletion at 1-based " << p;
    else EXPECT_EQ(any[p], 1) << "1-based " << p;
  }
}

// Realignment to the best haplotype of each read's row, on reads whose input alignment
// hides a deletion in mismatches.
TEST_F(RegionCaller, ReadsRealignedToTheirBestHaplotype) {
  const Hap ref = refHap();
  const Hap del = delHap(1000, 2);
  // Writes 100M whatever the haplotype's CIGAR says, so for a read of `del` the bases behind the
  // two-base gap are stated two positions too far left.
  auto plainLine = [&](const Hap& h, int o, const std::string& name) {
    std::ostringstream line;
    line << name << "\t0\tc1\t" << kHapStart + o + 1 << "\t60\t100M\t*\t0\t0\t" << h.bases.substr(o, 100) << "\t"
         << std::string(100, 'I') << "\tRG:Z:r1\n";
    return line.str();
  };
  const std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:2000\n@RG\tID:r1\tSM:s1\n" +
                          plainLine(del, 40, "best_del") + plainLine(del, 41, "unused") + plainLine(ref, 42, "best_ref") +
                          plainLine(del, 43, "no_best");
  const std::string bam = bamtest::samToBam(dir_, "plain.bam", sam, true);
  VadeduzodeSetup run(ref_, bam, {}, dir_.file("unused.vcf"), 0, 2000, false);
  ReadCache& cache = run.cache;
  Vadeduzode::Engine engine(&run.walker, run.algo.get());
  cache.advance(0, 2000);
  std::list<Read*> list;
  cache.getReads(800, 1200, 0, list);
  std::vector<ReadClip> clips;
  makeReadClips(800, 1200, 10, list, clips, 2);
  ASSERT_EQ(clips.size(), 4u);
  std::vector<std::unique_ptr<Haplotype>> owned;
  std::vector<const Haplotype*> hs;
  for (const Hap* h : {&ref, &del}) {
    owned.emplace_back(new Haplotype(h->bases.data(), h->bases.size(),
                                     GenomeLoc{kHapStart, kHapStart + int32_t(cigarRefLength(h->cigar)), "c1"}, h->isRef,
                                     0, h->cigar));
    hs.push_back(owned.back().get());
  }
  // The sign bit of the first value marks "unused", which must stop realignment even though its
  // second column has a usable value. Two -INFINITY values leave no best haplotype, and that read
  // keeps its alignment too.
  const std::map<std::string, std::vector<double>> rows = {{"best_del", {-9.0, -1.0}},
                                                           {"unused", {-std::nan(""), -1.0}},
                                                           {"best_ref", {-1.0, -9.0}},
                                                           {"no_best", {-INFINITY, -INFINITY}}};
  std::vector<double> matrix;
  std::vector<const Read*> before;
  // The rows are looked up by read name and appended in clip order, so the matrix has one row per
  // clip and one column per haplotype.
  for (const ReadClip& c : clips) {
    const std::vector<double>& r = rows.at(c.read->name);
    matrix.insert(matrix.end(), r.begin(), r.end());
    before.push_back(c.read);
  }
  engine.realignReadChunk(hs, matrix, hs[0], clips, 0, static_cast<unsigned>(clips.size()), 16);
  struct Want {
    bool realigned;
    int hap;
    Locus pos, end;
    std::string cigar;
  };
  // best_del starts at haplotype offset 40: 61 bases reach the gap, 2 are deleted and 39 follow,
  // so it ends at 940 + 102 = 1042. best_ref gets the alignment it already had, but still as a new
  // read tied to haplotype 0.
  const std::map<std::string, Want> want = {{"best_del", {true, 1, 940, 1042, "61M2D39M"}},
                                            {"unused", {false, -1, 941, 1041, "100M"}},
                                            {"best_ref", {true, 0, 942, 1042, "100M"}},
                                            {"no_best", {false, -1, 943, 1043, "100M"}}};
  for (size_t i = 0; i < clips.size(); ++i) {
    const Read& r = *clips[i].read;
    const Want& w = want.at(r.name);
    // Realignment swaps the clip's read pointer for a new object, so a changed pointer is the sign
    // that it took place. The cast below is valid only in that case.
    EXPECT_EQ(clips[i].read != before[i], w.realigned) << r.name;
    EXPECT_EQ(r.pos, w.pos) << r.name;
    EXPECT_EQ(r.end, w.end) << r.name;
    EXPECT_EQ(cigarToString(r.nCigar, r.cigar), w.cigar) << r.name;
    if (w.realigned) {
      EXPECT_EQ(static_cast<const RealignedRead&>(r).hapIndex, w.hap) << r.name;
      EXPECT_EQ(clips[i].sloc, w.pos) << r.name;
      EXPECT_EQ(clips[i].eloc, w.end) << r.name;
      // A realigned read belongs to the caller once the chunk is done. A clip that was not
      // realigned still points to the cache's read, which must not be deleted here.
      delete clips[i].read;
    }
  }
}

// Given alleles reach the region caller in varMap; the haplotypes only add evidence for
// them.
TEST_F(RegionCaller, GivenAllelesRuleTheSites) {
  const std::string plain = dir_.write("given.vcf",
                                     "##fileformat=VCFv4.2\n##contig=<ID=c1,length=2000>\n"
                                     "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
                                     "c1\t1001\t.\tT\tC\t.\tPASS\t.\n"
                                     "c1\t1041\t.\t" + std::string(1, seq_[1040]) + "\t.\t.\tPASS\t.\n");
  const std::string vcf = plain + ".gz";
  // tabix can index only block-compressed files, so the VCF goes through bgzip first.
  bamtest::run("bgzip -c " + plain + " > " + vcf + " && tabix -p vcf " + vcf);
  static const char kC[] = "C";
  // Holds the same two sites as the VCF, under 0-based positions: 1001 becomes 1000 and 1041
  // becomes 1040. The second has no ALT, only its reference base.
  Vadeduzode::VarMap given;
  Vadeduzode::VarAllele snpC;
  snpC.refLen = 1;
  snpC.alt = kC;
  snpC.altLen = 1;
  given[1000].push_back(snpC);
  Vadeduzode::VarAllele refOnly;
  refOnly.refLen = 1;
  refOnly.alt = "";
  given[1040].push_back(refOnly);
  const char other = seq_[1020] == 'G' ? 'T' : 'G';
  // Carries the given SNP and a second one at 1020 that no given record names, so half of the
  // reads support an event that must not be called.
  const Hap snp = snpHap({{1000, 'C'}, {1020, other}});
  const Hap g = snpHap({{1000, 'G'}});
  const Hap del = delHap(1000, 2);
  std::vector<std::pair<int, std::string>> reads;
  addReads(reads, refHap(), 15, "r");
  addReads(reads, snp, 15, "s");
  Vadeduzode::VarMap out;
  const std::vector<Rec> recs =
      call({refHap(), snp, g, del}, reads, {"--given", vcf, "--emit_mode", "all"}, 950, 1060, 0, &out, &given);
  // The SNP at 1020 is no given position; G and the deletion at 1000 are no given
  // allele there (the deletion's REF is longer than the given one).
  EXPECT_EQ(out.count(1020), 0u);
  // The site without an ALT is still written, as 0/0 with ALT ".", no AD and no QUAL.
  EXPECT_EQ(summary(recs), (std::vector<std::string>{"1001 T C 0/1 15,15", "1041 " + std::string(1, seq_[1040]) +
                                                                               " . 0/0 -"}));
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_NE(recs[0].qual, ".");
  EXPECT_EQ(recs[1].qual, ".");
}

TEST_F(RegionCaller, PooledChunksGiveWhatOneCallGives) {
  const Hap snp = snpHap({{1000, 'C'}});
  const Hap del = delHap(1000, 2);
  std::vector<std::pair<int, std::string>> reads;
  addReads(reads, refHap(), 90, "r");
  addReads(reads, snp, 70, "s");
  addReads(reads, del, 60, "d");  // 220 clips: two realignment chunks
  Vadeduzode::AssemblyHistograms hist;
  // No pool and the default chunk size. The second call sets a chunk of 10, which over three
  // haplotypes means (10 + 2) / 3 = 4 reads, so its 220 reads make 55 likelihood chunks for three
  // workers.
  const std::vector<Rec> one =
      call({refHap(), snp, del}, reads, {"--output_assemble_metric"}, 950, 1060, 0, nullptr, nullptr, &hist);
  const std::vector<Rec> pooled = call({refHap(), snp, del}, reads, {"--phmm_chunk_size", "10"}, 950, 1060, 3);
  // One region of three haplotypes whose reads are all modelled.
  EXPECT_EQ(hist.bins[2][3], 1);
  EXPECT_EQ(hist.bins[3][0], 1);
  // Together with the two bins checked above, a total of 2 shows that each histogram received one
  // entry and nothing more.
  int64_t total = 0;
  for (int64_t v : hist.bins[2]) total += v;
  for (int64_t v : hist.bins[3]) total += v;
  EXPECT_EQ(total, 2);
  EXPECT_EQ(summary(one), summary(pooled));
  ASSERT_EQ(one.size(), 1u);
  ASSERT_EQ(pooled.size(), 1u);
  // The maps hold all FORMAT values of the record, so likelihoods and qualities must agree to the
  // last printed digit, not just the genotype.
  EXPECT_EQ(one[0].fmt, pooled[0].fmt);
  EXPECT_EQ(one[0].info, pooled[0].info);
}


// max_alt_alleles 1 in gVCF: NON_REF (score 0) ties REF at the top, the SNP goes and
// the site is left to the reference blocks.
TEST_F(RegionCaller, NonRefTakesTheOnlyAltPlaceInGvcf) {
  const Hap snp = snpHap({{1000, 'C'}});
  std::vector<std::pair<int, std::string>> reads;
  addReads(reads, refHap(), 20, "r");
  addReads(reads, snp, 20, "s");
  for (const char* limit : {"1", "2"}) {
    const std::vector<Rec> g = call({refHap(), snp}, reads, {"--emit_mode", "gvcf", "--max_alt_alleles", limit});
    std::vector<int> cover(2001, 0);
    for (const Rec& r : g)
      for (int p = r.pos; p <= r.end; ++p) ++cover[p];
    for (int p = 951; p <= 1060; ++p) EXPECT_EQ(cover[p], 1) << "1-based " << p << " limit " << limit;
    // The message indexes the first variant, which is possible only because gtest evaluates it
    // after a failure, when the list is not empty.
    if (std::string(limit) == "1")
      EXPECT_TRUE(variants(g).empty()) << summary(variants(g))[0];
    else
      EXPECT_EQ(summary(variants(g)), (std::vector<std::string>{"1001 T C,<NON_REF> 0/1 20,20,0"}));
  }
}

// A novel insertion between 0-based 1029 and 1030 that no haplotype spans: one haplotype
// runs into it from the left (130M40S), one out of it to the right (40S70M). Their clipped
// ends are breakends only when bnd is asked for, each written with its anchor base and
// the open side marked, SVTYPE=BND and the aligned part of its haplotype in BNDHAP.
TEST_F(RegionCaller, SoftClippedHaplotypeEndsAreBreakendsOnlyWithBnd) {
  // 80 bases, of which one haplotype ends with the first 40 and the other begins with the last 40,
  // so the two clips share no part of the insertion.
  std::string ins;
  unsigned seed = 7;
  for (int i = 0; i < 80; ++i) {
    seed = seed * 1664525u + 1013904223u;
    ins += "ACGT"[(seed >> 24) & 3];
  }
  const Hap into{seq_.substr(900, 130) + ins.substr(0, 40), {cigarElem(130, kCigarM), cigarElem(40, kCigarS)}, false,
                 900};
  const Hap outOf{ins.substr(40, 40) + seq_.substr(1030, 70), {cigarElem(40, kCigarS), cigarElem(70, kCigarM)}, false,
                  1030};
  std::vector<std::pair<int, std::string>> reads;
  addReads(reads, refHap(), 16, "r");
  auto readsOf = [&](const Hap& h, const std::string& tag) {
    for (int i = 0; i < 16; ++i) {
      // Spreads 16 reads evenly from the haplotype's first base to its last possible start:
      // offsets 0 to 70 for the 170-base haplotype and 0 to 10 for the 110-base one. The offsets
      // of addReads() would run past the end of the shorter haplotype.
      const int o = static_cast<int>(i * (h.bases.size() - 100) / 15);
      const std::string line = readOf(h, o, 100, tag + std::to_string(i));
      reads.emplace_back(std::stoi(line.substr(line.find("\tc1\t") + 4)), line);
    }
  };
  readsOf(into, "a");
  readsOf(outOf, "b");
  const std::string left = seq_.substr(1029, 1), right = seq_.substr(1030, 1);
  // The dot stands on the open side. Into the insertion it follows the anchor at 1030 and the 40
  // clipped bases; out of it, it comes first and the anchor at 1031 comes last.
  const std::string wantInto = "1030 " + left + " " + left + ins.substr(0, 40) + ". 0/1";
  const std::string wantOutOf = "1031 " + right + " ." + ins.substr(40, 40) + right + " 0/1";
  struct Case {
    bool lumenvar;
    std::vector<std::string> options;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {true, {"--var_type", "snp,indel,bnd"}, {wantInto, wantOutOf}},
      {true, {"--var_type", "bnd"}, {wantInto, wantOutOf}},
      {true, {}, {}},
      {false, {}, {}},
  };
  for (const Case& c : cases) {
    lumenvar_ = c.lumenvar;
    const std::vector<Rec> recs = call({refHap(), into, outOf}, reads, c.options);
    std::vector<std::string> got;
    for (const Rec& r : recs) got.push_back(std::to_string(r.pos) + " " + r.ref + " " + r.alt + " " + r.fmt.at("GT"));
    const std::string what = std::string(c.lumenvar ? "Lumenvar" : "Vadeduzode") + (c.options.empty() ? "" : " " + c.options[1]);
    EXPECT_EQ(got, c.want) << what;
    // The cases that expect no record end here, and so does one that failed above, before recs[0]
    // and recs[1] are used.
    if (recs.size() != 2) continue;
    EXPECT_NE(recs[0].info.find("SVTYPE=BND"), std::string::npos) << recs[0].info;
    EXPECT_NE(recs[0].info.find("BNDHAP=" + into.bases.substr(0, 130) + "|130M40S;"), std::string::npos)
        << recs[0].info;
    EXPECT_NE(recs[1].info.find("SVTYPE=BND"), std::string::npos) << recs[1].info;
    EXPECT_NE(recs[1].info.find("BNDHAP=" + outOf.bases.substr(40) + "|40S70M;"), std::string::npos) << recs[1].info;
  }

  // A SNP on the anchor of a trailing clip stays its own allele: widened into the SNP,
  // the clip would read as an inserted sequence.
  Hap snpAnchor = into;
  // Offset 129 is position 1029, the last aligned base before the clip and therefore the anchor of
  // the breakend.
  snpAnchor.bases[129] = seq_[1029] == 'A' ? 'C' : 'A';
  lumenvar_ = true;
  Vadeduzode::VarMap varMap;
  const std::vector<Hap> haps = {refHap(), snpAnchor};
  call(haps, reads, {"--var_type", "snp,indel,bnd"}, 950, 1060, 0, &varMap);
  ASSERT_EQ(varMap.count(1029), 1u);
  const std::vector<Vadeduzode::VarAllele>& at = varMap.at(1029);
  // Two alleles at one position: the SNP with a single base, and the breakend with 1 anchor base,
  // 40 clipped bases and the dot, 42 in all. Only the length of the second is checked, since its
  // text is gone by now.
  ASSERT_EQ(at.size(), 2u);
  EXPECT_EQ(std::string(at[0].alt, at[0].altLen), std::string(1, snpAnchor.bases[129]));
  // The breakend's text lived in the region's buffer: its anchor, the clip and ".".
  EXPECT_EQ(at[1].hapIndex, 1);
  EXPECT_EQ(at[1].altLen, 42);
}

// Which haplotype a breakend's BNDHAP shows: the best summed likelihood over the reads
// that favour the allele by 0.2 or more over every other column.
TEST(VadeduzodeBreakendHaplotype, BestSupportOverReadsThatClearlyFavourTheAllele) {
  const double nan = std::nan("");
  // Columns REF, breakend, other ALT; haplotypes 0 (ref), 1 and 2 both carry the breakend.
  const std::vector<std::vector<int>> support = {{0}, {1, 2}, {}};
  struct Case {
    std::vector<double> alleles;  // nReads x 3
    std::vector<double> haps;     // nReads x 3
    int want;
    const char* what;
  };
  // In the third case the second read has -1.1 for REF against -1, so only the first read counts
  // and haplotype 2 wins with -1 against -2; counting both would give -10 against -3. In the
  // fourth, -1.0 minus -1.2 comes out just under 0.2 in doubles, so the way the comparison is
  // written decides whether that read counts.
  const std::vector<Case> cases = {
      {{-5, -1, -5, -5, -1, -5}, {-5, -1, -2, -5, -1, -3}, 1, "haplotype 1 explains the favouring reads better"},
      {{-5, -1, -5, -5, -1, -5}, {-5, -2, -1, -5, -2, -1}, 2, "haplotype 2 does"},
      {{-5, -1, -5, -1.1, -1, -5}, {-5, -2, -1, -5, -1, -9}, 2, "a read 0.1 ahead of REF does not count"},
      {{-5, -1, -5, -1.2, -1, -5}, {-5, -2, -1, -5, -1, -9}, 1, "one exactly 0.2 ahead does"},
      {{nan, -1, -5, -5, -1, -5}, {-5, -1, -50, -5, -2, -1}, 2, "a read without a REF value does not count"},
      {{-1, -5, -5, -1, -5, -5}, {-1, -5, -6, -1, -7, -6}, 1, "no read favours it: equal sums, the first wins"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(bestHaplotypeForAllele(1, 3, 2, 3, support, c.haps.data(), c.alleles.data()), c.want) << c.what;
  // Allele 2 is carried by no haplotype, so there is nothing to choose from and the result is -1
  // whatever the values are.
  const std::vector<double> any(6, -1.0);
  EXPECT_EQ(bestHaplotypeForAllele(2, 3, 2, 3, support, any.data(), any.data()), -1) << "empty support";
}

TEST(VadeduzodeBreakendHaplotype, TextIsTheAlignedPartAndTheCigar) {
  const std::string bases = "GGGGACGTACGTAC";  // 4 clipped bases, then 10 aligned
  const Haplotype lead(bases.data(), bases.size(), GenomeLoc{100, 110, "c1"}, false, 0,
                       {cigarElem(4, kCigarS), cigarElem(10, kCigarM)});
  // The dot comes first, so the clip leads and the 4 clipped bases are cut from the front of the
  // haplotype. Below, the dot comes last and the 3 clipped bases are cut from the end. The CIGAR
  // is written whole in both cases.
  const std::string before = ".GGGGA";
  EXPECT_EQ(breakendHaplotypeText(Allele(before.data(), 6), lead), "ACGTACGTAC|4S10M");
  const std::string tail = "ACGTACGTACTTT";  // 10 aligned, 3 clipped
  const Haplotype trail(tail.data(), tail.size(), GenomeLoc{100, 110, "c1"}, false, 0,
                        {cigarElem(10, kCigarM), cigarElem(3, kCigarS)});
  const std::string after = "CTTT.";
  EXPECT_EQ(breakendHaplotypeText(Allele(after.data(), 5), trail), "ACGTACGTAC|10M3S");
}

}  // namespace
}  // namespace galvorin
