/*
 * Loads, builds, saves and searches the BAI index of a BAM file, which maps stretches of a contig
 * to ranges of virtual offsets. Two per-contig tables carry everything: bins with their chunks,
 * and a linear table with the lowest offset for each window. load fills them from disk through
 * readFrom, or has the registered builder scan the BAM file and then saves the result. query
 * combines both tables into sorted, merged chunks. The pseudo-bin lives among the ordinary bins
 * but holds a range and read counts, so code that walks bins has to treat it apart.
 */
#include "readdata/bam/bam_index.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <strings.h>

#include "base/error_catalog.h"
#include "base/run_files.h"
#include "readdata/bam/bam_handle.h"
#include "readdata/stream/index_guard.h"
#include "readdata/stream/io_handle.h"

namespace galvorin {
namespace {

constexpr uint8_t kMagic[4] = {'B', 'A', 'I', 1};

// Shared by the whole process and null until setScanBuilder is called. Until then buildAndSave
// throws, while loading an existing index works without it.
std::atomic<BamIndex::ScanBuilder> scanBuilder{nullptr};

// The variable is looked up once per flag and its mere presence counts, whatever its value.
// call_once makes concurrent first callers wait until value is written, so reading it afterwards
// needs no lock. Changing the environment later has no effect.
bool envOnce(const char* name, std::once_flag& once, bool& value) {
  std::call_once(once, [&] { value = std::getenv(name) != nullptr; });
  return value;
}

bool cramIndexPrint() {
  static std::once_flag once;
  static bool v;
  return envOnce("cram_index_print", once, v);
}

bool compareAll() {
  static std::once_flag once;
  static bool v;
  return envOnce("bam_index_cmp_print_all", once, v);
}

// The size must exceed 4, so a file named just ".bam" does not match and load never derives a name
// from an empty stem. Case is ignored: "x.BAM" matches.
bool endsWithBam(const std::string& p) {
  return p.size() > 4 && strcasecmp(p.c_str() + p.size() - 4, ".bam") == 0;
}

// Reads a BAI file through an IOHandle, failing with the offset reached. Counts read
// from the file are checked against what is left of it before anything is allocated.
class IndexReader {
 public:
  // A stream that cannot tell its size counts as endless. The check in count then lets every
  // non-negative count through, and truncation shows up as a short read instead.
  IndexReader(IOHandle* in, const std::string& file) : in_(in), file_(file) {
    int64_t s = in->size();
    size_ = s >= 0 ? s : INT64_MAX;
  }

  [[noreturn]] void corrupt() const {
    throw std::runtime_error(formatError("Failed to read index file %s, corrupted/truncated file at offset %ld\n",
                                         file_.c_str(), static_cast<long>(offset_)));
  }

  // Exactly n bytes or the corruption error; false only when allowShort and 0..n-1
  // bytes came.
  bool read(void* dst, size_t n, bool allowShort = false) {
    // A stream may hand over fewer bytes than asked, hence the loop. End of file and a read error
    // both end it, and offset_ moves by what did arrive, so the error message names the place
    // where the data stopped.
    size_t got = 0;
    while (got < n) {
      int64_t r = in_->read(static_cast<char*>(dst) + got, n - got);
      if (r <= 0) break;
      got += static_cast<size_t>(r);
    }
    offset_ += static_cast<int64_t>(got);
    if (got == n) return true;
    if (allowShort) return false;
    corrupt();
  }

  // Meant for plain integer types, since the bytes are copied straight into the object. A short
  // read throws, so v is never returned half filled.
  template <typename T>
  T value() {
    T v;
    read(&v, sizeof v);
    return v;
  }

  // A count of items of `itemSize` bytes each that must still fit in the file.
  size_t count(size_t itemSize) {
    // With 4900 bytes left, a count of 1000 items of 16 bytes needs 16000 and is refused here,
    // before a caller resizes a vector to it. The product is taken in 64 bits so that a large
    // count cannot wrap.
    int32_t c = value<int32_t>();
    if (c < 0) {
      // Steps back over the count just read, so the message points at the bad field and not past
      // it.
      offset_ -= 4;
      corrupt();
    }
    if (static_cast<uint64_t>(c) * itemSize > static_cast<uint64_t>(size_ - offset_)) {
      offset_ = size_;  // reading on would run into the end of the file
      corrupt();
    }
    return static_cast<size_t>(c);
  }

  int64_t offset() const { return offset_; }

 private:
  IOHandle* in_;
  std::string file_;
  int64_t size_ = 0;
  int64_t offset_ = 0;
};

// Collects the file in memory so that one checked write (and a checked close) decides
// success.
struct ByteSink {
  std::vector<uint8_t> bytes;
  // Appends the object's own bytes, so the type named in the call fixes the width in the file:
  // put<int32_t> adds 4 bytes, put<uint64_t> adds 8.
  template <typename T>
  void put(T v) {
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    bytes.insert(bytes.end(), p, p + sizeof v);
  }
};

}  // namespace

// Text that does not start with a number gives mode 0. load reads the mode so: 0 throws when no
// index is found, 2 or more rebuilds without looking for one, and other values build one only when
// it is missing.
BamIndexBase::BamIndexBase(const std::string& p, const std::string& m) : path(p) {
  mode = static_cast<int32_t>(std::strtol(m.c_str(), nullptr, 10));
}

BamIndexBase::~BamIndexBase() = default;

// Drops whatever both tables held; every contig starts out empty. n and the two tables must keep
// the same length, as most loops here run to n and index both.
void BamIndexBase::resize(int32_t contigs) {
  n = contigs;
  bins.assign(static_cast<size_t>(contigs));
  linear.assign(static_cast<size_t>(contigs));
}

BamIndex::BamIndex(const std::string& p, const std::string& m) : BamIndexBase(p, m) {}

void BamIndex::setScanBuilder(ScanBuilder builder) { scanBuilder.store(builder); }

// Ends a build. Status -2 means a read lay beyond what the index can address: that is reported but
// not thrown, and no file is written. Here path is the index to write, whereas load uses path for
// the BAM file.
void BamIndex::finish() {
  if (status == -2) {
    std::fprintf(stderr, "Read alignments are out of range for bam index. Skip generating %s\n", path.c_str());
    return;
  }
  if (saveOnFinish && status == 0) save(path);
}

// Chunks already in the result stay and are merged with the new ones; clear it first for a fresh
// query.
int BamIndex::query(int32_t tid, uint32_t beg, uint32_t end, BamIndexBase::IndexQueryResult* result) {
  return query(tid, beg, end, result->chunks);
}

// Scans the BAM file named by path and writes the index to file, so path has to be set before the
// call, as load does.
void BamIndex::buildAndSave(const std::string& file) {
  ScanBuilder b = scanBuilder.load();
  if (!b)
    throw std::runtime_error(formatError("Failed to build index file %s: building indexes is not available\n", file.c_str()));
  b(*this, path);
  save(file);
}

// For x.bam the names tried are x.bam.bai, then x.bai. A forced rebuild (mode 2 or more) writes
// x.bam.bai, but a build because both are missing writes the last name tried, x.bai. The member
// file is set last, so it names an index only once that was read or written in full.
int BamIndex::load(const std::string& bamPath) {
  path = bamPath;
  std::string candidate = bamPath + ".bai";
  if (mode >= 2) {
    buildAndSave(candidate);
    file = candidate;
    return 0;
  }
  const std::string first = candidate;
  std::unique_ptr<IOHandle> in(IOHandle::open(candidate.c_str(), "r"));
  // Kept at once, because the second open may overwrite errno while the message below speaks of
  // the first name.
  const int firstErrno = errno;
  if (!in && endsWithBam(bamPath)) {
    candidate = bamPath.substr(0, bamPath.size() - 4) + ".bai";
    in.reset(IOHandle::open(candidate.c_str(), "r"));
  }
  if (!in) {
    // The first candidate is the name samtools gives an index, so the one to name.
    if (mode == 0) {
      // A CSI index beside the file is not read: said, lest it be taken for lost.
      const std::string csi = bamPath + ".csi";
      struct stat st;
      const bool hasCsi = !isRemotePath(bamPath) && ::stat(csi.c_str(), &st) == 0;
      // The joined CSI text is a temporary that lives until the end of this full expression, so
      // its c_str() stays valid while formatError runs.
      throw std::invalid_argument(formatError(
          "Failed to load index file %s, %s%s; create it with: samtools index %s\n", first.c_str(),
          std::strerror(firstErrno),
          hasCsi ? ("; the index " + csi + " beside it is a CSI index, which is not read (BAI indexes only)").c_str()
                 : "",
          bamPath.c_str()));
    }
    std::fprintf(stderr, "Fail to load index file %s. Build the index file automatically\n", candidate.c_str());
    buildAndSave(candidate);
    file = candidate;
    return 0;
  }
  readFrom(in.get(), candidate);
  file = candidate;
  in->close();
  return 0;
}

// Replaces the tables with the file's content, in the order save writes it. If it throws midway
// the object is left partly filled and should not be queried.
void BamIndex::readFrom(IOHandle* in, const std::string& file) {
  IndexReader r(in, file);
  uint8_t magic[4];
  r.read(magic, 4);
  if (std::memcmp(magic, kMagic, 4) != 0)
    throw std::invalid_argument(formatError("Incorrect bam index file format for file %s\n", file.c_str()));
  // Each contig takes at least its two counts (8 bytes).
  resize(static_cast<int32_t>(r.count(8)));
  for (int32_t t = 0; t < n; ++t) {
    const size_t nBin = r.count(8);  // bin number + chunk count
    for (size_t b = 0; b < nBin; ++b) {
      uint32_t bin = r.value<uint32_t>();
      // Makes the bin's entry even if it has no chunks, so other methods must expect empty chunk
      // lists. A bin number that comes twice keeps the later list.
      auto& chunks = bins.make(static_cast<size_t>(t))[static_cast<int32_t>(bin)];
      const size_t nChunk = r.count(16);
      chunks.resize(nChunk);
      for (size_t c = 0; c < nChunk; ++c) {
        chunks[c].first = r.value<uint64_t>();
        chunks[c].second = r.value<uint64_t>();
      }
    }
    const size_t nIntv = r.count(8);
    // A contig without windows gets no table of its own; query and recordStretches handle an empty
    // one.
    if (nIntv) {
      std::vector<uint64_t>& windows = linear.make(static_cast<size_t>(t));
      windows.resize(nIntv);
      r.read(windows.data(), nIntv * 8);
    }
  }
  // The closing count of reads without coordinates is optional in the format. If it is absent or
  // cut short, the bytes that did arrive are dropped and the count is 0.
  uint64_t noCoor = 0;
  n_no_coor = r.read(&noCoor, 8, true) ? noCoor : 0;
}

void BamIndex::save(const std::string& file) const {
  ByteSink out;
  out.bytes.insert(out.bytes.end(), kMagic, kMagic + 4);
  out.put<int32_t>(n);
  for (int32_t t = 0; t < n; ++t) {
    out.put<int32_t>(static_cast<int32_t>(bins[t].size()));
    for (const auto& [bin, chunks] : bins[t]) {
      out.put<uint32_t>(static_cast<uint32_t>(bin));
      out.put<int32_t>(static_cast<int32_t>(chunks.size()));
      for (const auto& c : chunks) {
        out.put<uint64_t>(c.first);
        out.put<uint64_t>(c.second);
      }
    }
    out.put<int32_t>(static_cast<int32_t>(linear[t].size()));
    for (uint64_t v : linear[t]) out.put<uint64_t>(v);
  }
  // Written even when 0, so a saved index always ends with this field.
  out.put<uint64_t>(n_no_coor);

  FILE* f = openWriteStream(file, "w");
  if (!f) throw std::invalid_argument(formatError("Failed to create index file %s, %s", file.c_str(), std::strerror(errno)));
  bool ok = std::fwrite(out.bytes.data(), 1, out.bytes.size(), f) == out.bytes.size();
  int err = ok ? 0 : errno;
  // Buffered data may fail to reach the disk only now, so success needs the write, the flush and
  // the close. The errno of the first failure is kept, since later calls may change it.
  if (ok && std::fflush(f) != 0) {
    ok = false;
    err = errno;
  }
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    // A partial index must not be mistaken for a good one later.
    struct stat st;
    // Only a regular file is removed; a pipe or device given as output stays in place.
    if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(file.c_str());
    throw std::runtime_error(formatError("Failed to write to index file %s, %s", file.c_str(), std::strerror(err)));
  }
}

// Appends the chunks that may hold records overlapping [beg, end). Returns 1 for a negative contig
// or a reversed range. An empty range or a contig past the index's last returns 0 and adds
// nothing. The chunks may also cover records outside the region, so the reader still has to
// filter.
int BamIndex::query(int32_t tid, uint32_t beg, uint32_t end, std::vector<Chunk>& chunks) const {
  if (tid < 0 || end < beg) return 1;
  // A linear index may end before the contig's last bins do (the format asks no more of
  // it than the windows some writer filled): past its end the last entry is the minimum,
  // and the bins alone say where records lie.
  if (tid < n && end > beg) {
    const auto& map = bins[tid];
    const auto& lin = linear[tid];
    uint64_t minOffset = 0;
    if (!lin.empty()) {
      const size_t m = lin.size();
      const size_t w = beg >> kLinearShift;
      minOffset = w < m ? lin[w] : lin[m - 1];
      // Zero marks a window with no offset stored. The nearest filled window before it still gives
      // a lower bound, because offsets rise with position in a sorted file. If none is filled,
      // minOffset stays 0 and nothing is trimmed.
      if (minOffset == 0) {
        for (size_t j = std::min(w, m); j-- > 0;) {
          if (lin[j]) {
            minOffset = lin[j];
            break;
          }
        }
      }
    }
    // The last base of the region, inclusive: shifting end itself would name one bin too many
    // whenever end falls on a bin border.
    const uint32_t e = std::min(end, kMaxPosition) - 1;
    auto addChunks = [&](const std::vector<Chunk>& binChunks) {
      // No record overlapping the region lies before minOffset: a chunk of a large bin
      // that starts earlier is read from there on, not over records passed over.
      for (const auto& c : binChunks)
        if (c.second >= minOffset) chunks.push_back({std::max(c.first, minOffset), c.second});
    };
    // First bin number and log2 of the bin width for the five levels below bin 0. Position 100000
    // lies in bin 4681 + (100000 >> 14) = 4687 at the finest level and in 585 + 0 at the next.
    static constexpr struct { int offset, shift; } kLevels[] = {{1, 26}, {9, 23}, {73, 20}, {585, 17}, {4681, 14}};
    size_t candidates = 1;
    // Counts the bins the region could touch. For [100000, 200000) that is bin 0, one bin in each
    // of the three widest levels, two of the next (585 and 586) and seven of the finest (4687 to
    // 4693), 13 in all.
    for (const auto& l : kLevels) candidates += (e >> l.shift) - (beg >> l.shift) + 1;
    if (map.size() < candidates) {
      // A region reaching far (a contig's last range reaches on to its records placed
      // past the end) names tens of thousands of bins, a contig's index far fewer: the
      // index's own bins are tested then, so a read-less contig costs nothing.
      for (const auto& [bin, binChunks] : map) {
        if (bin == 0) {
          addChunks(binChunks);
          continue;
        }
        // Finds the level whose number range holds the bin, then compares it with the region's
        // bins there. Numbers past kMaxBin fit no level and add nothing.
        for (size_t l = 0; l < std::size(kLevels); ++l) {
          const int next = l + 1 < std::size(kLevels) ? kLevels[l + 1].offset : kMaxBin + 1;
          if (bin < kLevels[l].offset || bin >= next) continue;
          const int64_t first = kLevels[l].offset + (beg >> kLevels[l].shift);
          const int64_t last = kLevels[l].offset + (e >> kLevels[l].shift);
          if (bin >= first && bin <= last) addChunks(binChunks);
          break;
        }
      }
    } else {
      auto addBin = [&](int32_t bin) {
        auto it = map.find(bin);
        if (it != map.end()) addChunks(it->second);
      };
      addBin(0);
      for (const auto& l : kLevels)
        for (uint32_t b = l.offset + (beg >> l.shift); b <= l.offset + (e >> l.shift); ++b)
          addBin(static_cast<int32_t>(b));
    }
  }
  // Merges overlapping and touching chunks so that no record is read twice. Sorted by start,
  // (10,50) (20,30) (40,90) (100,120) becomes (10,90) (100,120): the second is contained, the
  // third extends the first, the fourth starts a new one.
  if (!chunks.empty()) {
    std::sort(chunks.begin(), chunks.end());
    size_t k = 0;
    for (size_t i = 1; i < chunks.size(); ++i) {
      if (chunks[i].second <= chunks[k].second) continue;  // contained in the kept one
      if (chunks[i].first <= chunks[k].second) chunks[k].second = chunks[i].second;
      else chunks[++k] = chunks[i];
    }
    chunks.resize(k + 1);
  }
  return 0;
}

// Looks at the last contig that has bins. With flag 0 it gives the end of that contig's data, from
// the pseudo-bin if there is one (second is true), else the largest chunk end (second is false).
// With another flag it gives the largest start among the bins' last chunks, a place before the end
// from which to read on. If no contig has bins the offset is UINT64_MAX.
std::pair<uint64_t, bool> BamIndex::unmappedOffset(int flag) const {
  for (int32_t t = n - 1; t >= 0; --t) {
    const auto& map = bins[t];
    if (map.empty()) continue;
    auto pseudo = map.find(kPseudoBin);
    if (flag == 0 && pseudo != map.end() && !pseudo->second.empty()) return {pseudo->second[0].second, true};
    uint64_t best = 0;
    for (const auto& [bin, chunks] : map) {
      if (chunks.empty()) continue;
      // The pseudo-bin's second pair holds read counts, not offsets, so it must not enter this
      // maximum.
      if (flag == 0) best = std::max(best, chunks.back().second);
      else if (bin != kPseudoBin) best = std::max(best, chunks.back().first);
    }
    return {best, false};
  }
  return {UINT64_MAX, true};
}

// 1 if a real bin has chunks, 0 if none has, -1 if the index does not know the contig. The
// pseudo-bin is passed over, as it does not show where records lie.
int BamIndexBase::recordsOn(int32_t tid) const {
  if (tid < 0 || tid >= n || static_cast<size_t>(tid) >= bins.size()) return -1;
  for (const auto& bin : bins[tid])
    if (bin.first != kPseudoBin && !bin.second.empty()) return 1;
  return 0;
}

namespace {

// The span of bin b of the 6-level scheme: level l holds bins from (8^l - 1) / 7, each
// 2^(29 - 3 l) bases.
std::pair<uint32_t, uint32_t> binSpan(int32_t b, int* level) {
  // Bin 4687 passes the level starts 1, 9, 73, 585 and 4681 and ends at level 5 with first 4681.
  // Its size is 2^14, so it spans 98304 to 114688. The caller must keep b within 0 to kMaxBin.
  int l = 0;
  int32_t first = 0;
  while (l < 5 && b >= first + (1 << (3 * l))) first += 1 << (3 * l), ++l;
  const uint32_t size = 1u << (29 - 3 * l);
  *level = l;
  const uint32_t begin = static_cast<uint32_t>(b - first) * size;
  return {begin, begin + size};
}

}  // namespace

// Gives sorted, disjoint stretches where records may lie. False means the contig is not in the
// index; true with an empty list means it has no filled bins.
bool BamIndexBase::recordStretches(int32_t tid, std::vector<std::pair<uint32_t, uint32_t>>& out) const {
  out.clear();
  if (tid < 0 || tid >= n || static_cast<size_t>(tid) >= bins.size()) return false;
  // Bins of at most 2^20 bases (level 3 and finer) are kept apart from wider ones, which are used
  // only if there are no small ones: a single wide bin would cover 8 Mbases or more and blur the
  // gaps between the small ones.
  std::vector<std::pair<uint32_t, uint32_t>> small, large;
  for (const auto& bin : bins[tid]) {
    if (bin.first == kPseudoBin || bin.first < 0 || bin.first > kMaxBin || bin.second.empty()) continue;
    int level = 0;
    const auto span = binSpan(bin.first, &level);
    (level >= 3 ? small : large).push_back(span);  // the map is ordered: so are these
  }
  std::vector<std::pair<uint32_t, uint32_t>>& spans = small.empty() ? large : small;
  // Number order is not position order across levels: bin 74 starts at 1048576, yet bin 4681 after
  // it starts at 0. The merge below needs ascending starts.
  std::sort(spans.begin(), spans.end());
  // No record ends past the last window the linear index holds.
  const uint64_t last = static_cast<size_t>(tid) < linear.size() && !linear[tid].empty()
                            ? static_cast<uint64_t>(linear[tid].size()) << kLinearShift
                            : uint64_t(kMaxPosition);
  for (auto s : spans) {
    if (s.first >= last) break;
    s.second = static_cast<uint32_t>(std::min<uint64_t>(s.second, last));
    if (!out.empty() && s.first <= out.back().second)
      out.back().second = std::max(out.back().second, s.second);
    else
      out.push_back(s);
  }
  return true;
}

// The pseudo-bin's second pair holds the contig's mapped and unmapped read counts, in that order.
std::pair<uint64_t, uint64_t> BamIndex::contigCounts(int32_t tid) const {
  if (tid < 0 || tid >= n) return {0, 0};
  auto it = bins[tid].find(kPseudoBin);
  // A foreign index may carry a shorter pseudo-bin; it then counts nothing.
  if (it == bins[tid].end() || it->second.size() < 2) return {0, 0};
  return it->second[1];
}

// Contigs without a usable pseudo-bin add nothing, so for such an index the total is lower than
// the number of reads in the file.
int64_t BamIndex::readCount() const {
  uint64_t total = n_no_coor;
  for (int32_t t = 0; t < n; ++t) {
    auto c = contigCounts(t);
    total += c.first + c.second;
  }
  return static_cast<int64_t>(total);
}

// Prints nothing unless bam_index_print is set. With cram_index_print also set, virtual offsets
// are split into the block's file offset and the position within the block: 6553605 is shown as
// 100/5.
void BamIndex::print(FILE* s) const {
  if (!std::getenv("bam_index_print")) return;
  const bool blocks = cramIndexPrint();
  const char* in4 = "    ";
  const char* in8 = "        ";
  std::fprintf(s, "n = %d\n", n);
  for (int32_t i = 0; i < n; ++i) {
    std::fprintf(s, "i = %d\n", i);
    std::fprintf(s, "%simap[%d].size = %d\n", in4, i, static_cast<int>(bins[i].size()));
    for (const auto& [bin, chunks] : bins[i]) {
      std::fprintf(s, "%skey = %d value = \n", in8, bin);
      for (const auto& c : chunks) {
        if (blocks)
          std::fprintf(s, "%s%lld/%d %lld/%d\n", in8, static_cast<long long>(c.first >> 16), int(c.first & 0xffff),
                       static_cast<long long>(c.second >> 16), int(c.second & 0xffff));
        else
          std::fprintf(s, "%s%lld %lld\n", in8, static_cast<long long>(c.first), static_cast<long long>(c.second));
      }
    }
    std::fprintf(s, "%slmap[%d].size() = %d\n", in4, i, static_cast<int>(linear[i].size()));
    for (uint64_t v : linear[i]) {
      if (blocks) std::fprintf(s, "%s%lld/%d\n", in8, static_cast<long long>(v >> 16), int(v & 0xffff));
      else std::fprintf(s, "%s%lld\n", in8, static_cast<long long>(v));
    }
  }
}

// Two indexes count as equal if all their offsets differ by one constant, as when the same records
// follow headers of different length. The first pair compared sets that constant. Differences go
// to s, ending at the first one unless bam_index_cmp_print_all is set.
bool BamIndex::compare(const BamIndex& o, FILE* s) const {
  if (n != o.n) {
    std::fprintf(s, "< contigs size %d\n", n);
    std::fprintf(s, "> contigs size %d\n", o.n);
    return false;
  }
  const bool all = compareAll();
  bool same = true;
  bool shiftSet = false;
  // Unsigned wrap-around makes a negative shift work: 500 against 700 and 900 against 1100 give
  // the same value.
  uint64_t shift = 0;  // modular: this - other
  // Records one difference; true when the walk should stop.
  auto differ = [&] {
    same = false;
    return !all;
  };
  for (int32_t i = 0; i < n; ++i) {
    const auto& ma = bins[i];
    const auto& mb = o.bins[i];
    if (ma.size() != mb.size()) {
      std::fprintf(s, "< imap[%d] size %lu\n", i, static_cast<unsigned long>(ma.size()));
      std::fprintf(s, "> imap[%d] size %lu\n", i, static_cast<unsigned long>(mb.size()));
      if (differ()) return false;
    }
    // Both maps advance in step and are not realigned by key, so one extra bin makes the following
    // keys differ too.
    for (auto ia = ma.begin(), ib = mb.begin(); ia != ma.end() && ib != mb.end(); ++ia, ++ib) {
      if (ia->first != ib->first) {
        std::fprintf(s, "< imap[%d] key %d\n", i, ia->first);
        std::fprintf(s, "> imap[%d] key %d\n", i, ib->first);
        if (differ()) return false;
        continue;
      }
      if (ia->first == kPseudoBin) continue;
      const auto& ca = ia->second;
      const auto& cb = ib->second;
      const int bin = ia->first;
      if (ca.size() != cb.size()) {
        std::fprintf(s, "< imap[%d][%d] size %lu\n", i, bin, static_cast<unsigned long>(ca.size()));
        std::fprintf(s, "> imap[%d][%d] size %lu\n", i, bin, static_cast<unsigned long>(cb.size()));
        if (differ()) return false;
      }
      const size_t k = std::min(ca.size(), cb.size());
      for (size_t j = 0; j < k; ++j) {
        if (!shiftSet) {
          shift = ca[j].first - cb[j].first;
          shiftSet = true;
        }
        if (ca[j].first - cb[j].first != shift || ca[j].second - cb[j].second != shift) {
          std::fprintf(s, "< imap[%d][%d][%d] %lu %lu\n", i, bin, int(j), static_cast<unsigned long>(ca[j].first),
                       static_cast<unsigned long>(ca[j].second));
          std::fprintf(s, "> imap[%d][%d][%d] %lu %lu\n", i, bin, int(j), static_cast<unsigned long>(cb[j].first),
                       static_cast<unsigned long>(cb[j].second));
          if (differ()) return false;
        }
      }
    }
    const auto& la = linear[i];
    const auto& lb = o.linear[i];
    if (la.size() != lb.size()) {
      std::fprintf(s, "< lmap[%d] size %lu\n", i, static_cast<unsigned long>(la.size()));
      std::fprintf(s, "> lmap[%d] size %lu\n", i, static_cast<unsigned long>(lb.size()));
      if (differ()) return false;
    }
    const size_t k = std::min(la.size(), lb.size());
    for (size_t j = 0; j < k; ++j) {
      // Two unfilled windows agree, but their difference of 0 would not match a non-zero shift,
      // nor may it set the shift.
      if (la[j] == 0 && lb[j] == 0) continue;
      if (!shiftSet) {
        shift = la[j] - lb[j];
        shiftSet = true;
      }
      if (la[j] - lb[j] != shift) {
        std::fprintf(s, "< lmap[%d][%d] %lu\n", i, int(j), static_cast<unsigned long>(la[j]));
        std::fprintf(s, "> lmap[%d][%d] %lu\n", i, int(j), static_cast<unsigned long>(lb[j]));
        if (differ()) return false;
      }
    }
  }
  if (n_no_coor != o.n_no_coor) {
    std::fprintf(s, "< no_coor %lu\n", static_cast<unsigned long>(n_no_coor));
    std::fprintf(s, "> no_coor %lu\n", static_cast<unsigned long>(o.n_no_coor));
    return false;
  }
  return same;
}

// Goes through every contig so that all the overlong ones are reported, not just the first.
// Without a header there is nothing to object to, and the result is true.
bool BamIndex::checkContigLengths(const RawBamHeader* h) {
  if (!h) return true;
  bool ok = true;
  for (int32_t i = 0; i < h->nTargets; ++i) {
    if (h->targetLen[i] > kMaxPosition - 1) {
      std::fprintf(stderr, "Contig %s length %u is out of range for bam index\n", h->targetName[i], h->targetLen[i]);
      ok = false;
    }
  }
  return ok;
}

}  // namespace galvorin
