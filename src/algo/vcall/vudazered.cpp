/*
 * Calls SNPs and indels step by step along a contig, from per-genotype log10 likelihoods. The
 * constructor parses the options and fills a lookup table, which the engines then share by
 * pointer. For a step, process() fetches the reference window and the reads, gathers indel
 * candidates or given sites, piles up bases per sample, position and genotype, then walks the
 * positions and calls callSnp and callIndel. The order matters: candidate collection borrows
 * counts_ and zeroes it, so it has to finish before the SNP pileup. The site methods pass their
 * results on through alleles_, sampleLikelihoods_ and acResult.
 */
#include "algo/vcall/vudazered.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "algo/calling/annotation_context.h"
#include "base/error_catalog.h"
#include "base/logmath.h"
#include "base/options.h"
#include "base/text.h"
#include "base/timers.h"
#include "readdata/bam/merged_bam_header.h"
#include "readdata/bam/mate_pair.h"
#include "readdata/bam/read.h"
#include "readdata/bam/read_cache.h"
#include "readdata/bam/read_clip.h"
#include "readdata/bam/read_filter.h"
#include "readdata/reference/fasta.h"

namespace galvorin {

namespace {

const OptionDescriptor kOptions[] = {
    {"annotation", required_argument, 0, "Annotations to include, or exclude using '!' prefix"},
    {"dbsnp", required_argument, 'd', "dbSNP file"},
    {"var_type", required_argument, 0, "Variant type to call: snp, indel or both (default: snp)"},
    {"call_conf", required_argument, 0, "Call confidence level (default: 30)"},
    {"emit_conf", required_argument, 0, "Emit confidence level (default: 30)"},
    {"emit_mode", required_argument, 0, "Emit mode: variant, confident or all (default: variant)"},
    {"genotype_model", required_argument, 0, "Genotype model: coalescent or multinomial (default: coalescent)"},
    {"min_base_qual", required_argument, 0, "Minimum base quality to consider (default: 17)"},
    {"ploidy", required_argument, 0, "Sample ploidy (default: 2)"},
    {"given", required_argument, 0, "Call only the variants given in a vcf file"},
    {"merge", no_argument, 0, nullptr},
    {"read_flag_mask", required_argument, 0, nullptr},
    {"sample", required_argument, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

// Appends rather than replaces, so a repeated option adds to the list: "a,b" followed by "c" gives
// a, b, c.
void appendList(std::vector<std::string>& list, const char* value) {
  for (const std::string& piece : splitByChar(value, ',')) list.push_back(piece);
}

// The position of a letter here is its base code in the rest of the code: 0 is A, 3 is T. SNP
// alleles are built from kACGT + code, so the order must agree with the codes that index the
// likelihood rows.
const char kACGT[] = "ACGT";

}  // namespace

// ------------------------------------------------------------------ lookup

int GenotypeLookup::genotypeCountFor(int ploidy) {
  // The number of ways to pick p bases from four when order does not count: (p+3)(p+2)(p+1)/6.
  // Ploidy 1 gives 4, ploidy 2 gives 10, ploidy 3 gives 20 and ploidy 4 gives 35.
  const int64_t n = static_cast<int64_t>(ploidy + 3) * (ploidy + 2) * (ploidy + 1) / 6;
  // Rounds up to an even row length, so 35 becomes 36 while 10 stays 10. The padding slot is not
  // filled by init() and stays 0, so it adds nothing when rows are summed and cannot make an empty
  // row look filled.
  return static_cast<int>((n + 1) & ~int64_t(1));
}

// Fills log10 P(observed base or base pair | genotype) for each quality. Single-read rows come
// first, at quality * 4 + base; diploid tables then hold the rows for overlapping mates. It must
// run before an engine is constructed, because the engine copies genotypeCount.
void GenotypeLookup::init(int p, unsigned minQual) {
  static TimerStats* const timer = getTimerStats("init_lookup");
  ScopedTimer t(timer);
  ploidy = p;
  minBaseQual = minQual;
  genotypeCount = genotypeCountFor(p);
  // Genotype allele counts over A, C, G, T in row order.
  std::vector<std::vector<int>> genotypes;
  // The counts are kept in the order GenotypeIndex steps through them, and that order becomes the
  // column order of a row. Code that reads a row by genotype index depends on it.
  for (GenotypeIndex g(3, p);;) {
    genotypes.push_back(g.counts);
    if (!g.next()) break;
  }
  // 256 qualities times 4 bases make 1024 single rows; 256 * 256 quality pairs times 16 base pairs
  // make 1048576 more. With 10 doubles per row the diploid table takes about 84 MB. Other ploidies
  // skip the pair rows but have longer ones: ploidy 64 needs 47906 doubles per row, about 392 MB
  // in all.
  const size_t rows = p == 2 ? 1024 + 1048576 : 1024;
  values_.assign(rows * genotypeCount, 0.0);

  // A fragment-level error comes first for diploid samples only: the template base k
  // differs from the true base j with probability 1e-4, spread evenly.
  double frag[4][4];
  // For other ploidies this is the identity matrix, so the sum over k below reduces to the plain
  // read error.
  for (int j = 0; j < 4; ++j)
    for (int k = 0; k < 4; ++k) frag[j][k] = p == 2 ? (j == k ? 1 - 1e-4 : 1e-4 / 3) : (j == k ? 1.0 : 0.0);
  // read[q][i][k]: chance to read i when the template base is k, at quality q.
  static double read[256][4][4];
  // The read error depends on the quality alone, not on ploidy or minimum quality, so one fill
  // serves later calls of init() too.
  static bool readFilled = false;
  if (!readFilled) {
    for (int q = 0; q < 256; ++q) {
      // Phred scale: quality 20 gives e = 0.01, so a matching base has probability 0.99 and each
      // of the three others 0.0033. Quality 0 gives e = 1, which makes a match impossible.
      const double e = std::pow(10.0, -q / 10.0);
      for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 4; ++k) read[q][i][k] = i == k ? 1 - e : e / 3;
    }
    readFilled = true;
  }
  const double logP = std::log10(static_cast<double>(p));
  // Each chromosome copy is equally likely to be the source of the read, so a genotype's
  // probability is the mean of h over its copies. The sum is weighted by allele count, and
  // subtracting log10 of the ploidy divides by the number of copies. For genotype AC this is (h[A]
  // + h[C]) / 2.
  auto fillRow = [&](double* row, const double h[4], double norm) {
    for (size_t g = 0; g < genotypes.size(); ++g) {
      double s = 0;
      for (int j = 0; j < 4; ++j) s += genotypes[g][j] * h[j];
      row[g] = std::log10(s) - norm;
    }
  };
  for (int q = 0; q < 256; ++q) {
    for (int i = 0; i < 4; ++i) {
      double h[4];
      for (int j = 0; j < 4; ++j) {
        h[j] = 0;
        // Sums over the template base k that the read error acted on, since k itself is not
        // observed.
        for (int k = 0; k < 4; ++k) h[j] += frag[j][k] * read[q][i][k];
      }
      fillRow(values_.data() + static_cast<size_t>(q * 4 + i) * genotypeCount, h, logP);
    }
  }
  // The pair rows exist for ploidy 2 only, so lookups of pairs must stay on the diploid path;
  // process() sees to that.
  if (p != 2) return;
  const double log2 = std::log10(2.0);
  // From here the nesting of the loops sets the layout: row 1024 + ((q1 * 256 + q2) * 4 + b1) * 4
  // + b2. For q1 = 0, q2 = 1, b1 = 2, b2 = 3 that is row 1051. Swapping two loops would change
  // which row a pair lookup finds.
  double* out = values_.data() + 1024 * static_cast<size_t>(genotypeCount);
  for (int q1 = 0; q1 < 256; ++q1) {
    for (int q2 = 0; q2 < 256; ++q2) {
      for (int b1 = 0; b1 < 4; ++b1) {
        for (int b2 = 0; b2 < 4; ++b2, out += genotypeCount) {
          double h[4];
          for (int j = 0; j < 4; ++j) {
            h[j] = 0;
            for (int k = 0; k < 4; ++k) {
              // Quality 0 here means "ignore this mate", not "certainly wrong": its factor is 1.
              // pileupMatePairs() sets a quality below the minimum to 0 for this purpose. With
              // both at 0, h is about 1 for each base and the row about 0, so the pair adds no
              // evidence.
              const double p1 = q1 > 0 ? read[q1][b1][k] : 1.0;
              const double p2 = q2 > 0 ? read[q2][b2][k] : 1.0;
              // Both mates read the same template, so their product is taken inside the sum over
              // k. A fragment error then explains both bases at once, and two agreeing mates count
              // for less than two independent reads would.
              h[j] += frag[j][k] * p1 * p2;
            }
          }
          fillRow(out, h, log2);
        }
      }
    }
  }
}

// ------------------------------------------------------------------ algorithm

Vudazered::Vudazered(RunContext* context, int argc, char** argv)
    : VariantCallAlgo(context, argc > 0 ? argv[0] : "Vudazered") {
  // The setup has three exits: help returns after printing, merge returns once the partial files
  // are handed over, and a normal run goes on to check its inputs and build the model tables. Bad
  // arguments end in std::invalid_argument.
  buildCommandLine(argc, argv);
  OptionSet opts(kOptions);
  if (helpMode()) {
    fprintf(stderr,
            "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n         --algo %s "
            "[algo_options] output.vcf[.gz]\n\n",
            name_.c_str(), name_.c_str());
    opts.printHelp(stderr, "Options for %s:\n", name_.c_str());
    // Leaves before the output path, the HMM and the lookup table are set, so an object made in
    // help mode cannot do any calling.
    return;
  }
  std::vector<std::string> annotationList, sampleList;
  bool merge = false;
  int index = 0;
  for (int c; (c = opts.parse(argc, argv, &index)) != -1;) {
    // An option with a short form comes back as its letter, also when given as --dbsnp. It is
    // handled before the table lookup because index is used only when c is 0.
    if (c == 'd') {
      dbsnpPath = optarg;
      continue;
    }
    if (c != 0) throw std::invalid_argument(name_ + ": unknown option");
    const std::string option = kOptions[index].name;
    const char* v = optarg;
    if (option == "annotation") {
      appendList(annotationList, v);
    } else if (option == "dbsnp") {
      dbsnpPath = v;
    } else if (option == "var_type") {
      // The value is a bit mask: 1 for SNPs, 2 for indels, 3 for both. Later code tests the single
      // bits with &, so a further type would need its own bit.
      if (!strcasecmp(v, "snp")) param.varType = 1;
      else if (!strcasecmp(v, "indel")) param.varType = 2;
      else if (!strcasecmp(v, "both") || !strcasecmp(v, "all")) param.varType = 3;
      else throw std::invalid_argument(name_ + ": unknown variant type " + v);
    } else if (option == "call_conf") {
      callConf = std::strtod(v, nullptr);
    } else if (option == "emit_conf") {
      emitConf = std::strtod(v, nullptr);
    } else if (option == "emit_mode") {
      if (!strcasecmp(v, "variant")) emitMode = kEmitVariant;
      else if (!strcasecmp(v, "confident")) emitMode = kEmitConfident;
      else if (!strcasecmp(v, "all")) emitMode = kEmitAll;
      else throw std::invalid_argument(name_ + ": unknown emit mode " + v);
    } else if (option == "genotype_model") {
      if (!strcasecmp(v, "coalescent")) genotypeModel = 0;
      else if (!strcasecmp(v, "multinomial")) genotypeModel = 1;
      else throw std::invalid_argument(name_ + ": unknown genotype model " + v);
    } else if (option == "min_base_qual") {
      const long q = std::strtol(v, nullptr, 10);
      // The cast turns a negative number into a very large one, so the single comparison rejects
      // both -1 and 256. The limit matches the 256 qualities the lookup table has rows for.
      if (static_cast<unsigned long>(q) > 255) throw std::invalid_argument(name_ + ": invalid min_base_qual " + v);
      param.minBaseQual = static_cast<int>(q);
    } else if (option == "ploidy") {
      const long p = std::strtol(v, nullptr, 10);
      // Above 64 the genotype rows no longer fit any sensible memory.
      if (p < 1 || p > 64) throw std::invalid_argument(name_ + ": invalid ploidy " + v);
      param.ploidy = static_cast<int>(p);
    } else if (option == "given") {
      givenPath = v;
    } else if (option == "merge") {
      merge = true;
    } else if (option == "read_flag_mask") {
      param.readFlagMask = parseReadFlagMask(param.readFlagMask, v, param.lockedFlagBits);
    } else if (option == "sample") {
      appendList(sampleList, v);
    }
  }
  // The first argument that is not an option is the output. What follows it is accepted only with
  // --merge, where it names the partial files.
  if (optind >= argc) throw std::invalid_argument(name_ + ": missing output file");
  if (optind + 1 < argc && !merge) throw std::invalid_argument(name_ + ": extra argument after output");
  outputPath = argv[optind];
  if (merge) {
    // Merging works from the partial files alone, so it is refused when the context is set up to
    // traverse input, and it returns before the reference and bam checks below, which it could not
    // pass.
    if (!context_ || context_->mode != kModeNonTraversal)
      throw std::invalid_argument(name_ + ": --merge must not have input reference or bam files");
    if (optind + 1 >= argc) throw std::invalid_argument(name_ + ": no partial files for merge");
    initMerge(argc - optind - 1, argv + optind + 1);
    return;
  }
  if (!context_ || !context_->reference)
    throw std::invalid_argument(context_ && context_->cache
                                    ? formatError("%s: Missing reference", name_.c_str())
                                    : formatError("%s: Missing reference and bam input", name_.c_str()));
  if (!context_->cache) throw std::invalid_argument(formatError("%s: Missing bam input", name_.c_str()));
  if (param.varType < 1 || param.varType > 3) throw std::invalid_argument(name_ + ": invalid variant type");
  // Set only after the range check, so the base class members see a mask between 1 and 3.
  variantTypes = param.varType;

  if (!givenPath.empty()) {
    given = new VCFCache(givenPath.c_str(), GenomeIndex::Param());
    std::vector<Contig> contigs;
    std::map<std::string, int> indexOf;
    context_->reference->getContigs(contigs, indexOf);
    if (!given->checkContigs(contigs, indexOf, false))
      throw std::invalid_argument(name_ + ": contigs in vcf " + givenPath + " are not compatible with the reference");
  }

  // Narrows the output to the requested samples, in the order they were asked for. With input A,
  // B, C and the list "C,A", samples becomes C, A, sampleToColumn becomes 1, -1, 0 and
  // columnToSample becomes 2, 0. The two maps must stay inverse to each other.
  if (!sampleList.empty()) {
    const std::vector<std::string> inputSamples = samples;
    samples.clear();
    columnToSample.clear();
    // The vector keeps its length, because it is indexed by the input sample number; -1 marks an
    // input sample that has no output column.
    std::fill(sampleToColumn.begin(), sampleToColumn.end(), -1);
    // Problems are collected and reported together, so one run shows all the bad names before the
    // exception is thrown.
    bool errors = false;
    for (const std::string& s : sampleList) {
      if (std::find(samples.begin(), samples.end(), s) != samples.end()) {
        fprintf(stderr, "%s: sample name %s is already specified\n", name_.c_str(), s.c_str());
        errors = true;
        continue;
      }
      const auto it = std::find(inputSamples.begin(), inputSamples.end(), s);
      if (it == inputSamples.end()) {
        fprintf(stderr, "%s: sample name %s is not in input\n", name_.c_str(), s.c_str());
        errors = true;
        continue;
      }
      const int in = static_cast<int>(it - inputSamples.begin());
      sampleToColumn[in] = static_cast<int>(samples.size());
      samples.push_back(s);
      columnToSample.push_back(in);
    }
    if (errors) throw std::invalid_argument(name_ + ": invalid sample list");
  }
  if (!annotationList.empty()) parseAnnotations(annotationList);

  indelHmm = std::make_unique<PairHMM>(PairHMM::indel(45, 10));
  // Needs the final ploidy and minimum quality, so it comes after the options. Changing param
  // later would leave the table out of step with it.
  lookup.init(param.ploidy, static_cast<unsigned>(param.minBaseQual));
}

Vudazered::~Vudazered() = default;

// Engines hold their own pileup and scratch buffers but point to the algorithm's lookup table and
// HMM, so the algorithm must outlive them.
Algo::Engine* Vudazered::createEngine(RunContext* walkerContext, int) { return new Engine(walkerContext, this); }

namespace {
const TemplateAlgoBuilder<Vudazered> kVudazeredBuilder("Vudazered", "Vudazered");
}  // namespace

// ------------------------------------------------------------------ engine

Vudazered::Engine::Engine(RunContext* walkerContext, Vudazered* algo)
    : VariantCallAlgo::Engine(walkerContext, algo), param_(algo->param), vz_(algo), lookup_(&algo->lookup) {
  gc_ = lookup_->genotypeCount;
  // One entry per output column. The vector keeps this size; a sample without data at a site is
  // marked by an empty gl, not by a missing entry.
  sampleLikelihoods_.resize(algo->samples.size());
  for (GenotypeLikelihoods& g : sampleLikelihoods_) g.ploidy = param_.ploidy;
}

Vudazered::Engine::~Engine() = default;

// Prepares room for n positions. The pileup is laid out by sample, then position, then genotype,
// and the stride between samples is capacity_, not n. With capacity 100 and 10 genotypes, position
// 5 of sample 1 starts at 1050.
void Vudazered::Engine::resetPileup(size_t n) {
  const size_t nSamples = sampleLikelihoods_.size();
  if (capacity_ < n) {
    capacity_ = n;
    // A larger capacity moves the start of each sample's block, so the whole buffer is rebuilt.
    // Otherwise only the first n positions per sample are cleared, and what lies beyond them is
    // stale and must not be read.
    pileup_.assign(nSamples * capacity_ * gc_, 0.0);
    counts_.assign(capacity_, PositionCounts());
    return;
  }
  for (size_t s = 0; s < nSamples; ++s)
    std::fill_n(pileup_.begin() + s * capacity_ * gc_, n * gc_, 0.0);
  std::fill_n(counts_.begin(), n, PositionCounts());
}

// Gives the output column of a read, or -1 when it has no read group, its sample number is out of
// range, or its sample was not selected. Callers must test for a negative value before using it as
// an index.
int Vudazered::Engine::outputSample(const Read& r) const {
  if (!r.readGroup) return -1;
  const int in = r.readGroup->sampleIndex;
  if (in < 0 || in >= static_cast<int>(sampleToColumn->size())) return -1;
  return (*sampleToColumn)[in];
}

// Reads refWindow without a bounds check, so x has to lie in [refStart, refEnd). Upper and lower
// case N both count.
bool Vudazered::Engine::refIsN(Locus x) const {
  const char b = refWindow[x - refStart];
  return b == 'N' || b == 'n';
}

// Cuts a read to [from, to) and drops the part that lies beyond its fragment. The result is the
// half-open range [ws, we). It returns false when nothing is left, and ws and we are written in
// that case too, so callers go by the return value.
bool Vudazered::Engine::usableWindow(const Read& r, Locus from, Locus to, Locus& ws, Locus& we) const {
  ws = std::max(from, r.pos);
  we = std::min(to, r.end);
  const int32_t isize = r.isize;
  if (isize != 0 && isize <= 100 && (r.flag & bamflag::kPaired) &&
      !(r.flag & (bamflag::kUnmapped | bamflag::kMateUnmapped)) &&
      ((r.flag & bamflag::kReverse) != 0) != ((r.flag & bamflag::kMateReverse) != 0)) {
    // A short insert: the read runs past its mate's end into adapter sequence.
    const int64_t matePos = r.matePos;
    // Suppose the fragment is 1000 to 1060. A forward read aligned at 1000 to 1100 with isize 60
    // is cut at 1000 + 60 = 1060. Its reverse mate aligned at 960 to 1060 has matePos 1000, so its
    // window starts at 1000 and the 40 bases before it are dropped.
    if (r.flag & bamflag::kReverse) {
      if (matePos + 1 < static_cast<int64_t>(r.end)) ws = std::max<int64_t>(ws, matePos);
    } else if (matePos + isize >= static_cast<int64_t>(r.pos)) {
      we = static_cast<Locus>(std::min<int64_t>(we, static_cast<int64_t>(r.pos) + std::abs(isize)));
    }
  }
  return ws < we;
}

// Adds one table row to one pileup row. The entries are log10 probabilities, so adding them
// multiplies the evidence of separate reads.
void Vudazered::Engine::accumulate(double* dst, const double* src) const {
  // The diploid case has a loop bound known at compile time, which the compiler can unroll; the
  // result is the same as in the general loop.
  if (gc_ == 10) {
    for (int g = 0; g < 10; ++g) dst[g] += src[g];
    return;
  }
  for (int g = 0; g < gc_; ++g) dst[g] += src[g];
}

namespace {

// One aligned or deleted stretch of a read's CIGAR, clipped to a window.
struct Segment {
  Locus refStart, refEnd;  // reference span
  int32_t readStart;       // read offset of refStart (aligned segments)
  bool deletion;
};

// A CIGAR whose read length disagrees with the bases describes no alignment of them.
bool cigarFitsBases(const Read& r) {
  int64_t q = 0;
  for (int i = 0; i < r.nCigar; ++i)
    if (cigarConsumesQuery(r.cigar[i])) q += cigarLen(r.cigar[i]);
  // The offsets derived from the CIGAR index the bases and qualities directly. With a mismatch
  // they could run past the end, so such a read is passed over instead.
  return q == r.length;
}

// The aligned (M, =, X) and deletion segments of a read inside [ws, we), in order.
// A CIGAR whose read length disagrees with the bases gives nothing.
template <typename F>
void forSegments(const Read& r, Locus ws, Locus we, F f) {
  if (!cigarFitsBases(r)) return;
  Locus ref = r.pos;
  int32_t off = 0;
  // Tracks the reference position and the read offset together and stops once the window has been
  // passed. Operations such as insertions, clips and skipped reference only advance the counters
  // and give no segment, so positions under a reference skip get neither depth nor deletions.
  for (int i = 0; i < r.nCigar && ref < we; ++i) {
    const uint32_t op = cigarOp(r.cigar[i]);
    const uint32_t len = cigarLen(r.cigar[i]);
    if (op == CIGAR_MATCH || op == CIGAR_EQUAL || op == CIGAR_DIFF || op == CIGAR_DEL) {
      // Clips the operation to the window and moves the read offset by the same amount. For
      // position 100, CIGAR 5S10M2D10M and window [105, 115), f gets the aligned part [105, 110)
      // at offset 10, the deletion [110, 112), and the aligned part [112, 115) at offset 15.
      const Locus s = std::max(ref, ws), e = std::min<Locus>(ref + len, we);
      if (s < e) f(Segment{s, e, off + static_cast<int32_t>(s - ref), op == CIGAR_DEL});
    }
    if (cigarConsumesQuery(r.cigar[i])) off += static_cast<int32_t>(len);
    if (cigarConsumesRef(r.cigar[i])) ref += len;
  }
}

// A base is worth no more than the placement of its read: base quality 37 in a read of mapping
// quality 20 counts as 20. A read of mapping quality 0 therefore gives no likelihood under any
// minimum above 0.
inline int effectiveQual(const Read& r, int32_t off) {
  return std::min<int>(r.quals[off], r.mapq);
}

}  // namespace

// Adds one read to the likelihood rows of a sample and to the shared position counts. Both are
// indexed by x - from, so the window has to lie inside the current step. counts_ is summed over
// the samples, while the rows are kept per sample.
void Vudazered::Engine::accumulateRead(Read& r, int sample, Locus from, Locus ws, Locus we, bool) {
  const char* bases = r.getBases();
  double* rows = pileup_.data() + static_cast<size_t>(sample) * capacity_ * gc_;
  const unsigned minQ = lookup_->minBaseQual;
  forSegments(r, ws, we, [&](const Segment& seg) {
    for (Locus x = seg.refStart; x < seg.refEnd; ++x) {
      if (refIsN(x)) continue;
      PositionCounts& c = counts_[x - from];
      if (seg.deletion) {
        ++c.deletions;
        continue;
      }
      const int32_t off = seg.readStart + static_cast<int32_t>(x - seg.refStart);
      const uint8_t code = kAcgtCodes.code[static_cast<uint8_t>(bases[off])];
      // A code of 4 or more is no A, C, G or T and has no table row. Such a base, like one below
      // the minimum quality, gives no likelihood but still counts as depth, which weighs against
      // deletions when process() decides whether a site has enough data.
      if (code < 4) {
        const int q = effectiveQual(r, off);
        if (static_cast<unsigned>(q) >= minQ) accumulate(rows + static_cast<size_t>(x - from) * gc_, lookup_->single(q, code));
      }
      ++c.depth;
    }
  });
}

void Vudazered::Engine::pileupReads(const std::list<Read*>& reads, Locus from, Locus to) {
  for (Read* r : reads) {
    const int s = outputSample(*r);
    if (s < 0) continue;
    Locus ws, we;
    if (!usableWindow(*r, from, to, ws, we)) continue;
    accumulateRead(*r, s, from, ws, we, true);
  }
}

// Handles reads whose mates overlap, so that a position seen by both counts as one fragment. The
// list is flat: first mate, second mate, next first mate and so on. The pair rows used here exist
// for ploidy 2 only.
void Vudazered::Engine::pileupMatePairs(const std::list<Read*>& pairs, Locus from, Locus to) {
  const unsigned minQ = lookup_->minBaseQual;
  // Per position of the step: the read offset of the first mate's aligned base there,
  // -1 where it has none.
  std::vector<int32_t> firstOffset;
  for (auto it = pairs.begin(); it != pairs.end(); ++it) {
    Read* r1 = *it;
    // Two iterator steps are made per round; a last read without a partner ends the loop unused.
    if (++it == pairs.end()) break;
    Read* r2 = *it;
    const int s = outputSample(*r1);
    if (s < 0) continue;
    Locus ws1, we1, ws2, we2;
    const bool use1 = usableWindow(*r1, from, to, ws1, we1);
    const bool use2 = usableWindow(*r2, from, to, ws2, we2);
    if (!use1 && !use2) continue;
    // With one usable mate there is no overlap to resolve, so it is added like a single read.
    if (!use1 || !use2) {
      if (use1) accumulateRead(*r1, s, from, ws1, we1, true);
      if (use2) accumulateRead(*r2, s, from, ws2, we2, true);
      continue;
    }
    // The offsets cover the union of both windows. Positions are mapped with x - lo here but with
    // x - from in the pileup, and the two origins must not be mixed up.
    const Locus lo = std::min(ws1, ws2), hi = std::max(we1, we2);
    firstOffset.assign(hi - lo, -1);
    const char* b1 = r1->getBases();
    const char* b2 = r2->getBases();
    double* rows = pileup_.data() + static_cast<size_t>(s) * capacity_ * gc_;
    // The first mate's aligned bases are held back until the second shows whether
    // it covers the same position.
    forSegments(*r1, ws1, we1, [&](const Segment& seg) {
      for (Locus x = seg.refStart; x < seg.refEnd; ++x) {
        if (refIsN(x)) continue;
        if (seg.deletion)
          ++counts_[x - from].deletions;
        else
          firstOffset[x - lo] = seg.readStart + static_cast<int32_t>(x - seg.refStart);
      }
    });
    auto addSingle = [&](Read& r, const char* bases, int32_t off, Locus x) {
      const uint8_t code = kAcgtCodes.code[static_cast<uint8_t>(bases[off])];
      if (code < 4) {
        const int q = effectiveQual(r, off);
        if (static_cast<unsigned>(q) >= minQ) accumulate(rows + static_cast<size_t>(x - from) * gc_, lookup_->single(q, code));
      }
      ++counts_[x - from].depth;
    };
    forSegments(*r2, ws2, we2, [&](const Segment& seg) {
      for (Locus x = seg.refStart; x < seg.refEnd; ++x) {
        if (refIsN(x)) continue;
        if (seg.deletion) {
          ++counts_[x - from].deletions;
          continue;
        }
        const int32_t off2 = seg.readStart + static_cast<int32_t>(x - seg.refStart);
        int32_t& off1 = firstOffset[x - lo];
        // Only the second mate has an aligned base here. If the first mate has a deletion at this
        // position it was counted above, so the site gets one deletion and one depth.
        if (off1 < 0) {
          addSingle(*r2, b2, off2, x);
          continue;
        }
        const uint8_t c1 = kAcgtCodes.code[static_cast<uint8_t>(b1[off1])];
        const uint8_t c2 = kAcgtCodes.code[static_cast<uint8_t>(b2[off2])];
        int q1 = effectiveQual(*r1, off1), q2 = effectiveQual(*r2, off2);
        double* dst = rows + static_cast<size_t>(x - from) * gc_;
        if (c1 < 4 && c2 < 4) {
          // A weak mate is neutralised rather than dropped, so the pair row still applies: with
          // qualities 30 and 10 and a minimum of 17, the lookup uses 30 and 0.
          if (static_cast<unsigned>(q1) < minQ) q1 = 0;
          if (static_cast<unsigned>(q2) < minQ) q2 = 0;
          accumulate(dst, lookup_->pair(q1, q2, c1, c2));
        } else if (c1 < 4) {
          if (static_cast<unsigned>(q1) >= minQ) accumulate(dst, lookup_->single(q1, c1));
        } else if (c2 < 4) {
          if (static_cast<unsigned>(q2) >= minQ) accumulate(dst, lookup_->single(q2, c2));
        }
        // Depth counts reads, not fragments, so an overlap adds 2 even if one or both bases gave
        // no likelihood.
        counts_[x - from].depth += 2;
        // Without this mark the last loop would add the first mate a second time.
        off1 = -1;  // taken
      }
    });
    // What remains belongs to the first mate alone. With mates at [100, 110) and [105, 115), this
    // loop adds 100 to 104, while the pass over the second mate handled 105 to 109 as pairs and
    // 110 to 114 as single bases.
    for (Locus x = lo; x < hi; ++x)
      if (firstOffset[x - lo] >= 0) addSingle(*r1, b1, firstOffset[x - lo], x);
  }
}

// ------------------------------------------------------------------ given sites

namespace {

// Accepts only alleles spelled out in bases, N included. Empty ones, a lone control character and
// '*' are refused, as they give no sequence to score.
bool usableAlt(const Allele& a) {
  if (a.length <= 0) return false;
  if (a.length == 1 && static_cast<unsigned char>(a.bases[0]) < 32) return false;
  if (a.length == 1 && a.bases[0] == '*') return false;
  // strchr also finds the terminating zero of its search string, so a zero byte needs the separate
  // test.
  for (int i = 0; i < a.length; ++i)
    if (!std::strchr("ACGTNacgtn", a.bases[i]) || a.bases[i] == 0) return false;
  return true;
}

// A name in angle brackets becomes a symbolic allele of length 1, not the text between the
// brackets; other text is taken as bases.
Allele textAllele(const char* text, int len) {
  if (len > 2 && text[0] == '<' && text[len - 1] == '>') return Allele(Allele::lookupSymbolic(text, len), 1);
  return Allele(text, len);
}

}  // namespace

// Loads the given records of a step into snpSites, indelSites and refSites, and narrows from and
// to to the span they cover. It returns false when no site is left, and the caller must then skip
// the step, since the range may have become empty or reversed.
bool Vudazered::Engine::loadGivenAlleles(Locus& from, Locus& to) {
  snpSites.clear();
  indelSites.clear();
  refSites.clear();
  givenEvents_.clear();
  given->fetch(from, to);
  given->getEvents(from, to, givenEvents_);
  if (givenEvents_.empty()) return false;
  // Starts as a reversed range, so the first accepted record sets both ends. If no record is
  // accepted, from ends up not below to.
  Locus newFrom = to, newTo = from;
  std::vector<Allele> alts;
  for (const VCFCache::Event* ev : givenEvents_) {
    // The test for a negative start comes before the conversion to Locus, which is meant for valid
    // positions.
    if (ev->start < 0) continue;
    Locus p = static_cast<Locus>(ev->start);
    if (p < from || p >= to) continue;
    const char* filter = ev->filterText();
    // Only records that passed their filters, or have none recorded, are used. process() applies
    // the same test when it counts reference mismatches, so the two must be changed together.
    if (std::strcmp(filter, ".") != 0 && std::strcmp(filter, "PASS") != 0) continue;
    Allele ref = textAllele(ev->refText(), static_cast<int>(std::strlen(ev->refText())));
    alts.clear();
    const char* altText = ev->altText();
    if (std::strcmp(altText, ".") != 0) {
      for (const char* a = altText;;) {
        const char* comma = std::strchr(a, ',');
        const int len = static_cast<int>(comma ? comma - a : std::strlen(a));
        const Allele allele = textAllele(a, len);
        if (usableAlt(allele)) alts.push_back(allele);
        if (!comma) break;
        a = comma + 1;
      }
    }
    int type = 0;
    if (ref.length > 0 && !alts.empty()) {
      // Trailing trim, then leading: an allele pair keeps at least one base each.
      auto trim = [&](bool trailing) {
        if (ref.length < 2) return;
        // c is the number of bases that can go from all alleles at once: it starts at REF length
        // minus one and shrinks with each ALT. REF ATTC with ALT ATC loses TC at the end, leaving
        // AT and A at the same position. REF GA with ALT GT loses the leading G, leaving A and T
        // one position further on.
        int c = ref.length - 1;
        for (const Allele& a : alts) {
          // The alleles share one REF, so a single ALT of one base stops the trimming for all of
          // them.
          if (a.length < 2) return;
          const char refEdge = trailing ? ref.bases[ref.length - 1] : ref.bases[0];
          const char altEdge = trailing ? a.bases[a.length - 1] : a.bases[0];
          if (altEdge != refEdge) return;
          int n = 0;
          const int cap = std::min(a.length - 1, c);
          while (n < cap && (trailing ? a.bases[a.length - 1 - n] == ref.bases[ref.length - 1 - n]
                                      : a.bases[n] == ref.bases[n]))
            ++n;
          c = n;
        }
        if (trailing) {
          ref.length -= c;
          for (Allele& a : alts) a.length -= c;
        } else {
          ref.bases += c;
          ref.length -= c;
          for (Allele& a : alts) a.bases += c, a.length -= c;
          // Only leading bases move the site, so p can change between the two trims and the maps
          // below must be keyed by the new p.
          p += static_cast<Locus>(c);
        }
      };
      trim(true);
      trim(false);
      type = ref.variantType(alts);
    }
    auto empty = [](const auto& m, Locus k) {
      auto it = m.find(k);
      return it == m.end() || it->second.empty();
    };
    // The first record at a position wins: a map entry that already has alleles is not extended by
    // later ones. A record without a usable ALT becomes a reference site only if no other kind of
    // site is there yet.
    if (type == 0) {
      if (empty(refSites, p) && empty(snpSites, p) && empty(indelSites, p))
        refSites[p].emplace_back(ref, Allele());
    } else if (type == kVariantSNP) {
      if ((param_.varType & 1) && empty(snpSites, p)) {
        auto& list = snpSites[p];
        for (const Allele& a : alts) list.emplace_back(ref, a);
      }
    } else if (type & kVariantIndel) {
      if ((param_.varType & 2) && empty(indelSites, p)) {
        auto& list = indelSites[p];
        // The flag 0 marks the candidate as not discovered: its alleles start at p itself and
        // include any shared anchor base. Candidates found in reads start at p + 1, and
        // callIndel() makes up for the difference.
        for (const Allele& a : alts) list.push_back(IndelCandidate{ref, a, 0});
      }
    }
    newFrom = std::min(newFrom, p);
    newTo = std::max(newTo, p + 1);
  }
  from = newFrom;
  to = newTo;
  return !snpSites.empty() || !indelSites.empty() || !refSites.empty();
}

// ------------------------------------------------------------------ step

void Vudazered::Engine::process(Locus from, Locus to) {
  static TimerStats* const fetchRefTimer = getTimerStats("fetch_ref");
  static TimerStats* const fetchDbTimer = getTimerStats("fetch_db");
  static TimerStats* const fetchTimer = getTimerStats("fetch");
  static TimerStats* const overlapTimer = getTimerStats("find_overlaps");
  static TimerStats* const snpTimer = getTimerStats("calc_snp");
  static TimerStats* const variantTimer = getTimerStats("variant");
  static TimerStats* const indelTimer = getTimerStats("calc_indel");
  // Keeps the end of the full step, so it has to be stored before to is narrowed below.
  start = to;
  if (given && !loadGivenAlleles(from, to)) return;
  if (from >= to) return;
  resetPileup(to - from);
  {
    ScopedTimer t(fetchRefTimer);
    // Indel calling needs reference on both sides to build haplotypes and to slide indels through
    // repeats, hence 200 extra bases each way, held at 0 near the contig start. SNPs alone need
    // just the step.
    const Locus ws = (param_.varType & 2) ? (from > 200 ? from - 200 : 0) : from;
    const Locus wend = (param_.varType & 2) ? to + 200 : to;
    refStart = ws;
    refWindow.resize(wend - ws);
    const int n = context_->reference->fetch(context_->shard.contig, ws, wend, refWindow.data());
    if (n < 1) return;
    // At the end of a contig fewer bases may come back than were asked for. The window is cut to
    // what was read, so refEnd is the true limit for each later index into refWindow.
    refWindow.resize(static_cast<size_t>(n));
    refEnd = ws + static_cast<Locus>(n);
    if (given) {
      // Each record is counted by the step its start falls in, as it was loaded.
      for (const VCFCache::Event* ev : givenEvents_) {
        if (ev->start < static_cast<int32_t>(from) || ev->start >= static_cast<int32_t>(to) ||
            static_cast<Locus>(ev->start) >= refEnd)
          continue;
        const char* filter = ev->filterText();
        if (std::strcmp(filter, ".") != 0 && std::strcmp(filter, "PASS") != 0) continue;
        const size_t at = static_cast<size_t>(ev->start) - refStart;
        if (givenRefDiffers(ev->refText(), refWindow.data() + at, refWindow.size() - at)) vz_->countGivenRefMismatch();
      }
    }
    to = std::min(to, refEnd);
    if (from >= to) return;
  }
  dbsnpEvents.clear();
  if (dbsnp) {
    ScopedTimer t(fetchDbTimer);
    dbsnp->fetch(from, to);
    dbsnp->getEvents(from, to, dbsnpEvents);
  }
  std::list<Read*> reads;
  {
    ScopedTimer t(fetchTimer);
    context_->cache->getReads(from, to, param_.readFlagMask, reads);
    // Reads of samples without an output column are dropped early; the depth counts and
    // annotations then reflect the selected samples only.
    reads.remove_if([this](Read* r) { return outputSample(*r) < 0; });
  }
  if (reads.empty() && emitMode != kEmitAll) return;
  if ((param_.varType & 2) && !given) {
    ScopedTimer t(indelTimer);
    // Must come before the pileup: it uses counts_ to tally insertions and deletions and clears it
    // at the end. Run afterwards, it would mix with the SNP depth and then wipe it.
    collectIndelCandidates(reads, from, to);
  }
  const bool snp = (param_.varType & 1) && (!given || !snpSites.empty());
  if (snp) {
    if (param_.ploidy == 2) {
      // Splitting the pairs out changes the list it works on, so a copy is used. The complete list
      // is still needed for the indel calls and the annotations.
      std::list<Read*> single = reads, pairs;
      {
        ScopedTimer t(overlapTimer);
        extractOverlappingMates(single, pairs);
      }
      ScopedTimer t(snpTimer);
      pileupReads(single, from, to);
      pileupMatePairs(pairs, from, to);
    } else {
      ScopedTimer t(snpTimer);
      pileupReads(reads, from, to);
    }
  }
  ScopedTimer t(variantTimer);
  for (Locus p = from; p < to; ++p) {
    // A reference site has no ALT to score, so it is written without likelihoods, and only when
    // all sites are to be emitted.
    if (given && refSites.count(p)) {
      if (emitMode == kEmitAll) {
        alleles_.clear();
        writeBareRecord(p, &reads);
      }
      continue;
    }
    if ((param_.varType & 1) && !refIsN(p)) {
      const PositionCounts& c = counts_[p - from];
      // A SNP needs some depth and at most 5% deletions among the reads. With 96 bases and 4
      // deletions the site passes, as 4 <= 5; with 94 and 6 it does not.
      const bool enough = c.depth >= 1 && c.deletions <= 0.05 * (c.depth + c.deletions);
      if (!given) {
        // When all sites are emitted, callSnp() is entered even without enough data, because it
        // writes the bare record for a position that has no likelihoods.
        if (emitMode == kEmitAll || enough) callSnp(p, from, reads);
      } else {
        auto it = snpSites.find(p);
        if (it != snpSites.end()) {
          if (enough) {
            callSnp(p, from, reads);
          } else if (emitMode == kEmitAll) {
            alleles_.clear();
            for (const auto& pr : it->second) alleles_.push_back(pr.second);
            writeBareRecord(p, &reads);
          }
        }
      }
    }
    if ((param_.varType & 2) && indelSites.count(p)) callIndel(p, from, reads);
  }
}

// Writes a site without genotypes or quality. The caller sets alleles_ beforehand. The likelihoods
// and the allele count result are cleared here, since they may still hold those of the previous
// site.
void Vudazered::Engine::writeBareRecord(Locus p, const std::list<Read*>* reads) {
  const Allele ref(&refWindow[p - refStart], 1);
  for (GenotypeLikelihoods& g : sampleLikelihoods_) g.gl.clear();
  acResult = AlleleCountResult();
  AnnotationContext::annotate(*this, p, &ref, alleles_, sampleLikelihoods_, reads, NAN, nullptr, nullptr);
}

namespace {
// Bases (a <= b) of each diploid genotype index.
struct DiploidBases {
  int a[10], b[10];
  constexpr DiploidBases() : a(), b() {
    // Genotypes are numbered with the larger base outermost: AA 0, AC 1, CC 2, AG 3, CG 4 and so
    // on up to TT 9. diploidIndex() is the inverse, so C and T give 3 * 4 / 2 + 1 = 7.
    for (int k = 0; k < 4; ++k)
      for (int j = 0; j <= k; ++j) a[k * (k + 1) / 2 + j] = j, b[k * (k + 1) / 2 + j] = k;
  }
};
constexpr DiploidBases kDiploid;

inline int diploidIndex(int x, int y) {
  const int a = std::min(x, y), b = std::max(x, y);
  return b * (b + 1) / 2 + a;
}

// Adds a base once, whatever the number of samples that show it. New alleles go to the end, so
// their order follows the samples.
void addAllele(std::vector<Allele>& list, int code) {
  for (const Allele& a : list)
    if (a.bases[0] == kACGT[code]) return;
  list.emplace_back(kACGT + code, 1);
}
}  // namespace

// Works in two passes. The first finds, per sample, the best genotype and collects its
// non-reference bases as ALT alleles; the second picks from each row the genotypes made of those
// alleles only. With given sites the ALT alleles are fixed and the first pass just finds which
// samples have data.
void Vudazered::Engine::callSnp(Locus p, Locus from, const std::list<Read*>& reads) {
  alleles_.clear();
  const int Q = kAcgtCodes.code[static_cast<uint8_t>(refWindow[p - refStart])];
  if (Q > 3) return;
  const size_t nSamples = sampleLikelihoods_.size();
  std::vector<double> maxima(nSamples, NAN);
  std::vector<bool> hasData(nSamples, false);
  bool anyData = false;
  const int P = param_.ploidy;
  if (given) {
    for (const auto& pr : snpSites[p])
      // An N ALT has no genotype row; it cannot be scored.
      if (kAcgtCodes.code[static_cast<uint8_t>(pr.second.bases[0])] < 4) alleles_.push_back(pr.second);
    for (size_t s = 0; s < nSamples; ++s) {
      sampleLikelihoods_[s].gl.clear();
      const double* w = row(static_cast<int>(s), p, from);
      for (int g = 0; g < gc_; ++g) {
        if (w[g] != 0.0) {
          // The best value is not searched for here, because it may belong to a base outside the
          // given alleles. The offset stays 0 and the scaling is done further down.
          maxima[s] = 0.0;
          hasData[s] = anyData = true;
          break;
        }
      }
    }
  } else {
    for (size_t s = 0; s < nSamples; ++s) {
      sampleLikelihoods_[s].gl.clear();
      const double* w = row(static_cast<int>(s), p, from);
      // A row of exact zeros is one that no read was added to, so the sample counts as having no
      // data.
      bool allZero = true;
      for (int g = 0; g < gc_; ++g) allZero = allZero && w[g] == 0.0;
      if (allZero) continue;
      double best;
      if (P == 2) {
        // The search starts at the homozygous reference and moves only to a strictly better
        // genotype, so a tie does not bring in an ALT allele.
        int cand = Q * (Q + 1) / 2 + Q;
        for (int g = 0; g < 10; ++g)
          if (w[g] > w[cand]) cand = g;
        const int a = kDiploid.a[cand], b = kDiploid.b[cand];
        if (a != Q) addAllele(alleles_, a);
        if (b != Q && b != a) addAllele(alleles_, b);
        best = w[cand];
      } else if (P == 1) {
        int cand = Q;
        for (int g = 0; g < 4; ++g)
          if (w[g] > w[cand]) cand = g;
        if (cand != Q) addAllele(alleles_, cand);
        best = w[cand];
      } else {
        // For higher ploidies the base counts are not found from the index by a formula, so the
        // counts of the best genotype are kept along with its index. Index 0 is the starting point
        // here.
        GenotypeIndex gi(3, P);
        std::vector<int> bestCounts = gi.counts;
        int bestIndex = 0;
        do {
          if (w[gi.index] > w[bestIndex]) bestIndex = gi.index, bestCounts = gi.counts;
        } while (gi.next());
        for (int b = 0; b < 4; ++b)
          if (b != Q && bestCounts[b] > 0) addAllele(alleles_, b);
        best = w[bestIndex];
      }
      if (!std::isnan(best)) {
        maxima[s] = best;
        hasData[s] = anyData = true;
      }
    }
  }
  const Allele ref(&refWindow[p - refStart], 1);
  if (!anyData) {
    if (emitMode == kEmitAll) writeBareRecord(p, &reads);
    return;
  }
  // Reached when the best genotype of each sample with data is the reference, or when no given ALT
  // could be scored. That is no variant, so it goes on only in the other emit modes.
  if (alleles_.empty()) {
    if (emitMode == kEmitVariant) return;
    // A placeholder ALT lets the model state how confident the reference call is.
    alleles_.emplace_back(kACGT + (Q == 0 ? 1 : 0), 1);
  }
  const int n = static_cast<int>(alleles_.size());
  // Translates a site's allele number into a base code, with 0 as the reference. This is the link
  // between the site's genotypes and the columns of the lookup rows.
  std::vector<int> codes(static_cast<size_t>(n + 1));
  codes[0] = Q;
  for (int j = 0; j < n; ++j) codes[j + 1] = kAcgtCodes.code[static_cast<uint8_t>(alleles_[j].bases[0])];
  for (size_t s = 0; s < nSamples; ++s) {
    std::vector<double>& gl = sampleLikelihoods_[s].gl;
    gl.clear();
    if (!hasData[s]) continue;
    const double* w = row(static_cast<int>(s), p, from);
    const double M = maxima[s];
    if (P == 2) {
      // The pairs are visited in the same order as the site's genotype numbers. For reference G
      // and ALT A the codes are 2 and 0, so the columns picked are 5, 3 and 0: GG, AG and AA.
      for (int k = 0; k <= n; ++k)
        for (int j = 0; j <= k; ++j) gl.push_back(w[diploidIndex(codes[j], codes[k])] - M);
    } else if (P == 1) {
      for (int j = 0; j <= n; ++j) gl.push_back(w[codes[j]] - M);
    } else {
      GenotypeIndex site(n, P), four(3, P);
      // Each genotype over the site's alleles is rewritten as counts over the four bases. The
      // index of four is valid only after recalc(), as its counts were changed by hand.
      do {
        std::fill(four.counts.begin(), four.counts.end(), 0);
        for (int j = 0; j <= n; ++j) four.counts[codes[j]] += site.counts[j];
        four.recalc();
        gl.push_back(w[four.index] - M);
      } while (site.next());
    }
    // For discovered sites the best genotype uses alleles that are in the list, so the largest
    // entry is 0 already after subtracting M. For given sites that does not hold, and the maximum
    // is taken over the listed genotypes.
    const double u = given ? *std::max_element(gl.begin(), gl.end()) : 0.0;
    // Rounds to whole Phred units but stays in log10: -1.234 becomes 12 and then -1.2.
    for (double& x : gl) x = std::round((x - u) * -10) * -0.1;
  }
  double qual = NAN;
  if (calcAlleleCounts(ref, alleles_, sampleLikelihoods_, &qual, emitMode, callConf, emitConf, genotypeModel, true))
    AnnotationContext::annotate(*this, p, &ref, alleles_, sampleLikelihoods_, &reads, qual, nullptr, nullptr);
}

// ------------------------------------------------------------------ indels

namespace {

// Bytewise over the shorter length, the shorter first on a tie.
int compareBases(const char* a, int32_t na, const char* b, int32_t nb) {
  const int c = std::memcmp(a, b, static_cast<size_t>(std::min(na, nb)));
  if (c != 0) return c;
  return na < nb ? -1 : na > nb ? 1 : 0;
}

// Compares by content, so the same insertion seen in different reads is one key. The pointers lead
// into the reference window and the reads' bases, which must stay in place while the keys are
// used. Insertions have an empty ref and sort before all deletions, and the prefix search in
// collectIndelCandidates() relies on that.
struct IndelKey {
  const char* ref;
  int32_t refLength;
  const char* alt;
  int32_t altLength;
  bool operator<(const IndelKey& o) const {
    const int c = compareBases(ref, refLength, o.ref, o.refLength);
    if (c != 0) return c < 0;
    return compareBases(alt, altLength, o.alt, o.altLength) < 0;
  }
};

// Lower-case letters and N fail. An empty string passes, which is needed because an insertion has
// no ref bases and a deletion no alt bases.
bool onlyACGT(const char* b, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    if (b[i] != 'A' && b[i] != 'C' && b[i] != 'G' && b[i] != 'T') return false;
  return true;
}

// One insertion or deletion of a read's CIGAR: x is its first reference position (for
// an insertion the base after the inserted ones), [x, end) the deleted span.
struct IndelEvent {
  bool insertion;
  Locus x, end;
  int32_t readOffset, readLength;
  bool nextIsDeletion;
};

// The read's insertions and deletions that count inside its usable window [ws, we):
// past the step start and the window start, up to the step end (the first beyond it
// ends the walk). An insertion right at the window end counts: the usable part may
// stop inside it. A CIGAR whose read length disagrees with the bases gives nothing.
template <typename F>
void forIndelEvents(const Read& r, Locus from, Locus to, Locus ws, Locus we, F f) {
  if (!cigarFitsBases(r)) return;
  Locus ref = r.pos;
  int32_t off = 0;
  // An event at ref is anchored on the base before it, so ref may equal to: its anchor is then the
  // last position of the step. The test ref > from keeps the anchor from falling before the step.
  for (int i = 0; i < r.nCigar && ref <= we && ref <= to; ++i) {
    const uint32_t op = cigarOp(r.cigar[i]);
    const uint32_t len = cigarLen(r.cigar[i]);
    // A zero-length insertion or deletion is no event.
    if (len > 0 && (op == CIGAR_INS || (op == CIGAR_DEL && ref < we)) && ref > from && ref > ws) {
      const bool nextDel = i + 1 < r.nCigar && cigarOp(r.cigar[i + 1]) == CIGAR_DEL && cigarLen(r.cigar[i + 1]) > 0;
      if (op == CIGAR_INS)
        f(IndelEvent{true, ref, ref, off, static_cast<int32_t>(len), nextDel});
      else
        f(IndelEvent{false, ref, std::min<Locus>(ref + len, we), off, 0, nextDel});
    }
    if (cigarConsumesQuery(r.cigar[i])) off += static_cast<int32_t>(len);
    if (cigarConsumesRef(r.cigar[i])) ref += len;
  }
}

// The soft-clip lengths at the two ends of a read, hard clips passed over.
struct ClippedEnds {
  int32_t leading = 0, trailing = 0;
};

ClippedEnds clippedEnds(const Read& r) {
  ClippedEnds out;
  int first = 0, last = r.nCigar - 1;
  while (first < r.nCigar && cigarOp(r.cigar[first]) == CIGAR_HARD_CLIP) ++first;
  while (last >= 0 && cigarOp(r.cigar[last]) == CIGAR_HARD_CLIP) --last;
  // Fewer than two operations are left inside the hard clips, so there is no alignment for a soft
  // clip to sit beside. For 10H5S90M the result is 5 leading and 0 trailing.
  if (first >= last) return out;
  if (cigarOp(r.cigar[first]) == CIGAR_SOFT_CLIP) out.leading = static_cast<int32_t>(cigarLen(r.cigar[first]));
  if (cigarOp(r.cigar[last]) == CIGAR_SOFT_CLIP) out.trailing = static_cast<int32_t>(cigarLen(r.cigar[last]));
  return out;
}

// The reference window of a step: bases [start, end).
struct RefView {
  const char* bases;
  Locus start, end;
};

// Clipped bases below this count say too little to be told from a chance match.
constexpr int32_t kMinClipSupport = 5;
// The longest deletion whose far end a leading clip is matched against.
constexpr Locus kMaxClipAnchorDistance = 60;

// Whether `clip` (n bases) reads on from x along the allele's haplotype: the inserted
// bases then the reference from x, or the reference after the deleted bases. Every
// base must agree and the haplotype must be in the window for the whole clip.
bool clipSpellsAfter(const RefView& w, Locus x, const IndelKey& key, const char* clip, int32_t n) {
  // For an insertion of TT at 100 and the clip TTACG, the first two bases are held against TT and
  // ACG against the reference from 100. For a deletion of [100, 103) the whole clip is held
  // against the reference from 103.
  int64_t at = static_cast<int64_t>(x) + key.refLength;
  int32_t i = 0;
  for (; i < n && i < key.altLength; ++i)
    if (clip[i] != key.alt[i]) return false;
  if (at + (n - i) > static_cast<int64_t>(w.end)) return false;
  for (; i < n; ++i, ++at)
    if (clip[i] != w.bases[at - w.start]) return false;
  return true;
}

// Whether `clip` (n bases) ends where the allele at x ends on its haplotype, reading
// backwards: the inserted bases then the reference before x, or the reference before x
// for a deletion [x, x + REF length).
bool clipSpellsBefore(const RefView& w, Locus x, const IndelKey& key, const char* clip, int32_t n) {
  int32_t i = 0;
  for (; i < n && i < key.altLength; ++i)
    if (clip[n - 1 - i] != key.alt[key.altLength - 1 - i]) return false;
  int64_t at = static_cast<int64_t>(x) - 1;
  // The leftmost reference base needed must still be in the window; a clip that reaches further is
  // refused rather than judged on a part of it.
  if (at - (n - i) + 1 < static_cast<int64_t>(w.start)) return false;
  for (; i < n; ++i, --at)
    if (clip[n - 1 - i] != w.bases[at - w.start]) return false;
  return true;
}

}  // namespace

// A read shows an indel in its CIGAR only when its alignment runs past the indel's
// whole ambiguous span (an indel in a tandem repeat can sit anywhere in the repeat) by
// enough bases on each side: with fewer, the aligner clips the read or aligns it
// through the repeat without the indel, and such a read says nothing against it. The
// flank is the indel's length plus one, about where gap open and extension cost more
// than a clip.
Vudazered::Engine::IndelSpan Vudazered::Engine::insertionSpan(Locus x, const char* ins, int32_t len) const {
  if (len <= 0) return IndelSpan{{x > 0 ? x - 1 : 0, x + 1}};  // a 0I element shows nothing
  // Example: an A inserted at 100 into a run of A over 98 to 101 can slide left to 98 and right to
  // 102. With a flank of 2 a read must cover [96, 104) to count against it. kMaxSlide limits the
  // walk in long repeats.
  const char* ref = refWindow.data();
  const int64_t lo = refStart, hi = refEnd;
  int64_t left = x, right = x;
  // Slid left, the inserted bases read backwards from their end; slid right, forwards.
  for (int32_t j = 0; left - 1 >= lo && x - left < kMaxSlide && ref[left - 1 - lo] == ins[len - 1 - j % len]; ++j)
    --left;
  for (int32_t j = 0; right < hi && right - x < kMaxSlide && ref[right - lo] == ins[j % len]; ++j) ++right;
  const int64_t flank = len + 1;
  return IndelSpan{{static_cast<Locus>(std::max<int64_t>(left - flank, 0)), static_cast<Locus>(right + flank)}};
}

Vudazered::Engine::IndelSpan Vudazered::Engine::deletionSpan(Locus x, Locus end) const {
  if (end <= x) return IndelSpan{{x > 0 ? x - 1 : 0, x + 1}};
  const char* ref = refWindow.data();
  const int64_t lo = refStart, hi = refEnd;
  // A deletion can move one base to the left when the base before it equals its own last base, and
  // likewise to the right, since the remaining sequence is then the same. For the A at 100 in a
  // run over 98 to 101 this again gives [96, 104).
  int64_t left = x, right = end;
  while (left - 1 >= lo && ref[left - 1 - lo] == ref[left - 1 + (end - x) - lo] && x - left < kMaxSlide) --left;
  while (right < hi && ref[right - lo] == ref[right - (end - x) - lo] && right - end < kMaxSlide) ++right;
  const int64_t flank = static_cast<int64_t>(end - x) + 1;
  return IndelSpan{{static_cast<Locus>(std::max<int64_t>(left - flank, 0)), static_cast<Locus>(right + flank)}};
}

// Finds indel candidates in the reads. Each sample gets four passes: count the events per anchor
// and the span needed to judge them, count the reads that can judge them, collect alleles where
// events are frequent enough, and add reads whose clipped ends spell one of these alleles. The
// anchors, shared by all samples, are filtered last.
void Vudazered::Engine::collectIndelCandidates(const std::list<Read*>& reads, Locus from, Locus to) {
  indelSites.clear();
  const size_t n = to - from;
  // The scratch only grows and is not cleared here. It is expected to be zero on entry, which the
  // reset at the end of each sample's round provides.
  if (indelScratch_.size() < n) indelScratch_.resize(n);
  if (indelSpan_.size() < n) indelSpan_.resize(n);
  // Per anchor: the alleles with their supporting reads.
  std::map<Locus, std::map<IndelKey, int>> anchors;
  const unsigned minQ = static_cast<unsigned>(param_.minBaseQual);
  constexpr Locus kOpenEnd = std::numeric_limits<Locus>::max();
  for (size_t s = 0; s < columnToSample->size(); ++s) {
    const int input = (*columnToSample)[s];
    auto takes = [&](const Read& r) {
      return r.readGroup && r.readGroup->sampleIndex == input && static_cast<unsigned>(r.mapq) >= minQ;
    };
    // The indels at each anchor first, with the reference span a read must cover to
    // show them; then the reads that do cover it (or show one of them) at every anchor.
    std::fill_n(indelSpan_.begin(), n, std::pair<Locus, Locus>(kOpenEnd, 0));
    for (Read* r : reads) {
      if (!takes(*r)) continue;
      Locus ws, we;
      if (!usableWindow(*r, from, kOpenEnd, ws, we)) continue;
      const char* bases = r->getBases();
      forIndelEvents(*r, from, to, ws, we, [&](const IndelEvent& ev) {
        // The anchor is the base before the event. In this scratch, second counts the events at an
        // anchor and first the reads able to show one.
        ++indelScratch_[ev.x - 1 - from].second;
        const IndelSpan span = ev.insertion ? insertionSpan(ev.x, bases + ev.readOffset, ev.readLength)
                                            : deletionSpan(ev.x, ev.end);
        // Several indels at one anchor widen the span to cover them all, so a read must pass the
        // widest of them to count as evidence against.
        auto& need = indelSpan_[ev.x - 1 - from];
        need.first = std::min(need.first, span.need.first);
        need.second = std::max(need.second, span.need.second);
      });
    }
    std::vector<Locus> shown;
    const RefView view{refWindow.data(), refStart, refEnd};
    for (Read* r : reads) {
      if (!takes(*r)) continue;
      Locus ws, we;
      if (!usableWindow(*r, from, kOpenEnd, ws, we)) continue;
      shown.clear();
      forIndelEvents(*r, from, to, ws, we, [&](const IndelEvent& ev) { shown.push_back(ev.x - 1); });
      // Whether it covers a span is a matter of the whole read, also before the step.
      Locus rs, re;
      usableWindow(*r, r->pos, kOpenEnd, rs, re);
      for (Locus x = ws; x < std::min(we, to); ++x) {
        auto& tally = indelScratch_[x - from];
        if (tally.second == 0) continue;
        const auto& need = indelSpan_[x - from];
        // A read that shows an indel is counted even if it does not cover the whole span;
        // otherwise an anchor could have more events than reads.
        if ((rs <= need.first && re >= need.second) || std::find(shown.begin(), shown.end(), x) != shown.end())
          ++tally.first;
      }
    }
    for (Read* r : reads) {
      if (!takes(*r)) continue;
      Locus ws, we;
      if (!usableWindow(*r, from, kOpenEnd, ws, we)) continue;
      const char* bases = r->getBases();
      forIndelEvents(*r, from, to, ws, we, [&](const IndelEvent& ev) {
        const Locus anchor = ev.x - 1;
        PositionCounts& c = counts_[anchor - from];
        if (ev.insertion)
          ++c.depth;  // insertions here
        else
          ++c.deletions;
        const auto& tally = indelScratch_[anchor - from];
        // Events must make up at least a quarter of the reads able to show them: with 8 such reads
        // one event is too few, since 2 > 1, and two are enough. The event was already added to
        // counts_ above, so it still counts towards the site filter.
        if (tally.first * 0.25 > tally.second) return;
        std::map<IndelKey, int>& alleles = anchors[anchor];
        if (ev.insertion) {
          if (ev.nextIsDeletion) return;
          const IndelKey key{refWindow.data() + (ev.x - refStart), 0, bases + ev.readOffset, ev.readLength};
          // w is the support to store under this read's own key. If AC meets a known ACGT, it adds
          // one to ACGT and w drops to 0. If ACGT meets a known AC with 2 reads, it takes them
          // over, AC is erased and w becomes 3.
          int w = 1;
          if (ev.x == we) {
            // The usable part stops at the insertion: it may show only a prefix of the
            // inserted bases, so it supports the longer alleles it agrees with.
            for (auto it = alleles.begin(); it != alleles.end() && it->first.refLength == 0;) {
              const IndelKey& old = it->first;
              if (old.altLength >= key.altLength && !std::memcmp(old.alt, key.alt, key.altLength)) {
                ++it->second;
                w = 0;
                ++it;
              } else if (old.altLength < key.altLength && !std::memcmp(old.alt, key.alt, old.altLength)) {
                w += it->second;
                alleles.erase(it);
                // The erased iterator can no longer be advanced, so the search has to end here.
                break;
              } else {
                ++it;
              }
            }
          }
          if (w > 0) alleles[key] += w;
          return;
        }
        // A deletion reaching past the reference window cannot be edited into it.
        if (ev.end > refEnd) return;
        const IndelKey key{refWindow.data() + (ev.x - refStart), static_cast<int32_t>(ev.end - ev.x), "", 0};
        alleles[key] += 1;
      });
    }
    // A read that the aligner clipped where it runs into an indel still carries the
    // indel in its clipped bases: it supports an allele already seen at that anchor in
    // other reads of the sample when the clip spells the allele's haplotype.
    for (Read* r : reads) {
      if (!takes(*r) || r->nCigar < 2 || !cigarFitsBases(*r)) continue;
      Locus ws, we;
      if (!usableWindow(*r, from, kOpenEnd, ws, we)) continue;
      const ClippedEnds clips = clippedEnds(*r);
      const char* bases = r->getBases();
      auto support = [&](Locus anchor, const IndelKey& key, bool insertion) {
        ++anchors[anchor][key];
        PositionCounts& c = counts_[anchor - from];
        if (insertion)
          ++c.depth;
        else
          ++c.deletions;
      };
      // Clipped reads may only back an anchor that already has alleles and passes the same quarter
      // rule in this sample. Testing with count() first avoids creating empty anchors.
      auto shares = [&](Locus anchor) {
        if (anchor < from || anchor >= to || !anchors.count(anchor)) return false;
        const auto& tally = indelScratch_[anchor - from];
        return tally.second > 0 && tally.first * 0.25 <= tally.second;
      };
      // The clip has to start right where the alignment ends, and the read must not have been cut
      // before that point, or the clip could be sequence from beyond the fragment. The first
      // allele that fits gets the support, so a clip counts once.
      if (clips.trailing >= kMinClipSupport && we == r->end && shares(r->end - 1)) {
        const char* clip = bases + (r->length - clips.trailing);
        for (const auto& [key, count] : anchors[r->end - 1])
          if (clipSpellsAfter(view, r->end, key, clip, clips.trailing)) {
            support(r->end - 1, key, key.refLength == 0);
            break;
          }
      }
      if (clips.leading >= kMinClipSupport && ws == r->pos && r->pos > from) {
        // The clip ends where the read's alignment starts: right after an insertion
        // anchored before it, or a deletion ending there.
        const char* clip = bases;
        bool done = false;
        for (auto it = anchors.lower_bound(r->pos > kMaxClipAnchorDistance ? r->pos - kMaxClipAnchorDistance : 0);
             it != anchors.end() && it->first < r->pos && !done; ++it) {
          if (!shares(it->first)) continue;
          for (const auto& [key, count] : it->second) {
            const Locus x = it->first + 1;
            // The allele must end where the alignment begins. With the read at 1000, a deletion of
            // 12 anchored at 987 starts at 988 and fits, as 988 + 12 = 1000; an insertion fits
            // only when x itself is 1000.
            if (x + static_cast<Locus>(key.refLength) != r->pos) continue;
            if (clipSpellsBefore(view, x, key, clip, clips.leading)) {
              support(it->first, key, key.refLength == 0);
              done = true;
              break;
            }
          }
        }
      }
    }
    // Clears the tallies for the next sample, and after the last one for the next step.
    std::fill_n(indelScratch_.begin(), n, std::pair<int32_t, int32_t>(0, 0));
  }
  for (const auto& [k, alleles] : anchors) {
    const PositionCounts& c = counts_[k - from];
    // A site needs at least 5 insertions or 5 deletions over all samples, and room for haplotypes:
    // more than 79 bases from the contig start and 80 or more from the end of the window.
    if (!(c.deletions > 4 || c.depth > 4) || k <= 79 || static_cast<int64_t>(k) >= static_cast<int64_t>(refEnd) - 80)
      continue;
    // Each allele needs 5 supporting reads of its own, so a busy site may still yield none.
    // Alleles with other letters than A, C, G and T are left out.
    for (const auto& [key, support] : alleles) {
      if (support <= 4 || !onlyACGT(key.ref, key.refLength) || !onlyACGT(key.alt, key.altLength)) continue;
      indelSites[k].push_back(
          IndelCandidate{Allele(key.ref, key.refLength), Allele(key.alt, key.altLength), IndelCandidate::kDiscovered});
    }
  }
  // Hands counts_ back empty to the SNP pileup, which starts counting from zero.
  std::fill_n(counts_.begin(), n, PositionCounts());
}

// Builds one haplotype per candidate by editing the reference window, scores the reads over the
// anchor against slices of them with the pair HMM, and turns the scores into genotype likelihoods.
// Alleles stay whole haplotypes until the call is made and are cut to REF and ALT form only for
// the output.
void Vudazered::Engine::callIndel(Locus p, Locus from, const std::list<Read*>& reads) {
  static TimerStats* const hmmTimer = getTimerStats("pairhmm");
  const std::vector<IndelCandidate>& cands = indelSites[p];
  if (cands.empty()) return;
  const int H = static_cast<int>(cands.size());
  const int64_t W = static_cast<int64_t>(refEnd) - refStart;
  int64_t D = 0;
  int64_t longestDeletion = 0;
  size_t total = 0;
  for (const IndelCandidate& c : cands) {
    const int64_t d = static_cast<int64_t>(c.alt.length) - c.ref.length;
    // Keeps the sign of the largest length change: with changes of +2 and -5, D is -5.
    // longestDeletion is held as a positive length, here 5, and stays 0 when there are only
    // insertions.
    if (std::llabs(d) > std::llabs(D)) D = d;
    longestDeletion = std::max(longestDeletion, -d);
    const int64_t e = static_cast<int64_t>(p) + (c.discovered() ? 1 : 0);
    if (e + c.ref.length > static_cast<int64_t>(refEnd)) return;
    total += static_cast<size_t>(W + d);
  }
  // Sized in full before any pointer into it is taken, because the haplotype alleles point into
  // this buffer and growing it later would leave them dangling.
  haplotypeBuffer_.resize(std::max<size_t>(total, 1));
  struct Hap {
    Allele allele;
    int32_t d;
  };
  std::vector<Hap> haps;
  haps.reserve(static_cast<size_t>(H));
  char* out = haplotypeBuffer_.data();
  for (const IndelCandidate& c : cands) {
    // e is the offset where the edit starts, one past p for a discovered candidate, whose alleles
    // lack the anchor base. A 3-base deletion found at p = 1000 keeps the reference up to 1000,
    // skips 1001 to 1003 and goes on from 1004, giving a haplotype of length W - 3.
    const int64_t e = static_cast<int64_t>(p) + (c.discovered() ? 1 : 0) - refStart;
    char* h = out;
    out = std::copy(refWindow.data(), refWindow.data() + e, out);
    out = std::copy(c.alt.bases, c.alt.bases + c.alt.length, out);
    out = std::copy(refWindow.data() + e + c.ref.length, refWindow.data() + W, out);
    haps.push_back(Hap{Allele(h, static_cast<int32_t>(out - h)), c.alt.length - c.ref.length});
  }
  // Discovered alleles get an order that depends on their sequence only. Given ones keep the order
  // of their records. The length change travels along in Hap, so it still belongs to its allele
  // after the sort.
  if (!given)
    std::stable_sort(haps.begin(), haps.end(), [](const Hap& a, const Hap& b) {
      return compareBases(a.allele.bases, a.allele.length, b.allele.bases, b.allele.length) < 0;
    });
  alleles_.clear();
  haplotypeDiff_.clear();
  for (const Hap& h : haps) {
    alleles_.push_back(h.allele);
    haplotypeDiff_.push_back(h.d);
  }

  // Reads over the anchor, each scored against short slices around its clip.
  readClips_.clear();
  readLikelihoods_.clear();
  const size_t cols = static_cast<size_t>(H) + 1;
  const int64_t lo = std::max<int64_t>(p < 200 ? 0 : static_cast<int64_t>(p) - 200, refStart);
  const int64_t hi = std::min<int64_t>(static_cast<int64_t>(p) + 201, refEnd);
  constexpr Locus kOpenEnd = std::numeric_limits<Locus>::max();
  std::vector<ReadClip> one(1);
  std::vector<Allele> slices(cols);
  for (Read* r : reads) {
    if (!(r->pos <= p && p < r->end) || static_cast<unsigned>(r->mapq) < static_cast<unsigned>(param_.minBaseQual))
      continue;
    Locus ws, we;
    if (!usableWindow(*r, from, kOpenEnd, ws, we) || p < ws || p >= we) continue;
    ReadClip record;
    record.read = r;
    record.soff = 0;
    record.eoff = r->length;
    record.sloc = ws;
    record.eloc = we;
    readClips_.push_back(record);
    // One row of reference plus H scores per entry of readClips_. The two vectors must grow
    // together, since row u belongs to clip u. A row left at zero rates all alleles alike.
    readLikelihoods_.resize(readLikelihoods_.size() + cols, 0.0);
    ReadClip clip;
    if (!makeClip(*r, static_cast<Locus>(lo + 4), static_cast<Locus>(hi - 3), p, static_cast<int>(D), 20, clip))
      continue;  // an unclipped read adds nothing to any genotype, yet its sample has a vector
    readClips_.back() = clip;
    int64_t s = std::max<int64_t>(clip.sloc < 3 ? 0 : static_cast<int64_t>(clip.sloc) - 3, lo);
    int64_t t = std::min<int64_t>(static_cast<int64_t>(clip.eloc) + 3, hi);
    const int64_t b = clip.eoff - clip.soff;
    if (t < s + b + 2) t = s + b;
    // Slices end early enough to stay inside the shortest haplotype: only a deletion
    // makes one shorter than the window. An insertion haplotype is longer, and a read
    // that carries the insertion reaches further into it than its reference locus says,
    // so cutting the slices by an insertion's length cuts such reads short.
    const int64_t len = std::min<int64_t>(hi - 1 - longestDeletion, t) - s - 1;
    // A read that leaves no slice to score cannot be weighed against the others: the
    // whole site is dropped rather than genotyped on a subset of its reads.
    if (len <= 0) return;
    slices[0] = Allele(refWindow.data() + (s - refStart), static_cast<int32_t>(len));
    slices[0].refMark = 1;
    // One offset serves all haplotypes, because each starts at refStart and equals the reference
    // up to its edit. Equal slice lengths keep the scores comparable.
    for (int k = 0; k < H; ++k) slices[k + 1] = Allele(alleles_[k].bases + (s - refStart), static_cast<int32_t>(len));
    one[0] = clip;
    ScopedTimer timer(hmmTimer);
    // The result goes into the row just added at the end. Its address is taken after the resize,
    // which may have moved the buffer.
    computeReadLikelihoods(*vz_->indelHmm, one, slices, readLikelihoods_.data() + readLikelihoods_.size() - cols, 0, 1,
                           0);
  }

  // Genotype likelihoods per sample over the alleles 0 (reference) to H.
  const int P = param_.ploidy;
  bool anyVector = false;
  for (GenotypeLikelihoods& g : sampleLikelihoods_) g.gl.clear();
  std::vector<std::vector<const double*>> rowsOf(sampleLikelihoods_.size());
  for (size_t u = 0; u < readClips_.size(); ++u) {
    const double* row = readLikelihoods_.data() + u * cols;
    // A row starting with NaN has no usable score, so the read is left out of the genotypes,
    // though its clip and row remain and the numbering holds.
    if (std::isnan(row[0])) continue;
    const int s = outputSample(*readClips_[u].read);
    if (s >= 0 && static_cast<size_t>(s) < rowsOf.size()) rowsOf[s].push_back(row);
  }
  for (size_t s = 0; s < sampleLikelihoods_.size(); ++s) {
    if (rowsOf[s].empty()) continue;
    std::vector<double>& gl = sampleLikelihoods_[s].gl;
    siteGenotypeLikelihoods(rowsOf[s], H + 1, P, true, gl);
    const double M = *std::max_element(gl.begin(), gl.end());
    for (double& x : gl) x = std::round((x - M) * -10) * -0.1;
    anyVector = true;
  }

  // Alleles cut to the anchor base and the longest deletion.
  auto cut = [&](bool keptOnly) {
    int32_t m = 0;
    for (size_t k = 0; k < alleles_.size(); ++k)
      if (!keptOnly || alleles_[k].length != 0) m = std::min(m, haplotypeDiff_[k]);
    for (size_t k = 0; k < alleles_.size(); ++k) {
      // An allele of length 0 carries no sequence and is not cut. With keptOnly it also has no say
      // in how long REF must be.
      if (alleles_[k].length == 0) continue;
      alleles_[k].bases += p - refStart;
      alleles_[k].length = haplotypeDiff_[k] + 1 - m;
      haplotypeDiff_[k] = 0;
    }
    return Allele(refWindow.data() + (p - refStart), 1 - m);
  };
  if (anyVector) {
    // During the call the alleles are still full haplotypes, so the matching reference allele is
    // the whole window and not the base at p. The cut follows once it is known which alleles
    // remain.
    const Allele window(refWindow.data(), static_cast<int32_t>(W));
    double qual = NAN;
    const int r = calcAlleleCounts(window, alleles_, sampleLikelihoods_, &qual, emitMode, callConf, emitConf,
                                   genotypeModel, false);
    if (r == 0) return;
    const Allele ref = cut(r > 0);
    AnnotationContext::annotate(*this, p, &ref, alleles_, sampleLikelihoods_, &reads, qual, &readClips_,
                                readLikelihoods_.data());
    return;
  }
  // No sample had a usable read. A given site is still written when all sites are wanted, without
  // quality or likelihoods, unless a SNP is listed at the same position.
  if (emitMode == kEmitAll && given && !snpSites.count(p)) {
    const Allele ref = cut(false);
    acResult = AlleleCountResult();
    AnnotationContext::annotate(*this, p, &ref, alleles_, sampleLikelihoods_, &reads, NAN, nullptr, nullptr);
  }
}

}  // namespace galvorin
