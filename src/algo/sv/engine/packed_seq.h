// The SV engine's packed breakpoint sequences: 2 bits a base (A 0, C 1, G 2, T 3;
// complement = code xor 3), 32 bases a 64-bit word, base k in bits 2(k mod 32) and up
// of word k / 32, unused slots of the last word 0.
//
// A breakpoint's sequence holds its clip part (offsets 0 .. clipLen - 1), then its
// anchored part (from clipLen): as the read has them for side 'L' (clip, then anchored
// bases), each part reverse-complemented for side 'R'. Either way it reads from the clip
// across the breakpoint into the anchored bases.
//
// The words come from a SeqArena (one per engine run): blocks of 131072 words, never
// freed or moved one by one, so pointers into it stay valid for the whole run.
//
// Thread-safety: packing and reserving on one thread; packed words and RevCompTable16
// (built at start-up) are read from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace galvorin {
namespace svengine {

using BASE_BIN_TYPE = uint64_t;
constexpr int BASE_PER_DATA = 32;

// Words of a sequence of n bases: ceil(n / 32).
inline uint32_t packedWords(uint32_t n) { return (((n + 3) >> 2) + 7) >> 3; }

class SeqArena {
 public:
  static constexpr uint32_t kBlockWords = 131072;
  // `count` words from the last block when more than `count` are left there (strict),
  // else from a new block of max(count, block size) words; the rest of the old block
  // is abandoned. Words are not cleared.
  BASE_BIN_TYPE* reserve(uint32_t count);
  size_t blocks() const { return blocks_.size(); }
  uint32_t used() const { return used_; }

 private:
  std::vector<std::unique_ptr<BASE_BIN_TYPE[]>> blocks_;
  uint32_t used_ = kBlockWords;
};

// The sequence fields of a breakpoint record.
struct PackedBreakpointSeq {
  BASE_BIN_TYPE* seq = nullptr;
  uint16_t anchorLen = 0;
  uint16_t clipLen = 0;
  char side = 'L';
};

// Packs clip text then anchor text (lengths truncated to 16 bits; `side` set before)
// into zeroed words of the arena. A character other than A, C, G, T is reported on
// standard error as "Invalid base <c>" and keeps its slot.
void packBreakpointSeq(PackedBreakpointSeq& record, const std::string& clip, const std::string& anchor,
                       SeqArena& arena);
// `count` letters from base `slot` of word `word` on.
std::string decodePacked(const BASE_BIN_TYPE* words, uint32_t word, uint32_t slot, uint32_t count);
// In read orientation: clip + anchor for 'L', anchor + clip for 'R'.
std::string wholeSeq(const PackedBreakpointSeq& record);
std::string clipSeq(const PackedBreakpointSeq& record);
std::string anchorSeq(const PackedBreakpointSeq& record);
// The letter at `offset` (16-bit) for side 'L', its complement for any other side.
char packedBase(const BASE_BIN_TYPE* words, uint16_t offset, char side);

// Reverse complement (A<->T, C<->G, N kept); any other character is copied and
// reported on standard error as "unrecognized base <c>".
std::string reverseComplement(const std::string& text);
// A->T, C->G, G->C, T->A, N->N; any other is reported as above and gives N.
char complementBase(char base);

// The packed reverse complement of 8 packed bases: entry j-th base = 3 - base (7 - j).
extern const uint16_t* const RevCompTable16;

}  // namespace svengine
}  // namespace galvorin
