// The records a CRAM container gathers while it fills (the intake's record array).
//
// A record is stored as its fixed fields and its BAM variable part packed back to back
// into large chunks, so that it costs its own bytes: a buffer of its own would be rounded
// up to a power of two and carry an allocation header (about 1.6 times the bytes of a
// 150-base read), and the spare containers of a file would keep every buffer alive.
// Readers see each record as a bam1_t whose data points into a chunk (aligned as
// bam1_t's own buffer is: the CIGAR on a 4-byte boundary). A reader that goes through
// the records in order gives back those behind it (releaseBefore), so that a container
// being encoded holds either a record or what the encoder made of it, rarely both.
//
// Failures: add() throws std::bad_alloc.
// Thread-safety: one thread at a time (the intake fills it, one encoder reads it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "readdata/bam/bam_record.h"

namespace galvorin {

struct cram_record_parts;

class cram_record_store {
 public:
  cram_record_store() = default;
  ~cram_record_store() { clear(); }
  cram_record_store(const cram_record_store&) = delete;
  cram_record_store& operator=(const cram_record_store&) = delete;

  // Records added since the last clear(), released ones included.
  size_t size() const { return released_ + records_.size(); }
  // A record not yet released; its address never changes while it is stored.
  const bam1_t* operator[](size_t i) const { return &records_[i - released_]; }

  // Appends the record that `parts` describe (its data without the cut field).
  void add(const cram_record_parts& parts);
  // Gives up the records before index `i`: their views, and every chunk that holds
  // none of the later ones.
  void releaseBefore(size_t i);
  // Forgets every record and frees the chunks.
  void clear();

  // Bytes of a regular chunk; a longer record gets a chunk of its own size.
  static constexpr size_t kChunkBytes = size_t(256) << 10;

 private:
  uint8_t* place(size_t bytes, uint8_t l_qname);

  std::deque<bam1_t> records_;  // views of the records from index released_ on
  size_t released_ = 0;
  // Chunks in order, with the index of the first record placed in each; the chunks
  // before freed_ are freed already.
  std::vector<uint8_t*> chunks_;
  std::vector<size_t> chunkFirst_;
  size_t freed_ = 0;
  size_t used_ = 0;      // bytes taken in the last chunk
  size_t lastSize_ = 0;  // size of the last chunk
};

}  // namespace galvorin
