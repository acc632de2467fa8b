/*
 * Gives assembled haplotypes a CIGAR against the reference window and stores the acceptable ones
 * in the result set. In the batch route complete records are queued, dangling ones are first
 * placed by local alignment and either stored with their clips or filled up with reference bases
 * and queued, and the queue is then aligned together. The iterative route instead aligns the
 * pending records to the haplotype added last, adds the best one and composes its CIGAR back to
 * the reference. Since the result set stores copies, each haplotype is filled in completely before
 * it is added.
 */
#include "algo/assembler/haplotype_cigars.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <set>

#include "algo/assembler/cigar_tools.h"
#include "algo/assembler/haplotype_eval.h"
#include "algo/assembler/smith_waterman.h"

namespace galvorin {

namespace {

// Placing a dangling haplotype: a local alignment that punishes mismatches and gaps
// hard, so only a clean stretch of the window is taken.
const SWWeights kPlacementWeights = {1, -4, -6, -1};

// Allocates with new[] to match the delete[] in the destructor. Location, score and CIGAR are left
// for the caller to fill in.
std::unique_ptr<Haplotype> ownedHaplotype(const std::string& bases) {
  char* copy = new char[bases.size() + 1];
  std::memcpy(copy, bases.data(), bases.size());
  copy[bases.size()] = 0;
  auto h = std::make_unique<Haplotype>(copy, bases.size(), GenomeLoc{}, false, 0.0, Cigar{});
  h->ownsBases = true;
  return h;
}

int64_t commonPrefix(const Haplotype* a, const Haplotype* b) {
  const uint64_t n = std::min(a->len, b->len);
  uint64_t i = 0;
  while (i < n && a->bases[i] == b->bases[i]) ++i;
  return static_cast<int64_t>(i);
}

// An alignment must cover the whole window, at least 30 bases, without an N. For a window of 200,
// 100M5D95M passes and 100M5I95M, which spans 195, does not. A window shorter than 30 accepts
// nothing.
bool acceptable(bool ok, const Cigar& c, int32_t refLen) {
  if (!ok || c.empty()) return false;
  for (uint32_t e : c)
    if (cigarOp(e) == kCigarN) return false;
  const int64_t span = cigarRefLength(c);
  return span >= 30 && span == refLen;
}

// Haplotypes waiting for alignment. The set holds plain pointers and compares through the bases,
// so what it points to must stay alive in toAlign or kept. Moving or sorting the unique_ptrs does
// not move the haplotypes.
struct Work {
  std::vector<std::unique_ptr<Haplotype>> toAlign;
  std::vector<std::unique_ptr<Haplotype>> kept;  // seen entries that are not aligned
  std::set<const Haplotype*, HaplotypeBasesLess> seen;
  // The longest queued haplotype, which sizes the shared alignment buffer.
  int64_t maxLen = 0;
  bool isNew(const AssemblyResultSet& rs, const Haplotype* h) const { return !rs.contains(h) && !seen.count(h); }
  void queue(std::unique_ptr<Haplotype> h) {
    maxLen = std::max<int64_t>(maxLen, static_cast<int64_t>(h->len));
    toAlign.push_back(std::move(h));
  }
};

// Queues the complete records not yet known and notes the indexes of the others when a list is
// given. Of records with equal bases the first one counts, with its score.
void addComplete(std::vector<GRAPH::HaplotypeInfo>& haps, AssemblyResultSet& rs, const GenomeLoc& refLoc,
                 int32_t refLen, Work& w, std::vector<size_t>* dangling) {
  for (size_t i = 0; i < haps.size(); ++i) {
    GRAPH::HaplotypeInfo& h = haps[i];
    if (!h.complete()) {
      if (dangling) dangling->push_back(i);
      continue;
    }
    // This is a view of the record's string, which must stay unchanged until the queue has been
    // aligned.
    auto H = std::make_unique<Haplotype>(h.bases.data(), h.bases.size(), GenomeLoc{}, h.isRef, 0.0, Cigar{});
    if (!w.isNew(rs, H.get())) continue;
    w.seen.insert(H.get());
    H->score = h.score;
    H->loc = refLoc;
    if (H->isRef) {
      // The reference needs no alignment: it matches its window over the full length.
      H->cigar = {cigarElem(static_cast<uint32_t>(refLen), kCigarM)};
      rs.add(H.get());
      // The result set has its own copy, but seen still points to this object, so it has to be
      // kept.
      w.kept.push_back(std::move(H));
    } else {
      w.queue(std::move(H));
    }
  }
}

// Aligns the queue and adds what is acceptable. With more than bufferedMin entries the alignments
// share one buffer and reuse rows between neighbours, and results arrive in sorted order;
// otherwise each is aligned alone in queue order. With bufferedMin 3, three entries go singly and
// four go buffered.
void alignQueued(AssemblyResultSet& rs, const char* refBases, int32_t refLen, int32_t bufferedMin,
                 uint32_t& capacity, void*& buffer, int32_t kmerSize, const Logger& logger, bool trace, Work& w) {
  const size_t n = w.toAlign.size();
  auto accepted = [&](Haplotype* H) {
    rs.add(H);
    if (trace && logger.level > 1) {
      char msg[2048];
      std::snprintf(msg, sizeof msg, "Adding haplotype %s from graph with kmer %d", cigarText(H->cigar).c_str(),
                    kmerSize);
      logger.info("%s", msg);
    }
  };
  if (static_cast<int64_t>(n) > bufferedMin) {
    AlignmentBuffer regions;
    prepareAlignmentBuffer(capacity, buffer, refLen, w.maxLen, regions);
    // Sorting brings haplotypes with long common prefixes together. Two haplotypes share the same
    // prefix and suffix in either order, so it starts at three.
    if (n >= 3)
      std::stable_sort(w.toAlign.begin(), w.toAlign.end(),
                       [](const std::unique_ptr<Haplotype>& a, const std::unique_ptr<Haplotype>& b) {
                         return haplotypeLexLess(a.get(), b.get());
                       });
    std::vector<const Haplotype*> sorted;
    for (const auto& h : w.toAlign) sorted.push_back(h.get());
    // Computed after the sort, since each entry describes its neighbours in exactly this order.
    std::vector<CigarReuse> reuse = bufferedReuseValues(sorted);
    bool prevRejected = false;
    for (size_t j = 0; j < n; ++j) {
      Haplotype* H = w.toAlign[j].get();
      CigarReuse r = reuse[j];
      // After a rejected alignment nothing is taken over from it: these are the values the first
      // haplotype gets. cutRow and suffixRows stay, as they concern the next haplotype.
      if (prevRejected) {
        r.keepRows = 0;
        r.backFrom = 1;
      }
      const bool ok = calculateCigarBuffered(refBases, refLen, H->bases, static_cast<int64_t>(H->len), H->cigar,
                                             r.keepRows, r.cutRow, r.backFrom, r.suffixRows, regions);
      prevRejected = !acceptable(ok, H->cigar, refLen);
      if (!prevRejected) accepted(H);
    }
  } else {
    for (const auto& h : w.toAlign) {
      const bool ok = calculateCigar(refBases, refLen, h->bases, static_cast<int64_t>(h->len), h->cigar);
      if (acceptable(ok, h->cigar, refLen)) accepted(h.get());
    }
  }
}

}  // namespace

// Adding the length shifted by four leaves the op bits alone: 10M is 160, plus 80 for 5M gives
// 240, which is 15M. Merging keeps glued-on reference flanks from leaving two M elements side by
// side.
void appendCigarElement(Cigar& cigar, uint32_t length, uint32_t op) {
  if (!cigar.empty() && cigarOp(cigar.back()) == op) cigar.back() += length << 4;
  else cigar.push_back(cigarElem(length, op));
}

// Works out, for haplotypes in alignment order, what each can take from the one before and leave
// for the one after. Suppose a pad of 10 and lengths 100 and 103 sharing 40 leading and 20
// trailing bases. The first gets suffixRows 30 and cutRow 20 + 100 - 30 = 90; the second gets
// keepRows 50 and backFrom 30.
std::vector<CigarReuse> bufferedReuseValues(const std::vector<const Haplotype*>& sorted) {
  const int32_t P = static_cast<int32_t>(alignmentPad.size());
  const size_t n = sorted.size();
  std::vector<CigarReuse> out(n);
  int64_t prevPre = -1, prevSuf = -1;
  for (size_t j = 0; j < n; ++j) {
    const Haplotype* a = sorted[j];
    int64_t pre = 0, suf = 0;
    if (j + 1 < n) {
      const Haplotype* b = sorted[j + 1];
      pre = commonPrefix(a, b);
      // Keeps the common suffix from overlapping the common prefix and its pad within the shorter
      // haplotype. For lengths 100 and 103, prefix 40 and pad 10, the suffix may reach 49.
      const int64_t lim = static_cast<int64_t>(std::min(a->len, b->len)) - 1 - (pre + P);
      if (lim > 0 && a->bases[a->len - 1] == b->bases[b->len - 1]) {
        while (suf < lim && a->bases[a->len - 1 - suf] == b->bases[b->len - 1 - suf]) ++suf;
      }
    }
    CigarReuse& r = out[j];
    // prevPre and prevSuf were measured against the previous haplotype, while pre and suf look
    // ahead. The first entry has no predecessor, so the -1 starting values are not used.
    r.keepRows = j == 0 ? 0 : static_cast<int32_t>(prevPre + P);
    r.backFrom = j == 0 ? 1 : static_cast<int32_t>(prevSuf + P);
    r.suffixRows = j + 1 < n && suf + P > 2 ? static_cast<int32_t>(suf + P) : 0;
    r.cutRow = 2 * P + static_cast<int32_t>(a->len) - r.suffixRows;
    prevPre = pre;
    prevSuf = suf;
  }
  return out;
}

// Complete records go first, so that a dangling one rebuilt to the same bases is recognised as
// known. Dangling records that cannot be placed are left out. Records whose clips are cut off
// below are changed in haps itself.
void computeCigar(std::vector<GRAPH::HaplotypeInfo>& haps, AssemblyResultSet& rs, const GenomeLoc& refLoc,
                  const char* refBases, int32_t refLen, int32_t bufferedMin, uint32_t& capacity, void*& buffer,
                  int32_t kmerSize, const Logger& logger, bool realignDangling, int32_t debugBits) {
  const bool trace = (debugBits & 4) != 0;
  Work w;
  std::vector<size_t> dangling;
  addComplete(haps, rs, refLoc, refLen, w, &dangling);

  for (size_t di : dangling) {
    GRAPH::HaplotypeInfo& h = haps[di];
    if (h.bases.empty()) continue;
    Cigar c;
    SWResult r;
    r.cigar_out = &c;
    SWPairwiseAlignment place(true, LOCAL);
    place.align(&r, refBases, refLen, h.bases.data(), static_cast<int32_t>(h.bases.size()), &kPlacementWeights);
    const int32_t o = r.alignment_offset;
    if (trace)
      std::fprintf(stderr, "DanglingHap %s align to ref at %d, cigar %s, matching score (%d)\n", h.bases.c_str(), o,
                   cigarText(c).c_str(), r.score);
    if (o < 0 || c.empty()) {
      if (trace) std::fprintf(stderr, "DanglingHap %s failed to aligned to ref has negtive start (%d)\n", h.bases.c_str(), o);
      continue;
    }
    const int32_t span = static_cast<int32_t>(cigarRefLength(c));
    const int32_t stop = o + span;
    // The flank copies below take refLen - stop bases and rely on this bound.
    if (stop > refLen) throw GRAPH::AssemblyCheckError("stop <= reflen");
    const bool leadClip = cigarOp(c.front()) == kCigarS, tailClip = cigarOp(c.back()) == kCigarS;
    // A clip is inner when the window still has reference bases on its side. For a window of 200,
    // 10S100M at offset 40 has one; at offset 0 the clipped bases lie outside the window.
    const bool innerClip = (leadClip && o > 0) || (tailClip && stop < refLen);
    if (innerClip && realignDangling) {
      const int32_t b = leadClip ? static_cast<int32_t>(cigarLen(c.front())) : 0;
      // The size test keeps a CIGAR made of a single clip from being counted at both ends.
      const int32_t q = tailClip && c.size() > (leadClip ? 1u : 0u) ? static_cast<int32_t>(cigarLen(c.back())) : 0;
      const int32_t mid = static_cast<int32_t>(h.bases.size()) - b - q;
      Cigar c2;
      SWResult r2;
      r2.cigar_out = &c2;
      int32_t o2 = -1;
      if (mid > 0 && span > 0) {
        SWPairwiseAlignment realign(false, FREE_REFERENCE_END);
        // Aligns the unclipped middle again with the default weights, against exactly the
        // reference stretch it was placed on.
        realign.align(&r2, refBases + o, span, h.bases.data() + b, mid, &default_sw_weights);
        o2 = r2.alignment_offset;
      }
      const int64_t span2 = cigarRefLength(c2);
      // The realignment has to start at the stretch's first base and cover all of it, because the
      // flanks are joined at o and stop. Otherwise the record is dropped.
      if (o2 == 0 && span2 == span) {
        if (trace)
          std::fprintf(stderr, "DanglingHap %s realign to ref at range (%d, %d) and got %s\n", h.bases.c_str(), o, stop,
                       cigarText(c2).c_str());
        std::string T;
        Cigar C;
        // A clipped end stays a clip, and an open end is filled with reference bases. Take a
        // window of 200 at 1000 and 10S100M at offset 40: stop is 140, 60 reference bases follow,
        // and the result is 170 bases with 10S160M.
        if (b > 0) {
          C.push_back(cigarElem(static_cast<uint32_t>(b), kCigarS));
        } else if (o > 0) {
          T.assign(refBases, static_cast<size_t>(o));
          C.push_back(cigarElem(static_cast<uint32_t>(o), kCigarM));
        }
        T += h.bases;
        for (uint32_t e : c2) appendCigarElement(C, cigarLen(e), cigarOp(e));
        if (q > 0) {
          C.push_back(cigarElem(static_cast<uint32_t>(q), kCigarS));
        } else if (stop < refLen) {
          T.append(refBases + stop, static_cast<size_t>(refLen - stop));
          appendCigarElement(C, static_cast<uint32_t>(refLen - stop), kCigarM);
        }
        std::unique_ptr<Haplotype> H = ownedHaplotype(T);
        if (w.isNew(rs, H.get())) {
          // A clipped side ends where its alignment ends, the other at the window's edge. The
          // example above gets 1040-1200.
          H->loc = GenomeLoc{refLoc.start + (b > 0 ? o : 0), q > 0 ? refLoc.start + stop : refLoc.end, refLoc.contig};
          H->score = h.score;
          H->cigar = C;
          // Added directly, since its CIGAR is already known. It may span less than the window,
          // which the check on queued haplotypes would reject.
          rs.add(H.get());
        }
      } else if (trace) {
        std::fprintf(stderr, "DanglingHap %s failed to re-align to ref expected range(%d,%d), got range (%d,%d)\n",
                     h.bases.c_str(), o, stop, o + o2, static_cast<int32_t>(o + o2 + span2));
      }
      continue;
    }
    // Here the clips are cut off and the gaps to both window edges filled from the reference. With
    // realignment off, 10S100M at offset 40 in a window of 200 becomes 40 + 100 + 60 = 200 bases.
    // Clips consume no reference, so o and stop still hold.
    if (leadClip) {
      h.bases.erase(0, std::min<size_t>(h.bases.size(), cigarLen(c.front())));
      c.erase(c.begin());
    }
    if (!c.empty() && cigarOp(c.back()) == kCigarS) {
      h.bases.resize(h.bases.size() - std::min<size_t>(h.bases.size(), cigarLen(c.back())));
      c.pop_back();
    }
    std::string T(refBases, static_cast<size_t>(o));
    T += h.bases;
    T.append(refBases + stop, static_cast<size_t>(refLen - stop));
    std::unique_ptr<Haplotype> H = ownedHaplotype(T);
    if (w.isNew(rs, H.get())) {
      H->score = h.score;
      H->loc = refLoc;
      // The placement CIGAR is not reused: the rebuilt haplotype is aligned as a whole with the
      // queue.
      w.queue(std::move(H));
    }
  }
  alignQueued(rs, refBases, refLen, bufferedMin, capacity, buffer, kmerSize, logger, trace, w);
}

// Aligns every record over the full window, with no placement step. The flags are changed in a
// copy, which the queued views point into, so it must last until alignQueued returns.
void computeCigarComplete(std::vector<GRAPH::HaplotypeInfo>& haps, AssemblyResultSet& rs, const GenomeLoc& refLoc,
                          const char* refBases, int32_t refLen, int32_t bufferedMin, uint32_t& capacity,
                          void*& buffer, int32_t kmerSize, const Logger& logger, bool verbose) {
  Work w;
  // Every record is taken as complete, whatever its flags say.
  std::vector<GRAPH::HaplotypeInfo> all = haps;
  for (auto& h : all) h.hasRefStart = h.hasRefEnd = true;
  addComplete(all, rs, refLoc, refLen, w, nullptr);
  alignQueued(rs, refBases, refLen, bufferedMin, capacity, buffer, kmerSize, logger, verbose, w);
}

}  // namespace galvorin

namespace galvorin {

// Greedy and progressive: each pass aligns the pending records to the current anchor, takes the
// record with the best alignment found so far and makes it the next anchor, so later records can
// match variants already found. The result set must hold exactly one haplotype on entry, which is
// taken as the reference. Each pass finishes one record or ends the loop, so it terminates.
void computeCigarIterative(std::vector<GRAPH::HaplotypeInfo>& haps, AssemblyResultSet& rs, const GenomeLoc& refLoc,
                           const Haplotype& refHap, const Logger& /*logger*/, int32_t debugBits) {
  if (rs.size() != 1) throw GRAPH::AssemblyCheckError("assemblyResultSet.getHaplotypeCount() == 1");
  const bool trace = (debugBits & 4) != 0;
  const Haplotype* refInSet = rs.added()[0];
  // The best alignment of one record over the anchors tried. CIGAR and offset are relative to the
  // anchor stored with them, so they change together; a null anchor means none was found yet.
  struct State {
    const Haplotype* anchor = nullptr;
    Cigar cigar;
    int32_t offset = 0;
    int64_t score = 0;
    bool done = false;
  };
  std::vector<State> st(haps.size());
  for (size_t i = 0; i < haps.size(); ++i) st[i].done = haps[i].isRef;
  // Owns the haplotypes used as anchors. States of pending records may point to any of them, so
  // they live until the function returns.
  std::vector<std::unique_ptr<Haplotype>> made;
  const Haplotype* anchor = refInSet;
  SWPairwiseAlignment place(true, LOCAL);
  SWPairwiseAlignment realign(false, FREE_REFERENCE_END);
  for (;;) {
    if (trace) {
      std::cerr << "Align to hap :";
      Haplotype::printEvents(std::cerr, *anchor, *refInSet, true);
      std::cerr << '\n';
    }
    int64_t best = -1;
    for (size_t i = 0; i < haps.size(); ++i) {
      State& s = st[i];
      const GRAPH::HaplotypeInfo& h = haps[i];
      if (s.done || h.bases.empty()) continue;
      const bool complete = h.complete();
      Cigar c;
      SWResult r;
      r.cigar_out = &c;
      (complete ? realign : place)
          .align(&r, anchor->bases, static_cast<int32_t>(anchor->len), h.bases.data(), static_cast<int32_t>(h.bases.size()),
                 complete ? &default_sw_weights : &kPlacementWeights);
      if (trace)
        std::fprintf(stderr, "%s %lu %s align at %d, cigar %s, matching score (%d)\n", complete ? "Hap" : "Dangling Hap",
                     static_cast<unsigned long>(i), h.bases.c_str(), r.alignment_offset, cigarText(c).c_str(), r.score);
      // A failure concerns this pass alone: the record is not a candidate now, but its earlier
      // state stays and it is tried again with the next anchor.
      if (r.alignment_offset < 0 || r.score < 0) {
        if (trace)
          std::fprintf(stderr, "Hap_%lu %s failed to aligned due to negtive start (%d) or bad matching score(%d)\n",
                       static_cast<unsigned long>(i), h.bases.c_str(), r.alignment_offset, r.score);
        continue;
      }
      const int64_t span = cigarRefLength(c);
      if (c.empty() || span <= 29) {
        if (trace)
          std::fprintf(stderr, "Hap_%lu %s failed to align ue to cigar %s has too small aligned region %d\n",
                       static_cast<unsigned long>(i), h.bases.c_str(), cigarText(c).c_str(), static_cast<int>(span));
        continue;
      }
      // The deduction ranks dangling records behind complete ones: 190 becomes -999810 and loses
      // to a complete record with 50. A negative score is therefore valid, and best is tested as
      // an index.
      const int64_t score = r.score - (complete ? 0 : 1000000);
      // On equal scores the earlier anchor stays.
      if (!s.anchor || s.score < score) {
        s.anchor = anchor;
        s.cigar = c;
        s.offset = r.alignment_offset;
        s.score = score;
      }
      if (best < 0 || st[static_cast<size_t>(best)].score < s.score) best = static_cast<int64_t>(i);
    }
    if (best < 0) break;
    const size_t i = static_cast<size_t>(best);
    State& s = st[i];
    GRAPH::HaplotypeInfo& h = haps[i];
    const Haplotype* A = s.anchor;
    const bool dangling = !h.complete();
    Cigar C;
    // For a complete record the stored score is the alignment score itself; for a dangling one it
    // is replaced below by the realignment's score, which drops the deduction.
    int64_t lead = s.offset, usedScore = s.score;
    int64_t b = 0, q = 0;
    if (!dangling) {
      C = s.cigar;
    } else {
      const Cigar& c = s.cigar;
      b = cigarOp(c.front()) == kCigarS ? cigarLen(c.front()) : 0;
      q = c.size() > 1 && cigarOp(c.back()) == kCigarS ? cigarLen(c.back()) : 0;
      const int64_t span = cigarRefLength(c);
      const int64_t mid = static_cast<int64_t>(h.bases.size()) - b - q;
      Cigar c2;
      SWResult r2;
      r2.cigar_out = &c2;
      int32_t o2 = -1;
      if (mid > 0 && span > 0 && s.offset + span <= static_cast<int64_t>(A->len)) {
        realign.align(&r2, A->bases + s.offset, static_cast<int32_t>(span), h.bases.data() + b,
                      static_cast<int32_t>(mid), &default_sw_weights);
        o2 = r2.alignment_offset;
      }
      // The new alignment must cover exactly the placed stretch, or the flanks taken from the
      // anchor would not fit.
      if (o2 != 0 || cigarRefLength(c2) != span) {
        if (trace)
          std::fprintf(stderr,
                       "DanglingHap %d %s failed to realign to hap %s:%d-%d %s expected range(%d,%d), got range (%d,%d)\n",
                       static_cast<int>(i), h.bases.c_str(), A->loc.contig, A->loc.start, A->loc.end,
                       cigarText(A->cigar).c_str(), s.offset, static_cast<int>(s.offset + span),
                       static_cast<int>(s.offset + o2), static_cast<int>(s.offset + o2 + cigarRefLength(c2)));
        // Left out for good: its best placement cannot be realigned, and offering it
        // again would select it in every later pass.
        s.done = true;
        continue;
      }
      if (trace)
        std::fprintf(stderr, "DanglingHap %d %s realign to hap %s:%d-%d %s at range (%d, %d) and got %s, sc_s=%d sc_e=%d\n",
                     static_cast<int>(i), h.bases.c_str(), A->loc.contig, A->loc.start, A->loc.end,
                     cigarText(A->cigar).c_str(), s.offset, static_cast<int>(s.offset + span), cigarText(c2).c_str(),
                     static_cast<int>(b), static_cast<int>(q));
      C = c2;
      usedScore = r2.score;
    }
    std::string T;
    // D describes T against the anchor A, not yet against the reference.
    Cigar D;
    if (dangling && b > 0) {
      D.push_back(cigarElem(static_cast<uint32_t>(b), kCigarS));
    } else if (lead >= 1) {
      // Filling from the anchor rather than the reference carries the anchor's variants into the
      // new haplotype. The fill starts at the anchor's first base, so lead becomes 0; behind a
      // leading clip it keeps the offset.
      T.assign(A->bases, static_cast<size_t>(lead));
      D.push_back(cigarElem(static_cast<uint32_t>(lead), kCigarM));
      lead = 0;
    }
    T += h.bases;
    for (uint32_t e : C) appendCigarElement(D, cigarLen(e), cigarOp(e));
    if (dangling && q > 0) {
      D.push_back(cigarElem(static_cast<uint32_t>(q), kCigarS));
    } else {
      // The end on the anchor. For an anchor of 200, 100M at offset 40 has become 140M with lead
      // 0, and 10S100M keeps lead 40; both end at 140 and get 60M more.
      const int64_t e = lead + cigarRefLength(D);
      if (e < static_cast<int64_t>(A->len)) {
        T.append(A->bases + e, static_cast<size_t>(static_cast<int64_t>(A->len) - e));
        appendCigarElement(D, static_cast<uint32_t>(static_cast<int64_t>(A->len) - e), kCigarM);
      }
    }
    Cigar cigar;
    int32_t start;
    if (A == refInSet) {
      start = refLoc.start + static_cast<int32_t>(lead);
      cigar = D;
    } else {
      // D relates T to the anchor and the anchor's CIGAR relates the anchor to the reference;
      // composing them relates T to the reference. The returned offset counts from the anchor's
      // own start.
      const int64_t off = composeCigars(D, A->cigar, cigar, lead);
      start = A->loc.start + static_cast<int32_t>(off);
    }
    std::unique_ptr<Haplotype> H = ownedHaplotype(T);
    H->loc = GenomeLoc{start, start + static_cast<int32_t>(cigarRefLength(cigar)), refLoc.contig};
    // Stored in thousandths, so a score of 180 becomes 0.18 and prints as 180*.001.
    H->score = 0.001 * static_cast<double>(usedScore);
    H->cigar = cigar;
    // Has to come before the add, which copies the haplotype as it stands.
    normalizeHapCigar(refHap, *H);
    rs.add(H.get());
    s.done = true;
    if (trace) {
      std::fprintf(stderr, "Add haplotype %d : ", static_cast<int>(i));
      std::cerr.flush();
      Haplotype::printEvents(std::cerr, *H, *refInSet, true);
      std::cerr << '\n';
    }
    // It becomes the anchor even if the result set already held the same bases.
    anchor = H.get();
    made.push_back(std::move(H));
  }
}

}  // namespace galvorin
