// LocusSet and IntervalList: building, editing and checking the lists in memory.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <stdexcept>
#include <string_view>

#include "base/error_catalog.h"
#include "base/text.h"
#include "readdata/reference/interval.h"

namespace galvorin {
namespace {

// Orders by start, then by end. The sorts using it are stable, so equal ranges keep the order they
// were added in, which also fixes the order of joined names.
bool sortLess(Locus as, Locus ae, Locus bs, Locus be) { return as != bs ? as < bs : ae < be; }

}  // namespace

// ---------------------------------------------------------------------- LocusSet

void LocusSet::add(const char* contig, Locus start, Locus end) {
  // The range must point at the key inside the map, since the caller's text may be a short-lived
  // buffer. Map nodes do not move, so the pointer holds while the contig stays in the set.
  auto it = map_.try_emplace(contig).first;
  it->second.push_back(Interval{it->first.c_str(), start, end});
}

const std::vector<Interval>* LocusSet::find(const char* contig) const {
  auto it = map_.find(contig);
  return it == map_.end() ? nullptr : &it->second;
}

size_t LocusSet::count() const {
  size_t n = 0;
  for (const auto& kv : map_) n += kv.second.size();
  return n;
}

// After sorting, each range either extends the last kept one or starts a new one: [20, 30), [5,
// 10), [10, 12) end up as [5, 12), [20, 30) and add 2 to the result.
size_t LocusSet::normalize() {
  size_t left = 0;
  for (auto it = map_.begin(); it != map_.end();) {
    auto& list = it->second;
    if (list.empty()) {
      // erase returns the following contig, so the loop must not advance again.
      it = map_.erase(it);
      continue;
    }
    std::stable_sort(list.begin(), list.end(),
                     [](const Interval& a, const Interval& b) { return sortLess(a.start, a.end, b.start, b.end); });
    std::vector<Interval> kept;
    for (const Interval& iv : list) {
      if (iv.start >= iv.end) continue;
      if (!kept.empty() && iv.start <= kept.back().end) {
        // The larger end is needed when a range lies inside the last kept one: [0, 100) followed
        // by [10, 20) must still end at 100.
        kept.back().end = std::max(kept.back().end, iv.end);
      } else {
        kept.push_back(iv);
      }
    }
    list.swap(kept);
    left += list.size();
    ++it;
  }
  return left;
}

namespace {

// Cuts `text` in place at every ',' and hands each parsed non-empty locus to `add`;
// the first piece that does not parse is printed and stops the walk.
template <typename Add>
bool forEachLocus(char* text, Add add) {
  char* piece = text;
  for (;;) {
    char* comma = std::strchr(piece, ',');
    if (comma) *comma = '\0';
    Interval iv;
    if (!parseLocus(iv, piece)) {
      std::fprintf(stderr, "Failed to parse interval string %s\n", maskCredentials(piece).c_str());
      return false;
    }
    // An empty piece, as in "chr1,,chr2", parses with an empty name and is passed over without an
    // error.
    if (iv.contig[0] != '\0') add(iv);
    if (!comma) return true;
    piece = comma + 1;
  }
}

}  // namespace

bool parseLocusSet(char* text, LocusSet& set) {
  return forEachLocus(text, [&set](const Interval& iv) { set.add(iv.contig, iv.start, iv.end); });
}

// ------------------------------------------------------------------ IntervalList

int32_t IntervalList::slotFor(const char* contig) {
  // Offers the next free slot number; a name already known keeps the one it has.
  auto [it, fresh] = contigIndex_.try_emplace(contig, static_cast<int32_t>(slotNames_.size()));
  if (fresh) {
    // The names and the entry lists grow together, so one slot number indexes both. The pointer is
    // to the map's own key, which stays put as more contigs arrive.
    slotNames_.push_back(it->first.c_str());
    perContig_.resize(slotNames_.size());
  }
  return it->second;
}

int32_t IntervalList::slotOf(const char* contig) const {
  auto it = contigIndex_.find(contig);
  return it == contigIndex_.end() ? -1 : it->second;
}

uint64_t IntervalList::size() const {
  uint64_t n = 0;
  for (const auto& slot : perContig_) n += slot.size();
  return n;
}

void IntervalList::add(const char* contig, Locus start, Locus end, uint8_t strand, std::string name) {
  int32_t slot = slotFor(contig);
  perContig_[slot].push_back(IntervalEntry{slotNames_[slot], start, end, strand, std::move(name)});
}

bool parseIntervalString(IntervalList& list, const char* text) {
  // The copy is cut up and dies on return; add stores the slot's name, so no entry points into it.
  std::string copy(text);
  return forEachLocus(copy.data(), [&list](const Interval& iv) { list.add(iv.contig, iv.start, iv.end); });
}

void IntervalList::pad(int32_t n) {
  if (n == 0) return;
  // Widened before negating, because the lowest int32_t has no positive counterpart in 32 bits.
  const int64_t m = n < 0 ? -static_cast<int64_t>(n) : n;
  for (auto& slot : perContig_) {
    for (IntervalEntry& e : slot) {
      // Without this, widening the empty [50, 50) by 10 would turn it into the real range [40,
      // 60).
      if (e.start >= e.end) continue;
      if (n > 0) {
        e.start = e.start < m ? 0 : static_cast<Locus>(e.start - m);
        e.end = static_cast<Locus>(std::min<int64_t>(static_cast<int64_t>(e.end) + m, kContigEnd));
      } else {
        // Narrowing can make the ends cross: [50, 100) with n = -30 becomes [80, 70). Such an
        // entry counts as empty and stays in the list until merge drops it.
        e.start = static_cast<Locus>(std::min<int64_t>(static_cast<int64_t>(e.start) + m, kContigEnd));
        e.end = e.end < m ? 0 : static_cast<Locus>(e.end - m);
      }
    }
  }
  targetsCache_.clear();
}

void IntervalList::merge() {
  for (auto& slot : perContig_) {
    std::stable_sort(slot.begin(), slot.end(), [](const IntervalEntry& a, const IntervalEntry& b) {
      return sortLess(a.start, a.end, b.start, b.end);
    });
    std::vector<IntervalEntry> kept;
    for (IntervalEntry& e : slot) {
      // Skipped before folding, so an empty entry does not pass its name on to a neighbour.
      if (e.start >= e.end) continue;
      if (!kept.empty() && e.start <= kept.back().end) {
        // The kept entry takes over the end and the name but retains its own strand. Names "a" and
        // "b" give "a|b"; an unnamed entry adds no separator.
        IntervalEntry& k = kept.back();
        k.end = std::max(k.end, e.end);
        if (!e.name.empty()) {
          if (k.name.empty()) k.name = std::move(e.name);
          else k.name += "|" + e.name;
        }
      } else {
        kept.push_back(std::move(e));
      }
    }
    slot.swap(kept);
  }
  targetsCache_.clear();
}

void IntervalList::splitOverlaps() {
  for (auto& slot : perContig_) {
    // Only neighbours in stored order are compared, so the slot must already be sorted by start.
    for (size_t i = 0; i + 1 < slot.size(); ++i) {
      if (slot[i].end > slot[i + 1].start) {
        // Added in 64 bits, as two large loci can exceed 32, and rounded up: [0, 100) and [91,
        // 200) meet at (100 + 91 + 1) / 2 = 96.
        Locus mid = static_cast<Locus>((static_cast<uint64_t>(slot[i].end) + slot[i + 1].start + 1) / 2);
        slot[i].end = mid;
        slot[i + 1].start = mid;
      }
    }
  }
  targetsCache_.clear();
}

void IntervalList::split(uint64_t binSize) {
  if (binSize == 0) return;  // no bin size means nothing to cut
  for (auto& slot : perContig_) {
    std::vector<IntervalEntry> out;
    for (IntervalEntry& e : slot) {
      uint64_t len = e.start < e.end ? e.end - e.start : 0;
      // Entries too short to give two full bins, empty ones included, pass through with their
      // names unchanged.
      if (len < 2 * binSize) {
        out.push_back(std::move(e));
        continue;
      }
      // Spreads the remainder over the pieces. A length of 1000 with bins of 300 allows 3 pieces
      // of 333 bases.
      uint64_t piece = len / (len / binSize);
      uint64_t at = e.start;
      for (int k = 0; at < e.end; ++k) {
        // The last piece takes whatever is left once that is under two bins. In the same example
        // 667 left is still cut, then 334 is taken whole, giving 333, 333 and 334.
        uint64_t to = e.end - at < 2 * binSize ? e.end : at + piece;
        IntervalEntry p{e.contig, static_cast<Locus>(at), static_cast<Locus>(to), e.strand, {}};
        // Pieces of "x" are named "x_0", "x_1" and so on; unnamed entries give unnamed pieces.
        if (!e.name.empty()) p.name = e.name + "_" + std::to_string(k);
        out.push_back(std::move(p));
        at = to;
      }
    }
    slot.swap(out);
  }
  targetsCache_.clear();
}

// Empty entries are copied too, and nothing is sorted or folded until the set's normalize runs.
void IntervalList::contigSet(LocusSet& set) const {
  for (size_t s = 0; s < perContig_.size(); ++s)
    for (const IntervalEntry& e : perContig_[s]) set.add(slotNames_[s], e.start, e.end);
}

// A list without @SQ contigs only has its names looked up in the reference. A list with them must
// equal the reference contig by contig, while BAM contigs may be a subset in the same order.
bool IntervalList::checkContigs(const std::vector<Contig>& contigs, bool fromBam) const {
  if (headerContigs_.empty()) {
    if (fromBam || contigIndex_.empty()) return true;
    std::set<std::string_view> known;
    for (const Contig& c : contigs) known.insert(c.name);
    bool ok = true;
    for (const auto& kv : contigIndex_) {
      // The NO_COOR name is a region of its own and is not expected among the reference contigs.
      if (kv.first == kNoCoor || known.count(kv.first)) continue;
      if (!fileName_.empty())
        std::fprintf(stderr, errorFormat("Interval: Contig %s from file %s is not present in reference\n"),
                     maskCredentials(kv.first).c_str(), maskCredentials(fileName_).c_str());
      else
        // The "contig" of a mistaken --interval may be a URL cut at its port.
        std::fprintf(stderr, errorFormat("Interval: Contig %s is not present in reference\n"),
                     maskCredentials(kv.first).c_str());
      ok = false;
    }
    return ok;
  }
  if (!fromBam) {
    if (headerContigs_.size() != contigs.size()) {
      std::fprintf(
          stderr,
          "interval list header and ref contigs have different number of contigs, %ld vs %ld (interval list %s)\n",
          static_cast<long>(headerContigs_.size()), static_cast<long>(contigs.size()), fileName_.c_str());
      return false;
    }
    // The counts are equal by now, so one index serves both lists.
    for (size_t i = 0; i < contigs.size(); ++i) {
      const Contig& h = headerContigs_[i];
      if (std::strcmp(h.name, contigs[i].name) != 0) {
        std::fprintf(stderr,
                     "interval list header and ref contigs have different contig name for contig %d, %s vs %s "
                     "(interval list %s)\n",
                     static_cast<int>(i), h.name, contigs[i].name, fileName_.c_str());
        return false;
      }
      if (h.length != contigs[i].length) {
        std::fprintf(
            stderr,
            "interval list header and ref contigs have different length for contig %s, %d vs %d (interval list %s)\n",
            h.name, static_cast<int>(h.length), static_cast<int>(contigs[i].length), fileName_.c_str());
        return false;
      }
    }
    return true;
  }
  std::map<std::string_view, size_t> header;
  for (size_t i = 0; i < headerContigs_.size(); ++i) header.emplace(headerContigs_[i].name, i);
  size_t lastPos = 0;
  for (const Contig& c : contigs) {
    auto it = header.find(c.name);
    if (it == header.end()) {
      std::fprintf(stderr, "Contig %s in bam files is not in interval list file header (interval list %s)\n", c.name,
                   fileName_.c_str());
      return false;
    }
    // Gaps are allowed but going back is not: with header chr1, chr2, chr3, the BAM order chr1,
    // chr3 passes, while chr3, chr1 fails because 0 < 2.
    if (it->second < lastPos) {
      std::fprintf(stderr,
                   "Contig %s in bam files is out of order compared to interval list file header (interval list %s)\n",
                   c.name, fileName_.c_str());
      return false;
    }
    lastPos = it->second;
    if (headerContigs_[it->second].length != c.length) {
      std::fprintf(
          stderr, "Contig %s in bam file has different size then in the interval list file header (interval list %s)\n",
          c.name, fileName_.c_str());
      return false;
    }
  }
  return true;
}

const IntervalList::TargetMap& IntervalList::targets() {
  if (kind_ != Picard && kind_ != Bed)
    throw std::runtime_error(formatError("Interval list has no target information"));
  if (!targetsCache_.empty()) return targetsCache_;
  for (size_t s = 0; s < perContig_.size(); ++s) {
    // Entries are copied and the copy is sorted, so the slots keep their own order. A slot with no
    // entries still gets a key with an empty list.
    auto& list = targetsCache_[slotNames_[s]];
    list.insert(list.end(), perContig_[s].begin(), perContig_[s].end());
    std::stable_sort(list.begin(), list.end(), [](const IntervalEntry& a, const IntervalEntry& b) {
      return sortLess(a.start, a.end, b.start, b.end);
    });
  }
  return targetsCache_;
}

Locus previousIntervalEnd(const IntervalList* list, const char* contig, Locus start) {
  if (!list || !contig) return 0;
  const int32_t slot = list->slotOf(contig);
  if (slot < 0) return 0;
  Locus best = 0;
  // Scans the whole slot, so the entries need no sorting. With [100, 200) and [300, 400), a start
  // of 300 gives 200. The test on e.start keeps an empty [300, 300) from answering 300.
  for (const IntervalEntry& e : list->perContig()[static_cast<size_t>(slot)])
    if (e.end <= start && e.start < start) best = std::max(best, e.end);
  return best;
}

}  // namespace galvorin
