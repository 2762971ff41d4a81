// A bounded wait for something another thread or process does: the condition
// is looked at every `poll` until it holds or `limit` has passed.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace tolvarin::testing {

// Whether `condition` came to hold within `limit`.
inline bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit,
                       std::chrono::milliseconds poll = std::chrono::milliseconds(1)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(poll);
  }
  return true;
}

}  // namespace tolvarin::testing
