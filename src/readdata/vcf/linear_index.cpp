/*
 * Builds, joins, saves and loads an index that maps genome positions to byte ranges of a data
 * file, with one piece per contig. Records are added in start order with the offset just behind
 * them, so a record's bytes lie between the previous endOffset and its own. A linear piece stores
 * the offset where each fixed-width bin begins, while a tree piece stores groups of consecutive
 * records with their span and byte chunk. Pieces made for separate outputs are joined by shifting
 * their offsets behind endOffset. saveAs writes the header and then the pieces; load reads them
 * back in that order, and query then turns a range into chunks to read.
 */
#include "readdata/vcf/linear_index.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>

#include "base/error_catalog.h"
#include "readdata/stream/io_fields.h"
#include "readdata/stream/io_handle.h"

namespace galvorin {
namespace {

using detail::readField;
using detail::streamError;
using detail::writeField;

// The closing NUL is written too, because readText finds the end of a string by it. A string with
// a NUL inside would be cut there on reading, and its rest taken for the next field.
bool writeText(IOHandle* out, const std::string& s) {
  return out->write(s.c_str(), s.size() + 1) == static_cast<int64_t>(s.size() + 1);
}

// Returns false when the stream ends or fails before the NUL; s then holds the part read so far.
bool readText(IOHandle* in, std::string& s) {
  s.clear();
  char c;
  for (;;) {
    if (in->read(&c, 1) != 1) return false;
    if (c == '\0') return true;
    s += c;
  }
}

bool startsWith(const std::string& s, const char* p) { return s.compare(0, std::strlen(p), p) == 0; }

// Equal starts pass; a step backwards throws. Both record-adding methods call this before changing
// anything, so a refused record leaves the piece as it was.
void checkOrder(uint32_t start, uint32_t pos) {
  if (start < pos) throw std::logic_error("s >= pos");
}

}  // namespace

// ---------------------------------------------------------------- LinearIndex

uint32_t LinearIndex::processType() {
  // The environment is read once, on the first call, so later changes to it have no effect. An
  // unset variable, text that is not a number, or a value such as 3 all give type 1.
  static const uint32_t type = [] {
    const char* env = std::getenv("VCF_INDEX_TYPE");
    long v = env ? std::strtol(env, nullptr, 10) : 1;
    return (v == 1 || v == 2) ? static_cast<uint32_t>(v) : 1u;
  }();
  return type;
}

LinearIndex::LinearIndex(const Param& param) : GenomeIndex(param) {
  header.type = processType();
  initialBinWidth = param.gvcf ? 128000 : 8000;
  // With zero, the factor computed in LinearChrIndex::optimize cannot exceed 1, so partial outputs
  // keep their bin width. Joining depends on that, since adding a piece of another width throws.
  recordsPerBin = param.partial ? 0.0 : 100.0;
}

GenomeIndex* LinearIndex::clone() const {
  auto* copy = new LinearIndex(Param());
  copy->setContigs(contigs);
  // Replaces the type that the constructor took from the environment, so newContigIndex on the
  // copy creates the same class of piece as here. The pieces themselves are not copied.
  copy->header = header;
  copy->recordsPerBin = recordsPerBin;
  copy->initialBinWidth = initialBinWidth;
  if (header.type == 1) {
    // Pieces made for a join must match the loaded bins.
    for (const auto& kv : contigIndices) {
      if (auto* lin = dynamic_cast<const LinearChrIndex*>(kv.second)) {
        copy->initialBinWidth = lin->binWidth;
        break;
      }
    }
  }
  return copy;
}

GenomeIndex::ContigIndex* LinearIndex::newContigIndex(const char* contig) {
  if (header.type == 2) return new IntervalTreeChrIndex(contig);
  return new LinearChrIndex(contig, initialBinWidth);
}

bool LinearIndex::saveAs(const char* dataFile, const char* path, const std::string& indexFile, bool existingOnly) {
  const std::string& idx = indexFile;
  {
    // load compares these values with the data file it finds, so the file must be complete before
    // saveAs runs. kUnknown turns the matching check off.
    std::unique_ptr<IOHandle> q(IOHandle::open(dataFile, "q"));
    int64_t size = q ? q->size() : -1;
    int64_t time = q ? q->mtime() : -1;
    header.fileSize = size >= 0 ? static_cast<uint64_t>(size) : kUnknown;
    header.fileTime = time >= 0 ? static_cast<uint64_t>(time) * 1000 : kUnknown;
  }
  header.path = path;
  header.flags = 0;
  header.version = 3;
  auto& props = header.properties;
  // Contig entries from an earlier load or save go first, or each contig would be listed twice.
  // Other properties stay, in their order.
  props.erase(std::remove_if(props.begin(), props.end(), [](const auto& p) { return startsWith(p.first, "DICT:"); }),
              props.end());
  for (const Contig& c : contigs) {
    char len[16];
    std::snprintf(len, sizeof len, "%u", static_cast<uint32_t>(c.length));
    props.emplace_back(std::string("DICT:") + c.name, len);
  }
  // Has to happen before the pieces are written, since it can change both the width and the number
  // of bins.
  for (auto& kv : contigIndices)
    if (kv.second) static_cast<ChrIndex*>(kv.second)->optimize(recordsPerBin);

  std::unique_ptr<IOHandle> out(IOHandle::open(idx.c_str(), existingOnly ? "we" : "w"));
  if (!out) {
    std::fprintf(stderr, errorFormat("Failed to create index file %s: %s\n"), idx.c_str(), std::strerror(errno));
    return false;
  }
  bool ok = writeField(out.get(), header.magic) && writeField(out.get(), header.type) &&
            writeField(out.get(), header.version) && writeText(out.get(), header.path) &&
            writeField(out.get(), header.fileSize) && writeField(out.get(), header.fileTime) &&
            writeText(out.get(), header.note) && writeField(out.get(), header.flags) &&
            writeField(out.get(), static_cast<uint32_t>(props.size()));
  for (size_t i = 0; ok && i < props.size(); ++i)
    ok = writeText(out.get(), props[i].first) && writeText(out.get(), props[i].second);
  if (!ok) {
    std::fprintf(stderr, errorFormat("Failed to save header to index file %s: %s\n"), idx.c_str(),
                 streamError(out.get()));
    out->close();
    return false;
  }
  // The number of pieces precedes them in the file, so they are collected first. They follow the
  // order of `contigs`, and a contig without a piece is left out.
  std::vector<ChrIndex*> listed;
  for (const Contig& c : contigs) {
    auto found = contigIndices.find(c.name);
    if (found != contigIndices.end() && found->second) listed.push_back(static_cast<ChrIndex*>(found->second));
  }
  ok = writeField(out.get(), static_cast<uint32_t>(listed.size()));
  for (size_t i = 0; ok && i < listed.size(); ++i) ok = listed[i]->save(out.get());
  if (!ok) {
    std::fprintf(stderr, errorFormat("Failed to save indices to index file %s: %s\n"), idx.c_str(),
                 streamError(out.get()));
    out->close();
    return false;
  }
  // Closing can still report a failed write, so success is returned only after it.
  if (out->close() < 0) {
    std::fprintf(stderr, errorFormat("Failed to close file %s: %s\n"), idx.c_str(), out->error_string());
    return false;
  }
  return true;
}

bool LinearIndex::load(const char* path) {
  std::string idx = std::string(path) + ".idx";
  std::unique_ptr<IOHandle> in(IOHandle::open(idx.c_str(), "r"));
  if (!in) {
    std::fprintf(stderr, errorFormat("Failed to open index file %s: %s\n"), idx.c_str(), IOHandle::openError());
    return false;
  }
  auto headerFail = [&]() {
    std::fprintf(stderr, errorFormat("Failed to load header from index file %s: %s\n"), idx.c_str(),
                 streamError(in.get()));
    in->close();
    return false;
  };
  Header h;
  // Properties already held are kept, and those read from the file are appended to them.
  h.properties = header.properties;
  if (!readField(in.get(), h.magic) || !readField(in.get(), h.type)) {
    if (h.magic != kMagic) {
      std::fprintf(stderr, errorFormat("File %s is not an index file\n"), idx.c_str());
      in->close();
      return false;
    }
    return headerFail();
  }
  if (h.magic != kMagic || (h.type != 1 && h.type != 2)) {
    std::fprintf(stderr, errorFormat("File %s is not an index file\n"), idx.c_str());
    in->close();
    return false;
  }
  if (!readField(in.get(), h.version) || !readText(in.get(), h.path) || !readField(in.get(), h.fileSize) ||
      !readField(in.get(), h.fileTime) || !readText(in.get(), h.note) || !readField(in.get(), h.flags))
    return headerFail();
  if (h.version > 2) {
    uint32_t n;
    if (!readField(in.get(), n)) return headerFail();
    for (uint32_t i = 0; i < n; ++i) {
      std::string k, v;
      if (!readText(in.get(), k) || !readText(in.get(), v)) return headerFail();
      h.properties.emplace_back(std::move(k), std::move(v));
    }
  } else if (h.flags & 0x8000) {
    // Up to version 2 the contigs are stored as name and binary length, and only if flag 0x8000 is
    // set. They are converted to the newer form, so chr1 with length 1000 becomes "DICT:chr1" with
    // "1000", and the flag is cleared because that list no longer exists in the header.
    uint32_t n;
    if (!readField(in.get(), n)) return headerFail();
    for (uint32_t i = 0; i < n; ++i) {
      std::string name;
      int32_t length;
      if (!readText(in.get(), name) || !readField(in.get(), length)) return headerFail();
      char len[16];
      std::snprintf(len, sizeof len, "%d", length);
      h.properties.emplace_back("DICT:" + name, len);
    }
    h.flags &= ~0x8000u;
  }
  h.version = 3;
  {
    std::unique_ptr<IOHandle> q(IOHandle::open(path, "q"));
    if (q) {
      int64_t size = q->size();
      int64_t time = q->mtime();
      if (size >= 0 && h.fileSize != kUnknown && static_cast<uint64_t>(size) != h.fileSize) {
        // An index records the size of the file it was made from: another size means
        // another file (or this one before it changed), whatever its records say.
        std::fprintf(stderr,
                     errorFormat("The index file %s does not belong to the data file %s: it was made from a file of "
                                 "%llu bytes, this one has %lld; remove it and index the file again\n"),
                     idx.c_str(), path, static_cast<unsigned long long>(h.fileSize), static_cast<long long>(size));
        in->close();
        return false;
      }
      // A later time alone does not reject the index, unlike another size. The time is scaled by
      // 1000 as in saveAs, and an equal time passes without a warning.
      if (time >= 0 && h.fileTime != kUnknown && static_cast<uint64_t>(time) * 1000 > h.fileTime)
        std::fprintf(stderr, "Warning: outdated index file %s\n", idx.c_str());
    }
  }
  // Until here only `h` was filled, so a failure above leaves the object's header unchanged. After
  // a failure below, the new header and the pieces read so far remain.
  header = h;
  for (const auto& p : header.properties)
    if (startsWith(p.first, "DICT:")) listContig(p.first.substr(5));
  auto indicesFail = [&](const char* why) {
    std::fprintf(stderr, errorFormat("Failed to load indices from index file %s: %s\n"), idx.c_str(), why);
    in->close();
    return false;
  };
  uint32_t n;
  if (!readField(in.get(), n)) return indicesFail(streamError(in.get()));
  recordCount = 0;
  for (uint32_t i = 0; i < n; ++i) {
    std::unique_ptr<ChrIndex> piece;
    if (header.type == 2)
      piece.reset(new IntervalTreeChrIndex(nullptr));
    else
      piece.reset(new LinearChrIndex(nullptr, initialBinWidth));
    std::string why;
    // An empty `why` means that the stream failed, so the text comes from the handle; otherwise
    // the piece itself has described the bad content.
    if (!piece->load(in.get(), why)) return indicesFail(why.empty() ? streamError(in.get()) : why.c_str());
    // Tested while the unique_ptr still owns the piece, so a duplicate is freed on return.
    if (hasPiece(piece->name)) {
      std::string msg = "duplicate contig " + piece->name;
      return indicesFail(msg.c_str());
    }
    addContigIndex(piece.release());
  }
  in->close();
  return true;
}

// ---------------------------------------------------------------- LinearChrIndex

void LinearChrIndex::add(uint32_t start, uint32_t end, off_t offset) {
  checkOrder(start, pos);
  longestFeature = std::max(longestFeature, static_cast<int32_t>(end - start));
  int64_t b = start / binWidth;
  size_t wanted;
  if (bins.empty()) {
    firstBin = static_cast<int32_t>(b);
    wanted = 1;
  } else {
    wanted = static_cast<size_t>(b - firstBin + 1);
  }
  // New bins take the old endOffset, which is where this record begins, so this must precede the
  // update below. With width 8000, a first record at 17000 opens bin 2; a next one at 41000 falls
  // in bin 5, and bins 3, 4 and 5 all get its starting offset.
  bins.resize(wanted, endOffset);
  endOffset = offset;
  pos = start;
  ++count;
}

bool LinearChrIndex::query(uint32_t start, uint32_t end, std::vector<Chunk>& chunks) const {
  // A record that starts before the range may still reach into it, but by no more than the longest
  // record's length. With start 50000, longest 12000 and width 8000, the search begins at 38000,
  // in bin 4.
  uint32_t longest = static_cast<uint32_t>(std::max(longestFeature, 0));
  uint32_t lo = start > longest ? start - longest : 0;
  int64_t i = static_cast<int64_t>(lo / binWidth) - firstBin;
  int64_t n = static_cast<int64_t>(bins.size());
  if (i >= n) return false;
  i = std::max<int64_t>(i, 0);
  // The chunk runs to the last entry whatever `end` is, so it can contain records behind the
  // range.
  chunks.push_back(Chunk{bins[static_cast<size_t>(i)], bins.back()});
  return true;
}

void LinearChrIndex::optimize(double recordsPerBin) {
  if (bins.size() < 2 || binWidth == kMaxBinWidth) return;
  double span = static_cast<double>(bins.back() - bins.front());
  off_t largest = 0;
  for (size_t i = 1; i < bins.size(); ++i) largest = std::max(largest, bins[i] - bins[i - 1]);
  // The average record size times recordsPerBin gives the wanted bytes per bin; dividing by the
  // fullest bin tells how many bins can be merged. With 100 per bin, a span of 1000000 bytes,
  // 10000 records and a largest bin of 2000 bytes, the factor is 5.
  double factor = std::floor(recordsPerBin * span / (static_cast<double>(largest) * count));
  if (!(factor > 1)) return;  // also NaN and infinity from an empty piece
  // Keep the widened width inside 32 bits.
  double limit = std::floor(static_cast<double>(std::numeric_limits<int32_t>::max()) / binWidth);
  int64_t k = static_cast<int64_t>(std::min(factor, limit));
  if (k <= 1) return;
  int64_t n = static_cast<int64_t>(bins.size());
  // Rounds up the number of old bins, counted from bin 0 and without the closing entry, divided by
  // k. With 8 entries, firstBin 3 and k 4, that is 10 old bins and m = 13 / 4 = 3; the new bins
  // take entries 0, 1 and 5, and the closing entry is appended.
  int64_t m = (n + firstBin - 2 + k) / k;
  std::vector<off_t> widened(static_cast<size_t>(m + 1));
  for (int64_t j = 0; j < m; ++j) widened[static_cast<size_t>(j)] = bins[static_cast<size_t>(std::max<int64_t>(j * k - firstBin, 0))];
  widened[static_cast<size_t>(m)] = bins.back();
  bins.swap(widened);
  firstBin = 0;
  binWidth = static_cast<uint32_t>(k * binWidth);
}

void LinearChrIndex::add(const ContigIndex& other, const BlockMap& map) {
  const auto& piece = dynamic_cast<const LinearChrIndex&>(other);
  // An empty piece adopts the width of the first one joined to it; from then on the widths must
  // agree.
  if (count == 0) binWidth = piece.binWidth;
  if (binWidth != piece.binWidth) throw std::logic_error("binWidth == ci.binWidth");
  // Moves the start of the piece to the current end, so it must be computed before endOffset
  // changes.
  const off_t shift = endOffset - piece.startOffset;
  count += piece.count;
  longestFeature = std::max(longestFeature, piece.longestFeature);
  // A bin that both sides share keeps its earlier offset from this side. If bins 0 to 4 exist and
  // the piece has entries for 4 to 7, i is 5 and last is 7: bins 5 and 6 are copied, and the
  // piece's last entry, its end, is not.
  int64_t i = firstBin + static_cast<int64_t>(bins.size());
  int64_t last = piece.firstBin + static_cast<int64_t>(piece.bins.size()) - 1;
  if (i < last) {
    bins.resize(static_cast<size_t>(last - firstBin));
    for (int64_t b = i; b < last; ++b) {
      // Bins in a gap before the piece's first bin point to the piece's first entry.
      off_t src = piece.bins[static_cast<size_t>(std::max<int64_t>(b - piece.firstBin, 0))];
      bins[static_cast<size_t>(b - firstBin)] = translateOffset(map, src, shift);
    }
  }
  endOffset = translateOffset(map, piece.endOffset, shift);
}

void LinearChrIndex::trim(int n, off_t offset) {
  count -= n;
  // Bins that began in the removed bytes now begin at the new start. Offsets do not decrease, so
  // the loop can stop at the first one that is far enough.
  for (off_t& b : bins) {
    if (b >= offset) break;
    b = offset;
  }
  startOffset = offset;
}

bool LinearChrIndex::save(IOHandle* out) const {
  // Offsets are stored from bin 0; bins before firstBin start where the piece does.
  int64_t nBins = bins.empty() ? 0 : firstBin + static_cast<int64_t>(bins.size()) - 1;
  bool ok = writeText(out, name) && writeField(out, binWidth) && writeField(out, static_cast<uint32_t>(nBins)) &&
            writeField(out, longestFeature) && writeField(out, static_cast<uint32_t>(0)) &&
            writeField(out, count);
  for (int64_t i = 0; ok && i < nBins; ++i)
    ok = writeField(out, static_cast<int64_t>(bins[static_cast<size_t>(std::max<int64_t>(i - firstBin, 0))]));
  if (ok) ok = writeField(out, static_cast<int64_t>(bins.empty() ? endOffset : bins.back()));
  return ok;
}

bool LinearChrIndex::load(IOHandle* in, std::string& error) {
  int32_t nBins, reserved;
  if (!readText(in, name) || !readField(in, binWidth) || !readField(in, nBins) || !readField(in, longestFeature) ||
      !readField(in, reserved) || !readField(in, count))
    return false;
  // A zero width would make query divide by zero.
  if (nBins < 0 || binWidth == 0 || count < 0) {
    error = "invalid record of contig " + name;
    return false;
  }
  firstBin = 0;
  // Grown as the values arrive: a damaged count must not allocate beyond the file.
  bins.clear();
  for (int64_t i = 0; i <= nBins; ++i) {
    int64_t v;
    if (!readField(in, v)) return false;
    bins.push_back(static_cast<off_t>(v));
  }
  // query uses a bin's offset and the last entry as begin and end of a chunk, so a decrease could
  // produce a reversed chunk.
  for (size_t i = 1; i < bins.size(); ++i) {
    if (bins[i] < bins[i - 1]) {
      error = "decreasing offsets in contig " + name;
      return false;
    }
  }
  startOffset = bins.front();
  endOffset = bins.back();
  return true;
}

// ---------------------------------------------------------------- IntervalTreeChrIndex

IntervalTreeChrIndex::~IntervalTreeChrIndex() {
  // The tree is intrusive and does not free its nodes; insert allocates them, so they are deleted
  // here and in trim.
  groups.clear_and_dispose([](IndexInterval* g) { delete g; });
}

void IntervalTreeChrIndex::insert(const IndexInterval& group) {
  auto* copy = new IndexInterval;
  copy->start = group.start;
  copy->end = group.end;
  // Covers this node only. Until updateMaxEnd has run, the value ignores the children, and query
  // must not prune by it.
  copy->maxEnd = group.end;
  copy->count = group.count;
  copy->chunk = group.chunk;
  groups.insert_equal(*copy);
}

void IntervalTreeChrIndex::updateMaxEnd() {
  using NT = Tree::node_traits;
  using VT = Tree::value_traits;
  struct Walk {
    static uint32_t visit(NT::node_ptr n) {
      if (!n) return 0;
      IndexInterval* v = VT::to_value_ptr(n);
      // Children are visited first, so each node gets the largest end in its whole subtree. The
      // recomputation covers the whole tree because inserting and erasing rearrange nodes.
      v->maxEnd = std::max({v->end, visit(NT::get_left(n)), visit(NT::get_right(n))});
      return v->maxEnd;
    }
  };
  if (groups.empty()) return;
  Walk::visit(groups.root().pointed_node());
}

void IntervalTreeChrIndex::setStart(off_t offset) {
  startOffset = endOffset = offset;
  // The first group begins at this offset, so setStart has to come before the first record is
  // added.
  pendingGroup.chunk = Chunk{offset, offset};
  pendingGroup.count = 0;
}

void IntervalTreeChrIndex::add(uint32_t start, uint32_t end, off_t offset) {
  checkOrder(start, pos);
  ++count;
  endOffset = offset;
  pos = start;
  // The group's end is the largest end of its records: with the last record's end a
  // long record earlier in the group would be missed by queries past that end.
  if (pendingGroup.count == 0) {
    pendingGroup.start = start;
    pendingGroup.end = end;
  } else {
    pendingGroup.end = std::max(pendingGroup.end, end);
  }
  pendingGroup.chunk.end = offset;
  // A full group goes into the tree, and the next begins at the byte where it ended, so
  // consecutive chunks leave no gap.
  if (++pendingGroup.count == kGroupSize) {
    insert(pendingGroup);
    pendingGroup.count = 0;
    pendingGroup.chunk.begin = pendingGroup.chunk.end;
  }
}

void IntervalTreeChrIndex::finish() {
  insert(pendingGroup);
  pendingGroup.count = 0;
  pendingGroup.chunk.begin = pendingGroup.chunk.end;
  // Needed before any query, since the groups inserted so far carry only their own ends.
  updateMaxEnd();
}

bool IntervalTreeChrIndex::query(uint32_t start, uint32_t end, std::vector<Chunk>& chunks) const {
  using NT = Tree::node_traits;
  using VT = Tree::value_traits;
  std::vector<Chunk> found;
  struct Walk {
    uint32_t start, end;
    std::vector<Chunk>& out;
    bool stopped = false;
    void visit(NT::const_node_ptr n) {
      if (!n || stopped) return;
      const IndexInterval* v = VT::to_value_ptr(n);
      // Ends are exclusive: for a query from 100, a subtree whose largest end is 100 has nothing
      // to offer.
      if (v->maxEnd <= start) return;
      visit(NT::get_left(n));
      if (stopped) return;
      // The walk goes in order of start, so every group after this one also starts at or behind
      // `end`. The flag ends the callers' visits as well.
      if (v->start >= end) {
        stopped = true;
        return;
      }
      if (v->end > start) out.push_back(v->chunk);
      visit(NT::get_right(n));
    }
  };
  if (groups.empty()) return false;
  Walk walk{start, end, found};
  walk.visit(groups.root().pointed_node());
  if (found.empty()) return false;
  // Merged separately, so chunks that the caller already had in the vector are left alone.
  mergeChunks(found, 0);
  chunks.insert(chunks.end(), found.begin(), found.end());
  return true;
}

void IntervalTreeChrIndex::add(const ContigIndex& other, const BlockMap& map) {
  const auto& piece = dynamic_cast<const IntervalTreeChrIndex&>(other);
  if (piece.count <= 0) return;
  const off_t shift = endOffset - piece.startOffset;
  count += piece.count;
  endOffset = translateOffset(map, piece.endOffset, shift);
  // Groups are taken over whole rather than refilled to kGroupSize. Their maxEnd values need a
  // later updateMaxEnd.
  for (const IndexInterval& g : piece.groups) {
    pendingGroup.start = g.start;
    pendingGroup.end = g.end;
    pendingGroup.count = g.count;
    pendingGroup.chunk = Chunk{translateOffset(map, g.chunk.begin, shift), translateOffset(map, g.chunk.end, shift)};
    insert(pendingGroup);
  }
}

void IntervalTreeChrIndex::trim(int n, off_t offset) {
  count -= n;
  // Groups wholly before the offset are dropped, and one that straddles it is cut: at offset 500,
  // bytes 0 to 400 go and 400 to 900 become 500 to 900. Only the chunk changes, not the start, so
  // the tree order holds.
  for (auto it = groups.begin(); it != groups.end() && it->chunk.begin < offset;) {
    if (it->chunk.end > offset) {
      it->chunk.begin = offset;
      ++it;
    } else {
      it = groups.erase_and_dispose(it, [](IndexInterval* g) { delete g; });
    }
  }
  startOffset = offset;
  // An erased group may have supplied the largest end of its ancestors.
  updateMaxEnd();
}

bool IntervalTreeChrIndex::save(IOHandle* out) const {
  bool ok = writeText(out, name) && writeField(out, static_cast<int32_t>(groups.size()));
  for (auto it = groups.begin(); ok && it != groups.end(); ++it) {
    // The start is stored one-based and the end unchanged, so the half-open span 99 to 200 is
    // written as 100 and 200; load subtracts the one again.
    ok = writeField(out, static_cast<int32_t>(it->start + 1)) && writeField(out, static_cast<int32_t>(it->end)) &&
         writeField(out, static_cast<int64_t>(it->chunk.begin)) &&
         writeField(out, static_cast<int32_t>(it->chunk.end - it->chunk.begin));
  }
  return ok;
}

bool IntervalTreeChrIndex::load(IOHandle* in, std::string& error) {
  int32_t n;
  if (!readText(in, name) || !readField(in, n)) return false;
  if (n < 0) {
    error = "invalid record of contig " + name;
    return false;
  }
  startOffset = std::numeric_limits<int64_t>::max();
  endOffset = 0;
  for (int32_t i = 0; i < n; ++i) {
    int32_t start1, end, size;
    int64_t begin;
    if (!readField(in, start1) || !readField(in, end) || !readField(in, begin) || !readField(in, size)) return false;
    if (size < 0 || begin < 0) {
      error = "invalid group in contig " + name;
      return false;
    }
    IndexInterval g;
    g.start = static_cast<uint32_t>(start1) - 1u;  // unsigned: a damaged start of INT_MIN must not overflow
    g.end = static_cast<uint32_t>(end);
    g.count = 0;
    g.chunk = Chunk{begin, begin + size};
    insert(g);
    startOffset = std::min<off_t>(startOffset, g.chunk.begin);
    endOffset = std::max<off_t>(endOffset, g.chunk.end);
  }
  updateMaxEnd();
  // The file holds no record numbers, so this counts groups. Zero still means empty, which is what
  // joining tests.
  count = n;
  return true;
}

}  // namespace galvorin
