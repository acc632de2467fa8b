// RealignedRead: a read rewritten against a candidate haplotype by a caller, carrying
// the index of that haplotype. Annotators see it through the read entries of a call
// and test the dynamic type; the haplotype BAM writer fills in the rest of the record.
#pragma once

#include <cstdint>

#include "readdata/bam/read.h"

namespace galvorin {

class RealignedRead : public Read {
 public:
  RealignedRead() = default;
  explicit RealignedRead(int haplotype) : hapIndex(haplotype) {}

  int32_t hapIndex = -1;  // the haplotype the read was realigned to; -1 when none
};

}  // namespace galvorin
