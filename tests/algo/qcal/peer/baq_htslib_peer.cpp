// Our banded glocal BAQ beside htslib's probaln_glocal on seeded simulated reads.
//
// The reads are drawn from a random window with substitutions, insertions and deletions,
// the way counting hands them over (the window reaching a few bases past the read on
// each side), plus reads whose window is much longer or shorter than the read so that
// the band widens to |W - n|. htslib holds d, e and the per-base error probabilities in
// single precision; we hold them in double, so a posterior that lands right on a
// rounding edge of the quality may differ by one.
//
// Two known departures are counted apart, not hidden. A posterior of exactly 1: the
// peer takes the log of 0 and its integer conversion is undefined; we give 99.
// And reads no longer than the band (n <= b, so every row of the band starts at the
// first window column, as for almost every read of at most 8 bases): there the peer's
// backward pass leaves the last window column out of its last row, so no alignment may
// end on the window's last base (a perfect 2-base match AC against AC comes back as
// M then I). Our band keeps that column, like every other row. The peer given the
// window plus one trailing N column is then exactly our model on the window: the extra
// column is the one it drops, and no path through it can end elsewhere. So such reads
// are compared with equality against the peer on the widened window whenever widening
// can keep the band (the peer given our band as its width); only reads whose band is
// the length difference itself, which the extra column would grow, are counted apart.
#include <gtest/gtest.h>

#include <htslib/hts.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "algo/qcal/align_qual_base.h"

namespace galvorin {
namespace qcal {
namespace {

struct Pair {
  std::string ref, query;
  std::vector<uint8_t> quals;
};

uint8_t code(char c) {
  switch (c) {
    case 'A': case 'a': return 0;
    case 'C': case 'c': return 1;
    case 'G': case 'g': return 2;
    case 'T': case 't': return 3;
    default: return 4;
  }
}

class Simulator {
 public:
  explicit Simulator(uint32_t seed) : rng_(seed) {}
  int uniform(int lo, int hi) { return lo + static_cast<int>(rng_() % static_cast<uint32_t>(hi - lo + 1)); }
  bool chance(int perMille) { return uniform(0, 999) < perMille; }
  char base() { return "ACGT"[uniform(0, 3)]; }

  Pair next() {
    Pair p;
    const int kind = uniform(0, 9);
    const int n0 = uniform(2, 150);
    // Mostly a window of read +- 3 (+ indel slack); sometimes much longer or shorter.
    std::string genome(n0 + 80, 'A');
    for (char& c : genome) c = chance(5) ? 'N' : base();
    if (chance(100))
      for (char& c : genome)
        if (chance(300)) c = static_cast<char>(c | 0x20);  // soft-masked reference
    const int from = 20;
    std::string query;
    int r = from;
    while (static_cast<int>(query.size()) < n0 && r < static_cast<int>(genome.size())) {
      if (chance(15)) {  // insertion
        const int len = uniform(1, 6);
        for (int i = 0; i < len; ++i) query += base();
        continue;
      }
      if (chance(15)) {  // deletion
        r += uniform(1, 6);
        continue;
      }
      char c = genome[r++];
      if (chance(30)) c = base();
      if (chance(3)) c = 'N';
      query += c;
    }
    int ws = std::max(0, from - 3), we = std::min<int>(genome.size(), r + 3);
    if (kind == 0) ws = std::max(0, from - uniform(10, 20)), we = std::min<int>(genome.size(), r + uniform(10, 40));
    if (kind == 1 && r - from > 12) ws = from + 3, we = r - 3;  // window shorter than the read
    p.ref = genome.substr(ws, we - ws);
    p.query = query;
    p.quals.resize(query.size());
    const int profile = uniform(0, 3);
    for (uint8_t& q : p.quals) {
      if (profile == 0)
        q = static_cast<uint8_t>(uniform(0, 93));
      else if (profile == 1)
        q = static_cast<uint8_t>(chance(100) ? uniform(0, 5) : uniform(25, 41));
      else
        q = static_cast<uint8_t>(uniform(2, 60));
    }
    return p;
  }

 private:
  std::mt19937 rng_;
};

TEST(BaqPeer, EqualsProbalnGlocalOnSimulatedReads) {
  AlignQualBase ours;
  const BaqParams& par = ours.baq();
  const probaln_par_t peerPar{static_cast<float>(par.d), static_cast<float>(par.e), par.bw};
  Simulator sim(20240611);
  const int kPairs = 13000;
  int compared = 0, withIndels = 0, shortReads = 0, widenedReads = 0;
  long bases = 0;
  int stateDiffs = 0, qualDiffs = 0, qualOffByOne = 0, certain = 0, shortDiffs = 0;
  std::string firstDiff;
  std::vector<int32_t> ourState;
  std::vector<uint8_t> ourQ;
  std::vector<int> peerState;
  std::vector<uint8_t> peerQ, refCode, queryCode, peerQual;
  for (int t = 0; t < kPairs; ++t) {
    const Pair p = sim.next();
    const int n = static_cast<int>(p.query.size()), W = static_cast<int>(p.ref.size());
    if (n == 0 || W == 0) continue;
    ourState.assign(n, -7);
    ourQ.assign(n, 0);
    ASSERT_TRUE(ours.baqGlocal(p.ref.data(), W, p.query.data(), p.quals.data(), n, ourState.data(), ourQ.data()));

    refCode.resize(W);
    queryCode.resize(n);
    peerQual.resize(n);
    for (int i = 0; i < W; ++i) refCode[i] = code(p.ref[i]);
    for (int i = 0; i < n; ++i) queryCode[i] = code(p.query[i]), peerQual[i] = std::max<uint8_t>(p.quals[i], 4);
    // The band of the Part's rule, and whether a read is no longer than it.
    auto bandOf = [&](int w) { return std::max(std::min(par.bw, std::max(w, n)), std::abs(w - n)); };
    const bool isShort = n <= bandOf(W);
    // Widening keeps the band when the peer is given our band as its width, unless the
    // band is the length difference itself, which the extra column would grow.
    const bool widened = isShort && std::abs(W + 1 - n) <= bandOf(W);
    probaln_par_t callPar = peerPar;
    if (widened) refCode.push_back(4), callPar.bw = bandOf(W);
    peerState.assign(n, -7);
    peerQ.assign(n, 0);
    probaln_glocal(refCode.data(), static_cast<int>(refCode.size()), queryCode.data(), n, peerQual.data(), &callPar,
                   peerState.data(), peerQ.data());
    ++compared;
    bases += n;
    if (W != n) ++withIndels;
    shortReads += isShort;
    widenedReads += widened;

    for (int i = 0; i < n; ++i) {
      if (peerQ[i] == 0 && ourQ[i] == 99 && ourState[i] == peerState[i]) {
        ++certain;
        continue;
      }
      const int pq = std::max<int>(peerQ[i], par.minBaq);
      const bool stateOk = ourState[i] == peerState[i];
      const int dq = std::abs(pq - ourQ[i]);
      if (isShort && !widened) {
        shortDiffs += !stateOk || dq > 1;
        continue;
      }
      if (!stateOk) ++stateDiffs;
      if (dq == 1) ++qualOffByOne;
      if (dq > 1) ++qualDiffs;
      if ((!stateOk || dq > 1) && firstDiff.empty()) {
        std::ostringstream o;
        o << "pair " << t << " base " << i << ": ref " << p.ref << " query " << p.query << " state " << ourState[i]
          << " vs " << peerState[i] << " q " << int(ourQ[i]) << " vs " << pq;
        firstDiff = o.str();
      }
    }
  }
  EXPECT_GE(compared - shortReads, 10000);
  // Reads with a window reaching far past them are no longer than their band too, but
  // widening would grow it; the short reads of a window of read +- 3 all widen.
  EXPECT_GE(widenedReads, 300) << "of " << shortReads << " reads no longer than the band";
  EXPECT_GE(withIndels, compared / 2);
  EXPECT_EQ(stateDiffs, 0) << firstDiff;
  EXPECT_EQ(qualDiffs, 0) << firstDiff;
  // Single against double precision moves a quality by one only at a rounding edge.
  EXPECT_LE(qualOffByOne, bases / 1000) << "bases whose quality differs by one";
  // Certain bases are rare and the short-read residue small; growth means a real change.
  EXPECT_LE(certain, 20);
  EXPECT_LE(shortDiffs, 25) << "of " << shortReads - widenedReads << " short reads whose band would widen";
  std::printf(
      "pairs %d (%d no longer than the band, %d of them on a widened window), bases %ld, off by one %d, certain %d, "
      "other short-read differences %d\n",
      compared, shortReads, widenedReads, bases, qualOffByOne, certain, shortDiffs);
}

// The departure on its smallest case: the 2-base read AC against the window AC.
TEST(BaqPeer, ShortReadMayEndOnTheLastWindowColumn) {
  AlignQualBase ours;
  const BaqParams& par = ours.baq();
  const probaln_par_t peerPar{static_cast<float>(par.d), static_cast<float>(par.e), par.bw};
  const uint8_t quals[2] = {30, 30};
  int32_t state[2];
  uint8_t q[2];
  ASSERT_TRUE(ours.baqGlocal("AC", 2, "AC", quals, 2, state, q));
  EXPECT_EQ(state[0], 0);
  EXPECT_EQ(state[1], 4);  // M on the window's second (last) base
  EXPECT_GE(q[1], 30);

  uint8_t ref[3] = {0, 1, 4}, query[2] = {0, 1}, peerQual[2] = {30, 30}, peerQ[2];
  int peerState[2];
  probaln_glocal(ref, 2, query, 2, peerQual, &peerPar, peerState, peerQ);
  EXPECT_EQ(peerState[1], 1) << "the peer now ends on the last column: the widening in the test above is moot";
  probaln_glocal(ref, 3, query, 2, peerQual, &peerPar, peerState, peerQ);
  EXPECT_EQ(peerState[0], state[0]);
  EXPECT_EQ(peerState[1], state[1]);
  EXPECT_EQ(peerQ[1], q[1]);
}

}  // namespace
}  // namespace qcal
}  // namespace galvorin
