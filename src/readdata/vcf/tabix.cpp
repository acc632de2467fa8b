/*
 * Builds, joins, saves, loads and queries binned indexes of position-sorted text files. While a
 * file is written, records reach a contig's piece in order with the stream offset after them; the
 * piece files them under bins and 16 KiB windows, and pieces from parallel parts are appended with
 * translated offsets. Saving folds small bins and writes the pieces in contig order, and loading
 * reads them back in that order, pairing names and pieces by position alone. A query turns a range
 * into stream chunks. In lazy mode a use count per piece, guarded by one mutex, decides when its
 * bins are in memory.
 */
#include "readdata/vcf/tabix.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <set>
#include <stdexcept>

#include "base/error_catalog.h"
#include "readdata/stream/bgzf_handle.h"
#include "readdata/stream/index_guard.h"
#include "readdata/stream/io_fields.h"
#include "readdata/stream/io_handle.h"
#include "readdata/vcf/vcf_cache.h"

namespace galvorin {
namespace {

const int kShifts[] = {29, 26, 23, 20, 17, 14};

// Sums the bins of all coarser levels, 1 + 8 + 64 and so on, as (8^k - 1) / 7. For shift 14 that
// is (32768 - 1) / 7 = 4681; for shift 29 it is 0.
uint32_t firstBin(int shift) { return ((1u << (29 - shift)) - 1) / 7; }

using detail::readField;
using detail::streamError;
using detail::writeField;

// One row per file type: the values saveAs() copies into the header, with type compared to the
// file's extension without regard to case.
struct Preset {
  const char* type;
  int32_t format, col_seq, col_beg, col_end, meta;
};

const Preset kPresets[] = {
    {"sam", 1, 3, 4, 4, '@'},
    {"vcf", 2, 1, 2, 2, '#'},
    {"bed", 0x10000, 1, 2, 3, '#'},
    {"gff", 0, 1, 4, 5, '#'},
};

}  // namespace

// Tries the levels from finest to coarsest and takes the first where the first and last base share
// a bin. Bases 100000 to 100199 both give 6 at shift 14, so bin 4681 + 6 = 4687. Bases 16000 to
// 16999 give 0 and 1 there but 0 and 0 at shift 17, so bin 585.
uint32_t Tabix::binOf(uint32_t start, uint32_t end) {
  uint32_t last = end - 1;
  for (int s = 14; s <= 26; s += 3)
    if ((start >> s) == (last >> s)) return firstBin(s) + (last >> s);
  if ((start >> 29) == (last >> 29)) return last >> 29;
  return 0;
}

// ---------------------------------------------------------------- Tabix::Index

void Tabix::Index::add(uint32_t start, uint32_t end, off_t offset) {
  // Starts must not go back: the window arithmetic below would wrap under linearBase, and the
  // linear list relies on earlier records having lower offsets. Equal starts are accepted.
  if (start < pos) throw std::logic_error("s >= pos");
  if (end <= start) end = start + 1;  // an empty record still occupies its position
  // An end of exactly 2^29 passes, since the last base is then 2^29 - 1. The test comes before any
  // change to the piece, so a refused record leaves it as it was.
  if (end > kMaxPosition)
    throw std::runtime_error(formatError(
        "Position %u on contig %s is beyond the largest position a .tbi index can hold (536870912)\n", end,
        name.c_str()));
  const uint32_t last = end - 1;
  if (linear.empty()) linearBase = static_cast<int32_t>(start >> 14);
  size_t window = (last >> 14) - static_cast<uint32_t>(linearBase);
  // endOffset still holds the end of the previous record, which is where this one begins. Windows
  // reached for the first time get it, skipped ones included; windows already present keep their
  // earlier offset. With base 6 and one entry, a record ending in window 9 grows the list to four.
  if (window >= linear.size()) linear.resize(window + 1, endOffset);
  uint32_t bin = binOf(start, end);
  // Consecutive records of one bin share a chunk, which just grows. A change of bin opens a new
  // chunk, even if the bin was used before, because other bins' records lie between.
  if (static_cast<int64_t>(bin) == currentBin) {
    bins[bin].back().end = offset;
  } else {
    bins[bin].push_back(Chunk{endOffset, offset});
    currentBin = bin;
  }
  endOffset = offset;
  pos = start;
  ++count;
}

bool Tabix::Index::query(uint32_t start, uint32_t end, std::vector<Chunk>& chunks) const {
  if (start >= kMaxPosition) return false;
  // An empty or reversed range is read as the single position at start, and the end is held to the
  // last position that has a bin.
  end = std::min(std::max(end, start + 1), kMaxPosition);
  off_t minimum = 0;
  if (!linear.empty()) {
    int64_t w = static_cast<int64_t>(start >> 14) - linearBase;
    // A start before the first window uses the first entry and one past the last window uses the
    // last entry. With base 6, a start in window 0 gives -6, held to 0.
    w = std::max<int64_t>(0, std::min<int64_t>(w, static_cast<int64_t>(linear.size()) - 1));
    minimum = linear[static_cast<size_t>(w)];
  }
  std::vector<Chunk> found;
  // A record overlapping the range may sit at any level, depending on its length and on the
  // boundaries it crosses, so all six are searched. For 100000 to 100200 these are bins 0, 1, 9,
  // 73, 585 and 4687. Chunks that end at or before the window's offset are passed over.
  for (int s : kShifts) {
    uint32_t f = firstBin(s);
    auto it = bins.lower_bound(f + (start >> s));
    auto stop = bins.upper_bound(f + ((end - 1) >> s));
    for (; it != stop; ++it)
      for (const Chunk& c : it->second)
        if (c.end > minimum) found.push_back(c);
  }
  if (found.empty()) return false;
  mergeChunks(found, 0);
  chunks.insert(chunks.end(), found.begin(), found.end());
  return true;
}

// Appends the piece of a later part of the same contig. The piece must be a Tabix::Index too, or
// the cast throws std::bad_cast.
void Tabix::Index::add(const ContigIndex& other, const BlockMap& map) {
  const auto& piece = dynamic_cast<const Index&>(other);
  if (piece.count <= 0) return;
  count += piece.count;
  // Taken before endOffset moves on below: it is the distance from the piece's own start to the
  // place where its data lands in the joined file.
  const off_t shift = endOffset - piece.startOffset;
  auto tr = [&](off_t o) { return translateOffset(map, o, shift); };
  if (!piece.linear.empty()) {
    int64_t from = linearBase + static_cast<int64_t>(linear.size());
    int64_t to = piece.linearBase + static_cast<int64_t>(piece.linear.size()) - 1;
    if (linear.empty()) {
      linearBase = piece.linearBase;
      from = linearBase;
    }
    // Windows this index already has keep their entries, which point to earlier data. Windows in
    // the gap before the piece take its first entry. If the list ends at window 9 and the piece
    // covers 12 to 14, windows 10 and 11 get the entry of 12.
    for (int64_t w = from; w <= to; ++w) {
      int64_t i = w - piece.linearBase;
      linear.push_back(tr(piece.linear[static_cast<size_t>(std::max<int64_t>(i, 0))]));
    }
  }
  endOffset = tr(piece.endOffset);
  for (const auto& [bin, list] : piece.bins) {
    auto& mine = bins[bin];
    for (const Chunk& c : list) mine.push_back(Chunk{tr(c.begin), tr(c.end)});
  }
  currentBin = bins.empty() ? -1 : static_cast<int64_t>(bins.rbegin()->first);
}

// Drops the first n records, whose data ends at offset. Window entries and chunk starts before the
// cut move up to it, and chunks wholly before it go.
void Tabix::Index::trim(int n, off_t offset) {
  count -= n;
  for (off_t& w : linear) {
    // Entries do not decrease along the list, so the first one at or past the cut ends the work.
    if (w >= offset) break;
    w = offset;
  }
  for (auto it = bins.begin(); it != bins.end();) {
    auto& list = it->second;
    size_t k = 0;
    while (k < list.size() && list[k].end <= offset) ++k;
    list.erase(list.begin(), list.begin() + k);
    if (!list.empty() && list.front().begin < offset) list.front().begin = offset;
    if (list.empty()) {
      // The bin is about to vanish; if currentBin still named it, the next add() would call back()
      // on an empty list.
      if (currentBin == static_cast<int64_t>(it->first)) currentBin = -1;
      it = bins.erase(it);
    } else {
      ++it;
    }
  }
  startOffset = offset;
}

void Tabix::Index::compressBins(int64_t minSpan, bool bgzf) {
  if (minSpan == 0 || bins.size() <= 1) return;
  // The upper bits of a BGZF offset are the compressed block's address and the low 16 the place
  // inside the block, so the shift leaves a span in compressed bytes.
  const int shift = bgzf ? 16 : 0;
  bool removed = false;
  // Finest level first, so chunks moved into a parent are weighed again with it at the next level.
  for (int s = 14; s <= 26; s += 3) {
    const uint32_t f = firstBin(s);
    // A level's bins run from f to 8 * f, for example 4681 to 37448. Parents have lower numbers
    // than f, and std::map keeps its iterators valid on insertion, so adding one does not disturb
    // the loop.
    for (auto it = bins.lower_bound(f); it != bins.end() && it->first <= 8 * f;) {
      auto& list = it->second;
      if (!list.empty() && (list.back().end >> shift) - (list.front().begin >> shift) >= minSpan) {
        ++it;
        continue;
      }
      if (!list.empty()) {
        // Bin 4687 goes to (4687 - 1) >> 3 = 585.
        auto& parent = bins[(it->first - 1) >> 3];
        parent.insert(parent.end(), list.begin(), list.end());
        mergeChunks(parent, shift);
      }
      if (currentBin == static_cast<int64_t>(it->first)) currentBin = static_cast<int64_t>((it->first - 1) >> 3);
      it = bins.erase(it);
      removed = true;
    }
  }
  if (removed)
    for (auto& kv : bins) kv.second.shrink_to_fit();
}

// ---------------------------------------------------------------- Tabix

Tabix::Tabix(const Param& param) : GenomeIndex(param) { compressSpan = param.partial ? 0 : 65536; }

Tabix::~Tabix() {
  if (kept_) kept_->close();
}

// The copy has the contigs, header and fold limit but no records. The caller owns it.
GenomeIndex* Tabix::clone() const {
  auto* copy = new Tabix(Param());
  copy->setContigs(contigs);
  copy->header = header;
  copy->compressSpan = compressSpan;
  return copy;
}

GenomeIndex::ContigIndex* Tabix::newContigIndex(const char* contig) { return new Index(contig); }

bool Tabix::saveAs(const char* dataFile, const char* path, const std::string& indexFile, bool existingOnly) {
  (void)dataFile;
  const std::string& tbi = indexFile;
  IOHandle* inner = IOHandle::open(tbi.c_str(), existingOnly ? "we" : "w");
  if (!inner) {
    std::fprintf(stderr, errorFormat("Failed to create tabix file %s: %s\n"), tbi.c_str(), std::strerror(errno));
    return false;
  }
  std::unique_ptr<IOHandle> out(new BGZFHandle(inner, -1));
  const bool bgzf = hasGzExtension(path);
  std::string type = format;
  // Without a set format the extension decides, after ".gz" is taken off: "calls.bed.gz" gives
  // "bed", and "calls.gz", with no dot left, gives "vcf".
  if (type.empty()) {
    const char* base = std::strrchr(path, '/');
    std::string name = base ? base + 1 : path;
    if (bgzf) name.resize(name.size() - 3);
    size_t dot = name.rfind('.');
    type = dot == std::string::npos ? "vcf" : name.substr(dot + 1);
  }
  header = Header();
  std::memcpy(&header.magic, "TBI\1", 4);
  for (const Preset& p : kPresets) {
    if (strcasecmp(p.type, type.c_str()) == 0) {
      header.format = p.format;
      header.col_seq = p.col_seq;
      header.col_beg = p.col_beg;
      header.col_end = p.col_end;
      header.meta = p.meta;
    }
  }
  // Names and pieces are both written from this list, because the format ties a piece to its name
  // by order alone. Contigs without a piece are left out of both.
  std::vector<Index*> listed;
  std::string names;
  for (const Contig& c : contigs) {
    auto found = contigIndices.find(c.name);
    if (found == contigIndices.end() || !found->second) continue;
    auto* idx = static_cast<Index*>(found->second);
    listed.push_back(idx);
    names += c.name;
    names += '\0';
  }
  header.n_ref = static_cast<int32_t>(listed.size());
  header.l_nm = static_cast<int32_t>(names.size());
  // This folds the pieces in memory, not a copy; a compressSpan of 0, as for partial files, leaves
  // them as they are.
  for (Index* idx : listed) idx->compressBins(compressSpan, bgzf);

  auto fail = [&](const char* fmt) {
    std::fprintf(stderr, fmt, tbi.c_str(), streamError(out.get()));
    out->close();
    return false;
  };
  const int32_t fields[9] = {header.magic,   header.n_ref, header.format, header.col_seq, header.col_beg,
                             header.col_end, header.meta,  header.skip,   header.l_nm};
  if (out->write(fields, sizeof fields) != static_cast<int64_t>(sizeof fields))
    return fail(errorFormat("Failed to save header to tabix file %s: %s\n"));
  bool ok = out->write(names.data(), names.size()) == static_cast<int64_t>(names.size());
  for (size_t i = 0; ok && i < listed.size(); ++i) {
    const Index& idx = *listed[i];
    // The statistics pseudo-bin (the contig's offset range, then mapped and unmapped
    // counts; a VCF record counts as mapped) that readers of the field use for
    // record counts without reading the data.
    const bool stats = idx.count > 0;
    ok = writeField(out.get(), static_cast<int32_t>(idx.bins.size() + (stats ? 1 : 0)));
    for (auto it = idx.bins.begin(); ok && it != idx.bins.end(); ++it) {
      ok = writeField(out.get(), it->first) && writeField(out.get(), static_cast<int32_t>(it->second.size()));
      for (size_t c = 0; ok && c < it->second.size(); ++c)
        ok = writeField(out.get(), static_cast<uint64_t>(it->second[c].begin)) &&
             writeField(out.get(), static_cast<uint64_t>(it->second[c].end));
    }
    if (ok && stats)
      ok = writeField(out.get(), kMetaBin) && writeField(out.get(), int32_t{2}) &&
           writeField(out.get(), static_cast<uint64_t>(idx.startOffset)) &&
           writeField(out.get(), static_cast<uint64_t>(idx.endOffset)) &&
           writeField(out.get(), static_cast<uint64_t>(idx.count)) && writeField(out.get(), uint64_t{0});
    // The file has no field for the first window, so the list is written from window 0, with the
    // first entry repeated before linearBase. Base 6 with four entries is written as ten.
    int32_t nIntv = idx.linear.empty() ? 0 : idx.linearBase + static_cast<int32_t>(idx.linear.size());
    ok = ok && writeField(out.get(), nIntv);
    for (int32_t j = 0; ok && j < nIntv; ++j) {
      int32_t k = std::max(j - idx.linearBase, 0);
      ok = writeField(out.get(), static_cast<uint64_t>(idx.linear[static_cast<size_t>(k)]));
    }
  }
  if (!ok) return fail(errorFormat("Failed to save indices to tabix file %s: %s\n"));
  if (!writeField(out.get(), trailer)) return fail(errorFormat("Failed to save trailer to tabix file %s: %s\n"));
  if (out->close() < 0) {
    std::fprintf(stderr, errorFormat("Failed to write to file %s: %s\n"), tbi.c_str(), out->error_string());
    return false;
  }
  return true;
}

// Used by load() and again by a lazy reload, so it clears bins and windows first. The offsets are
// widened by minimum and maximum: load() has to seed them, and a reload of the same data leaves
// them unchanged.
bool Tabix::readContig(IOHandle* in, Index& idx) {
  int32_t nBin;
  if (!readField(in, nBin) || nBin < 0) return false;
  idx.bins.clear();
  idx.count = 0;
  int64_t statsCount = -1;
  for (int32_t b = 0; b < nBin; ++b) {
    uint32_t bin;
    int32_t nChunk;
    if (!readField(in, bin) || !readField(in, nChunk) || nChunk < 0) return false;
    // Counts only bound the loops: the lists grow as the values arrive, so a damaged
    // count cannot allocate beyond the file.
    std::vector<Chunk> list;
    for (int32_t k = 0; k < nChunk; ++k) {
      uint64_t beg, end;
      if (!readField(in, beg) || !readField(in, end)) return false;
      list.push_back(Chunk{static_cast<off_t>(beg), static_cast<off_t>(end)});
    }
    if (bin == kMetaBin) {  // statistics, not offsets: the mapped count is the record count
      if (list.size() == 2 && list[1].begin >= 0 && list[1].begin <= INT32_MAX) statsCount = list[1].begin;
      continue;
    }
    for (const Chunk& c : list) {
      idx.startOffset = std::min(idx.startOffset, c.begin);
      idx.endOffset = std::max(idx.endOffset, c.end);
    }
    // Stands in when there is no statistics bin: it counts chunks, not records, but is above zero
    // for a contig with data, which is what the checks on count test.
    idx.count += nChunk;
    auto& mine = idx.bins[bin];
    mine.insert(mine.end(), list.begin(), list.end());
  }
  if (statsCount >= 0) idx.count = static_cast<int32_t>(statsCount);
  int32_t nIntv;
  if (!readField(in, nIntv) || nIntv < 0) return false;
  idx.linear.clear();
  for (int32_t k = 0; k < nIntv; ++k) {
    uint64_t v;
    if (!readField(in, v)) return false;
    idx.linear.push_back(static_cast<off_t>(v));
  }
  // The stored list starts at window 0. A base of 0 or more also tells contigIndex() that the bins
  // are in memory, so it is set only after everything was read.
  idx.linearBase = 0;
  return true;
}

bool Tabix::load(const char* path) {
  tbiPath_ = std::string(path) + ".tbi";
  const char* tbi = tbiPath_.c_str();
  IOHandle* inner = IOHandle::open(tbi, "r");
  if (!inner) {
    // Kept at once, since the printing that follows may change errno.
    const int err = errno;
    std::fprintf(stderr, errorFormat("Failed to open tabix file %s: %s\n"), tbi, std::strerror(err));
    if (err == ENOENT) {
      // A CSI index beside the file is not read: said, lest it be taken for lost.
      const std::string csi = std::string(path) + ".csi";
      if (!isRemotePath(path) && ::access(csi.c_str(), F_OK) == 0)
        std::fprintf(stderr, "The index %s beside it is a CSI index, which is not read (tabix .tbi indexes only)\n",
                     csi.c_str());
      // tabix refuses a file that is not sorted: the cure is then another command.
      refuseUnsortedVcf(path);
      std::fprintf(stderr, "Make the index with: tabix -p vcf %s\n", path);
    }
    return false;
  }
  std::unique_ptr<IOHandle> in(new BGZFHandle(inner, -1));
  int32_t fields[9];
  if (in->read(fields, sizeof fields) != static_cast<int64_t>(sizeof fields)) {
    std::fprintf(stderr, errorFormat("Failed to load header from tabix file %s: %s\n"), tbi, streamError(in.get()));
    return false;
  }
  if (std::memcmp(&fields[0], "TBI\1", 4) != 0) {
    std::fprintf(stderr, errorFormat("File %s is not a tabix file\n"), tbi);
    return false;
  }
  header = Header{fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], fields[6], fields[7], fields[8]};
  auto indicesFail = [&](const char* why) {
    std::fprintf(stderr, errorFormat("Failed to load indices from tabix file %s: %s\n"), tbi, why);
    return false;
  };
  if (header.n_ref < 0 || header.l_nm < 0) return indicesFail("negative contig count or name length");
  // Read in pieces, so that a damaged length fails at the end of the data instead of
  // allocating it first.
  std::string names;
  for (size_t left = static_cast<size_t>(header.l_nm); left > 0;) {
    const size_t piece = std::min<size_t>(left, 65536);
    const size_t at = names.size();
    names.resize(at + piece);
    if (in->read(&names[at], piece) != static_cast<int64_t>(piece)) return indicesFail(streamError(in.get()));
    left -= piece;
  }
  std::vector<Index*> order;
  std::set<std::string> seen;
  size_t p = 0;
  while (static_cast<int32_t>(order.size()) < header.n_ref && p < names.size()) {
    size_t nul = names.find('\0', p);
    if (nul == std::string::npos) return indicesFail("unterminated contig name");
    std::string name = names.substr(p, nul - p);
    p = nul + 1;
    // Refuses a name repeated in the file, and one this object already has a piece for, as after
    // an earlier load.
    if (!seen.insert(name).second || hasPiece(name)) {
      std::string why = "duplicate contig " + name;
      return indicesFail(why.c_str());
    }
    auto* idx = new Index(name.c_str());
    // Seeds for the minimum and maximum in readContig(). A contig without chunks keeps them, so
    // its offsets mean nothing while count is 0.
    idx->startOffset = std::numeric_limits<int64_t>::max();
    idx->endOffset = 0;
    addContigIndex(idx);
    order.push_back(idx);
  }
  if (p != names.size() || static_cast<int32_t>(order.size()) != header.n_ref)
    return indicesFail("contig names do not match their count");
  recordCount = 0;
  for (Index* idx : order) {
    // Noted before the bins are read, as this is where a lazy reload seeks to.
    idx->filePos = in->seek(0, SEEK_CUR);
    if (!readContig(in.get(), *idx)) return indicesFail(streamError(in.get()));
    recordCount += static_cast<uint32_t>(idx->count);
    // Even in lazy mode the whole index is read once, which finds damage early and yields counts
    // and offsets; then the bins go, and a base of -1 marks them as absent.
    if (lazy) {
      idx->bins.clear();
      idx->linear.clear();
      idx->linearBase = -1;
    }
  }
  uint64_t t;
  int64_t got = in->read(&t, sizeof t);
  // An end of data here is accepted and leaves trailer as it was; a stream error fails the load.
  if (got == static_cast<int64_t>(sizeof t)) {
    trailer = t;
  } else if (got < 0 || in->error()) {
    std::fprintf(stderr, errorFormat("Failed to load trailer from tabix file %s: %s\n"), tbi, streamError(in.get()));
    return false;
  }
  if (lazy) {
    kept_.reset(in->open_same_kind(tbi, "r"));
    if (!kept_) {
      std::fprintf(stderr, errorFormat("Failed to open tabix file %s: %s\n"), tbi, std::strerror(errno));
      return false;
    }
  }
  in->close();
  return true;
}

// Returns null for a contig without a piece. In lazy mode a non-null result counts as one use and
// needs one release(), as VCFCache::setContig() does.
GenomeIndex::ContigIndex* Tabix::contigIndex(const char* contig) {
  auto* idx = static_cast<Index*>(GenomeIndex::contigIndex(contig));
  if (!idx || !lazy) return idx;
  std::lock_guard<std::mutex> lock(mutex_);
  // The lock covers the reload as well as the count, since all contigs share the position of
  // kept_.
  if (idx->refcnt++ < 1 && idx->linearBase < 0) {
    if (!kept_ || kept_->seek(idx->filePos, SEEK_SET) < 0 || !readContig(kept_.get(), *idx)) {
      // Takes back the use just counted. linearBase is still -1, so the next call tries the reload
      // again.
      --idx->refcnt;
      throw std::runtime_error(formatError("Failed to reload index for %s from file %s, %s\n", contig,
                                           tbiPath_.c_str(), kept_ ? streamError(kept_.get()) : "not open"));
    }
    // Folds bins spanning under 0x40000 = 262144 compressed bytes, and again after each reload,
    // since the bins come back as stored.
    if (gvcf && idx->bins.size() > 1) idx->compressBins(0x40000, true);
  }
  return idx;
}

void Tabix::release(ContigIndex* piece) {
  if (!lazy || !piece) return;
  auto* idx = static_cast<Index*>(piece);
  std::lock_guard<std::mutex> lock(mutex_);
  if (--idx->refcnt <= 0) {
    idx->refcnt = 0;
    // Swapping with an empty container gives the memory back, where clear() would keep the
    // vector's capacity. Count, offsets and filePos stay for the next reload.
    std::map<uint32_t, std::vector<Chunk>>().swap(idx->bins);
    std::vector<off_t>().swap(idx->linear);
    idx->linearBase = -1;
  }
}

}  // namespace galvorin
