/*
 * Builds, copies and frees binary BAM headers whose parts come from malloc. Contig names are held
 * in one of three ways, singly allocated, packed in nameBlock, or borrowed from nameOwner, and
 * freeRawBamHeader has to tell these apart. The builders keep the unfinished header in a
 * RawBamHeaderPtr, so an allocation that fails halfway frees the parts already made.
 */
#include "readdata/bam/bam_header.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

namespace galvorin {
namespace {

char* dupString(const char* s, size_t n) {
  char* p = static_cast<char*>(std::malloc(n + 1));
  if (!p) throw std::bad_alloc();
  std::memcpy(p, s, n);
  p[n] = 0;
  return p;
}

// targetName of `h` (nTargets set) from name(i), every name in one block.
template <typename NameOf>
void fillNames(RawBamHeader* h, NameOf name) {
  const size_t n = static_cast<size_t>(h->nTargets);
  h->targetName = static_cast<char**>(std::calloc(n, sizeof(char*)));
  h->targetLen = static_cast<uint32_t*>(std::calloc(n, sizeof(uint32_t)));
  if (!h->targetName || !h->targetLen) throw std::bad_alloc();
  size_t bytes = 0;
  // Sizes are summed first so that one allocation suffices: chr1 and chr10 take 5 + 6 = 11 bytes,
  // with the second name at offset 5. name(i) is called again below and must give the same string.
  for (size_t i = 0; i < n; ++i) bytes += name(i).size() + 1;
  h->nameBlock = static_cast<char*>(std::malloc(bytes));
  if (!h->nameBlock) throw std::bad_alloc();
  char* at = h->nameBlock;
  for (size_t i = 0; i < n; ++i) {
    const std::string_view s = name(i);
    if (!s.empty()) std::memcpy(at, s.data(), s.size());
    at[s.size()] = 0;
    h->targetName[i] = at;
    at += s.size() + 1;
  }
}

}  // namespace

void freeRawBamHeader(RawBamHeader* h) {
  if (!h) return;
  if (h->targetName) {
    // Only names allocated one by one are freed one by one; pointers into nameBlock or into the
    // owner's storage must not reach free. The test has to come before both fields are cleared
    // below.
    if (!h->nameBlock && !h->nameOwner)
      for (int32_t i = 0; i < h->nTargets; ++i) std::free(h->targetName[i]);
    std::free(h->targetName);
  }
  std::free(h->nameBlock);
  h->nameBlock = nullptr;
  h->nameOwner.reset();
  std::free(h->targetLen);
  std::free(h->text);
  h->targetName = nullptr;
  h->targetLen = nullptr;
  h->text = nullptr;
}

void RawBamHeaderDeleter::operator()(RawBamHeader* h) const {
  freeRawBamHeader(h);
  delete h;
}

RawBamHeader* cloneRawBamHeader(const RawBamHeader* h) {
  if (!h) return nullptr;
  RawBamHeaderPtr c(new RawBamHeader);
  c->nTargets = h->nTargets;
  c->lText = h->lText;
  c->text = dupString(h->text ? h->text : "", h->text ? h->lText : 0);
  if (h->nTargets > 0) {
    // Names are copied into a new block even if the source borrows them, so the clone needs no
    // nameOwner.
    fillNames(c.get(), [h](size_t i) { return std::string_view(h->targetName[i]); });
    for (int32_t i = 0; i < h->nTargets; ++i) c->targetLen[i] = h->targetLen[i];
  }
  return c.release();
}

RawBamHeaderPtr makeRawBamHeader(const std::string& text, const std::vector<std::string>& names,
                                 const std::vector<uint32_t>& lengths) {
  RawBamHeaderPtr h(new RawBamHeader);
  const int32_t nTargets = static_cast<int32_t>(names.size());
  h->lText = static_cast<uint32_t>(text.size());
  h->text = dupString(text.data(), text.size());
  h->nTargets = nTargets;
  if (nTargets > 0) {
    fillNames(h.get(), [&names](size_t i) { return std::string_view(names[i]); });
    for (int32_t i = 0; i < nTargets; ++i) h->targetLen[i] = lengths[i];
  }
  return h;
}

RawBamHeaderPtr makeRawBamHeader(const std::string& text, const std::vector<uint32_t>& lengths,
                                 std::shared_ptr<const void> owner, const std::function<const char*(size_t)>& name) {
  RawBamHeaderPtr h(new RawBamHeader);
  h->lText = static_cast<uint32_t>(text.size());
  h->text = dupString(text.data(), text.size());
  h->nTargets = static_cast<int32_t>(lengths.size());
  if (h->nTargets > 0) {
    h->targetName = static_cast<char**>(std::calloc(lengths.size(), sizeof(char*)));
    h->targetLen = static_cast<uint32_t*>(std::calloc(lengths.size(), sizeof(uint32_t)));
    if (!h->targetName || !h->targetLen) throw std::bad_alloc();
    // Set before the first name pointer is stored: should name(i) throw, the deleter then leaves
    // the borrowed names alone. For the same reason owner must not be null when there are contigs.
    h->nameOwner = std::move(owner);
    for (size_t i = 0; i < lengths.size(); ++i) {
      h->targetName[i] = const_cast<char*>(name(i));
      h->targetLen[i] = lengths[i];
    }
  }
  return h;
}

}  // namespace galvorin
