#include "readdata/bam/bam_handle.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>

#include "base/error.h"
#include "base/error_catalog.h"
#include "readdata/bam/bam_index.h"
#include "readdata/stream/bgzf_handle.h"
#include "readdata/stream/io_fields.h"
#include "readdata/stream/io_handle.h"

namespace galvorin {
namespace {

constexpr uint8_t kBamMagic[4] = {'B', 'A', 'M', 1};
constexpr const char* kTruncated = "corrupted or truncated";

std::atomic<BAMHandle::CramOpener> cramOpener{nullptr};

int dumpStat = -1;  // BAMCACHE_DUMPSTAT, read at the first construction
std::once_flag dumpStatOnce;
std::mutex statsMutex;

using detail::readFully;

// A BAM cut at a block boundary reads as a complete file with fewer records: only the
// missing end-of-file block tells. Other tools go on with a warning, and so do we.
// Local files only (a remote probe would cost a request per input).
void warnIfNoEofBlock(const std::string& path) {
  if (path.compare(0, 5, "s3://") == 0 || path.compare(0, 7, "http://") == 0 || path.compare(0, 8, "https://") == 0)
    return;
  std::unique_ptr<IOHandle> in(IOHandle::open(path.c_str(), "r"));
  if (!in) return;  // the open that follows reports it
  const int64_t size = in->size();
  unsigned char tail[sizeof BGZFHandle::kEofBlock];
  if (size < 0) return;  // a pipe: nothing to probe
  bool present = size >= static_cast<int64_t>(sizeof tail) &&
                 in->seek(size - static_cast<int64_t>(sizeof tail), SEEK_SET) >= 0 &&
                 readFully(in.get(), tail, sizeof tail) == static_cast<int64_t>(sizeof tail) &&
                 std::memcmp(tail, BGZFHandle::kEofBlock, sizeof tail) == 0;
  if (!present) std::fprintf(stderr, "Warning: EOF marker is absent in %s; the file may be truncated\n", path.c_str());
}

char* dupString(const char* s, size_t n) {
  char* p = static_cast<char*>(std::malloc(n + 1));
  if (!p) throw std::bad_alloc();
  std::memcpy(p, s, n);
  p[n] = 0;
  return p;
}

}  // namespace

void freeRawBamHeader(RawBamHeader* h) {
  if (!h) return;
  if (h->targetName) {
    for (int32_t i = 0; i < h->nTargets; ++i) std::free(h->targetName[i]);
    std::free(h->targetName);
  }
  std::free(h->targetLen);
  std::free(h->text);
  h->targetName = nullptr;
  h->targetLen = nullptr;
  h->text = nullptr;
}

RawBamHeader* cloneRawBamHeader(const RawBamHeader* h) {
  if (!h) return nullptr;
  auto* c = new RawBamHeader;
  c->nTargets = h->nTargets;
  c->lText = h->lText;
  c->text = dupString(h->text ? h->text : "", h->text ? h->lText : 0);
  if (h->nTargets > 0) {
    c->targetName = static_cast<char**>(std::calloc(static_cast<size_t>(h->nTargets), sizeof(char*)));
    c->targetLen = static_cast<uint32_t*>(std::calloc(static_cast<size_t>(h->nTargets), sizeof(uint32_t)));
    if (!c->targetName || !c->targetLen) {
      freeRawBamHeader(c);
      delete c;
      throw std::bad_alloc();
    }
    for (int32_t i = 0; i < h->nTargets; ++i) {
      c->targetName[i] = dupString(h->targetName[i], std::strlen(h->targetName[i]));
      c->targetLen[i] = h->targetLen[i];
    }
  }
  return c;
}

bool is_cram_file(const char* path) {
  std::unique_ptr<IOHandle> in(IOHandle::open(path, "r"));
  if (!in) return false;
  char head[26];
  return readFully(in.get(), head, sizeof head) == static_cast<int64_t>(sizeof head) &&
         std::memcmp(head, "CRAM", 4) == 0;
}

namespace {
std::atomic<CramReferenceDropper> cramDropper{nullptr};
}  // namespace

void registerCramReferenceDropper(CramReferenceDropper dropper) { cramDropper.store(dropper); }

void dropCramReference(FAHandle* reference) {
  if (CramReferenceDropper d = cramDropper.load()) d(reference);
}

// ---- BAMHandle -------------------------------------------------------------------

namespace {

std::invalid_argument cramUnsupported(const std::string& path) {
  return std::invalid_argument(formatError("Input %s is a CRAM file; CRAM input is not supported yet\n", path.c_str()));
}

// Opens the header of a fresh reader and, when asked, attaches the index beside it.
BAMHandle* openForReading(std::unique_ptr<BAMImpl> h, const std::string& path, bool wantIndex) {
  h->open("r");
  if (wantIndex) {
    auto idx = std::make_unique<BamIndex>(path, "0");
    idx->load(path);
    idx->print(stderr);
    h->setIndex(idx.release());
  }
  return h.release();
}

}  // namespace

void BAMHandle::registerCramOpener(CramOpener opener) { cramOpener.store(opener); }

BAMHandle::BAMHandle(const std::string& p, const std::string& f) : path(p), format(f) {
  std::call_once(dumpStatOnce, [] {
    const char* v = std::getenv("BAMCACHE_DUMPSTAT");
    dumpStat = v ? std::atoi(v) : 0;
  });
}

BAMHandle::BAMHandle(IOHandle* stream, const std::string& p, const std::string& f) : BAMHandle(p, f) {
  io = stream;
}

BAMHandle::~BAMHandle() {
  if (header) {
    freeRawBamHeader(header);
    delete header;
    header = nullptr;
  }
  if (ownsIndex) delete index;
  index = nullptr;
  if (io && !ioUsed_) delete io;
  reportStats();
}

void BAMHandle::reportStats() {
  if (dumpStat <= 0) return;
  if (parent_) {
    std::lock_guard<std::mutex> lock(statsMutex);
    parent_->fills += fills;
    parent_->seeks += seeks;
    parent_->fseeks += fseeks;
    parent_->records += records;
    parent_->skipped += skipped;
    parent_->dropped += dropped;
    parent_->fetched += fetched;
    return;
  }
  if (fills >= 1)
    std::fprintf(stderr, "stat: total %ld/%ld/%ld fills/seeks/fseeks %ld/%ld/%ld/%ld records/skipped/dropped/fetched %s\n",
                 static_cast<long>(fills), static_cast<long>(seeks), static_cast<long>(fseeks),
                 static_cast<long>(records), static_cast<long>(skipped), static_cast<long>(dropped),
                 static_cast<long>(fetched), path.c_str());
}

BAMHandle* BAMHandle::open(const std::string& path, FAHandle* reference, bool wantIndex) {
  if (is_cram_file(path.c_str())) {
    CramOpener opener = cramOpener.load();
    if (!opener) throw cramUnsupported(path);
    return opener(nullptr, path, reference, wantIndex);
  }
  BAMHandle* h = openForReading(std::make_unique<BAMImpl>(path), path, wantIndex);
  warnIfNoEofBlock(path);
  return h;
}

BAMHandle* BAMHandle::open(IOHandle* stream, const std::string& path, const std::string& format,
                           FAHandle* reference, bool wantIndex) {
  if (strcasecmp(format.c_str(), "CRAM") == 0) {
    CramOpener opener = cramOpener.load();
    if (!opener) {
      delete stream;
      throw cramUnsupported(path);
    }
    return opener(stream, path, reference, wantIndex);
  }
  return openForReading(std::make_unique<BAMImpl>(stream, path), path, wantIndex);
}

int BAMHandle::seekToFirstRecord() {
  RawBamHeader* kept = header;
  setHeader(nullptr);
  int r;
  try {
    r = readHeader();
  } catch (...) {
    if (header) {
      freeRawBamHeader(header);
      delete header;
    }
    setHeader(kept);
    throw;
  }
  freeRawBamHeader(header);
  delete header;
  setHeader(kept);
  return r;
}

void BAMHandle::setIndex(BamIndexBase* idx) {
  index = idx;
  ownsIndex = 1;
}

RawBamHeader* BAMHandle::getHeader() {
  if (!header) readHeader();
  return header;
}

bool BAMHandle::isValidRecord(const bam1_t* r) const {
  if (r->tid < -1 || r->mtid < -1) return false;
  if (header && (r->tid >= header->nTargets || r->mtid >= header->nTargets)) return false;
  if (r->dataLength < r->l_qname || r->l_qname == 0) return false;
  const void* nul = std::memchr(r->data, 0, r->l_qname);
  return nul == r->data + r->l_qname - 1;
}

// ---- BAMHandle::FetchState -------------------------------------------------------

BAMHandle::FetchState::~FetchState() {
  bam_free(current);
  bam_free(held);
}

bool BAMHandle::FetchState::readNext() {
  if (handle->bam_read1(current) <= 0) {
    bam_free(current);
    current = nullptr;
    return false;
  }
  ++handle->records;
  return true;
}

int BAMHandle::FetchState::compare(const bam1_t* r) const {
  if (r->tid < 0) return tid < 0 ? 0 : 1;
  if (tid < 0) return -1;
  if (r->tid != tid) return r->tid - tid;
  const int64_t recordEnd = r->n_cigar > 0 ? int64_t(bam_ref_end(r)) : int64_t(r->pos) + 1;
  if (r->pos >= end) return 1;
  if (beg > recordEnd) return -1;  // a record ending exactly at beg counts as in the region
  if (r->pos < minStart) return -1;
  return 0;
}

void BAMHandle::FetchState::advance() {
  if (!handle) return;
  if (tid < 0) {
    if (!readNext()) release();
  } else if (!next()) {
    release();
  }
}

void BAMHandle::FetchState::release() {
  bam_free(held);
  held = nullptr;
  if (tid >= 0) held = current;
  else bam_free(current);
  current = nullptr;
}

// ---- BAMImpl::FetchState -----------------------------------------------------------

void BAMImpl::FetchState::fetch(int32_t t, int32_t b, int32_t e, int32_t ms) {
  BAMImpl* h = impl();
  auto* idx = dynamic_cast<BamIndex*>(h->index);
  if (!idx) throw std::runtime_error(formatError("Index not loaded for BAM file %s\n", h->path.c_str()));
  ++h->fills;
  if (t < 0) {
    if (tid >= 0) {
      if (current) release();
      if (h->seekToUnmapped() < 0)
        throw Error(formatError("Cannot skip to unmapped reads for BAM file %s\n", h->path.c_str()), h->where());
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
  if (h->stream_->seek(static_cast<int64_t>(target), SEEK_SET) < 0)
    throw Error(formatError("Failed to set file offset %ld for %s\n", static_cast<long>(target >> 16),
                            h->path.c_str()),
                h->where());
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
    if (!BAMHandle::FetchState::readNext()) return false;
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

void BAMImpl::FetchState::advance() { BAMHandle::FetchState::advance(); }

// ---- BAMImpl ---------------------------------------------------------------------

BAMImpl::BAMImpl(const std::string& p) : BAMHandle(p, "BAM") {}

BAMImpl::BAMImpl(IOHandle* stream, const std::string& p) : BAMHandle(stream, p, "BAM") {}

BAMImpl::~BAMImpl() {
  if (header) {
    freeRawBamHeader(header);
    delete header;
    header = nullptr;
  }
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

[[noreturn]] void BAMImpl::failRead(const char* what) const {
  throw Error(formatError("Failed to read %s: %s\n", path.c_str(), what), where());
}

int BAMImpl::open(const char* mode) {
  if (stream_) return 0;
  IOHandle* inner = io;
  if (!inner) {
    inner = IOHandle::open(path.c_str(), mode);
    if (!inner) throw std::runtime_error(formatError("Failed to open %s: %s\n", path.c_str(), std::strerror(errno)));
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
  std::vector<std::string> names;
  std::vector<uint32_t> lengths;
  for (int32_t i = 0; i < nTargets; ++i) {
    int32_t lName;
    readExact(&lName, 4);
    if (lName < 1 || lName > (1 << 20)) invalid();
    std::string name(static_cast<size_t>(lName), '\0');
    readExact(&name[0], static_cast<size_t>(lName));
    if (name.back() != 0 || std::memchr(name.data(), 0, name.size()) != name.data() + name.size() - 1) invalid();
    name.pop_back();
    uint32_t len;
    readExact(&len, 4);
    names.push_back(std::move(name));
    lengths.push_back(len);
  }
  if (stream_->error()) failRead(streamError());

  auto* h = new RawBamHeader;
  std::unique_ptr<RawBamHeader, void (*)(RawBamHeader*)> guard(h, [](RawBamHeader* x) {
    freeRawBamHeader(x);
    delete x;
  });
  h->lText = static_cast<uint32_t>(lText);
  h->text = dupString(text.data(), text.size());
  h->nTargets = nTargets;
  if (nTargets > 0) {
    h->targetName = static_cast<char**>(std::calloc(static_cast<size_t>(nTargets), sizeof(char*)));
    h->targetLen = static_cast<uint32_t*>(std::calloc(static_cast<size_t>(nTargets), sizeof(uint32_t)));
    if (!h->targetName || !h->targetLen) throw std::bad_alloc();
    for (int32_t i = 0; i < nTargets; ++i) {
      h->targetName[i] = dupString(names[i].data(), names[i].size());
      h->targetLen[i] = lengths[i];
    }
  }
  if (header) {
    freeRawBamHeader(header);
    delete header;
  }
  header = guard.release();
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
  if (record->tid < -1 || (header && record->tid >= header->nTargets))
    throw Error(formatError("Corrupt bam: read %s has out of bound tid %d in bam file %s\n", record->qname(),
                            record->tid, path.c_str()),
                where(record->qname()));
  return blockLength + 4;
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
