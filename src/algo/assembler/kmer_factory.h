// K-mer pool of one local assembly: equal k-mers get one dense id, in first-seen order.
//
// A k-mer is never copied: its record points at the bases where it was first seen, so
// the sequences it was cut from (or a string handed to `ownedStrings`) must outlive the
// pool. Records are carved from fixed blocks so that they never move; graph vertices keep
// their addresses. The index is one open-addressing table of (hash, id) slots, so a new
// k-mer costs no allocation of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace galvorin {

struct Kmer {
  int64_t length;
  const char* bases;
  int64_t hash;
};

// Base class index used by the successor cache: A C G T (either case), anything else 4.
inline int kmerBaseIndex(char c) {
  switch (c) {
    case 'A': case 'a': return 0;
    case 'C': case 'c': return 1;
    case 'G': case 'g': return 2;
    case 'T': case 't': return 3;
    default: return 4;
  }
}

// Polynomial x33 hash over signed bytes, wrapping in 64 bits.
int64_t kmerHash(const char* bases, int64_t k);
// 33^(k-1) in wrapping arithmetic, the factor of the base that leaves a rolling window.
int64_t kmerRollFactor(int64_t k);
inline int64_t kmerRoll(int64_t hash, char out, char in, int64_t factor) {
  const uint64_t h = (static_cast<uint64_t>(hash) -
                      static_cast<uint64_t>(static_cast<int64_t>(static_cast<signed char>(out))) *
                          static_cast<uint64_t>(factor)) * 33u +
                     static_cast<uint64_t>(static_cast<int64_t>(static_cast<signed char>(in)));
  return static_cast<int64_t>(h);
}

struct KmerInfo {
  const Kmer* kmer;
  int32_t next[5];
};

class KMerFactory {
 public:
  static constexpr size_t kBlockRecords = 256;

  KMerFactory();
  ~KMerFactory();
  KMerFactory(const KMerFactory&) = delete;
  KMerFactory& operator=(const KMerFactory&) = delete;

  // Id of the k-mer of size k at `bases` with hash `hash`; a new k-mer gets the next id.
  uint64_t intern(const char* bases, int64_t k, int64_t hash);

  uint64_t count() const { return count_; }
  const std::vector<KmerInfo>& infos() const { return infos_; }
  std::vector<KmerInfo>& infos() { return infos_; }
  size_t bufferCount() const { return buffers_.size(); }
  size_t usedInBuffer() const { return usedInBuffer_; }
  // Takes ownership of a sequence whose bases k-mers will point into.
  const std::string* own(std::string* s);

 private:
  struct Slot {
    int64_t hash;
    uint64_t idPlusOne;  // 0: empty
  };

  void allocateBuff();
  Kmer* takeRecord();
  void releaseBuffers();
  size_t slotOf(int64_t hash) const;
  void growIndex();

  std::vector<Kmer*> buffers_;
  size_t usedInBuffer_ = 0;
  Kmer* currentBuffer_ = nullptr;
  std::vector<Slot> index_;  // a power of two, at most half full
  Kmer* probe_ = nullptr;
  std::vector<KmerInfo> infos_;
  uint64_t count_ = 0;
  std::vector<std::string*> ownedStrings_;
};

}  // namespace galvorin
