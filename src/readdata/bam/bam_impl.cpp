#include "readdata/bam/bam_impl.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

#include "base/error.h"
#include "base/error_catalog.h"
#include "readdata/bam/bam_index.h"
#include "readdata/stream/index_guard.h"
#include "readdata/stream/bgzf_handle.h"
#include "readdata/stream/io_fields.h"
#include "readdata/stream/io_handle.h"

namespace galvorin {
namespace {

constexpr uint8_t kBamMagic[4] = {'B', 'A', 'M', 1};
constexpr const char* kTruncated = "corrupted or truncated";

using detail::readFully;

}  // namespace

// ---- BAMImpl::FetchState -----------------------------------------------------------

void BAMImpl::FetchState::fetch(int32_t t, int32_t b, int32_t e, int32_t ms) {
  BAMImpl* h = impl();
  auto* idx = dynamic_cast<BamIndex*>(h->index);
  if (!idx) throw std::runtime_error(formatError("Index not loaded for BAM file %s\n", h->path.c_str()));
  ++h->fills;
  if (t < 0) {
    if (tid >= 0) {
      if (current) release();
      if (h->seekToUnmapped() < 0) h->failSeek(idx->unmappedOffset(0).first);
      tid = t;
      if (!readNext()) release();
    }
    tid = t;
    beg = end = minStart = 0;
    chunkIndex = -1;
    return;
  }
  // A window left unfinished hands its record on like a finished one.
  if (current) release();
  if (t == tid && ms == end && b == ms && resumeOffset > 0) {
    chunks.assign(1, {static_cast<uint64_t>(resumeOffset), UINT64_MAX});
    tid = t;
    beg = b;
    end = e;
    minStart = ms;
    chunkIndex = -1;
    if (held && compare(held) == 0) {
      --h->skipped;
      current = held;
      held = nullptr;
      chunkIndex = 0;
      return;
    }
    if (!nextChunk()) release();
    return;
  }
  chunks.clear();
  idx->query(t, static_cast<uint32_t>(b), static_cast<uint32_t>(e), chunks);
  // The query's chunks run forward through the file, so order holds within them; a
  // new query may start anywhere.
  lastTid_ = lastPos_ = -1;
  lastStart_ = -1;
  resumeOffset = 0;
  tid = t;
  beg = b;
  end = e;
  minStart = ms;
  chunkIndex = -1;
  if (!nextChunk()) release();
}

bool BAMImpl::FetchState::nextChunk() {
  BAMImpl* h = impl();
  ++chunkIndex;
  if (chunkIndex >= static_cast<int32_t>(chunks.size())) return false;
  ++h->seeks;
  const int64_t before = h->tell();
  const uint64_t target = chunks[chunkIndex].first;
  if (h->stream_->seek(static_cast<int64_t>(target), SEEK_SET) < 0) h->failSeek(target);
  if ((static_cast<uint64_t>(before) >> 16) != (target >> 16)) ++h->fseeks;
  return next();
}

bool BAMImpl::FetchState::next() {
  BAMImpl* h = impl();
  for (;;) {
    if (chunkIndex < 0 || chunkIndex >= static_cast<int32_t>(chunks.size())) return false;
    if (static_cast<uint64_t>(h->tell()) >= chunks[chunkIndex].second) {
      if (!current || current->pos < end) return nextChunk();
      ++h->dropped;
      return false;
    }
    // Qualified, so the region walk reads the stream itself whatever a subclass makes
    // of readNext.
    const int64_t start = h->tell();
    if (!BAMHandle::FetchState::readNext()) return false;
    checkOrder(current, start);
    int c = compare(current);
    if (c < 0) {
      ++h->skipped;
      continue;
    }
    if (c > 0) {
      ++h->dropped;
      return false;
    }
    if (current->pos >= beg) {
      // Sorted input: from the first record at or after beg on, the region's records
      // follow one another, so the rest is read straight through.
      chunks.resize(static_cast<size_t>(chunkIndex) + 1);
      chunks.back().second = UINT64_MAX;
    }
    resumeOffset = h->tell();
    return true;
  }
}

void BAMImpl::FetchState::checkOrder(const bam1_t* r, int64_t start) {
  BAMImpl* h = impl();
  if (r->tid < 0) {
    // A region walk that meets an unplaced record takes it for the end of the placed
    // section; the index says where that section really begins.
    auto* idx = dynamic_cast<BamIndex*>(h->index);
    if (!idx || tid < 0) return;
    auto [unplaced, exact] = idx->unmappedOffset(0);
    if (exact && unplaced != UINT64_MAX && static_cast<uint64_t>(start) < unplaced)
      throw Error(formatError("Unsorted positions in BAM file %s: unplaced read %s lies among the placed reads\n",
                              h->path.c_str(), r->qname()),
                  h->where(r->qname()));
    return;
  }
  // A window resumed from an earlier offset reads records again that were checked
  // when first met; only records past the furthest one read tell about the order.
  if (start <= lastStart_) return;
  lastStart_ = start;
  if (lastTid_ >= 0 && (r->tid < lastTid_ || (r->tid == lastTid_ && r->pos < lastPos_)))
    throw Error(formatError("Unsorted positions in BAM file %s: read %s at %s:%lld follows a read at %s:%lld\n",
                            h->path.c_str(), r->qname(), h->contigName(r->tid).c_str(), r->pos + 1LL,
                            h->contigName(lastTid_).c_str(), lastPos_ + 1LL),
                h->where(r->qname()));
  lastTid_ = r->tid;
  lastPos_ = r->pos;
}

void BAMImpl::FetchState::advance() { BAMHandle::FetchState::advance(); }

// ---- BAMImpl ---------------------------------------------------------------------

BAMImpl::BAMImpl(const std::string& p) : BAMHandle(p, "BAM") {}

BAMImpl::BAMImpl(IOHandle* stream, const std::string& p) : BAMHandle(stream, p, "BAM") {}

BAMImpl::~BAMImpl() {
  RawBamHeaderDeleter{}(header);
  header = nullptr;
  if (stream_) {
    stream_->close();  // failures at destruction are not reported; writers close first
    delete stream_;
    stream_ = nullptr;
  }
}

const char* BAMImpl::streamError() const { return stream_ ? stream_->error_string() : "not open"; }

ErrorContext BAMImpl::where(const char* record) const {
  ErrorContext c;
  c.path = path;
  if (record) c.record = record;
  // After a failed block read or seek the position is that block's start.
  if (stream_) c.atVirtualOffset(stream_->seek(0, SEEK_CUR));
  return c;
}

[[noreturn]] void BAMImpl::failSeek(uint64_t target) const {
  ErrorContext c;
  c.path = path;
  c.atVirtualOffset(static_cast<int64_t>(target));
  const int64_t size = stream_ ? stream_->size() : -1;
  const int64_t block = static_cast<int64_t>(target >> 16);
  // An index pointing past the end means the file lost its tail after being indexed.
  if (size >= 0 && block >= size)
    throw Error(formatError("Failed to read %s: truncated file: it ends at byte %ld, before offset %ld that its index "
                            "points at\n",
                            path.c_str(), static_cast<long>(size), static_cast<long>(block)),
                c);
  throw Error(formatError("Failed to set file offset %ld for %s: %s\n", static_cast<long>(block), path.c_str(),
                          streamError()),
              c);
}

[[noreturn]] void BAMImpl::failRead(const char* what) const {
  throw Error(formatError("Failed to read %s: %s\n", path.c_str(), what), where());
}

int BAMImpl::open(const char* mode) {
  if (stream_) return 0;
  IOHandle* inner = io;
  if (!inner) {
    inner = IOHandle::open(path.c_str(), mode);
    if (!inner) throw std::runtime_error(formatError("Failed to open %s: %s\n", path.c_str(), IOHandle::openError()));
  } else {
    ioUsed_ = true;
  }
  stream_ = new BGZFHandle(inner, parse_compress_level(mode));
  if (stream_->error()) {
    std::string why = stream_->error_string();
    delete stream_;
    stream_ = nullptr;
    throw std::runtime_error(formatError("Failed to open %s: %s\n", path.c_str(), why.c_str()));
  }
  return 0;
}

void BAMImpl::checkIndex(const BamIndex& idx) {
  if (!idx.file.empty()) warnIfIndexOlder(idx.file, path);
  RawBamHeader* h = getHeader();
  const int64_t afterHeader = tell();
  const char* file = idx.file.empty() ? path.c_str() : idx.file.c_str();
  auto refuse = [&](const std::string& why) {
    // An unsorted file has no index that fits: the sort is the fix to name.
    checkSorted(true);
    ErrorContext c;
    c.path = path;
    throw Error(formatError("The index file %s does not belong to the data file %s: %s; rebuild it with: samtools "
                            "index %s\n",
                            file, path.c_str(), why.c_str(), path.c_str()),
                c);
  };
  if (h && idx.n != h->nTargets)
    refuse("it has " + std::to_string(idx.n) + " contigs, the file's header " + std::to_string(h->nTargets));
  // Where each contig's records begin and end by the index, in file order. An index made
  // from another version of the file (one contig of it, a prefix, more reads) either
  // points where no record of the file is, or leaves records out: before its first
  // contig, between two of its contigs, or after its last. Each is a record read at open,
  // and between contigs only where the index's offsets leave a gap, so that a fitting
  // index costs a read or two however many contigs it has, wherever the file lives.
  struct Span {
    uint64_t begin = UINT64_MAX, end = 0;
    int32_t tid = -1;
  };
  std::vector<Span> spans;
  for (int32_t t = 0; t < idx.n; ++t) {
    Span s;
    s.tid = t;
    for (const auto& [bin, chunks] : idx.bins[t]) {
      if (bin == BamIndex::kPseudoBin) continue;
      for (const auto& c : chunks) {
        s.begin = std::min(s.begin, c.first);
        s.end = std::max(s.end, c.second);
      }
    }
    if (s.end > 0) spans.push_back(s);
  }
  std::sort(spans.begin(), spans.end(), [](const Span& x, const Span& y) { return x.begin < y.begin; });
  // The contig of the record at a virtual offset (-1 for none or an unplaced one); a
  // place where no record begins is refused as the index's fault, a damaged or cut block
  // there is the data's and keeps its own message.
  auto contigAt = [&](uint64_t offset, const std::string& what) {
    const int64_t size = stream_->size();
    const int64_t block = static_cast<int64_t>(offset >> 16);
    if (size >= 0 && (block > size || (block == size && (offset & 0xffff) != 0))) {
      // Past the end of a file that ends with its end-of-file block: another file's
      // offset; a file without that block lost its tail, and is told so.
      if (!endsWithEofBlock(path)) failSeek(offset);
      refuse("it points at offset " + std::to_string(block) + ", past the end of the file's " + std::to_string(size) +
             " bytes");
    }
    bam1_t* r = nullptr;
    int got = 0;
    bool failed = false;
    try {
      if (stream_->seek(static_cast<int64_t>(offset), SEEK_SET) < 0) failSeek(offset);
      got = bam_read1(r);
    } catch (const std::exception&) {
      bam_free(r);
      if (stream_->error() & (BGZFHandle::kIOError | BGZFHandle::kZlibError | BGZFHandle::kChecksumError)) throw;
      failed = true;
      r = nullptr;
    }
    const int32_t tid = got > 0 ? r->tid : -1;
    bam_free(r);
    if (failed)
      refuse("no record begins at offset " + std::to_string(block) + "+" + std::to_string(offset & 0xffff) +
             ", where it says " + what);
    return tid;
  };
  // The contig of the file's first record (-1: none, or unplaced). A failed read there
  // is the data's fault and keeps its own message.
  auto firstRecordTid = [this]() {
    bam1_t* first = nullptr;
    int got = 0;
    try {
      got = bam_read1(first);
    } catch (...) {
      bam_free(first);
      throw;
    }
    const int32_t tid = got > 0 ? first->tid : -1;
    bam_free(first);
    return tid;
  };
  if (spans.empty()) {
    // An index of a copy without placed records (a header-only one, say) answers every
    // region with nothing: the file's first record tells whether that can be so.
    const int32_t tid = firstRecordTid();
    if (tid >= 0) refuse("it knows no placed record, yet the file holds records of contig " + contigName(tid));
  } else {
    if (spans.front().begin != static_cast<uint64_t>(afterHeader)) {
      const int32_t tid = firstRecordTid();
      if (tid >= 0 && tid != spans.front().tid)
        refuse("records of contig " + contigName(tid) + " lie before the first record it knows, one of contig " +
               contigName(spans.front().tid));
    }
    for (size_t i = 0; i + 1 < spans.size(); ++i) {
      if (spans[i].end == spans[i + 1].begin) continue;
      const int32_t tid = contigAt(spans[i].end, "the last record of contig " + contigName(spans[i].tid) + " ends");
      if (tid >= 0 && tid != spans[i + 1].tid)
        refuse("records of contig " + contigName(tid) + " follow the last record it knows of contig " +
               contigName(spans[i].tid));
    }
    const int32_t tid = contigAt(spans.back().end, "the last one ends");
    if (tid >= 0) refuse("records of contig " + contigName(tid) + " follow the last record it knows");
  }
  if (stream_->seek(afterHeader, SEEK_SET) < 0)
    throw std::runtime_error(formatError("Failed to rewind %s: %s\n", path.c_str(), streamError()));
}

void BAMImpl::checkSorted(bool probeRecords) {
  RawBamHeader* h = getHeader();
  auto refuse = [&](const std::string& why) {
    ErrorContext c;
    c.path = path;
    throw Error(formatError("BAM file %s is not sorted by coordinate: %s; sort it with: samtools sort -o sorted.bam %s, "
                            "then index that with: samtools index sorted.bam\n",
                            path.c_str(), why.c_str(), path.c_str()),
                c);
  };
  if (h && h->text && h->lText >= 3 && std::strncmp(h->text, "@HD", 3) == 0) {
    const std::string hd(h->text, std::find(h->text, h->text + h->lText, '\n'));
    const size_t so = hd.find("\tSO:");
    const std::string order = so == std::string::npos ? "" : hd.substr(so + 4, hd.find('\t', so + 4) - (so + 4));
    if (order != "coordinate")
      refuse(order.empty() ? "its @HD line names no sort order" : "its @HD line says SO:" + order);
  }
  if (!probeRecords) return;
  // Only where something else already failed: a bounded look at the first records,
  // through a fresh reader (this one's stream may be in error), a damaged record ending
  // it quietly (its own message comes when it is read).
  std::string why;
  bam1_t* r = nullptr;
  try {
    BAMImpl probe(path);
    probe.open("r");
    probe.readHeader();
    int32_t lastTid = -1, lastPos = -1;
    bool unplacedSeen = false;
    std::string lastName;
    auto at = [&](int32_t tid, int32_t pos) { return probe.contigName(tid) + ":" + std::to_string(pos + 1LL); };
    for (int i = 0; i < 100000 && why.empty() && probe.bam_read1(r) > 0; ++i) {
      if (r->tid < 0)
        unplacedSeen = true;
      else if (unplacedSeen)
        why = std::string("read ") + r->qname() + " at " + at(r->tid, r->pos) + " follows unplaced reads";
      else if (r->tid < lastTid || (r->tid == lastTid && r->pos < lastPos))
        why = std::string("read ") + r->qname() + " at " + at(r->tid, r->pos) + " follows read " + lastName + " at " +
              at(lastTid, lastPos);
      lastTid = r->tid;
      lastPos = r->pos;
      lastName = r->qname();
    }
  } catch (const std::exception&) {
    why.clear();
  }
  bam_free(r);
  if (!why.empty()) refuse(why);
}

void BAMImpl::checkFormat() {
  if (!stream_) failRead("not open");
  ErrorContext file;
  file.path = path;
  uint8_t magic[4];
  const int64_t got = readFully(stream_, magic, 4);
  if (got < 0 && (stream_->error() & BGZFHandle::kBadHeader))
    throw Error(formatError("File %s is not a BAM file: it is not BGZF-compressed\n", path.c_str()), file);
  if (got < 0) failRead(streamError());
  if (got == 0) throw Error(formatError("File %s is not a BAM file: it is empty\n", path.c_str()), file);
  if (got < 4 || std::memcmp(magic, kBamMagic, 4) != 0)
    throw Error(formatError("File %s is not a BAM file: BGZF-compressed, but without the BAM magic\n", path.c_str()),
                file);
  if (stream_->seek(0, SEEK_SET) < 0)
    throw std::runtime_error(formatError("Failed to rewind %s: %s\n", path.c_str(), streamError()));
}

int BAMImpl::close() {
  if (!stream_) return 0;
  int r = stream_->close();
  std::string why = r < 0 ? stream_->error_string() : "";
  delete stream_;
  stream_ = nullptr;
  if (r < 0) throw std::runtime_error(formatError("Failed to write to %s: %s\n", path.c_str(), why.c_str()));
  return 0;
}

int BAMImpl::readHeader() {
  if (!stream_) failRead("not open");
  if (stream_->seek(0, SEEK_SET) < 0)
    throw std::runtime_error(formatError("Failed to rewind %s: %s\n", path.c_str(), streamError()));
  uint8_t magic[4];
  int64_t got = readFully(stream_, magic, 4);
  if (got < 0) failRead(streamError());
  if (got < 4 || std::memcmp(magic, kBamMagic, 4) != 0)
    throw std::runtime_error(formatError("Invalid BAM header from file %s\n", path.c_str()));

  auto invalid = [this] { throw std::runtime_error(formatError("Invalid BAM header from file %s\n", path.c_str())); };
  auto readExact = [this](void* dst, size_t n) {
    int64_t r = readFully(stream_, dst, n);
    if (r < 0) failRead(streamError());
    if (r != static_cast<int64_t>(n)) failRead(kTruncated);
  };
  // The header is collected in growing containers, so that a damaged count can never
  // make us allocate more than the data that actually arrives.
  int32_t lText;
  readExact(&lText, 4);
  if (lText < 0) invalid();
  std::string text;
  while (static_cast<int64_t>(text.size()) < lText) {
    size_t piece = std::min<size_t>(static_cast<size_t>(lText) - text.size(), 1 << 20);
    size_t at = text.size();
    text.resize(at + piece);
    readExact(&text[at], piece);
  }
  int32_t nTargets;
  readExact(&nTargets, 4);
  if (nTargets < 0) invalid();
  // The names go end to end into the block every reopened copy shares, and the
  // header's name pointers point there: one copy of 10^6 scaffold names, not two.
  auto contigs = std::make_shared<Contigs>();
  std::vector<uint32_t> lengths;
  for (int32_t i = 0; i < nTargets; ++i) {
    int32_t lName;
    readExact(&lName, 4);
    if (lName < 1 || lName > (1 << 20)) invalid();
    const size_t at = contigs->block.size();
    if (at + static_cast<size_t>(lName) > UINT32_MAX) invalid();
    contigs->block.resize(at + static_cast<size_t>(lName));
    char* name = &contigs->block[at];
    readExact(name, static_cast<size_t>(lName));
    if (name[lName - 1] != 0 || std::memchr(name, 0, static_cast<size_t>(lName)) != name + lName - 1) invalid();
    uint32_t len;
    readExact(&len, 4);
    contigs->starts.push_back(static_cast<uint32_t>(at));
    lengths.push_back(len);
  }
  if (stream_->error()) failRead(streamError());

  contigs->block.shrink_to_fit();
  contigs->starts.shrink_to_fit();
  const Contigs* names = contigs.get();
  RawBamHeaderPtr h = makeRawBamHeader(text, lengths, contigs, [names](size_t k) { return names->name(k); });
  contigs_ = std::move(contigs);
  RawBamHeaderDeleter{}(header);
  header = h.release();
  return 0;
}

int BAMImpl::writeHeader() {
  if (!stream_ || !header)
    throw std::runtime_error(formatError("Failed to write to %s: %s\n", path.c_str(), stream_ ? "no header" : "not open"));
  auto put = [this](const void* p, size_t n) {
    if (n && stream_->write(p, n) != static_cast<int64_t>(n))
      throw std::runtime_error(formatError("Failed to write to %s: %s\n", path.c_str(), streamError()));
  };
  put(kBamMagic, 4);
  int32_t lText = static_cast<int32_t>(header->lText);
  put(&lText, 4);
  if (header->lText) put(header->text, header->lText);
  put(&header->nTargets, 4);
  for (int32_t i = 0; i < header->nTargets; ++i) {
    int32_t lName = static_cast<int32_t>(std::strlen(header->targetName[i]) + 1);
    put(&lName, 4);
    put(header->targetName[i], static_cast<size_t>(lName));
    put(&header->targetLen[i], 4);
  }
  if (stream_->flush() < 0) throw std::runtime_error(formatError("Failed to write to %s: %s\n", path.c_str(), streamError()));
  return 0;
}

int BAMImpl::bam_read1(bam1_t*& record) {
  if (!record) record = new bam1_t;
  if (!stream_) failRead("not open");
  // Block length and core in one read: one call into the stream per record part.
  uint8_t head[4 + kBamCoreSize];
  int64_t got = readFully(stream_, head, sizeof head);
  if (got == 0) return 0;
  if (got < 0) failRead(streamError());
  if (got < 4) failRead(kTruncated);
  int32_t blockLength;
  std::memcpy(&blockLength, head, 4);
  if (blockLength <= kBamCoreSize) {
    std::string why = "corrupted record: block length " + std::to_string(blockLength) + " too short";
    failRead(why.c_str());
  }
  if (got != static_cast<int64_t>(sizeof head)) failRead(kTruncated);
  const uint8_t* core = head + 4;
  bam_decode_core(core, record);
  bam_relayout(record);
  // The buffer grows with the data that arrives, so a damaged length cannot make us
  // allocate far beyond the file.
  const int32_t dataLength = blockLength - kBamCoreSize;
  int64_t have = 0;
  while (have < dataLength) {
    int64_t want = std::min<int64_t>(dataLength, std::max<int64_t>(2 * have, 1 << 20));
    if (!bam_reserve(record, want)) throw std::bad_alloc();
    got = readFully(stream_, record->data + have, static_cast<size_t>(want - have));
    if (got < 0) failRead(streamError());
    have += got;
    if (have < want) failRead(kTruncated);
  }
  record->dataLength = dataLength;
  if (const char* why = bam_check_record(record)) {
    std::string text = std::string("corrupted record: ") + why;
    failRead(text.c_str());
  }
  checkPlacement(record);
  return blockLength + 4;
}

std::string BAMImpl::contigName(int32_t tid) const {
  if (contigs_ && tid >= 0 && static_cast<size_t>(tid) < contigs_->size()) return contigs_->name(static_cast<size_t>(tid));
  return std::to_string(tid);
}

void BAMImpl::checkPlacement(const bam1_t* r) const {
  // Without a header (nothing read yet) only the signs can be checked.
  const int64_t n = contigs_ ? static_cast<int64_t>(contigs_->size()) : INT32_MAX;
  // The mate's contig is checked where reads are translated to the merged header.
  if (r->tid < -1 || r->tid >= n)
    throw Error(formatError("Corrupt bam: read %s has out of bound tid %d in bam file %s\n", r->qname(), r->tid,
                            path.c_str()),
                where(r->qname()));
  if (r->pos < -1)
    throw Error(formatError("Corrupt bam: read %s has negative position %d in bam file %s\n", r->qname(), r->pos,
                            path.c_str()),
                where(r->qname()));
}

int BAMImpl::writeRecordData(const bam1_t* r, int32_t dataLength, const uint8_t* data) {
  if (!stream_) return -1;
  const int32_t blockLength = dataLength + kBamCoreSize;
  if (stream_->flush_if_full(static_cast<size_t>(dataLength) + 36) < 0) return -1;
  uint8_t core[kBamCoreSize];
  bam_encode_core(r, core);
  if (stream_->write(&blockLength, 4) != 4) return -1;
  if (stream_->write(core, sizeof core) != kBamCoreSize) return -1;
  if (dataLength > 0 && stream_->write(data, static_cast<size_t>(dataLength)) != dataLength) return -1;
  return stream_->error() ? -1 : blockLength + 4;
}

int BAMImpl::writeRecord(const bam1_t* r) {
  int n = writeRecordData(r, r->dataLength, r->data);
  if (n < 0) throw std::runtime_error(formatError("Failed to write to %s: %s\n", path.c_str(), streamError()));
  return n;
}

int BAMImpl::writeRecordWithout(const bam1_t* r, const uint8_t* data, int32_t dataLength, int32_t cut,
                                 int32_t cutLength) {
  if (cutLength <= 0) {
    cut = dataLength;
    cutLength = 0;
  }
  const int32_t kept = dataLength - cutLength;
  const int32_t tail = dataLength - cut - cutLength;
  int n = -1;
  if (stream_ && stream_->flush_if_full(static_cast<size_t>(kept) + 36) == 0) {
    const int32_t blockLength = kept + kBamCoreSize;
    uint8_t core[kBamCoreSize];
    bam_encode_core(r, core);
    if (stream_->write(&blockLength, 4) == 4 && stream_->write(core, sizeof core) == kBamCoreSize &&
        (cut == 0 || stream_->write(data, static_cast<size_t>(cut)) == cut) &&
        (tail == 0 || stream_->write(data + cut + cutLength, static_cast<size_t>(tail)) == tail) &&
        !stream_->error())
      n = blockLength + 4;
  }
  if (n < 0) throw std::runtime_error(formatError("Failed to write to %s: %s\n", path.c_str(), streamError()));
  return n;
}

void BAMImpl::flushIfFull(size_t n) {
  if (!stream_ || stream_->flush_if_full(n) < 0)
    throw std::runtime_error(formatError("Failed to write to %s: %s\n", path.c_str(), streamError()));
}

int BAMImpl::seekToUnmapped() {
  auto* idx = dynamic_cast<BamIndex*>(index);
  if (!idx || !stream_) return -1;
  auto [offset, exact] = idx->unmappedOffset(0);
  if (exact) {
    if (offset != UINT64_MAX) return static_cast<int>(stream_->seek(static_cast<int64_t>(offset), SEEK_SET));
    return seekToFirstRecord();
  }
  if (stream_->seek(static_cast<int64_t>(offset), SEEK_SET) < 0) return -1;
  BamRecordPtr scan(new bam1_t);
  bam1_t* r = scan.get();
  int64_t last = tell();
  for (;;) {
    last = tell();
    if (bam_read1(r) <= 0) break;
    if (r->tid < 0) break;
  }
  return static_cast<int>(stream_->seek(last, SEEK_SET));
}

BAMHandle* BAMImpl::reopen() {
  if (!stream_) return nullptr;
  IOHandle* d = stream_->dup();
  if (!d || d->error()) {
    std::string why = d ? d->error_string() : stream_->error_string();
    delete d;
    throw std::runtime_error(formatError("Failed to re-open %s: %s\n", path.c_str(), why.c_str()));
  }
  auto* copy = new BAMImpl(path);
  copy->stream_ = static_cast<BGZFHandle*>(d);
  copy->contigs_ = contigs_;
  copy->index = index;
  copy->ownsIndex = 0;
  copy->parentStats = &fills;
  copy->parent_ = this;
  return copy;
}

int BAMImpl::flushBlocks(thread_coop* pool, BlockCallback callback, void* arg) {
  return stream_ ? stream_->flush_blocks(pool, callback, arg) : 0;
}

int64_t BAMImpl::tell() { return stream_ ? stream_->seek(0, SEEK_CUR) : 0; }

int BAMImpl::flush() {
  if (!stream_) return 0;
  if (stream_->flush() < 0) throw std::runtime_error(formatError("Failed to write to %s: %s\n", path.c_str(), streamError()));
  return 0;
}

void BAMImpl::setIndex(BamIndexBase* idx) {
  BAMHandle::setIndex(idx);
  if (header && !BamIndex::checkContigLengths(header))
    throw std::runtime_error(
        formatError("Failed to create bam index for BAM file %s, contig length out of range\n", path.c_str()));
}

int64_t BAMImpl::indexedReadCount() {
  auto* idx = dynamic_cast<BamIndex*>(index);
  return idx ? idx->readCount() : 0;
}

}  // namespace galvorin
