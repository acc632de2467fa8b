// DEvuroderadu's calling end: per event the fixed-fraction tumor/normal log odds, the
// one called ALT and its FILTER set, dbSNP identifiers, the per-sample read counts
// the filters use, and per region the event-count filters and the area line.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <set>
#include <stdexcept>

#include "algo/annotator/phaser.h"
#include "algo/somatic/haplotype/devuroderadu.h"
#include "algo/somatic/haplotype/somatic_event.h"
#include "base/logmath.h"
#include "base/timers.h"
#include "readdata/bam/cigar_walk.h"
#include "readdata/bam/merged_bam_header.h"

namespace galvorin {

using namespace somatic;

namespace devu {

// Leaves both indices at -1 for an empty row, so callers test them for being negative before they
// index the row with them.
void bestTwo(const double* row, size_t n, int& best, int& second) {
  best = second = -1;
  if (n == 0) return;
  best = bestTwoColumns(row, n, 1e-6, second);
}

// Gives one region's read totals. A row counts towards the total unless its sample is switched off
// or its first cell is NaN; a counted row without bit 2 in its flags is poor, and the others go to
// their best column. Returns false when nothing was counted, and then the ratios in areaLine must
// not be formed.
bool calcAreaInfo(size_t nHaplotypes, const std::vector<int>& columns, const std::vector<double>& matrix,
                  size_t width, const std::vector<int>& readFlags, const std::vector<char>& isTumor, AreaInfo& info,
                  bool useTumor, bool useNormal) {
  info = AreaInfo();
  const size_t R = width ? matrix.size() / width : 0;
  std::vector<int> counts(width, 0);
  int assigned = 0;
  for (size_t i = 0; i < R; ++i) {
    if (isTumor[i] ? !useTumor : !useNormal) continue;
    const double* row = &matrix[i * width];
    // NaN in the first cell is how markUsableReads rules out a read for the whole row, so such a
    // read is neither in the total nor among the poor ones.
    if (std::isnan(row[0])) continue;
    ++info.total;
    if (!(readFlags[i] & 2)) continue;
    int best = -1;
    double bestValue = -std::numeric_limits<double>::infinity();
    for (int h : columns) {
      // The margin makes near ties go to the earlier column: with -3.0 first and -2.9999995
      // second, the first stays best. A row whose listed cells are all NaN or minus infinity finds
      // no best column and ends in the throw below.
      if (row[h] - 0.000001 > bestValue) {
        best = h;
        bestValue = row[h];
      }
    }
    if (best < 0) throw std::logic_error("DEvuroderadu: a read with no best haplotype in the area count");
    ++counts[best];
    ++assigned;
  }
  if (info.total == 0) return false;
  info.poor = info.total - assigned;
  info.haplotypes = static_cast<int>(nHaplotypes);
  const double total = info.total;
  double entropy = 0;
  // Entropy in natural log units over the shares of reads per haplotype. The poor reads go in as
  // if each had a haplotype of its own. With counts 2 and 1 and one poor read, total is 4 and the
  // three terms are 0.347 each, about 1.04 in all.
  for (int c : counts)
    if (c > 0) entropy -= (c / total) * std::log(c / total);
  if (info.poor > 0) entropy += info.poor * (1 / total) * (-std::log(1 / total));
  info.entropy = entropy;
  // Reads explained by the two best supported haplotypes: counts 5, 1 and 3 give 8. With two
  // columns or fewer every assigned read belongs to them, so no sort is needed.
  if (columns.size() > 2) {
    std::vector<int> sorted;
    for (int h : columns) sorted.push_back(counts[h]);
    std::sort(sorted.begin(), sorted.end());
    info.diploid = sorted[sorted.size() - 1] + sorted[sorted.size() - 2];
  } else {
    info.diploid = info.total - info.poor;
  }
  return true;
}

// Needs a total above zero, since two columns are divided by it. The start gets 1 added and the
// end does not, which turns a zero-based half-open range into a one-based closed one: 99 to 200 is
// printed as 100 and 200.
std::string areaLine(const char* contig, Locus start, Locus end, const AreaInfo& info) {
  char buf[512];
  std::snprintf(buf, sizeof buf, "%s\t%d\t%d\t%d\t%d\t%d\t%f\t%f\t%f\t%d\t%d\n", contig, static_cast<int>(start) + 1,
                static_cast<int>(end), info.total, info.diploid, info.poor,
                static_cast<double>(info.diploid) / info.total, static_cast<double>(info.poor) / info.total,
                info.entropy, info.haplotypes, info.phaseSpan);
  return buf;
}

// Share of the ALT reads in one of the two pair orientations, chosen by the REF base. For REF C
// with 3 F1R2 and 1 F2R1 reads the result is 1/4. NaN means no value: no ALT reads, or an allele
// that is not one base long.
double foxog(const Allele& ref, const Allele& alt, int altF1R2, int altF2R1) {
  const int total = altF1R2 + altF2R1;
  if (total <= 0 || ref.length != 1 || alt.length != 1) return std::nan("");
  const char b = ref.bases[0];
  return static_cast<double>(b == 'A' || b == 'C' ? altF2R1 : altF1R2) / total;
}

// Text in angle brackets is a symbolic allele, held in an Allele as a single code byte, so it is
// compared through its lookup code. Other text must agree in length and in every byte, case
// included.
bool alleleTextMatches(const char* text, size_t len, const Allele& a) {
  if (len > 2 && text[0] == '<' && text[len - 1] == '>') {
    const char* code = Allele::lookupSymbolic(text, static_cast<int>(len));
    return a.length == 1 && a.bases[0] == *code;
  }
  return static_cast<size_t>(a.length) == len && std::memcmp(a.bases, text, len) == 0;
}

// Needs the events in ascending start order, because the search stops at the first one past p.
// Events that start earlier but reach over p are passed over. The REF text has to match as well as
// one of the ALT items, and the first such event is returned.
const VCFCache::Event* matchDbsnp(const std::vector<const VCFCache::Event*>& events, Locus p, const Allele& ref,
                                  const Allele& alt) {
  for (const VCFCache::Event* e : events) {
    if (static_cast<Locus>(e->start) > p) break;
    if (static_cast<Locus>(e->start) < p) continue;
    const char* r = e->refText();
    if (!alleleTextMatches(r, std::strlen(r), ref)) continue;
    const char* a = e->altText();
    while (true) {
      const char* comma = std::strchr(a, ',');
      size_t len = comma ? static_cast<size_t>(comma - a) : std::strlen(a);
      // An empty item stands for the rest of the column.
      if (len == 0 && comma) len = std::strlen(a);
      if (alleleTextMatches(a, len, alt)) return e;
      if (!comma) break;
      a = comma + 1;
    }
  }
  return nullptr;
}

// Finds the repeat unit of an indel and how often it occurs with REF and with ALT. The first base
// of each allele is skipped as the shared anchor. For REF A, ALT ACTCT and following bases CTCTG,
// the unit is CT, refCount is 2 and altCount is 4.
bool tandemRepeat(const Allele& ref, const Allele& alt, const char* after, size_t afterLen, std::string& unit,
                  int& refCount, int& altCount) {
  const int nR = ref.length, nA = alt.length;
  if (nA <= 0 || nA == nR || nR <= 0) return false;
  const Allele& longer = nA >= nR ? alt : ref;
  const char* S = longer.bases + 1;
  const int k = longer.length - 1;
  if (k <= 0) return false;
  int u = k;
  for (int cand = 1; cand <= k / 2; ++cand) {
    // A unit has to fill the longer allele's tail exactly, so lengths that do not divide it are
    // skipped. Going upwards finds the shortest one, and a tail without an inner period is itself
    // the unit.
    if (k % cand) continue;
    bool ok = true;
    for (int j = 0; j + cand < k && ok; ++j) ok = S[j] == S[j + cand];
    if (ok) {
      u = cand;
      break;
    }
  }
  unit.assign(S, static_cast<size_t>(u));
  // Counts how many bases carry on the repeated unit, beginning at the given phase. The phase lets
  // a match that ended inside a unit go on correctly in the bases after the allele.
  auto follow = [&](const char* b, int n, int phase) {
    int m = 0;
    while (m < n && b[m] == unit[static_cast<size_t>((phase + m) % u)]) ++m;
    return m;
  };
  const int refMatch = follow(ref.bases + 1, nR - 1, 0);
  if (refMatch < nR - 1) return false;
  const int cRef = follow(after, static_cast<int>(afterLen), refMatch % u);
  // Whole units lying inside the REF allele are taken off both counts, which keeps their
  // difference intact. For REF ACT, ALT A and following CTCTG, the REF count is 6/2 - 1 = 2 and
  // the ALT count 4/2 - 1 = 1.
  refCount = (refMatch + cRef) / u - refMatch / u;
  const int altMatch = follow(alt.bases + 1, nA - 1, 0);
  // The following reference bases are joined on only when the whole ALT tail fits the unit. A tail
  // that breaks the pattern cuts the run off there.
  if (altMatch == nA - 1) {
    const int cAlt = follow(after, static_cast<int>(afterLen), (nA - 1) % u);
    altCount = (cAlt + nA - 1) / u - refMatch / u;
  } else {
    altCount = altMatch / u - refMatch / u;
  }
  return refCount != 0 && altCount != 0;
}

// Works on all events of a region together; the three input vectors run in parallel, one entry per
// event. Distances are taken from the first position, so 100, 105 and 130 give a minimum of 5 and
// a maximum of 30. With fewer than two events the distances are left unset, and callRegion prints
// dots instead.
RegionEventFilters regionEventFilters(const std::vector<Locus>& positions, const std::vector<char>& altInNormal,
                                      const std::vector<int>& normalAltCounts, bool detectPon) {
  RegionEventFilters out;
  const size_t n = positions.size();
  out.filters.assign(n, {});
  if (n > 1) {
    out.minEd = std::numeric_limits<int>::max();
    out.maxEd = std::numeric_limits<int>::min();
    for (size_t k = 1; k < n; ++k) {
      const int d = static_cast<int>(positions[k]) - static_cast<int>(positions[0]);
      out.minEd = std::min(out.minEd, d);
      out.maxEd = std::max(out.maxEd, d);
    }
  }
  // In this mode the caller still needs the distances for its INFO fields, but no filters, so each
  // list stays empty.
  if (detectPon) return out;
  for (size_t k = 0; k < n; ++k) {
    // An event already filtered for its ALT in the normal gets neither of these two names.
    // Otherwise one ALT read in the normal is enough for the first, and the second needs at least
    // three events and no such read. The cluster filter below is independent of both and falls on
    // all events at once.
    if (!altInNormal[k] && n > 1) {
      if (normalAltCounts[k] >= 1)
        out.filters[k].push_back("multi_event_alt_allele_in_normal");
      else if (n > 2)
        out.filters[k].push_back("homologous_mapping_event");
    }
    if (n > 1 && out.maxEd > 2) out.filters[k].push_back("clustered_events");
  }
  return out;
}

}  // namespace devu

// The lookup range may also bring in events that start before pos; matchDbsnp drops those. Without
// a match the record's identifier and flags stay as they were. The scratch list is shared with
// germlineAtRisk, so each use clears it first.
void DEvuroderadu::Engine::annotateDbsnp(Locus pos, VCFRecord& record, const Allele& ref, const Allele& alt) {
  if (!dbsnp_) return;
  scratch_.clear();
  dbsnp_->getEvents(pos, pos + 1, scratch_);
  const VCFCache::Event* e = devu::matchDbsnp(scratch_, pos, ref, alt);
  if (!e) return;
  record.id = e->idText();
  record.setInfoFlag("DB", true);
}

// Compares positions only, not alleles. With no cosmic sets loaded, a dbSNP event starting here is
// enough for a risk; with them, an event starting here in any of the sets cancels it. The answer
// picks the normal LOD threshold in callRegion.
bool DEvuroderadu::Engine::germlineAtRisk(Locus pos, int dbg) {
  auto startsAt = [&](VCFCache& cache) {
    scratch_.clear();
    cache.getEvents(pos, pos + 1, scratch_);
    return anyStartsAt(scratch_, pos);
  };
  const bool known = dbsnp_ && startsAt(*dbsnp_);
  bool cosmic = false;
  for (auto& c : cosmics_) cosmic = startsAt(*c) || cosmic;
  const bool risk = cosmics_.empty() ? known : known && !cosmic;
  if (dbg & 0x100)
    std::fprintf(stderr, "dbsnp %c cosmic %c germlineAtRisk %c\n", known ? 't' : 'f', cosmic ? 't' : 'f',
                 risk ? 't' : 'f');
  return risk;
}

// Alters the locus before running the annotators: rows not chosen for annotation get NaN in their
// first cell, and each ALT but the called one gets length zero. The likelihoods and the other ALTs
// are therefore no longer usable for calling afterwards. The context holds pointers to the locus
// and the status list, which must outlive the annotator calls.
devu::EventAnnotations DEvuroderadu::Engine::annotateEvent(Locus p, LocusAlleles& la, size_t called,
                                                           const std::vector<ReadClip>& clips,
                                                           const std::vector<int>& status, VCFRecord& rec) {
  const size_t W = la.alts.size() + 1;
  for (size_t r = 0; r < clips.size(); ++r)
    if (!(status[r] & kClipAnnotate)) la.matrix[r * W] = std::nan("");
  for (size_t a = 0; a < la.alts.size(); ++a)
    if (a != called) la.alts[a].length = 0;
  AnnotationContextZOvave ctx;
  fillEventContext(ctx, p, la, clips);
  ctx.normalIndex = algo_->normalIndex;
  ctx.tumorIndex = algo_->tumorIndex;
  ctx.calledAlt = &la.alts[called];
  ctx.locus = &la;
  ctx.clipStatus = &status;
  ctx.annotateMask = kClipAnnotate;
  ctx.calledIndex = static_cast<int>(called);
  ctx.debug = valgo_->annotatorDebug();
  if (annotators)
    for (Annotator* a : *annotators) a->annotate(rec, ctx);
  return ctx.result;
}

namespace {

// One read of an event listing: "<tag>R<i> name\tstart\tlength\tCIGAR\tN|T", then its
// likelihoods.
void listRead(const char* tag, size_t i, const ReadClip& c, bool normal, const double* row, size_t width) {
  std::fprintf(stderr, "%sR%d %s\t%u\t%d\t%s\t%c\n", tag, static_cast<int>(i), c.read->name, c.sloc + 1,
               c.eoff - c.soff, c.read->cigarString().c_str(), normal ? 'N' : 'T');
  for (size_t a = 0; a < width; ++a) std::fprintf(stderr, "\t%f", row[a]);
  std::fputc('\n', stderr);
}

}  // namespace

// Walks the region's events in position order and builds a record for each one that passes the
// initial LOD limits. Records are held back until the walk ends, because phasing, the event count
// and the distance filters need all of them. Both the status bits and the locus data are changed
// on the way, so the order of the steps matters.
void DEvuroderadu::Engine::callRegion(const Interval& trimmed, const Haplotype&, const std::vector<ReadClip>& clips,
                                      const std::vector<Allele>& alleles, int dbg,
                                      const std::vector<int>& regionMates, const std::vector<double>& matrix,
                                      VarMap& vars, std::vector<int>& status) {
  const size_t H = alleles.size(), R = clips.size();
  if (H == 0) return;
  const bool haveNormal = valgo_->normalIndex >= 0;
  const std::string& tumorName = valgo_->tumorSample;
  const std::string normalName = valgo_->normalSample.empty() ? std::string("NORMAL") : valgo_->normalSample;
  std::vector<char> tumorRead(R);
  for (size_t r = 0; r < R; ++r) tumorRead[r] = isTumor(*clips[r].read);

  // The area counts use the region's rows as the likelihood stage left them.
  devu::AreaInfo area;
  // The line is written at the very end, when phasing has supplied the span. This stays false when
  // no area path is set or no read was countable, which keeps a zero total away from areaLine.
  bool areaCounted = false;
  if (!valgo_->areaPath.empty()) {
    std::vector<int> columns(H);
    for (size_t h = 0; h < H; ++h) columns[h] = static_cast<int>(h);
    areaCounted = devu::calcAreaInfo(H, columns, matrix, H, status, tumorRead, area, true, true);
  }

  // Allocated once at full size for the region and not resized, because cursor points into it and
  // is handed to calcAlleleLikelihoods for each event.
  std::vector<char> buffer(static_cast<size_t>(alleleBytes(trimmed.start, trimmed.end, vars)) + 1);
  char* cursor = buffer.data();
  std::vector<int> mates = regionMates;
  // Reads beyond the end of the supplied list get -1, which the mate test in the normal sum treats
  // as having no mate.
  mates.resize(R, -1);
  // The known-site caches are loaded for the whole region here, before the lookups made for each
  // event.
  for (auto& pon : callPons_) pon->fetch(trimmed.start, trimmed.end);
  if (dbsnp_) dbsnp_->fetch(trimmed.start, trimmed.end);
  for (auto& c : cosmics_) c->fetch(trimmed.start, trimmed.end);

  std::vector<VCFRecord> records;
  std::vector<int> normalAlt;
  std::vector<char> altInNormal;
  std::unique_ptr<BuggyPhaser> phaser;
  if (phasing) {
    int refHap = -1;
    for (size_t h = 0; h < H && refHap < 0; ++h)
      if (alleles[h].refMark != 0) refHap = static_cast<int>(h);
    // The phaser keeps a pointer to the records vector, so that vector is declared before it. Each
    // stored record gets one add call below, which keeps the two in step.
    phaser = std::make_unique<BuggyPhaser>(static_cast<int>(H), refHap, &records, 2);
  }
  ContaminationSettings contamination;
  contamination.tumorFraction = tumor_contamination_frac;
  contamination.normalFraction = normal_contamination_frac;
  contamination.mode = contamination_downsample_mode;
  contamination.tol = 1e-6;
  const bool strandBias = (switches & kFilterStrandBias) != 0;

  LocusAlleles la;
  for (auto it = vars.lower_bound(trimmed.start); it != vars.end() && it->first < trimmed.end; ++it) {
    const Locus p = it->first;
    // The record's REF is taken straight from refWindow at this offset, so the event must start
    // inside the window; the later length test makes sure that it also ends there.
    if (p < refStart || static_cast<uint32_t>(p) >= refEnd) continue;
    calcAlleleLikelihoods(p, it->second, clips, matrix, H, cursor, status, la);
    // Column 0 of the matrix belongs to REF and column a + 1 to ALT number a. The same shift holds
    // for count, tumor, normal and la.haps.
    const size_t A = la.alts.size(), W = A + 1;
    if (A == 0) continue;
    if (la.ref.length <= 0 || static_cast<uint32_t>(p) + static_cast<uint32_t>(la.ref.length) > refEnd) continue;
    EventReads ev{clips, status, la.matrix, W, algo_->tumorIndex, algo_->normalIndex, tumorName, normalName};
    if (dbg & 0x100) {
      dumpLocus(p, la, ev);
      valgo_->enableAnnotatorDebug();
    }
    applyContaminationDownsampling(ev, contamination, sortedAlleles(la), dbg);
    removeOverlap(ev, static_cast<uint32_t>(p), 1e-6, dbg, mates);

    // Tumor fractions from the informative tumor reads.
    std::vector<int> count(W, 0);
    for (size_t r = 0; r < R; ++r) {
      if (!tumorRead[r] || !(status[r] & kClipKeptOverlap) || clips[r].read->mapq == 0) continue;
      int best, second;
      devu::bestTwo(ev.row(r), W, best, second);
      // The rows are log10 values, so a read counts for an allele only if that allele is more than
      // 10^0.2, about 1.58, times as likely as the runner-up.
      if (best >= 0 && second >= 0 && ev.row(r)[best] - ev.row(r)[second] > 0.2) ++count[best];
    }
    std::vector<double> f(A, 0.0), tumor(W, 0.0), normal(W, 0.0);
    // Each ALT is measured against REF alone. With 30 REF, 10 first ALT and 5 second ALT reads the
    // fractions are 10/40 = 0.25 and 5/35 = 0.143. With no informative read the fraction stays 0,
    // and the mixture below falls back to the REF likelihood.
    for (size_t a = 0; a < A; ++a)
      if (count[0] + count[a + 1] >= 1) f[a] = static_cast<double>(count[a + 1]) / (count[0] + count[a + 1]);
    for (size_t r = 0; r < R; ++r) {
      if (!(status[r] & kClipKeptOverlap)) continue;
      const double* row = ev.row(r);
      if (tumorRead[r]) {
        tumor[0] += row[0];
        // Each tumor read is modelled as drawn from the ALT with chance f and from REF with chance
        // 1 - f; the product becomes a sum in log10.
        for (size_t a = 0; a < A; ++a)
          tumor[a + 1] += log10AddPow10(std::log10(f[a]) + row[a + 1], row[0] + std::log10(1 - f[a]));
      } else {
        int mq = clips[r].read->mapq;
        const int m = mates[r];
        // The earlier read of a pair takes its mapping quality from a later mate that passed the
        // base filter. That value then decides whether the read is counted in the normal.
        if (m > static_cast<int>(r) && m < static_cast<int>(R) && (status[m] & kClipPassBaseFilter))
          mq = clips[m].read->mapq;
        if (mq == 0) continue;
        normal[0] += row[0];
        // The constant is log10 of 2, so this is the even mix of both alleles expected of a
        // heterozygous site. A read with -1 for REF and -4 for ALT gives about -1.3006, which adds
        // 0.3006 to the normal LOD.
        for (size_t a = 0; a < A; ++a) normal[a + 1] += log10AddPow10(row[a + 1], row[0]) - 0.3010299956639812;
      }
    }
    std::vector<double> tlod(A), nlod(A);
    for (size_t a = 0; a < A; ++a) {
      // The two LODs point in opposite ways: a high tumor value favours the ALT, a high normal
      // value favours plain REF in the normal.
      tlod[a] = tumor[a + 1] - tumor[0];
      nlod[a] = normal[0] - normal[a + 1];
    }
    if (dbg & 0x100) {
      std::fputs("Calculated allelic fraction :", stderr);
      for (double x : f) std::fprintf(stderr, "\t%.6f", x);
      std::fputs("\nCalculated tumorGLs :", stderr);
      for (double x : tumor) std::fprintf(stderr, "\t%.6f", x);
      std::fputs("\nCalculated normalGLs :", stderr);
      for (double x : normal) std::fprintf(stderr, "\t%.6f", x);
      std::fputc('\n', stderr);
    }
    double normalThreshold = -std::numeric_limits<double>::max();
    if (haveNormal)
      normalThreshold =
          germlineAtRisk(p, dbg) ? static_cast<double>(min_dbsnp_normal_lod) : static_cast<double>(min_normal_lod);
    if (dbg & 0x100) std::fprintf(stderr, "NORMAL_LOD_THRESHOLD %.6f\n", normalThreshold);
    int numPass = 0, c = -1;
    for (size_t a = 0; a < A; ++a) {
      // These limits decide whether a record is made at all; the stricter tumor limit further down
      // only adds a filter name. On equal LODs the earlier ALT is kept, and more than one passing
      // ALT marks the site as triallelic.
      const bool pass = tlod[a] >= static_cast<double>(min_init_tumor_lod) &&
                        (!haveNormal || nlod[a] >= min_init_normal_lod);
      if (!pass) continue;
      ++numPass;
      if (c < 0 || tlod[a] > tlod[static_cast<size_t>(c)]) c = static_cast<int>(a);
    }
    if (dbg & 0x100) std::fprintf(stderr, "numPass %d call_alt_idx %d\n", numPass, c);
    if (c < 0) continue;
    const size_t ci = static_cast<size_t>(c);

    VCFRecord rec;
    std::set<std::string> filters;
    rec.chrom = context_->shard.contig ? context_->shard.contig : "";
    rec.pos = static_cast<int32_t>(p);
    // For an ALT, refMark holds the number of bases appended at its end, and they are cut from
    // both alleles. A REF of 4 and an ALT of 2 with a mark of 1 are written with lengths 3 and 1.
    // The locus itself keeps the full lengths.
    const int32_t appended = la.alts[ci].refMark;
    rec.ref = Allele(&refWindow[p - refStart], la.ref.length - appended);
    rec.end = rec.pos + rec.ref.length;
    Allele alt = la.alts[ci];
    alt.length -= appended;
    alt.refMark = 0;
    rec.alts.push_back(alt);
    if (haveNormal && nlod[ci] < normalThreshold) filters.insert("germline_risk");
    if (numPass != 1) filters.insert("triallelic_site");
    rec.addInfo("HCNT", "%d", static_cast<int>(la.haps.size() > ci + 1 ? la.haps[ci + 1].size() : 0));
    if (haveNormal) rec.addInfo("NLOD", "%.2f", nlod[ci]);
    rec.addInfo("TLOD", "%.2f", tlod[ci]);

    // Redoes the tumor LOD separately for forward reads, index 0, and reverse reads, index 1, each
    // with the ALT fraction of its own strand. It is done only when a single ALT passed.
    if (strandBias && numPass == 1) {
      int depth[2] = {0, 0}, refN[2] = {0, 0}, altN[2] = {0, 0};
      for (size_t r = 0; r < R; ++r) {
        if (!tumorRead[r] || !(status[r] & kClipKeptOverlap) || clips[r].read->mapq == 0) continue;
        const int s = (clips[r].read->flag & 0x10) ? 1 : 0;
        // Depth also takes in reads that favour no allele clearly, as it feeds the power
        // calculation and not the fraction.
        ++depth[s];
        int best, second;
        devu::bestTwo(ev.row(r), W, best, second);
        if (best < 0 || second < 0 || ev.row(r)[best] - ev.row(r)[second] <= 0.2) continue;
        if (best == 0) ++refN[s];
        if (best == c + 1) ++altN[s];
      }
      double fs[2], lod[2] = {0, 0}, pw[2];
      for (int s = 0; s < 2; ++s) fs[s] = refN[s] + altN[s] > 0 ? static_cast<double>(altN[s]) / (refN[s] + altN[s]) : 0;
      if (dbg)
        for (int s = 0; s < 2; ++s)
          std::fprintf(stderr, "tumorLOD_%s depth=%d\nref_cnt=%d alt_cnt=%d af=%f\n", s ? "REV" : "FWD", depth[s],
                       refN[s], altN[s], fs[s]);
      for (size_t r = 0; r < R; ++r) {
        if (!tumorRead[r] || !(status[r] & kClipKeptOverlap)) continue;
        const int s = (clips[r].read->flag & 0x10) ? 1 : 0;
        const double* row = ev.row(r);
        lod[s] += log10AddPow10(std::log10(fs[s]) + row[ci + 1], row[0] + std::log10(1 - fs[s])) - row[0];
      }
      // Power is asked for at this strand's depth but at the fraction of both strands together:
      // how likely the variant would be seen here if it were equally present on each strand.
      for (int s = 0; s < 2; ++s) pw[s] = valgo_->power.power(depth[s], f[ci]);
      if (dbg) std::fprintf(stderr, "AF=%.6f tumorSBpower_fwd=%.6f tumorSBpower_rev=%.6f\n", f[ci], pw[0], pw[1]);
      rec.addInfo("TLOD_FWD", "%.2f", lod[0]);
      rec.addInfo("TLOD_REV", "%.2f", lod[1]);
      rec.addInfo("TUMOR_SB_POWER_FWD", "%.3f", pw[0]);
      rec.addInfo("TUMOR_SB_POWER_REV", "%.3f", pw[1]);
      const double minPower = static_cast<double>(min_strand_bias_power), minLod = static_cast<double>(min_strand_bias_lod);
      // A weak strand counts against the call only if it had the power to show the variant. A
      // strand with few reads has low power, so its low LOD adds no filter.
      if ((pw[0] > minPower && lod[0] < minLod) || (pw[1] > minPower && lod[1] < minLod))
        filters.insert("strand_artifact");
    }

    // Reads the per-sample counts look at.
    const Locus refLen = static_cast<Locus>(la.ref.length);
    for (size_t r = 0; r < R; ++r) {
      const Read& rd = *clips[r].read;
      const bool overlaps = rd.pos < p + refLen && p < rd.end;
      const int st = status[r];
      // A read that failed the base filter is taken without a further test, while one that passed
      // it must also be well modelled. In both cases it has to overlap the event, with its aligned
      // range touching the REF allele.
      if ((st & kClipOverlapsEvent) &&
          (!(st & kClipPassBaseFilter) || (st & kClipWellModeled)) && overlaps)
        status[r] |= kClipAnnotate;
    }
    if (dbg & 0x100) {
      std::fputs("annotation read likelihoods per allele\n", stderr);
      for (int pass = 0; pass < 2; ++pass) {
        for (size_t r = 0; r < R; ++r) {
          if ((tumorRead[r] != 0) != (pass == 0) || !(status[r] & kClipAnnotate)) continue;
          listRead("ANN ", r, clips[r], !tumorRead[r], ev.row(r), W);
        }
      }
    }
    rec.addFormat(tumorName, "GT", "%s", "0/1");
    rec.addFormat(tumorName, "AF", "%0.3f", f[ci]);
    const double tumorFraction = f[ci];
    double normalFraction = 0;
    // The normal's fraction uses the same 0.2 margin as the tumor's. Without informative reads it
    // stays 0 for the filters, and the AF field is left out. The genotypes are fixed texts, not
    // computed.
    if (haveNormal) {
      int nref = 0, nalt = 0;
      for (size_t r = 0; r < R; ++r) {
        if (tumorRead[r] || !(status[r] & kClipKeptOverlap)) continue;
        int best, second;
        devu::bestTwo(ev.row(r), W, best, second);
        if (best < 0 || second < 0 || ev.row(r)[best] - ev.row(r)[second] <= 0.2) continue;
        if (best == 0) ++nref;
        if (best == c + 1) {
          ++nalt;
          if (dbg & 0x100) listRead("normalAlt ", r, clips[r], true, ev.row(r), W);
        }
      }
      rec.addFormat(normalName, "GT", "%s", "0/0");
      if (nref + nalt >= 1) {
        normalFraction = static_cast<double>(nalt) / (nref + nalt);
        rec.addFormat(normalName, "AF", "%0.3f", normalFraction);
      }
      if (dbg & 0x100)
        std::fprintf(stderr, "normalRefCnt=%d normalAltCnt=%d normalF=%f\n", nref, nalt, normalFraction);
    }

    // Everything that reads the likelihood rows for fractions and LODs has to come before this
    // call, since it overwrites cells in them.
    const devu::EventAnnotations ann = annotateEvent(p, la, ci, clips, status, rec);
    const int normalAltCount = ann.normalAltCount;
    const int normalAltQsum = ann.normalAltQualSum;
    const double* pir = ann.readPosition;  // median left, median right, MAD left, MAD right

    if (tlod[ci] < static_cast<double>(min_tumor_lod)) filters.insert("t_lod_fstar");
    if (tumorFraction < filter_t_alt_frac) filters.insert("low_t_alt_frac");
    bool altNormal = false;
    // When building a panel, the tests against the panel and the normal and the two artifact tests
    // are skipped; the tumor LOD and fraction filters above still apply.
    if (!detect_pon) {
      if (inPanelOfNormals(p)) filters.insert("panel_of_normals");
      // Too many ALT reads or too high a fraction is not enough alone; their quality sum must also
      // exceed its limit. The outcome is kept for regionEventFilters, which then spares this event
      // its own normal-based names.
      if ((normalAltCount > max_normal_alt_cnt || normalFraction > max_normal_alt_frac) &&
          normalAltQsum > max_normal_alt_qsum) {
        filters.insert("alt_allele_in_normal");
        altNormal = true;
      }
      // Only the loss of exactly one unit counts, as from 5 repeats to 4, and single-base units
      // are left out.
      if ((switches & kFilterStrContraction) && ann.repeatUnitLength > 1 && ann.refRepeats - ann.altRepeats == 1)
        filters.insert("str_contraction");
      if (switches & kFilterClusteredReadPosition) {
        auto near = [&](double med, double mad) {
          // True when the positions lie close to one read end and also vary little. The tests
          // against zero shut out negative values.
          return med >= 0 && med <= min_pir_median && mad >= 0 && mad <= min_pir_mad;
        };
        if (near(pir[0], pir[2]) || near(pir[1], pir[3])) filters.insert("clustered_read_position");
      }
    }
    // Uses the alleles after the appended bases were cut, the same ones the record carries.
    annotateDbsnp(p, rec, rec.ref, alt);
    rec.filters = filters;
    records.push_back(std::move(rec));
    normalAlt.push_back(normalAltCount);
    altInNormal.push_back(altNormal ? 1 : 0);
    // The annotation run left the called ALT the only one of non-zero length.
    if (phaser) phaser->add(la.alts, la.haps);
  }

  int span = 0;
  if (!records.empty()) {
    if (phaser) {
      // The member adds up over all regions, so the difference is this region's share and goes
      // into its area line.
      const int64_t before = phaseSpan;
      if (algo_->tumorIndex >= 0) phaser->phase(tumorName.c_str());
      if (haveNormal) phaser->phase(normalName.c_str());
      phaseSpan += phaser->phaseSpan();
      span = static_cast<int>(phaseSpan - before);
    }
    phaser.reset();
    std::vector<Locus> positions;
    for (const VCFRecord& r : records) positions.push_back(static_cast<Locus>(r.pos));
    const devu::RegionEventFilters ef = devu::regionEventFilters(positions, altInNormal, normalAlt, detect_pon);
    const int n = static_cast<int>(records.size());
    for (size_t k = 0; k < records.size(); ++k) {
      VCFRecord& rec = records[k];
      rec.addInfo("ECNT", "%d", n);
      if (n == 1) {
        rec.addInfo("MIN_ED", "%s", ".");
        rec.addInfo("MAX_ED", "%s", ".");
      } else {
        rec.addInfo("MIN_ED", "%d", ef.minEd);
        rec.addInfo("MAX_ED", "%d", ef.maxEd);
      }
      for (const std::string& fl : ef.filters[k]) rec.filters.insert(fl);
      // PASS can be set only after the region filters are merged in, since they may be the
      // record's sole filters.
      if (rec.filters.empty()) rec.filters.insert("PASS");
      writeRecord(rec);
    }
  }
  // Written even if the region gave no record; the span is then 0. The file is opened at the first
  // line needed.
  if (areaCounted) {
    area.phaseSpan = span;
    const std::string line = devu::areaLine(trimmed.contig ? trimmed.contig : "", trimmed.start, trimmed.end, area);
    if (!area_) openArea();
    std::fputs(line.c_str(), area_);
  }
}

}  // namespace galvorin
