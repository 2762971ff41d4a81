// Time as the device logic sees it: a monotonic clock for bounds, and the
// seconds field of the UTC time of day, which the upload's verdict wait counts.
// Tests give the link a fake that the fake port backend advances, so no test sleeps.
#pragma once

#include <chrono>

namespace tolvarin {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::steady_clock::time_point Now() = 0;
  // The seconds field (0..59) of the current UTC time of day.
  virtual int UtcSecond() = 0;
};

// The system's clocks; shared by every link, it keeps no state.
Clock& SystemClock();

}  // namespace tolvarin
