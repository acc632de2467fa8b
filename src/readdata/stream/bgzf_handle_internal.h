// The pool side of BGZFHandle's write mode: the compression job of one block and the
// set of blocks a handle is bound to.
#pragma once

#include <atomic>
#include <deque>
#include <future>
#include <memory>
#include <vector>

#include "readdata/stream/bgzf_handle.h"

namespace galvorin {

struct BGZFHandle::Block {
  std::future<void> done;
  std::atomic<bool> started{false};
  std::unique_ptr<unsigned char[]> data;
  std::unique_ptr<unsigned char[]> out;
  int data_length = 0;
  int out_length = 0;  // -1 = compression failed
  int level = -1;
};

struct BGZFHandle::PoolBinding {
  thread_coop* pool = nullptr;
  std::vector<std::unique_ptr<Block>> blocks;
  std::deque<Block*> pending;
  std::vector<Block*> free;
};

}  // namespace galvorin
