// The composite caller's region stage: pieces, ownership, given sites, trimming and
// the small rules of calcRegion.
#include "algo/somatic/composite/somarix_region.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "algo/somatic/stats/somatic_timer.h"
#include "algo/somatic/composite/somarix_active.h"
#include "algo/somatic/composite/somarix_assemble.h"
#include "algo/somatic/composite/somarix_likelihood.h"
#include "algo/calling/realigned_read.h"
#include "algo/vcall/vadeduzode.h"
#include "base/timers.h"

namespace galvorin {
namespace somarix {

namespace {

// Two null pointers count as the same contig through the pointer test, while one null against a
// name does not. Distinct pointers holding equal text match through strcmp.
bool sameContig(const char* a, const char* b) { return a == b || (a && b && std::strcmp(a, b) == 0); }

// The field ends at the first tab or newline, or at the terminating zero if neither comes first,
// so p must not be null and may point into the middle of a longer record line.
std::string fieldText(const char* p) { return std::string(p, std::strcspn(p, "\t\n")); }

// A symbolic "<...>" allele becomes its one-byte code.
std::string symbolicOrText(const std::string& a) {
  // The size test keeps the bare text "<>" as ordinary text, because a symbolic allele needs at
  // least one character between the brackets.
  if (a.size() > 2 && a.front() == '<' && a.back() == '>') {
    const char* code = Allele::lookupSymbolic(a.data(), static_cast<int>(a.size()));
    // An unknown symbol yields an empty string, which addGivenSite takes as a reason to reject the
    // record when it is the REF.
    return code && *code ? std::string(code, 1) : std::string();
  }
  return a;
}

}  // namespace

std::vector<Interval> regionPieces(const char* contig, Locus s, Locus e, const std::vector<Interval>& intervals,
                                   size_t current) {
  // A shard without a traversal interval hands in an empty list. It gets no pieces here, although
  // its regions are still drained from the tracker.
  if (current >= intervals.size() || !sameContig(intervals[current].contig, contig)) return {};
  // Tracker regions are at most 300 bases, so the pieces are never cut further.
  std::vector<Interval> out = somatic::regionPieces(s, e, intervals, current, 300);
  // Every piece carries the caller's contig pointer rather than the one stored in the interval
  // list, so the name need only live as long as the caller's.
  for (Interval& iv : out) iv.contig = contig;
  return out;
}

// Only the start is compared with the shard bounds. The end e is recorded but not tested, so an
// owned piece may reach past shardEnd. A refused piece leaves lastStart and lastEnd as they were.
bool PieceOwnership::take(Locus s, Locus e) {
  if (!somatic::ownsPiece(s, shardStart, shardEnd)) return false;
  lastStart = s;
  lastEnd = e;
  return true;
}

Interval fetchInterval(const Interval& piece, Locus contigLength) {
  // The start is compared before subtracting because Locus is unsigned and would wrap below zero.
  // A piece [50, 200) on a long contig gives [0, 300), and a piece [1000, 1200) gives [900, 1300).
  return Interval{piece.contig, piece.start > 100 ? piece.start - 100 : 0,
                  std::min<Locus>(piece.end + 100, contigLength)};
}

Locus processRegions(ActiveRegionTracker& tracker, const char* contig, const std::vector<Interval>& intervals,
                     size_t current, PieceOwnership& owner, const std::function<void(const Interval&)>& call) {
  // Both variables enter the first nextRegion call as the shard bounds and are then read back as
  // the ends of the settled region. They are therefore local copies, and the owner's bounds stay
  // intact for take.
  uint32_t s = owner.shardStart, e = owner.shardEnd;
  while (tracker.nextRegion(s, e, 50, 300))
    for (const Interval& piece : regionPieces(contig, s, e, intervals, current))
      if (owner.take(piece.start, piece.end)) call(piece);
  // Read only after the loop has drained the settled regions. The 100 bases held back match the
  // padding of fetchInterval: a first undecided locus of 1000 gives 900, and one of 60 gives 0.
  const Locus decided = tracker.decided();
  return decided > 100 ? decided - 100 : 0;
}

// All the tests come before the first write, so a rejected record leaves both vars and storage
// untouched. callRegionPiece relies on this when it takes an empty vars to mean that the piece has
// no usable site.
bool addGivenSite(const VCFCache::Event& event, Locus fEnd, somatic::VarMap& vars, std::deque<std::string>& storage) {
  if (!givenFilterPasses(event)) return false;
  const std::string ref = symbolicOrText(fieldText(event.refText()));
  if (ref.empty()) return false;
  const std::string altField = fieldText(event.altText());
  // Symbolic ALTs are dropped by the normalisation, in their text form or as codes.
  GivenSite site;
  if (!normalizeGivenSite(static_cast<Locus>(event.start), ref, altField, site)) return false;
  // The sum is widened to 64 bits so that a position near the top of the range cannot wrap. A REF
  // may end exactly at fEnd: with fEnd 1000, five bases at 995 pass and six do not.
  if (static_cast<uint64_t>(site.pos) + site.ref.size() > fEnd) return false;
  // The alleles point into these strings, so storage must outlive every use of vars. A deque keeps
  // its elements in place on push_back. In a vector, growth could move short strings and leave r
  // and the earlier alleles dangling.
  storage.push_back(site.ref);
  const std::string& r = storage.back();
  // Records that share a position append to the same node, and equal alleles are not merged here.
  std::vector<VarMapEntry>& node = vars[site.pos];
  auto record = [&](const char* bases, size_t n) {
    VarMapEntry v;
    v.hapIndex = -1;
    v.ref = Allele(r.data(), static_cast<int32_t>(r.size()));
    v.alt = Allele(bases, static_cast<int32_t>(n));
    v.alt.refMark = 0;
    node.push_back(v);
  };
  // A site without ALT still gets one entry, with an empty alternate, so that its position is
  // present in the map.
  if (site.alts.empty()) record(nullptr, 0);
  for (const std::string& a : site.alts) {
    storage.push_back(a);
    record(storage.back().data(), storage.back().size());
  }
  return true;
}

void trimRegion(const Interval& piece, const Haplotype& ref, const AssemblyResultSet& result, Interval& T,
                Interval& P, std::vector<const Haplotype*>& H, std::FILE* debug) {
  RegionTrimmer trimmer;
  trimmer.indelPadding = 150;
  trimmer.snpPadding = 50;
  trimmer.maxExtension = 25;
  trimmer.protectIndels = true;
  trimmer.padDeletions = true;
  // The assembly's own reference haplotype is preferred, and the caller's serves only when the
  // result has none.
  const Haplotype* r = result.referenceHaplotype() ? result.referenceHaplotype() : &ref;
  const GenomeLoc span{static_cast<int32_t>(piece.start), static_cast<int32_t>(piece.end), piece.contig};
  GenomeLoc call{0, 0, piece.contig}, padded{0, 0, piece.contig};
  std::vector<Haplotype*> out;
  trimmer.trimActiveRegion(span, 100, *r, result.added(), call, padded, out, false, debug);
  // Only the pointers are copied, into a vector of const haplotypes. Whoever holds H must delete
  // them.
  H.assign(out.begin(), out.end());
  T = Interval{piece.contig, static_cast<Locus>(call.start), static_cast<Locus>(call.end)};
  P = Interval{piece.contig, static_cast<Locus>(padded.start), static_cast<Locus>(padded.end)};
}

void markWellModelled(const std::vector<ReadClip>& clips, const std::vector<double>& matrix, size_t nHaps,
                      double maxErrorPerRead, std::vector<int32_t>& clipstatus) {
  // Without columns there is no row to read, and row[0] would index an empty matrix. Otherwise
  // matrix needs nHaps values for each clip and clipstatus one entry for each clip, in the order
  // of clips.
  if (nHaps == 0) return;
  for (size_t i = 0; i < clips.size(); ++i) {
    const double* row = &matrix[i * nHaps];
    // A leading NaN marks a read without likelihoods, which keeps its status unchanged.
    if (std::isnan(row[0])) continue;
    // The allowance depends on the number of bases left after clipping, eoff - soff, not on the
    // full read length. The flag is added with |= so that status bits set earlier survive.
    if (fitsErrorAllowance(row, nHaps, clips[i].eoff - clips[i].soff, maxErrorPerRead))
      clipstatus[i] |= kClipWellModelled;
  }
}

std::vector<int32_t> haplotypeOrder(const std::vector<const Haplotype*>& haplotypes) {
  std::vector<int32_t> order(haplotypes.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int32_t>(i);
  // Indices are sorted rather than haplotypes, so H keeps the order that other data refers to.
  // Scores 2, 5, 5 give the order 1, 2, 0.
  std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
    return haplotypes[static_cast<size_t>(a)]->score > haplotypes[static_cast<size_t>(b)]->score;
  });
  return order;
}

std::string areaInfoLine(const Interval& T, const AreaInfoCounts& a, int phaseSpan) {
  // Held as a double so that the ratios are not integer divisions. With zero reads, 0 / 0.0 prints
  // as a NaN instead of trapping.
  const double tot = a.totReadCnt;
  auto print = [&](char* buf, size_t n) {
    // The half-open T is printed 1-based and inclusive: [999, 1200) appears as 1000 and 1200.
    return std::snprintf(buf, n, "%s\t%d\t%d\t%d\t%d\t%d\t%f\t%f\t%f\t%d\t%d\n", T.contig ? T.contig : "",
                         static_cast<int>(T.start) + 1, static_cast<int>(T.end), a.totReadCnt, a.diploidReadCnt,
                         a.poorReadCnt, a.diploidReadCnt / tot, a.poorReadCnt / tot, a.entropy, a.hapCnt, phaseSpan);
  };
  // The first call only measures the line. One more byte is reserved for the terminating zero that
  // snprintf writes, and the resize after the second call removes it again.
  std::string out(static_cast<size_t>(print(nullptr, 0)) + 1, '\0');
  out.resize(static_cast<size_t>(print(out.data(), out.size())));
  return out;
}

void printReadClips(const std::vector<ReadClip>& clips, int normalIndex) {
  for (size_t i = 0; i < clips.size(); ++i) {
    const ReadClip& c = clips[i];
    Read& r = const_cast<Read&>(*c.read);
    // A negative normalIndex means that there is no normal sample, so no clip is listed as normal.
    const bool normal = normalIndex >= 0 && sampleIndexOf(r) == normalIndex;
    // The quality pointer is moved to the first clipped base, and stays null for a read without
    // qualities instead of becoming an offset from null.
    somatic::listClip(i, c, normal, r.getQuals() ? r.getQuals() + c.soff : nullptr);
  }
}

// Reads are clipped twice: over the wide fetch interval for assembly, then over the trimmed P for
// the likelihoods. The function returns early when given mode has no usable site or when trimming
// leaves no haplotype, and the flags in the outcome tell the two apart.
RegionOutcome callRegionPiece(const RegionSettings& settings, const RegionPiece& in, const RegionHooks& hooks) {
  const DAdavoziruruRazoBase::Param& param = *settings.param;
  // Gives the reference below something to bind to when there is no read list or the reference
  // fetch failed.
  static const std::list<Read*> kNoReads;
  const std::list<Read*>& reads = in.refLength > 0 && in.reads ? *in.reads : kNoReads;
  RegionOutcome out;
  std::vector<ReadClip> clips;
  {
    SOM_TIMED(timer, "clip_region");
    makeReadClips(in.fetch.start, in.fetch.end, param.min_base_qual, reads, clips, param.clip_mode);
    clips.erase(std::remove_if(clips.begin(), clips.end(),
                               [&](const ReadClip& c) { return c.read->mapq < param.min_map_qual; }),
                clips.end());
  }
  somatic::VarMap vars;
  // Declared at function level because the alleles in vars point into these strings until the
  // hooks have run.
  std::deque<std::string> givenText;
  if (settings.givenMode) {
    for (const VCFCache::Event* e : in.given) addGivenSite(*e, in.fetch.end, vars, givenText);
    if (vars.empty()) return out;
  }
  out.assembled = true;
  auto flagsOf = [&](const Interval& iv) {
    return settings.debug ? settings.debug->lookup(iv.contig, iv.start, iv.end) : 0;
  };
  const int dbgF = flagsOf(in.fetch);
  // Taken only when tracing, then held until the function returns, hooks included. The mutex is
  // not recursive, so a hook must not lock it again.
  std::unique_lock<std::mutex> lock(somatic::debugMutex(), std::defer_lock);
  if (dbgF > 0) {
    lock.lock();
    std::fprintf(stderr, "@%s:%u-%u ", in.piece.contig, in.piece.start + 1, in.piece.end);
    std::fprintf(stderr, "%s:%u-%u\n", in.fetch.contig, in.fetch.start + 1, in.fetch.end);
    if (dbgF & 2) {
      std::fputs("org reads\n", stderr);
      size_t i = 0;
      for (Read* r : reads)
        somatic::listRead(i++, r, settings.rule.normalIndex >= 0 && sampleIndexOf(*r) == settings.rule.normalIndex);
      printReadClips(clips, settings.rule.normalIndex);
    }
  }
  // A failed fetch leaves F's buffer unfilled: the reference haplotype is all N then.
  std::string nBases;
  const char* refBases = in.ref;
  // This covers a short fetch too: 350 bases fetched for a 400-base interval keep their place and
  // are followed by 50 N, so the sequence length always matches the interval.
  if (in.refLength < static_cast<size_t>(in.fetch.end - in.fetch.start)) {
    nBases.assign(in.fetch.end - in.fetch.start, 'N');
    if (in.ref) nBases.replace(0, in.refLength, in.ref, in.refLength);
    refBases = nBases.data();
  }
  const Haplotype ref = Haplotype::reference(
      refBases, GenomeLoc{static_cast<int32_t>(in.fetch.start), static_cast<int32_t>(in.fetch.end), in.fetch.contig});
  AssemblyResultSet result;
  {
    SOM_TIMED(timer, "assemble_region");
    assembleRegion(param, in.fetch, ref, clips, result, in.minDepth, vars, dbgF);
  }
  Interval T, P;
  std::vector<const Haplotype*> H;
  // Holds a reference to H, so it also frees the haplotypes that trimRegion adds later, on every
  // way out of the function.
  struct Owned {
    std::vector<const Haplotype*>& h;
    ~Owned() {
      for (const Haplotype* x : h) delete x;
    }
  } ownedHaps{H};
  {
    SOM_TIMED(timer, "trim_region");
    trimRegion(in.piece, ref, result, T, P, H, (dbgF & 0x20) ? stderr : nullptr);
  }
  out.T = T;
  out.P = P;
  out.haplotypes = H.size();
  if (H.empty()) return out;
  if (dbgF > 0) std::fprintf(stderr, "#%s:%u-%u\n", T.contig, T.start + 1, T.end);
  SOM_TIMED(calcTimer, "calc_region");
  out.called = true;
  std::vector<Allele> A;
  {
    SOM_TIMED(timer, "build_variants");
    somatic::buildVariants(ref, H, vars, A, settings.givenMode);
  }
  std::vector<ReadClip> C;
  std::vector<int> mates;
  {
    SOM_TIMED(timer, "clip_region");
    if (param.clip_by_minbq) {
      makeReadClips(P.start, P.end, param.min_base_qual, reads, C, 2);
      // Sorting must come before the pairing, since mates holds indices into C. An entry of -1
      // means that no other clip has the same name.
      std::sort(C.begin(), C.end());
      mates.assign(C.size(), -1);
      std::map<std::string, int> first;
      for (size_t i = 0; i < C.size(); ++i) {
        // emplace keeps the first index seen for a name. Equal names at 0 and 3 link to each
        // other; a third at 5 links 5 and 0, while 3 still points to 0.
        auto [it, fresh] = first.emplace(C[i].read->name, static_cast<int>(i));
        if (fresh) continue;
        mates[i] = it->second;
        mates[static_cast<size_t>(it->second)] = static_cast<int>(i);
      }
    } else {
      makeSortedReadClips(P.start, P.end, reads, C, mates);
    }
  }
  out.clips = C.size();
  const int dbg = flagsOf(T);
  if (dbg & 0x20) printReadClips(C, settings.rule.normalIndex);
  std::vector<int32_t> clipstatus;
  std::vector<double> L;
  pairhmm(*settings.hmm, settings.pool, param.phmm_chunk_size, T, A, C, dbg, settings.rule, clipstatus, L);
  // realign swaps read pointers in this copy while C keeps the cache's reads. From here on neither
  // vector may be reordered or resized: mates, clipstatus, the rows of L and the cleanup below all
  // go by position.
  std::vector<ReadClip> copy = C;
  struct OwnedReads {
    std::vector<ReadClip>& copy;
    const std::vector<ReadClip>& original;
    ~OwnedReads() {
      // Only a read that differs from the one at the same index in C was created by realignment.
      // The others belong to the cache and must not be deleted.
      for (size_t i = 0; i < copy.size(); ++i)
        if (copy[i].read != original[i].read) delete copy[i].read;
    }
  } ownedReads{copy, C};
  std::vector<const Haplotype*> H2;
  {
    SOM_TIMED(timer, "realign");
    realign(ref, H, A.size(), L, dbg, H2, copy);
  }
  for (size_t i = 0; i < copy.size(); ++i) out.realigned += copy[i].read != C[i].read;
  // Runs after pairhmm, which fills clipstatus and L, and before the BAM records and hooks that
  // read the status. The row width is the number of alleles in A, not of haplotypes.
  markWellModelled(C, L, A.size(), param.max_error_per_read, clipstatus);
  std::vector<int32_t> order = haplotypeOrder(H);
  if (settings.hapBam && settings.hapBam->isOpen() && !copy.empty())
    addHaplotypeBamRecords(*settings.hapBam, in.piece, ref, H2, C, copy, clipstatus, L);
  if (dbg & 0x10)
    listRegionLikelihoods(stderr, H2, copy, clipstatus, L, settings.rule.tumorIndex, settings.rule.normalIndex);
  // Every pointer in it refers to a local of this function, so a hook may use the call only while
  // it runs.
  RegionCall call;
  call.T = T;
  call.P = P;
  call.ref = &ref;
  call.reads = &reads;
  call.clips = &copy;
  call.alleles = &A;
  call.mates = &mates;
  call.likelihoods = &L;
  call.vars = &vars;
  call.clipstatus = &clipstatus;
  call.haplotypeOrder = &order;
  call.dbg = dbg;
  int phaseSpan = 0;
  if (hooks.callEvents) {
    SOM_TIMED(timer, "call_region");
    phaseSpan = hooks.callEvents(call);
  }
  // Comes last because it needs the phase span, which stays 0 when no event caller is set.
  if (hooks.areaInfo) hooks.areaInfo(call, phaseSpan);
  return out;
}

}  // namespace somarix
}  // namespace galvorin
