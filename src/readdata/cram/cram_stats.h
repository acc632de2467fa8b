// Value statistics of one integer data series while a container is encoded, and the
// codec kind they choose for the compression header.
// Thread-safety: one thread per record.
#pragma once

#include <cstdint>
#include <map>

namespace galvorin {

struct cram_fd;

struct cram_stats {
  int32_t freqs[1024] = {};
  std::map<int32_t, int32_t>* overflow = nullptr;  // values outside 0..1023
  int32_t nsamp = 0;
  int32_t nvals = 0;
};

cram_stats* cram_stats_new();
// Values outside 0..1023 (kept in the overflow map).
void cram_stats_add_wide(cram_stats* st, int32_t value);
// Inline: the encoder adds several values for every record.
inline void cram_stats_add(cram_stats* st, int32_t value) {
  if (value >= 0 && value < 1024) {
    ++st->nsamp;
    ++st->freqs[value];
    return;
  }
  cram_stats_add_wide(st, value);
}
// Prints "Failed to remove val %d from cram_stats" for a value never added.
void cram_stats_del(cram_stats* st, int32_t value);
// HUFFMAN (3) for fewer than 2 distinct values or small samples of fewer than 200
// distinct values, BETA (6) for small wide samples, EXTERNAL (1) above 256 samples.
int cram_stats_encoding(cram_fd* fd, cram_stats* st);
void cram_stats_free(cram_stats* st);

}  // namespace galvorin
