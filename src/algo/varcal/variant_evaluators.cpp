// The record functions, the four stratifiers and the eight evaluators of
// VariantEvaluator. Evaluators and stratifiers hold no mutable state: every walker calls
// them at once, and each update writes only into the counters of the slot it is given.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>

#include "algo/varcal/variant_evaluator.h"
#include "readdata/vcf/vcf_genotype_text.h"

namespace galvorin {
namespace vareval {

namespace {

// Needs at least one character between the brackets: <DEL> is symbolic, <> is not.
bool isSymbolicText(const char* a, size_t n) { return n > 2 && a[0] == '<' && a[n - 1] == '>'; }

// Symbolic entries are kept as the code looked up for them, so sameAllele() compares codes and not
// their text. Other text keeps its full length, and "." becomes an allele of one character.
Allele stored(const char* a, size_t n) {
  if (isSymbolicText(a, n)) return Allele(Allele::lookupSymbolic(a, static_cast<int>(n)), 1);
  return Allele(a, static_cast<int32_t>(n));
}

// The lengths are compared first, so memcmp never reads past the shorter allele, and two empty
// ones are equal without touching their bases. The comparison is by byte, so a lower-case base
// differs from its upper-case form.
bool sameAllele(const Allele& a, const Allele& b) {
  return a.length == b.length && (a.length == 0 || std::memcmp(a.bases, b.bases, static_cast<size_t>(a.length)) == 0);
}

// Knows only upper-case A, C, G and T. Callers count whatever is false here as a transversion.
bool isTransition(char r, char a) {
  return (r == 'A' && a == 'G') || (r == 'G' && a == 'A') || (r == 'C' && a == 'T') || (r == 'T' && a == 'C');
}

// x or 1
template <typename T>
double orOne(T x) {
  // Meant for divisors. A zero denominator turns into 1, so 7 insertions and no deletions print a
  // ratio of 7.00 and 0 over 0 prints 0.00. The result is a double, so integer counts divided by
  // it keep their fraction.
  return x != 0 ? static_cast<double>(x) : 1.0;
}

}  // namespace

// Classifies the record by comparing each ALT entry with REF. REF A with ALT G,AT yields kSnp for
// G and kIndel for AT, so type is 3 and altCount 2, which CountVariants reports as mixed.
void TrackSite::init(const VCFCache::Event* e, int32_t trackIndex) {
  *this = TrackSite();
  // Set before the null test on purpose: a side without a record still needs its track, or the rod
  // stratifiers would set no bit and the pair would be dropped.
  track = trackIndex;
  event = e;
  if (!e) return;
  const char* refText = e->refText();
  const size_t r = std::strlen(refText);
  bool first = true;
  for (const char* p = e->altText();;) {
    const char* comma = std::strchr(p, ',');
    const size_t n = comma ? static_cast<size_t>(comma - p) : std::strlen(p);
    // ref and alt come from the first entry alone, even if that is "."; code that needs the other
    // entries calls trackSiteAlleles().
    if (first) {
      ref = stored(refText, r);
      alt = stored(p, n);
      first = false;
    }
    if (!(n == 1 && p[0] == '.')) {
      ++altCount;
      // An empty entry, or one that repeats REF, counts in altCount but adds no kind, so a record
      // with nothing else keeps type 0.
      if (n == 0 || (n == r && std::memcmp(p, refText, n) == 0)) {
      } else if (isSymbolicText(p, n)) {
        // Must be tested before the lengths: <DEL> beside a REF of five bases would otherwise pass
        // for an MNP.
        type |= kSymbolic;
      } else if (n == r) {
        // Equal length decides, not the number of differing bases: AC to AG is an MNP.
        type |= n == 1 ? kSnp : kMnp;
      } else {
        type |= kIndel;
      }
    }
    if (!comma) break;
    p = comma + 1;
  }
}

// The kinds must agree as whole masks, so a record with SNP and indel ALTs (3) does not pair with
// a plain SNP (1). A record of type 0 pairs weakly with anything. Only the first ALT entries are
// compared, so records that differ in a later entry still score 2.
int matchScore(const TrackSite& e, const TrackSite& c) {
  if (e.type == 0 || c.type == 0) return 1;
  if (e.type != c.type) return 0;
  return sameAllele(e.alt, c.alt) && sameAllele(e.ref, c.ref) ? 2 : 1;
}

// The whole FILTER text must match; a list of several entries counts as filtered even when PASS is
// one of them.
bool isUnfiltered(const VCFCache::Event& e) {
  const char* f = e.filterText();
  return !*f || !std::strcmp(f, ".") || !std::strcmp(f, "PASS");
}

// Pushes exactly one code for every tab-separated column, readable or not, so an index into codes
// is also the sample's column. VariantSummary relies on this for its per-sample records.
void parseGenotypes(const VCFCache::Event& e, std::vector<int>& codes) {
  codes.clear();
  // GT read by its key, wherever FORMAT puts it.
  const int gt = gtKeyIndex(e.formatText());
  for (const char* p = e.samplesText();;) {
    int code = -1;
    const char* g = gt == 0 ? p : sampleField(p, gt);
    if (!g || !*g || *g == '\t' || *g == ':') {
      // no GT in this column
    } else if (g[0] == '.' && (g[1] == '/' || g[1] == '|') && g[2] == '.') {
      code = 0;
    } else {
      int a = 0, b = 0;
      // 0/0 gives 1, 1/1 and 2/2 give 2, and 0/1 and 1/2 give 3. If the text cannot be read as a
      // diploid call, the code stays -1.
      if (readDiploid(g, a, b)) code = a == b ? (a == 0 ? 1 : 2) : 3;
    }
    codes.push_back(code);
    const char* tab = std::strchr(p, '\t');
    if (!tab) break;
    p = tab + 1;
  }
}

// Entry 0 is REF, so callers that want the ALTs start at 1. "." entries are kept here although
// altCount leaves them out, so the list can hold more ALTs than altCount says.
void trackSiteAlleles(const TrackSite& s, std::vector<Allele>& out) {
  out.clear();
  out.push_back(s.ref);
  if (!s.event) return;
  for (const char* p = s.event->altText();;) {
    const char* comma = std::strchr(p, ',');
    const size_t n = comma ? static_cast<size_t>(comma - p) : std::strlen(p);
    out.push_back(stored(p, n));
    if (!comma) break;
    p = comma + 1;
  }
}

// Asks whether every eval allele, REF included, occurs among the comp alleles. It is not
// symmetric: eval A to G agrees with comp A to G,T, but not the other way round. REF and ALT may
// trade places, so A to G also agrees with G to A.
bool allelesConcordant(const TrackSite& e, const TrackSite& c) {
  if (e.altCount == 1 && c.altCount == 1)
    return (sameAllele(e.ref, c.ref) || sameAllele(e.ref, c.alt)) && (sameAllele(e.alt, c.ref) || sameAllele(e.alt, c.alt));
  std::vector<Allele> ea, ca;
  trackSiteAlleles(e, ea);
  trackSiteAlleles(c, ca);
  for (const Allele& a : ea)
    if (std::none_of(ca.begin(), ca.end(), [&](const Allele& b) { return sameAllele(a, b); })) return false;
  return true;
}

// The order of the tests decides: a filtered record is 1 whatever its genotypes, and an unfiltered
// variant without sample columns is taken as 3.
int siteStatus(const TrackSite& s) {
  if (!s.event || s.type == 0) return 0;
  if (!isUnfiltered(*s.event)) return 1;
  if (!*s.event->samplesText()) return 3;
  std::vector<int> codes;
  parseGenotypes(*s.event, codes);
  int copies = 0;
  // Only whether the sum is above zero matters. Calls 0/0, 0/1 and ./. give one copy and status 3;
  // calls that are all 0/0 give status 2.
  for (int c : codes) copies += c == 2 ? 2 : c == 3 ? 1 : 0;
  return copies > 0 ? 3 : 2;
}

namespace {

// ------------------------------------------------------------------ stratifiers

class NamedStates : public Stratifier {
 public:
  // The position of a state in the list is its bit in stratify() and its digit in the stratum
  // index. The name is kept as a pointer and must outlive the object; the classes below pass
  // literals.
  NamedStates(const char* name, std::vector<std::string> states) : name_(name), states_(std::move(states)) {}
  const char* name() const override { return name_; }
  const std::vector<std::string>& states() const override { return states_; }

 private:
  const char* name_;
  std::vector<std::string> states_;
};

// Sets the single bit of the comp track. A track outside the names sets none, and count() then
// drops the pair; process() gives both sides a track before it counts.
class CompRod : public NamedStates {
 public:
  explicit CompRod(const std::vector<std::string>& names) : NamedStates("CompRod", names) {}
  void stratify(const SitePair& p, std::vector<char>& bits) const override {
    bits.assign(states().size(), 0);
    if (p.comp.track >= 0 && static_cast<size_t>(p.comp.track) < bits.size()) bits[p.comp.track] = 1;
  }
};

// Looks at the eval side's track and not at its record, so unmatched comp records are counted
// under the eval track they were compared with.
class EvalRod : public NamedStates {
 public:
  explicit EvalRod(const std::vector<std::string>& names) : NamedStates("EvalRod", names) {}
  void stratify(const SitePair& p, std::vector<char>& bits) const override {
    bits.assign(states().size(), 0);
    if (p.eval.track >= 0 && static_cast<size_t>(p.eval.track) < bits.size()) bits[p.eval.track] = 1;
  }
};

// Its one state has radix 1, so it adds a column to the report without changing any stratum's
// index.
class JexlExpression : public NamedStates {
 public:
  JexlExpression() : NamedStates("JexlExpression", {"none"}) {}
  void stratify(const SitePair&, std::vector<char>& bits) const override { bits.assign(1, 1); }
};

// Each pair falls into all and into exactly one of known and novel, so plain counts of those two
// add up to all. An unmatched comp record, or a match on a track not listed as known, is novel.
class Novelty : public NamedStates {
 public:
  explicit Novelty(const std::set<int32_t>& known) : NamedStates("Novelty", {"all", "known", "novel"}), known_(known) {}
  void stratify(const SitePair& p, std::vector<char>& bits) const override {
    bits.assign(3, 0);
    bits[0] = 1;
    const bool known = p.eval.event && p.comp.event && known_.count(p.comp.track);
    bits[known ? 1 : 2] = 1;
  }

 private:
  std::set<int32_t> known_;
};

// ------------------------------------------------------------------ evaluators

// The shared part of every evaluator: its name, description, columns and counters type.
template <typename C>
class EvaluatorOf : public Evaluator {
 public:
  EvaluatorOf(const char* name, const char* description, std::vector<ReportColumn> columns)
      : name_(name), description_(description), columns_(std::move(columns)) {}
  const char* name() const override { return name_; }
  const char* description() const override { return description_; }
  const std::vector<ReportColumn>& columns() const override { return columns_; }

 protected:
  // The cast is unchecked, so a slot may only ever be given to the evaluator of its own position.
  // The call itself creates the counters, and existing counters print rows; evaluators that should
  // leave a stratum out of their table must return before it.
  static C& counters(std::unique_ptr<Evaluation>& slot) {
    if (!slot) slot.reset(new C);
    return static_cast<C&>(*slot);
  }
  static const C& of(const Evaluation& e) { return static_cast<const C&>(e); }

 private:
  const char* name_;
  const char* description_;
  std::vector<ReportColumn> columns_;
};

// Counters that are a flat array of N counts of type T, merged by adding.
template <typename T, size_t N>
struct ArrayCounters : Evaluation {
  // The initializer is needed: counters() creates the struct with a plain new, which would
  // otherwise leave the counts unset.
  T v[N] = {};
};
// Both slots must hold counters of type C; VariantEvaluator::merge() calls this only when neither
// is null. The length comes from the array itself, so it follows the size given in the type.
template <typename C>
void addArrays(std::unique_ptr<Evaluation>& into, std::unique_ptr<Evaluation>& from) {
  auto& a = static_cast<C&>(*into);
  const auto& b = static_cast<const C&>(*from);
  for (size_t i = 0; i < sizeof(a.v) / sizeof(a.v[0]); ++i) a.v[i] += b.v[i];
}

using U64 = unsigned long long;

// The three counts are eval records, those with an unfiltered comp record, and those whose alleles
// also agree, each a subset of the one before. A filtered comp record is no overlap here, though
// Novelty may still put the pair under known.
class CompOverlap : public EvaluatorOf<ArrayCounters<U64, 3>> {
 public:
  CompOverlap()
      : EvaluatorOf("CompOverlap", "The overlap between eval and comp sites",
                    {{"nEvalVariants", "%d"}, {"novelSites", "%d"}, {"nVariantsAtComp", "%d"}, {"compRate", "%.2f"},
                     {"nConcordant", "%d"}, {"concordantRate", "%.2f"}}) {}
  void update(std::unique_ptr<Evaluation>& slot, const SitePair& p) const override {
    if (!p.eval.event) return;
    auto& c = counters(slot);
    ++c.v[0];
    if (p.comp.event && isUnfiltered(*p.comp.event)) {
      ++c.v[1];
      if (allelesConcordant(p.eval, p.comp)) ++c.v[2];
    }
  }
  void merge(std::unique_ptr<Evaluation>& a, std::unique_ptr<Evaluation>& b) const override {
    addArrays<ArrayCounters<U64, 3>>(a, b);
  }
  void printRow(std::FILE* out, const Evaluation& e, int) const override {
    const U64* v = of(e).v;
    // With counts 10, 8 and 6 the row shows 2 novel sites, a comp rate of 80.00 and a concordant
    // rate of 75.00, the latter taken over the 8 sites and not the 10.
    std::fprintf(out, "\t%llu\t%llu\t%llu\t%.2f\t%llu\t%.2f", v[0], v[0] - v[1], v[1],
                 static_cast<double>(v[1]) / orOne(v[0]) * 100, v[2], static_cast<double>(v[2]) / orOne(v[1]) * 100);
  }
};

class CountVariants : public EvaluatorOf<ArrayCounters<U64, 16>> {
  // This order is for storage only; printRow() names the counts in the order of the columns.
  enum { kCalled, kRef, kVariant, kSnps, kMnps, kIns, kDel, kSym, kMixed, kComplex, kNoCall, kHet, kHomRef, kHomVar,
         kSingleton, kHomDerived };

 public:
  explicit CountVariants(const uint64_t* loci)
      : EvaluatorOf("CountVariants", "Counts different classes of variants in the sample",
                    {{"nProcessedLoci", "%d"}, {"nCalledLoci", "%d"}, {"nRefLoci", "%d"}, {"nVariantLoci", "%d"},
                     {"variantRate", "%.8f"}, {"variantRatePerBp", "%.8f"}, {"nSNPs", "%d"}, {"nMNPs", "%d"},
                     {"nInsertions", "%d"}, {"nDeletions", "%d"}, {"nComplex", "%d"}, {"nSymbolic", "%d"},
                     {"nMixed", "%d"}, {"nNoCalls", "%d"}, {"nHets", "%d"}, {"nHomRef", "%d"}, {"nHomVar", "%d"},
                     {"nSingletons", "%d"}, {"nHomDerived", "%d"}, {"heterozygosity", "%.2e"},
                     {"heterozygosityPerBp", "%.2f"}, {"hetHomRatio", "%.2f"}, {"indelRate", "%.2e"},
                     {"indelRatePerBp", "%.2f"}, {"insertionDeletionRatio", "%.2f"}}),
        loci_(loci) {}
  void update(std::unique_ptr<Evaluation>& slot, const SitePair& p) const override {
    if (!p.eval.event) return;
    U64* v = counters(slot).v;
    std::vector<int> codes;
    parseGenotypes(*p.eval.event, codes);
    int copies = 0;
    // These counts grow by sample while the site counts below grow by record, so a record with
    // three samples can add three genotypes but one called locus. A code of -1 adds to no count.
    for (int c : codes) {
      if (c == 0) ++v[kNoCall];
      else if (c == 1) ++v[kHomRef];
      else if (c == 2) ++v[kHomVar], copies += 2;
      else if (c == 3) ++v[kHet], copies += 1;
    }
    ++v[kCalled];
    const TrackSite& s = p.eval;
    // type is a mask, so each case catches records of one kind only; a combination such as SNP and
    // indel goes to default and counts as mixed.
    switch (s.type) {
      case 0: ++v[kRef]; break;
      case kSnp:
      case kMnp:
        ++v[kVariant];
        ++v[s.type == kSnp ? kSnps : kMnps];
        // One copy means a single het call over all samples. A lone hom-var call makes two copies
        // and is no singleton.
        if (copies == 1) ++v[kSingleton];
        break;
      case kIndel:
        ++v[kVariant];
        // A single ALT that shares REF's first base is an insertion if REF has one base and a
        // deletion if ALT has one: A to ATT, ATT to A. ATG to AT has neither, so it is complex, as
        // is any indel with several ALTs.
        if (s.ref.length > 0 && s.alt.length > 0 && s.ref.bases[0] == s.alt.bases[0] && s.altCount == 1)
          ++v[s.ref.length == 1 ? kIns : s.alt.length == 1 ? kDel : kComplex];
        else
          ++v[kComplex];
        break;
      // Symbolic records do not add to the variant count, so they stay out of the variant rates.
      case kSymbolic: ++v[kSym]; break;
      default:
        ++v[kVariant];
        ++v[kMixed];
    }
  }
  void merge(std::unique_ptr<Evaluation>& a, std::unique_ptr<Evaluation>& b) const override {
    addArrays<ArrayCounters<U64, 16>>(a, b);
  }
  void printRow(std::FILE* out, const Evaluation& e, int) const override {
    const U64* v = of(e).v;
    // This is the run's total, the same in every stratum. 2000 variants over 1000000 loci give a
    // rate of 0.00200000 and 500.00000000 loci per variant.
    const U64 P = *loci_;
    const U64 indels = v[kIns] + v[kDel] + v[kComplex];
    std::fprintf(out, "\t%llu\t%llu\t%llu\t%llu\t%.8f\t%.8f", P, v[kCalled], v[kRef], v[kVariant],
                 static_cast<double>(v[kVariant]) / orOne(P), static_cast<double>(P) / orOne(v[kVariant]));
    // Must follow the column list in the constructor, which puts complex and symbolic before
    // mixed.
    for (int k : {kSnps, kMnps, kIns, kDel, kComplex, kSym, kMixed, kNoCall, kHet, kHomRef, kHomVar, kSingleton,
                  kHomDerived})
      std::fprintf(out, "\t%llu", v[k]);
    std::fprintf(out, "\t%.2e\t%.2f\t%.2f\t%.2e\t%.2f\t%.2f", static_cast<double>(v[kHet]) / orOne(P),
                 static_cast<double>(P) / orOne(v[kHet]), static_cast<double>(v[kHet]) / orOne(v[kHomVar]),
                 static_cast<double>(indels) / orOne(P), static_cast<double>(P) / orOne(indels),
                 static_cast<double>(v[kIns]) / orOne(v[kDel]));
  }

 private:
  const uint64_t* loci_;
};

// The array holds lengths -10 to -1 at 0 to 9, their total at 10 and lengths 1 to 10 at 11 to 20.
// Index 10 is free for the total because an indel's length change is never 0.
class IndelLengthHistogram : public EvaluatorOf<ArrayCounters<int32_t, 21>> {
 public:
  IndelLengthHistogram()
      : EvaluatorOf("IndelLengthHistogram", "Indel length histogram", {{"Length", "%d"}, {"Freq", "%.2f"}}) {}
  int rowsPerStratum() const override { return 20; }
  void update(std::unique_ptr<Evaluation>& slot, const SitePair& p) const override {
    const TrackSite& s = p.eval;
    if (!s.event || s.type != kIndel) return;
    const int r = s.ref.length, a = s.alt.length;
    // Takes just the indels that CountVariants calls insertions or deletions.
    if (r < 1 || a < 1 || s.ref.bases[0] != s.alt.bases[0] || s.altCount != 1 || !(r == 1 || a == 1)) return;
    const int d = a - r;
    // Longer changes are left out of the total as well, so the frequencies of the 20 rows add up
    // to 1 apart from rounding.
    if (d == 0 || d < -10 || d > 10) return;
    int32_t* v = counters(slot).v;
    // A to ATT has d = 2 and lands at index 12. The slot is not created before this point, so a
    // stratum without such an indel prints no rows.
    ++v[d + 10];
    ++v[10];
  }
  void merge(std::unique_ptr<Evaluation>& a, std::unique_ptr<Evaluation>& b) const override {
    addArrays<ArrayCounters<int32_t, 21>>(a, b);
  }
  void printRow(std::FILE* out, const Evaluation& e, int row) const override {
    const int32_t* v = of(e).v;
    // Steps over length 0: row 9 is length -1 and row 10 is length 1.
    const int length = row <= 9 ? row - 10 : row - 9;
    std::fprintf(out, "\t%d\t%.2f", length, v[10] ? static_cast<double>(v[length + 10]) / v[10] : 0.0);
  }
};

class IndelSummary : public EvaluatorOf<ArrayCounters<int32_t, 24>> {
  // kIns1 to kIns3 and kDel1 to kDel3 must stay consecutive, because update() works out their
  // index from the length.
  enum { kSnpAlleles, kSingletonSnps, kIndelAlleles, kSingletonIndels, kGold, kIndelSites, kMultiIndelSites,
         kNovelIndels, kIns, kDel, kLargeDel, kLargeIns, kFrameshift, kInFrame, kSnpHet, kSnpHomVar, kIndelHet,
         kIndelHomVar, kIns1, kIns2, kIns3, kDel1, kDel2, kDel3 };

 public:
  IndelSummary()
      : EvaluatorOf("IndelSummary", "Evaluation summary for indels",
                    {{"n_SNPs", "%d"},
                     {"n_singleton_SNPs", "%d"},
                     {"n_indels", "%d"},
                     {"n_singleton_indels", "%d"},
                     {"n_indels_matching_gold_standard", "%d"},
                     {"gold_standard_matching_rate", "%s"},
                     {"n_multiallelic_indel_sites", "%s"},
                     {"percent_of_sites_with_more_than_2_alleles", "%s"},
                     {"SNP_to_indel_ratio", "%s"},
                     {"SNP_to_indel_ratio_for_singletons", "%s"},
                     {"n_novel_indels", "%d"},
                     {"indel_novelty_rate", "%s"},
                     {"n_insertions", "%s"},
                     {"n_deletions", "%s"},
                     {"insertion_to_deletion_ratio", "%s"},
                     {"n_large_deletions", "%s"},
                     {"n_large_insertions", "%s"},
                     {"insertion_to_deletion_ratio_for_large_indels", "%s"},
                     {"n_coding_indels_frameshifting", "%s"},
                     {"n_coding_indels_in_frame", "%s"},
                     {"frameshift_rate_for_coding_indels", "%s"},
                     {"SNP_het_to_hom_ratio", "%s"},
                     {"indel_het_to_hom_ratio", "%s"},
                     {"ratio_of_1_and_2_to_3_bp_insertions", "%s"},
                     {"ratio_of_1_and_2_to_3_bp_deletions", "%s"}}) {}
  void update(std::unique_ptr<Evaluation>& slot, const SitePair& p) const override {
    const TrackSite& s = p.eval;
    if (!s.event) return;
    // The slot is created for every eval record, also one that is neither SNP nor indel, so such a
    // stratum prints a row of zeros.
    int32_t* v = counters(slot).v;
    std::vector<int> codes;
    parseGenotypes(*s.event, codes);
    const int hets = static_cast<int>(std::count(codes.begin(), codes.end(), 3));
    const int homvars = static_cast<int>(std::count(codes.begin(), codes.end(), 2));
    const bool singleton = hets == 1 && homvars == 0;
    if (s.type == kSnp) {
      v[kSnpHet] += hets;
      // Alleles are counted per ALT entry, while singleton SNPs are counted per record.
      v[kSnpAlleles] += s.altCount;
      v[kSnpHomVar] += homvars;
      if (singleton) ++v[kSingletonSnps];
    } else if (s.type == kIndel) {
      ++v[kIndelSites];
      v[kIndelHet] += hets;
      v[kIndelHomVar] += homvars;
      // d is the ALT length minus the REF length. An insertion of 2 goes to kIns1 + 1 = kIns2 and
      // a deletion of 3 to kDel1 + 3 - 1 = kDel3. Large means more than 10 bases, so 10 itself is
      // not large.
      auto length = [&](int d) {
        if (d > 0) {
          ++v[kIns];
          if (d > 10) ++v[kLargeIns];
          if (d <= 3) ++v[kIns1 + d - 1];
        } else if (d < 0) {
          ++v[kDel];
          if (d < -10) ++v[kLargeDel];
          if (d >= -3) ++v[kDel1 - d - 1];
        }
      };
      if (s.altCount == 1) {
        length(s.alt.length - s.ref.length);
      } else {
        ++v[kMultiIndelSites];
        std::vector<Allele> alleles;
        trackSiteAlleles(s, alleles);
        // Each ALT is measured on its own: REF ATT with ALT A,ATTG adds a deletion of 2 and an
        // insertion of 1 at one site.
        for (size_t i = 1; i < alleles.size(); ++i) length(alleles[i].length - s.ref.length);
      }
      v[kIndelAlleles] += s.altCount;
      if (singleton) v[kSingletonIndels] += s.altCount;
      // Novel here means that no comp record was paired at all; whether the comp track is listed
      // as known plays no part.
      if (!p.comp.event) v[kNovelIndels] += s.altCount;
    }
  }
  void merge(std::unique_ptr<Evaluation>& a, std::unique_ptr<Evaluation>& b) const override {
    addArrays<ArrayCounters<int32_t, 24>>(a, b);
  }
  void printRow(std::FILE* out, const Evaluation& e, int) const override {
    const int32_t* v = of(e).v;
    std::fprintf(out, "\t%d\t%d\t%d\t%d\t%d\t%.2f\t%d\t%.2f\t%.2f\t%.2f\t%d\t%.2f", v[kSnpAlleles], v[kSingletonSnps],
                 v[kIndelAlleles], v[kSingletonIndels], v[kGold], v[kGold] / orOne(v[kIndelAlleles]) * 100,
                 v[kMultiIndelSites], v[kMultiIndelSites] / orOne(v[kIndelSites]) * 100,
                 v[kSnpAlleles] / orOne(v[kIndelAlleles]), v[kSingletonSnps] / orOne(v[kSingletonIndels]),
                 v[kNovelIndels], v[kNovelIndels] / orOne(v[kIndelAlleles]) * 100);
    // The last two ratios compare lengths 1 and 2 together with length 3: 4, 2 and 3 insertions of
    // those lengths give (4 + 2) / 3 = 2.00.
    std::fprintf(out, "\t%d\t%d\t%.2f\t%d\t%d\t%.2f\t%d\t%d\t%.2f\t%.2f\t%.2f\t%.2f\t%.2f", v[kIns], v[kDel],
                 v[kIns] / orOne(v[kDel]), v[kLargeDel], v[kLargeIns], v[kLargeIns] / orOne(v[kLargeDel]),
                 v[kFrameshift], v[kInFrame], v[kFrameshift] / orOne(v[kFrameshift] + v[kInFrame]) * 100,
                 v[kSnpHet] / orOne(v[kSnpHomVar]), v[kIndelHet] / orOne(v[kIndelHomVar]),
                 (v[kIns1] + v[kIns2]) / orOne(v[kIns3]), (v[kDel1] + v[kDel2]) / orOne(v[kDel3]));
  }
};

class MultiallelicSummary : public EvaluatorOf<ArrayCounters<int32_t, 8>> {
  enum { kSnps, kMultiSnps, kIndels, kMultiIndels, kTi, kTv, kPartial, kComplete };

 public:
  explicit MultiallelicSummary(const uint64_t* loci)
      : EvaluatorOf("MultiallelicSummary", "Evaluation summary for multi-allelic variants",
                    {{"nProcessedLoci", "%d"}, {"nSNPs", "%d"}, {"nMultiSNPs", "%d"},
                     {"processedMultiSnpRatio", "%.5f"}, {"variantMultiSnpRatio", "%.3f"}, {"nIndels", "%d"},
                     {"nMultiIndels", "%d"}, {"processedMultiIndelRatio", "%.5f"},
                     {"variantMultiIndelRatio", "%.3f"}, {"nTi", "%d"}, {"nTv", "%d"}, {"TiTvRatio", "%.2f"},
                     {"knownSNPsPartial", "%d"}, {"knownSNPsComplete", "%d"}, {"SNPNoveltyRate", "%s"}}),
        loci_(loci) {}
  void update(std::unique_ptr<Evaluation>& slot, const SitePair& p) const override {
    const TrackSite& s = p.eval;
    // Other kinds return before the slot is touched, so a stratum that holds only those has no row
    // in this table.
    if (!s.event || (s.type != kSnp && s.type != kIndel)) return;
    int32_t* v = counters(slot).v;
    ++v[s.type == kSnp ? kSnps : kIndels];
    if (s.altCount == 1) return;
    // For indels only the site is counted; the allele counts below are for SNPs with several ALTs.
    if (s.type == kIndel) {
      ++v[kMultiIndels];
      return;
    }
    ++v[kMultiSnps];
    std::vector<Allele> alleles;
    trackSiteAlleles(s, alleles);
    // Every ALT counts separately: A to G,T adds one transition and one transversion. The length
    // test comes first so that an empty allele's bases are not read.
    for (size_t i = 1; i < alleles.size(); ++i)
      ++v[alleles[i].length > 0 && isTransition(s.ref.bases[0], alleles[i].bases[0]) ? kTi : kTv];
    if (p.comp.event) {
      std::vector<Allele> comp;
      trackSiteAlleles(p.comp, comp);
      size_t matches = 0;
      // Skips REF on both sides. Eval G,T is complete against comp G,T,C and partial against comp
      // G; with no shared ALT it counts as neither.
      for (size_t i = 1; i < alleles.size(); ++i)
        matches += std::any_of(comp.begin() + 1, comp.end(), [&](const Allele& b) { return sameAllele(alleles[i], b); });
      if (matches == alleles.size() - 1) ++v[kComplete];
      else if (matches > 0) ++v[kPartial];
    }
  }
  void merge(std::unique_ptr<Evaluation>& a, std::unique_ptr<Evaluation>& b) const override {
    addArrays<ArrayCounters<int32_t, 8>>(a, b);
  }
  void printRow(std::FILE* out, const Evaluation& e, int) const override {
    const int32_t* v = of(e).v;
    const U64 P = *loci_;
    // The novelty rate is what partial and complete matches leave over: 4 multi-allelic SNPs with
    // 1 partial and 2 complete give 25.00, and none at all give 100.00.
    std::fprintf(out, "\t%llu\t%d\t%d\t%.5f\t%.3f\t%d\t%d\t%.5f\t%.3f\t%d\t%d\t%.2f\t%d\t%d\t%.2f", P, v[kSnps],
                 v[kMultiSnps], v[kMultiSnps] / orOne(P), v[kMultiSnps] / orOne(v[kSnps]), v[kIndels],
                 v[kMultiIndels], v[kMultiIndels] / orOne(P), v[kMultiIndels] / orOne(v[kIndels]), v[kTi], v[kTv],
                 v[kTi] / orOne(v[kTv]), v[kPartial], v[kComplete],
                 100 - (v[kPartial] + v[kComplete]) / orOne(v[kMultiSnps]) * 100);
  }

 private:
  const uint64_t* loci_;
};

class TiTvVariantEvaluator : public EvaluatorOf<ArrayCounters<U64, 6>> {
 public:
  TiTvVariantEvaluator()
      : EvaluatorOf("TiTvVariantEvaluator", "Ti/Tv Variant Evaluator",
                    {{"nTi", "%d"}, {"nTv", "%d"}, {"tiTvRatio", "%.2f"}, {"nTiInComp", "%d"}, {"nTvInComp", "%d"},
                     {"TiTvRatioStandard", "%.2f"}, {"nTiDerived", "%d"}, {"nTvDerived", "%d"},
                     {"tiTvDerivedRatio", "%.2f"}}) {}
  void update(std::unique_ptr<Evaluation>& slot, const SitePair& p) const override {
    // Eval and comp are counted independently, so an unmatched comp record creates the slot and
    // fills only the comp pair, indexes 2 and 3.
    for (int side = 0; side < 2; ++side) {
      const TrackSite& s = side == 0 ? p.eval : p.comp;
      if (!s.event || s.type != kSnp || s.altCount != 1) continue;
      U64* v = counters(slot).v;
      ++v[2 * side + (isTransition(s.ref.bases[0], s.alt.bases[0]) ? 0 : 1)];
    }
  }
  void merge(std::unique_ptr<Evaluation>& a, std::unique_ptr<Evaluation>& b) const override {
    addArrays<ArrayCounters<U64, 6>>(a, b);
  }
  void printRow(std::FILE* out, const Evaluation& e, int) const override {
    const U64* v = of(e).v;
    std::fprintf(out, "\t%llu\t%llu\t%.2f\t%llu\t%llu\t%.2f\t%llu\t%llu\t%.2f", v[0], v[1], v[0] / orOne(v[1]), v[2],
                 v[3], v[2] / orOne(v[3]), v[4], v[5], v[4] / orOne(v[5]));
  }
};

// Counts form a 4 by 4 table with the comp status as row and the eval status as column. A variant
// comp site with carriers that no eval record matched is 3 * 4 + 0 = 12.
class ValidationReport : public EvaluatorOf<ArrayCounters<int32_t, 16>> {
 public:
  ValidationReport()
      : EvaluatorOf("ValidationReport",
                    "Assess site accuracy and sensitivity of callset against follow-up validation assay",
                    {{"nComp", "%d"}, {"TP", "%d"}, {"FP", "%d"}, {"FN", "%d"}, {"TN", "%d"},
                     {"sensitivity", "%.2f"}, {"specificity", "%.2f"}, {"PPV", "%.2f"}, {"FDR", "%.2f"},
                     {"CompMonoEvalNoCall", "%d"}, {"CompMonoEvalFiltered", "%d"}, {"CompMonoEvalMono", "%d"},
                     {"CompMonoEvalPoly", "%d"}, {"CompPolyEvalNoCall", "%d"}, {"CompPolyEvalFiltered", "%d"},
                     {"CompPolyEvalMono", "%d"}, {"CompPolyEvalPoly", "%d"}, {"CompFiltered", "%d"},
                     {"nDifferentAlleleSites", "%d"}}) {}
  void update(std::unique_ptr<Evaluation>& slot, const SitePair& p) const override {
    // The comp track is the reference here, so eval records without a comp record are left out,
    // unlike in the other tables.
    if (!p.comp.event) return;
    ++counters(slot).v[siteStatus(p.comp) * 4 + siteStatus(p.eval)];
  }
  void merge(std::unique_ptr<Evaluation>& a, std::unique_ptr<Evaluation>& b) const override {
    addArrays<ArrayCounters<int32_t, 16>>(a, b);
  }
  void printRow(std::FILE* out, const Evaluation& e, int) const override {
    const int32_t* m = of(e).v;
    auto at = [m](int c, int v) { return m[c * 4 + v]; };
    int total = 0;
    for (int i = 0; i < 16; ++i) total += m[i];
    // Only unfiltered comp variants, rows 2 and 3, take part: poly is the positive truth and mono
    // the negative. Any eval status other than poly counts as not called. Rows 0 and 1 add to the
    // total alone.
    const int tp = at(3, 3), fp = at(2, 3), fn = at(3, 0) + at(3, 1) + at(3, 2), tn = at(2, 0) + at(2, 1) + at(2, 2);
    // none is the value for an empty denominator. Without a poly eval call PPV is therefore 100
    // and FDR, handled apart, is 0; with tp = 8 and fn = 2 sensitivity is 80.00.
    auto pct = [](int num, int den, double none) { return den <= 0 ? none : num * 100.0 / den; };
    std::fprintf(out, "\t%d\t%d\t%d\t%d\t%d\t%.2f\t%.2f\t%.2f\t%.2f", total, tp, fp, fn, tn, pct(tp, tp + fn, 100),
                 pct(tn, tn + fp, 100), pct(tp, tp + fp, 100), tp + fp <= 0 ? 0.0 : 100 - tp * 100.0 / (tp + fp));
    // Goes through comp mono and then comp poly, each by eval status 0 to 3, which is the order of
    // the eight columns.
    for (int c = 2; c <= 3; ++c)
      for (int v = 0; v < 4; ++v) std::fprintf(out, "\t%d", at(c, v));
    std::fprintf(out, "\t%d\t%d", at(1, 0) + at(1, 1) + at(1, 2) + at(1, 3), 0);
  }
};

// One class of variants in the totals or in one sample. known is filled only in the totals and dp
// only in the samples; dp is a number of records, not a sum of depths.
struct SummaryRecord {
  uint32_t count = 0, known = 0, ti = 0, tv = 0, dp = 0;
};
struct SummaryCounters : Evaluation {
  std::vector<SummaryRecord> records;  // triples (SNP, indel, SV): totals, then each sample
};

class VariantSummary : public EvaluatorOf<SummaryCounters> {
 public:
  explicit VariantSummary(const uint64_t* loci)
      : EvaluatorOf("VariantSummary", "1000 Genomes Phase I summary of variants table",
                    {{"nSamples", "%d"}, {"nProcessedLoci", "%d"}, {"nSNPs", "%d"}, {"TiTvRatio", "%.2f"},
                     {"SNPNoveltyRate", "%s"}, {"nSNPsPerSample", "%d"}, {"TiTvRatioPerSample", "%.2f"},
                     {"SNPDPPerSample", "%.1f"}, {"nIndels", "%d"}, {"IndelNoveltyRate", "%s"},
                     {"nIndelsPerSample", "%d"}, {"IndelDPPerSample", "%.1f"}, {"nSVs", "%d"},
                     {"SVNoveltyRate", "%s"}, {"nSVsPerSample", "%d"}}),
        loci_(loci) {}
  void update(std::unique_ptr<Evaluation>& slot, const SitePair& p) const override {
    const TrackSite& s = p.eval;
    if (!s.event) return;
    int cls;
    if (s.type == kSnp) {
      cls = 0;
    } else if (s.type == kSymbolic) {
      cls = 2;
    } else if (s.type == kIndel) {
      cls = 1;
      // A change of more than 50 bases moves the record to the SV class: 50 stays an indel, 51
      // does not. With several ALTs one such entry moves the whole record.
      auto big = [&](int32_t length) { return std::abs(length - s.ref.length) > 50; };
      if (s.altCount == 1) {
        if (big(s.alt.length)) cls = 2;
      } else {
        std::vector<Allele> alleles;
        trackSiteAlleles(s, alleles);
        for (size_t i = 1; i < alleles.size(); ++i)
          if (big(alleles[i].length)) cls = 2;
      }
    } else {
      return;
    }
    // -1 means that the split does not apply, and add() then leaves ti and tv alone. Otherwise
    // exactly one of the two grows, so for SNPs with several ALTs the count exceeds ti + tv.
    const int ti = cls == 0 && s.altCount == 1 ? (isTransition(s.ref.bases[0], s.alt.bases[0]) ? 1 : 0) : -1;
    std::vector<int> codes;
    parseGenotypes(*s.event, codes);
    auto& r = counters(slot).records;
    // Two samples need 3 * (2 + 1) = 9 records, and the second sample's indels are at 3 * 2 + 1 =
    // 7. The array grows before any reference into it is taken, since growing may move it.
    const size_t need = 3 * (codes.size() + 1);
    if (r.size() < need) r.resize(need);
    auto add = [&](SummaryRecord& rec) {
      ++rec.count;
      if (ti >= 0) rec.ti += static_cast<uint32_t>(ti), rec.tv += static_cast<uint32_t>(1 - ti);
    };
    add(r[cls]);
    // Any paired comp record makes the variant known here, whether or not its track is listed as
    // known.
    if (p.comp.event) ++r[cls].known;
    const bool dp = std::strstr(s.event->formatText(), "DP") != nullptr;
    for (size_t j = 0; j < codes.size(); ++j) {
      // Passes over no-call and hom-ref columns; every other code, -1 included, counts for its
      // sample.
      if (codes[j] == 0 || codes[j] == 1) continue;
      SummaryRecord& rec = r[3 * (j + 1) + cls];
      add(rec);
      if (dp) ++rec.dp;
    }
  }
  void merge(std::unique_ptr<Evaluation>& a, std::unique_ptr<Evaluation>& b) const override {
    // The arrays can differ in length because each grows with the records it has seen. Adding
    // works either way round, so the longer one becomes the target and the loop stays within both.
    if (static_cast<SummaryCounters&>(*a).records.size() < static_cast<SummaryCounters&>(*b).records.size()) a.swap(b);
    auto& into = static_cast<SummaryCounters&>(*a).records;
    const auto& from = static_cast<const SummaryCounters&>(*b).records;
    for (size_t i = 0; i < from.size(); ++i) {
      into[i].count += from[i].count;
      into[i].known += from[i].known;
      into[i].ti += from[i].ti;
      into[i].tv += from[i].tv;
      into[i].dp += from[i].dp;
    }
  }
  void printRow(std::FILE* out, const Evaluation& e, int) const override {
    const auto& r = of(e).records;
    // The first triple is the totals and not a sample: 9 records mean 2 samples.
    const int samples = static_cast<int>(r.size() / 3) - 1;
    uint64_t count[3] = {0, 0, 0}, dp[3] = {0, 0, 0};
    double ratio = 0;
    for (int s = 0; s < samples; ++s) {
      for (int c = 0; c < 3; ++c) {
        const SummaryRecord& rec = r[3 * (s + 1) + c];
        count[c] += rec.count;
        dp[c] += rec.dp;
      }
      const SummaryRecord& snp = r[3 * (s + 1)];
      // The per-sample figure is the mean of the samples' own ratios and not the ratio of the
      // sums: 4/2 and 3/1 give 2.50, not 7/3.
      ratio += snp.ti / orOne(snp.tv);
    }
    const double n = samples > 0 ? samples : 1;
    // The variants per sample are divided as integers and cut off, so 7 SNPs in 2 samples print 3.
    // The dp averages use n and keep their fraction.
    const long long per = samples > 0 ? samples : 1;
    // A class without variants counts as fully novel; 8 variants with 6 known give 25.00.
    auto novelty = [&](int c) { return r[c].count == 0 ? 100.0 : 100 - static_cast<double>(r[c].known) / r[c].count * 100; };
    std::fprintf(out, "\t%d\t%llu\t%d\t%.2f\t%.2f\t%d\t%.2f\t%.1f\t%d\t%.2f\t%d\t%.1f\t%d\t%.2f\t%d", samples,
                 static_cast<unsigned long long>(*loci_), static_cast<int>(r[0].count), r[0].ti / orOne(r[0].tv),
                 novelty(0), static_cast<int>(static_cast<long long>(count[0]) / per), ratio / n, dp[0] / n,
                 static_cast<int>(r[1].count), novelty(1), static_cast<int>(static_cast<long long>(count[1]) / per),
                 dp[1] / n, static_cast<int>(r[2].count), novelty(2),
                 static_cast<int>(static_cast<long long>(count[2]) / per));
  }

 private:
  const uint64_t* loci_;
};

}  // namespace

// Positions in this list are the evaluator part of the slot index and the order of the report's
// tables. merge() and finish() take the number of evaluators from the list, so an added one needs
// no other change there.
std::vector<std::unique_ptr<Evaluator>> makeEvaluators(const uint64_t* loci) {
  std::vector<std::unique_ptr<Evaluator>> out;
  out.emplace_back(new CompOverlap);
  out.emplace_back(new CountVariants(loci));
  out.emplace_back(new IndelLengthHistogram);
  out.emplace_back(new IndelSummary);
  out.emplace_back(new MultiallelicSummary(loci));
  out.emplace_back(new TiTvVariantEvaluator);
  out.emplace_back(new ValidationReport);
  out.emplace_back(new VariantSummary(loci));
  return out;
}

// Novelty comes last and so varies fastest: the rows for all, known and novel of one comp and eval
// track stand together. The name lists must be in track order, since the rods use a track's number
// as its state.
std::vector<std::unique_ptr<Stratifier>> makeStratifiers(const std::vector<std::string>& compNames,
                                                         const std::vector<std::string>& evalNames,
                                                         const std::set<int32_t>& knownComps) {
  std::vector<std::unique_ptr<Stratifier>> out;
  out.emplace_back(new CompRod(compNames));
  out.emplace_back(new EvalRod(evalNames));
  out.emplace_back(new JexlExpression);
  out.emplace_back(new Novelty(knownComps));
  return out;
}

}  // namespace vareval
}  // namespace galvorin
