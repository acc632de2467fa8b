#include "base/name_index.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace galvorin {

namespace {
// One block per 2^16 offsets, so that a name's place fits in 32 bits.
constexpr size_t kBlock = 64 * 1024;
}

uint64_t NameIndex::hash(std::string_view s) {
  // FNV-1a, then a final mix so that the low bits (the slot) depend on every byte.
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  return h;
}

uint32_t NameIndex::store(std::string_view s) {
  const size_t need = s.size() + 1;
  if (blocks_.empty() || blockUsed_ + need > blockSize_) {
    // A name longer than a block gets a block of its own (at offset 0); the current one
    // stays open only when it is the one just made.
    if (blocks_.size() > (UINT32_MAX >> kOffsetBits)) throw std::length_error("NameIndex: more than 4 GiB of names");
    const size_t size = need > kBlock ? need : kBlock;
    blocks_.emplace_back(new char[size]);
    blockSize_ = size;
    blockUsed_ = 0;
  }
  char* p = blocks_.back().get() + blockUsed_;
  if (!s.empty()) std::memcpy(p, s.data(), s.size());
  p[s.size()] = '\0';
  const uint32_t ref = static_cast<uint32_t>((blocks_.size() - 1) << kOffsetBits | blockUsed_);
  blockUsed_ += need;
  return ref;
}

// The slot holding `s`, or the empty slot where it would go.
size_t NameIndex::slotOf(std::string_view s, uint64_t h) const {
  const size_t mask = slots_.size() - 1;
  for (size_t at = static_cast<size_t>(h) & mask;; at = (at + 1) & mask) {
    const int32_t k = slots_[at];
    if (k < 0) return at;
    const char* n = name(k);
    if (std::strncmp(n, s.data(), s.size()) == 0 && n[s.size()] == '\0') return at;
  }
}

void NameIndex::rehash(size_t slots) {
  slots_.assign(slots, -1);
  const size_t mask = slots - 1;
  for (size_t k = 0; k < names_.size(); ++k) {
    size_t at = static_cast<size_t>(hash(name(static_cast<int32_t>(k)))) & mask;
    while (slots_[at] >= 0) at = (at + 1) & mask;
    slots_[at] = static_cast<int32_t>(k);
  }
}

void NameIndex::reserve(size_t n) {
  names_.reserve(n);
  size_t slots = 16;
  while (slots < 2 * n) slots *= 2;
  if (slots > slots_.size()) rehash(slots);
}

// Names are C strings to every user of the index: one holding a NUL is the name before it.
std::string_view NameIndex::cut(std::string_view s) {
  const void* nul = s.empty() ? nullptr : std::memchr(s.data(), '\0', s.size());
  return nul ? s.substr(0, static_cast<size_t>(static_cast<const char*>(nul) - s.data())) : s;
}

std::pair<int32_t, bool> NameIndex::insert(std::string_view name) {
  name = cut(name);
  if (2 * (names_.size() + 1) > slots_.size()) rehash(slots_.empty() ? 16 : 2 * slots_.size());
  const size_t at = slotOf(name, hash(name));
  if (slots_[at] >= 0) return {slots_[at], false};
  const int32_t k = static_cast<int32_t>(names_.size());
  names_.push_back(store(name));
  slots_[at] = k;
  return {k, true};
}

int32_t NameIndex::find(std::string_view name) const {
  if (slots_.empty()) return -1;
  name = cut(name);
  return slots_[slotOf(name, hash(name))];
}

void NameIndex::clear() {
  names_.clear();
  slots_.clear();
  blocks_.clear();
  blockUsed_ = blockSize_ = 0;
}

}  // namespace galvorin
