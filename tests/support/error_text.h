// The message a call throws, for tests that check error texts.
#pragma once

#include <exception>
#include <functional>
#include <string>

namespace galvorin {
namespace testing_support {

// what() of the exception `f` throws, or "(no error)" when it returns normally.
inline std::string errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

}  // namespace testing_support
}  // namespace galvorin
