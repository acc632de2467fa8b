/*
 * Builds the bins, pseudo-bins and linear index of a BAI index from records in file order. bi_add
 * keeps one chunk open and stores it only when a record falls into another bin or contig, so
 * finish must run to close the last one. mergeContig splices in a one-contig part; mergeAll and
 * addIndexData pass their parts through it, and buildBamIndexByScan drives bi_add and finish from
 * a file. Offsets are virtual: the block address above the low 16 bits, the position inside the
 * block in them.
 */
#include "readdata/bam/bai_builder.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include "base/error_catalog.h"
#include "readdata/bam/bam_impl.h"
#include "readdata/bam/bam_record.h"

namespace galvorin {
namespace {

// Read during static initialization, so setting the variable later in the process has no effect.
const bool kPseudoBinsDisabled = std::getenv("disable_bam_max_bin") != nullptr;

bool dumpEnabled() {
  static std::once_flag once;
  static bool enabled = false;
  std::call_once(once, [] { enabled = std::getenv("bam_index_dump") != nullptr; });
  return enabled;
}

// The bin of [beg, end1] (end1 inclusive) without truncation to 16 bits, so that
// positions past 2^29 come out above the last real bin instead of wrapping onto a
// wrong one. A record without contig (beg = end1 = -1) gets 4680.
int64_t fullBin(int64_t beg, int64_t end1) {
  // Tries the finest level first. [20000, 20099] lies in one 16 kb window and gets 4681 + 1 =
  // 4682; [16000, 17000] crosses a window edge and gets 585 one level up.
  if (beg >> 14 == end1 >> 14) return ((1 << 15) - 1) / 7 + (beg >> 14);
  if (beg >> 17 == end1 >> 17) return ((1 << 12) - 1) / 7 + (beg >> 17);
  if (beg >> 20 == end1 >> 20) return ((1 << 9) - 1) / 7 + (beg >> 20);
  if (beg >> 23 == end1 >> 23) return ((1 << 6) - 1) / 7 + (beg >> 23);
  if (beg >> 26 == end1 >> 26) return ((1 << 3) - 1) / 7 + (beg >> 26);
  return 0;
}

// Only the finest level's numbers run past the last real bin (and are refused there):
// a coarser bin of a record reaching 2^29 would carry the number of a bin of the next
// finer level, somewhere else on the contig. Such records cannot be indexed.
bool coarseBinPastBinSpace(int64_t bin, int64_t end1) {
  // For example, [2^29 + 16000, 2^29 + 17000] would get 585 + 4096 = 4681, the number of the first
  // 16 kb bin of the contig.
  return bin < ((1 << 15) - 1) / 7 && end1 >= static_cast<int64_t>(BamIndexBase::kMaxPosition);
}

// Grows v to n entries of kUnset, reserving the next power of two first.
void growLinear(std::vector<uint64_t>& v, size_t n) {
  if (v.size() >= n) return;
  if (v.capacity() < n) {
    size_t cap = 1;
    while (cap < n) cap <<= 1;
    v.reserve(cap);
  }
  v.resize(n, BamIndexHelper::kUnset);
}

// A null part also fails the cast and throws.
BamIndexHelper* asBamHelper(BamIndexBaseHelper* part) {
  auto* h = dynamic_cast<BamIndexHelper*>(part);
  if (!h) throw std::logic_error("BAI builder given a part of another index kind");
  return h;
}

[[noreturn]] void failAdd() { throw std::runtime_error(formatError("Failed to add read to bam index\n")); }

// The scan builder is the only way BamIndex learns to build by itself.
[[maybe_unused]] const bool kScanRegistered = [] {
  BamIndex::setScanBuilder(&buildBamIndexByScan);
  return true;
}();

}  // namespace

bool pseudoBinsDisabled() { return kPseudoBinsDisabled; }

// Works directly on the index's arrays, so the index must outlive the builder. The unplaced count
// continues from the index's value.
BamIndexHelper::BamIndexHelper(BamIndex& index, uint64_t headerEnd, uint64_t* noCoorOut_)
    : firstTid(0),
      nContigs(index.n),
      saveOff(headerEnd),
      offBeg(headerEnd),
      offEnd(headerEnd),
      nNoCoor(index.n_no_coor),
      noCoorOut(noCoorOut_),
      bins(&index.bins),
      linear(&index.linear) {}

// Offsets start at 0, relative to the part. bins and linear point at this object's own members,
// which is sound because the base class forbids copying.
BamIndexHelper::BamIndexHelper(int32_t firstTid_, int32_t contigs, int32_t linearBase_)
    : firstTid(firstTid_), nContigs(contigs), linearBase(linearBase_) {
  ownBins_.resize(static_cast<size_t>(contigs));
  ownLinear_.resize(static_cast<size_t>(contigs));
  bins = &ownBins_;
  linear = &ownLinear_;
}

// The count reaches the index only here, so it must not be read from there while the builder
// lives.
BamIndexHelper::~BamIndexHelper() {
  if (noCoorOut) *noCoorOut = nNoCoor;
}

int BamIndexHelper::bi_add(int32_t tid, int32_t beg, int32_t end, int32_t flag, uint64_t offset, const char* name) {
  if (dumpEnabled())
    std::fprintf(stderr, "bi_add: %d %d %d %d %lld\n", tid, beg, end, flag, static_cast<long long>(offset));
  const char* nm = name ? name : "";
  // A record that covers no reference base is indexed as one base long, like its
  // first base, so that it still gets a linear-index window.
  if (end <= beg) end = beg + 1;
  // end is exclusive, hence the - 1. Nothing in the builder has changed yet when -2 is returned
  // below.
  const int64_t b = fullBin(beg, static_cast<int64_t>(end) - 1);
  if (tid >= 0 &&
      (beg < 0 || b > BamIndexBase::kMaxBin || coarseBinPastBinSpace(b, static_cast<int64_t>(end) - 1) || !inRange(tid))) {
    std::fprintf(stderr, "Read %s with refID %d alignments (%u, %u) are out of range for bam index\n", nm, tid,
                 static_cast<unsigned>(beg) + 1, static_cast<unsigned>(end));
    return -2;
  }
  if (tid >= 0 && firstNoCoorOffset != kUnset)
    throw std::runtime_error(formatError("Read %s is not sorted: refID %d > refID %d\n", nm, -1, tid));
  if (tid < 0) {
    ++nNoCoor;
    if (firstNoCoorOffset == kUnset) firstNoCoorOffset = offset;
  }
  const int32_t bin = static_cast<int32_t>(b);

  // Unplaced records sort after every contig, so a negative tid also ends the current one. Setting
  // lastBin to -1 forces the bin change below and marks it as a contig change.
  if (tid > lastTid || (tid < 0 && lastTid >= 0)) {
    lastTid = tid;
    lastBin = -1;
    firstBin = bin;
  } else if (static_cast<uint32_t>(lastTid) > static_cast<uint32_t>(tid)) {
    throw std::runtime_error(formatError("Read %s is not sorted: refID %d > refID %d\n", nm, lastTid, tid));
  } else if (tid < 0) {
    // From the second unplaced record on, only the count above changes.
    if (saveBin != -1 && saveTid < 0) return 0;
    if (firstBin == -1) firstBin = bin;
  } else {
    if (lastPos > beg)
      throw std::runtime_error(formatError("Read %s is not sorted: %u > %u on refID %d\n", nm,
                                           static_cast<unsigned>(lastPos), static_cast<unsigned>(beg), tid));
    if (firstBin == -1) firstBin = bin;
  }

  if (tid >= 0) {
    std::vector<uint64_t>& v = linearOf(tid);
    // A record on [16000, 17000) with linearBase 0 touches windows 0 and 1. Records come in file
    // order, so the first offset stored for a window is its smallest and is not overwritten.
    int64_t w0 = (static_cast<int64_t>(beg) - linearBase) >> BamIndexBase::kLinearShift;
    const int64_t w1 = (static_cast<int64_t>(end) - linearBase - 1) >> BamIndexBase::kLinearShift;
    if (w0 < 0) w0 = 0;
    if (w1 >= w0) {
      growLinear(v, static_cast<size_t>(w1) + 1);
      for (int64_t j = w0; j <= w1; ++j)
        if (v[static_cast<size_t>(j)] == kUnset) v[static_cast<size_t>(j)] = offset;
    }
  }

  // This record's start is also the end of the previous one. Records at offsets 100, 200 and 300
  // in bins 4681, 4681 and 4682 store chunk (100, 300) for 4681 when the third arrives, and open a
  // new chunk at 300.
  if (bin != lastBin) {
    if (saveBin != -1) binsOf(saveTid)[saveBin].emplace_back(saveOff, offset);
    if (lastBin == -1 && saveTid != -1) {
      offEnd = offset;
      if (!kPseudoBinsDisabled) {
        // The pseudo-bin holds two pairs in fixed order: the contig's offset range, then its
        // mapped and unmapped counts. finish and mergeContig rely on that order.
        auto& pb = binsOf(saveTid)[BamIndexBase::kPseudoBin];
        pb.emplace_back(offBeg, offset);
        pb.emplace_back(nMapped, nUnmapped);
      }
      nMapped = nUnmapped = 0;
      offBeg = offset;
    }
    saveOff = offset;
    lastBin = saveBin = bin;
    saveTid = tid;
    // Returning before the counters keeps unplaced records out of the per-contig totals. saveTid
    // is now negative, so finish does not close this chunk.
    if (tid < 0) return -1;
  }
  if (flag & 0x4)
    ++nUnmapped;
  else
    ++nMapped;
  lastPos = beg;
  return 0;
}

void BamIndexHelper::finish(uint64_t endOffset, bool partial) {
  if (endOffset != kUnset || partial) {
    // Unplaced records belong to no contig, so the last contig ends where they begin.
    const uint64_t end = firstNoCoorOffset != kUnset ? firstNoCoorOffset : endOffset;
    if (saveTid >= 0 && saveBin != -1) {
      binsOf(saveTid)[saveBin].emplace_back(saveOff, end);
      if (!kPseudoBinsDisabled) {
        auto& pb = binsOf(saveTid)[BamIndexBase::kPseudoBin];
        pb.emplace_back(offBeg, end);
        pb.emplace_back(nMapped, nUnmapped);
      }
    } else if (saveTid < 0 && lastTid >= 0 && inRange(lastTid)) {
      // Fed by merges only: the last part's chunks already end where it ended; they
      // move to the end given here (the start of the unplaced records, if any).
      BinMap& m = binsOf(lastTid);
      auto last = m.find(lastBin);
      if (last != m.end() && !last->second.empty()) last->second.back().second = end;
      if (!kPseudoBinsDisabled) {
        auto pb = m.find(BamIndexBase::kPseudoBin);
        if (pb != m.end() && !pb->second.empty()) pb->second.front().second = end;
      }
    }
  }
  // Unset linear entries must stay kUnset here, or mergeContig could not tell them from real
  // offsets.
  if (partial) return;

  for (BinMap& m : bins->values()) {
    for (auto& [bin, chunks] : m) {
      // The second pair holds counts, which must not be joined as if they were offsets.
      if (bin == BamIndexBase::kPseudoBin) continue;
      if (chunks.empty()) {
        chunks.emplace_back(0, 0);
        continue;
      }
      size_t kept = 0;
      for (size_t i = 1; i < chunks.size(); ++i) {
        // Chunks are joined when one ends in the block where the next starts: (0x10000, 0x20010)
        // and (0x20400, 0x30000) share block address 2 and become (0x10000, 0x30000).
        if (chunks[kept].second >> 16 == chunks[i].first >> 16) {
          chunks[kept].second = chunks[i].second;
        } else {
          chunks[++kept] = chunks[i];
        }
      }
      chunks.resize(kept + 1);
    }
  }
  for (std::vector<uint64_t>& v : linear->values()) {
    if (v.empty()) continue;
    // Gaps take the value to their left: {unset, 500, unset, 900} becomes {0, 500, 500, 900}.
    if (v[0] == kUnset) v[0] = 0;
    for (size_t j = 1; j < v.size(); ++j)
      if (v[j] == kUnset) v[j] = v[j - 1];
  }
}

void BamIndexHelper::mergeContig(BamIndexBaseHelper* partBase, int32_t tid, uint64_t shift, int fillMode) {
  BamIndexHelper* part = asBamHelper(partBase);
  nNoCoor += part->nNoCoor;
  auto adoptNoCoor = [&] {
    if (firstNoCoorOffset == kUnset && part->firstNoCoorOffset != kUnset)
      firstNoCoorOffset = part->firstNoCoorOffset + shift;
  };
  // A part without a contig contributes just its unplaced count and their first offset.
  if (tid < 0) {
    adoptNoCoor();
    return;
  }
  if (firstNoCoorOffset != kUnset)
    throw std::runtime_error(formatError("Reads are not sorted: refID %d > refID %d\n", -1, tid));
  if (!inRange(tid) || part->nContigs < 1) failAdd();
  if (tid > lastTid) {
    lastTid = tid;
    lastBin = -1;
  } else if (static_cast<uint32_t>(lastTid) > static_cast<uint32_t>(tid)) {
    throw std::runtime_error(formatError("Reads are not sorted: refID %d > refID %d\n", lastTid, tid));
  } else if (lastPos > part->lastPos) {
    throw std::runtime_error(formatError("Reads are not sorted: %u > %u on refID %d\n", static_cast<unsigned>(lastPos),
                                         static_cast<unsigned>(part->lastPos), tid));
  }

  std::vector<uint64_t>& mine = linearOf(tid);
  const std::vector<uint64_t>& theirs = (*part->linear)[0];
  // Window j of the part is window w0 + j of the contig; with 16 kb windows a linearBase of 32768
  // gives w0 = 2.
  const size_t w0 = static_cast<size_t>(part->linearBase) >> BamIndexBase::kLinearShift;
  growLinear(mine, w0 + theirs.size());
  for (size_t j = 0; j < theirs.size(); ++j) {
    const uint64_t v = theirs[j];
    // In an unfilled part 0 is a real offset, that of a record at the part's start. In a filled
    // part 0 marks leading windows without reads and is skipped.
    const bool usable = fillMode == 1 ? v != kUnset : v != 0;
    if (mine[w0 + j] == kUnset && usable) mine[w0 + j] = v + shift;
  }

  BinMap& mineBins = binsOf(tid);
  // Both maps run in ascending bin order, so the position after the last insertion is a good hint
  // for the next.
  auto hint = mineBins.begin();
  for (const auto& [bin, source] : (*part->bins)[0]) {
    std::vector<Chunk> chunks = source;
    if (bin == BamIndexBase::kPseudoBin) {
      // Only the offset pair is shifted; adding shift to the counts would ruin them.
      if (!chunks.empty()) {
        chunks[0].first += shift;
        chunks[0].second += shift;
      }
    } else {
      for (Chunk& c : chunks) {
        c.first += shift;
        c.second += shift;
      }
    }
    auto it = mineBins.try_emplace(hint, bin);
    hint = std::next(it);
    std::vector<Chunk>& here = it->second;
    if (bin == BamIndexBase::kPseudoBin && !here.empty()) {
      // The contig continues across parts, so the range is extended and the counts added: (1000,
      // 2000), (30, 1) and (2000, 3000), (20, 0) give (1000, 3000), (50, 1).
      if (!chunks.empty()) here[0].second = chunks[0].second;
      if (here.size() > 1 && chunks.size() > 1) {
        here[1].first += chunks[1].first;
        here[1].second += chunks[1].second;
      }
      continue;
    }
    size_t from = 0;
    // Applies only when the bin open at the end of the earlier data is also the first bin of this
    // part.
    if (bin == lastBin && bin == part->firstBin && !here.empty() && !chunks.empty()) {
      // The chunk cut at the part boundary continues in this part.
      here.back().second = chunks[0].second;
      from = 1;
    }
    here.insert(here.end(), chunks.begin() + static_cast<std::ptrdiff_t>(from), chunks.end());
  }
  // saveBin and saveTid stay untouched by a merge, which is why finish has a separate branch for
  // builders fed by merges.
  lastBin = part->lastBin;
  lastPos = part->lastPos;
  adoptNoCoor();
}

void BamIndexHelper::mergeAll(BamIndexBaseHelper* partBase, uint64_t shift) {
  BamIndexHelper* part = asBamHelper(partBase);
  for (int32_t i = 0; i < part->nContigs; ++i) {
    const BinMap& m = (*part->bins)[static_cast<size_t>(i)];
    if (m.empty()) continue;
    const int32_t tid = part->firstTid + i;
    // mergeContig reads only contig 0 of a part, so each contig is wrapped in a builder of its
    // own. Its firstBin stays -1, so no chunk is continued across the boundary, and its unplaced
    // count stays 0, so those records are added once, below.
    BamIndexHelper temporary(tid, 1, 0);
    temporary.binsOf(tid) = m;
    temporary.linearOf(tid) = (*part->linear)[static_cast<size_t>(i)];
    temporary.lastPos = part->lastPos;
    mergeContig(&temporary, tid, shift, 0);
  }
  if (part->nNoCoor != 0) {
    nNoCoor += part->nNoCoor;
    if (firstNoCoorOffset == kUnset && part->firstNoCoorOffset != kUnset)
      firstNoCoorOffset = part->firstNoCoorOffset + shift;
  }
}

void BamIndexHelper::addIndexData(const BamIndexData* data, uint64_t shift) {
  if (!data) return;
  // The builder's records must go in before the queued ones, because bi_add throws on a record
  // that sorts before what is already there.
  if (data->shardHelper) mergeContig(data->shardHelper.get(), data->shardHelper->firstTid, shift, 1);
  for (const IndexRecord& r : data->queue) {
    if (bi_add(r.tid, r.beg, r.end, r.flag, static_cast<uint64_t>(r.offset) + shift, nullptr) == -2) failAdd();
  }
}

void buildBamIndexByScan(BamIndex& index, const std::string& path) {
  BAMImpl bam(path);
  bam.open("r");
  bam.readHeader();
  if (!BamIndex::checkContigLengths(bam.header))
    throw std::runtime_error(formatError("Failed to create bam index, contig length out of range\n"));
  // A record's offset is the position before it is read, so tell() is taken after the header and
  // again after each record.
  uint64_t offset = static_cast<uint64_t>(bam.tell());
  index.resize(bam.header->nTargets);
  index.n_no_coor = 0;
  BamRecordPtr holder(new bam1_t);
  bam1_t* r = holder.get();
  {
    BamIndexHelper builder(index, offset, nullptr);
    bool more = false;
    while (bam.bam_read1(r) > 0) {
      const int32_t end = r->n_cigar ? static_cast<int32_t>(bam_ref_end(r)) : r->pos + 1;
      int rc = builder.bi_add(r->tid, r->pos, end, r->flag, offset, r->qname());
      if (rc == -2) failAdd();
      if (rc == -1) {
        // The builder was given no noCoorOut, so its own count is dropped and the index's is kept
        // here.
        ++index.n_no_coor;
        more = true;
        break;
      }
      offset = static_cast<uint64_t>(bam.tell());
    }
    // After the break, offset still holds the start of the first unplaced record, which is where
    // the last contig must end.
    if (index.n_no_coor == 0) offset = static_cast<uint64_t>(bam.tell());
    builder.finish(offset, false);
    if (more) {
      // The remaining records are only counted; one placed on a contig among them means the file
      // is not sorted.
      while (bam.bam_read1(r) > 0) {
        if (r->tid >= 0) throw std::runtime_error(formatError("Corrupted bam file %s\n", path.c_str()));
        ++index.n_no_coor;
      }
    }
  }
  bam.close();
}

}  // namespace galvorin
