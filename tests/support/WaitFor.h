// A bounded wait on a condition, for tests that must see something happen on another thread or in
// another process before they go on (instead of sleeping "long enough").
//
// WaitFor(condition, limit): asks condition every few milliseconds until it is true or the limit
// has passed; returns its last answer, so that a test can assert it.
#pragma once

#include <chrono>
#include <thread>

namespace tztest {

template <typename Condition>
bool WaitFor(Condition&& inCondition, std::chrono::milliseconds inLimit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + inLimit;
  while (!inCondition()) {
    if (std::chrono::steady_clock::now() >= end) return inCondition();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace tztest
