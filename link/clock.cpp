#include "link/clock.h"

#include <ctime>

namespace tolvarin {
namespace {

class SystemClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point Now() override { return std::chrono::steady_clock::now(); }
  int UtcSecond() override {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    return utc.tm_sec % 60;  // a leap second reads as 0, which still counts as a change
  }
};

struct State {
  Clock* clock = nullptr;
};

State& GetState() {
  static State state;
  return state;
}

}  // namespace

Clock& CurrentClock() {
  static SystemClock system_clock;
  Clock* clock = GetState().clock;
  return clock != nullptr ? *clock : system_clock;
}

void SetClockForTesting(Clock* clock) { GetState().clock = clock; }

}  // namespace tolvarin
