// The records a CRAM container gathers while it fills (the intake's record array).
//
// A record is stored as its fixed fields and its BAM variable part packed back to back
// into large chunks, so that it costs its own bytes: a buffer of its own would be rounded
// up to a power of two and carry an allocation header (about 1.6 times the bytes of a
// 150-base read), and the spare containers of a file would keep every buffer alive.
// Readers see each record as a bam1_t whose data points into a chunk (aligned as
// bam1_t's own buffer is: the CIGAR on a 4-byte boundary); clear() frees the chunks.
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

  size_t size() const { return records_.size(); }
  // Valid until clear(); the address of a record never changes while it is stored.
  const bam1_t* operator[](size_t i) const { return &records_[i]; }

  // Appends the record that `parts` describe (its data without the cut field).
  void add(const cram_record_parts& parts);
  // Forgets every record and frees the chunks.
  void clear();

  // Bytes of a regular chunk; a longer record gets a chunk of its own size.
  static constexpr size_t kChunkBytes = size_t(256) << 10;

 private:
  uint8_t* place(size_t bytes, uint8_t l_qname);

  std::deque<bam1_t> records_;  // views: data points into chunks_, never owned
  std::vector<uint8_t*> chunks_;
  size_t used_ = 0;      // bytes taken in the last chunk
  size_t lastSize_ = 0;  // size of the last chunk
};

}  // namespace galvorin
