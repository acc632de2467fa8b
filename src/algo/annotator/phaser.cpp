/*
 * Collects, site by site, which haplotypes carry which allele, then writes PID and PGT onto the
 * buffered records of sites found to go together. The add methods build up the per-site state; the
 * phase methods read it without changing it, so they can run again for another sample. One phaser
 * compares bit patterns of carriers and keeps the side of the ALT in a sign; the other stores
 * allele slots per haplotype and works on half-open site windows [s, e). A site's record must be
 * last in the buffer when add runs, because the buffer size becomes its reference.
 */
#include "algo/annotator/phaser.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <set>

namespace galvorin {

namespace {

// The callers guarantee these; a breach is a programming error that must not pass
// silently in a release build either, so the check does not depend on NDEBUG.
[[noreturn]] void checkFailed(const char* text, const char* file, int line, const char* function) {
  std::fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", file, line, function, text);
  std::fflush(stderr);
  std::abort();
}
#define PHASER_CHECK(cond, text) \
  ((cond) ? static_cast<void>(0) : checkFailed(text, __FILE__, __LINE__, __PRETTY_FUNCTION__))

constexpr const char kSpelledNonRef[] = "<NON_REF>";

// The bytes of an allele as a PID shows them; a symbolic allele by its name, so that
// no control byte reaches the output.
std::string alleleBases(const Allele& a) {
  if (a.length <= 0 || !a.bases) return std::string();
  if (a.isSymbolic()) return Allele::toString(a);
  return std::string(a.bases, static_cast<size_t>(a.length));
}

std::string positionPrefix(int32_t pos0) {
  // Ten digits, the underscore and the terminator fill the 12 bytes exactly. Positions are stored
  // from 0 and shown from 1, so 99 becomes 100_.
  char buf[12];
  std::snprintf(buf, sizeof buf, "%u_", static_cast<unsigned>(pos0 + 1));
  return buf;
}

bool sameSign(int32_t a, int32_t b) { return (a > 0) == (b > 0); }

}  // namespace

bool isDroppedAlt(const Allele& a) {
  if (a.length == 0) return true;
  if (a.length == kNonRefAllele.length && std::memcmp(a.bases, kNonRefAllele.bases, a.length) == 0) return true;
  return a.length == static_cast<int32_t>(sizeof kSpelledNonRef - 1) &&
         std::memcmp(a.bases, kSpelledNonRef, sizeof kSpelledNonRef - 1) == 0;
}

void Phaser::writePhase(VCFRecord& r, const char* sample, const std::string& pid, const std::string& pgt) {
  r.addFormat(sample, "PID", "%s", pid.c_str());
  r.addFormat(sample, "PGT", "%s", pgt.c_str());
}

// ---- HapBits ----

void HapBits::fill(bool on) {
  std::fill(words_.begin(), words_.end(), on ? ~uint64_t{0} : 0);
  // none, == and < work on whole words, so stray high bits would make equal sets differ. With n =
  // 70 the last word keeps its low 6 bits; with n = 64 the remainder is 0 and the full word
  // stands.
  if (on && (n_ & 63)) words_.back() &= (uint64_t{1} << (n_ & 63)) - 1;  // no bits beyond n
}

void HapBits::set(int i, bool on) {
  const uint64_t bit = uint64_t{1} << (i & 63);
  if (on)
    words_[i >> 6] |= bit;
  else
    words_[i >> 6] &= ~bit;
}

bool HapBits::none() const {
  for (uint64_t w : words_)
    if (w) return false;
  return true;
}

bool HapBits::operator<(const HapBits& o) const {
  const size_t common = std::min(words_.size(), o.words_.size());
  for (size_t i = 0; i < common; ++i) {
    const uint64_t diff = words_[i] ^ o.words_[i];
    // diff & (~diff + 1) isolates the lowest set bit. For words 0110 and 0100 it is 0010, which
    // this word has set, so this set sorts after the other.
    if (diff) return (words_[i] & (diff & (~diff + 1))) == 0;  // the lowest differing bit
  }
  return n_ < o.n_;
}

// ---- BuggyPhaser ----

BuggyPhaser::BuggyPhaser(int numHaps, int refHap, std::vector<VCFRecord>* records, int mode)
    : Phaser(numHaps, refHap, records), mode_(mode), work_(std::max(numHaps, 0)) {}

void BuggyPhaser::add(const std::vector<Allele>& alts, const std::vector<std::vector<int>>& allelehaps) {
  if (alts.empty() || records_->empty()) return;
  int usable = -1, kept = 0;
  for (size_t k = 0; k < alts.size(); ++k) {
    if (isDroppedAlt(alts[k])) continue;
    usable = static_cast<int>(k);
    ++kept;
  }
  if (kept != 1) return;  // only biallelic calls are phased
  static const std::vector<int> kNone;
  // Entry 0 belongs to REF, hence the shift by one. An ALT without an entry counts as carried by
  // no haplotype.
  const std::vector<int>& carriers =
      static_cast<size_t>(usable) + 1 < allelehaps.size() ? allelehaps[usable + 1] : kNone;
  const int a = anchor();
  const bool anchorCarries = std::find(carriers.begin(), carriers.end(), a) != carriers.end();
  // A set bit means "unlike the anchor", so an ALT and its mirror image share one pattern and
  // differ only in the sign stored in vars_. Take four haplotypes, reference 0 and anchor 1:
  // carriers {1, 3} give bits 0 and 2, of which bit 0 is cleared below, and carriers {2} give bit
  // 2 alone. The patterns are equal, the signs plus and minus.
  work_.fill(anchorCarries);
  for (int h : carriers)
    if (h >= 0 && h < work_.size()) work_.set(h, !anchorCarries);
  // Without this the reference bit would follow the anchor's status and keep such mirrored sites
  // from matching.
  if (refHap_ >= 0 && refHap_ < work_.size()) work_.set(refHap_, false);
  patterns_.push_back(work_);
  vars_.push_back(anchorCarries ? recordCount() : -recordCount());
}

void BuggyPhaser::phase(const char* sample) {
  if (mode_ == 1)
    phase1(sample);
  else if (mode_ == 2)
    phase2(sample);
}

// The sign of the reference plays no part here. A record at stored position 99 with REF A and
// first ALT G gives 100_A_G.
std::string BuggyPhaser::pidOf(int32_t reference) {
  const VCFRecord& r = record(std::abs(reference));
  std::string pid = positionPrefix(r.pos);
  pid.reserve(pid.size() + static_cast<size_t>(std::max(r.ref.length, 0)) + 1 +
              (r.alts.empty() ? 0 : static_cast<size_t>(std::max(r.alts[0].length, 0))));
  pid += alleleBases(r.ref);
  pid += '_';
  if (!r.alts.empty()) pid += alleleBases(r.alts[0]);
  return pid;
}

// Links every pair of sites, first come first served. Groups are never merged, and a
// link that reaches a grouped site from an ungrouped one gives the whole region up:
// the callers' outputs depend on exactly this order-dependent grouping.
void BuggyPhaser::phase2(const char* sample) {
  const size_t n = vars_.size();
  std::vector<int> group(n, 0);
  int groups = 0;
  for (size_t i = 0; i + 1 < n; ++i) {
    for (size_t j = i + 1; j < n; ++j) {
      int link;  // 1 in phase, -1 opposite
      // An all-clear pattern holds no haplotype that differs from the anchor, so it links in phase
      // with every other site, whatever the signs.
      if (patterns_[i].none() || patterns_[j].none())
        link = 1;
      else if (patterns_[i] == patterns_[j])
        link = sameSign(vars_[i], vars_[j]) ? 1 : -1;
      else
        continue;
      if (group[i] == 0 && group[j] == 0) {
        ++groups;
        // The sign of a group number is the side. The earlier site opens the group as positive, so
        // the site that names the PID is written 0|1; a later site joining partner -1 through link
        // -1 gets 1.
        group[i] = groups;
        group[j] = link * groups;
      } else if (group[i] == 0) {
        // Nothing has been written yet, so the whole region stays unphased. Three sites with
        // patterns P, Q (different, non-zero) and all-clear end here: the third joins the first
        // one's group, then the second links to it while ungrouped.
        return;
      } else if (group[j] == 0) {
        group[j] = link * group[i];
      }
    }
  }
  for (int g = 1; g <= groups; ++g) {
    int first = -1, last = -1;
    std::string pid;
    for (size_t i = 0; i < n; ++i) {
      if (std::abs(group[i]) != g) continue;
      if (first < 0) {
        first = static_cast<int>(i);
        pid = pidOf(vars_[i]);
      }
      last = static_cast<int>(i);
      writePhase(record(std::abs(vars_[i])), sample, pid, group[i] > 0 ? "0|1" : "1|0");
    }
    if (first >= 0) phaseSpan_ += record(std::abs(vars_[last])).pos - record(std::abs(vars_[first])).pos;
  }
}

void BuggyPhaser::phase1(const char* sample) {
  std::map<HapBits, std::vector<int32_t>> byPattern;
  for (size_t i = 0; i < vars_.size(); ++i) byPattern[patterns_[i]].push_back(vars_[i]);
  // The zero pattern sorts first when present.
  const std::vector<int32_t>* zero =
      !byPattern.empty() && byPattern.begin()->first.none() ? &byPattern.begin()->second : nullptr;
  // All-clear sites fit any pattern, so with two or more other patterns beside them their group
  // would be ambiguous.
  if (zero && byPattern.size() > 2) return;
  for (const auto& [pattern, members] : byPattern) {
    // A lone site is written only when all-clear sites can join it. Those are written together
    // with the other pattern, so a region that has nothing else gets no values.
    if (&members == zero || (members.size() < 2 && !zero)) continue;
    int32_t reference = members[0];
    if (zero && std::abs((*zero)[0]) < std::abs(reference)) reference = (*zero)[0];
    const std::string pid = pidOf(reference);
    for (int32_t v : members) writePhase(record(std::abs(v)), sample, pid, sameSign(v, members[0]) ? "0|1" : "1|0");
    if (zero)
      for (int32_t v : *zero) writePhase(record(std::abs(v)), sample, pid, "1|1");
  }
}

// ---- GraphPhaser ----

GraphPhaser::GraphPhaser(int numHaps, int refHap, std::vector<VCFRecord>* records, int mode)
    : Phaser(numHaps, refHap, records), hapVarAllele_(static_cast<size_t>(std::max(numHaps, 0))), mode_(mode) {}

void GraphPhaser::add(const std::vector<Allele>& alts, const std::vector<std::vector<int>>& allelehaps) {
  PHASER_CHECK((alts.size() + 1) >= allelehaps.size(), "(alts.size() + 1) >= allelehaps.size()");
  PHASER_CHECK(!records_->empty(), "the site's record is in the buffer");
  numAlts_.push_back(static_cast<int>(alts.size()));
  vars_.push_back(recordCount());
  int slot = 0;
  for (size_t k = 0; k <= alts.size(); ++k) {
    // A dropped ALT takes no slot, and haplotypes listed only for it get the marker below. ALT G
    // followed by a dropped one gives slots 0 and 1 and marker 3.
    if (k > 0 && isDroppedAlt(alts[k - 1])) continue;
    if (k < allelehaps.size()) {
      for (int hidx : allelehaps[k]) {
        PHASER_CHECK((hidx >= 0) && (hidx < static_cast<int>(hapVarAllele_.size())),
                     "(hidx >= 0) && (hidx < (int)hap_var_allele.size())");
        hapVarAllele_[hidx].push_back(slot);
      }
    }
    ++slot;
  }
  numSlots_.push_back(slot);
  const int marker = static_cast<int>(alts.size()) + 1;
  // vars_ already counts this site, so a haplotype one entry short was not listed for it.
  // Afterwards each haplotype has exactly one entry per site, which lets the phase methods index
  // by site.
  for (std::vector<int>& alleles : hapVarAllele_) {
    if (alleles.size() + 1 == vars_.size())
      alleles.push_back(marker);  // carries none of the site's alleles
    else if (alleles.size() > vars_.size())
      alleles.resize(vars_.size());  // listed twice: the earlier allele stays
    PHASER_CHECK(alleles.size() == vars_.size(), "hap_var_allele[i].size() == vars.size()");
  }
}

void GraphPhaser::phase(const char* sample) {
  if (mode_ == 0)
    phase0(sample);
  else if (mode_ == 1)
    phase1(sample);
  else
    phase2(sample);
}

std::string GraphPhaser::alleleText(const VCFRecord& r, int slot) const {
  if (slot == 0) return alleleBases(r.ref);
  if (slot > 0 && static_cast<size_t>(slot) <= r.alts.size()) return alleleBases(r.alts[slot - 1]);
  return std::string();
}

void GraphPhaser::phase0(const char* sample) {
  const int n = static_cast<int>(vars_.size());
  // The distinct paths over [s, e) of the haplotypes that carry an allele at every
  // site and differ from the reference somewhere.
  auto usablePaths = [&](int s, int e) {
    std::set<std::vector<int>> paths;
    for (const std::vector<int>& alleles : hapVarAllele_) {
      bool usable = true, nonZero = false;
      for (int i = s; i < e && usable; ++i) {
        usable = alleles[i] <= numAlts_[i];
        nonZero |= alleles[i] != 0;
      }
      if (usable && nonZero) paths.emplace(alleles.begin() + s, alleles.begin() + e);
    }
    return paths;
  };
  int s = 0;
  while (s < n - 1) {
    int e = s + 2;
    std::set<std::vector<int>> paths, previous;
    for (;;) {
      paths = usablePaths(s, e);
      if (paths.empty() || paths.size() > 2) {
        // The last site broke the window, so step back to the paths kept from one site earlier. If
        // the opening pair already failed, e becomes s + 1, nothing is written and the search
        // restarts at the next site.
        --e;
        paths.swap(previous);
        break;
      }
      if (e >= n) break;
      previous = paths;
      ++e;
    }
    if (e - s >= 2) {
      // usablePaths leaves out the all-REF path, so this insert adds a second, distinct entry.
      // Being all zeros it sorts first: a single path 1,1 is written as 0|1 at both sites.
      if (paths.size() == 1) paths.insert(std::vector<int>(static_cast<size_t>(e - s), 0));
      PHASER_CHECK(paths.size() > 1, "paths.size() > 1");
      auto it1 = paths.begin();
      auto it2 = std::next(it1);
      PHASER_CHECK(it2 != paths.end(), "it2 != paths.end()");
      const std::vector<int>& p1 = *it1;
      const std::vector<int>& p2 = *it2;
      // The PID comes from the first site where the two paths differ. For paths 1,0 and 1,1 that
      // is the second site, while the values written are 1|1 and then 0|1.
      size_t k = 0;
      while (k + 1 < p1.size() && p1[k] == p2[k]) ++k;
      const VCFRecord& at = record(vars_[s + k]);
      const std::string pid = positionPrefix(at.pos) + alleleText(at, p1[k]) + "_" + alleleText(at, p2[k]);
      for (int u = 0; u < e - s; ++u) {
        char pgt[16];
        std::snprintf(pgt, sizeof pgt, "%d|%d", p1[u], p2[u]);
        writePhase(record(vars_[s + u]), sample, pid, pgt);
      }
      phaseSpan_ += record(vars_[e - 1]).pos - record(vars_[s]).pos;
    }
    s = e;
  }
}

void GraphPhaser::buildSystem(const char* sample, std::vector<int>& locusIndex,
                              std::vector<std::vector<char>>& incidence, std::vector<int>& counts) {
  const size_t n = vars_.size();
  locusIndex.assign(n + 1, 0);
  for (size_t i = 0; i < n; ++i) locusIndex[i + 1] = locusIndex[i] + numSlots_[i];
  const size_t total = static_cast<size_t>(locusIndex[n]);
  incidence.assign(hapVarAllele_.size(), std::vector<char>(total, 0));
  for (size_t h = 0; h < hapVarAllele_.size(); ++h) {
    for (size_t i = 0; i < n; ++i) {
      const int a = hapVarAllele_[h][i];
      if (a >= 0 && a < numSlots_[i]) incidence[h][locusIndex[i] + a] = 1;  // the marker sets nothing
    }
  }
  counts.assign(total, 0);
  size_t idx = 0;
  for (size_t i = 0; i < n; ++i) {
    const std::vector<std::string>& gts = record(vars_[i]).getFormat(sample, "GT");
    PHASER_CHECK(gts.size() == 1, "gts.size() == 1");
    // Every allele number counts one copy; "." reads as 0, so "./." is two REF copies.
    const std::string& gt = gts[0];
    size_t at = 0;
    for (;;) {
      const size_t cut = gt.find_first_of("|/", at);
      const std::string piece = gt.substr(at, cut == std::string::npos ? std::string::npos : cut - at);
      const long v = std::strtol(piece.c_str(), nullptr, 10);
      // GT 0/1 adds one copy each to slots 0 and 1, and 1/1 adds two to slot 1; a number past the
      // site's slots is not counted.
      if (v >= 0 && v < numSlots_[i]) ++counts[locusIndex[i] + v];
      if (cut == std::string::npos) break;
      at = cut + 1;
    }
    idx += static_cast<size_t>(numSlots_[i]);
    PHASER_CHECK(static_cast<int>(idx) == locusIndex[i + 1], "(int)idx == locusIndex[iL+1]");
  }
}

namespace {
// The distinct haplotype slot vectors over global slots [from, to), in order.
std::vector<std::vector<char>> distinctColumns(const std::vector<std::vector<char>>& incidence, int from, int to) {
  std::set<std::vector<char>> columns;
  // Haplotypes with equal vectors over the window merge into one column, since equal columns would
  // make the solve singular. The set also fixes the order that writeWindow depends on.
  for (const std::vector<char>& v : incidence) columns.emplace(v.begin() + from, v.begin() + to);
  return std::vector<std::vector<char>>(columns.begin(), columns.end());
}
}  // namespace

void GraphPhaser::writeWindow(const char* sample, int s, int e, const std::vector<int>& locusIndex,
                              const std::vector<std::vector<char>>& columns, const std::vector<int>& x) {
  std::vector<size_t> listed;
  for (size_t j = 0; j < columns.size(); ++j)
    for (int c = 0; c < x[j]; ++c) listed.push_back(j);
  // A column with multiplicity 2 is listed twice, which gives 1|1 where it carries the ALT.
  // Columns arrive in ascending order, so the reversal puts REF at the first site in front: for
  // two biallelic sites 0101, 1010 becomes 1010, 0101, written as 0|1 at both.
  std::reverse(listed.begin(), listed.end());
  char pid[26];
  std::snprintf(pid, sizeof pid, "%u_%u", static_cast<unsigned>(record(vars_[s]).pos + 1),
                static_cast<unsigned>(record(vars_[e - 1]).pos + 1));
  for (int i = s; i < e; ++i) {
    const int base = locusIndex[i] - locusIndex[s];
    std::string pgt;
    for (size_t k = 0; k < listed.size(); ++k) {
      const std::vector<char>& column = columns[listed[k]];
      for (int a = 0; a < numSlots_[i]; ++a) {
        if (!column[base + a]) continue;
        char buf[16];
        std::snprintf(buf, sizeof buf, k == 0 ? "%d" : "|%d", a);
        pgt += buf;
        break;
      }
    }
    writePhase(record(vars_[i]), sample, pid, pgt);
  }
  phaseSpan_ += record(vars_[e - 1]).pos - record(vars_[s]).pos;
}

void GraphPhaser::phase1(const char* sample) {
  const int n = static_cast<int>(vars_.size());
  if (n < 2) return;
  std::vector<int> locusIndex, counts;
  std::vector<std::vector<char>> incidence;
  buildSystem(sample, locusIndex, incidence, counts);
  int s = 0;
  while (s < n - 1) {
    int e = s + 2;
    std::vector<std::vector<char>> columns, previousColumns;
    std::vector<int> x, previousX;
    int result = 0, previousResult = 0;
    for (;;) {
      columns = distinctColumns(incidence, locusIndex[s], locusIndex[e]);
      const std::vector<int> window(counts.begin() + locusIndex[s], counts.begin() + locusIndex[e]);
      // Result 0 (dependent columns) does not end the window, since the rows of a further site can
      // make the columns independent. x may then be left from an earlier call, so only result 1
      // lets it reach writeWindow.
      result = solve(columns, window, x);
      if (result == 2) {
        --e;
        columns.swap(previousColumns);
        x.swap(previousX);
        result = previousResult;
        break;
      }
      if (e >= n) break;
      previousColumns = columns;
      previousX = x;
      previousResult = result;
      ++e;
    }
    if (result == 1) writeWindow(sample, s, e, locusIndex, columns, x);
    s = e;
  }
}

void GraphPhaser::phase2(const char* sample) {
  const int n = static_cast<int>(vars_.size());
  if (n < 2) return;
  std::vector<int> locusIndex, counts, x;
  std::vector<std::vector<char>> incidence;
  buildSystem(sample, locusIndex, incidence, counts);
  const std::vector<std::vector<char>> columns = distinctColumns(incidence, 0, locusIndex[n]);
  // One solve over all sites decides for the whole region: unless it reproduces every counted
  // allele copy, no site is written.
  if (solve(columns, counts, x) == 1) writeWindow(sample, 0, n, locusIndex, columns, x);
}

}  // namespace galvorin
