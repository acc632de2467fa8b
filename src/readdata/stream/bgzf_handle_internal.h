// The pool side of BGZFHandle's write mode: the compression job of one block and the
// set of blocks a handle is bound to.
#pragma once

#include <atomic>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "readdata/stream/bgzf_handle.h"

namespace galvorin {

// A block's compression runs once, on whichever thread claims it first: a pool task,
// or its owner when it needs the block and no worker has started it. The ticket holds
// (generation << 1) | claimed, so a task left queued from an earlier use of the block
// finds its generation gone and does nothing.
struct BGZFHandle::Block {
  std::future<void> done;  // the pool task; only waited for when a worker claimed it
  std::atomic<uint64_t> ticket{0};
  uint64_t generation = 0;
  std::unique_ptr<unsigned char[]> data;
  std::unique_ptr<unsigned char[]> out;
  int data_length = 0;
  int out_length = 0;  // -1 = compression failed
  int level = -1;

  bool claim(uint64_t gen) {
    uint64_t want = gen << 1;
    return ticket.compare_exchange_strong(want, want | 1, std::memory_order_acq_rel);
  }
};

// The blocks of pool-bound writers: freed blocks wait here for the next writer, and
// the number of bound writers divides the budget.
struct BGZFHandle::SharedBlocks {
  std::mutex mutex;
  std::vector<std::shared_ptr<Block>> free;
  std::atomic<int> bound{0};
};

// Queued tasks hold their block through shared_ptr, so a binding can be dissolved while
// stale tasks are still queued. Blocks come from one process-wide free list; a bound
// writer keeps at most limit() of them in flight, its share of a budget of a few
// blocks per worker among the writers bound at the time.
struct BGZFHandle::PoolBinding {
  thread_coop* pool = nullptr;
  size_t workers = 1;
  std::deque<std::shared_ptr<Block>> pending;
  std::vector<std::shared_ptr<Block>> free;
};

}  // namespace galvorin
