// The contig record shared by the VCF header, the VCF indexes and their users.
//
// The reference layer owns the real definition; until it is part of this build the
// minimal record below stands in with the same field names and meaning:
//   name    borrowed text, owned by whoever built the list;
//   start   0 in every record the VCF layer makes;
//   length  the contig length; 0 when an index listed the contig without a length,
//           and the 32-bit pattern of -1 when a VCF contig line gives none.
// Code in this layer reads `length` through contigLength() so that it works with
// either a signed or an unsigned field.
#pragma once

#include <cstdint>

#if __has_include("readdata/interval.h")
#include "readdata/interval.h"
#else
namespace galvorin {
struct Contig {
  const char* name = nullptr;
  uint32_t start = 0;
  int32_t length = 0;
};
}  // namespace galvorin
#endif

namespace galvorin {

inline int32_t contigLength(const Contig& c) { return static_cast<int32_t>(c.length); }

inline Contig makeContig(const char* name, int32_t length) {
  Contig c{};
  c.name = name;
  c.start = 0;
  c.length = static_cast<decltype(c.length)>(length);
  return c;
}

}  // namespace galvorin
