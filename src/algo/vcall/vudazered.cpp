#include "algo/vcall/vudazered.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "algo/annotation_context.h"
#include "base/error_catalog.h"
#include "base/options.h"
#include "base/text.h"
#include "base/timers.h"
#include "readdata/bam/merged_bam_header.h"
#include "readdata/bam/mate_pair.h"
#include "readdata/bam/read.h"
#include "readdata/bam/read_cache.h"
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

void appendList(std::vector<std::string>& list, const char* value) {
  for (const std::string& piece : splitByChar(value, ',')) list.push_back(piece);
}

const char kACGT[] = "ACGT";

}  // namespace

// ------------------------------------------------------------------ lookup

int GenotypeLookup::genotypeCountFor(int ploidy) {
  const int64_t n = static_cast<int64_t>(ploidy + 3) * (ploidy + 2) * (ploidy + 1) / 6;
  return static_cast<int>((n + 1) & ~int64_t(1));
}

void GenotypeLookup::init(int p, unsigned minQual) {
  static TimerStats* const timer = getTimerStats("init_lookup");
  ScopedTimer t(timer);
  ploidy = p;
  minBaseQual = minQual;
  genotypeCount = genotypeCountFor(p);
  // Genotype allele counts over A, C, G, T in row order.
  std::vector<std::vector<int>> genotypes;
  for (GenotypeIndex g(3, p);;) {
    genotypes.push_back(g.counts);
    if (!g.next()) break;
  }
  const size_t rows = p == 2 ? 1024 + 1048576 : 1024;
  values_.assign(rows * genotypeCount, 0.0);

  // A fragment-level error comes first for diploid samples only: the template base k
  // differs from the true base j with probability 1e-4, spread evenly.
  double frag[4][4];
  for (int j = 0; j < 4; ++j)
    for (int k = 0; k < 4; ++k) frag[j][k] = p == 2 ? (j == k ? 1 - 1e-4 : 1e-4 / 3) : (j == k ? 1.0 : 0.0);
  // read[q][i][k]: chance to read i when the template base is k, at quality q.
  static double read[256][4][4];
  static bool readFilled = false;
  if (!readFilled) {
    for (int q = 0; q < 256; ++q) {
      const double e = std::pow(10.0, -q / 10.0);
      for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 4; ++k) read[q][i][k] = i == k ? 1 - e : e / 3;
    }
    readFilled = true;
  }
  const double logP = std::log10(static_cast<double>(p));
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
        for (int k = 0; k < 4; ++k) h[j] += frag[j][k] * read[q][i][k];
      }
      fillRow(values_.data() + static_cast<size_t>(q * 4 + i) * genotypeCount, h, logP);
    }
  }
  if (p != 2) return;
  const double log2 = std::log10(2.0);
  double* out = values_.data() + 1024 * static_cast<size_t>(genotypeCount);
  for (int q1 = 0; q1 < 256; ++q1) {
    for (int q2 = 0; q2 < 256; ++q2) {
      for (int b1 = 0; b1 < 4; ++b1) {
        for (int b2 = 0; b2 < 4; ++b2, out += genotypeCount) {
          double h[4];
          for (int j = 0; j < 4; ++j) {
            h[j] = 0;
            for (int k = 0; k < 4; ++k) {
              const double p1 = q1 > 0 ? read[q1][b1][k] : 1.0;
              const double p2 = q2 > 0 ? read[q2][b2][k] : 1.0;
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
  buildCommandLine(argc, argv);
  OptionSet opts(kOptions);
  if (helpMode()) {
    fprintf(stderr,
            "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n         --algo %s "
            "[algo_options] output.vcf[.gz]\n\n",
            name_.c_str(), name_.c_str());
    opts.printHelp(stderr, "Options for %s:\n", name_.c_str());
    return;
  }
  std::vector<std::string> annotationList, sampleList;
  bool merge = false;
  int index = 0;
  for (int c; (c = opts.parse(argc, argv, &index)) != -1;) {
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
  if (optind >= argc) throw std::invalid_argument(name_ + ": missing output file");
  if (optind + 1 < argc && !merge) throw std::invalid_argument(name_ + ": extra argument after output");
  outputPath = argv[optind];
  if (merge) {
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
  if (param.varType & 2)
    throw std::invalid_argument(name_ + ": indel calling is not available yet; use --var_type snp");
  variantTypes = param.varType;

  if (!givenPath.empty()) {
    given = new VCFCache(givenPath.c_str(), GenomeIndex::Param());
    std::vector<Contig> contigs;
    std::map<std::string, int> indexOf;
    context_->reference->getContigs(contigs, indexOf);
    if (!given->checkContigs(contigs, indexOf, false))
      throw std::invalid_argument(name_ + ": contigs in vcf " + givenPath + " are not compatible with the reference");
  }

  if (!sampleList.empty()) {
    const std::vector<std::string> inputSamples = samples;
    samples.clear();
    columnToSample.clear();
    std::fill(sampleToColumn.begin(), sampleToColumn.end(), -1);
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
  lookup.init(param.ploidy, static_cast<unsigned>(param.minBaseQual));
}

Vudazered::~Vudazered() = default;

Algo::Engine* Vudazered::createEngine(RunContext* walkerContext, int) { return new Engine(walkerContext, this); }

namespace {
const TemplateAlgoBuilder<Vudazered> kVudazeredBuilder("Vudazered", "Vudazered");
}  // namespace

// ------------------------------------------------------------------ engine

Vudazered::Engine::Engine(RunContext* walkerContext, Vudazered* algo)
    : VariantCallAlgo::Engine(walkerContext, algo), param_(algo->param), vz_(algo), lookup_(&algo->lookup) {
  gc_ = lookup_->genotypeCount;
  sampleLikelihoods_.resize(algo->samples.size());
  for (GenotypeLikelihoods& g : sampleLikelihoods_) g.ploidy = param_.ploidy;
}

Vudazered::Engine::~Engine() = default;

void Vudazered::Engine::resetPileup(size_t n) {
  const size_t nSamples = sampleLikelihoods_.size();
  if (capacity_ < n) {
    capacity_ = n;
    pileup_.assign(nSamples * capacity_ * gc_, 0.0);
    counts_.assign(capacity_, PositionCounts());
    return;
  }
  for (size_t s = 0; s < nSamples; ++s)
    std::fill_n(pileup_.begin() + s * capacity_ * gc_, n * gc_, 0.0);
  std::fill_n(counts_.begin(), n, PositionCounts());
}

int Vudazered::Engine::outputSample(const Read& r) const {
  if (!r.readGroup) return -1;
  const int in = r.readGroup->sampleIndex;
  if (in < 0 || in >= static_cast<int>(sampleToColumn->size())) return -1;
  return (*sampleToColumn)[in];
}

bool Vudazered::Engine::refIsN(Locus x) const {
  const char b = refWindow[x - refStart];
  return b == 'N' || b == 'n';
}

bool Vudazered::Engine::usableWindow(const Read& r, Locus from, Locus to, Locus& ws, Locus& we) const {
  ws = std::max(from, r.pos);
  we = std::min(to, r.end);
  const int32_t isize = r.isize;
  if (isize != 0 && isize <= 100 && (r.flag & bamflag::kPaired) &&
      !(r.flag & (bamflag::kUnmapped | bamflag::kMateUnmapped)) &&
      ((r.flag & bamflag::kReverse) != 0) != ((r.flag & bamflag::kMateReverse) != 0)) {
    // A short insert: the read runs past its mate's end into adapter sequence.
    const int64_t matePos = r.matePos;
    if (r.flag & bamflag::kReverse) {
      if (matePos + 1 < static_cast<int64_t>(r.end)) ws = std::max<int64_t>(ws, matePos);
    } else if (matePos + isize >= static_cast<int64_t>(r.pos)) {
      we = static_cast<Locus>(std::min<int64_t>(we, static_cast<int64_t>(r.pos) + std::abs(isize)));
    }
  }
  return ws < we;
}

void Vudazered::Engine::accumulate(double* dst, const double* src) const {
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

// The aligned (M, =, X) and deletion segments of a read inside [ws, we), in order.
// A CIGAR whose read length disagrees with the bases gives nothing.
template <typename F>
void forSegments(const Read& r, Locus ws, Locus we, F f) {
  int64_t q = 0;
  for (int i = 0; i < r.nCigar; ++i)
    if (cigarConsumesQuery(r.cigar[i])) q += cigarLen(r.cigar[i]);
  if (q != r.length) return;
  Locus ref = r.pos;
  int32_t off = 0;
  for (int i = 0; i < r.nCigar && ref < we; ++i) {
    const uint32_t op = cigarOp(r.cigar[i]);
    const uint32_t len = cigarLen(r.cigar[i]);
    if (op == CIGAR_MATCH || op == CIGAR_EQUAL || op == CIGAR_DIFF || op == CIGAR_DEL) {
      const Locus s = std::max(ref, ws), e = std::min<Locus>(ref + len, we);
      if (s < e) f(Segment{s, e, off + static_cast<int32_t>(s - ref), op == CIGAR_DEL});
    }
    if (cigarConsumesQuery(r.cigar[i])) off += static_cast<int32_t>(len);
    if (cigarConsumesRef(r.cigar[i])) ref += len;
  }
}

inline int effectiveQual(const Read& r, int32_t off) {
  return std::min<int>(r.quals[off], r.mapq);
}

}  // namespace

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

void Vudazered::Engine::pileupMatePairs(const std::list<Read*>& pairs, Locus from, Locus to) {
  const unsigned minQ = lookup_->minBaseQual;
  // Per position of the step: the read offset of the first mate's aligned base there,
  // -1 where it has none.
  std::vector<int32_t> firstOffset;
  for (auto it = pairs.begin(); it != pairs.end(); ++it) {
    Read* r1 = *it;
    if (++it == pairs.end()) break;
    Read* r2 = *it;
    const int s = outputSample(*r1);
    if (s < 0) continue;
    Locus ws1, we1, ws2, we2;
    const bool use1 = usableWindow(*r1, from, to, ws1, we1);
    const bool use2 = usableWindow(*r2, from, to, ws2, we2);
    if (!use1 && !use2) continue;
    if (!use1 || !use2) {
      if (use1) accumulateRead(*r1, s, from, ws1, we1, true);
      if (use2) accumulateRead(*r2, s, from, ws2, we2, true);
      continue;
    }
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
        if (off1 < 0) {
          addSingle(*r2, b2, off2, x);
          continue;
        }
        const uint8_t c1 = kAcgtCodes.code[static_cast<uint8_t>(b1[off1])];
        const uint8_t c2 = kAcgtCodes.code[static_cast<uint8_t>(b2[off2])];
        int q1 = effectiveQual(*r1, off1), q2 = effectiveQual(*r2, off2);
        double* dst = rows + static_cast<size_t>(x - from) * gc_;
        if (c1 < 4 && c2 < 4) {
          if (static_cast<unsigned>(q1) < minQ) q1 = 0;
          if (static_cast<unsigned>(q2) < minQ) q2 = 0;
          accumulate(dst, lookup_->pair(q1, q2, c1, c2));
        } else if (c1 < 4) {
          if (static_cast<unsigned>(q1) >= minQ) accumulate(dst, lookup_->single(q1, c1));
        } else if (c2 < 4) {
          if (static_cast<unsigned>(q2) >= minQ) accumulate(dst, lookup_->single(q2, c2));
        }
        counts_[x - from].depth += 2;
        off1 = -1;  // taken
      }
    });
    for (Locus x = lo; x < hi; ++x)
      if (firstOffset[x - lo] >= 0) addSingle(*r1, b1, firstOffset[x - lo], x);
  }
}

// ------------------------------------------------------------------ given sites

namespace {

bool usableAlt(const Allele& a) {
  if (a.length <= 0) return false;
  if (a.length == 1 && static_cast<unsigned char>(a.bases[0]) < 32) return false;
  if (a.length == 1 && a.bases[0] == '*') return false;
  for (int i = 0; i < a.length; ++i)
    if (!std::strchr("ACGTNacgtn", a.bases[i]) || a.bases[i] == 0) return false;
  return true;
}

Allele textAllele(const char* text, int len) {
  if (len > 2 && text[0] == '<' && text[len - 1] == '>') return Allele(Allele::lookupSymbolic(text, len), 1);
  return Allele(text, len);
}

}  // namespace

bool Vudazered::Engine::loadGivenAlleles(Locus& from, Locus& to) {
  snpSites.clear();
  indelSites.clear();
  refSites.clear();
  givenEvents_.clear();
  given->fetch(from, to);
  given->getEvents(from, to, givenEvents_);
  if (givenEvents_.empty()) return false;
  Locus newFrom = to, newTo = from;
  std::vector<Allele> alts;
  for (const VCFCache::Event* ev : givenEvents_) {
    if (ev->start < 0) continue;
    Locus p = static_cast<Locus>(ev->start);
    if (p < from || p >= to) continue;
    const char* filter = ev->filterText();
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
        int c = ref.length - 1;
        for (const Allele& a : alts) {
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
        for (const Allele& a : alts) list.emplace_back(ref, a);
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
  start = to;
  if (given && !loadGivenAlleles(from, to)) return;
  if (from >= to) return;
  resetPileup(to - from);
  {
    ScopedTimer t(fetchRefTimer);
    const Locus ws = (param_.varType & 2) ? (from > 200 ? from - 200 : 0) : from;
    const Locus wend = (param_.varType & 2) ? to + 200 : to;
    refStart = ws;
    refWindow.resize(wend - ws);
    const int n = context_->reference->fetch(context_->shard.contig, ws, wend, refWindow.data());
    if (n < 1) return;
    refWindow.resize(static_cast<size_t>(n));
    refEnd = ws + static_cast<Locus>(n);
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
    reads.remove_if([this](Read* r) { return outputSample(*r) < 0; });
  }
  if (reads.empty() && emitMode != kEmitAll) return;
  const bool snp = (param_.varType & 1) && (!given || !snpSites.empty());
  if (snp) {
    if (param_.ploidy == 2) {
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
    if (given && refSites.count(p)) {
      if (emitMode == kEmitAll) {
        alleles_.clear();
        writeBareRecord(p, &reads);
      }
      continue;
    }
    if ((param_.varType & 1) && !refIsN(p)) {
      const PositionCounts& c = counts_[p - from];
      const bool enough = c.depth >= 1 && c.deletions <= 0.05 * (c.depth + c.deletions);
      if (!given) {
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
  }
}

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
    for (int k = 0; k < 4; ++k)
      for (int j = 0; j <= k; ++j) a[k * (k + 1) / 2 + j] = j, b[k * (k + 1) / 2 + j] = k;
  }
};
constexpr DiploidBases kDiploid;

inline int diploidIndex(int x, int y) {
  const int a = std::min(x, y), b = std::max(x, y);
  return b * (b + 1) / 2 + a;
}

void addAllele(std::vector<Allele>& list, int code) {
  for (const Allele& a : list)
    if (a.bases[0] == kACGT[code]) return;
  list.emplace_back(kACGT + code, 1);
}
}  // namespace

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
      bool allZero = true;
      for (int g = 0; g < gc_; ++g) allZero = allZero && w[g] == 0.0;
      if (allZero) continue;
      double best;
      if (P == 2) {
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
  if (alleles_.empty()) {
    if (emitMode == kEmitVariant) return;
    // A placeholder ALT lets the model state how confident the reference call is.
    alleles_.emplace_back(kACGT + (Q == 0 ? 1 : 0), 1);
  }
  const int n = static_cast<int>(alleles_.size());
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
      for (int k = 0; k <= n; ++k)
        for (int j = 0; j <= k; ++j) gl.push_back(w[diploidIndex(codes[j], codes[k])] - M);
    } else if (P == 1) {
      for (int j = 0; j <= n; ++j) gl.push_back(w[codes[j]] - M);
    } else {
      GenotypeIndex site(n, P), four(3, P);
      do {
        std::fill(four.counts.begin(), four.counts.end(), 0);
        for (int j = 0; j <= n; ++j) four.counts[codes[j]] += site.counts[j];
        four.recalc();
        gl.push_back(w[four.index] - M);
      } while (site.next());
    }
    const double u = given ? *std::max_element(gl.begin(), gl.end()) : 0.0;
    for (double& x : gl) x = std::round((x - u) * -10) * -0.1;
  }
  double qual = NAN;
  if (calcAlleleCounts(ref, alleles_, sampleLikelihoods_, &qual, emitMode, callConf, emitConf, genotypeModel, true))
    AnnotationContext::annotate(*this, p, &ref, alleles_, sampleLikelihoods_, &reads, qual, nullptr, nullptr);
}

}  // namespace galvorin
