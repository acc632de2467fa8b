/*
 * Opens alignment inputs and carries what their handles have in common: ownership of header, index
 * and stream, iterator counters, and the stepping of a region walk. A CRAM input goes to an opener
 * registered at run time; other input becomes a BAMImpl, whose format, contig lengths and sort
 * order are checked before an index is loaded, matched against the data and attached. With
 * statistics switched on, a reopened handle adds its counters to its parent on destruction, so the
 * parent must outlive it.
 */
#include "readdata/bam/bam_handle.h"

#include <strings.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "base/error.h"
#include "base/error_catalog.h"
#include "readdata/bam/bam_impl.h"
#include "readdata/bam/bam_index.h"
#include "readdata/stream/bgzf_handle.h"
#include "readdata/stream/io_fields.h"
#include "readdata/stream/index_guard.h"
#include "readdata/stream/io_handle.h"

namespace galvorin {
namespace {

std::atomic<BAMHandle::CramOpener> cramOpener{nullptr};

// Written once under dumpStatOnce, which every constructor passes, so reportStats can read this
// plain int without a lock.
int dumpStat = -1;  // BAMCACHE_DUMPSTAT, read at the first construction
std::once_flag dumpStatOnce;
std::mutex statsMutex;

using detail::readFully;

}  // namespace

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

CramReferenceDropper registerCramReferenceDropper(CramReferenceDropper dropper) { return cramDropper.exchange(dropper); }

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
    // Before the index: a file that is not BAM at all is better told so than asked
    // for an index it could never have.
    h->checkFormat();
    // Positions of a longer contig lie beyond what a BAI can address, and no other index
    // kind is read: told before the index is looked for.
    if (const RawBamHeader* hdr = h->getHeader()) {
      for (int32_t i = 0; i < hdr->nTargets; ++i) {
        // A length equal to kMaxPosition is already refused, which is why the message gives
        // kMaxPosition - 1 as the longest allowed.
        if (hdr->targetLen[i] < BamIndexBase::kMaxPosition) continue;
        ErrorContext c;
        c.path = path;
        throw Error(formatError("Contig %s of %s is %u bases long: region reads need a BAI index, which holds "
                                "contigs of at most %u bases, and this system reads BAI indexes only (no CSI)\n",
                                hdr->targetName[i], path.c_str(), hdr->targetLen[i], BamIndexBase::kMaxPosition - 1),
                    c);
      }
    }
    // Looks at the @HD line only, and a header without one passes; records are probed below, once
    // loading the index has failed.
    h->checkSorted(false);
    auto idx = std::make_unique<BamIndex>(path, "0");
    try {
      idx->load(path);
    } catch (const std::invalid_argument&) {
      // No index: an unsorted file cannot have one, and the sort is the fix to name.
      h->checkSorted(true);
      throw;
    }
    idx->print(stderr);
    // The check reads records and then seeks back to where it started. It runs while idx still
    // owns the index, so a refusal frees it.
    h->checkIndex(*idx);
    // BAMImpl::setIndex stores the pointer before it tests the contig lengths, so if it throws,
    // the handle already owns the index and deletes it.
    h->setIndex(idx.release());
  }
  return h.release();
}

}  // namespace

BAMHandle::CramOpener BAMHandle::registerCramOpener(CramOpener opener) { return cramOpener.exchange(opener); }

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
  RawBamHeaderDeleter{}(header);
  header = nullptr;
  if (ownsIndex) delete index;
  index = nullptr;
  // Once open has handed io to the stream, the stream owns it; a handle that was never opened
  // still has to free it here.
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
  // Reading the header again is what positions the stream at the first record; the
  // header read that way is dropped and the one in use stays.
  RawBamHeader* kept = header;
  // readHeader frees the header it finds, so the kept one is taken out first. Restore puts it back
  // on return and on a throw alike, freeing whatever was read meanwhile.
  setHeader(nullptr);
  struct Restore {
    BAMHandle* h;
    RawBamHeader* kept;
    ~Restore() {
      RawBamHeaderDeleter{}(h->header);
      h->setHeader(kept);
    }
  } restore{this, kept};
  return readHeader();
}

void BAMHandle::setIndex(BamIndexBase* idx) {
  index = idx;
  ownsIndex = 1;
}

RawBamHeader* BAMHandle::getHeader() {
  if (!header) readHeader();
  return header;
}

void BAMHandle::releaseHeaderText() {
  if (!header || !header->text) return;
  std::free(header->text);
  header->text = static_cast<char*>(std::calloc(1, 1));
  if (!header->text) throw std::bad_alloc();
  header->lText = 0;
  headerTextReleased_ = true;
}

bool BAMHandle::isValidRecord(const bam1_t* r) const {
  if (r->tid < -1 || r->mtid < -1) return false;
  if (header && (r->tid >= header->nTargets || r->mtid >= header->nTargets)) return false;
  if (r->dataLength < r->l_qname || r->l_qname == 0) return false;
  const void* nul = std::memchr(r->data, 0, r->l_qname);
  // The first NUL has to be the last name byte: with l_qname 5, the name r001 has it at index 4
  // and passes, while a NUL at index 2, or none at all, fails.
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

// Unplaced records sort behind every contig, hence 1 for a contig region and 0 when the unplaced
// ones are wanted. For beg 100, end 200 and minStart 0, a record without CIGAR at 98 has recordEnd
// 99 and lies before, one at 99 has recordEnd 100 and counts as inside, and one at 200 lies
// behind. With minStart 100 the record at 99 is passed over, so adjoining windows do not both
// return it.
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

// On a contig the last record is kept because it may belong to the next window: when [100, 200)
// stops at a record at 250, BAMImpl::fetch for [200, 300) with minStart 200 can take it from held
// instead of reading it again. A second call with current already null empties held.
void BAMHandle::FetchState::release() {
  bam_free(held);
  held = nullptr;
  if (tid >= 0) held = current;
  else bam_free(current);
  current = nullptr;
}

}  // namespace galvorin
