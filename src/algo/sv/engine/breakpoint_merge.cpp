/*
 * Merges records of one junction into groups and pairs breakends into match records. For
 * duplicates, each record's text is decoded and sketched as k-mers; a pair that passes the sketch
 * filter is compared, and on agreement both records are repacked to their union and share a group.
 * From then on the group's flag stands for its members, which the activity tests and the support
 * total rely on. The matchers take A reverse-complemented against B as packed and return a record
 * pointing at both, so the breakpoint vectors must not reallocate while such results are in use.
 */
#include "algo/sv/engine/breakpoint_merge.h"

#include <cstdio>

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "algo/sv/engine/seq_match.h"

namespace galvorin {
namespace svengine {

// Any side other than 'L' counts as a right clip. With a clip of 30 and an anchor of 70 the
// junction is at 30 for 'L' and at 70 for 'R'.
std::pair<std::string, int> junctionText(const PointMtStruct& r) {
  return {wholeSeq(r), r.side == 'L' ? r.clipLen : r.anchorLen};
}

std::vector<std::pair<std::string, int>> junctionTexts(const PointMtStruct& r) {
  auto t = junctionText(r);
  const int n = static_cast<int>(t.first.size());
  // Reversal counts the junction from the other end: offset 30 in 100 bases becomes 70.
  return {t, {reverseComplement(t.first), n - t.second}};
}

// Each side of the union comes from the text that reaches further there. With two texts of 100
// bases, s = 5, jA = 40 and jB = 35, the left parts are tA[0, 40) and the right parts tB[35, 100),
// a union of 105 bases for both records.
UnionSplit unionSplit(const std::string& tA, const std::string& tB, int s, int jA, int jB) {
  UnionSplit u;
  const int lA = static_cast<int>(tA.size()), lB = static_cast<int>(tB.size());
  auto cut = [](const std::string& t, int from, int to) {
    // Clamping gives a short or empty piece when a junction falls outside the other text, where
    // substr could throw.
    from = std::max(0, std::min(from, static_cast<int>(t.size())));
    to = std::max(from, std::min(to, static_cast<int>(t.size())));
    return t.substr(static_cast<size_t>(from), static_cast<size_t>(to - from));
  };
  if (s < 0) {
    // With s below 0, tB starts -s bases before tA, so A's junction lies at jA - s in tB.
    u.leftA = cut(tB, 0, jA - s);
    u.leftB = cut(tB, 0, jB);
  } else {
    u.leftA = cut(tA, 0, jA);
    u.leftB = cut(tA, 0, s + jB);
  }
  // Compares both ends in tB's coordinates, where tA ends at lA - s; a tie takes tA.
  if (lA - s < lB) {
    u.rightA = cut(tB, jA - s, lB);
    u.rightB = cut(tB, jB, lB);
  } else {
    u.rightA = cut(tA, jA, lA);
    u.rightB = cut(tA, s + jB, lA);
  }
  return u;
}

namespace {

// 'L' packs (clip = left, anchor = right), 'R' (clip = right, anchor = left).
void repack(PointMtStruct& r, const std::string& left, const std::string& right, SeqArena& arena) {
  if (r.side == 'L')
    packBreakpointSeq(r, left, right, arena);
  else
    packBreakpointSeq(r, right, left, arena);
}

}  // namespace

namespace {

// 16 bases of 2 bits fill a uint32_t exactly, so the shift in the sketch drops the oldest base
// without a mask.
constexpr int kFilterK = 16;

// Other letters, N included, share A's code. That can only add k-mer hits, never lose one between
// equal texts.
uint32_t baseCode(char c) { return c == 'C' ? 1 : c == 'G' ? 2 : c == 'T' ? 3 : 0; }

// The text's k-mers, sorted, and its first one (when the text has k bases).
struct KmerSketch {
  std::vector<uint32_t> kmers;
  uint32_t first = 0;
  void fill(const std::string& t) {
    kmers.clear();
    uint32_t k = 0;
    for (size_t i = 0; i < t.size(); ++i) {
      k = (k << 2) | baseCode(t[i]);
      if (i + 1 >= kFilterK) kmers.push_back(k);
    }
    // Taken before sorting loses the text order. For a text under 16 bases it keeps its old value,
    // which mayAgree never relies on because such a text counts as too short.
    if (!kmers.empty()) first = kmers[0];
    std::sort(kmers.begin(), kmers.end());
  }
  bool has(uint32_t k) const { return std::binary_search(kmers.begin(), kmers.end(), k); }
};

// A record's junction text, its reverse complement and its junction offset, with their
// k-mer sketches.
struct JunctionCache {
  std::string text, reversed;
  int junction = 0;
  KmerSketch textKmers, reversedKmers;
  // Has to run again after the record is repacked, since both the text and the junction may have
  // changed.
  void fill(const PointMtStruct& r) {
    std::tie(text, junction) = junctionText(r);
    reversed = reverseComplement(text);
    textKmers.fill(text);
    reversedKmers.fill(reversed);
  }
};

// Whether t1 and t2 (junctions j1, j2) can agree at any shift the search tries. At a
// shift s >= 0 the search requires s + j2 + 1 < |t1|, so t2's first min(|t2|, j2 + 2)
// bases lie in t1 as they are; at s < 0 t1's first min(|t1|, j1 + 2) lie in t2. So one
// text's first k-mer is among the other's, or that prefix is too short to tell.
bool mayAgree(const std::string& t1, int j1, const KmerSketch& k1, const std::string& t2, int j2,
              const KmerSketch& k2) {
  // With j2 = 20 and a long t2 the prefix has 22 bases and the k-mer test decides. With j2 = 5 it
  // has 7, so the pair goes on to the full comparison.
  const bool short2 = std::min<int64_t>(static_cast<int64_t>(t2.size()), j2 + 2) < kFilterK;
  const bool short1 = std::min<int64_t>(static_cast<int64_t>(t1.size()), j1 + 2) < kFilterK;
  return short2 || short1 || k1.has(k2.first) || k2.has(k1.first);
}

// Names are taken only for a merge: the pass runs this on every pair.
bool mergeDuplicates(PointMtStruct& a, PointMtStruct& b, const JunctionCache& ca, const JunctionCache& cb,
                     GroupList& groups, const std::string& contigA, size_t i, const std::string& contigB, size_t j,
                     SeqArena& arena) {
  // Two existing groups are never joined, so a record's group does not change once it is set.
  if (a.group >= 0 && b.group >= 0) return false;
  const std::string& tA = ca.text;
  const int jA = ca.junction, jB = cb.junction;
  const int rjB = static_cast<int>(cb.text.size()) - jB;
  int s = 0;
  UnionSplit u;
  // B is tried as it stands first; its reverse complement is compared only when this fails. The
  // sketch test comes first to spare the full comparison.
  if (mayAgree(tA, jA, ca.textKmers, cb.text, jB, cb.textKmers) && agreeNearShift(tA, jA, cb.text, jB, &s)) {
    u = unionSplit(tA, cb.text, s, jA, jB);
  } else {
    if (!mayAgree(tA, jA, ca.textKmers, cb.reversed, rjB, cb.reversedKmers) ||
        !agreeNearShift(tA, jA, cb.reversed, rjB, &s))
      return false;
    u = unionSplit(tA, cb.reversed, s, jA, rjB);
    // B's texts back in its own orientation.
    std::string left = reverseComplement(u.rightB), right = reverseComplement(u.leftB);
    // Reversal swaps the sides as well. Both texts are built before either is stored, because each
    // is read from the field the other one overwrites.
    u.leftB = std::move(left);
    u.rightB = std::move(right);
  }
  int16_t g = a.group >= 0 ? a.group : b.group;
  if (g < 0) {
    g = static_cast<int16_t>(groups.size());
    groups.push_back(PMUGroup());
  }
  // Only these two records take the union; earlier members of the group keep the sequences they
  // had.
  repack(a, u.leftA, u.rightA, arena);
  repack(b, u.leftB, u.rightB, arena);
  // A record is listed only when it joins, so each member appears once in its group and
  // totalSupport does not count it twice.
  if (a.group < 0) {
    a.group = g;
    groups[static_cast<size_t>(g)].members.emplace_back(contigA, i);
  }
  if (b.group < 0) {
    b.group = g;
    groups[static_cast<size_t>(g)].members.emplace_back(contigB, j);
  }
  return true;
}

}  // namespace

// The one-pair form of the test: it builds both caches itself, after the group check that can
// spare the decoding.
bool duplicateTest(PointMtStruct& a, PointMtStruct& b, GroupList& groups, const RecordName& nameA,
                   const RecordName& nameB, SeqArena& arena) {
  if (a.group >= 0 && b.group >= 0) return false;
  JunctionCache ca, cb;
  ca.fill(a);
  cb.fill(b);
  return mergeDuplicates(a, b, ca, cb, groups, nameA.first, nameA.second, nameB.first, nameB.second, arena);
}

void deduplicate(BreakpointMap& map, GroupList& groups, SeqArena& arena, bool debug) {
  // Every record's texts are decoded once, and again only when a merge repacks it: the
  // pass is quadratic, so decoding per pair would dominate it.
  std::map<const std::string*, std::vector<JunctionCache>> caches;
  for (auto& [name, recs] : map) {
    // The key's address identifies the contig. It stays valid because the pass neither adds nor
    // removes map entries.
    std::vector<JunctionCache>& c = caches[&name];
    c.resize(recs.size());
    for (size_t i = 0; i < recs.size(); ++i) c[i].fill(recs[i]);
  }
  for (auto a = map.begin(); a != map.end(); ++a) {
    if (debug) std::fprintf(stderr, "\rDedup %s........%14s", a->first.c_str(), "");
    std::vector<JunctionCache>& ca = caches[&a->first];
    for (size_t i = 0; i < a->second.size(); ++i) {
      for (auto b = a; b != map.end(); ++b) {
        std::vector<JunctionCache>& cb = caches[&b->first];
        // Starting after i within the same contig, and at 0 in later ones, visits each unordered
        // pair once and never a record with itself.
        for (size_t j = b == a ? i + 1 : 0; j < b->second.size(); ++j) {
          if (a->second[i].group >= 0 && b->second[j].group >= 0) continue;
          if (mergeDuplicates(a->second[i], b->second[j], ca[i], cb[j], groups, a->first, i, b->first, j, arena)) {
            // Both texts are now the union, and the pairs still to come must be compared with
            // that.
            ca[i].fill(a->second[i]);
            cb[j].fill(b->second[j]);
          }
        }
      }
    }
  }
}

int64_t totalSupport(const GroupList& groups, const BreakpointMap& map, const std::vector<const PointMtStruct*>& recs) {
  int64_t sum = 0;
  std::set<int16_t> seen;
  for (const PointMtStruct* r : recs) {
    if (r->group < 0) {
      sum += r->support;
    } else if (seen.insert(r->group).second) {
      for (const RecordName& n : groups[static_cast<size_t>(r->group)].members) {
        auto it = map.find(n.first);
        if (it != map.end() && n.second < it->second.size()) sum += it->second[n.second].support;
      }
    }
  }
  return sum;
}

bool neighbours(const std::vector<PointMtStruct>& recs, size_t i, const GroupList& groups, uint32_t maxDist) {
  // Written as i + 1 so that an empty vector does not wrap, as size() - 1 would.
  if (i + 1 >= recs.size()) return false;
  const PointMtStruct &a = recs[i], &b = recs[i + 1];
  // The subtraction expects position order: 100 then 108 gives 8, while 108 then 100 wraps to
  // 4294967288 and fails a small limit.
  return isActive(a, groups) && isActive(b, groups) && a.side != b.side &&
         static_cast<uint32_t>(b.pos - a.pos) <= maxDist;
}

uint64_t recordCount(const BreakpointMap& map) {
  uint64_t n = 0;
  for (const auto& kv : map) n += kv.second.size();
  return n;
}

bool insertionPair(PointMtStruct& a, PointMtStruct& b, uint32_t contig, int minSupport, std::vector<BNDIndex>& out) {
  // Only a's side decides the roles and b's is not checked, so the caller must pass records of
  // opposite sides.
  PointMtStruct& l = a.side != 'R' ? a : b;
  PointMtStruct& r = a.side != 'R' ? b : a;
  if (l.support <= minSupport || r.support <= minSupport || l.clipLen < 20 || r.clipLen < 20) return false;
  BNDIndex p;
  p.recA = &l;
  p.recB = &r;
  p.contigA = contig;
  // The smaller of the two junction positions: l.pos 101 and r.pos 105 give 100, while r.pos 98
  // gives 98.
  p.posA = std::min(l.pos - 1, r.pos);
  out.push_back(std::move(p));
  return true;
}

ReversedRecord reverseRecord(const PointMtStruct& r) {
  ReversedRecord out;
  out.length = r.clipLen + r.anchorLen;
  out.words = reverseComplementWords(r.seq, static_cast<uint32_t>(out.length), out.pad);
  return out;
}

namespace {

bool withinDistance(const PointMtStruct& a, const PointMtStruct& b, uint32_t contigA, uint32_t contigB,
                    uint32_t minDist, uint32_t maxDist) {
  // Distance has no meaning across contigs, so such pairs pass. Within one contig, limits of 50
  // and 1000 reject 50 but accept 51 and 1000.
  if (contigA != contigB) return true;
  const uint32_t d = a.pos > b.pos ? a.pos - b.pos : b.pos - a.pos;
  return minDist < d && d <= maxDist;
}

// A position of 500 gives 499 for 'R' and 500 otherwise.
uint32_t junctionPos(const PointMtStruct& r) { return r.pos - (r.side == 'R' ? 1 : 0); }

}  // namespace

std::unique_ptr<BNDIndex> seededBreakendMatch(const KmerIndex& indexA, PointMtStruct& a, const ReversedRecord& ra,
                                              PointMtStruct& b, uint32_t contigA, uint32_t contigB, bool aIsL,
                                              uint32_t minDist, uint32_t maxDist, int minTotal, int minFlank, int k) {
  // A negative seedOff, the field's default, means B has no seed to extend. Active flags are not
  // consulted here, unlike in junctionShiftMatch.
  if (!withinDistance(a, b, contigA, contigB, minDist, maxDist) || b.seedOff < 0) return nullptr;
  SeedMatch m;
  if (seedAndExtend(ra.words.data(), ra.pad, ra.length, b.seq, b.clipLen + b.anchorLen, b.kmer0, indexA, b.seedOff,
                    k, std::max<int>(b.clipLen, minTotal), a.anchorLen, minFlank, a.side, junctionPos(a), m) != 0)
    return nullptr;
  auto out = std::make_unique<BNDIndex>();
  out->recA = &a;
  out->recB = &b;
  out->contigA = contigA;
  out->contigB = contigB;
  out->posA = static_cast<uint32_t>(m.position);
  out->posB = junctionPos(b);
  out->offset = m.offset;
  out->flankLen1 = static_cast<uint32_t>(m.bwdLen);
  out->flankLen2 = static_cast<uint32_t>(m.fwdLen);
  extractInsertedBases(m.offset, ra.words.data(), m.startA, a.anchorLen, m.total, aIsL, b.side == 'R', out->insSeqA,
                       out->insSeqB, ra.pad);
  return out;
}

std::unique_ptr<BNDIndex> junctionShiftMatch(PointMtStruct& a, PointMtStruct& b,
                                             const std::unordered_set<uint64_t>& kmersA, const ReversedRecord& ra,
                                             uint32_t contigA, uint32_t contigB, const std::vector<PMUGroup>& groups,
                                             uint32_t minDist, uint32_t maxDist, int minLen, int minFlank,
                                             int maxShift, int k, uint64_t kmerMask) {
  if (!isActive(a, groups) || !isActive(b, groups)) return nullptr;
  if (!withinDistance(a, b, contigA, contigB, minDist, maxDist)) return nullptr;
  const int lenB = b.clipLen + b.anchorLen;
  if (lenB < minLen) return nullptr;
  // The shift that lines up the junctions, at anchorLen in reversed A and at clipLen in B. An
  // anchor of 70 and a clip of 30 give 40.
  const int s0 = int(a.anchorLen) - int(b.clipLen);
  bool shared = kmersA.count(b.kmer0) || kmersA.count(b.kmer1) || kmersA.count(b.kmer2);
  if (!shared && s0 < 0) {
    // B starts -s0 bases before A here, so this k-mer lies over A's first bases. The length test
    // keeps it inside B: s0 = -10 and k = 21 need 31 bases.
    shared = lenB >= k - s0 && kmersA.count(kmerAt(b.seq, 0, static_cast<uint32_t>(-s0), k) & kmerMask);
  } else if (!shared) {
    const int x = ra.length - s0 + 1;
    shared = k <= x && x < lenB && kmersA.count(kmerAt(b.seq, 0, static_cast<uint32_t>(x - k), k) & kmerMask);
  }
  if (!shared) return nullptr;
  // The overlap must be at least as long as either clip: minLen 30 with clips of 42 and 25 asks
  // for 42.
  const int minOverlap = std::max({minLen, int(a.clipLen), int(b.clipLen)});
  for (int step = 0; step <= 2 * maxShift; ++step) {
    // A maxShift of 2 gives 0, -1, -2, 1, 2. The order matters because the first match is
    // returned.
    const int delta = step <= maxShift ? -step : step - maxShift;
    int s1, s2, overlap, fwd = 0, bwd = 0;
    if (checkPartialMatch2(ra.words.data(), ra.length, static_cast<int>(ra.pad), b.seq, lenB, s0 + delta, s1, s2,
                           overlap, minOverlap, a.anchorLen, b.clipLen, minFlank, fwd, bwd))
      continue;
    // Signed and wide, so that the check below can see a position pushed to 0 or less. A shift of
    // -2 at pos 500 gives 497 for 'R' and 502 otherwise; a positive shift leaves the position
    // alone, and posB never moves.
    int64_t posA = junctionPos(a);
    if (delta < 0) {
      if (a.side == 'R') {
        posA += delta;
        if (posA <= 0) return nullptr;
      } else {
        posA -= delta;
      }
    }
    auto out = std::make_unique<BNDIndex>();
    out->recA = &a;
    out->recB = &b;
    out->contigA = contigA;
    out->contigB = contigB;
    out->posA = static_cast<uint32_t>(posA);
    out->posB = junctionPos(b);
    out->offset = delta;
    out->flankLen1 = static_cast<uint32_t>(fwd);
    out->flankLen2 = static_cast<uint32_t>(bwd);
    extractInsertedBases(delta, ra.words.data(), s1, a.anchorLen, overlap, a.side == 'L', b.side == 'R',
                         out->insSeqA, out->insSeqB, ra.pad);
    return out;
  }
  return nullptr;
}

}  // namespace svengine
}  // namespace galvorin
