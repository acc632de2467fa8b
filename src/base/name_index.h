// NameIndex: names numbered 0, 1, 2, ... in the order they were first added, found by
// name through an open-addressing table of those numbers.
//
// Made for contig lists, which may hold 10^6 scaffold names: a name costs its bytes
// and a terminating NUL in a shared arena, four bytes, and two table slots, where a
// std::map<std::string, int> node costs about 80 bytes more. The arena grows by
// blocks and never moves a name, so name(k) stays valid until clear() or destruction
// (a move keeps it valid in the new owner). A name is a C string: bytes from a NUL on
// are not part of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace galvorin {

class NameIndex {
 public:
  NameIndex() = default;
  NameIndex(const NameIndex&) = delete;
  NameIndex& operator=(const NameIndex&) = delete;
  NameIndex(NameIndex&&) noexcept = default;
  NameIndex& operator=(NameIndex&&) noexcept = default;

  // Adds `name` as number size() and returns {size() before, true}; a name already
  // present is not added again: {its number, false}.
  std::pair<int32_t, bool> insert(std::string_view name);
  // The number of `name`, or -1.
  int32_t find(std::string_view name) const;
  // The name numbered k (0 <= k < size()), NUL-terminated.
  const char* name(int32_t k) const {
    const uint32_t ref = names_[static_cast<size_t>(k)];
    return blocks_[ref >> kOffsetBits].get() + (ref & kOffsetMask);
  }
  size_t size() const { return names_.size(); }
  bool empty() const { return names_.empty(); }
  // Room for n names without growing the table.
  void reserve(size_t n);
  void clear();

 private:
  static uint64_t hash(std::string_view s);
  static std::string_view cut(std::string_view s);
  uint32_t store(std::string_view s);
  void rehash(size_t slots);
  size_t slotOf(std::string_view s, uint64_t h) const;

  // A name is (block << kOffsetBits | offset): half a pointer, for 10^6 names.
  static constexpr uint32_t kOffsetBits = 16;
  static constexpr uint32_t kOffsetMask = (1u << kOffsetBits) - 1;
  std::vector<uint32_t> names_;
  std::vector<int32_t> slots_;  // -1 empty; power-of-two size, at most half full
  std::vector<std::unique_ptr<char[]>> blocks_;
  size_t blockUsed_ = 0, blockSize_ = 0;
};

}  // namespace galvorin
