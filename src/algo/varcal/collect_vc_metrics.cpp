/*
 * Counts the SNPs and indels of a call set, split by whether dbSNP has them, for the whole set and
 * per sample, and writes a summary and a detail metrics file. The constructor checks the options
 * and opens both caches; prepare creates the files. An engine works on its own clones: beginShard
 * zeroes its counters, process passes the records of a step through dbsnpFlags and countRecord,
 * and endShard hands the raw counts to merge. Ratios cannot be summed, so finish derives them
 * after the merges, then writes and commits both files.
 */
#include "algo/varcal/collect_vc_metrics.h"

#include <errno.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "algo/algo.h"
#include "algo/metrics/metric_text_file.h"
#include "base/error_catalog.h"
#include "base/options.h"
#include "base/timers.h"
#include "readdata/vcf/vcf_cache.h"
#include "readdata/vcf/vcf_genotype_text.h"
#include "readdata/vcf/vcf_header.h"

namespace galvorin {
namespace vcmetrics {

// Sums the raw counters only. The novel totals, fractions and ratios are left out because derive
// computes them from the sums. A new raw counter has to be added here too, or merge drops what the
// shards counted for it.
void Counts::add(const Counts& o) {
  totalSnps += o.totalSnps;
  numInDbSnp += o.numInDbSnp;
  filteredSnps += o.filteredSnps;
  totalIndels += o.totalIndels;
  filteredIndels += o.filteredIndels;
  numInDbSnpIndels += o.numInDbSnpIndels;
  totalMultiallelicSnps += o.totalMultiallelicSnps;
  numInDbSnpMultiallelic += o.numInDbSnpMultiallelic;
  totalComplexIndels += o.totalComplexIndels;
  numInDbSnpComplexIndels += o.numInDbSnpComplexIndels;
  numSingletons += o.numSingletons;
  refAlleleDepth += o.refAlleleDepth;
  altAlleleDepth += o.altAlleleDepth;
  novelDeletions += o.novelDeletions;
  novelInsertions += o.novelInsertions;
  novelTransitions += o.novelTransitions;
  novelTransversions += o.novelTransversions;
  dbsnpDeletions += o.dbsnpDeletions;
  dbsnpInsertions += o.dbsnpInsertions;
  dbsnpTransitions += o.dbsnpTransitions;
  dbsnpTransversions += o.dbsnpTransversions;
}

// Runs after the last add, since a ratio of sums is not the sum of ratios. With a zero denominator
// the field keeps its earlier value. The PCT fields are fractions, not percentages: 90 known of
// 100 SNPs give 0.9.
void Counts::derive() {
  if (totalSnps > 0) pctDbSnp = static_cast<float>(numInDbSnp) / static_cast<float>(totalSnps);
  novelSnps = totalSnps - numInDbSnp;
  // The share of reference reads at heterozygous single-ALT SNPs: depths 12 and 9 give 12 / 21,
  // about 0.571.
  if (refAlleleDepth + altAlleleDepth > 0)
    snpReferenceBias = static_cast<double>(refAlleleDepth) / static_cast<double>(refAlleleDepth + altAlleleDepth);
  if (dbsnpTransversions > 0) dbsnpTiTv = static_cast<double>(dbsnpTransitions) / static_cast<double>(dbsnpTransversions);
  if (novelTransversions > 0) novelTiTv = static_cast<double>(novelTransitions) / static_cast<double>(novelTransversions);
  if (totalIndels > 0)
    pctDbSnpIndels = static_cast<float>(static_cast<double>(numInDbSnpIndels) / static_cast<double>(totalIndels));
  novelIndels = totalIndels - numInDbSnpIndels;
  if (dbsnpDeletions > 0) dbsnpInsDelRatio = static_cast<double>(dbsnpInsertions) / static_cast<double>(dbsnpDeletions);
  if (novelDeletions > 0) novelInsDelRatio = static_cast<double>(novelInsertions) / static_cast<double>(novelDeletions);
}

// As in Counts, the ratio is left to derive and only its two terms are summed.
void SampleCounts::add(const SampleCounts& o) {
  Counts::add(o);
  hetCount += o.hetCount;
  homVarCount += o.homVarCount;
}

void SampleCounts::derive() {
  Counts::derive();
  if (homVarCount > 0) hetHomvarRatio = static_cast<double>(hetCount) / static_cast<double>(homVarCount);
}

// Returns the OR of the class bits of the ALT texts. REF A with ALT G,AT gives kSnp | kIndel, and
// countRecord, which tests for equality with one bit, then puts such a mixed record in no type
// total. A result of 0 means that no ALT differs from REF. `alts` receives all texts, "." and
// copies of REF included, so its size can exceed the number of real alternates.
int classifyEvent(const char* ref, const char* alt, std::vector<std::string>* alts) {
  if (alts) alts->clear();
  const size_t refLen = std::strlen(ref);
  int cls = 0;
  const char* p = alt;
  for (;;) {
    const char* comma = std::strchr(p, ',');
    const size_t len = comma ? static_cast<size_t>(comma - p) : std::strlen(p);
    if (alts) alts->emplace_back(p, len);
    const std::string_view a(p, len);
    // The order of the tests matters. "." has length one and would pass for a SNP against a
    // one-base REF, and a symbolic text such as <DEL> would pass for an indel by its length.
    if (a == ".") {
    } else if (len == refLen && std::memcmp(p, ref, len) == 0) {
    } else if (len > 2 && ((a.front() == '<' && a.back() == '>') || (a.front() == '.' && a.back() == '.'))) {
      cls |= kSymbolic;
    } else if (a.find('[') != std::string_view::npos && a.find(']') != std::string_view::npos) {
      cls |= kSymbolic;
    } else if (len == refLen) {
      cls |= len == 1 ? kSnp : kMnp;
    } else {
      cls |= kIndel;
    }
    if (!comma) break;
    p = comma + 1;
  }
  return cls;
}

// Fills one code per tab-separated sample column: 0 for a missing or unreadable genotype, 1 for
// homozygous reference, 2 for two equal ALT alleles, 3 for two different alleles. So 0/0 gives 1,
// 1/1 gives 2, and both 0/1 and 1/2 give 3. An empty `samples` text still yields one code, 0.
void genotypeCodes(const char* format, const char* samples, std::vector<int>& codes) {
  codes.clear();
  const char* p = samples;
  // GT read by its key, wherever FORMAT puts it.
  const int gt = gtKeyIndex(format);
  for (;;) {
    int code = 0;
    const char* g = gt == 0 ? p : sampleField(p, gt);
    if (g && *g && *g != '\t' && *g != ':' && !(g[0] == '.' && (g[1] == '/' || g[1] == '|') && g[2] == '.')) {
      int a = 0, b = 0;
      if (readDiploid(g, a, b)) code = a == b ? (a == 0 ? 1 : 2) : 3;
    }
    codes.push_back(code);
    const char* tab = std::strchr(p, '\t');
    if (!tab) break;
    p = tab + 1;
  }
}

// Leaves one list per sample column, empty where the column has no AD value. The outer vector is
// resized and the inner ones cleared rather than rebuilt, so their memory serves the next record.
// With FORMAT GT:AD:DP the column 0/1:12,9:21 gives {12, 9}.
void alleleDepths(const char* format, const char* samples, std::vector<std::vector<int32_t>>& depths) {
  size_t columns = 1;
  for (const char* s = samples; *s; ++s) columns += *s == '\t';
  depths.resize(columns);
  for (auto& d : depths) d.clear();
  // The AD key's index among FORMAT's colon-separated keys, exact match, first one.
  int adIndex = -1;
  {
    int k = 0;
    for (const char* f = format;; ++k) {
      const char* colon = std::strchr(f, ':');
      const size_t len = colon ? static_cast<size_t>(colon - f) : std::strlen(f);
      if (len == 2 && f[0] == 'A' && f[1] == 'D') {
        adIndex = k;
        break;
      }
      if (!colon) break;
      f = colon + 1;
    }
  }
  // The lists are already sized and cleared here, so without an AD key the caller sees empty lists
  // and nothing from the record before.
  if (adIndex < 0) return;
  const char* p = samples;
  for (size_t j = 0; j < columns; ++j) {
    const char* end = std::strchr(p, '\t');
    if (!end) end = p + std::strlen(p);
    if (!(end - p >= 3 && p[0] == '.' && p[1] == '/' && p[2] == '.')) {
      // Subfields end at ":", the tab or the line end.
      const char* f = p;
      int k = 0;
      // Steps just past the colon in front of the AD subfield. A column that ends early leaves k
      // below adIndex and its list stays empty.
      for (; k < adIndex && f < end; ++f) k += *f == ':';
      const char* stop = f;
      while (stop < end && *stop != ':') ++stop;
      if (k == adIndex && stop > f) {
        // Copied out so that the search for commas ends with this subfield; on the full line
        // strchr would run on into later subfields and columns.
        const std::string text(f, stop);
        for (const char* q = text.c_str();;) {
          // strtol stops at the comma and yields 0 for a text without digits, so "." becomes a
          // depth of 0.
          depths[j].push_back(static_cast<int32_t>(std::strtol(q, nullptr, 10)));
          const char* comma = std::strchr(q, ',');
          if (!comma) break;
          q = comma + 1;
        }
      }
    }
    if (!*end) break;
    p = end + 1;
  }
}

namespace {

// Looks at the first character only; countRecord calls it for a single ALT of class kSnp, where
// both texts are one character long.
bool isTransition(const char* ref, const char* alt) {
  const char r = ref[0], a = alt[0];
  return (r == 'A' && a == 'G') || (r == 'G' && a == 'A') || (r == 'C' && a == 'T') || (r == 'T' && a == 'C');
}

}  // namespace

// Adds one record to the summary and to the samples that carry it. The dbSNP flags of `rec` have
// to be set before the call. `scratch` holds buffers that are overwritten with each record, so it
// must not be shared between threads.
void countRecord(const RecordView& rec, Counts& summary, std::vector<SampleCounts>& perSample,
                 CountScratch& scratch) {
  const int f = classifyEvent(rec.ref, rec.alt, &scratch.alts);
  if (f == 0) return;
  std::vector<int>& codes = scratch.codes;
  genotypeCodes(rec.format, rec.samples, codes);
  // A record whose genotypes are all homozygous reference is dropped. One missing genotype (code
  // 0) is enough to keep it.
  bool anyOther = false;
  for (int c : codes) anyOther |= c != 1;
  if (codes.empty() || !anyOther) return;
  // Only the header's samples have records; a line with more columns counts its extra
  // columns in the summary alone.
  const size_t samples = std::min(codes.size(), perSample.size());

  // Counts alternate alleles over all columns, a code 3 as one and a code 2 as two. A total of 1
  // therefore means exactly one heterozygous column, which lastHet names; a lone 1/1 gives 2 and
  // is no singleton.
  int64_t ac = 0;
  size_t lastHet = 0;
  bool anyHet = false;
  for (size_t j = 0; j < codes.size(); ++j) {
    if (codes[j] == 3) ++ac, lastHet = j, anyHet = true;
    else if (codes[j] == 2) ac += 2;
  }
  // Applies `op` to the summary and to every carrier's record.
  auto each = [&](auto op) {
    // The cast to the common base lets one operation serve the summary and the per-sample records.
    op(static_cast<Counts&>(summary));
    for (size_t j = 0; j < samples; ++j)
      if (codes[j] == 2 || codes[j] == 3) op(static_cast<Counts&>(perSample[j]));
  };

  const bool passing = !std::strcmp(rec.filter, "PASS") || !std::strcmp(rec.filter, ".");
  // A filtered record adds to the filtered totals alone and returns before the genotype, singleton
  // and dbSNP counts. Multiallelic SNPs and complex indels count here as well, since only the
  // class is tested.
  if (!passing) {
    if (f == kSnp) each([](Counts& c) { ++c.filteredSnps; });
    else if (f == kIndel) each([](Counts& c) { ++c.filteredIndels; });
    return;
  }
  // Done before the split by type, so the het and hom-var counts also take in MNP, symbolic and
  // mixed records.
  for (size_t j = 0; j < samples; ++j) {
    if (codes[j] == 3) ++perSample[j].hetCount;
    else if (codes[j] == 2) ++perSample[j].homVarCount;
  }
  if (ac == 1) {
    ++summary.numSingletons;
    if (anyHet && lastHet < samples) ++perSample[lastHet].numSingletons;
  }
  const std::vector<std::string>& alts = scratch.alts;
  if (f == kSnp && alts.size() == 1) {
    const bool ti = isTransition(rec.ref, alts[0].c_str());
    each([&](Counts& c) {
      ++c.totalSnps;
      if (!rec.inDbsnpSnp) {
        ++(ti ? c.novelTransitions : c.novelTransversions);
      } else {
        ++c.numInDbSnp;
        ++(ti ? c.dbsnpTransitions : c.dbsnpTransversions);
      }
    });
    alleleDepths(rec.format, rec.samples, scratch.depths);
    // Only heterozygous columns with at least two depths count: a homozygous one says nothing
    // about the balance between the alleles. With a single ALT, entry 0 belongs to REF and entry 1
    // to the ALT.
    for (size_t j = 0; j < codes.size() && j < scratch.depths.size(); ++j) {
      if (codes[j] != 3 || scratch.depths[j].size() < 2) continue;
      summary.refAlleleDepth += scratch.depths[j][0];
      summary.altAlleleDepth += scratch.depths[j][1];
      if (j < samples) {
        perSample[j].refAlleleDepth += scratch.depths[j][0];
        perSample[j].altAlleleDepth += scratch.depths[j][1];
      }
    }
  } else if (f == kIndel) {
    const std::string& a = alts[0];
    const size_t refLen = std::strlen(rec.ref);
    // Simple means one ALT that shares its first base with REF, with one of the two only that base
    // long. A to ATT is an insertion and ATT to A a deletion; ATT to AT, or two ALTs, goes to the
    // complex totals.
    const bool simple = alts.size() == 1 && a != "." && std::strcmp(rec.ref, ".") != 0 &&
                        !(a.size() > 1 && a.front() == '<' && a.back() == '>') &&
                        !(a.find('[') != std::string::npos && a.find(']') != std::string::npos) && !a.empty() &&
                        refLen > 0 && a[0] == rec.ref[0] && (a.size() == 1 || refLen == 1);
    if (simple) {
      // The class already guarantees different lengths, so a one-base REF means a longer ALT.
      const bool insertion = refLen == 1;
      each([&](Counts& c) {
        ++c.totalIndels;
        if (!rec.inDbsnpIndel) {
          ++(insertion ? c.novelInsertions : c.novelDeletions);
        } else {
          ++c.numInDbSnpIndels;
          ++(insertion ? c.dbsnpInsertions : c.dbsnpDeletions);
        }
      });
    } else {
      each([&](Counts& c) {
        c.totalComplexIndels += 1.0;
        if (rec.inDbsnpIndel) c.numInDbSnpComplexIndels += 1.0;
      });
    }
  } else if (f == kSnp) {
    // Reached with class kSnp and more than one ALT text. These records stay out of totalSnps, the
    // Ti/Tv counts and the allele depths.
    each([&](Counts& c) {
      c.totalMultiallelicSnps += 1.0;
      if (rec.inDbsnpSnp) c.numInDbSnpMultiallelic += 1.0;
    });
  }
}

namespace {

// The order must match the put calls in summaryRow, as nothing else ties a title to its value. The
// closing tab matches the one that put writes after the last value.
const char* const kColumns =
    "TOTAL_SNPS\tNUM_IN_DB_SNP\tNOVEL_SNPS\tFILTERED_SNPS\tPCT_DBSNP\tDBSNP_TITV\tNOVEL_TITV\tTOTAL_INDELS\t"
    "NOVEL_INDELS\tFILTERED_INDELS\tPCT_DBSNP_INDELS\tNUM_IN_DB_SNP_INDELS\tDBSNP_INS_DEL_RATIO\t"
    "NOVEL_INS_DEL_RATIO\tTOTAL_MULTIALLELIC_SNPS\tNUM_IN_DB_SNP_MULTIALLELIC\tTOTAL_COMPLEX_INDELS\t"
    "NUM_IN_DB_SNP_COMPLEX_INDELS\tSNP_REFERENCE_BIAS\tNUM_SINGLETONS\t";

void put(std::string& out, int64_t v) {
  char b[32];
  std::snprintf(b, sizeof b, "%lld\t", static_cast<long long>(v));
  out += b;
}
// %g keeps six significant digits, so two thirds is written as 0.666667.
void put(std::string& out, double v) {
  char b[64];
  std::snprintf(b, sizeof b, "%g\t", v);
  out += b;
}

}  // namespace

std::string summaryTitle() { return kColumns; }
std::string detailTitle() { return std::string("SAMPLE_ALIAS\tHET_HOMVAR_RATIO\t") + kColumns; }

std::string summaryRow(const Counts& c) {
  std::string out;
  put(out, c.totalSnps);
  put(out, c.numInDbSnp);
  put(out, c.novelSnps);
  put(out, c.filteredSnps);
  put(out, static_cast<double>(c.pctDbSnp));
  put(out, c.dbsnpTiTv);
  put(out, c.novelTiTv);
  put(out, c.totalIndels);
  put(out, c.novelIndels);
  put(out, c.filteredIndels);
  put(out, static_cast<double>(c.pctDbSnpIndels));
  put(out, c.numInDbSnpIndels);
  put(out, c.dbsnpInsDelRatio);
  put(out, c.novelInsDelRatio);
  put(out, c.totalMultiallelicSnps);
  put(out, c.numInDbSnpMultiallelic);
  put(out, c.totalComplexIndels);
  put(out, c.numInDbSnpComplexIndels);
  put(out, c.snpReferenceBias);
  put(out, c.numSingletons);
  return out;
}

// The name and the ratio come first, matching the two columns that detailTitle puts before the
// shared ones.
std::string detailRow(const std::string& sample, const SampleCounts& c) {
  std::string out = sample + "\t";
  put(out, c.hetHomvarRatio);
  return out + summaryRow(c);
}

}  // namespace vcmetrics

namespace {

using vcmetrics::Counts;
using vcmetrics::SampleCounts;

class CollectVCMetrics : public Algo {
 public:
  class Engine;
  // The raw counts of one shard; the derived fields are not filled in yet.
  struct Result : Algo::Result {
    Counts summary;
    std::vector<SampleCounts> samples;
  };

  CollectVCMetrics(RunContext* context, int argc, char** argv) : Algo(context, argc, argv) {
    static const OptionDescriptor kOptions[] = {
        {"dbsnp", required_argument, 'd', "dbSNP file"},
        {"vcf", required_argument, 'v', "Input VCF file for analysis"},
        {nullptr, 0, 0, nullptr},
    };
    OptionSet options(kOptions);
    // Help returns before the caches are opened and paths_ is set. outputFiles and prepare skip
    // empty paths, and finish does nothing without an open file.
    if (helpMode()) {
      std::fprintf(stderr,
                   "Usage for %s:\n  driver -r reference.fasta [driver_options] \\\n"
                   "         --algo %s [algo_options] --vcf/-v input.vcf \\\n"
                   "         --dbsnp/-d dbsnp.vcf outputPrefix\n\n",
                   name_.c_str(), name_.c_str());
      options.printHelp(stderr, "Options for %s:\n", name_.c_str());
      return;
    }
    const std::string header = metricsHeaderLine(context_, argc, argv);
    FAHandle* reference = context_ ? context_->reference : nullptr;
    int index = 0;
    for (int c; (c = options.parse(argc, argv, &index)) != -1;) {
      if (c != 'd' && c != 'v') throw std::invalid_argument(name_ + ": unknown option");
      std::string& path = c == 'd' ? dbsnpPath_ : vcfPath_;
      path = optarg ? optarg : "";
      declareInput(path);
      if (!checkVcfContigs(reference, path.c_str(), false))
        throw std::invalid_argument(name_ + ": Contigs in vcf " + path + " are not compatible with reference");
    }
    // Exactly one argument must remain after the options: the prefix of both output files.
    if (optind >= argc) throw std::invalid_argument(name_ + ": missing output file");
    if (optind + 1 < argc) throw std::invalid_argument(name_ + ": extra argument after output");
    if (!reference) throw std::invalid_argument(formatError("%s: Missing reference", name_.c_str()));
    // Checked before any file is created, so that a refused run leaves nothing behind.
    if (dbsnpPath_.empty()) throw std::invalid_argument(name_ + ": no reference dbSNP file");
    if (vcfPath_.empty()) throw std::invalid_argument(name_ + ": no vcf file for analysis");
    const std::string prefix = argv[optind];
    const std::string paths[2] = {prefix + ".variant_calling_summary_metrics",
                                  prefix + ".variant_calling_detail_metrics"};
    // Created in prepare, once the run has checked its outputs against its inputs.
    for (int f = 0; f < 2; ++f) {
      if (const int err = outputFileProblem(paths[f]))
        throw std::invalid_argument(name_ + ": cannot open file " + paths[f] + ", " + std::strerror(err));
      paths_[f] = paths[f];
    }
    header_ = header;
    input_.reset(new VCFCache(vcfPath_.c_str(), GenomeIndex::Param()));
    dbsnp_.reset(new VCFCache(dbsnpPath_.c_str(), GenomeIndex::Param()));
    // Every record counts, a telomere record at POS 0 too (and is known when dbSNP has
    // one there).
    input_->keepPositionZero(true);
    dbsnp_->keepPositionZero(true);
    // The header's sample list fixes the number and order of the per-sample counters in the
    // algorithm and its engines.
    VCFHeader h;
    input_->readHeader(h);
    sampleNames_ = h.samples;
  }

  std::vector<std::string> outputFiles() const override {
    std::vector<std::string> out;
    for (const std::string& p : paths_)
      if (!p.empty()) out.push_back(p);
    return out;
  }

  // A file that is already open is skipped, so a second call does not write the header line twice,
  // though it does reset the sample counters.
  void prepare() override {
    if (context_ && context_->mode == kModeHelp) return;
    samples_.assign(sampleNames_.size(), SampleCounts());
    for (int f = 0; f < 2; ++f) {
      if (paths_[f].empty() || files_[f].isOpen()) continue;
      if (!files_[f].open(paths_[f]))
        throw std::invalid_argument(name_ + ": cannot open file " + paths_[f] + ", " + std::strerror(errno));
      std::fprintf(files_[f].stream(), "%s\n", header_.c_str());
    }
  }

  // Takes ownership of the result that endShard allocated and frees it on return. Samples are
  // matched by index, and since these are plain sums the order of the shards does not change the
  // integer totals.
  void merge(const Shard&, Algo::Result* result, int) override {
    std::unique_ptr<Result> r(static_cast<Result*>(result));
    if (!r) return;
    summary_.add(r->summary);
    for (size_t j = 0; j < samples_.size() && j < r->samples.size(); ++j) samples_[j].add(r->samples[j]);
  }

  Algo::Engine* createEngine(RunContext* walkerContext, int) override;

  void finish() override {
    // prepare opens both files or throws, so testing the first is enough.
    if (!files_[0].isOpen()) return;
    summary_.derive();
    for (SampleCounts& s : samples_) s.derive();
    std::fprintf(files_[0].stream(), "%s\n", vcmetrics::summaryTitle().c_str());
    std::fprintf(files_[0].stream(), "%s\n", vcmetrics::summaryRow(summary_).c_str());
    std::fputs("\n", files_[0].stream());
    closeFile(0);
    std::fprintf(files_[1].stream(), "%s\n", vcmetrics::detailTitle().c_str());
    for (size_t j = 0; j < samples_.size(); ++j)
      std::fprintf(files_[1].stream(), "%s\n", vcmetrics::detailRow(sampleNames_[j], samples_[j]).c_str());
    std::fputs("\n", files_[1].stream());
    closeFile(1);
    // Only once both are complete, so that a failed run leaves neither.
    for (MetricTextFile& f : files_) f.commit();
    input_.reset();
    dbsnp_.reset();
  }

  const VCFCache& input() const { return *input_; }
  const VCFCache& dbsnp() const { return *dbsnp_; }
  size_t sampleCount() const { return sampleNames_.size(); }

 private:
  // Buffered output may fail only when it is flushed, so a close error has to stop the run before
  // the commit.
  void closeFile(int f) {
    if (!files_[f].close())
      throw std::runtime_error(formatError("%s: Failed to close file %s: %s\n", name_.c_str(),
                                           files_[f].path().c_str(), std::strerror(errno)));
  }

  std::string vcfPath_, dbsnpPath_;
  Counts summary_;
  std::unique_ptr<VCFCache> input_, dbsnp_;
  // Runs parallel to sampleNames_: entry j holds the counts of the sample with name j.
  std::vector<SampleCounts> samples_;
  std::vector<std::string> sampleNames_;
  // Index 0 is the summary file and 1 the detail file, in paths_ and files_ alike.
  std::string paths_[2], header_;
  MetricTextFile files_[2];
};

// Fetches through its own clones and counts into its own members, so the algorithm's totals are
// touched only in merge.
class CollectVCMetrics::Engine : public Algo::Engine {
 public:
  Engine(RunContext* walkerContext, CollectVCMetrics* algo)
      : Algo::Engine(walkerContext, algo), algo_(algo), input_(algo->input().clone()), dbsnp_(algo->dbsnp().clone()) {}
  // The clones go before their parents, which the algorithm owns.
  ~Engine() override {
    input_.reset();
    dbsnp_.reset();
  }

  // The counters start from zero for each shard, otherwise merge would add earlier shards again.
  // endShard moves samples_ away, so it also has to be sized anew here.
  void beginShard() override {
    Algo::Engine::beginShard();
    input_->setContig(context_->shard.contig);
    dbsnp_->setContig(context_->shard.contig);
    summary_ = Counts();
    samples_.assign(algo_->sampleCount(), SampleCounts());
  }

  void process(Locus from, Locus to) override {
    if (to <= from) return;
    // The contig's last step also counts the records placed past its end.
    const Locus reach = context_->contig ? readsEnd(*context_->contig, to) : to;
    events_.clear();
    input_->fetch(from, reach);
    input_->getEvents(from, reach, events_);
    // The known sites come from the same range as the records, so each record can be compared with
    // the dbSNP entries at its position.
    knownEvents_.clear();
    dbsnp_->fetch(from, reach);
    dbsnp_->getEvents(from, reach, knownEvents_);
    known_.clear();
    // Compared by POS (start + 1), which a telomere record's start of -1 has too.
    for (const VCFCache::Event* q : knownEvents_)
      known_.push_back({static_cast<uint32_t>(q->start + 1), static_cast<uint32_t>(q->end + 1), q->refText(), q->altText()});
    static TimerStats* const timer = getTimerStats("handleRead");
    for (const VCFCache::Event* e : events_) {
      // Counted by the step it starts in; one at POS 0 only comes with the step from 0.
      if (e->start >= 0 && static_cast<Locus>(e->start) < from) continue;
      vcmetrics::RecordView rec{e->refText(), e->altText(), e->filterText(), e->formatText(), e->samplesText()};
      // Has to come before countRecord, which reads the flags to split known from novel.
      vcmetrics::dbsnpFlags(static_cast<uint32_t>(e->start + 1), known_.begin(), known_.end(), rec);
      ScopedTimer t(timer);
      vcmetrics::countRecord(rec, summary_, samples_, scratch_);
    }
  }

  Algo::Result* endShard() override {
    auto* r = new Result;
    r->summary = summary_;
    r->samples = std::move(samples_);
    samples_.clear();
    return r;
  }

 private:
  CollectVCMetrics* algo_;
  std::unique_ptr<VCFCache> input_, dbsnp_;
  Counts summary_;
  std::vector<SampleCounts> samples_;
  // Kept as members so that their capacity is reused from step to step; process clears them before
  // filling.
  std::vector<const VCFCache::Event*> events_, knownEvents_;
  std::vector<vcmetrics::KnownSite> known_;
  vcmetrics::CountScratch scratch_;
};

Algo::Engine* CollectVCMetrics::createEngine(RunContext* walkerContext, int) { return new Engine(walkerContext, this); }

// Constructing this object at program start registers the algorithm under its name; nothing else
// refers to it, hence the attribute.
[[maybe_unused]] TemplateAlgoBuilder<CollectVCMetrics> collectVCMetrics("CollectVCMetrics", "Metrics");

}  // namespace
}  // namespace galvorin
