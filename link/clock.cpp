#include "link/clock.h"

namespace tolvarin {
namespace {

class SystemClockImpl final : public Clock {
 public:
  std::chrono::steady_clock::time_point Now() override { return std::chrono::steady_clock::now(); }
  int UtcSecond() override {
    // The system clock counts UTC seconds since 1970 without leap seconds (on
    // Linux and on Windows alike), so whole minutes are multiples of 60.
    const auto since_epoch = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    const auto second = since_epoch.count() % 60;
    return static_cast<int>(second < 0 ? second + 60 : second);
  }
};

}  // namespace

Clock& SystemClock() {
  static SystemClockImpl clock;
  return clock;
}

}  // namespace tolvarin
