// AsyncWriteHelper: the copier behind ParallelBamWriter. The merging thread fills
// buffers from a part file, a writer thread of its own writes them out; the buffers
// circulate between a free queue and a write queue.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace galvorin {

class thread_coop;

class AsyncWriteHelper {
 public:
  static constexpr int32_t kBufferSize = 262144;
  static constexpr int kBuffers = 4;

  struct Buffer {
    std::unique_ptr<char[]> data;
    int32_t capacity = kBufferSize;
    int32_t count = 0;    // bytes to write
    int32_t written = 0;  // bytes the last write wrote
    int32_t error = 0;    // errno of a short write
  };

  // A blocking queue of buffers; pop() yields null once closed and empty. A
  // newest-first queue hands back the buffer returned last.
  class Queue {
   public:
    explicit Queue(bool newestFirst = false) : newestFirst_(newestFirst) {}
    void push(Buffer* b);
    Buffer* pop();
    void close();

   private:
    std::mutex mutex_;
    std::condition_variable itemArrived_;
    std::deque<Buffer*> items_;
    bool closed_ = false;
    const bool newestFirst_;
  };

  // Starts the writer thread on `out` (not owned); `path` names it in messages.
  AsyncWriteHelper(FILE* out, const std::string& path);
  // Stops the writer thread when finish() was not called; reports nothing.
  ~AsyncWriteHelper();
  AsyncWriteHelper(const AsyncWriteHelper&) = delete;
  AsyncWriteHelper& operator=(const AsyncWriteHelper&) = delete;

  // A buffer to fill; throws std::runtime_error "Failed to write to file" when its
  // last write was short.
  Buffer* takeFree();
  void queueWrite(Buffer* b);
  // Gives back a buffer taken but not filled.
  void returnUnused(Buffer* b);
  // Writes everything queued, stops the thread, and throws when any write was short.
  void finish();

 private:
  void run();
  void stopThread();

  FILE* out_;
  std::string path_;
  // Newest first, and a buffer's memory is allocated when it is first taken: while
  // the writer thread keeps up, the same few buffers go round and the others are
  // never made.
  Queue freeQueue_{true};
  Queue writeQueue_;
  std::vector<Buffer> buffers_;
  std::unique_ptr<thread_coop> pool_;
  std::future<void> loop_;
  bool finished_ = false;
};

}  // namespace galvorin
