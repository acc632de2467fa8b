/*
 * Tests the variant evaluators from single sites up to finished table rows. Events parses VCF
 * lines into sites, pairs of an eval and a comp site are fed to an evaluator's update, and the
 * counters gathered in an Evaluation slot are printed as tab-separated text for an exact
 * comparison. The slot starts null and is made by the evaluator when a pair concerns it, which
 * separates "nothing seen" from "counted zero". The last tests merge two slots and check which
 * strata a pair belongs to.
 */
#include "algo/varcal/variant_evaluator.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <string>
#include <vector>

namespace galvorin {
namespace vareval {
namespace {

// Events parsed from VCF data lines; the texts stay alive as long as the pool.
class Events {
 public:
  // Deques keep their elements in place when growing at the end, so event pointers handed out
  // earlier stay valid; vectors would move them. The parser gets a writable, NUL-terminated copy,
  // which stays in texts_ for as long as the event may refer to it.
  const VCFCache::Event* operator()(const std::string& line) {
    texts_.emplace_back(line.begin(), line.end());
    texts_.back().push_back('\0');
    events_.emplace_back();
    EXPECT_EQ(events_.back().parse(texts_.back().data()), 0) << line;
    return &events_.back();
  }
  // Without samples the line ends after INFO, giving a sites-only record. With samples, each one
  // is written as GT:DP and separated from the next by a tab. Keep the pool alive while its sites
  // are in use.
  TrackSite site(const std::string& ref, const std::string& alt, const std::string& filter = ".",
                 const std::string& samples = "", int track = 0) {
    std::string line = "c\t10\t.\t" + ref + "\t" + alt + "\t50\t" + filter + "\t.";
    if (!samples.empty()) line += "\tGT:DP\t" + samples;
    TrackSite s;
    s.init((*this)(line), track);
    return s;
  }

 private:
  std::deque<std::vector<char>> texts_;
  std::deque<VCFCache::Event> events_;
};

TEST(VariantEvaluatorSites, TypesAltCountsAndMatchScores) {
  Events ev;
  struct Case {
    const char* ref;
    const char* alt;
    int type, alts;
  };
  // The count and the type are separate: an ALT equal to REF counts as one allele but has type 0,
  // while a "." is not counted, even beside a real allele. "<>" is too short to be symbolic and is
  // typed by its length, as an indel.
  const Case cases[] = {{"A", "G", kSnp, 1},          {"A", ".", 0, 0},          {"A", "A", 0, 1},
                        {"AC", "GT", kMnp, 1},        {"A", "AT", kIndel, 1},    {"A", "<DEL>", kSymbolic, 1},
                        {"A", "G,AT", kSnp | kIndel, 2}, {"A", "G,.", kSnp, 1},  {"A", "<>", kIndel, 1}};
  for (const Case& c : cases) {
    const TrackSite s = ev.site(c.ref, c.alt);
    EXPECT_EQ(s.type, c.type) << c.ref << ">" << c.alt;
    EXPECT_EQ(s.altCount, c.alts) << c.ref << ">" << c.alt;
  }
  EXPECT_TRUE(ev.site("A", "<DEL>").alt.isSymbolic());
  // The score is 2 for the same type with a shared ALT, 1 for the same type with different ALTs,
  // and 0 for different types. A record without ALT still scores 1 against an indel.
  EXPECT_EQ(matchScore(ev.site("A", "G"), ev.site("A", "G")), 2);
  EXPECT_EQ(matchScore(ev.site("A", "G"), ev.site("A", "T")), 1);
  EXPECT_EQ(matchScore(ev.site("A", "G"), ev.site("A", "AT")), 0);  // SNP against indel
  EXPECT_EQ(matchScore(ev.site("A", "."), ev.site("A", "AT")), 1);
}

TEST(VariantEvaluatorSites, GenotypesConcordanceAndStatus) {
  Events ev;
  std::vector<int> codes;
  parseGenotypes(*ev("c\t1\t.\tA\tG\t.\t.\t.\tGT\t0|0\t1/1\t0/1\t1|2\t./.\t.|.\t1\t./1"), codes);
  // Codes are 0 for no call, 1 hom-ref, 2 hom-var, 3 het and -1 for anything else, such as a
  // haploid or half-missing call. Phasing makes no difference, and 1|2 is a het although it lacks
  // the reference allele.
  EXPECT_EQ(codes, (std::vector<int>{1, 2, 3, 3, 0, 0, -1, -1}));
  parseGenotypes(*ev("c\t1\t.\tA\tG\t.\t.\t."), codes);
  // A record without sample columns yields a single -1, not an empty list, and replaces the codes
  // of the previous call.
  EXPECT_EQ(codes, std::vector<int>{-1});

  EXPECT_TRUE(allelesConcordant(ev.site("A", "G"), ev.site("G", "A")));  // swapped REF and ALT
  // The test has a direction: the first site's alleles must be found in the second. A,G,T fits
  // within A,T,G,C, but the next line reverses the situation, as T is missing from A,G.
  EXPECT_TRUE(allelesConcordant(ev.site("A", "G,T"), ev.site("A", "T,G,C")));
  EXPECT_FALSE(allelesConcordant(ev.site("A", "G,T"), ev.site("A", "G")));
  EXPECT_FALSE(allelesConcordant(ev.site("A", "G"), ev.site("A", "T")));

  TrackSite none;
  // Status 0 means no record or no ALT, 1 filtered, 2 no sample carrying a variant and 3
  // polymorphic. A record without samples counts as polymorphic, since there are no genotypes to
  // contradict it. ValidationReport builds its cells from these states.
  EXPECT_EQ(siteStatus(none), 0);
  EXPECT_EQ(siteStatus(ev.site("A", ".")), 0);
  EXPECT_EQ(siteStatus(ev.site("A", "G", "LowQual")), 1);
  EXPECT_EQ(siteStatus(ev.site("A", "G", "PASS", "0/0:3\t./.:1")), 2);
  EXPECT_EQ(siteStatus(ev.site("A", "G", ".", "0/0:3\t0/1:1")), 3);
  EXPECT_EQ(siteStatus(ev.site("A", "G", "")), 3);  // no sample columns
  EXPECT_TRUE(isUnfiltered(*ev("c\t1\t.\tA\tG\t.\tPASS\t.")));
  // The filter text is case-sensitive, so "pass" counts as a filter name.
  EXPECT_FALSE(isUnfiltered(*ev("c\t1\t.\tA\tG\t.\tpass\t.")));
}

// The row an evaluator prints for its counters of a list of pairs.
struct Printed {
  std::vector<std::string> rows;
  bool empty = true;
};
// One slot is passed to each update, so the counters add up over the pairs. If no update creates
// it, the result stays marked empty and printRow is not called, as there is nothing to
// dereference.
Printed run(const Evaluator& e, const std::vector<SitePair>& pairs) {
  std::unique_ptr<Evaluation> slot;
  for (const SitePair& p : pairs) e.update(slot, p);
  Printed out;
  if (!slot) return out;
  out.empty = false;
  for (int r = 0; r < e.rowsPerStratum(); ++r) {
    char* buf = nullptr;
    size_t len = 0;
    // The buffer and length are dependable only after fclose has flushed the stream, so the row is
    // copied after that. The buffer belongs to the caller and is released with free.
    std::FILE* f = open_memstream(&buf, &len);
    e.printRow(f, *slot, r);
    std::fclose(f);
    out.rows.emplace_back(buf, len);
    std::free(buf);
  }
  return out;
}

// Returns a reference to an object owned by the list, so the list must outlive it. An unknown name
// throws rather than returning a null the caller would have to check.
const Evaluator& find(const std::vector<std::unique_ptr<Evaluator>>& all, const std::string& name) {
  for (const auto& e : all)
    if (name == e->name()) return *e;
  throw std::runtime_error("no evaluator " + name);
}

TEST(VariantEvaluatorTables, SiteEvaluatorsCountWhatThePairsHold) {
  Events ev;
  uint64_t loci = 1000;
  const auto all = makeEvaluators(&loci);
  ASSERT_EQ(all.size(), 8u);
  const char* const order[] = {"CompOverlap", "CountVariants", "IndelLengthHistogram", "IndelSummary",
                               "MultiallelicSummary", "TiTvVariantEvaluator", "ValidationReport", "VariantSummary"};
  for (size_t k = 0; k < 8; ++k) EXPECT_STREQ(all[k]->name(), order[k]);

  // The five pairs cover a match, a comp record that is filtered, an eval site alone, a comp site
  // alone and a symbolic allele. CompOverlap treats the filtered comp as no match, so 1 of 4 eval
  // sites overlaps (25.00) and 3 are novel.
  const SitePair snpAtComp{ev.site("A", "G", ".", "0/1:5\t0/0:5"), ev.site("A", "G")};
  const SitePair filteredComp{ev.site("C", "T", ".", "1/1:5\t0/0:5"), ev.site("C", "T", "LowQual")};
  const SitePair evalOnly{ev.site("A", "AT", ".", "0/1:5\t0/1:5"), TrackSite()};
  const SitePair compOnly{TrackSite(), ev.site("G", "A", ".", "0/1:3")};
  const SitePair symbolic{ev.site("A", "<DEL>", ".", "0/1:5\t./.:0"), TrackSite()};
  const std::vector<SitePair> pairs = {snpAtComp, filteredComp, evalOnly, compOnly, symbolic};

  // Four eval sites; one at an unfiltered comp record, concordant.
  EXPECT_EQ(run(find(all, "CompOverlap"), pairs).rows[0], "\t4\t3\t1\t25.00\t1\t100.00");
  // A pair without an eval site does not even create the CompOverlap slot.
  EXPECT_TRUE(run(find(all, "CompOverlap"), {compOnly}).empty);
  // The rate is 3 variant loci over 1000, or 0.003, and its inverse 333.33 loci per variant. The
  // 1/1 call at C>T is no singleton, because a singleton here is one het and no hom-var.
  const std::string cv = run(find(all, "CountVariants"), pairs).rows[0];
  // P 1000, 4 called, 0 ref, 3 variant loci (the symbolic one is not), 2 SNPs, 1 insertion,
  // 1 symbolic; 1 no-call, 4 hets, 2 hom-ref, 1 hom-var; singletons: the first SNP.
  EXPECT_EQ(cv,
            "\t1000\t4\t0\t3\t0.00300000\t333.33333333\t2\t0\t1\t0\t0\t1\t0\t1\t4\t2\t1\t1\t0"
            "\t4.00e-03\t250.00\t4.00\t1.00e-03\t1000.00\t1.00");
  // Ti/Tv: eval A>G and C>T are transitions; the comp G>A and the filtered C>T count in comp.
  EXPECT_EQ(run(find(all, "TiTvVariantEvaluator"), pairs).rows[0], "\t2\t0\t2.00\t3\t0\t3.00\t0\t0\t0.00");
  // ValidationReport: pairs with a comp record; comp poly (no samples) against eval poly,
  // comp filtered, comp poly against eval absent.
  const std::string vr = run(find(all, "ValidationReport"), pairs).rows[0];
  // Of three comp records one is a true positive and one a false negative, so sensitivity is 1 /
  // (1 + 1) = 50.00. The filtered comp enters neither. The next eight cells are comp mono, then
  // comp poly, each against eval absent, filtered, mono and poly.
  EXPECT_EQ(vr, "\t3\t1\t0\t1\t0\t50.00\t100.00\t100.00\t0.00\t0\t0\t0\t0\t1\t0\t0\t1\t1\t0");
}

TEST(VariantEvaluatorTables, RatesWithEmptyDenominators) {
  Events ev;
  uint64_t loci = 0;
  const auto all = makeEvaluators(&loci);
  const SitePair monoComp{ev.site("A", "G", ".", "0/0:1"), ev.site("A", "G", ".", "0/0:1")};
  // Both sites are monomorphic, which gives one true negative. Sensitivity and predictive value
  // have nothing to divide by and print 100.00, while the false discovery rate prints 0.00.
  const std::string vr = run(find(all, "ValidationReport"), {monoComp}).rows[0];
  EXPECT_EQ(vr, "\t1\t0\t0\t0\t1\t100.00\t100.00\t100.00\t0.00\t0\t0\t1\t0\t0\t0\t0\t0\t0\t0");
  const std::string cv = run(find(all, "CountVariants"), {monoComp}).rows[0];
  // P = 0: the rate divides by 1 and the per-bp value is 0.
  EXPECT_EQ(cv.substr(0, 31), "\t0\t1\t0\t1\t1.00000000\t0.00000000\t");
}

TEST(VariantEvaluatorTables, IndelAndSummaryEvaluators) {
  Events ev;
  uint64_t loci = 500;
  const auto all = makeEvaluators(&loci);
  const Evaluator& hist = find(all, "IndelLengthHistogram");
  // Only the first two pairs are counted, so each length has a share of 1/2. Had the last pair
  // counted as length 1, that share would be 2/3. The rejected pairs stay out of the denominator
  // too.
  const Printed h = run(hist, {{ev.site("A", "AT"), {}}, {ev.site("A", "AGT"), {}},
                              {ev.site("AACGTACGTACG", "A"), {}},   // 11-base deletion
                              {ev.site("AC", "ACTT"), {}},          // both longer than one base
                              {ev.site("A", "AT,ATT"), {}},         // multi-allelic
                              {ev.site("A", "CT"), {}}});           // different first bases
  // Twenty rows cover -10 to 10 without 0: rows 0 to 9 are the deletions, and row 10 is length 1.
  ASSERT_EQ(h.rows.size(), 20u);
  EXPECT_EQ(h.rows[0], "\t-10\t0.00");
  EXPECT_EQ(h.rows[10], "\t1\t0.50");
  EXPECT_EQ(h.rows[11], "\t2\t0.50");
  EXPECT_EQ(h.rows[19], "\t10\t0.00");

  const Evaluator& summary = find(all, "IndelSummary");
  // A record without ALT still creates the IndelSummary slot, so a row of zeros is printed instead
  // of none.
  const Printed refOnly = run(summary, {{ev.site("A", "."), {}}});
  ASSERT_FALSE(refOnly.empty);
  EXPECT_EQ(refOnly.rows[0], "\t0\t0\t0\t0\t0\t0.00\t0\t0.00\t0.00\t0.00\t0\t0.00\t0\t0\t0.00\t0\t0\t0.00\t0\t0"
                             "\t0.00\t0.00\t0.00\t0.00\t0.00");
  // The 0/1 at AT,ATT adds both alleles to the singletons, and the 1/1 at AGT adds none, which
  // with the deletion gives 3.
  const std::string is = run(summary, {{ev.site("AACGTACGTACG", "A", ".", "0/1:1\t0/0:1"), {}},
                                       {ev.site("A", "AGT", ".", "1/1:1"), {}},
                                       {ev.site("A", "AT,ATT", ".", "0/1:1"), ev.site("A", "AT")},
                                       {ev.site("A", "AT,C", ".", "0/1:1"), {}}})  // mixed: only created
                             .rows[0];
  // Indel alleles 1 + 1 + 2, singletons 1 + 2 (hets 1, no hom-var); one multi-allelic site
  // of three (33.33 %); novel: the two without a comp record (50 %); insertions AGT, AT,
  // ATT, deletion and large deletion the 11 bases; indel het/hom 2/1; 1- and 2-base
  // insertions 3 against no 3-base one.
  EXPECT_EQ(is, "\t0\t0\t4\t3\t0\t0.00\t1\t33.33\t0.00\t0.00\t2\t50.00\t3\t1\t3.00\t1\t0\t0.00\t0\t0"
                "\t0.00\t0.00\t2.00\t3.00\t0.00");

  const Evaluator& multi = find(all, "MultiallelicSummary");
  // Two of three SNP sites are multi-allelic: 2/500 = 0.00400 per locus and 2/3 = 0.667 of the
  // SNPs. Ti/Tv uses the multi-allelic sites alone, A>G twice against A>T and A>C, giving 1.00;
  // the biallelic A>G would make it 3 to 2.
  const std::string ms = run(multi, {{ev.site("A", "G,T"), ev.site("A", "T,G")},   // complete
                                     {ev.site("A", "G,C"), ev.site("A", "G")},     // partial
                                     {ev.site("A", "G"), {}},                     // biallelic
                                     {ev.site("A", "AT,ATT"), {}}})
                             .rows[0];
  EXPECT_EQ(ms, "\t500\t3\t2\t0.00400\t0.667\t1\t1\t0.00200\t1.000\t2\t2\t1.00\t1\t1\t0.00");

  const Evaluator& vs = find(all, "VariantSummary");
  // The strings include the anchor base A, so they insert 51 and 50 bases. This straddles the
  // limit: 50 inserted bases are still an indel, 51 are a structural variant.
  std::string ins51(52, 'T'), ins50(51, 'T');
  ins51[0] = ins50[0] = 'A';
  // The samples carry three structural variants between them, and the mean of 1.5 is printed as 1
  // because that column drops the fraction. The AC>GT pair enters none of the counts.
  const std::string v = run(vs, {{ev.site("A", "G", ".", "0/1:3\t0/0:4"), ev.site("A", "G")},
                                 {ev.site("A", ins51, ".", "0/1:3\t1/1:4"), {}},
                                 {ev.site("A", ins50, ".", "./.:3\t1/1:4"), {}},
                                 {ev.site("A", "<DEL>", ".", "0/1:1\t0/0:1"), {}},
                                 {ev.site("AC", "GT", ".", "0/1:1\t0/1:1"), {}}})
                            .rows[0];
  // 2 samples; 1 SNP (known, Ti), 1 indel, 2 SVs; per sample: S1 has the SNP, the SV
  // insertion and the deletion; S2 the two insertions.
  EXPECT_EQ(v, "\t2\t500\t1\t1.00\t0.00\t0\t0.50\t0.5\t1\t100.00\t0\t0.5\t2\t100.00\t1");
  // With no indels or structural variants, their novelty columns print 100.00, unlike the 0.00
  // IndelSummary gives for its empty rates.
  const Printed sitesOnly = run(vs, {{ev.site("A", "G"), {}}});
  // A sites-only record: one sample with code -1, which carries it.
  EXPECT_EQ(sitesOnly.rows[0], "\t1\t500\t1\t1.00\t100.00\t1\t1.00\t0.0\t0\t100.00\t0\t0.0\t0\t100.00\t0");
}

TEST(VariantEvaluatorTables, SummaryCountersOfDifferentLengthsMerge) {
  Events ev;
  uint64_t loci = 1;
  const auto all = makeEvaluators(&loci);
  const Evaluator& vs = find(all, "VariantSummary");
  std::unique_ptr<Evaluation> a, b;
  vs.update(a, {ev.site("A", "G", ".", "0/1:1"), {}});
  vs.update(b, {ev.site("A", "G", ".", "0/1:1\t0/1:1\t1/1:1"), {}});
  // The destination knows one sample and the source three, so the per-sample counters of the
  // destination must grow before adding. The samples then carry 2, 1 and 1 SNPs, and 4/3 prints as
  // 1.33.
  vs.merge(a, b);
  char* buf = nullptr;
  size_t len = 0;
  std::FILE* f = open_memstream(&buf, &len);
  vs.printRow(f, *a, 0);
  std::fclose(f);
  const std::string row(buf, len);
  std::free(buf);
  // 3 samples, 2 SNPs (both transitions), S1 carries both.
  EXPECT_EQ(row, "\t3\t1\t2\t2.00\t100.00\t1\t1.33\t1.3\t0\t100.00\t0\t0.0\t0\t100.00\t0");
}

TEST(VariantEvaluatorStrata, NoveltyAndTrackStates) {
  Events ev;
  // The arguments are the comp names, the eval names and the indexes of the comp tracks that count
  // as known, here track 1, "dbsnp".
  const auto st = makeStratifiers({"comp", "dbsnp"}, {"a", "b"}, {1});
  ASSERT_EQ(st.size(), 4u);
  EXPECT_STREQ(st[3]->name(), "Novelty");
  std::vector<char> bits;
  SitePair known{ev.site("A", "G", ".", "", 1), ev.site("A", "G", ".", "", 1)};
  st[3]->stratify(known, bits);
  // The three states are overall, known and novel, and the first is set in each case here. A pair
  // is known when its comp record comes from a known track.
  EXPECT_EQ(bits, (std::vector<char>{1, 1, 0}));
  SitePair other{ev.site("A", "G", ".", "", 1), ev.site("A", "G", ".", "", 0)};
  st[3]->stratify(other, bits);
  EXPECT_EQ(bits, (std::vector<char>{1, 0, 1}));
  SitePair compOnly{TrackSite(), ev.site("A", "G", ".", "", 1)};
  // The eval stratifier reads the track number even when there is no eval record, so it has to be
  // set by hand.
  compOnly.eval.track = 0;
  st[3]->stratify(compOnly, bits);
  // The comp record is from the known track, yet without an eval site the pair falls under novel.
  EXPECT_EQ(bits, (std::vector<char>{1, 0, 1}));
  st[0]->stratify(compOnly, bits);
  EXPECT_EQ(bits, (std::vector<char>{0, 1}));
  st[1]->stratify(compOnly, bits);
  EXPECT_EQ(bits, (std::vector<char>{1, 0}));
}

}  // namespace
}  // namespace vareval
}  // namespace galvorin
