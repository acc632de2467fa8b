// RawBamHeader: the binary BAM header as the file holds it (contigs and header text),
// with its ownership helpers. A handle reads it into, and writes it from, this form.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace galvorin {

// The binary BAM header: contigs and header text (text has a NUL behind its lText
// bytes). Freed with freeRawBamHeader (parts) and delete (the record), which is what
// RawBamHeaderPtr does.
struct RawBamHeader {
  int32_t nTargets = 0;
  char** targetName = nullptr;  // malloc'ed array of malloc'ed names, or of names in nameBlock
  // When set, one malloc'ed block holding every name (a header of 10^6 scaffolds would
  // otherwise make 10^6 small allocations); freed in one piece.
  char* nameBlock = nullptr;
  // When set, the names are its (a reader's contig list, which outlives the header
  // with it); they are not freed with the header.
  std::shared_ptr<const void> nameOwner;
  uint32_t* targetLen = nullptr;
  uint32_t lText = 0;
  char* text = nullptr;
};
// Frees names, arrays and text (the record itself stays with the caller); null is ignored.
void freeRawBamHeader(RawBamHeader* header);

struct RawBamHeaderDeleter {
  void operator()(RawBamHeader* header) const;
};
// A header owned whole: parts and record.
using RawBamHeaderPtr = std::unique_ptr<RawBamHeader, RawBamHeaderDeleter>;

// A deep copy (new parts), for handles that must own what they were lent.
RawBamHeader* cloneRawBamHeader(const RawBamHeader* header);
// A header with a copy of `text` and of the contigs (names without their NUL);
// names.size() == lengths.size().
RawBamHeaderPtr makeRawBamHeader(const std::string& text, const std::vector<std::string>& names,
                                 const std::vector<uint32_t>& lengths);
// A header with a copy of `text` whose name k is name(k), a name `owner` holds and the
// header keeps alive; k < lengths.size().
RawBamHeaderPtr makeRawBamHeader(const std::string& text, const std::vector<uint32_t>& lengths,
                                 std::shared_ptr<const void> owner, const std::function<const char*(size_t)>& name);

}  // namespace galvorin
