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

int64_t kmerRollFactor(int64_t k) {
  uint64_t f = 1;
  for (int64_t i = 1; i < k; ++i) f *= 33u;
  return static_cast<int64_t>(f);
}

bool EqualForKmerPtr::operator()(const Kmer* a, const Kmer* b) const {
  return a->bases == b->bases || std::strncmp(a->bases, b->bases, static_cast<size_t>(a->length)) == 0;
}

KMerFactory::KMerFactory() : index_(1024) {
  try {
    index_.max_load_factor(1.0f);
    allocateBuff();
    probe_ = takeRecord();
    infos_.reserve(1024);
  } catch (...) {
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

uint64_t KMerFactory::intern(const char* bases, int64_t k, int64_t hash) {
  probe_->length = k;
  probe_->bases = bases;
  probe_->hash = hash;
  auto it = index_.find(probe_);
  if (it != index_.end()) return it->second;
  const uint64_t id = count_;
  index_.emplace(probe_, id);
  KmerInfo info;
  info.kmer = probe_;
  for (int32_t& n : info.next) n = -1;
  infos_.push_back(info);
  ++count_;
  probe_ = takeRecord();
  return id;
}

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
