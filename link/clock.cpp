#include "link/clock.h"

#include <ctime>

namespace tolvarin {
namespace {

class SystemClockImpl final : public Clock {
 public:
  std::chrono::steady_clock::time_point Now() override { return std::chrono::steady_clock::now(); }
  int UtcSecond() override {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    return utc.tm_sec % 60;  // a leap second reads as 0, which still counts as a change
  }
};

}  // namespace

Clock& SystemClock() {
  static SystemClockImpl clock;
  return clock;
}

}  // namespace tolvarin
