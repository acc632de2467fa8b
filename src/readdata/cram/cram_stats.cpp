/*
 * Counts the values of a data series and picks a codec kind from how many samples and distinct
 * values there are. Small values index an array directly, while the others go to a hash table with
 * linear probing that is created on first need. Removal undoes an earlier add, so the choice rests
 * on the counts left when cram_stats_encoding runs.
 */
#include "readdata/cram/cram_stats.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "readdata/cram/cram_codecs.h"
#include "readdata/cram/cram_structs.h"

namespace galvorin {

cram_stats* cram_stats_new() { return new (std::nothrow) cram_stats; }

namespace {

size_t wideSlot(int32_t value, size_t mask) {
  // Fibonacci hashing: mate positions of a container are close together and would
  // otherwise fill neighbouring slots.
  return static_cast<size_t>((static_cast<uint32_t>(value) * 0x9E3779B97F4A7C15ull) >> 32) & mask;
}

void wideGrow(cram_wide_counts& w) {
  // The size goes 64, 128, 256 and so on; it must stay a power of two for the mask to work.
  std::vector<cram_wide_counts::Slot> old(w.slots.empty() ? 64 : 2 * w.slots.size(), {0, -1});
  old.swap(w.slots);
  const size_t mask = w.slots.size() - 1;
  for (const auto& s : old) {
    // Slots with a count of 0 move along too, which keeps used correct without a recount.
    if (s.count < 0) continue;
    size_t i = wideSlot(s.value, mask);
    while (w.slots[i].count >= 0) i = (i + 1) & mask;
    w.slots[i] = s;
  }
}

// The slot of `value`, or null.
cram_wide_counts::Slot* wideFind(cram_wide_counts* w, int32_t value) {
  if (!w || w->slots.empty()) return nullptr;
  const size_t mask = w->slots.size() - 1;
  // Ends because the table is at most half full, so a probe meets an empty slot.
  for (size_t i = wideSlot(value, mask);; i = (i + 1) & mask) {
    cram_wide_counts::Slot& s = w->slots[i];
    if (s.count < 0) return nullptr;
    if (s.value == value) return &s;
  }
}

}  // namespace

void cram_stats_add_wide(cram_stats* st, int32_t value) {
  ++st->nsamp;
  if (!st->overflow) st->overflow = new cram_wide_counts;
  cram_wide_counts& w = *st->overflow;
  // With 64 slots, the add that finds 32 taken grows the table first, even if its value is already
  // there.
  if (2 * (w.used + 1) > w.slots.size()) wideGrow(w);
  const size_t mask = w.slots.size() - 1;
  for (size_t i = wideSlot(value, mask);; i = (i + 1) & mask) {
    cram_wide_counts::Slot& s = w.slots[i];
    if (s.count < 0) {
      s = {value, 1};
      ++w.used;
      return;
    }
    if (s.value == value) {
      ++s.count;
      return;
    }
  }
}

std::vector<std::pair<int32_t, int32_t>> cram_stats_wide_values(const cram_stats* st) {
  std::vector<std::pair<int32_t, int32_t>> out;
  if (!st->overflow) return out;
  for (const auto& s : st->overflow->slots)
    if (s.count > 0) out.emplace_back(s.value, s.count);
  std::sort(out.begin(), out.end());
  return out;
}

void cram_stats_del(cram_stats* st, int32_t value) {
  --st->nsamp;
  if (value >= 0 && value < 1024) {
    if (st->freqs[value] > 0) --st->freqs[value];
    return;
  }
  cram_wide_counts::Slot* s = wideFind(st->overflow, value);
  if (!s || s->count == 0) {
    std::fprintf(stderr, "Failed to remove val %d from cram_stats\n", value);
    ++st->nsamp;
    return;
  }
  // The slot stays taken at 0: emptying it would cut the probe chain and hide values stored beyond
  // it.
  --s->count;
}

int cram_stats_encoding(cram_fd* fd, cram_stats* st) {
  int32_t nvals = 0, ntot = 0;
  int32_t lo = 0, hi = 0;
  auto note = [&](int32_t v, int32_t n) {
    if (nvals == 0 || v < lo) lo = v;
    if (nvals == 0 || v > hi) hi = v;
    ++nvals;
    ntot += n;
  };
  for (int32_t v = 0; v < 1024; ++v)
    if (st->freqs[v]) note(v, st->freqs[v]);
  if (st->overflow)
    for (const auto& s : st->overflow->slots)
      if (s.count > 0) note(s.value, s.count);
  st->nvals = nvals;
  // Tested before the sample count, so 10000 equal values give HUFFMAN, while 257 samples of two
  // values give EXTERNAL.
  if (nvals < 2) return E_HUFFMAN;
  if (fd && fd->verbose > 1)
    std::fprintf(stderr, "Range = %d..%d, nvals=%d, ntot=%d\n", lo, hi, nvals, ntot);
  if (ntot > 256) return E_EXTERNAL;
  return nvals > 199 ? E_BETA : E_HUFFMAN;
}

void cram_stats_free(cram_stats* st) {
  if (!st) return;
  delete st->overflow;
  delete st;
}

}  // namespace galvorin
