// The annotation pass of one call and the genotype fields it writes.
#include <climits>
#include <cmath>
#include <cstring>

#include "algo/calling/annotation_context.h"
#include "algo/annotator/raw_data.h"
#include "base/timers.h"
#include "readdata/bam/cigar_walk.h"
#include "readdata/bam/merged_bam_header.h"

namespace galvorin {

namespace {

// Gives one dot per chromosome copy: "./." for ploidy 2, "." for ploidy 1, and an empty string for
// ploidy 0.
std::string noCall(int ploidy) {
  std::string gt;
  for (int i = 0; i < ploidy; ++i) gt += i ? "/." : ".";
  return gt;
}

// A genotype no read can carry (an allele without a supporting haplotype) has the
// likelihood 0, and its PL would be infinite: PLs and GQs saturate here instead, so that
// the record's integers stay integers every reader can add.
constexpr int64_t kMaxPL = 1000000;

// Turns a log10 likelihood into a rounded phred integer, so -3.26 gives 33. A NaN or a likelihood
// of 0 (log10 of minus infinity) becomes INT_MAX, because casting such a double to int32_t would
// be undefined.
int32_t phredInt(double gl) {
  double v = std::round(-10.0 * gl);
  if (std::isnan(v)) return INT_MAX;
  if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int32_t>(v);
}

// The allele indexes (1-based) of the ALTs the models removed (length 0); a genotype
// test then reads only those, not every ALT of a many-allele site.
std::vector<int> droppedAlleles(const std::vector<Allele>& alts) {
  std::vector<int> dropped;
  for (size_t j = 0; j < alts.size(); ++j)
    if (alts[j].length == 0) dropped.push_back(static_cast<int>(j) + 1);
  return dropped;
}

// True when the genotype has at least one copy of a removed ALT. counts has REF at index 0, which
// is why the dropped indexes are 1-based and can be used here directly.
bool holdsDropped(const std::vector<int>& counts, const std::vector<int>& dropped) {
  for (int a : dropped)
    if (counts[a] > 0) return true;
  return false;
}

// A null read or one without a read group belongs to no sample, so it adds to no depth.
bool belongsTo(const Read* read, int sampleIndex) {
  return read && read->readGroup && read->readGroup->sampleIndex == sampleIndex;
}

// The read's base aligned to pos, or 0 when none is (a deletion, outside the read).
char baseAt(Read& read, uint32_t pos) {
  Locus start = pos, end = pos + 1;
  fragmentWindow(read, start, end);
  // An empty window after clipping means the read does not cover pos.
  if (start >= end) return 0;
  CigarCursor cur;
  beginCigarWalk(read, cur, start, end, cigarkind::SNP);
  while (nextCigarEvent(read, cur)) {
    if (cur.refStart <= pos && pos < cur.refEnd) {
      const char* bases = read.getBases();
      // The offset into the read is the event's read start plus the distance of pos from its
      // reference start; for example, an event at reference 100 and read offset 5 puts pos 103 at
      // offset 8.
      uint32_t off = cur.readStart + (pos - cur.refStart);
      return bases && off < static_cast<uint32_t>(read.length) ? bases[off] : 0;
    }
  }
  return 0;
}

bool isACGT(char b) { return b == 'A' || b == 'C' || b == 'G' || b == 'T'; }

}  // namespace

// The end is exclusive: a REF of length 3 at 100 ends at 103. Removed ALTs (length 0) are left
// out, so allele numbers in the record can differ from indexes into alts.
void AnnotationContext::fillSite(VCFRecord& record) const {
  record.chrom = walkerContext && walkerContext->shard.contig ? walkerContext->shard.contig : "";
  record.pos = static_cast<int32_t>(pos);
  record.end = static_cast<int32_t>(pos + ref->length);
  record.ref = *ref;
  record.alts.clear();
  for (const Allele& a : *alts)
    if (a.length != 0) record.alts.push_back(a);
  record.qual = qual;
  if (variantType & kVariantBreakend) record.addInfo("SVTYPE", "%s", "BND");
}

// Works in two passes over the samples: the first calls genotypes and writes GT, PL and GQ, the
// second counts depths. The first may clear a sample's likelihoods, and the second relies on that
// to skip it.
void AnnotationContext::fillGenotypes(VCFRecord& record) {
  std::vector<GenotypeLikelihoods>& gls = *genotypeLikelihoods;
  const std::vector<Allele>& alleles = *alts;
  const int nAlts = static_cast<int>(alleles.size());
  const bool haveReads = pileup != nullptr || reads != nullptr;
  const std::vector<int> dropped = droppedAlleles(alleles);
  calledGenotypes.assign(gls.size(), {});
  int64_t gqSum = 0, gqSquares = 0, gqCount = 0;

  for (size_t i = 0; i < gls.size() && i < samples->size(); ++i) {
    const std::string& name = (*samples)[i];
    GenotypeLikelihoods& s = gls[i];
    const int P = s.ploidy;
    if (s.gl.empty()) {
      record.addFormat(name, "GT", "%s", noCall(P).c_str());
      continue;
    }
    int64_t best = INT_MAX, second = INT_MAX, sum = 0, count = 0;
    GenotypeIndex g(nAlts, P);
    if (P > 0) {
      do {
        if (g.index >= static_cast<int>(s.gl.size())) break;
        // In a do-while, continue still evaluates g.next(), so the walk moves on to the next
        // genotype.
        if (holdsDropped(g.counts, dropped)) continue;
        const int64_t pl = phredInt(s.gl[g.index]);
        // The comparison is strict, so on a tie the first genotype in index order stays called;
        // the tied one then becomes second and GQ is 0.
        if (pl < best) {
          second = best;
          best = pl;
          calledGenotypes[i] = g.counts;
        } else if (pl < second) {
          second = pl;
        }
        sum += pl;
        ++count;
      } while (g.next());
    }
    // With genotypes left out, the best remaining one may not be 0, so the sum is taken relative
    // to it: 30, 40 and 70 sum to 140, less 3 * 30 leaves 50.
    if (count < static_cast<int64_t>(s.gl.size())) sum -= best * count;
    // A zero sum at a variant site means no genotype stands out, so the sample becomes a no-call.
    // Clearing gl also keeps it out of the depth pass below.
    if (sum < 1 && variantType != 0) {
      s.gl.clear();
      calledGenotypes[i].clear();
      record.addFormat(name, "GT", "%s", noCall(P).c_str());
      continue;
    }
    // The limit counts kept genotypes: a diploid site with 13 kept alleles has 91 and gets PLs,
    // one with 14 has 105 and gets them only when reads are at hand.
    if (sum >= 1 && variantType != 0 && (count <= 100 || (P == 2 && haveReads))) {
      GenotypeIndex h(nAlts, P);
      do {
        if (h.index >= static_cast<int>(s.gl.size())) break;
        if (holdsDropped(h.counts, dropped)) continue;
        record.addFormat(name, "PL", "%d", static_cast<int>(std::min<int64_t>(phredInt(s.gl[h.index]) - best, kMaxPL)));
      } while (h.next());
    }
    std::string gt;
    const std::vector<int>& called = calledGenotypes[i];
    // out numbers only the kept alleles, matching the record's ALT list. With three ALTs of which
    // the second was removed, counts {1,0,0,1} give "0/2".
    int out = 0;
    for (int a = 0; a <= nAlts && a < static_cast<int>(called.size()); ++a) {
      if (a > 0 && alleles[a - 1].length == 0) continue;
      for (int c = 0; c < called[a]; ++c) {
        if (!gt.empty()) gt += '/';
        gt += std::to_string(out);
      }
      ++out;
    }
    record.addFormat(name, "GT", "%s", gt.empty() ? noCall(P).c_str() : gt.c_str());
    if (variantType != 0) {
      // The mean and deviation use the GQ capped at kMaxPL, while the record's own field is capped
      // at 99.
      const int64_t gq = std::min<int64_t>(second - best, kMaxPL);
      gqSum += gq;
      gqSquares += gq * gq;
      ++gqCount;
      record.addFormat(name, "GQ", "%d", static_cast<int>(std::min<int64_t>(gq, 99)));
    }
  }
  gqMean = gqCount ? static_cast<double>(gqSum) / gqCount : NAN;
  // Sample standard deviation from running sums: GQs 10 and 30 give (1000 - 40 * 20) / 1, whose
  // root is about 14.1. Fewer than two values give NAN.
  gqStdDev = gqCount >= 2 ? std::sqrt((static_cast<double>(gqSquares) - gqSum * gqMean) / (gqCount - 1)) : NAN;

  // Depths.
  const int nAlleles = nAlts + 1;
  std::vector<int> ad(static_cast<size_t>(nAlleles));
  int alleleOf[256];
  // The base-to-allele table is filled only for a pileup without realigned reads, the same
  // condition under which it is read below.
  if (pileup && !reads) {
    for (int& a : alleleOf) a = -1;
    alleleOf[static_cast<unsigned char>(ref->bases[0])] = 0;
    for (int j = 0; j < nAlts; ++j)
      if (alleles[j].length > 0) alleleOf[static_cast<unsigned char>(alleles[j].bases[0])] = j + 1;
  }
  for (size_t i = 0; i < gls.size() && i < samples->size(); ++i) {
    if (gls[i].gl.empty()) continue;
    const std::string& name = (*samples)[i];
    const int P = gls[i].ploidy;
    // Likelihoods are ordered by output column, read groups by sample index; this maps one to the
    // other.
    const int id = (*columnToSample)[i];
    std::fill(ad.begin(), ad.end(), 0);
    int dp = 0;
    if (pileup && !reads) {
      for (Read* r : *pileup) {
        // Stopping here relies on the pileup being ordered by start position.
        if (r->pos > pos) break;
        if (!belongsTo(r, id) || r->end <= pos) continue;
        const char b = baseAt(*r, pos);
        if (!b) continue;
        const int a = alleleOf[static_cast<unsigned char>(b)];
        // A base matching no allele counts in DP but not in AD: with REF A and ALT G, the bases A,
        // A, G, T, N give AD 2,1 and DP 4.
        if (a >= 0 && a < nAlleles) ++ad[a];
        if (isACGT(b)) ++dp;
      }
    } else if (reads) {
      for (size_t u = 0; u < reads->size(); ++u) {
        const ReadClip& clip = (*reads)[u];
        if (!belongsTo(clip.read, id)) continue;
        // The matrix has one row per clip of every sample, so u must keep counting over clips of
        // other samples too.
        const double* row = readLikelihoods ? readLikelihoods + u * static_cast<size_t>(nAlleles) : nullptr;
        // DP has three rules: with a pileup, a diploid sample counts each of its clips and other
        // ploidies only clips with an A, C, G or T at pos; without a pileup, only clips that
        // clearly favour one allele count, further down.
        if (!pileup || P == 2) {
          if (pileup) ++dp;
        } else if (isACGT(baseAt(const_cast<Read&>(*clip.read), pos))) {
          ++dp;
        }
        if (!row) continue;
        double margin = 0;
        const int a = bestKeptAllele(alleles, row, margin);
        // A read whose best allele leads by 0.2 or less supports none.
        if (a >= 0 && margin > 0.2) {
          ++ad[a];
          if (!pileup) ++dp;
        }
      }
    } else {
      // Joint genotyping: a sample that became homozygous for an ALT is phased 1|1.
      const std::vector<std::string>& pgt = record.getFormat(name, "PGT");
      const std::vector<int>& called = calledGenotypes[i];
      if (!pgt.empty() && !pgt[0].empty() && P == 2 && !called.empty() && called[0] == 0) {
        for (int a = 1; a < static_cast<int>(called.size()); ++a) {
          if (alleles[a - 1].length != 0 && called[a] == 2) {
            // addFormat appends a value, as the PL loop shows, so the old PGT has to go first.
            record.formatMap[name].erase("PGT");
            record.addFormat(name, "PGT", "%s", "1|1");
            break;
          }
        }
      }
      continue;
    }
    if (variantType != 0) {
      for (int a = 0; a < nAlleles; ++a)
        if (a == 0 || alleles[a - 1].length != 0) record.addFormat(name, "AD", "%d", ad[a]);
    }
    record.addFormat(name, "DP", "%d", dp);
  }
}

// Builds the context, fills the engine's record, runs the annotators, matches known sites, then
// writes the record and resets the block state. gls may come back with samples cleared.
void AnnotationContext::annotate(VariantCallAlgo::Engine& engine, uint32_t pos, const Allele* ref,
                                 const std::vector<Allele>& alts, std::vector<GenotypeLikelihoods>& gls,
                                 const std::list<Read*>* pileup, double qual, const std::vector<ReadClip>* reads,
                                 const double* readLikelihoods) {
  static TimerStats* const timer = getTimerStats("annotate");
  AnnotationContext ctx;
  ctx.pos = pos;
  ctx.ref = ref;
  ctx.alts = &alts;
  ctx.qual = qual;
  ctx.genotypeLikelihoods = &gls;
  ctx.pileup = pileup;
  ctx.reads = reads;
  ctx.readLikelihoods = readLikelihoods;
  ctx.acResult = &engine.acResult;
  ctx.refStart = engine.refStart;
  ctx.refEnd = engine.refEnd;
  ctx.refWindow = &engine.refWindow;
  ctx.samples = engine.samples;
  ctx.columnToSample = engine.columnToSample;
  ctx.sampleToColumn = engine.sampleToColumn;
  ctx.header = engine.header;
  ctx.walkerContext = engine.context();
  ctx.variantType = ref->variantType(alts);

  VCFRecord& record = engine.record;
  {
    ScopedTimer t(timer);
    ctx.fillSite(record);
    // Must run before the annotators, which are handed the called genotypes and GQ statistics it
    // leaves in ctx.
    ctx.fillGenotypes(record);
    for (Annotator* a : *engine.annotators) a->annotate(record, ctx);
  }
  if (engine.callConf > qual) record.filters.insert("LowQual");

  // Known sites: each is looked at only at its own position.
  auto sameAllele = [](const char* text, size_t n, const Allele& a) {
    // A symbolic allele such as <DEL> is held as a single code character, so its text is
    // translated before comparing.
    if (n > 2 && text[0] == '<' && text[n - 1] == '>') {
      const char* code = Allele::lookupSymbolic(text, static_cast<int>(n));
      return a.length == 1 && a.bases[0] == code[0];
    }
    return a.length == static_cast<int32_t>(n) && std::memcmp(a.bases, text, n) == 0;
  };
  // ev is a reference into the engine's list: events already passed are set to null for good, so
  // calls must come in non-decreasing position order.
  for (const VCFCache::Event*& ev : engine.dbsnpEvents) {
    if (!ev) continue;
    if (ev->start > static_cast<int32_t>(pos)) break;
    if (ev->start < static_cast<int32_t>(pos)) {
      ev = nullptr;
      continue;
    }
    const char* refText = ev->refText();
    if (!sameAllele(refText, std::strlen(refText), *ref)) continue;
    bool found = false;
    // Walks the comma-separated ALT list; one ALT shared with the call is enough, provided REF
    // matched as well.
    for (const char* p = ev->altText(); *p && !found;) {
      const char* comma = std::strchr(p, ',');
      const size_t n = comma ? static_cast<size_t>(comma - p) : std::strlen(p);
      for (const Allele& a : alts)
        if (sameAllele(p, n, a)) found = true;
      p += n + (comma ? 1 : 0);
    }
    if (found) {
      record.id = ev->idText();
      record.setInfoFlag("DB", true);
      break;
    }
  }

  // After a record the block state holds how far records cover (start past end); a
  // record inside an earlier one's span (a SNP inside a deletion) does not pull that
  // back, or reference blocks would restate bases of the longer record.
  const bool afterRecord = engine.block.end < engine.block.start;
  const uint32_t coveredTo = engine.block.start;
  // An open reference block has to be written before the record to keep the output in position
  // order.
  if (engine.block.start < engine.block.end)
    engine.flushGQBlock();
  else if (engine.firstBlock.start == ~0u)
    engine.firstBlock.start = engine.firstBlock.end = pos;
  engine.writeRecord(record);
  uint32_t recEnd = static_cast<uint32_t>(record.end);
  // For example, a deletion covering 100 to 105 followed by a SNP at 102 ends at 103, but coverage
  // stays at 105.
  if (afterRecord && coveredTo > recEnd) recEnd = coveredTo;
  engine.block.start = recEnd;
  engine.block.end = pos;
  engine.block.refBases.clear();
  // Keeps the reference base where the next block would start, or '.' when that position lies
  // outside the loaded window.
  engine.block.refBases.push_back(recEnd >= engine.refStart && recEnd < engine.refEnd
                                      ? engine.refWindow[recEnd - engine.refStart]
                                      : '.');
  // The engine reuses this record, so values left in it would show up in the next call.
  record.clear();
}

}  // namespace galvorin
