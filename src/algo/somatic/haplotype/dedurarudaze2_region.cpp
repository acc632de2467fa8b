// DEdurarudaze2 regions: cutting finished active regions into pieces, assembly and
// trimming, then the region pipeline (events, likelihoods on the pool, realignment,
// the well-modelled test and the haplotype BAM records).
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "algo/assembler/cigar_tools.h"
#include "algo/assembler/feature_assembler.h"
#include "algo/assembler/feature_collection.h"
#include "algo/assembler/haplotype.h"
#include "algo/assembler/region_assembly.h"
#include "algo/assembler/region_trimmer.h"
#include "algo/assembler/smith_waterman.h"
#include "algo/somatic/haplotype/dedurarudaze2.h"
#include "algo/somatic/stats/somatic_timer.h"
#include "algo/calling/realigned_read.h"
#include "algo/vcall/vadeduzode.h"
#include "base/coop.h"
#include "base/logger.h"
#include "base/timers.h"
#include "readdata/bam/mate_pair.h"

namespace galvorin {

namespace somatic {

namespace {

// Only upper-case A, C, G and T pass, so N and soft-masked lower-case bases fail. An empty span (n
// of 0) passes, which lets an event with no reference bases through the first check in
// buildVariants.
bool isAcgt(const char* s, int n) {
  for (int i = 0; i < n; ++i)
    if (s[i] != 'A' && s[i] != 'C' && s[i] != 'G' && s[i] != 'T') return false;
  return true;
}

}  // namespace

// Files the events of each haplotype under their start locus and appends one allele per haplotype.
// Since hapIndex is taken from alleles.size() before the append, an entry's index, its allele and
// the likelihood column built from that allele stay in step. Every haplotype must therefore append
// its allele, even when all its events were skipped.
void buildVariants(const Haplotype& ref, const std::vector<const Haplotype*>& haplotypes, VarMap& vars,
                   std::vector<Allele>& alleles, bool givenOnly) {
  std::vector<Event> events;
  for (const Haplotype* h : haplotypes) {
    const int k = static_cast<int>(alleles.size());
    events.clear();
    h->getEvents(ref, events);
    bool havePrev = false;
    int32_t prevStart = 0;
    for (const Event& e : events) {
      // In givenOnly mode vars already holds the permitted loci as keys. The lookup uses find,
      // because operator[] would create the very key being tested for.
      if (givenOnly && vars.find(static_cast<Locus>(e.loc.start)) == vars.end()) continue;
      const char* refBases = ref.bases + (e.loc.start - ref.loc.start);
      const int refLen = e.loc.end - e.loc.start;
      // Both base checks come before vars[...] below, so a rejected event leaves no empty node
      // behind at its locus.
      if (!isAcgt(refBases, refLen)) continue;
      const char* altBases = h->bases + e.offset;
      if (e.length > 0 && !isAcgt(altBases, e.length)) continue;
      std::vector<VarMapEntry>& node = vars[static_cast<Locus>(e.loc.start)];
      // Two events of one haplotype at the same start share an entry. The last entry of the node
      // belongs to this haplotype, as haplotypes are handled one after another. Only the lengths
      // grow: a 1/1 event followed by a 3/1 event ends as ref length 3 and alt length 1, with
      // refMark still as the first event set it.
      if (havePrev && prevStart == e.loc.start && !node.empty()) {
        VarMapEntry& last = node.back();
        last.ref.length = std::max(last.ref.length, refLen);
        last.alt.length = std::max(last.alt.length, e.length);
      } else {
        VarMapEntry v;
        v.hapIndex = k;
        v.ref = Allele(refBases, refLen);
        v.alt = Allele(altBases, e.length);
        // On a variant entry refMark is 0 for a one-base substitution and kNotSnp for everything
        // else; alleleBytes relies on that split.
        v.alt.refMark = e.type == EVENT_SNP && refLen == 1 && e.length == 1 ? 0 : VarMapEntry::kNotSnp;
        node.push_back(v);
      }
      havePrev = true;
      prevStart = e.loc.start;
    }
    Allele a(h->bases, static_cast<int32_t>(h->len));
    // On a haplotype allele the same field has another meaning: 1 marks the reference haplotype, 0
    // any other.
    a.refMark = h->isRef ? 1 : 0;
    alleles.push_back(a);
  }
}

// Sums the bytes needed for alternate alleles at loci in [start, end) once each is padded to the
// longest reference allele m of its locus. With a substitution 1/1 and a deletion 3/1 at one
// locus, m is 3: the substitution takes 1+3-1 = 3 and the deletion 1+3-3 = 1, in total 4. Empty
// alternates cost nothing, nor does a substitution that already spans m.
int alleleBytes(Locus start, Locus end, const VarMap& vars) {
  int total = 0;
  for (auto it = vars.lower_bound(start); it != vars.end() && it->first < end; ++it) {
    int m = 0;
    for (const VarMapEntry& v : it->second) m = std::max(m, v.ref.length);
    for (const VarMapEntry& v : it->second)
      if (v.alt.length != 0 && (v.ref.length < m || v.alt.refMark != 0)) total += v.alt.length + m - v.ref.length;
  }
  return total;
}

// A later column must beat the current best by more than 1e-4, so near ties go to the lower index:
// a row of -10.0 and -9.99995 gives 0. An empty row also gives 0, so the caller has to rule out n
// of 0 before using the result as an index.
int bestHaplotypeColumn(const double* row, size_t n) {
  int best = 0;
  for (size_t h = 1; h < n; ++h)
    if (row[h] - row[best] > 1e-4) best = static_cast<int>(h);
  return best;
}

// Allows one error per 50 bases, rounded up and capped by maxErrors, at a cost of 4 score units
// each. A 120-base clip gives ceil(2.4) = 3 errors and a threshold of -12; with maxErrors at 2 the
// threshold is -8. One haplotype reaching it is enough, and with no haplotypes the answer is
// false.
bool wellModeled(const double* row, size_t n, int clipLen, double maxErrors) {
  const double threshold = -4.0 * std::min(std::ceil(0.02 * clipLen), maxErrors);
  for (size_t h = 0; h < n; ++h)
    if (row[h] >= threshold) return true;
  return false;
}

int regionReadMapq(const double* row, size_t n) {
  // The n test has to come first, as an empty row has no row[0] to read.
  if (n == 0 || std::isnan(row[0])) return 0;
  // The unused-row marker of the germline caller never occurs here: a NaN row is 0
  // above, so the shared rule only sees finite or infinite values.
  return hapBamMappingQuality(row, n, 0);
}

// Cuts [s, e) along the targets and then into pieces of at most maxSize, in ascending order. For s
// = 100, e = 800, a target of 0-1000 and maxSize 300 the result is 100-400, 400-700 and 700-800.
// Targets must be sorted, and those after current are not looked at.
std::vector<Interval> regionPieces(Locus s, Locus e, const std::vector<Interval>& targets, size_t current,
                                   Locus maxSize) {
  std::vector<Interval> out;
  // A maxSize of 0 would make the step in the cutting loop 0, and the loop would not end.
  if (current >= targets.size() || maxSize == 0) return out;
  const Interval& cur = targets[current];
  if (s >= cur.end) return out;
  size_t first = current;
  // Steps back over earlier targets on the same contig that still reach past s, so a region
  // beginning in a previous target is cut there too.
  while (first > 0) {
    const Interval& prev = targets[first - 1];
    const bool sameContig = prev.contig == cur.contig ||
                            (prev.contig && cur.contig && std::strcmp(prev.contig, cur.contig) == 0);
    if (!sameContig || s >= prev.end) break;
    --first;
  }
  for (size_t i = first; i <= current; ++i) {
    const Locus a = std::max(s, targets[i].start), b = std::min(e, targets[i].end);
    // The step is limited to what remains, so p stops exactly at b. A target that misses [s, e)
    // has a >= b and adds nothing.
    for (Locus p = a; p < b; p += std::min<Locus>(maxSize, b - p))
      out.push_back(Interval{cur.contig, p, std::min<Locus>(b, p + maxSize)});
  }
  return out;
}

// Turns mode and depth into the set of assemblers to run. Depth counts as low only when strictly
// below resampleDepth; a depth equal to it does not.
AssemblerChoice chooseAssemblers(int32_t mode, int depth, int resampleDepth, bool givenAlleles) {
  // The germline callers' table, with the tumor/normal fall-back rule (only mode 4, so
  // 12 never takes it).
  const AssemblePlan p = assemblePlan(mode, depth < resampleDepth, givenAlleles, false);
  AssemblerChoice c;
  c.first = p.local;
  c.multiKmer = p.multiKmer;
  c.feature = p.feature;
  c.fallback = p.featureFallback;
  return c;
}

// A function-local static is built once, on first use, even with several threads. Sharing one
// mutex keeps the multi-line debug dumps of different regions from mixing on stderr.
std::mutex& debugMutex() {
  static std::mutex m;
  return m;
}

// Prints one clip with a 1-based position. Bases are taken from soff within the read, while quals
// is indexed from the start of the clip, so the caller must pass qualities already shifted by
// soff. A null quals leaves the column out.
void listClip(size_t i, const ReadClip& c, bool normal, const uint8_t* quals) {
  Read* r = const_cast<Read*>(c.read);
  std::fprintf(stderr, "R%d\t%c\t%s\t%u\t%d\t%d\t", static_cast<int>(i), normal ? 'N' : 'T', r->name, c.sloc + 1,
               r->mapq, static_cast<int>(r->combinedFlag()));
  std::fwrite(r->getBases() + c.soff, 1, static_cast<size_t>(std::max(0, c.eoff - c.soff)), stderr);
  if (quals) {
    std::fputc('\t', stderr);
    for (int o = 0; o < c.eoff - c.soff; ++o) std::fputc(quals[o] + 33, stderr);
  }
  std::fputc('\n', stderr);
}

// Unlike listClip this prints the whole read, including bases outside any clip, and its CIGAR.
// Null qualities give an empty column, so the number of fields stays the same.
void listRead(size_t i, Read* r, bool normal) {
  std::fprintf(stderr, "R%d\t%c\t%s\t%u\t%d\t", static_cast<int>(i), normal ? 'N' : 'T', r->name, r->pos + 1, r->mapq);
  std::fwrite(r->getBases(), 1, static_cast<size_t>(r->length), stderr);
  std::fputc('\t', stderr);
  const uint8_t* q = r->getQuals();
  for (int o = 0; q && o < r->length; ++o) std::fputc(q[o] + 33, stderr);
  std::fprintf(stderr, "\t%s\n", cigarToString(r->nCigar, r->cigar).c_str());
}

// Runs the local assembler and then, if chosen or needed, the feature graph assembler. Both add to
// the same result, so the second one sees and extends what the first one found.
void assembleTumorNormalRegion(const Logger& log, const Interval& window, const Haplotype& refHap,
                               const std::vector<ReadClip>& clips, const AssemblerChoice& choice,
                               const RegionAssemblySettings& settings, const FeatureParams& fg,
                               const std::vector<const Haplotype*>& alleles, bool trace, AssemblyResultSet& result) {
  if (trace) {
    std::fprintf(stderr, "extened active region %s:%u-%u\n", window.contig, window.start + 1, window.end);
    std::cerr << "refHaplotype : ";
    Haplotype::printEvents(std::cerr, refHap, refHap, true);
    std::cerr << '\n' << std::flush;
    log.info("%s:%d-%d, %lu reads, doFeatureAssemble=%c doHCAssemble=%c", window.contig,
             static_cast<int>(window.start), static_cast<int>(window.end), static_cast<unsigned long>(clips.size()),
             choice.feature ? 't' : 'f', choice.first ? 't' : 'f');
  }
  bool feature = choice.feature;
  if (choice.first) {
    const std::vector<double> noActivity;
    assembleRegionReads(settings, clips, refHap, alleles, noActivity, trace ? &std::cerr : nullptr, result);
    if (trace)
      log.info("after hc assembler, got %d haplotypes on %s:%d-%d", static_cast<int>(result.size()), window.contig,
               static_cast<int>(window.start), static_cast<int>(window.end));
    // The fall-back applies only after the local assembler has run: with one haplotype found the
    // feature assembler gets its turn, with two it does not unless choice.feature already asked
    // for it.
    feature = feature || (choice.fallback && result.size() < 2);
  }
  if (feature) {
    SOM_TIMED(timer, "fg_assemble");
    FeatureGraphAssembler(&fg, trace ? 4 : 0).assemble(refHap, clips, result);
    if (trace)
      log.info("after fg assembler, got %d haplotypes on %s:%d-%d", static_cast<int>(result.size()), window.contig,
               static_cast<int>(window.start), static_cast<int>(window.end));
  }
  if (trace) {
    std::fprintf(stderr, "haplotype after assembleReads:%lu\n", static_cast<unsigned long>(result.size()));
    // Sorts a list of pointers, so tracing leaves the order inside result untouched and cannot
    // alter later steps.
    std::vector<const Haplotype*> sorted(result.added().begin(), result.added().end());
    std::stable_sort(sorted.begin(), sorted.end(), haplotypeLess);
    for (size_t i = 0; i < sorted.size(); ++i) {
      std::fprintf(stderr, "%d : ", static_cast<int>(i));
      std::cerr << std::flush;
      Haplotype::printEvents(std::cerr, *sorted[i], refHap, true);
      std::cerr << '\n' << std::flush;
    }
  }
}

}  // namespace somatic

using namespace somatic;

namespace {

const Logger& regionLogger() {
  static const Logger l("DEdurarudaze2");
  return l;
}

// Unlike the standard assert this also stops the program in builds with NDEBUG; the callers guard
// it with debug bits instead.
[[noreturn]] void assertionFailed(const char* what) {
  std::fprintf(stderr, "Assertion failed: %s\n", what);
  std::abort();
}

}  // namespace

// Takes finished regions from the tracker, cuts them against the shard's interval and sends the
// pieces on in ascending order. Afterwards it moves start forward to what later regions can still
// need.
void DEdurarudaze2::Engine::processActiveRegions() {
  SOM_TIMED(timer, "region");
  const Shard& shard = context_->shard;
  uint32_t rs = shard.start, re = shard.end;
  std::vector<Interval> targets;
  if (shard.interval) targets.push_back(*shard.interval);
  while (tracker_.nextRegion(rs, re, 50, 300)) {
    // Without an interval the regions are still drawn from the tracker but not processed, so the
    // loop continues instead of stopping.
    if (targets.empty()) continue;
    const Interval& t = targets.front();
    if (!(t.contig == shard.contig || (t.contig && shard.contig && std::strcmp(t.contig, shard.contig) == 0)))
      continue;
    // With a limit of 300, a 700-base region inside the interval becomes pieces of 300, 300 and
    // 100 bases.
    for (const Interval& piece : regionPieces(rs, re, targets, 0, 300)) processRegion(piece);
  }
  // Reads before the start of every region still to come are no longer needed.
  const Locus decided = tracker_.decided();
  // The margin of 100 equals the padding processRegion puts before a piece, so reads for the next
  // window are kept: decided at 5000 gives 4900. The test avoids wrapping below zero, and start is
  // only ever raised.
  const Locus low = decided < 100 ? 0 : decided - 100;
  if (low > start) start = low;
}

// Takes one piece from fetched reads through clipping, assembly and trimming to calcRegion.
// Assembly works on the padded window, while the later steps use the trimmed and extended
// intervals that trimRegion returns.
void DEdurarudaze2::Engine::processRegion(const Interval& piece) {
  const Shard& shard = context_->shard;
  const Locus s = piece.start, e = piece.end;
  // Ownership is decided by the start of the piece alone, so a piece that runs past the end of the
  // shard is still handled whole.
  if (!ownsPiece(s, shard.start, shard.end)) return;
  ++regionsCalled;

  // Pads by 100 bases on both sides within the contig: a piece 50-350 on a long contig gives
  // 0-450.
  const Interval window{shard.contig, s < 100 ? 0 : s - 100, std::min<Locus>(e + 100, contigLength())};
  std::list<Read*> reads;
  fetchRegion(window, reads);
  // The reference must be non-empty and begin exactly at the window, since later offsets into its
  // bases are counted from there. Its end may differ, which is why readWindow is built from
  // refStart and refEnd.
  if (refEnd <= refStart || refStart != window.start) return;
  const Interval readWindow{shard.contig, refStart, refEnd};
  std::vector<ReadClip> clips;
  {
    SOM_TIMED(timer, "clip_region");
    makeReadClips(readWindow.start, readWindow.end, min_base_qual, reads, clips, trimSoftClip);
    linkMateClips(clips);
  }
  // Bit 2 lists the fetched reads, 4 traces assembly, 8 the likelihood step, 0x10 adds alignment
  // checks and the closing haplotype and read dump, and 0x20 lists reads around trimming and
  // before the likelihoods. Later steps ask for the flags again with their own interval.
  const int dbg = debugFlags(readWindow);
  // The lock is taken only when debugging and is then held until this method returns, calcRegion
  // included. Regions being debugged therefore run one at a time.
  std::unique_lock<std::mutex> lock(debugMutex(), std::defer_lock);
  if (dbg > 0) {
    lock.lock();
    std::fprintf(stderr, "@%s:%u-%u ", shard.contig, s + 1, e);
    std::fprintf(stderr, "%s:%u-%u\n", shard.contig, readWindow.start + 1, readWindow.end);
    if (dbg & 2) {
      std::fputs("c org reads for active region\n", stderr);
      size_t i = 0;
      for (Read* r : reads) listRead(i++, r, !isTumor(*r));
    }
  }
  // The depth is read before advance(e) moves the window on to the end of this piece. The last
  // argument is the last base itself, hence e - 1.
  const int depth = depthWindow_.minWindowMean(s, e - 1);
  depthWindow_.advance(e);
  const GenomeLoc loc{static_cast<int32_t>(readWindow.start), static_cast<int32_t>(readWindow.end), shard.contig};
  const Haplotype refHap = Haplotype::reference(refWindow.data(), loc);
  AssemblyResultSet result;
  {
    SOM_TIMED(timer, "assemble_region");
    assembleRegion(readWindow, refHap, clips, result, depth);
  }
  if (dbg & 0x20) {
    std::fputs("c reads before trim\n", stderr);
    size_t i = 0;
    for (Read* r : reads) listRead(i++, r, !isTumor(*r));
  }
  Interval trimmed{shard.contig, 0, 0}, extended{shard.contig, 0, 0};
  std::vector<const Haplotype*> haplotypes;
  // Frees the trimmed haplotypes on every way out, including exceptions. It holds a reference, so
  // it can be set up before trimRegion fills the vector, and it must outlive calcRegion, which
  // works on these pointers.
  struct Owned {
    std::vector<const Haplotype*>& h;
    ~Owned() {
      for (const Haplotype* x : h) delete x;
    }
  } owned{haplotypes};
  {
    SOM_TIMED(timer, "trim_region");
    trimRegion(piece, refHap, result, trimmed, extended, haplotypes);
  }
  if (haplotypes.empty()) return;
  if (dbg > 0) std::fprintf(stderr, "#%s:%u-%u\n", shard.contig, trimmed.start + 1, trimmed.end);
  VarMap vars;
  SOM_TIMED(timer, "calc_region");
  calcRegion(piece, trimmed, extended, refHap, haplotypes, reads, vars);
}

// Translates the engine's options into assembler settings. The empty list passed near the end
// means that no given alleles are put into the assembly.
void DEdurarudaze2::Engine::assembleRegion(const Interval& window, const Haplotype& refHap,
                                           const std::vector<ReadClip>& clips, AssemblyResultSet& result, int depth) {
  const bool trace = debugFlags(window) & 4;
  const AssemblerChoice choice = chooseAssemblers(assemble_mode, depth, resample_depth);
  RegionAssemblySettings settings;
  settings.multiKmer = choice.multiKmer;
  settings.kmerSizes = &kmer_sizes;
  settings.minBaseQuality = static_cast<uint32_t>(min_base_qual);
  settings.pruneFactor = prune_factor;
  settings.debugBits = trace ? 4u : 0u;
  settings.caller = kTumorNormalMultiKmerSettings;
  settings.depthCap = 10;
  // Every clip takes part: no thinning to an expected depth.
  settings.expectedDepth = INT64_C(1) << 40;
  assembleTumorNormalRegion(regionLogger(), window, refHap, clips, choice, settings, fg, {}, trace, result);
}

// Narrows the assembled haplotypes to the part around the piece, with 100 bases of padding. The
// pointers put into haplotypes belong to the caller, which has to delete them.
void DEdurarudaze2::Engine::trimRegion(const Interval& region, const Haplotype& refHap, AssemblyResultSet& result,
                                       Interval& trimmed, Interval& extended,
                                       std::vector<const Haplotype*>& haplotypes) {
  RegionTrimmer trimmer;
  // A window edge on an indel would cut its haplotype's CIGAR in a deletion.
  trimmer.protectIndels = true;
  // The reference haplotype held by the assembly result takes precedence; refHap stands in when
  // the result has none.
  const Haplotype* ref = result.referenceHaplotype() ? result.referenceHaplotype() : &refHap;
  const GenomeLoc span{static_cast<int32_t>(region.start), static_cast<int32_t>(region.end), region.contig};
  GenomeLoc call{0, 0, region.contig}, padded{0, 0, region.contig};
  std::vector<Haplotype*> out;
  const bool dbg = debugFlags(region) & 0x20;
  trimmer.trimActiveRegion(span, 100, *ref, result.added(), call, padded, out, false, dbg ? stderr : nullptr);
  haplotypes.assign(out.begin(), out.end());
  trimmed = Interval{region.contig, static_cast<Locus>(call.start), static_cast<Locus>(call.end)};
  extended = Interval{region.contig, static_cast<Locus>(padded.start), static_cast<Locus>(padded.end)};
}

// Flags clips with at least one base as usable and marks empty ones by a NaN in the first cell of
// their row. Only that cell is set, so later steps must test row[0] and not another column. With
// no haplotypes there is no cell to mark.
void DEdurarudaze2::Engine::markUsableReads(const std::vector<ReadClip>& clips, std::vector<int>& status,
                                            std::vector<double>& matrix, size_t nHaps) const {
  for (size_t i = 0; i < clips.size(); ++i) {
    if (clips[i].eoff - clips[i].soff < 1) {
      if (nHaps > 0) matrix[i * nHaps] = std::nan("");
    } else {
      status[i] |= kClipPassBaseFilter;
    }
  }
}

// Fills a matrix with one row per clip and one column per allele, so clip i against allele h is at
// i * H + h. With H = 3, clip 2 and allele 1 is cell 7. Rows may be computed in parallel on the
// pool.
void DEdurarudaze2::Engine::pairhmm(const Interval& trimmed, const std::vector<Allele>& alleles,
                                    const std::vector<ReadClip>& clips, int dbg, std::vector<int>& status,
                                    std::vector<double>& matrix) {
  const size_t R = clips.size(), H = alleles.size();
  status.assign(R, 0);
  matrix.assign(R * H, 0.0);
  markUsableReads(clips, status, matrix, H);
  if (R == 0 || H == 0) return;
  if (dbg & 0x10) {
    std::fputs("c reads after filtering:\n", stderr);
    std::vector<uint8_t> buf;
    for (size_t i = 0; i < R; ++i) {
      // A NaN row and the usable flag exclude each other; this checks that markUsableReads kept to
      // it.
      if (std::isnan(matrix[i * H])) {
        if (status[i] & kClipPassBaseFilter) assertionFailed("!(clipstatus[ir] & CLIP_PASS_BASE_FILTER)");
        continue;
      }
      buf.resize(static_cast<size_t>(std::max(1, clips[i].length())));
      listClip(i, clips[i], !isTumor(*clips[i].read), clips[i].mateAdjustedQuals(buf.data()));
    }
  }
  const int32_t debugIndex = (dbg & 8) ? -1 : 0;
  const char* contig = trimmed.contig ? trimmed.contig : "";
  if (dbg & 8)
    std::fprintf(stderr, "+%s:%u-%u R%luxH%lu\n", contig, trimmed.start, trimmed.end, static_cast<unsigned long>(R),
                 static_cast<unsigned long>(H));
  const PairHMM& hmm = *algo_->phmm;
  const std::vector<std::pair<uint32_t, uint32_t>> chunks = likelihoodChunks(phmm_chunk_size, R, H);
  thread_coop* pool = context_->pool;
  double* m = matrix.data();
  // The lambda holds references to clips and alleles and a raw pointer into matrix. None of them
  // may be resized or destroyed while a task is running, and tasks rely on their row ranges f to l
  // not overlapping.
  auto run = [&hmm, &clips, &alleles, m, debugIndex](uint32_t f, uint32_t l) {
    SOM_TIMED(timer, "pairhmm");
    computeReadLikelihoods(hmm, clips, alleles, m, f, l, debugIndex);
  };
  // Without a pool, or with a single chunk, handing work over gains nothing, so all rows are
  // computed on the calling thread.
  if (!pool || chunks.size() < 2) {
    run(0, static_cast<uint32_t>(R));
    return;
  }
  std::vector<std::future<void>> done;
  done.reserve(chunks.size());
  for (const auto& ch : chunks) {
    const uint32_t f = ch.first, l = ch.second;
    done.push_back(submitTask(pool, [run, f, l] { run(f, l); }));
  }
  if (dbg & 8)
    std::fprintf(stderr, "CHUNK %s:%u-%u R%luxH%lu split into %lu chunks\n", contig, trimmed.start, trimmed.end,
                 static_cast<unsigned long>(R), static_cast<unsigned long>(H),
                 static_cast<unsigned long>(chunks.size()));
  // The tasks use locals and arguments of this call, so it must not return before they have
  // finished.
  pool->wait_all(done.begin(), done.end());
}

// Aligns each usable clip to its best haplotype and carries that alignment over to reference
// coordinates. Column numbers of matrix are used directly as indices into haplotypes, so both must
// have the same order. A clip that fails a check keeps its original read.
void DEdurarudaze2::Engine::realign(const Haplotype& ref, const std::vector<const Haplotype*>& haplotypes,
                                    size_t nAlleles, const std::vector<double>& matrix, int dbg,
                                    std::vector<ReadClip>& clips) {
  SOM_TIMED(timer, "realign");
  const size_t H = nAlleles;
  if (H == 0) return;
  SWPairwiseAlignment aligner;
  for (size_t i = 0; i < clips.size(); ++i) {
    const double* row = &matrix[i * H];
    if (std::isnan(row[0])) continue;
    const int best = bestHaplotypeColumn(row, H);
    ReadClip& clip = clips[i];
    const Haplotype& T = *haplotypes[static_cast<size_t>(best)];
    const int len = clip.eoff - clip.soff;
    if (len <= 0 || T.len == 0) continue;
    const char* bases = const_cast<Read*>(clip.read)->getBases() + clip.soff;
    Cigar swCigar;
    SWResult sw;
    sw.cigar_out = &swCigar;
    aligner.align(&sw, T.bases, static_cast<int32_t>(T.len), bases, len, &default_sw_weights);
    if (sw.alignment_offset < 0) continue;
    Cigar cigar1;
    // Combines read-to-haplotype with haplotype-to-reference into one read-to-reference CIGAR. The
    // returned offset counts from the haplotype's own start, not from that of ref.
    const int64_t off = composeCigars(swCigar, T.cigar, cigar1, sw.alignment_offset);
    const int64_t newStart = int64_t(T.loc.start) + off;
    int indels = 0;
    for (uint32_t el : cigar1) {
      const uint32_t op = el & 0xF;
      if (op == kCigarI || op == kCigarD) ++indels;
    }
    Cigar cigar2 = cigar1;
    // Offset of the read within ref's bases: a start of 1050 with ref beginning at 1000 gives 50.
    // Only an alignment with exactly one insertion or deletion is shifted; others keep cigar1
    // unchanged.
    const int64_t refPos = newStart - ref.loc.start;
    // Left-aligned against the reference haplotype only when the read lies inside it.
    if (indels == 1 && refPos >= 0 && refPos + cigarRefLength(cigar1) <= static_cast<int64_t>(ref.len)) {
      cigar2.clear();
      leftAlignCigarSequentially(cigar1, ref.bases, static_cast<int64_t>(ref.len), bases, len, refPos, 0, cigar2,
                                 true);
    }
    if (dbg & 0x10) {
      if (cigarReadLength(swCigar) != len) assertionFailed("swCigar.getReadLength() == len");
      if (cigarReadLength(cigar1) != len) assertionFailed("cigar1.getReadLength() == len");
      if (cigarReadLength(cigar2) != len) assertionFailed("cigar2.getReadLength() == len");
    }
    int64_t startPos = newStart;
    // An alignment must not begin with a deletion, so the operation is dropped and the start moved
    // past it: 2D100M at 500 becomes 100M at 502.
    if (!cigar2.empty() && (cigar2.front() & 0xF) == kCigarD) {
      startPos += cigar2.front() >> 4;
      cigar2.erase(cigar2.begin());
    }
    // Last check before the read is replaced: the CIGAR has to consume every base of the clip, or
    // the original alignment stays.
    if (cigarReadLength(cigar2) != len || startPos < 0) continue;
    // Replaces the pointer only in the vector passed in. The original read is untouched, and
    // whoever owns that vector must delete the new one, as OwnedReads does in calcRegion.
    clip.read = new RealignedRead(clip, static_cast<Locus>(startPos), cigar2, best, false);
  }
}

// Second half of the region pipeline: builds variants and alleles, clips the reads to the extended
// interval, scores them, realigns a copy, marks well-modelled reads, writes the haplotype BAM
// records and passes everything to callRegion. Clips, copy, mates, status and matrix rows share
// one index, so none of them may be reordered or filtered alone.
void DEdurarudaze2::Engine::calcRegion(const Interval& region, const Interval& trimmed, const Interval& extended,
                                       const Haplotype& ref, const std::vector<const Haplotype*>& haplotypes,
                                       const std::list<Read*>& reads, VarMap& vars) {
  std::vector<Allele> alleles;
  {
    SOM_TIMED(timer, "build_variants");
    // Events are taken against the reference haplotype from the trimmed list if there is one, and
    // against the full window reference otherwise. Realignment below still uses the full one.
    const Haplotype* eventRef = &ref;
    for (const Haplotype* h : haplotypes)
      if (h->isRef) eventRef = h;
    buildVariants(*eventRef, haplotypes, vars, alleles);
  }
  std::vector<ReadClip> clips;
  std::vector<int> mates;
  {
    SOM_TIMED(timer, "clip_region");
    if (clip_by_minbq) {
      makeReadClips(extended.start, extended.end, min_base_qual, reads, clips, 2);
      mates.assign(clips.size(), -1);
      std::map<std::string, int> byName;
      for (size_t i = 0; i < clips.size(); ++i) {
        // Links clips by read name and leaves -1 where there is no partner. If a name occurs more
        // than twice, later clips point to the first, and the first points to the latest: clips 0,
        // 3 and 5 give mates[3] = 0, mates[5] = 0 and mates[0] = 5.
        auto [it, fresh] = byName.emplace(clips[i].read->name, static_cast<int>(i));
        if (fresh) continue;
        mates[i] = it->second;
        mates[it->second] = static_cast<int>(i);
      }
    } else {
      makeSortedReadClips(extended.start, extended.end, reads, clips, mates);
    }
  }
  const int dbg = debugFlags(trimmed);
  if (dbg & 0x20) {
    std::fputs("c reads before phmm\n", stderr);
    std::vector<uint8_t> buf;
    for (size_t i = 0; i < clips.size(); ++i) {
      buf.resize(static_cast<size_t>(std::max(1, clips[i].length())));
      listClip(i, clips[i], !isTumor(*clips[i].read), clips[i].mateAdjustedQuals(buf.data()));
    }
  }
  std::vector<int> status;
  std::vector<double> matrix;
  pairhmm(trimmed, alleles, clips, dbg, status, matrix);

  // Realignment changes the copy, while clips keeps the original reads for the tumor or normal
  // test and for telling which entries were replaced.
  std::vector<ReadClip> copy = clips;
  // Deletes just the reads realign created, recognised by a pointer that differs from the original
  // at the same index. It is declared after both vectors, so it runs before they are destroyed.
  struct OwnedReads {
    std::vector<ReadClip>& copy;
    const std::vector<ReadClip>& original;
    ~OwnedReads() {
      for (size_t i = 0; i < copy.size(); ++i)
        if (copy[i].read != original[i].read) delete copy[i].read;
    }
  } owned{copy, clips};
  realign(ref, haplotypes, alleles.size(), matrix, dbg, copy);

  const size_t H = alleles.size();
  // The test on H keeps the loop from indexing an empty matrix when there are no alleles.
  for (size_t j = 0; j < copy.size() && H > 0; ++j) {
    const double* row = &matrix[j * H];
    if (std::isnan(row[0])) continue;
    if (wellModeled(row, H, clips[j].eoff - clips[j].soff, max_error_per_read)) status[j] |= kClipWellModeled;
  }

  // At least one read is required, because the haplotype records below are built with the first
  // read as a model.
  if (hapBam_ && !copy.empty()) {
    if (!hapBam_->isOpen()) openHapBam();
    // Records of this region start no earlier than its padded window, so whatever lies before that
    // point can be written out. The margin is the same 100 bases as in processRegion.
    hapBam_->flushBefore(region.start < 100 ? 0 : static_cast<int32_t>(region.start - 100));
    const uint32_t s = static_cast<uint32_t>(ref.loc.start), e = static_cast<uint32_t>(ref.loc.end);
    // A record starting before the window could fall behind the position already flushed and break
    // the sort order, so this stops with an exception.
    auto checkStart = [s](const bam1_t* b) {
      if (b->pos < static_cast<int32_t>(s)) throw std::logic_error("DEdurarudaze2: b->core.pos >= (int)s");
    };
    for (size_t j = 0; j < haplotypes.size(); ++j) {
      HapRead hr(*haplotypes[j], *copy.front().read);
      BamRecordPtr b(new bam1_t);
      hr.toBam(*b);
      const std::string zh = hapBamRegionTag(s, e, static_cast<int32_t>(j));
      // The length of a Z tag includes the terminating zero byte, hence the + 1.
      bam_append_tag(b.get(), "ZH", 'Z', static_cast<int>(zh.size()) + 1, zh.c_str());
      checkStart(b.get());
      // Ownership passes to the writer here; until then the smart pointer frees the record if a
      // step throws.
      hapBam_->add(b.release());
    }
    for (size_t j = 0; j < copy.size(); ++j) {
      std::unique_ptr<RealignedRead> temporary;
      auto* rr = dynamic_cast<RealignedRead*>(const_cast<Read*>(copy[j].read));
      // An unchanged pointer means the clip was not realigned, whatever the type of its read. It
      // then gets a temporary wrapper and haplotype index -1.
      if (copy[j].read == clips[j].read) rr = nullptr;
      int32_t h = -1;
      if (rr) {
        h = rr->hapIndex;
      } else {
        temporary = std::make_unique<RealignedRead>(copy[j], false);
        rr = temporary.get();
      }
      BamRecordPtr b(new bam1_t);
      rr->toBam(*b);
      const std::string zh = hapBamRegionTag(s, e, h);
      const std::string zr = hapBamReadTag(s, e, h, static_cast<int32_t>(j));
      bam_append_tag(b.get(), "ZH", 'Z', static_cast<int>(zh.size()) + 1, zh.c_str());
      bam_append_tag(b.get(), "ZR", 'Z', static_cast<int>(zr.size()) + 1, zr.c_str());
      // Unusable clips, whose row starts with NaN, and regions without alleles are written with
      // mapping quality 0.
      b->mapq = static_cast<uint8_t>(H > 0 ? regionReadMapq(&matrix[j * H], H) : 0);
      checkStart(b.get());
      hapBam_->add(b.release());
    }
  }

  if (dbg & 0x10) {
    for (const Haplotype* h : haplotypes) {
      std::fprintf(stderr, "%s\t%d\t%lu\t%s\t", h->isRef ? "REF" : "HAP", h->loc.start + 1,
                   static_cast<unsigned long>(h->len), cigarText(h->cigar).c_str());
      std::fwrite(h->bases, 1, h->len, stderr);
      std::fputc('\n', stderr);
    }
    // Two passes print tumor reads first and normal reads second, leaving out reads that are not
    // well modelled.
    for (int pass = 0; pass < 2; ++pass) {
      for (size_t j = 0; j < copy.size(); ++j) {
        const bool tumor = isTumor(*clips[j].read);
        if ((pass == 0) != tumor || !(status[j] & kClipWellModeled)) continue;
        Read* rd = const_cast<Read*>(copy[j].read);
        std::fprintf(stderr, "R%d %s\t%u\t%d\t%s\t%c", static_cast<int>(j), rd->name, copy[j].sloc + 1,
                     copy[j].eoff - copy[j].soff, cigarToString(rd->nCigar, rd->cigar).c_str(), tumor ? 'T' : 'N');
        for (size_t h = 0; h < H; ++h) std::fprintf(stderr, "\t%.2f", matrix[j * H + h]);
        std::fputc('\n', stderr);
      }
    }
  }

  SOM_TIMED(timer, "call_region");
  // The realigned reads in copy are deleted when this method returns, so pointers to them must not
  // be kept beyond this call.
  callRegion(trimmed, ref, copy, alleles, dbg, mates, matrix, vars, status);
}

}  // namespace galvorin
