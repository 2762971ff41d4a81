// Helpers shared by the tests that run an emulated device on its own thread:
// a frame's bytes, the bounded wait for what the device does, and its log for
// a failure message.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "emulator/emulated_device.h"
#include "tests/support/polling.h"

namespace tolvarin::emulator::testing {

using Bytes = std::vector<std::uint8_t>;

// A frame's bytes.
template <typename Frame>
Bytes B(const Frame& frame) {
  return Bytes(frame.begin(), frame.end());
}

// How long a test waits for what the device sends or does.
inline constexpr std::chrono::milliseconds kArrival{3000};

// Waits up to `limit` (by default kArrival) for `condition`.
inline bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = kArrival,
                       std::chrono::milliseconds poll = std::chrono::milliseconds(1)) {
  return tolvarin::testing::Eventually(condition, limit, poll);
}

// The device's log, for a failure message.
inline std::string LogText(const EmulatedDevice& device) {
  std::string text = "device log:\n";
  for (const std::string& line : device.Log()) text += "  " + line + "\n";
  return text;
}

}  // namespace tolvarin::emulator::testing
