/*
 * Keeps a moving window of reads from one or more inputs, merged into a single position order.
 * setContig picks the contig, advance moves the window and fetches what it lacks, and getReads
 * then hands out pointers to the reads that overlap a range. On the way in, each record passes
 * through mergeRecords and addRecord, which turns it into a BAMRead and runs the filters. The
 * cache owns the reads: getReads frees those that end before the window, so a pointer may dangle
 * after a later call. Unplaced reads go in batches through fillUnmapped and getAllReads instead.
 */
#include "readdata/bam/read_cache.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <stdexcept>

#include "base/error_catalog.h"
#include "readdata/bam/bam_header.h"
#include "readdata/bam/bam_index.h"
#include "readdata/bam/read_filter.h"
#include "readdata/bam/read_group_modifier.h"

namespace galvorin {

namespace {

// An unset or empty variable gives the default. Parsing stops at the first non-digit, so "12k"
// gives 12 and "abc" gives 0, not the default.
uint32_t envValue(const char* name, uint32_t dflt) {
  const char* v = getenv(name);
  if (!v || !*v) return dflt;
  return static_cast<uint32_t>(strtoul(v, nullptr, 10));
}

// Exclusive end on the reference; a record without a CIGAR counts as one base, so one at pos 100
// ends at 101.
Locus recordEnd(const bam1_t* r) {
  return r->n_cigar > 0 ? bam_ref_end(r) : static_cast<Locus>(r->pos) + 1;
}

}  // namespace

// The environment is read on the first call only; later changes have no effect.
uint32_t ReadCache::minFillSize() {
  static const uint32_t v = envValue("MIN_FILL_SIZE", 0);
  return v;
}

uint32_t ReadCache::minSkipDist() {
  static const uint32_t v = envValue("MIN_SKIP_DIST", 8192);
  return v;
}

ReadCache::ReadCache(const std::vector<BAMHandle*>& inputs, const std::vector<ReadHeaderModifier*>* headerModifiers)
    : header_(new MergedBamHeader(inputs, headerModifiers)) {
  openFetchStates();
}

// A clone shares the primary's header, filters and modifiers by pointer, so the primary must
// outlive it, but it reopens every input to get read positions of its own. The unnamed int only
// tells this constructor from others.
ReadCache::ReadCache(const ReadCache& primary, FAHandle* reference, int)
    : header_(primary.header_), isClone_(true), filters_(primary.filters_), modifiers_(primary.modifiers_) {
  try {
    for (BAMHandle* h : header_->handles) {
      BAMHandle* copy = h->reopen();
      if (!copy) throw std::runtime_error(formatError("Failed to re-open %s: %s\n", h->path.c_str(), "not open"));
      ownInputs_.push_back(copy);
      if (reference && copy->format == "CRAM") copy->setReference(reference);
    }
    openFetchStates();
  } catch (...) {
    // The destructor does not run when a constructor throws, so the handles reopened so far are
    // freed here, after the fetch states that use them.
    fetchStates_.clear();
    for (BAMHandle* h : ownInputs_) delete h;
    throw;
  }
}

ReadCache* ReadCache::clone(FAHandle* reference) { return new ReadCache(*this, reference, 0); }

ReadCache::~ReadCache() {
  clear();
  fetchStates_.clear();  // before the handles they read from
  if (isClone_) {
    for (BAMHandle* h : ownInputs_) delete h;
  } else {
    delete header_;
  }
}

void ReadCache::openFetchStates() {
  contig_ = -1;
  processedCount_ = 0;
  fetchStates_.clear();
  size_t n = header_->handles.size();
  for (size_t i = 0; i < n; ++i) fetchStates_.emplace_back(input(i)->newFetchState());
  unplacedStarted_.assign(n, false);
}

// Splits one list in two, each in its given order: modifiers see the raw record before a read is
// built, filters see the finished read. Null entries are dropped.
void ReadCache::setFilters(const std::vector<ReadFilter*>& filters) {
  filters_.clear();
  modifiers_.clear();
  for (ReadFilter* f : filters) {
    if (auto* m = dynamic_cast<ReadGroupModifier*>(f)) {
      modifiers_.push_back(m);
    } else if (f) {
      filters_.push_back(f);
    }
  }
}

int64_t ReadCache::indexedReadCount() const {
  int64_t n = 0;
  for (BAMHandle* h : header_->handles) n += h->indexedReadCount();
  return n;
}

// Gives, per merged contig, sorted and disjoint half-open ranges where records may lie. An empty
// list means the indexes report none; one input without a header or index makes every contig
// "anywhere".
std::vector<std::vector<std::pair<uint32_t, uint32_t>>> ReadCache::contigRecordStretches() const {
  using Stretches = std::vector<std::pair<uint32_t, uint32_t>>;
  const Stretches anywhere{{0u, UINT32_MAX}};
  std::vector<Stretches> out(header_->contigs.size());
  std::vector<bool> whole(out.size(), false);
  Stretches own;
  for (BAMHandle* h : header_->handles) {
    const RawBamHeader* header = h->header;
    if (!header || !h->index) return std::vector<Stretches>(out.size(), anywhere);
    for (int32_t t = 0; t < header->nTargets; ++t) {
      const int32_t merged = header_->contigIndexOf(header->targetName[t] ? header->targetName[t] : "");
      if (merged < 0 || static_cast<size_t>(merged) >= out.size()) continue;
      const size_t c = static_cast<size_t>(merged);
      if (!h->index->recordStretches(t, own)) {
        // Where the index cannot place them, it may still know there are none.
        if (h->index->recordsOn(t) != 0) whole[c] = true;
        continue;
      }
      out[c].insert(out[c].end(), own.begin(), own.end());
    }
  }
  for (size_t c = 0; c < out.size(); ++c) {
    if (whole[c]) {
      out[c] = anywhere;
      continue;
    }
    Stretches& s = out[c];
    // Records placed past the contig's end belong to its last position (readsEnd).
    const uint32_t length = header_->contigs[c].length;
    // On a contig of length 100, a stretch {120, 130} becomes {99, 100}.
    if (length > 0)
      for (auto& x : s)
        if (x.first >= length) x = {length - 1, length};
    std::sort(s.begin(), s.end());
    size_t k = 0;
    // Merges in place, with k the number of ranges written so far. Touching ranges join: {0,10},
    // {10,20}, {30,40} become {0,20}, {30,40}.
    for (size_t i = 0; i < s.size(); ++i) {
      if (k > 0 && s[i].first <= s[k - 1].second)
        s[k - 1].second = std::max(s[k - 1].second, s[i].second);
      else
        s[k++] = s[i];
    }
    s.resize(k);
  }
  return out;
}

// Needs the handles still open, because dropped reads are counted on them. The contig and
// processedCount_ stay as they are.
void ReadCache::clear() {
  for (Read* r : reads_) {
    if (!r) continue;
    if (r->pos >= fillEnd_ && r->inputIndex >= 0 && static_cast<size_t>(r->inputIndex) < fetchStates_.size()) {
      input(r->inputIndex)->dropped++;
    }
    delete r;
  }
  reads_.clear();
  head_ = 0;
  live_ = 0;
  fillEnd_ = 0;
  windowStart_ = 0;
}

// Choosing the current contig again keeps the cached reads; a null or unknown name empties the
// cache and returns null.
const Contig* ReadCache::setContig(const char* name) {
  int32_t idx = -1;
  if (name) idx = header_->contigIndexOf(name);
  if (idx < 0) {
    contig_ = -1;
    clear();
    return nullptr;
  }
  if (idx != contig_) {
    clear();
    contig_ = idx;
  }
  return &header_->contigs[idx];
}

Locus ReadCache::reach(Locus end) const {
  return contig_ < 0 ? end : readsEnd(header_->contigs[static_cast<size_t>(contig_)], end);
}

// Moving backwards discards everything and refills, since reads behind the window may already be
// freed. Moving forwards fetches only what lies beyond fillEnd_.
void ReadCache::advance(Locus start, Locus fillTo) {
  fillTo = reach(fillTo);
  if (start < windowStart_) {
    clear();
    windowStart_ = start;
    if (fillTo == 0) return;
    Locus end = std::max(fillTo, minFillSize());
    fill(start, end, 0);
    fillEnd_ = end;
    return;
  }
  windowStart_ = start;
  if (fillEnd_ >= fillTo) return;
  // The sum is made in 64 bits and capped, so it cannot wrap near the top of the Locus range.
  Locus end = static_cast<Locus>(std::max<uint64_t>(fillTo, std::min<uint64_t>(uint64_t(fillEnd_) + minFillSize(), UINT32_MAX)));
  // A near jump reads on from the old end; a far one starts at the new position. With fillEnd_
  // 1000 and the default distance 8192, start 5000 fills from 1000, but start 20000 fills from
  // 20000.
  Locus from = (fillEnd_ != 0 && uint64_t(start) < uint64_t(fillEnd_) + minSkipDist()) ? fillEnd_ : start;
  Locus prevEnd = fillEnd_;
  fill(from, end, prevEnd);
  fillEnd_ = end;
}

// Every state passed in must have a current record. When take returns false the merge stops and
// that record stays current, so a later fetch can still meet it.
template <typename Take>
int64_t ReadCache::mergeRecords(std::vector<int>& states, Take take) {
  int64_t taken = 0;
  if (states.size() == 1) {
    BAMHandle::FetchState* st = fetchStates_[states[0]].get();
    while (st->current) {
      if (!take(st->current, states[0])) break;
      ++taken;
      st->advance();
    }
    return taken;
  }
  // Min-heap on (record, input index): later records sink.
  auto later = [this](int a, int b) {
    int r = bam_compare_core(fetchStates_[a]->current, fetchStates_[b]->current, true, 0);
    return r != 0 ? r > 0 : a > b;
  };
  std::make_heap(states.begin(), states.end(), later);
  while (!states.empty()) {
    // The state leaves the heap before it advances: the comparison reads its current record, which
    // must not change or become null while the state is inside.
    std::pop_heap(states.begin(), states.end(), later);
    int i = states.back();
    BAMHandle::FetchState* st = fetchStates_[i].get();
    if (!take(st->current, i)) {
      std::push_heap(states.begin(), states.end(), later);
      break;
    }
    ++taken;
    st->advance();
    if (st->current) {
      std::push_heap(states.begin(), states.end(), later);
    } else {
      states.pop_back();
    }
  }
  return taken;
}

void ReadCache::fill(Locus from, Locus to, Locus prevEnd) {
  if (contig_ < 0 || from >= to) return;
  std::vector<int> states;
  for (size_t i = 0; i < fetchStates_.size(); ++i) {
    int32_t own = header_->mergedToInput[i][contig_];
    if (own < 0) continue;
    BAMHandle::FetchState* st = fetchStates_[i].get();
    // The state now moves to a contig, so the next fillUnmapped must position it at the unplaced
    // section again.
    unplacedStarted_[i] = false;
    st->fetch(own, static_cast<int32_t>(std::min<Locus>(from, INT32_MAX)), static_cast<int32_t>(std::min<Locus>(to, INT32_MAX)),
              static_cast<int32_t>(std::min<Locus>(prevEnd, INT32_MAX)));
    if (st->current) states.push_back(static_cast<int>(i));
  }
  if (states.empty()) return;
  Locus s = from;
  mergeRecords(states, [&](bam1_t* rec, int i) {
    // Drops records that end before the window after a fill from the old end. With the window at
    // 5000, a record ending at 4100 is skipped and one spanning 4950 to 5050 is kept. Once a
    // tested record starts at 5000 or later, the test stops, as position order means later ones
    // cannot end before the window.
    if (s < windowStart_) {
      if (recordEnd(rec) <= windowStart_) {
        input(i)->skipped++;
        return true;
      }
      s = std::max(s, static_cast<Locus>(rec->pos));
    }
    addRecord(rec, i);
    return true;
  });
}

void ReadCache::addRecord(bam1_t* record, int inputIndex) {
  for (ReadGroupModifier* m : modifiers_) {
    record = m->modifyRecord(record, inputIndex);
    // A record dropped by a modifier is not counted in processedCount_, unlike a read dropped by a
    // filter below.
    if (!record) return;
  }
  MergedBamHeader::ReadGroupRef rg = header_->readGroupOf(record, inputIndex);
  bool wantBIBD = false;
  for (ReadFilter* f : filters_) {
    if (f->needsBIBD(rg.readGroup)) {
      wantBIBD = true;
      break;
    }
  }
  Read* read = new BAMRead(*record, rg.readGroup, wantBIBD, inputIndex);
  // Input contig numbers become merged ones here. fillUnmapped sets contig_ to -1, so its reads
  // keep the numbers in their records.
  if (contig_ >= 0) {
    read->tid = contig_;
    if (record->mtid == record->tid) {
      read->mateTid = contig_;
    } else if (record->mtid != -1) {
      int32_t m = header_->mergedIndexOf(inputIndex, record->mtid);
      if (m < 0) {
        // The message is built before the delete because the name points into the read's own
        // buffer.
        std::string msg = formatError("Corrupt bam: read %s at %s:%d has out of bound mate tid %d in bam file %s\n",
                                      read->name, header_->contigs[contig_].name, record->pos + 1, record->mtid,
                                      input(inputIndex)->path.c_str());
        delete read;
        throw std::runtime_error(msg);
      }
      read->mateTid = m;
    }
  }
  // A filter returns the same read, a replacement or null. In the last two cases the old read is
  // deleted here, so the filter must not free it; a replacement becomes the cache's own.
  for (ReadFilter* f : filters_) {
    Read* next = f->filter(read);
    if (next != read) {
      delete read;
      read = next;
    }
    if (!read) break;
  }
  ++processedCount_;
  if (read) {
    reads_.push_back(read);
    ++live_;
  }
}

size_t ReadCache::getReads(Locus start, Locus end, uint32_t mask, std::list<Read*>& out) {
  return collectReads(start, end, mask, out);
}

size_t ReadCache::getReads(Locus start, Locus end, uint32_t mask, std::vector<Read*>& out) {
  return collectReads(start, end, mask, out);
}

// Appends to out and returns its total size, including entries it held before the call.
template <typename Out>
size_t ReadCache::collectReads(Locus start, Locus end, uint32_t mask, Out& out) {
  end = reach(end);
  if (windowStart_ >= end || start >= fillEnd_) return out.size();
  const size_t n = reads_.size();
  for (size_t i = head_; i < n; ++i) {
    Read* r = reads_[i];
    if (!r) {
      if (i == head_) ++head_;
      continue;
    }
    Locus rEnd = r->end > r->pos ? r->end : r->pos + 1;
    if (rEnd <= windowStart_) {
      delete r;
      reads_[i] = nullptr;
      --live_;
      if (i == head_) ++head_;
      continue;
    }
    // Stopping early relies on reads_ being in ascending position order.
    if (r->pos >= end) break;
    // One shared bit is enough to exclude a read: mask 0x404 leaves out both unmapped reads and
    // duplicates.
    if (rEnd > start && (r->combinedFlag() & mask) == 0) {
      out.push_back(r);
      if (r->inputIndex >= 0 && static_cast<size_t>(r->inputIndex) < fetchStates_.size()) input(r->inputIndex)->fetched++;
    }
  }
  compact();
  return out.size();
}

void ReadCache::compact() {
  const size_t n = reads_.size();
  if (live_ == 0) {
    reads_.clear();
    head_ = 0;
    return;
  }
  // Each compaction at least halves the vector, so moving the survivors costs O(1)
  // per read.
  if (n < 256 || live_ * 2 > n) return;
  // Squeezes out the null slots without changing the order of the survivors, which collectReads
  // needs.
  auto kept = std::remove(reads_.begin() + static_cast<std::ptrdiff_t>(head_), reads_.end(), nullptr);
  const auto survivors = std::distance(reads_.begin() + static_cast<std::ptrdiff_t>(head_), kept);
  std::move(reads_.begin() + static_cast<std::ptrdiff_t>(head_), kept, reads_.begin());
  reads_.resize(static_cast<size_t>(survivors));
  head_ = 0;
}

// Replaces the cached reads with the next batch of up to n records. The result counts records
// taken, including those the filters drop, so it can exceed the number of reads kept.
int ReadCache::fillUnmapped(int n) {
  for (Read* r : reads_) delete r;
  reads_.clear();
  head_ = 0;
  live_ = 0;
  std::vector<int> states;
  for (size_t i = 0; i < fetchStates_.size(); ++i) {
    BAMHandle::FetchState* st = fetchStates_[i].get();
    // A fresh state (or one that last read a contig) must first be positioned at the
    // unplaced section; later batches continue where the previous one stopped.
    if (!unplacedStarted_[i]) {
      if (st->tid < 0) st->tid = 0;
      unplacedStarted_[i] = true;
    }
    st->fetch(-1, 0, 0, 0);
    if (st->current) states.push_back(static_cast<int>(i));
  }
  if (n < 1 || states.empty()) return 0;
  int taken = 0;
  int32_t saved = contig_;
  contig_ = -1;
  try {
    mergeRecords(states, [&](bam1_t* rec, int i) {
      // Refusing before taking leaves the record after the n-th one current, so it is not lost
      // between batches.
      if (taken >= n) return false;
      ++taken;
      addRecord(rec, i);
      return true;
    });
  } catch (...) {
    // Restored on failure too, or the cache would go on as if no contig were set.
    contig_ = saved;
    throw;
  }
  contig_ = saved;
  return taken;
}

size_t ReadCache::getAllReads(uint32_t mask, std::list<Read*>& out) { return collectAll(mask, out); }

size_t ReadCache::getAllReads(uint32_t mask, std::vector<Read*>& out) { return collectAll(mask, out); }

// Applies no window and frees nothing; only the mask decides.
template <typename Out>
size_t ReadCache::collectAll(uint32_t mask, Out& out) {
  for (Read* r : reads_) {
    if (r && (r->combinedFlag() & mask) == 0) {
      out.push_back(r);
      if (r->inputIndex >= 0 && static_cast<size_t>(r->inputIndex) < fetchStates_.size()) input(r->inputIndex)->fetched++;
    }
  }
  return out.size();
}

}  // namespace galvorin
