// Breakend pairing: an exact seed at one breakend's junction, searched in a bounded window
// of the other's haplotype, then the whole overlap compared base by base.
#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "algo/assembler/cigar_tools.h"
#include "algo/sv/solver/sv_solver.h"

namespace galvorin {
namespace svsolver {

namespace {

// The two strings are read in step: the code at index i complements to the letter at index i, so
// an edit to one needs the same edit in the other.
const char kCodes[] = "=ACMGRSVTWYHKDBN";
const char kComplements[] = "=TGKCYSBAWRDMHVN";

// Query- and reference-consuming operations of "MIDNSHP=X".
bool consumesQuery(uint32_t op) { return op == 0 || op == 1 || op == 4 || op == 7 || op == 8; }
bool consumesReference(uint32_t op) { return op == 0 || op == 2 || op == 3 || op == 7 || op == 8; }

struct ComplementTable {
  char map[256];
  ComplementTable() {
    std::memset(map, '=', sizeof map);
    for (int i = 0; i < 16; ++i) map[static_cast<unsigned char>(kCodes[i])] = kComplements[i];
  }
};
const ComplementTable& table() {
  static const ComplementTable t;
  return t;
}

}  // namespace

// The contig comes first, in byte order and not in reference order. Side is not part of the key,
// so breakends equal in contig, pos, end and alleleIndex share one map entry.
bool Breakend::operator<(const Breakend& o) const {
  if (int c = contig.compare(o.contig)) return c < 0;
  if (pos != o.pos) return pos < o.pos;
  if (end != o.end) return end < o.end;
  return alleleIndex < o.alleleIndex;
}

char complement(char c) { return table().map[static_cast<unsigned char>(c)]; }

std::string reverseComplement(const std::string& s) {
  std::string out(s.rbegin(), s.rend());
  for (char& c : out) c = complement(c);
  return out;
}

// Both sides end up reading away from the junction. On side 1, allele "GAC." with item "TTG" gives
// "TTGAC", reversed and complemented to "GTCAA", whose first two bases are the unaligned ones.
std::string breakendHaplotype(const std::string& allele, int side, const std::string& item) {
  const std::string ins = allele.size() > 2 ? allele.substr(1, allele.size() - 2) : std::string();
  return side == 0 ? ins + item : reverseComplement(item + ins);
}

// Tries each unit length k and counts the copies that follow one another from base 0; a cut-off
// last copy counts too. With the defaults, k = 2 compares up to base 20 and needs 10 copies, since
// 3 copies span only 6 bases.
bool isTandemRepeat(const std::string& hap, const Settings& s) {
  const int64_t n = static_cast<int64_t>(hap.size());
  const int64_t c = s.repeatCopies, u = s.repeatUnit;
  if (c <= 0 || n / c == 0 || u == 0) return false;
  for (int64_t k = 1; k <= u && k <= n / c; ++k) {
    const int64_t limit = std::min(n, std::max(c * k, s.repeatSpan));
    int64_t copies = 1;
    for (int64_t at = k; at < limit; at += k) {
      const int64_t len = std::min(k, n - at);
      if (hap.compare(static_cast<size_t>(at), static_cast<size_t>(len), hap, 0, static_cast<size_t>(len)) != 0) break;
      ++copies;
    }
    if (copies >= c && copies * k >= s.repeatSpan) return true;
  }
  return false;
}

// Walks the CIGAR away from the junction, skipping the operation at the junction end unread. For
// 5S10M2D20M on side 0 with d = 12: 10M gives 10, 2D gives 2 more, and the last 2 bases come from
// 20M, so the result is 14. Side 1 walks backwards and returns the negative. Fewer than two
// operations give 0.
int32_t shift(const Breakend& b, int32_t d) {
  const Cigar cigar = parseCigar(b.cigar);
  const int64_t n = static_cast<int64_t>(cigar.size());
  if (n < 2) return 0;
  int64_t sum = 0, left = d;
  const int64_t from = b.side == 0 ? 1 : n - 2, to = b.side == 0 ? n : -1, step = b.side == 0 ? 1 : -1;
  for (int64_t i = from; i != to; i += step) {
    const uint32_t op = cigar[static_cast<size_t>(i)] & 0xf;
    const int64_t len = cigar[static_cast<size_t>(i)] >> 4;
    if (consumesQuery(op)) {
      if (len > left) {
        if (consumesReference(op)) sum += left;
        break;
      }
      left -= len;
    }
    if (consumesReference(op)) sum += len;
  }
  return static_cast<int32_t>(b.side == 0 ? sum : -sum);
}

namespace {

// The search window of b2's haplotype for a seed with q1 aligned bases: [lo, hi).
void window(const Breakend& b2, int64_t q1, int64_t L, const Settings& s, int64_t& lo, int64_t& hi) {
  // The seed begins with q1 aligned bases of the other breakend, so both bounds move left by q1.
  // With the default settings, i2 = 100, n2 = 300, q1 = 5 and L = 20 give lo = 70 - 5 = 65 and hi
  // = 150 - 5 + 20 = 165.
  const int64_t n2 = static_cast<int64_t>(b2.hap.size());
  const int64_t i2 = b2.inserted();
  const int64_t m2 = std::min(i2, s.maxInsertion);
  const int64_t e2 = std::min(i2 + s.maxOverlap, n2);
  lo = std::max<int64_t>(0, (i2 - m2) - std::min(q1, i2 - m2));
  hi = std::min(n2, (e2 - std::min(q1, e2)) + L);
}

// Kept at or below minMatch, because a longer seed could miss an overlap that is just long enough.
int64_t seedLength(const Settings& s) { return std::min(s.minMatch, s.seedCap); }

}  // namespace

SeedIndex::SeedIndex(const BreakendMap& map, const Settings& s) {
  const int64_t L = seedLength(s);
  order_.reserve(map.size());
  for (const auto& e : map) order_.push_back(&e.first);
  // Going by ordinal and then by position leaves each hit list sorted, which the lower_bound in
  // solveChunk relies on. The keys are views into the map's haplotypes, so the map must outlive
  // the index.
  for (uint32_t o = 0; o < order_.size(); ++o) {
    const Breakend& b = *order_[o];
    // The widest window any seed can get: lo is least for q1 = L, hi largest for q1 = 0.
    int64_t lo, hiUnused, loUnused, hi;
    window(b, L, L, s, lo, hiUnused);
    window(b, 0, L, s, loUnused, hi);
    for (int64_t at = lo; at + L <= hi; ++at)
      hits_[std::string_view(b.hap).substr(static_cast<size_t>(at), static_cast<size_t>(L))].emplace_back(
          o, static_cast<uint32_t>(at));
  }
}

const std::vector<SeedIndex::Hit>* SeedIndex::find(const std::string& seed) const {
  auto it = hits_.find(std::string_view(seed));
  return it == hits_.end() ? nullptr : &it->second;
}

void solveChunk(const SeedIndex& index, BreakendMap::const_iterator first, BreakendMap::const_iterator last,
                uint32_t firstOrdinal, const Settings& s, std::vector<Adjacency>& out) {
  const int64_t L = seedLength(s);
  uint32_t o1 = firstOrdinal;
  for (auto it1 = first; it1 != last; ++it1, ++o1) {
    const Breakend& b1 = it1->first;
    const std::string& h1 = b1.hap;
    const int64_t n1 = static_cast<int64_t>(h1.size());
    if (n1 < L) throw std::logic_error("SVSolver: b1.hap.size() >= seed_len");
    const int64_t i1 = b1.inserted();
    // The seed takes up to L unaligned bases next to the junction and fills up with aligned ones:
    // for L = 20, i1 = 8 gives s1 = 8, q1 = 12, start1 = 0, and i1 = 30 gives 20, 0 and 10.
    const int64_t s1 = std::min(i1, L), q1 = L - s1, start1 = i1 - s1;
    const std::string seed = reverseComplement(h1.substr(static_cast<size_t>(start1), static_cast<size_t>(L)));
    const std::vector<SeedIndex::Hit>* hits = index.find(seed);
    if (!hits) continue;
    // The seed stands t1 bases into the reverse complement of h1, so comparing at with t1 tells
    // which haplotype the overlap starts in.
    const int64_t t1 = n1 - start1 - L;
    // Starting at o1 meets each pair once, from its earlier breakend, and lets a breakend pair
    // with itself.
    for (auto h = std::lower_bound(hits->begin(), hits->end(), SeedIndex::Hit(o1, 0)); h != hits->end(); ++h) {
      const Breakend& b2 = index.at(h->first);
      int64_t lo, hi;
      window(b2, q1, L, s, lo, hi);
      const int64_t at = h->second;
      if (at < lo || at + L > hi) continue;
      const std::string& h2 = b2.hap;
      const int64_t n2 = static_cast<int64_t>(h2.size());
      const int64_t i2 = b2.inserted();
      int64_t j2, j1;
      if (at > t1) {
        j2 = at - t1;
        j1 = n1 - 1;
      } else {
        j2 = 0;
        j1 = (n1 - 1) - (t1 - at);
      }
      const int64_t overlap = std::min(j1 + 1, n2 - j2);
      bool match = true;
      for (int64_t k = 0; k < overlap && match; ++k)
        match = h2[static_cast<size_t>(j2 + k)] == complement(h1[static_cast<size_t>(j1 - k)]);
      if (!match || overlap < s.minMatch) continue;
      const int64_t r1 = j1 + 1 - overlap, r2 = j2 + overlap;
      // Overlapping bases less the unaligned ones of both sides: with r1 = 0, r2 = 60, i1 = 40 and
      // i2 = 45, d is -25, that is 25 bases aligned on neither side.
      const int32_t d = static_cast<int32_t>(r1 + r2 - i1 - i2);
      Adjacency a;
      a.overlap = static_cast<int32_t>(overlap);
      a.junctionOffset = d;
      if (d > 0) {
        a.firstOffset = shift(b1, d);
        a.secondOffset = shift(b2, d);
      }
      // A pair that only joins the reference back to itself is no rearrangement.
      if (b1.contig == b2.contig && b1.side != b2.side && a.firstOffset + a.secondOffset == 0 &&
          static_cast<int64_t>(b1.pos) + a.firstOffset == static_cast<int64_t>(b2.pos) - 1 + 2 * b2.side)
        continue;
      // These point at the map's keys, so the map must outlive the adjacencies.
      a.first = &b1;
      a.second = &b2;
      out.push_back(a);
    }
  }
}

void solveAll(const BreakendMap& map, const Settings& s, std::vector<Adjacency>& out) {
  const SeedIndex index(map, s);
  solveChunk(index, map.begin(), map.end(), 0, s, out);
}

void assign(std::vector<Adjacency>& adjacencies, BreakendMap& map, std::FILE* dump) {
  std::stable_sort(adjacencies.begin(), adjacencies.end(), [](const Adjacency& a, const Adjacency& b) {
    if (a.overlap != b.overlap) return a.overlap > b.overlap;
    if (a.first != b.first) return *a.first < *b.first;
    if (a.second != b.second) return *a.second < *b.second;
    return false;
  });
  for (const Adjacency& a : adjacencies) {
    if (dump)
      std::fprintf(dump, "%d\t%d\t%s:%u:%c\t%d\t%s:%u:%c\t%d\n", a.overlap, a.junctionOffset, a.first->contig.c_str(),
                   a.first->pos + 1, a.first->side == 0 ? 'L' : 'R', a.first->altDepth, a.second->contig.c_str(),
                   a.second->pos + 1, a.second->side == 0 ? 'L' : 'R', a.second->altDepth);
    auto f = map.find(*a.first), s = map.find(*a.second);
    if (f == map.end() || s == map.end() || f->second || s->second) continue;
    // Greedy: the best-ranked adjacency takes both breakends and later ones touching either are
    // passed over. The map now points into the vector, which must not be resized or reordered
    // while the map is in use.
    f->second = &a;
    s->second = &a;
  }
}

std::string pairedAllele(const Breakend& p, const Adjacency& a) {
  // The mate is found by address, so p has to be the very object the adjacency points at, not a
  // copy.
  const Breakend& m = a.first == &p ? *a.second : *a.first;
  const int32_t mateOffset = a.first == &m ? a.firstOffset : a.secondOffset;
  const int32_t d = a.junctionOffset;
  const int64_t ip = p.inserted();
  std::string t;
  auto part = [](const std::string& h, int64_t from, int64_t to) {
    from = std::max<int64_t>(0, from);
    to = std::min<int64_t>(static_cast<int64_t>(h.size()), to);
    return to > from ? h.substr(static_cast<size_t>(from), static_cast<size_t>(to - from)) : std::string();
  };
  if (d >= 0) {
    t = part(p.hap, ip, ip + 1);
  } else if (ip >= -d) {
    t = part(p.hap, ip + d, ip + 1);
  } else {
    // With d = -25 and 10 unaligned bases of its own, p lacks k = 15; they are taken from the end
    // of the mate's unaligned bases, turned to p's strand.
    const int64_t k = -d - ip, im = m.inserted();
    t = reverseComplement(part(m.hap, im - k, im)) + part(p.hap, 0, ip + 1);
  }
  char partner[512];
  const char bracket = m.side == 0 ? '[' : ']';
  std::snprintf(partner, sizeof partner, "%c%s:%u%c", bracket, m.contig.c_str(),
                static_cast<uint32_t>(static_cast<int64_t>(m.pos) + mateOffset + 1), bracket);
  // The haplotype of side 1 is stored reverse-complemented, so t is turned back before it goes in
  // front of the mate.
  return p.side == 0 ? partner + t : reverseComplement(t) + partner;
}

}  // namespace svsolver
}  // namespace galvorin
