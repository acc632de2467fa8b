#include "readdata/cram/cram_record_store.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "readdata/cram/cram_encode.h"

namespace galvorin {

uint8_t* cram_record_store::place(size_t bytes, uint8_t l_qname) {
  // The CIGAR that follows the name must start on a 4-byte boundary.
  auto pad = [l_qname](size_t at) { return (4 - ((at + l_qname) & 3)) & 3; };
  if (chunks_.empty() || used_ + pad(used_) + bytes > lastSize_) {
    const size_t chunkBytes = bytes + 3 > kChunkBytes ? bytes + 3 : kChunkBytes;
    // Room first, so that nothing can throw once the chunk is taken; reserve takes
    // exactly what it is asked for, so it is asked for twice as much.
    const size_t want = chunks_.size() + 1;
    if (chunks_.capacity() < want) chunks_.reserve(2 * want);
    if (chunkFirst_.capacity() < want) chunkFirst_.reserve(2 * want);
    auto* chunk = static_cast<uint8_t*>(std::malloc(chunkBytes));
    if (!chunk) throw std::bad_alloc();
    chunks_.push_back(chunk);
    chunkFirst_.push_back(size());
    used_ = 0;
    lastSize_ = chunkBytes;
  }
  used_ += pad(used_);
  uint8_t* at = chunks_.back() + used_;
  used_ += bytes;
  return at;
}

void cram_record_store::add(const cram_record_parts& p) {
  const int32_t n = p.length - p.cutLength;
  const bam1_t* f = p.fixed;
  uint8_t* data = place(n > 0 ? static_cast<size_t>(n) : 0, f->l_qname);
  records_.emplace_back();
  bam1_t& dst = records_.back();
  dst.tid = f->tid;
  dst.pos = f->pos;
  dst.bin = f->bin;
  dst.mapq = f->mapq;
  dst.l_qname = f->l_qname;
  dst.flag = f->flag;
  dst.n_cigar = f->n_cigar;
  dst.l_qseq = f->l_qseq;
  dst.mtid = f->mtid;
  dst.mpos = f->mpos;
  dst.isize = f->isize;
  dst.l_aux = p.auxLength - p.cutLength;
  dst.dataLength = n;
  dst.capacity = n > 0 ? n : 0;
  dst.data = data;
  if (n <= 0) return;
  const int32_t head = p.cutLength ? p.cut : p.length;
  if (head > 0) std::memcpy(data, p.data, static_cast<size_t>(head));
  if (head < n) std::memcpy(data + head, p.data + head + p.cutLength, static_cast<size_t>(n - head));
}

void cram_record_store::releaseBefore(size_t i) {
  if (i > size()) i = size();
  while (released_ < i) {
    // The views own nothing: their destructors must not free chunk memory.
    records_.front().data = nullptr;
    records_.pop_front();
    ++released_;
  }
  // A chunk is done with once the next one starts at or before record i.
  while (freed_ + 1 < chunks_.size() && chunkFirst_[freed_ + 1] <= i) {
    std::free(chunks_[freed_]);
    chunks_[freed_++] = nullptr;
  }
}

void cram_record_store::clear() {
  for (bam1_t& r : records_) r.data = nullptr;
  records_.clear();
  records_.shrink_to_fit();
  for (uint8_t* c : chunks_) std::free(c);
  chunks_.clear();
  chunkFirst_.clear();
  released_ = freed_ = used_ = lastSize_ = 0;
}

}  // namespace galvorin
