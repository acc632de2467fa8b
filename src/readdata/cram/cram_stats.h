// Value statistics of one integer data series while a container is encoded, and the
// codec kind they choose for the compression header.
// Thread-safety: one thread per record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace galvorin {

struct cram_fd;

// Counts of the values outside 0..1023: mate positions and template lengths, one or
// two per record, most of them added once and removed again when the mate turns up.
// Open addressing over a power-of-two table kept at most half full, so that a value
// costs no node; a count that falls to 0 keeps its slot and counts as absent.
struct cram_wide_counts {
  struct Slot {
    int32_t value;
    int32_t count;  // -1: empty slot
  };
  std::vector<Slot> slots;
  std::size_t used = 0;  // slots taken, counts of 0 included
};

struct cram_stats {
  int32_t freqs[1024] = {};
  cram_wide_counts* overflow = nullptr;  // values outside 0..1023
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
// The values outside 0..1023 with a count above 0, with their counts, in rising order.
std::vector<std::pair<int32_t, int32_t>> cram_stats_wide_values(const cram_stats* st);
// Prints "Failed to remove val %d from cram_stats" for a value never added.
void cram_stats_del(cram_stats* st, int32_t value);
// HUFFMAN (3) for fewer than 2 distinct values or small samples of fewer than 200
// distinct values, BETA (6) for small wide samples, EXTERNAL (1) above 256 samples.
int cram_stats_encoding(cram_fd* fd, cram_stats* st);
void cram_stats_free(cram_stats* st);

}  // namespace galvorin
