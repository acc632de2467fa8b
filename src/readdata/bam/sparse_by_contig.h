// SparseByContig<T>: one T per contig of an index, of which most may stay empty (a
// draft assembly's BAI lists 10^6 scaffolds, almost none with records). A contig never
// given a value costs four bytes; reading it gives an empty T. Values are made by
// make(k) and keep their address for the table's life (they sit in a deque).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <stdexcept>
#include <utility>
#include <vector>

namespace galvorin {

template <typename T>
class SparseByContig {
 public:
  size_t size() const { return slot_.size(); }
  bool empty() const { return slot_.empty(); }
  // n contigs, all empty.
  void assign(size_t n) {
    slot_.assign(n, 0);
    items_.clear();
  }
  void resize(size_t n) {
    if (n < slot_.size()) {
      // Values of dropped contigs go too, so a later make() starts them empty.
      std::vector<uint32_t> kept(slot_.begin(), slot_.begin() + static_cast<std::ptrdiff_t>(n));
      std::deque<T> items;
      for (uint32_t& s : kept)
        if (s) {
          items.push_back(std::move(items_[s - 1]));
          s = static_cast<uint32_t>(items.size());
        }
      slot_.swap(kept);
      items_.swap(items);
      return;
    }
    slot_.resize(n, 0);
  }
  // Contig k's value, empty when none was made.
  const T& operator[](size_t k) const {
    const uint32_t s = slot_[k];
    return s ? items_[s - 1] : empty_;
  }
  // Contig k's value, made (empty) on first use.
  T& make(size_t k) {
    uint32_t& s = slot_[k];
    if (!s) {
      items_.emplace_back();
      s = static_cast<uint32_t>(items_.size());
    }
    return items_[s - 1];
  }
  // Whether contig k has a value made.
  bool made(size_t k) const { return slot_[k] != 0; }
  // Contig k's value, bounds checked.
  const T& at(size_t k) const {
    if (k >= slot_.size()) throw std::out_of_range("SparseByContig::at");
    return (*this)[k];
  }
  // The same contigs with the same values (a value made empty equals none made).
  bool operator==(const SparseByContig& o) const {
    if (size() != o.size()) return false;
    for (size_t k = 0; k < size(); ++k)
      if (!((*this)[k] == o[k])) return false;
    return true;
  }
  bool operator!=(const SparseByContig& o) const { return !(*this == o); }
  // Every value made, in no particular order (the others are empty).
  std::deque<T>& values() { return items_; }
  const std::deque<T>& values() const { return items_; }
  auto begin() { return items_.begin(); }
  auto end() { return items_.end(); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 private:
  std::vector<uint32_t> slot_;  // 0: none, else 1 + position in items_
  std::deque<T> items_;
  T empty_{};
};

}  // namespace galvorin
