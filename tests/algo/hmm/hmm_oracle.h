// Test-only reference for the likelihood engines: the plain forward recurrence in long
// double over the whole matrix (no split, no reuse, no scaling), from qualities through
// its own probability formulas rather than the shared tables.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace galvorin {
namespace hmm_test {

// The three quality vectors are indexed by read position and must be as long as bases. gcp holds
// for the whole read.
struct ReadPriors {
  std::string bases;
  std::vector<int> baseQ, insQ, delQ;
  int gcp = 10;
};

inline long double errProb(int q) { return std::pow(10.0L, -q / 10.0L); }

// M ends in an aligned pair, X in a read base against a gap, Y in a haplotype base against a gap.
// Row 0 of Y is 1 in every column, so the read may start anywhere at no cost.
inline double oracleLog10(const ReadPriors& r, const std::string& hap) {
  const int L = static_cast<int>(r.bases.size()), H = static_cast<int>(hap.size());
  std::vector<long double> M((L + 1) * (H + 1), 0), X(M), Y(M);
  auto at = [H](int i, int j) { return i * (H + 1) + j; };
  for (int j = 0; j <= H; ++j) Y[at(0, j)] = 1;
  for (int i = 1; i <= L; ++i) {
    const int k = i - 1;
    const int a = std::max(r.insQ[k], r.delQ[k]), b = std::min(r.insQ[k], r.delQ[k]);
    // The larger quality's error counts only up to 80 apart: 120 and 30 give s = 0.001. Quality 0
    // alone makes s at least 1, and mm is then held at 0 instead of going negative.
    long double s = errProb(b) + (a - b <= 80 ? errProb(a) : 0);
    const long double mm = s >= 1 ? 0 : 1 - s;
    const long double gm = 1 - errProb(r.gcp), xx = errProb(r.gcp), yy = xx;
    const long double mx = errProb(r.insQ[k]), my = errProb(r.delQ[k]);
    const long double pm = 1 - errProb(r.baseQ[k]), px = errProb(r.baseQ[k]) / 3;
    for (int j = 1; j <= H; ++j) {
      const char rb = r.bases[k], hb = hap[j - 1];
      const long double em = (rb == hb || rb == 'N' || hb == 'N') ? pm : px;
      M[at(i, j)] = em * (mm * M[at(i - 1, j - 1)] + gm * (X[at(i - 1, j - 1)] + Y[at(i - 1, j - 1)]));
      X[at(i, j)] = mx * M[at(i - 1, j)] + xx * X[at(i - 1, j)];
      // Y reads M and Y from the current row, so j must ascend; M and X need only the row above.
      Y[at(i, j)] = my * M[at(i, j - 1)] + yy * Y[at(i, j - 1)];
    }
  }
  long double total = 0;
  // The read may end in any column. Dividing by H averages over the start positions.
  for (int j = 1; j <= H; ++j) total += M[at(L, j)] + X[at(L, j)];
  return static_cast<double>(std::log10(total / H));
}

inline std::string randomBases(std::mt19937& rng, int n, double nRate = 0.02) {
  static const char kAcgt[] = "ACGT";
  std::uniform_real_distribution<double> u(0, 1);
  std::string s(static_cast<size_t>(n), 'A');
  // u is drawn from [0, 1), so an nRate of 0 yields no 'N'.
  for (auto& c : s) c = u(rng) < nRate ? 'N' : kAcgt[rng() % 4];
  return s;
}

// A copy of `s` with a few substitutions, insertions and deletions.
inline std::string mutate(std::mt19937& rng, const std::string& s, int edits) {
  std::string t = s;
  for (int e = 0; e < edits && !t.empty(); ++e) {
    // A substitution may pick the base already there, so edits is an upper limit on the changes.
    const size_t p = rng() % t.size();
    switch (rng() % 3) {
      case 0: t[p] = "ACGT"[rng() % 4]; break;
      case 1: t.insert(t.begin() + p, "ACGT"[rng() % 4]); break;
      default: if (t.size() > 1) t.erase(t.begin() + p); break;
    }
  }
  return t;
}

inline ReadPriors randomPriors(std::mt19937& rng, std::string bases) {
  ReadPriors r;
  r.bases = std::move(bases);
  for (size_t i = 0; i < r.bases.size(); ++i) {
    r.baseQ.push_back(static_cast<int>(rng() % 45));
    // Gap qualities run from 10 to 49, so their two errors add up to at most 0.2 and mm stays at
    // 0.8 or more.
    r.insQ.push_back(static_cast<int>(10 + rng() % 40));
    r.delQ.push_back(static_cast<int>(10 + rng() % 40));
  }
  r.gcp = static_cast<int>(5 + rng() % 20);
  return r;
}

}  // namespace hmm_test
}  // namespace galvorin
