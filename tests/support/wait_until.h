// Waiting on another thread's progress in a test without sleeping a fixed time.
#pragma once

#include <chrono>
#include <thread>

namespace galvorin {
namespace testing_support {

// Polls `done` until it holds or 10 seconds pass; whether it held.
template <typename Pred>
bool waitUntil(Pred done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

}  // namespace testing_support
}  // namespace galvorin
