#include "readdata/cram/cram_stats.h"

#include <cstdio>
#include <new>

#include "readdata/cram/cram_codecs.h"
#include "readdata/cram/cram_structs.h"

namespace galvorin {

cram_stats* cram_stats_new() { return new (std::nothrow) cram_stats; }

void cram_stats_add_wide(cram_stats* st, int32_t value) {
  ++st->nsamp;
  if (!st->overflow) st->overflow = new std::map<int32_t, int32_t>;
  ++(*st->overflow)[value];
}

void cram_stats_del(cram_stats* st, int32_t value) {
  --st->nsamp;
  if (value >= 0 && value < 1024) {
    if (st->freqs[value] > 0) --st->freqs[value];
    return;
  }
  auto it = st->overflow ? st->overflow->find(value) : decltype(st->overflow->end()){};
  if (!st->overflow || it == st->overflow->end()) {
    std::fprintf(stderr, "Failed to remove val %d from cram_stats\n", value);
    ++st->nsamp;
    return;
  }
  if (--it->second == 0) st->overflow->erase(it);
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
    for (const auto& [v, n] : *st->overflow) note(v, n);
  st->nvals = nvals;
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
