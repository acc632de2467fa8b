/*
 * Compares read bases with the reference base they align to and counts matches and mismatches by
 * substitution, surrounding bases, read orientation and reference strand. Walker engines fill one
 * table per library and shard, merge adds those tables into the algorithm's, and finish turns the
 * sums into scores and writes six text files. The stages share one entry index, r * 3F + s * F +
 * x: r is the reference base (0 to 3), s the alternative among the other three bases, F the number
 * of contexts (4 to the power 2c) and x the flanking bases read as a base-4 number. A change to
 * that layout must be made in process, finalize and artifactTables together.
 */
#include "algo/metrics/sequence_artifact.h"

#include <errno.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <unordered_map>

#include "algo/algo.h"
#include "algo/metrics/metric_text_file.h"
#include "base/error_catalog.h"
#include "base/options.h"
#include "readdata/bam/cigar_walk.h"
#include "readdata/bam/merged_bam_header.h"
#include "readdata/bam/read.h"
#include "readdata/bam/read_cache.h"
#include "readdata/reference/fasta.h"
#include "readdata/vcf/vcf_cache.h"
#include "readdata/vcf/vcf_header.h"

namespace galvorin {

namespace {

constexpr char kBases[] = "ACGT";

// The first base varies slowest, so a string's index is its value in base 4 with A, C, G, T as 0
// to 3: for c = 2, "CG" sits at 1 * 4 + 2 = 6. flankContexts numbers flanks the same way, which
// lets finalize name them. For c = 0 the list holds one empty string, so there is still one
// context.
std::vector<std::string> halfContexts(int c) {
  std::vector<std::string> out{""};
  for (int k = 0; k < c; ++k) {
    std::vector<std::string> longer;
    for (const std::string& h : out)
      for (int b = 0; b < 4; ++b) longer.push_back(h + kBases[b]);
    out.swap(longer);
  }
  return out;
}

std::string reverseComplement(const std::string& s) {
  std::string out(s.rbegin(), s.rend());
  for (char& b : out) {
    switch (b) {
      case 'A': b = 'T'; break;
      case 'C': b = 'G'; break;
      case 'G': b = 'C'; break;
      case 'T': b = 'A'; break;
      default: break;
    }
  }
  return out;
}

}  // namespace

// Only the table entries are summed, not the vectors around them. The floor of 1024 keeps a result
// without libraries from reporting zero.
uint64_t ArtifactShardResult::memoryEstimate() const {
  uint64_t n = 0;
  for (const auto& t : counts) n += t.size();
  return std::max<uint64_t>(1024, n * sizeof(ArtifactCounts));
}

// The rate must be above zero, because log10(0) would make the score infinite; computeQscores
// applies its floors before calling. A rate of 0.01 gives 20 and 1e-10 gives 100.
double phredOfRate(double rate) { return std::round(-10 * std::log10(rate)); }

// The pre-adapter rate is the surplus of pro over con alternative bases, so errors that hit both
// orientations alike cancel out. With 30 pro and 10 con alternatives among 2000 bases it is 20 /
// 2000 = 0.01, score 20. A negative surplus or an entry without bases ends at 1e-10, score 100.
void ArtifactContextMetric::computeQscores() {
  const int64_t total = proRefBases + proAltBases + conRefBases + conAltBases;
  preAdapterErrorRate = 1e-10;
  if (total > 0)
    preAdapterErrorRate =
        std::max(static_cast<double>(proAltBases - conAltBases) / static_cast<double>(total), 1e-10);
  preAdapterQscore = phredOfRate(preAdapterErrorRate);
  // An orientation without bases gets minErrorRate instead of a division by zero. The difference
  // taken below is one-sided: an excess on the reverse side is floored here and shows in the
  // reverse-complement entry, where process books the two sides swapped.
  const auto rate = [this](int64_t alt, int64_t ref) {
    const int64_t n = alt + ref;
    return n > 0 ? std::max(static_cast<double>(alt) / static_cast<double>(n), minErrorRate) : minErrorRate;
  };
  fwdErrorRate = rate(fwdCxtAltBases, fwdCxtRefBases);
  revErrorRate = rate(revCxtAltBases, revCxtRefBases);
  baitBiasErrorRate = std::max(fwdErrorRate - revErrorRate, minErrorRate);
  baitBiasQscore = phredOfRate(baitBiasErrorRate);
}

// The same substitution is named differently in the two tables: G>T is "OxoG" for pre-adapter and
// "Gref" for bait bias, while C>T has a name only in the first.
std::string artifactName(char ref, char alt, bool preAdapter) {
  if (preAdapter) {
    if (ref == 'G' && alt == 'T') return "OxoG";
    if (ref == 'C' && alt == 'T') return "Deamination";
  } else {
    if (ref == 'G' && alt == 'T') return "Gref";
    if (ref == 'C' && alt == 'A') return "Cref";
  }
  return "NA";
}

// The lowest score is the worst, since a high score means a low error rate. On a tie the lowest
// index wins. The list must not be empty, as the caller indexes it with the result.
size_t worstContext(const std::vector<ArtifactContextMetric>& list, bool preAdapter) {
  size_t worst = 0;
  for (size_t i = 1; i < list.size(); ++i) {
    const double q = preAdapter ? list[i].preAdapterQscore : list[i].baitBiasQscore;
    const double w = preAdapter ? list[worst].preAdapterQscore : list[worst].baitBiasQscore;
    if (q < w) worst = i;
  }
  return worst;
}

// Both numbers skip the centre base. For c = 1 and the window A C G (0, 1, 2), forward is 0 * 4 +
// 2 = 2; reverse reads the window backwards and complements it to C G T, giving 1 * 4 + 3 = 7.
// Codes must lie in 0 to 3, so the caller drops windows with other bases first.
void flankContexts(const int8_t* window, int c, uint32_t& forward, uint32_t& reverse) {
  forward = reverse = 0;
  const int width = 2 * c + 1;
  for (int i = 0; i < width; ++i) {
    if (i == c) continue;
    forward = forward * 4 + static_cast<uint32_t>(window[i]);
    reverse = reverse * 4 + static_cast<uint32_t>(3 - window[width - 1 - i]);
  }
}

// Twelve is four reference bases times three alternatives. A context size of 1 gives 192 entries
// and 5 gives 12,582,912; the 32-bit shift holds the size up to 7.
LibraryArtifactMetrics::LibraryArtifactMetrics(int c)
    : table(12u << (4 * c)), contextSize(c) {}

// Must run after the last merge, because scores come from the summed counts, and before
// artifactTables, which reads the names, summaries and OxoG entries built here. The lists are
// cleared first, so another call rebuilds them instead of appending.
void LibraryArtifactMetrics::finalize() {
  const int c = contextSize;
  const uint32_t half = 1u << (2 * c);
  const uint32_t contexts = half * half;
  const std::vector<std::string> halves = halfContexts(c);
  const std::string nn(static_cast<size_t>(c), 'N');
  contextNames.clear();
  // The loops nest in the order of the table index, so contextNames[k] belongs to table[k]. The
  // alternative base is not part of the name, hence each name appears three times per reference
  // base.
  for (int r = 0; r < 4; ++r)
    for (int s = 0; s < 3; ++s)
      for (uint32_t l = 0; l < half; ++l)
        for (uint32_t x = 0; x < half; ++x) contextNames.push_back(halves[l] + kBases[r] + halves[x]);
  for (ArtifactContextMetric& m : table) m.computeQscores();
  oxoG.clear();
  for (uint32_t l = 0; l < half; ++l)
    for (uint32_t x = 0; x < half; ++x) oxoG[halves[l] + "C" + halves[x]] = OxoGMetric();
  summaries.clear();
  errorSummaries.clear();

  ArtifactContextMetric total;
  std::vector<ArtifactContextMetric> pre(half), post(half);
  uint32_t worstPre = 0, worstBait = 0;
  double worstPreQ = 0, worstBaitQ = 0;
  for (uint32_t k = 0; k < table.size(); ++k) {
    const ArtifactContextMetric& e = table[k];
    // Splits the entry index back into its parts. With c = 1 (contexts = 16, half = 4), k = 82
    // gives w = 2, left = 0 (A), right = 2 (G), r = 1 (C) and s = 2. Since s skips the reference
    // base, a becomes 3 (T), so the entry is C>T in ACG.
    const uint32_t w = k % contexts;
    const uint32_t left = w / half, right = w % half;
    const int r = static_cast<int>(k / (3 * contexts));
    const int s = static_cast<int>((k % (3 * contexts)) / contexts);
    const int a = s + (s >= r);
    // The first context of a substitution restarts the search, so the scores left from the
    // previous substitution never take part. The strict comparison keeps the earlier context on a
    // tie.
    if (w == 0 || e.preAdapterQscore < worstPreQ) worstPre = w, worstPreQ = e.preAdapterQscore;
    if (w == 0 || e.baitBiasQscore < worstBaitQ) worstBait = w, worstBaitQ = e.baitBiasQscore;
    total.add(e);
    pre[left].add(e);
    post[right].add(e);
    // The last context closes a substitution. Scores are worked out again from the summed counts,
    // because the scores of single contexts cannot be added or averaged.
    if (w == contexts - 1) {
      total.computeQscores();
      for (auto& m : pre) m.computeQscores();
      for (auto& m : post) m.computeQscores();
      ArtifactSummaryMetric sum;
      sum.refBase = std::string(1, kBases[r]);
      sum.altBase = std::string(1, kBases[a]);
      // Fills one half of the summary. The worst full context comes from the running search, while
      // the worst left or right flank is chosen among sums over all contexts sharing that flank; N
      // marks the side that was summed over.
      const auto side = [&](bool preAdapter, uint32_t worst, double worstQ, ArtifactSummaryMetric::Side& out) {
        const size_t jp = worstContext(pre, preAdapter), js = worstContext(post, preAdapter);
        const auto q = [preAdapter](const ArtifactContextMetric& m) {
          return preAdapter ? m.preAdapterQscore : m.baitBiasQscore;
        };
        out.totalQscore = q(total);
        out.worstContext = halves[worst / half] + kBases[r] + halves[worst % half];
        out.worstContextQscore = worstQ;
        out.worstPreContext = halves[jp] + kBases[r] + nn;
        out.worstPreContextQscore = q(pre[jp]);
        out.worstPostContext = nn + kBases[r] + halves[js];
        out.worstPostContextQscore = q(post[js]);
        out.artifactName = artifactName(kBases[r], kBases[a], preAdapter);
      };
      side(true, worstPre, worstPreQ, sum.preAdapter);
      side(false, worstBait, worstBaitQ, sum.baitBias);
      summaries.push_back(sum);
      ErrorSummaryMetric err;
      err.refBase = sum.refBase;
      err.altBase = sum.altBase;
      err.refCount = total.proRefBases + total.conRefBases;
      err.altCount = total.proAltBases + total.conAltBases;
      errorSummaries.push_back(err);
      // The sums must be empty before the next substitution starts, or its totals would include
      // this one's bases.
      total = ArtifactContextMetric();
      std::fill(pre.begin(), pre.end(), ArtifactContextMetric());
      std::fill(post.begin(), post.end(), ArtifactContextMetric());
    }
    if (r == 2 && a == 3) {  // G>T: the oxidation side of the C-centred reverse complement
      // The entry for TGA is stored under TCA, so both strands of one site pattern meet in a
      // single OxoG row. The two branches set different fields, so neither overwrites the other.
      OxoGMetric& o = oxoG[reverseComplement(contextNames[k])];
      o.totalBases = e.proRefBases + e.proAltBases + e.conRefBases + e.conAltBases;
      o.refNonOxoBases = e.conRefBases;
      o.refOxoBases = e.proRefBases;
      o.refTotalBases = e.conRefBases + e.proRefBases;
      o.altNonOxoBases = e.conAltBases;
      o.altOxoBases = e.proAltBases;
      o.oxidationErrorRate = e.preAdapterErrorRate;
      o.oxidationQ = e.preAdapterQscore;
      o.gRefOxoErrorRate = e.baitBiasErrorRate;
      o.gRefOxoQ = e.baitBiasQscore;
    } else if (r == 1 && a == 0) {  // C>A
      // In a C>A entry the forward-context counts come from sites where the reference itself has
      // the C, and the reverse-context counts from sites where it has the G. That is why they fill
      // the C-reference and G-reference columns.
      OxoGMetric& o = oxoG[contextNames[k]];
      o.cRefRefBases = e.fwdCxtRefBases;
      o.gRefRefBases = e.revCxtRefBases;
      o.cRefAltBases = e.fwdCxtAltBases;
      o.gRefAltBases = e.revCxtAltBases;
      o.cRefOxoErrorRate = e.baitBiasErrorRate;
      o.cRefOxoQ = e.baitBiasQscore;
    }
  }
}

// Rounds to six decimals after narrowing to float: 0.0123456789 becomes 12345.679, then 12346, and
// prints as 0.012346. Changing the float step could alter last digits. The floor rate 1e-10 prints
// as 0.000000, though its score still shows 100.
std::string formatArtifactRate(double rate) {
  const float scaled = static_cast<float>(rate * 1000000);
  const double rounded = static_cast<double>(std::round(scaled)) / 1000000;
  char text[48];
  std::snprintf(text, sizeof text, "%.6f", rounded);
  return text;
}

namespace {

// Fields each followed by a tab, the last one included.
class Row {
 public:
  Row& operator<<(const std::string& s) {
    text_ += s;
    text_ += '\t';
    return *this;
  }
  Row& operator<<(int64_t v) { return *this << std::to_string(v); }
  Row& rate(double r) { return *this << formatArtifactRate(r); }
  Row& q(double v) { return *this << static_cast<int64_t>(static_cast<int32_t>(std::round(v))); }
  Row& summaryQ(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", std::round(v));
    return *this << std::string(text);
  }
  std::string text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace

// Expects finalized libraries, with libraryNames in the same order. The error summaries are folded
// in place, so call it once per finalize: a second call would add the complements again.
ArtifactTables artifactTables(std::vector<LibraryArtifactMetrics>& libraries, const std::string& sampleAlias,
                              const std::vector<std::string>& libraryNames) {
  ArtifactTables t;
  t.preAdapterDetail.push_back(
      "SAMPLE_ALIAS\tLIBRARY\tREF_BASE\tALT_BASE\tCONTEXT\tPRO_REF_BASES\tPRO_ALT_BASES\tCON_REF_BASES\t"
      "CON_ALT_BASES\tERROR_RATE\tQSCORE");
  t.baitBiasDetail.push_back(
      "SAMPLE_ALIAS\tLIBRARY\tREF_BASE\tALT_BASE\tCONTEXT\tFWD_CXT_REF_BASES\tFWD_CXT_ALT_BASES\t"
      "REV_CXT_REF_BASES\tREV_CXT_ALT_BASES\tFWD_ERROR_RATE\tREV_ERROR_RATE\tERROR_RATE\tQSCORE");
  const std::string summaryTitle =
      "SAMPLE_ALIAS\tLIBRARY\tREF_BASE\tALT_BASE\tTOTAL_QSCORE\tWORST_CXT\tWORST_CXT_QSCORE\tWORST_PRE_CXT\t"
      "WORST_PRE_CXT_QSCORE\tWORST_POST_CXT\tWORST_POST_CXT_QSCORE\tARTIFACT_NAME\t";
  t.preAdapterSummary.push_back(summaryTitle);
  t.baitBiasSummary.push_back(summaryTitle);
  t.errorSummary.push_back("REF_BASE\tALT_BASE\tSUBSTITUTION\tREF_COUNT\tALT_COUNT\tSUBSTITUTION_RATE\t");
  t.oxoG.push_back(
      "SAMPLE_ALIAS\tLIBRARY\tCONTEXT\tTOTAL_SITES\tTOTAL_BASES\tREF_NONOXO_BASES\tREF_OXO_BASES\t"
      "REF_TOTAL_BASES\tALT_NONOXO_BASES\tALT_OXO_BASES\tOXIDATION_ERROR_RATE\tOXIDATION_Q\tC_REF_REF_BASES\t"
      "G_REF_REF_BASES\tC_REF_ALT_BASES\tG_REF_ALT_BASES\tC_REF_OXO_ERROR_RATE\tC_REF_OXO_Q\t"
      "G_REF_OXO_ERROR_RATE\tG_REF_OXO_Q");

  for (size_t lib = 0; lib < libraries.size(); ++lib) {
    LibraryArtifactMetrics& L = libraries[lib];
    const std::string& name = libraryNames[lib];
    const uint32_t contexts = static_cast<uint32_t>(L.table.size() / 12);
    for (size_t k = 0; k < L.table.size(); ++k) {
      const ArtifactContextMetric& e = L.table[k];
      const int r = static_cast<int>(k / (3 * contexts));
      const int s = static_cast<int>((k % (3 * contexts)) / contexts);
      const std::string ref(1, kBases[r]), alt(1, kBases[s + (s >= r)]);
      Row pre;
      pre << sampleAlias << name << ref << alt << L.contextNames[k] << e.proRefBases << e.proAltBases
          << e.conRefBases << e.conAltBases;
      pre.rate(e.preAdapterErrorRate).q(e.preAdapterQscore);
      t.preAdapterDetail.push_back(pre.text());
      Row bait;
      bait << sampleAlias << name << ref << alt << L.contextNames[k] << e.fwdCxtRefBases << e.fwdCxtAltBases
           << e.revCxtRefBases << e.revCxtAltBases;
      bait.rate(e.fwdErrorRate).rate(e.revErrorRate).rate(e.baitBiasErrorRate).q(e.baitBiasQscore);
      t.baitBiasDetail.push_back(bait.text());
    }
    for (const ArtifactSummaryMetric& s : L.summaries) {
      const auto side = [&](const ArtifactSummaryMetric::Side& d) {
        Row row;
        row << sampleAlias << name << s.refBase << s.altBase;
        row.summaryQ(d.totalQscore) << d.worstContext;
        row.summaryQ(d.worstContextQscore) << d.worstPreContext;
        row.summaryQ(d.worstPreContextQscore) << d.worstPostContext;
        row.summaryQ(d.worstPostContextQscore) << d.artifactName;
        return row.text();
      };
      t.preAdapterSummary.push_back(side(s.preAdapter));
      t.baitBiasSummary.push_back(side(s.baitBias));
    }
    // Each substitution is folded with its complement (A>C with T>G, ...).
    const size_t n = L.errorSummaries.size();
    // The twelve summaries run from A>C to T>G with alternatives in base order, which puts
    // complements at mirrored places: 0 (A>C) pairs with 11 (T>G), and 3 (C>A) with 8 (G>T). The
    // first six rows therefore cover all twelve.
    for (size_t l = 0; l < n / 2; ++l) {
      ErrorSummaryMetric& e = L.errorSummaries[l];
      const ErrorSummaryMetric& other = L.errorSummaries[n - 1 - l];
      e.refCount += other.refCount;
      e.altCount += other.altCount;
      e.substitution = e.refBase + ">" + e.altBase;
      // Without any bases the rate keeps its initial value, which avoids dividing zero by zero.
      if (e.refCount + e.altCount != 0)
        e.substitutionRate = static_cast<double>(e.altCount) / static_cast<double>(e.refCount + e.altCount);
      Row row;
      row << e.refBase << e.altBase << e.substitution << e.refCount << e.altCount;
      row.rate(e.substitutionRate);
      t.errorSummary.push_back(row.text());
    }
    for (const auto& [context, o] : L.oxoG) {
      Row row;
      row << sampleAlias << name << context << static_cast<int64_t>(o.totalSites) << o.totalBases
          << o.refNonOxoBases << o.refOxoBases << o.refTotalBases << o.altNonOxoBases << o.altOxoBases;
      row.rate(o.oxidationErrorRate).q(o.oxidationQ) << o.cRefRefBases << o.gRefRefBases << o.cRefAltBases
                                                      << o.gRefAltBases;
      row.rate(o.cRefOxoErrorRate).q(o.cRefOxoQ).rate(o.gRefOxoErrorRate).q(o.gRefOxoQ);
      t.oxoG.push_back(row.text());
    }
  }
  return t;
}

// ------------------------------------------------------------------ algorithm

namespace {

// Defaults apply to options that are not given. A max_insert_size of 0 removes the upper limit.
struct ArtifactParam {
  std::string dbsnp;
  int32_t min_base_qual = 20;
  int32_t min_map_qual = 30;
  int32_t min_insert_size = 60;
  int32_t max_insert_size = 600;
  bool include_unpaired = false, include_duplicates = false, include_non_pf_reads = false, tandem_reads = false;
  int32_t context_size = 1;
};

// The order must match the table list in finish, because both are indexed by the same file number.
const char* const kSuffixes[6] = {".pre_adapter_detail_metrics", ".pre_adapter_summary_metrics",
                                  ".bait_bias_detail_metrics",   ".bait_bias_summary_metrics",
                                  ".error_summary_metrics",      ".oxog_metrics"};
enum { kPreDetail, kPreSummary, kBaitDetail, kBaitSummary, kErrorSummary, kOxoG };


// Owns the merged tables, the known-variant cache that engines clone, and the six outputs. In help
// mode the constructor returns early with an empty prefix, so outputFiles is empty and prepare and
// finish open and write nothing.
class SequenceArtifactMetricsAlgo : public Algo {
 public:
  class Engine;
  using Result = ArtifactShardResult;

  SequenceArtifactMetricsAlgo(RunContext* context, int argc, char** argv) : Algo(context, argc, argv) {
    static const OptionDescriptor kOptions[] = {
        {"dbsnp", required_argument, 0, "Exclude regions around known polymorphisms"},
        {"min_base_qual", required_argument, 0, "Minimum base quality score for a base to be included\n(default: 20)"},
        {"min_map_qual", required_argument, 0, "Minimum mapping quality to include a read\n(default: 30)"},
        {"min_insert_size", required_argument, 0, "Minimum insert size to include a read (default: 60)"},
        {"max_insert_size", required_argument, 0, "Maximum insert size to include a read (default: 600)"},
        {"include_unpaired", required_argument, 0, "Include unpaired reads (default: false)"},
        {"include_duplicates", required_argument, 0, "Include duplicate reads (default: false)"},
        {"include_non_pf_reads", required_argument, 0, "Include non-PF reads (default: false)"},
        {"tandem_reads", required_argument, 0,
         "If mate pairs are being sequenced from the same strand\n(default: false)"},
        {"context_size", required_argument, 0, "Number of context bases to include on each side\n(default: 1)"},
        {nullptr, 0, 0, nullptr},
    };
    OptionSet options(kOptions);
    if (helpMode()) {
      fprintf(stderr,
              "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
              "         --algo %s  artifact_metrics\n\n",
              name_.c_str(), name_.c_str());
      options.printHelp(stderr, "Options for %s:\n", name_.c_str());
      return;
    }
    param_.reset(new ArtifactParam);
    // Built before the options are parsed, so the line shows the arguments as they stood then,
    // whatever parsing does to their order.
    const std::string header = metricsHeaderLine(context_, argc, argv);
    int index = 0;
    for (int c; (c = options.parse(argc, argv, &index)) != -1;) {
      if (c != 0) throw std::invalid_argument(name_ + ": invalid option " + std::string(1, static_cast<char>(c)));
      const std::string option = kOptions[index].name;
      const char* value = optarg ? optarg : "";
      const auto number = [value] { return static_cast<int32_t>(std::strtol(value, nullptr, 10)); };
      // Only the exact lower-case words are accepted; a value such as "1" or "True" stops the run
      // instead of being taken as a choice.
      const auto flag = [&](bool& to) {
        if (!std::strcmp(value, "true")) {
          to = true;
        } else if (!std::strcmp(value, "false")) {
          to = false;
        } else {
          throw std::invalid_argument(name_ + ": set true or false for argument " + option);
        }
      };
      if (option == "dbsnp") {
        param_->dbsnp = value;
        declareInput(param_->dbsnp);
        if (!checkVcfContigs(context_ ? context_->reference : nullptr, value, false))
          throw std::invalid_argument(name_ + ": Contigs in vcf " + param_->dbsnp + " are not compatible with reference");
        dbsnp_.reset(new VCFCache(value, GenomeIndex::Param()));
      } else if (option == "min_base_qual") {
        param_->min_base_qual = number();
      } else if (option == "min_map_qual") {
        param_->min_map_qual = number();
      } else if (option == "min_insert_size") {
        param_->min_insert_size = number();
      } else if (option == "max_insert_size") {
        param_->max_insert_size = number();
      } else if (option == "include_unpaired") {
        flag(param_->include_unpaired);
      } else if (option == "include_duplicates") {
        flag(param_->include_duplicates);
      } else if (option == "include_non_pf_reads") {
        flag(param_->include_non_pf_reads);
      } else if (option == "tandem_reads") {
        flag(param_->tandem_reads);
      } else {
        param_->context_size = number();
      }
    }
    if (optind >= argc) throw std::invalid_argument(name_ + ": missing output file");
    if (optind + 1 < argc) throw std::invalid_argument(name_ + ": extra argument after output");
    const bool ref = context_ && context_->reference;
    const bool bam = context_ && context_->cache;
    if (!ref && !bam) throw std::invalid_argument(formatError("%s: Missing reference and bam input", name_.c_str()));
    if (!ref) throw std::invalid_argument(formatError("%s: Missing reference", name_.c_str()));
    if (!bam) throw std::invalid_argument(formatError("%s: Missing bam input", name_.c_str()));
    if (param_->context_size < 0)
      throw std::invalid_argument(name_ + ": context_size should be a positive number");
    // Each step of the context size multiplies a table by 16, and every engine holds one table per
    // library during a shard.
    if (param_->context_size > 5) throw std::invalid_argument(name_ + ": context_size above 5 is not supported");
    prefix_ = argv[optind];
    // Created in prepare, once the run has checked its outputs against its inputs.
    for (int f = 0; f < 6; ++f)
      if (const int err = outputFileProblem(prefix_ + kSuffixes[f]))
        throw std::invalid_argument("cannot open file " + prefix_ + ", " + std::strerror(err));
    header_ = header;
    const MergedBamHeader* h = context_->cache->header();
    // The sample names fill the tables' SAMPLE_ALIAS column.
    if (h) refuseControlCharacterInSamples(*h, name_);
    // Libraries are numbered by first appearance, and read groups without a library share
    // "UnknownLibrary". Distinct samples are joined in the same order: groups of S1, S2 and S1
    // again give the alias "S1,S2". Without a header there are no libraries, and the files get
    // titles only.
    if (h) {
      for (const ReadGroupRecord& rg : h->readGroups) {
        const std::string library = rg.library ? rg.library : "UnknownLibrary";
        if (libraryIndex_.emplace(library, static_cast<int32_t>(libraryNames_.size())).second)
          libraryNames_.push_back(library);
        const std::string sample = rg.sample ? rg.sample : "UnknownSample";
        if (std::find(samples_.begin(), samples_.end(), sample) == samples_.end()) {
          if (!sampleAlias_.empty()) sampleAlias_ += ',';
          sampleAlias_ += sample;
          samples_.push_back(sample);
        }
      }
    }
    // One table per name, in the same order, so a library's number indexes both lists and the
    // shard counts.
    for (size_t l = 0; l < libraryNames_.size(); ++l) libraries_.emplace_back(param_->context_size);
  }

  std::vector<std::string> outputFiles() const override {
    std::vector<std::string> out;
    if (!prefix_.empty())
      for (const char* suffix : kSuffixes) out.push_back(prefix_ + suffix);
    return out;
  }

  // The first file stands for all six when testing whether they are open, so a repeated call does
  // not open them again or write a second header line.
  void prepare() override {
    Algo::prepare();
    if (prefix_.empty() || files_[0].isOpen()) return;
    for (int f = 0; f < 6; ++f) {
      if (!files_[f].open(prefix_ + kSuffixes[f]))
        throw std::invalid_argument("cannot open file " + prefix_ + ", " + std::strerror(errno));
      std::fprintf(files_[f].stream(), "%s\n", header_.c_str());
    }
  }

  // Takes ownership of the result and frees it on return. Entries are added index by index, which
  // works because engines size their tables from the same library count and context size.
  void merge(const Shard&, Algo::Result* result, int) override {
    std::unique_ptr<Result> r(static_cast<Result*>(result));
    if (!r) return;
    for (size_t l = 0; l < libraries_.size() && l < r->counts.size(); ++l) {
      auto& table = libraries_[l].table;
      const auto& from = r->counts[l];
      for (size_t k = 0; k < table.size() && k < from.size(); ++k) table[k].add(from[k]);
    }
  }

  Algo::Engine* createEngine(RunContext* walkerContext, int algoIndex) override;

  // The order matters: finalize derives what artifactTables reads, and all six files are closed
  // successfully before the first is committed.
  void finish() override {
    if (!files_[0].isOpen()) return;
    for (LibraryArtifactMetrics& l : libraries_) l.finalize();
    const ArtifactTables t = artifactTables(libraries_, sampleAlias_, libraryNames_);
    const std::vector<std::string>* tables[6] = {&t.preAdapterDetail, &t.preAdapterSummary, &t.baitBiasDetail,
                                                 &t.baitBiasSummary,  &t.errorSummary,      &t.oxoG};
    for (int f = 0; f < 6; ++f)
      for (const std::string& line : *tables[f]) std::fprintf(files_[f].stream(), "%s\n", line.c_str());
    for (int f = 0; f < 6; ++f)
      if (!files_[f].close())
        throw std::runtime_error(formatError("%s: Failed to close file %s: %s\n", name_.c_str(),
                                             files_[f].path().c_str(), std::strerror(errno)));
    // Only once all six are complete, so that a failed run leaves none of them.
    for (MetricTextFile& f : files_) f.commit();
  }

  const ArtifactParam& param() const { return *param_; }
  const VCFCache* dbsnp() const { return dbsnp_.get(); }
  size_t libraryCount() const { return libraryNames_.size(); }
  // Returns -1 for a name that no read group of the header has; the engine drops such reads.
  int32_t libraryOf(const std::string& name) const {
    auto it = libraryIndex_.find(name);
    return it == libraryIndex_.end() ? -1 : it->second;
  }

 private:
  std::unique_ptr<ArtifactParam> param_;
  std::unique_ptr<VCFCache> dbsnp_;
  std::string prefix_, header_;
  MetricTextFile files_[6];
  std::vector<LibraryArtifactMetrics> libraries_;
  std::unordered_map<std::string, int32_t> libraryIndex_;
  std::vector<std::string> libraryNames_;
  std::vector<std::string> samples_;
  std::string sampleAlias_;
};

// The codes are chosen so that 3 - code is the complement: A (0) with T (3), C (1) with G (2).
// Lower-case letters and N give -1 and are not counted.
int8_t baseCode(char b) {
  switch (b) {
    case 'A': return 0;
    case 'C': return 1;
    case 'G': return 2;
    case 'T': return 3;
    default: return -1;
  }
}

// Counts one shard at a time for a single walker. It keeps a reference to the algorithm's
// parameters, so the algorithm must outlive it.
class SequenceArtifactMetricsAlgo::Engine : public Algo::Engine {
 public:
  Engine(RunContext* walkerContext, SequenceArtifactMetricsAlgo* algo)
      : Algo::Engine(walkerContext, algo),
        art_(algo),
        param_(algo->param()),
        c_(param_.context_size),
        contexts_(1u << (4 * c_)) {
    if (algo->dbsnp()) dbsnp_ = algo->dbsnp()->clone();
  }
  // The clone must go before its parent, which the algorithm owns.
  ~Engine() override { dbsnp_.reset(); }

  // Starts with zeroed tables, because endShard has moved the previous shard's away.
  void beginShard() override {
    Algo::Engine::beginShard();
    counts_.assign(art_->libraryCount(), std::vector<ArtifactCounts>(12 * static_cast<size_t>(contexts_)));
    if (dbsnp_) dbsnp_->setContig(context_->shard.contig);
  }

  void process(Locus from, Locus to) override;

  // The caller receives ownership. Clearing counts_ makes process return early until the next
  // beginShard.
  Algo::Result* endShard() override {
    auto* r = new Result;
    r->counts = std::move(counts_);
    counts_.clear();
    return r;
  }

 private:
  // Remembers the answer per read-group pointer, -1 included, so the name lookup runs once per
  // group. A read without a group counts as "UnknownLibrary", which is known only if some group of
  // the header has that library or none.
  int32_t libraryOf(const Read& r) {
    auto it = libraryOfGroup_.find(r.readGroup);
    if (it != libraryOfGroup_.end()) return it->second;
    const char* lib = r.readGroup && r.readGroup->library ? r.readGroup->library : "UnknownLibrary";
    const int32_t l = art_->libraryOf(lib);
    libraryOfGroup_.emplace(r.readGroup, l);
    return l;
  }

  SequenceArtifactMetricsAlgo* art_;
  const ArtifactParam& param_;
  const int c_;
  // Must stay declared after c_, since members are initialized in declaration order and this one
  // is computed from c_.
  const uint32_t contexts_;
  std::unique_ptr<VCFCache> dbsnp_;
  ArtifactCountTables counts_;
  std::vector<char> ref_;
  std::vector<uint8_t> masked_;
  // Per counted position of the step: forward and reverse entry offsets (r * 3F + x),
  // or -1 when the window holds a base other than A, C, G, T.
  std::vector<int64_t> forward_, reverse_;
  std::vector<Read*> reads_;
  std::vector<const VCFCache::Event*> events_;
  std::unordered_map<const ReadGroupRecord*, int32_t> libraryOfGroup_;
};

// Works in two passes: it first computes the table offsets of each reference position, then looks
// them up for the aligned bases. Reads spanning several steps are counted piece by piece, as only
// bases inside the current step are used. The position is advanced before any early return, so a
// step without work still moves on.
void SequenceArtifactMetricsAlgo::Engine::process(Locus from, Locus to) {
  start = to;
  if (!context_->reference || !context_->cache || counts_.empty() || to <= from) return;
  masked_.assign(to - from, 0);
  if (dbsnp_) {
    dbsnp_->fetch(from, to);
    events_.clear();
    dbsnp_->getEvents(from, to, events_);
    // Clips the half-open event to the step. An event from from - 3 to from + 2 masks only the
    // first two positions.
    for (const VCFCache::Event* e : events_)
      for (int64_t p = std::max<int64_t>(e->start, from); p < e->end && p < to; ++p) masked_[p - from] = 1;
  }
  const Locus c = static_cast<Locus>(c_);
  // The first c positions of a contig have no complete left flank, and starting at c also keeps lo
  // - c from going below zero.
  const Locus lo = std::max(from, c);
  if (lo >= to) return;
  ref_.resize(to + c - (lo - c));
  const int n = context_->reference->fetch(context_->shard.contig, lo - c, to + c, ref_.data());
  if (n <= 2 * c_) return;
  // The fetch may return fewer bases near the contig end, so the range stops where the right flank
  // is still complete. With c = 1, lo = 1 and n = 50 bases from position 0, hi is 49: position 48
  // is the last counted, having base 49 as its neighbour.
  const Locus hi = lo - 2 * c + static_cast<Locus>(n);
  const uint32_t span = hi - lo;
  forward_.assign(span, -1);
  reverse_.assign(span, -1);
  std::vector<int8_t> window(2 * c_ + 1);
  for (uint32_t i = 0; i < span; ++i) {
    bool good = true;
    for (int k = 0; k <= 2 * c_ && good; ++k) good = (window[k] = baseCode(ref_[i + k])) >= 0;
    if (!good) continue;
    uint32_t fx, rx;
    flankContexts(window.data(), c_, fx, rx);
    const int r = window[c_];
    // For ACG with c = 1 (F = 16), the forward offset is 1 * 48 + 2 = 50 and the reverse, for CGT,
    // is 2 * 48 + 7 = 103. The alternative base is added later as a multiple of F.
    forward_[i] = static_cast<int64_t>(r) * 3 * contexts_ + fx;
    reverse_[i] = static_cast<int64_t>(3 - r) * 3 * contexts_ + rx;
  }

  reads_.clear();
  context_->cache->getReads(lo, hi, bamflag::kUnmapped | bamflag::kSecondary, reads_);
  const int64_t F = contexts_;
  for (Read* read : reads_) {
    const uint16_t flag = read->flag;
    if (!param_.include_non_pf_reads && (flag & bamflag::kQcFail)) continue;
    if (!param_.include_duplicates && (flag & bamflag::kDuplicate)) continue;
    if (static_cast<int>(read->mapq) < param_.min_map_qual) continue;
    // The filter looks at the template length, not the paired flag: an unpaired read has length 0
    // and falls below the default minimum of 60. Setting include_unpaired skips both limits for
    // paired reads too. Widening before taking the absolute value keeps the lowest 32-bit number
    // from overflowing.
    if (!param_.include_unpaired) {
      const int64_t isize = std::llabs(static_cast<int64_t>(read->isize));
      if ((param_.max_insert_size != 0 && isize > param_.max_insert_size) || isize < param_.min_insert_size) continue;
    }
    const int32_t lib = libraryOf(*read);
    if (lib < 0) continue;
    ArtifactCounts* table = counts_[static_cast<size_t>(lib)].data();
    const int64_t fwd = (flag & bamflag::kReverse) ? 0 : 1;
    // Pro: a first read on the forward strand, or a second read on the reverse
    // strand, so that an artifact of the fragment's first strand (8-oxoG read as G>T by
    // read 1) shows in the entry that names it. An unpaired read is its fragment's
    // first read; tandem reads all count as first reads.
    const bool read1 = !(flag & bamflag::kPaired) || (flag & bamflag::kRead1);
    const int64_t pro = (param_.tandem_reads || read1) ? fwd : 1 - fwd;
    const int64_t con = 1 - pro;
    const char* bases = read->getBases();
    const uint8_t* quals = read->getQuals();
    CigarCursor cur;
    // The walk is given the bounds lo and hi because the offsets below are indexed by p - lo and
    // cover just that range.
    beginCigarWalk(*read, cur, lo, hi, cigarkind::SNP);
    while (nextCigarEvent(*read, cur)) {
      uint32_t off = cur.readStart;
      for (uint32_t p = cur.refStart; p < cur.refEnd; ++p, ++off) {
        if (static_cast<int>(quals[off]) < param_.min_base_qual) continue;
        const int q = baseCode(bases[off]);
        if (q < 0 || masked_[p - from]) continue;
        const int64_t f = forward_[p - lo];
        if (f < 0) continue;
        const int64_t rv = reverse_[p - lo];
        const int r = static_cast<int>(f / (3 * F));
        // A matching base counts toward all three substitutions of its reference base, as it is
        // part of the denominator of each. It is also booked in the reverse-complement entries
        // with pro and con exchanged, because seen from the other strand the orientation flips.
        if (q == r) {
          for (int s = 0; s < 3; ++s) {
            ArtifactCounts& a = table[f + s * F];
            a.proRefBases += pro, a.conRefBases += con, a.fwdCxtRefBases += 1;
            ArtifactCounts& b = table[rv + s * F];
            b.proRefBases += con, b.conRefBases += pro, b.revCxtRefBases += 1;
          }
        } else {
          // Subtracting one when q is above r closes the gap left by the reference base. For a T
          // read at the C of ACG, s = 3 - 1 = 2 and the entry is 50 + 32 = 82.
          ArtifactCounts& a = table[f + (q - (q > r)) * F];
          a.proAltBases += pro, a.conAltBases += con, a.fwdCxtAltBases += 1;
          // The same mismatch seen from the other strand: C>T becomes G>A, so rc = 2, qc = 0 and
          // the entry is 103 + 0. A base never equals its own complement, so the two entries
          // always differ.
          const int rc = 3 - r, qc = 3 - q;
          ArtifactCounts& b = table[rv + (qc - (qc > rc)) * F];
          b.proAltBases += con, b.conAltBases += pro, b.revCxtAltBases += 1;
        }
      }
    }
  }
}

Algo::Engine* SequenceArtifactMetricsAlgo::createEngine(RunContext* walkerContext, int) {
  return new Engine(walkerContext, this);
}

// No code reads this variable, hence the attribute; it exists for the effect of constructing it
// with the algorithm's name at program start.
[[maybe_unused]] TemplateAlgoBuilder<SequenceArtifactMetricsAlgo> sequenceArtifactMetricsAlgo(
    "SequenceArtifactMetricsAlgo", "Metrics");

}  // namespace
}  // namespace galvorin
