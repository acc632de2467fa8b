// The consensus search of one realignment target: the reference window around its
// reads, the alternative consensuses (the reference with one known indel, or edited by
// the one indel of a read), and the consensus whose gap-free placement of the
// mismatching reads costs the least base quality.
//
// Scores are sums of the qualities of mismatching regular bases (A, C, G, T); every
// read base placed past a consensus's end costs 99.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "algo/preproc/realign_read.h"
#include "base/nucleotide.h"

namespace galvorin {

class Read;
class thread_coop;

namespace realign {

// 0-3 for A, C, G, T (upper case only), 4 for every other byte.
inline constexpr const uint8_t (&kRealignBaseCode)[256] = kAcgtCodes.code;
inline bool isRegularBase(char c) { return kRealignBaseCode[static_cast<uint8_t>(c)] <= 3; }

constexpr int32_t kOverhangPenalty = 99;
constexpr int32_t kNoFit = INT32_MIN;

struct Consensus {
  int32_t start = 0;        // window index where cigar begins
  int32_t mismatchSum = 0;
  Cigar cigar;
  std::string str;          // covers the whole window
  std::string line() const;
};

// Score of the read's bases [lead, length - trail) placed without gaps at
// pos + offset on `text` (indexed from leftMostIndex). Stops early, returning what it
// has, once the sum passes `bound`.
int32_t computeMismatchScore(Read& read, const std::string& text, int32_t leftMostIndex, int32_t lead, int32_t trail,
                             int32_t offset, int32_t bound);
// Sum of the qualities of bases that differ from the window along the read's own CIGAR.
int32_t computeAlignedScore(Read& read, const std::string& window, int32_t leftMostIndex);

struct Placement {
  int32_t offset = 0;
  int32_t score = 0;
};
Placement placeReadOnConsensus(const AlignedRead& read, const std::string& text, int32_t leftMostIndex);

// The window with ALT in place of the REF of an indel at eventStart. Throws
// std::runtime_error for equal allele lengths.
Consensus createConsensus(const std::string& window, int32_t leftMostIndex, int32_t eventStart, int32_t refLength,
                          const std::string& alt);
// The window edited by the one indel of the read's newCigar; false when it has none,
// more than one, or leaves the window.
bool consensusFromRead(const std::string& window, int32_t leftMostIndex, const AlignedRead& read, Consensus& out);

struct BestConsensus {
  int32_t index = -1;                 // into the candidate list; -1: none
  std::vector<int32_t> reads;         // altReads indexes that fit it
  std::vector<int32_t> starts;        // their starts in consensus coordinates
};

// Serial search; consensuses are abandoned once their partial sum passes the best.
BestConsensus findBestCon(std::vector<Consensus>& consensuses,
                          const std::vector<std::unique_ptr<AlignedRead>>& altReads, int32_t leftMostIndex);
// The same on the pool, in tasks of about chunkSize read placements; same result.
BestConsensus findBestConCoop(std::vector<Consensus>& consensuses,
                              const std::vector<std::unique_ptr<AlignedRead>>& altReads, int32_t leftMostIndex,
                              int32_t chunkSize, thread_coop* pool);

}  // namespace realign
}  // namespace galvorin
