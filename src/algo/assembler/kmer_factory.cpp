/*
 * Gives each distinct k-mer a dense id through a hash table and a pool of records that point at
 * the bases. kmerHash and kmerRollFactor supply the hash of a window and the factor for sliding
 * it; intern takes that hash and either finds the k-mer or files it. One blank record, probe_, is
 * held ready between calls, and takeRecord opens a new block as soon as the current one fills, so
 * the next record has room.
 */
#include "algo/assembler/kmer_factory.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "base/timers.h"

namespace galvorin {

int64_t kmerHash(const char* bases, int64_t k) {
  uint64_t h = 0;
  for (int64_t i = 0; i < k; ++i)
    h = h * 33u + static_cast<uint64_t>(static_cast<int64_t>(static_cast<signed char>(bases[i])));
  return static_cast<int64_t>(h);
}

// For k = 3 this is 33 * 33 = 1089, the weight kmerHash gives the first of three bases.
int64_t kmerRollFactor(int64_t k) {
  uint64_t f = 1;
  for (int64_t i = 1; i < k; ++i) f *= 33u;
  return static_cast<int64_t>(f);
}

KMerFactory::KMerFactory() : index_(2048, Slot{0, 0}) {
  try {
    allocateBuff();
    probe_ = takeRecord();
    infos_.reserve(1024);
  } catch (...) {
    // The destructor does not run when a constructor throws, so the blocks are freed here.
    releaseBuffers();
    throw;
  }
}

KMerFactory::~KMerFactory() {
  releaseBuffers();
  for (std::string* s : ownedStrings_) delete s;
}

void KMerFactory::allocateBuff() {
  static TimerStats* const ts = getTimerStats("\"KMerFactory::allocateBuff\"");
  ScopedTimer t(ts);
  buffers_.reserve(buffers_.size() + 1);  // so that the push below cannot leak the block
  Kmer* block = static_cast<Kmer*>(std::malloc(kBlockRecords * sizeof(Kmer)));
  if (!block) throw std::bad_alloc();
  buffers_.push_back(block);
  currentBuffer_ = block;
  usedInBuffer_ = 0;
}

Kmer* KMerFactory::takeRecord() {
  Kmer* r = currentBuffer_ + usedInBuffer_;
  ++usedInBuffer_;
  if (usedInBuffer_ == kBlockRecords) allocateBuff();
  return r;
}

void KMerFactory::releaseBuffers() {
  for (Kmer* b : buffers_) std::free(b);
  buffers_.clear();
  currentBuffer_ = nullptr;
  usedInBuffer_ = 0;
}

// The x33 hash carries little in its low bits for short k-mers, so the slot comes from
// the high bits of a Fibonacci product.
size_t KMerFactory::slotOf(int64_t hash) const {
  return static_cast<size_t>((static_cast<uint64_t>(hash) * 0x9E3779B97F4A7C15ull) >> 32) & (index_.size() - 1);
}

void KMerFactory::growIndex() {
  std::vector<Slot> old(index_.size() * 2, Slot{0, 0});
  old.swap(index_);
  for (const Slot& s : old) {
    if (!s.idPlusOne) continue;
    size_t i = slotOf(s.hash);
    while (index_[i].idPlusOne) i = (i + 1) & (index_.size() - 1);
    index_[i] = s;
  }
}

uint64_t KMerFactory::intern(const char* bases, int64_t k, int64_t hash) {
  const size_t mask = index_.size() - 1;
  size_t i = slotOf(hash);
  for (; index_[i].idPlusOne; i = (i + 1) & mask) {
    if (index_[i].hash != hash) continue;
    const uint64_t id = index_[i].idPlusOne - 1;
    const Kmer* known = infos_[static_cast<size_t>(id)].kmer;
    // Different k-mers can share a hash, so a match is confirmed on the bases.
    if (known->bases == bases || std::strncmp(known->bases, bases, static_cast<size_t>(k)) == 0) return id;
  }
  const uint64_t id = count_;
  probe_->length = k;
  probe_->bases = bases;
  probe_->hash = hash;
  KmerInfo info;
  info.kmer = probe_;
  for (int32_t& n : info.next) n = -1;
  infos_.push_back(info);
  index_[i] = Slot{hash, id + 1};
  ++count_;
  probe_ = takeRecord();
  // With 2048 slots the table doubles at k-mer 1025; the empty slots are what end the probing
  // loops.
  if (2 * count_ > index_.size()) growIndex();
  return id;
}

// If the string cannot be recorded it is deleted, so the caller gives it up either way.
const std::string* KMerFactory::own(std::string* s) {
  try {
    ownedStrings_.push_back(s);
  } catch (...) {
    delete s;
    throw;
  }
  return s;
}

}  // namespace galvorin
