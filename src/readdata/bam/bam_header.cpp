#include "readdata/bam/bam_header.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace galvorin {
namespace {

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
    c->targetName = static_cast<char**>(std::calloc(static_cast<size_t>(h->nTargets), sizeof(char*)));
    c->targetLen = static_cast<uint32_t*>(std::calloc(static_cast<size_t>(h->nTargets), sizeof(uint32_t)));
    if (!c->targetName || !c->targetLen) throw std::bad_alloc();
    for (int32_t i = 0; i < h->nTargets; ++i) {
      c->targetName[i] = dupString(h->targetName[i], std::strlen(h->targetName[i]));
      c->targetLen[i] = h->targetLen[i];
    }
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
    h->targetName = static_cast<char**>(std::calloc(static_cast<size_t>(nTargets), sizeof(char*)));
    h->targetLen = static_cast<uint32_t*>(std::calloc(static_cast<size_t>(nTargets), sizeof(uint32_t)));
    if (!h->targetName || !h->targetLen) throw std::bad_alloc();
    for (int32_t i = 0; i < nTargets; ++i) {
      h->targetName[i] = dupString(names[i].data(), names[i].size());
      h->targetLen[i] = lengths[i];
    }
  }
  return h;
}

}  // namespace galvorin
