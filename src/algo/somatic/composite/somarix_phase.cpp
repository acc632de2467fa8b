/*
 * Picks the haplotypes that reads support and uses marked haplotypes to phase variants. For each
 * usable variant, add() records how its carriers differ from an anchor haplotype, plus a signed
 * record number; phase() then groups equal or nested patterns and writes PID and PGT to the
 * grouped records. The patterns, entries and germline flags are parallel lists, so they must grow
 * together, and phase() has to follow the add() calls.
 */
#include "algo/somatic/composite/somarix_phase.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>

namespace galvorin {
namespace somarix {

void selectHaplotypes(size_t R, size_t H, const std::vector<double>& matrix, std::vector<int32_t>& marks,
                      int32_t threshold) {
  marks.assign(H, 0);
  std::vector<std::vector<size_t>> hapReads(H), readHaps(R);
  std::vector<int32_t> support(H, 0), unique(H, 0);
  for (size_t r = 0; r < R && H > 0; ++r) {
    const double* row = &matrix[r * H];
    // A NaN in the first column leaves the read out of all counts.
    if (std::isnan(row[0])) continue;
    size_t best = 0;
    for (size_t h = 1; h < H; ++h)
      if (row[h] > row[best]) best = h;
    for (size_t h = 0; h < H; ++h) {
      // Scores within 1e-6 of the best count as ties, so one read may support several haplotypes.
      if (!(row[h] > row[best] - 1e-6)) continue;
      hapReads[h].push_back(r);
      readHaps[r].push_back(h);
      ++support[h];
    }
    if (readHaps[r].size() == 1) ++unique[readHaps[r][0]];
  }
  std::vector<bool> covered(R, false);
  auto choose = [&](size_t h) {
    marks[h] = 1;
    for (size_t r : hapReads[h]) {
      if (covered[r]) continue;
      // Each read counts once: after a pick, haplotypes sharing its reads lose that support, so
      // later picks are judged on uncovered reads.
      for (size_t g : readHaps[r])
        if (!marks[g]) --support[g];
      covered[r] = true;
    }
  };
  // Haplotypes with enough reads of their own go first; the greedy loop then adds the best
  // supported, lowest index on ties.
  for (size_t h = 0; h < H; ++h)
    if (unique[h] >= threshold) choose(h);
  for (;;) {
    size_t pick = H;
    for (size_t h = 0; h < H; ++h)
      if (!marks[h] && (pick == H || support[h] > support[pick])) pick = h;
    if (pick == H || support[pick] < threshold) break;
    choose(pick);
  }
}

void BuggyTNPhaser::add(const std::vector<Allele>& alts, const std::vector<std::vector<int>>& alleleHaplotypes,
                        bool germline) {
  size_t called = 0, first = alts.size();
  for (size_t a = 0; a < alts.size(); ++a) {
    if (alts[a].length == 0) continue;
    if (called++ == 0) first = a;
  }
  if (called != 1 && germline) return;
  if (first == alts.size() || first + 1 >= alleleHaplotypes.size()) return;
  size_t anchor = nHaps_;
  for (size_t h = 0; h < nHaps_; ++h)
    if (h != excludedAnchor_ && marks_[h]) {
      anchor = h;
      break;
    }
  const std::vector<int>& haps = alleleHaplotypes[first + 1];
  const bool carried = std::find(haps.begin(), haps.end(), static_cast<int>(anchor)) != haps.end();
  // Bits mark haplotypes that differ from the anchor. With three marked haplotypes and anchor 0,
  // an alt on 0 and 1 gives 001 and a positive entry; an alt on 2 gives 001 and a negative one,
  // the opposite phase.
  Pattern pattern(nHaps_, carried);
  for (int h : haps)
    if (h >= 0 && static_cast<size_t>(h) < nHaps_) pattern[static_cast<size_t>(h)] = !carried;
  for (size_t h = 0; h < nHaps_; ++h)
    if (!marks_[h]) pattern[h] = false;
  patterns_.push_back(std::move(pattern));
  // The number is the 1-based place of the last record, so the record must be appended before
  // add(); a zero could carry no sign.
  const int32_t number = static_cast<int32_t>(records_.size());
  entries_.push_back(carried ? number : -number);
  germline_.push_back(germline);
}

void BuggyTNPhaser::phase(const std::string& sample) {
  const Pattern none(nHaps_, false);
  std::map<Pattern, std::vector<int32_t>> germlineGroups, somaticGroups;
  for (size_t e = 0; e < patterns_.size(); ++e) {
    if (patterns_[e] == none) continue;
    (germline_[e] ? germlineGroups : somaticGroups)[patterns_[e]].push_back(entries_[e]);
  }
  auto subset = [](const Pattern& a, const Pattern& b) {
    for (size_t i = 0; i < a.size(); ++i)
      if (a[i] && !b[i]) return false;
    return true;
  };
  struct Pair {
    const Pattern* somatic;
    const Pattern* germline;
    size_t distance;
  };
  std::vector<Pair> pairs;
  for (const auto& [s, sEntries] : somaticGroups)
    for (const auto& [g, gEntries] : germlineGroups) {
      if (!subset(s, g) && !subset(g, s)) continue;
      size_t d = 0;
      for (size_t i = 0; i < s.size(); ++i) d += s[i] != g[i];
      pairs.push_back({&s, &g, d});
    }
  std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) { return a.distance < b.distance; });

  std::map<Pattern, std::vector<int32_t>> groups = germlineGroups;
  std::map<const Pattern*, bool> absorbed, used;
  for (const Pair& p : pairs) {
    // Nearest pairs come first and a germline group takes one somatic group at most, though a
    // somatic group may join several.
    if (absorbed[p.germline]) continue;
    const std::vector<int32_t>& add = somaticGroups[*p.somatic];
    std::vector<int32_t>& into = groups[*p.germline];
    into.insert(into.end(), add.begin(), add.end());
    absorbed[p.germline] = true;
    used[p.somatic] = true;
  }
  for (const auto& [s, entries] : somaticGroups)
    if (!used[&s]) groups.emplace(s, entries);

  for (const auto& [pattern, entries] : groups) {
    if (entries.size() < 2) continue;
    const VCFRecord& head = records_[static_cast<size_t>(std::abs(entries.front())) - 1];
    char number[16];
    std::snprintf(number, sizeof number, "%u_", static_cast<unsigned>(head.pos + 1));
    std::string id = number;
    id.append(head.ref.bases, static_cast<size_t>(head.ref.length));
    id += '_';
    if (!head.alts.empty()) id.append(head.alts[0].bases, static_cast<size_t>(head.alts[0].length));
    const bool firstPositive = entries.front() > 0;
    for (int32_t e : entries) {
      VCFRecord& rec = records_[static_cast<size_t>(std::abs(e)) - 1];
      rec.addFormat(sample, "PID", "%s", id.c_str());
      // Phase is relative to the group's first entry: same sign gives 0|1, opposite sign 1|0.
      rec.addFormat(sample, "PGT", "%s", (e > 0) == firstPositive ? "0|1" : "1|0");
    }
    spanTotal_ += records_[static_cast<size_t>(std::abs(entries.back())) - 1].pos - head.pos;
  }
}

}  // namespace somarix
}  // namespace galvorin
