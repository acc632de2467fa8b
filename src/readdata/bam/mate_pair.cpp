/*
 * Links overlapping clips of the same read name, lowers base qualities where linked mates overlap,
 * and moves paired reads from one list to another. linkMateClips finds candidates by name and
 * hands each pair to linkMate, whose offsets and length mateAdjustedQuals then uses. The three
 * extract functions share extractPairs and differ only in which reads they consider and when a
 * repeated name counts as a pair.
 */
#include "readdata/bam/mate_pair.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "readdata/bam/cigar_walk_internal.h"
#include "readdata/bam/read_name_filter.h"

namespace galvorin {

using namespace cigarwalk;

bool ReadClip::linkMate(ReadClip& other) {
  ReadClip* a = this;
  ReadClip* b = &other;
  // From here on a starts first, so b's overlap begins at its offset 0 and only a's offset has to
  // be computed.
  if (a->sloc > b->sloc) std::swap(a, b);
  if (b->sloc >= a->eloc || a->sloc >= b->eloc) return false;
  Pos f;
  if (b->sloc == a->sloc) {
    f = 0;
  } else if (b->sloc < a->alignStart) {
    // b starts in a's leading clip, which maps linearly: sloc 95 and 97 give offset 2.
    f = static_cast<Pos>(b->sloc) - a->sloc;
  } else if (b->sloc < a->alignEnd) {
    f = offsetAt(*a->read, b->sloc).offset - a->soff;
  } else {
    // b starts in a's trailing clip, so count back from the end: length 50, eloc 150 and b at 145
    // give 45.
    f = a->length() - (static_cast<Pos>(a->eloc) - b->sloc);
  }
  f = std::clamp<Pos>(f, 0, a->length());
  Pos len = std::min<Pos>(a->length() - f, b->length());
  if (len < 0) len = 0;
  // The links are plain addresses, so neither clip may be moved or destroyed while they are in
  // use.
  a->mate = b;
  a->mateOffset = static_cast<int32_t>(f);
  b->mate = a;
  b->mateOffset = 0;
  a->mateLength = b->mateLength = static_cast<int32_t>(len);
  return true;
}

const uint8_t* ReadClip::mateAdjustedQuals(uint8_t* buffer) const {
  // An unlinked clip returns the read's own qualities and leaves buffer untouched; otherwise
  // buffer must hold length() bytes.
  const uint8_t* q = read->quals + soff;
  if (!mate) return q;
  memcpy(buffer, q, length());
  // Bases are decoded lazily; decoding does not change what the read is.
  const char* mine = const_cast<Read*>(read)->getBases();
  const char* theirs = const_cast<Read*>(mate->read)->getBases();
  for (int32_t i = 0; i < mateLength; ++i) {
    int32_t k = mateOffset + i;
    if (k >= length() || mate->mateOffset + i >= mate->length()) break;
    if (mine[soff + k] == theirs[mate->soff + mate->mateOffset + i]) {
      // Agreeing bases are capped, so 35 becomes 20 and 12 stays; disagreeing ones drop to 0.
      // Calling this on the mate treats the same positions alike.
      buffer[k] = std::min<uint8_t>(buffer[k], 20);
    } else {
      buffer[k] = 0;
    }
  }
  return buffer;
}

void linkMateClips(std::vector<ReadClip>& clips) {
  // The clips whose mate starts before their end, grouped by name in clip order: a
  // name's first and second clip pair up, then its third and fourth, and so on. One
  // sorted list, kept from call to call, instead of a map node per open name.
  struct Open {
    size_t hash;
    const char* name;
    size_t index;
  };
  thread_local std::vector<Open> open;
  open.clear();
  const ReadNameHash hash;
  for (size_t i = 0; i < clips.size(); ++i) {
    const Read* r = clips[i].read;
    if (r->matePos == -1 || static_cast<Pos>(r->matePos) >= static_cast<Pos>(clips[i].eloc)) continue;
    open.push_back({hash(r->name), r->name, i});
  }
  // The index decides between equal names because std::sort is not stable, and pairing depends on
  // clip order.
  std::sort(open.begin(), open.end(), [](const Open& a, const Open& b) {
    if (a.hash != b.hash) return a.hash < b.hash;
    const int c = std::strcmp(a.name, b.name);
    return c != 0 ? c < 0 : a.index < b.index;
  });
  for (size_t j = 0; j + 1 < open.size();) {
    if (open[j].hash == open[j + 1].hash && std::strcmp(open[j].name, open[j + 1].name) == 0) {
      clips[open[j].index].linkMate(clips[open[j + 1].index]);
      // Both clips are used up even if linkMate finds no overlap; a third clip of that name starts
      // a new pair.
      j += 2;
    } else {
      ++j;
    }
  }
}

// ---------------------------------------------------------------------------------
// Read pairs

namespace {

using ReadIt = std::list<Read*>::iterator;
using NameMap = std::unordered_map<const char*, ReadIt, ReadNameHash, ReadNameEqual>;

template <typename Take, typename OnRepeat>
void extractPairs(std::list<Read*>& in, std::list<Read*>& out, Take take, OnRepeat onRepeat) {
  NameMap seen;
  for (ReadIt it = in.begin(); it != in.end();) {
    // Step on before any splice, since cur may move to out and would carry the loop into that
    // list.
    ReadIt cur = it++;
    Read* r = *cur;
    if (!take(*r)) continue;
    auto found = seen.find(r->name);
    if (found == seen.end()) {
      seen.emplace(r->name, cur);
      continue;
    }
    ReadIt first = found->second;
    if (onRepeat(**first, *r)) {
      seen.erase(found);
      // Splicing relinks the nodes, so iterators held in seen stay valid and the pair ends up
      // adjacent, earlier read first.
      out.splice(out.end(), in, first);
      out.splice(out.end(), in, cur);
    } else {
      // The name now points at the later read (the key text must follow it).
      seen.erase(found);
      seen.emplace(r->name, cur);
    }
  }
}

}  // namespace

void extractMatePairs(std::list<Read*>& in, std::list<Read*>& out, uint32_t mask) {
  extractPairs(
      in, out, [mask](const Read& r) { return (r.flag & bamflag::kPaired) && (r.combinedFlag() & mask) == 0; },
      [](const Read&, const Read&) { return true; });
}

// The position test means overlap only if the input is sorted by position. With same-name reads at
// [100, 150), [200, 250) and [240, 290), the first stays in the input and the other two pair up.
void extractPairedReads(std::list<Read*>& in, std::list<Read*>& out) {
  extractPairs(
      in, out, [](const Read& r) { return (r.flag & bamflag::kPaired) != 0; },
      [](const Read& first, const Read& cur) { return cur.pos < first.end; });
}

// Both reads must pass the filter, each comparing its mate's start with its own end; a repeated
// name then pairs without further checks.
void extractOverlappingMates(std::list<Read*>& in, std::list<Read*>& out) {
  extractPairs(
      in, out,
      [](const Read& r) { return r.matePos != -1 && static_cast<Pos>(r.matePos) < static_cast<Pos>(r.end); },
      [](const Read&, const Read&) { return true; });
}

}  // namespace galvorin
