// DEvuroderadu::Engine: the shard frame's differences (area file, known-site caches,
// read usability) and the three-pass active-locus test at a fixed base error of 1e-3.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "algo/somatic/haplotype/devuroderadu.h"
#include "base/run_files.h"
#include "readdata/bam/cigar_walk.h"
#include "readdata/bam/merged_bam_header.h"
#include "readdata/reference/fasta.h"

namespace galvorin {

using namespace somatic;

// The engine works on its own clones of the known-site caches, since it sets their contig and
// loads regions into them while it runs.
DEvuroderadu::Engine::Engine(RunContext* walkerContext, DEvuroderadu* algo)
    : DEdurarudaze2::Engine(walkerContext, algo), DEvuroderadu::Param(algo->vparam), valgo_(algo) {
  if (algo->dbsnp) dbsnp_ = algo->dbsnp->clone();
  for (const auto& c : algo->cosmics) cosmics_.push_back(c->clone());
}

// The stream is still open here only if endShard did not take it over, for example after an
// exception.
DEvuroderadu::Engine::~Engine() {
  if (area_) std::fclose(area_);
}

int DEvuroderadu::Engine::debugFlags(const Interval& iv) const {
  return DEvuroderadu::debugLocations().lookup(iv.contig, iv.start, iv.end);
}

// The caches must be on the shard's contig before callRegion fetches from them. The cleared path
// goes with a stream that is not yet open.
void DEvuroderadu::Engine::beginShard() {
  DEdurarudaze2::Engine::beginShard();
  const Shard& shard = context_->shard;
  if (dbsnp_) dbsnp_->setContig(shard.contig);
  for (auto& c : cosmics_) c->setContig(shard.contig);
  // The area part is made at the shard's first line: a shard without an active region
  // (a contig or stretch without reads) costs no file to create, open again and remove.
  areaTemp_.clear();
}

// The shard number in the name keeps the parts of different shards apart. Called from callRegion
// while no stream is open.
void DEvuroderadu::Engine::openArea() {
  areaTemp_ =
      Algo::tempfile(caller()->shardDirectory(), valgo_->areaPath + "_" + std::to_string(context_->shard.seq), 0);
  area_ = openWriteStream(areaTemp_, "w");
  if (!area_) throw std::runtime_error("Failed to open areainfo file");
}

// Turns the base result into this algorithm's own type. The vcf pointer is moved and cleared in
// the base result, so that the two do not both hold it when the base result is freed on return.
Algo::Result* DEvuroderadu::Engine::endShard() {
  std::unique_ptr<Algo::Result> base(DEdurarudaze2::Engine::endShard());
  auto* b = static_cast<DEdurarudaze2::Result*>(base.get());
  auto* r = new DEvuroderadu::Result();
  r->vcf = b->vcf;
  b->vcf = nullptr;
  r->bamTempPath = b->bamTempPath;
  if (area_) {
    std::FILE* f = area_;
    // Cleared before closing, so the destructor does not close the stream a second time if this
    // function throws.
    area_ = nullptr;
    // The error state has to be read first, as the stream is gone after fclose. It catches earlier
    // write failures that the close itself might not report; errno can then be 0, hence the
    // fallback to EIO.
    const bool bad = std::ferror(f) != 0;
    if (std::fclose(f) != 0 || bad) {
      delete r;
      char msg[1024];
      std::snprintf(msg, sizeof msg, "%s: Failed to close file %s: %s\n", valgo_->name().c_str(), areaTemp_.c_str(),
                    std::strerror(errno ? errno : EIO));
      throw std::runtime_error(msg);
    }
    r->areaTempPath = areaTemp_;
  }
  return r;
}

void DEvuroderadu::Engine::filterReads(std::list<Read*>& reads) const {
  // Mapping quality is judged per pass: the normal counts at any quality.
  reads.remove_if([](const Read* r) { return r->length < 30; });
}

// A usable read gets its status bit; any other gets NaN in the first cell of its row, which
// calcAreaInfo takes as the sign to skip it. With no haplotypes there is no cell to mark.
void DEvuroderadu::Engine::markUsableReads(const std::vector<ReadClip>& clips, std::vector<int>& status,
                                           std::vector<double>& matrix, size_t nHaps) const {
  for (size_t i = 0; i < clips.size(); ++i) {
    const Read& r = *clips[i].read;
    // The test for a non-negative index stops a read group with index -1 from counting as normal
    // when there is no normal sample.
    const bool normal = r.readGroup && r.readGroup->sampleIndex == valgo_->normalIndex && valgo_->normalIndex >= 0;
    if (devu::clipUsable(clips[i], normal, minMapQualCopy))
      status[i] |= kClipPassBaseFilter;
    else if (nHaps > 0)
      matrix[i * nHaps] = std::nan("");
  }
}

// A normal read is judged by its clipped part alone, which must span 30 bases. A tumor read is
// judged by its full length, its mapping quality and a flag bit.
bool devu::clipUsable(const ReadClip& clip, bool normal, int minMapQual) {
  const Read& r = *clip.read;
  if (normal) return clip.eoff - clip.soff >= 30;
  return r.length >= 30 && r.mapq >= minMapQual && !(r.extFlags & 1);
}

// Calls fn for each reference position in range with a kind: 0 for a base equal to the reference,
// 1 for a mismatch or a base beside an indel or soft clip, 2 for a deleted base. The prefix holds
// running counts of the wanted loci, so equal values at both ends of a range mean there is nothing
// to visit; a null prefix visits all.
template <class Fn>
void DEvuroderadu::Engine::walkListed(const Read& read, Locus s, Locus e, const std::vector<int>* prefix,
                                      Fn fn) const {
  Locus lo, hi;
  countingRange(read, s, e, lo, hi);
  if (lo >= hi) return;
  if (prefix && (*prefix)[lo - s] == (*prefix)[hi - s]) return;
  Read& r = const_cast<Read&>(read);
  const char* bases = r.getBases();
  const uint8_t* quals = r.getQuals();
  CigarCursor c;
  beginCigarWalk(read, c, lo, hi, cigarkind::SNP | cigarkind::DEL);
  auto edgeKind = [](uint32_t t) {
    return t == cigarkind::INS || t == cigarkind::DEL || t == cigarkind::SOFTCLIP;
  };
  while (nextCigarEvent(read, c)) {
    if (c.refStart >= e) break;
    const Locus bs = std::max<Locus>(c.refStart, lo), be = std::min<Locus>(c.refEnd, hi);
    if (bs >= be) continue;
    if (prefix && (*prefix)[bs - s] == (*prefix)[be - s]) continue;
    if (c.type == cigarkind::DEL) {
      // Deleted positions have no base or quality in the read, so they get the letter D and a
      // fixed quality of 30, which the callbacks compare with min_base_qual.
      for (Locus p = bs; p < be; ++p) fn(p, 2, 'D', 30);
      continue;
    }
    for (Locus p = bs; p < be; ++p) {
      if (prefix && (*prefix)[p - s] == (*prefix)[p - s + 1]) continue;
      // Counted from the block's own start, not the clipped one: a block at reference 100 and read
      // offset 5 puts position 103 at offset 8.
      const uint32_t ro = c.readStart + (p - c.refStart);
      const int q = quals ? quals[ro] : 0;
      const char b = bases[ro];
      // A base next to an insertion, deletion or soft clip counts as evidence for a variant even
      // if it equals the reference. The unclipped block ends are used, so cutting the range does
      // not create false edges.
      const bool edge = (p == c.refStart && edgeKind(c.prevType) && c.prevType != c.type) ||
                        (p + 1 == c.refEnd && edgeKind(c.nextType) && c.nextType != c.type);
      const int kind = (edge || b != refWindow[p - s]) ? 1 : 0;
      fn(p, kind, b, q);
    }
  }
}

// First pass: counts REF and ALT bases of tumor reads with enough mapping quality. Depth goes up
// before the base quality test, so it can exceed the sum of the two counts.
void DEvuroderadu::Engine::lociCalcSingleRead1(Locus s, Locus e, const std::list<Read*>& reads) {
  for (const Read* r : reads) {
    if (!isTumor(*r) || r->mapq < minMapQualCopy) continue;
    walkListed(*r, s, e, nullptr, [&](Locus p, int kind, char b, int q) {
      DevuLocus& k = loci[p - s];
      k.depth += 1;
      const bool usable = kind == 2 ? min_base_qual < 30 : q > min_base_qual;
      if (!usable) return;
      const bool alt = kind != 0;
      (alt ? k.altCount : k.refCount) += 1;
      if (locusFlags[p - s] & kDebugPileup)
        std::fprintf(stderr, "lociCalcSingleRead1 %s %d %c %d %c\n", r->name, r->mapq, b, q, alt ? 'N' : 'R');
    });
  }
}

// Keeps loci whose tumor ALT fraction reaches the minimum, equality included, and flags the rest
// with the reason. One ALT and 49 REF bases give 0.02. The end position is appended to the list as
// a closing entry.
void DEvuroderadu::Engine::lociSelectCandidates(Locus s, Locus e) {
  const size_t N = e - s;
  candidates.clear();
  candidates.reserve(N + 1);
  const float minFrac = min_tumor_allele_frac;
  for (size_t i = 0; i < N; ++i) {
    DevuLocus& k = loci[i];
    int32_t& f = locusFlags[i];
    if (devu::baseCode(refWindow[i]) == 4) {
      f |= kBadRefBase;
    } else if (k.refCount + k.altCount == 0) {
      f |= kNoTumorCoverage;
    } else {
      k.tumorFraction = static_cast<double>(k.altCount) / (k.refCount + k.altCount);
      if (k.tumorFraction < static_cast<double>(minFrac))
        f |= kLowTumorFraction;
      else
        candidates.push_back(s + static_cast<Locus>(i));
    }
  }
  candidates.push_back(e);
  candidatePrefix.assign(N + 1, 0);
  // A locus is still in play while the low byte of its flags is zero. For three loci with the
  // middle one rejected the array is 0, 1, 1, 2, and a difference of two entries is the number of
  // live loci between them.
  for (size_t i = 0; i < N; ++i) candidatePrefix[i + 1] = candidatePrefix[i] + ((locusFlags[i] & 0xFF) == 0);
}

void DEvuroderadu::Engine::lociCalcSingleRead2(Locus s, Locus e, const std::list<Read*>& reads) {
  // One table row serves all bases; a base's own quality decides only whether it is counted.
  const double* row = devu::phredRow(30);
  const double e3 = row[5], oneMinus = row[3], logRef = row[0], logErr = row[2];
  for (const Read* r : reads) {
    if (!isTumor(*r) || r->mapq < minMapQualCopy) continue;
    walkListed(*r, s, e, &candidatePrefix, [&](Locus p, int kind, char b, int q) {
      const size_t i = p - s;
      // Needed for deletions above all: walkListed checks those by block, so it also reports
      // rejected positions that share a block with a live one.
      if (locusFlags[i] & 0xFF) return;
      DevuLocus& k = loci[i];
      const double f = k.tumorFraction;
      if (kind == 2 && min_base_qual >= 30) return;
      if (kind != 2 && q <= min_base_qual) return;
      if (kind == 0) {
        k.tumorAltLogLik += std::log10((1 - f) * oneMinus + f * e3);
        k.tumorNullLogLik += logRef;
      } else {
        k.tumorAltLogLik += std::log10((1 - f) * oneMinus / 3 + f * oneMinus);
        k.tumorNullLogLik += logErr;
        if (locusFlags[i] & kDebugPileup)
          std::fprintf(stderr, "lociCalcSingleRead2 %s %d %c %d N\n", r->name, r->mapq, b, q);
      }
    });
  }
}

// The LOD must be strictly above the limit. The prefix is built anew because more loci are flagged
// by now, which lets the normal pass skip them too.
void DEvuroderadu::Engine::lociCheckTumorLod(Locus s, Locus e) {
  const size_t N = e - s;
  normalChecks.clear();
  normalChecks.reserve(N + 1);
  for (size_t i = 0; i < N; ++i) {
    if (locusFlags[i] & 0xFF) continue;
    DevuLocus& k = loci[i];
    k.tumorLod = k.tumorAltLogLik - k.tumorNullLogLik;
    if (k.tumorLod > static_cast<double>(min_init_tumor_lod))
      normalChecks.push_back(s + static_cast<Locus>(i));
    else
      locusFlags[i] |= kLowTumorLod;
  }
  normalChecks.push_back(e);
  normalPrefix.assign(N + 1, 0);
  for (size_t i = 0; i < N; ++i) normalPrefix[i + 1] = normalPrefix[i] + ((locusFlags[i] & 0xFF) == 0);
}

// Third pass: reads that are not tumor, with no mapping quality test. The mark and the depth are
// set before the base quality test, so the mark means that a normal read covers the locus, even if
// none of its bases were good enough to count.
void DEvuroderadu::Engine::lociCalcSingleRead3(Locus s, Locus e, const std::list<Read*>& reads) {
  const double* row = devu::phredRow(30);
  for (const Read* r : reads) {
    if (isTumor(*r)) continue;
    walkListed(*r, s, e, &normalPrefix, [&](Locus p, int kind, char b, int q) {
      const size_t i = p - s;
      if (locusFlags[i] & 0xFF) return;
      DevuLocus& k = loci[i];
      k.marks |= 1;
      k.depth += 1;
      if (kind == 2 && min_base_qual >= 30) return;
      if (kind != 2 && q <= min_base_qual) return;
      if (kind == 0) {
        k.normalRefCount += 1;
        k.normalHetLogLik += row[1];
        k.normalRefLogLik += row[0];
      } else {
        k.normalAltCount += 1;
        k.normalHetLogLik += row[6];
        k.normalRefLogLik += row[2];
        if (locusFlags[i] & kDebugPileup)
          std::fprintf(stderr, "lociCalcSingleRead3 %s %d %c %d N\n", r->name, r->mapq, b, q);
      }
    });
  }
}

void DEvuroderadu::Engine::lociCheckNormal(Locus) {
  const bool haveNormalName = !valgo_->normalSample.empty();
  for (size_t i = 0; i < loci.size(); ++i) {
    if (locusFlags[i] & 0xFF) continue;
    DevuLocus& k = loci[i];
    k.normalLod = k.normalRefLogLik - k.normalHetLogLik;
    // A low normal LOD or too many ALT bases rejects a locus only if a normal sample is named and
    // covers it. A locus without normal coverage therefore stays active.
    if ((k.normalLod <= min_normalLOD_active || k.normalAltCount >= max_normalAlt_active) && haveNormalName &&
        (k.marks & 1))
      locusFlags[i] |= kNormalEvidence;
  }
}

// Runs the passes in a fixed order, as each one relies on the flags, fractions or prefix arrays of
// the one before. Loci with a zero low byte in locusFlags at the end are the active ones. The
// flags are not reset here, so they must be ready on entry.
void DEvuroderadu::Engine::testLoci(Locus s, Locus e, const std::list<Read*>& reads) {
  const size_t N = e - s;
  loci.assign(N, DevuLocus());
  lociCalcSingleRead1(s, e, reads);
  lociSelectCandidates(s, e);
  lociCalcSingleRead2(s, e, reads);
  lociCheckTumorLod(s, e);
  // With the normal pass switched off no locus gets its mark, and the debug text then reports
  // active loci as being without normal.
  if (!(switches & kIgnoreNormalLodLoc)) {
    lociCalcSingleRead3(s, e, reads);
    lociCheckNormal(s);
  }
  bool anyText = false;
  for (size_t i = 0; i < N && !anyText; ++i) anyText = locusFlags[i] & kDebugText;
  if (!anyText) return;
  const Shard& shard = context_->shard;
  const Interval* iv = shard.interval;
  const char* contig = shard.contig ? shard.contig : "";
  for (size_t i = 0; i < N; ++i) {
    const int32_t f = locusFlags[i];
    const Locus p = s + static_cast<Locus>(i);
    // Loci dropped in the first pass have no LOD to print. Further down, a locus that failed the
    // tumor LOD is left before the normal values, which were not collected for it.
    if (!(f & kDebugText) || (f & (kBadRefBase | kLowTumorFraction | kNoTumorCoverage))) continue;
    if (iv && (p < iv->start || p >= iv->end)) continue;
    const DevuLocus& k = loci[i];
    const unsigned long pos = static_cast<unsigned long>(p) + 1;
    std::fprintf(stderr, "At locus %s:%lu tumorRefCnt=%d tumorAltCnt=%d tumorf=%.6f tumorLOD=%.6f - %.6f=%.6f\n",
                 contig, pos, k.refCount, k.altCount, k.tumorFraction, k.tumorAltLogLik, k.tumorNullLogLik,
                 k.tumorLod);
    if (f & kLowTumorLod) continue;
    std::fprintf(stderr, "At locus %s:%lu normalRefCnt=%d normalAltCnt=%d normalLOD=%.6f - %.6f=%.6f\n", contig, pos,
                 k.normalRefCount, k.normalAltCount, k.normalRefLogLik, k.normalHetLogLik, k.normalLod);
    if (f & kNormalEvidence) continue;
    if (k.marks & 1)
      std::fprintf(stderr, "Locus %s:%lu is active after check normal.\n", contig, pos);
    else
      std::fprintf(stderr, "Locus %s:%lu is active without normal.\n", contig, pos);
  }
}

}  // namespace galvorin
