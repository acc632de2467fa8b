/*
 * Turns the slice rows of a CRAM file being written into .crai text and .bai entries. Rows pass
 * through queue_ in file order: flush writes them to the .crai when one is wanted and, while a
 * .bai is being built, gives them a slice virtual offset and hands them to its builder. A helper
 * that writes no file keeps its rows until takeRows moves them to another helper with shifted
 * offsets. Only finish completes the files: the destructor takes a .crai that is still open for a
 * failed write and deletes it.
 */
#include "readdata/cram/cram_index_helper.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <zlib.h>

#include "base/error_catalog.h"
#include "base/run_files.h"
#include "readdata/cram/cram_structs.h"
#include "readdata/stream/crc32.h"

namespace galvorin {
namespace {

bool endsWith(const std::string& s, const char* suffix) {
  const size_t n = std::strlen(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

gzFile gz(void* p) { return static_cast<gzFile>(p); }

}  // namespace

// Rows must come in file order, because only the row before is remembered. For container 1000 with
// slice offsets 50, 50 and 300 the numbers are 0, 0 and 1, so the results are 65536000 twice and
// then 65536001.
uint64_t CramSliceNumbering::next(int64_t containerOffset, int32_t sliceOffset) {
  if (containerOffset != lastOffset_) number_ = 0;
  else if (sliceOffset != lastSlice_) ++number_;
  lastOffset_ = containerOffset;
  lastSlice_ = sliceOffset;
  return (static_cast<uint64_t>(containerOffset) << 16) | static_cast<uint64_t>(number_ & 0xFFFF);
}

void CramIndexHelper::indexNames(const std::string& cramPath, const char* name, std::string& crai, std::string& bai) {
  crai.clear();
  bai.clear();
  if (!name) {
    crai = cramPath + ".crai";
    bai = cramPath + ".bai";
    return;
  }
  const std::string n(name);
  if (endsWith(n, ".bai")) bai = n;
  else if (endsWith(n, ".crai")) crai = n;
  else if (!n.empty()) throw std::invalid_argument(formatError("Invalid cram index file name %s\n", name));
}

CramIndexHelper::CramIndexHelper(const std::string& cramPath, int32_t nref, const char* name)
    : cramPath_(cramPath), nref_(nref) {
  indexNames(cramPath, name, craiPath_, baiPath_);
  craiWrite_ = craiPath_;
  baiWrite_ = baiPath_;
  openFiles();
}

CramIndexHelper::CramIndexHelper(int32_t nref, const std::string& craiName, const std::string& craiWrite,
                                 const std::string& baiName, const std::string& baiWrite)
    : craiPath_(craiName), baiPath_(baiName), craiWrite_(craiWrite), baiWrite_(baiWrite), nref_(nref) {
  if (craiPath_.empty()) craiWrite_.clear();
  if (baiPath_.empty()) baiWrite_.clear();
  openFiles();
}

void CramIndexHelper::openFiles() {
  const int32_t nref = nref_;
  if (!craiPath_.empty()) {
    checkWriteOpen(craiWrite_);
    // gzopen can fail for lack of memory without setting errno, so errno is cleared first: a zero
    // afterwards is reported as out of memory, not as a leftover of an earlier call.
    errno = 0;
    crai_ = gzopen(craiWrite_.c_str(), "wb");
    if (!crai_) {
      const int e = errno;
      throw std::runtime_error(
          formatError("Failed to open file %s, %s\n", craiPath_.c_str(), e ? std::strerror(e) : " Out of memory"));
    }
  }
  if (!baiPath_.empty()) {
    bai_ = std::make_unique<BamIndex>(baiWrite_, "0");
    bai_->resize(nref);
    bai_->saveOnFinish = 1;
  }
  keepsRows_ = craiPath_.empty() && baiPath_.empty();
}

CramIndexHelper::~CramIndexHelper() {
  if (!crai_) return;
  // Unfinished: the writing failed. Its rows would pass for the index of a whole file.
  gzclose(gz(crai_));
  crai_ = nullptr;
  std::remove(craiWrite_.c_str());
}

void CramIndexHelper::add(const CramIndexRow& row) {
  queue_.push_back(row);
  if (queue_.size() >= kFlushRows && !keepsRows_) flush();
}

void CramIndexHelper::add(const std::vector<CramIndexRow>& rows) {
  for (const CramIndexRow& r : rows) add(r);
}

void CramIndexHelper::dropBai() {
  std::fprintf(stderr, "Read alignments are out of range for bam index. Skip generating %s\n", baiPath_.c_str());
  baiBuilder_.reset();
  bai_.reset();
}

void CramIndexHelper::flush() {
  if (keepsRows_) return;
  for (const CramIndexRow& r : queue_) {
    if (crai_ && gzprintf(gz(crai_), "%d\t%d\t%d\t%lld\t%d\t%d\n", r.refid, r.start + 1, r.span,
                          static_cast<long long>(r.offset), r.slice, r.size) <= 0) {
      int code = 0;
      const char* text = gzerror(gz(crai_), &code);
      if (code == Z_ERRNO) text = std::strerror(errno);
      throw std::runtime_error(formatError("Failed to write to file %s, %s\n", craiPath_.c_str(), text ? text : ""));
    }
    if (!bai_) continue;
    const uint64_t vo = numbering_.next(r.offset, r.slice);
    lastVo_ = vo;
    // The builder needs a first virtual offset, so it is made with the first row; without rows it
    // stays null, which finish allows for.
    if (!baiBuilder_) baiBuilder_ = std::make_unique<BamIndexHelper>(*bai_, vo, &bai_->n_no_coor);
    // A slice over several references names none that a .bai entry could hold.
    if (r.refid < -1) {
      dropBai();
      continue;
    }
    // Summed in 64 bits, since start + span can exceed INT32_MAX. Start 99 and span 50 give the
    // end 149 here, while the .crai line holds start 100.
    const int64_t end = static_cast<int64_t>(r.start) + r.span;
    if (r.refid >= 0 && (r.start < 0 || end > INT32_MAX)) {
      dropBai();
      continue;
    }
    if (baiBuilder_->bi_add(r.refid, r.start, static_cast<int32_t>(end), 0, vo, nullptr) == -2) dropBai();
  }
  queue_.clear();
}

void CramIndexHelper::finish() {
  if (finished_) return;
  // Set before the work, so a flush that throws is not tried again; crai_ is then still open and
  // the destructor removes the partial file.
  finished_ = true;
  flush();
  if (crai_) {
    // zlib holds back compressed data until the close, so a full disk may show up only here.
    const int rc = gzclose(gz(crai_));
    crai_ = nullptr;
    if (rc != Z_OK) {
      std::remove(craiWrite_.c_str());
      throw std::runtime_error(formatError("Failed to write to file %s, %s\n", craiPath_.c_str(), zlib_error_string(rc)));
    }
  }
  if (bai_) {
    if (baiBuilder_) baiBuilder_->finish(lastVo_, false);
    baiBuilder_.reset();
    if (bai_->status == -2)
      std::fprintf(stderr, "Read alignments are out of range for bam index. Skip generating %s\n", baiPath_.c_str());
    else {
      bai_->save(baiWrite_);
      baiSaved_ = true;
    }
    bai_.reset();
  }
}

void CramIndexHelper::takeRows(BamIndexBaseHelper* partBase, int32_t tid, uint64_t shift) {
  auto* part = dynamic_cast<CramIndexHelper*>(partBase);
  if (!part || part == this || !part->keepsRows_)
    throw std::invalid_argument(
        "CramIndexHelper: a merged part must be another CRAM index helper that writes no file and keeps its rows");
  // Rows not asked for collect here in their order and replace the part's queue after the loop, so
  // repeated mergeContig calls can drain one part. With a shift of 5000, a row at offset 26 is
  // added at 5026.
  std::vector<CramIndexRow> kept;
  for (CramIndexRow r : part->queue_) {
    if (tid != kAllRows && r.refid != tid) {
      kept.push_back(r);
      continue;
    }
    r.offset += static_cast<int64_t>(shift);
    add(r);
  }
  part->queue_.swap(kept);
}

void CramIndexHelper::mergeContig(BamIndexBaseHelper* part, int32_t tid, uint64_t shift, int) {
  takeRows(part, tid, shift);
}

void CramIndexHelper::mergeAll(BamIndexBaseHelper* part, uint64_t shift) { takeRows(part, kAllRows, shift); }

int cram_slice_index_info(const cram_container* c, int i, cram_slice_index_info_t* out) {
  if (!c || i < 0 || i >= c->curr_slice || static_cast<size_t>(i) >= c->slices.size() ||
      static_cast<size_t>(i) >= c->landmark.size())
    return -1;
  const cram_slice* s = c->slices[static_cast<size_t>(i)];
  if (!s || !s->hdr) return -1;
  out->refid = s->hdr->ref_seq_id;
  out->start = s->hdr->ref_seq_start;
  out->span = s->hdr->ref_seq_span;
  out->landmark = c->landmark[static_cast<size_t>(i)];
  // The last slice has no next landmark and ends with the container: landmarks 200 and 1200 in a
  // length of 3000 give the sizes 1000 and 1800.
  const int32_t next = static_cast<size_t>(i) + 1 < c->landmark.size() && i + 1 < c->landmark_count
                           ? c->landmark[static_cast<size_t>(i) + 1]
                           : c->length;
  out->size = next - out->landmark;
  return 0;
}

}  // namespace galvorin
