/*
 * Turns breakpoint text into 2-bit words and back, and fills the table that reverse-complements
 * eight bases at a time. The packer takes words from the arena, clears them and ORs the bases in;
 * the readers undo the flip made for side 'R'. The side must be set before packing and kept, since
 * nothing in the words records it.
 */
#include "algo/sv/engine/packed_seq.h"

#include <cstdio>
#include <cstring>

namespace galvorin {
namespace svengine {

namespace {

// Each entry swaps the two bytes of its index and flips the four bases inside each. Index 0x0001
// (C, then seven A) gives 0xbfff (seven T, then G).
const uint16_t* buildRevCompTable() {
  static uint16_t table[65536];
  auto flip = [](unsigned byte) {
    byte ^= 0xffu;
    return ((byte & 3u) << 6) | ((byte & 0xcu) << 2) | ((byte & 0x30u) >> 2) | ((byte & 0xc0u) >> 6);
  };
  for (unsigned i = 0; i < 65536; ++i) table[i] = static_cast<uint16_t>(flip(i >> 8) | (flip(i & 0xffu) << 8));
  return table;
}

int code(char c) {
  switch (c) {
    case 'A': return 0;
    case 'C': return 1;
    case 'G': return 2;
    case 'T': return 3;
    default:
      std::fprintf(stderr, "Invalid base %c\n", c);
      return 0;
  }
}

}  // namespace

const uint16_t* const RevCompTable16 = buildRevCompTable();

BASE_BIN_TYPE* SeqArena::reserve(uint32_t count) {
  if (count == 0) return nullptr;
  // The 64-bit sum cannot wrap. After a request larger than a block, used_ exceeds kBlockWords, so
  // this test fails and the next request opens a fresh block.
  if (uint64_t(used_) + count < kBlockWords && !blocks_.empty()) {
    BASE_BIN_TYPE* p = blocks_.back().get() + used_;
    used_ += count;
    return p;
  }
  const uint32_t size = count > kBlockWords ? count : kBlockWords;
  blocks_.emplace_back(new BASE_BIN_TYPE[size]);
  used_ = count;
  return blocks_.back().get();
}

void packBreakpointSeq(PackedBreakpointSeq& r, const std::string& clip, const std::string& anchor, SeqArena& arena) {
  r.clipLen = static_cast<uint16_t>(clip.size());
  r.anchorLen = static_cast<uint16_t>(anchor.size());
  const uint32_t n = uint32_t(r.clipLen) + r.anchorLen;
  const uint32_t words = packedWords(n);
  r.seq = arena.reserve(words);
  // put only ORs bits in and the arena hands out uncleared words, so stale bits would corrupt
  // bases without this.
  if (words) std::memset(r.seq, 0, words * sizeof(BASE_BIN_TYPE));
  uint32_t k = 0;
  auto put = [&](int c) {
    r.seq[k / BASE_PER_DATA] |= BASE_BIN_TYPE(c & 3) << (2 * (k % BASE_PER_DATA));
    ++k;
  };
  // Only the 16-bit lengths are packed: the words were reserved for them.
  if (r.side == 'L') {
    for (uint32_t i = 0; i < r.clipLen; ++i) put(code(clip[i]));
    for (uint32_t i = 0; i < r.anchorLen; ++i) put(code(anchor[i]));
  } else {
    // Clip AC with anchor GG becomes GT then CC; reverse-complementing the whole gives GGAC,
    // anchor before clip. An invalid letter is stored as T here and so still reads back as A.
    for (uint32_t i = r.clipLen; i > 0; --i) put(3 - code(clip[i - 1]));
    for (uint32_t i = r.anchorLen; i > 0; --i) put(3 - code(anchor[i - 1]));
  }
}

std::string decodePacked(const BASE_BIN_TYPE* words, uint32_t word, uint32_t slot, uint32_t count) {
  std::string out(count, 'A');
  for (uint32_t i = 0; i < count; ++i) {
    // The next word is read only when another base needs it, so a run ending on a word boundary
    // stays inside the sequence, and a count of 0 touches no word.
    out[i] = "ACGT"[(words[word] >> (2 * slot)) & 3];
    if (++slot == BASE_PER_DATA) {
      slot = 0;
      ++word;
    }
  }
  return out;
}

std::string wholeSeq(const PackedBreakpointSeq& r) {
  std::string s = decodePacked(r.seq, 0, 0, uint32_t(r.clipLen) + r.anchorLen);
  return r.side == 'R' ? reverseComplement(s) : s;
}

std::string clipSeq(const PackedBreakpointSeq& r) {
  std::string s = decodePacked(r.seq, 0, 0, r.clipLen);
  return r.side == 'R' ? reverseComplement(s) : s;
}

std::string anchorSeq(const PackedBreakpointSeq& r) {
  std::string s = decodePacked(r.seq, r.clipLen / BASE_PER_DATA, r.clipLen % BASE_PER_DATA, r.anchorLen);
  return r.side == 'R' ? reverseComplement(s) : s;
}

char packedBase(const BASE_BIN_TYPE* words, uint16_t offset, char side) {
  const unsigned c = (words[offset / BASE_PER_DATA] >> (2 * (offset % BASE_PER_DATA))) & 3;
  return "ACGT"[side == 'L' ? c : 3 - c];
}

char complementBase(char b) {
  switch (b) {
    case 'A': return 'T';
    case 'C': return 'G';
    case 'G': return 'C';
    case 'T': return 'A';
    case 'N': return 'N';
    default:
      std::fprintf(stderr, "unrecognized base %c\n", b);
      return 'N';
  }
}

std::string reverseComplement(const std::string& text) {
  std::string out(text.size(), 'N');
  for (size_t i = 0; i < text.size(); ++i) {
    const char b = text[text.size() - 1 - i];
    switch (b) {
      case 'A': case 'C': case 'G': case 'T': case 'N':
        out[i] = complementBase(b);
        break;
      default:
        std::fprintf(stderr, "unrecognized base %c\n", b);
        out[i] = b;
    }
  }
  return out;
}

}  // namespace svengine
}  // namespace galvorin
