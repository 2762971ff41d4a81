/*
 * Advances the line model lazily. Each Written call first banks what the line carried since the
 * last update and then moves the clock on.
 */
#include "protocol/wire_model.h"

#include <algorithm>

namespace tolvarin {

using std::chrono::steady_clock;

void WireModel::Start(steady_clock::time_point now) {
  written_ = 0;
  carried_ = 0;
  last_ = now;
}

// The max keeps a smaller total from shrinking written_, so carried bytes never exceed what was
// handed over.
void WireModel::Written(std::int64_t written, steady_clock::time_point now) {
  carried_ = Carried(now);
  last_ = now;
  written_ = std::max(written_, written);
}

// For example, with 1000 bytes written, none carried and 0.05 s elapsed, this gives 11520 × 0.05 =
// 576 bytes. An earlier `now` counts as no time at all.
double WireModel::Carried(steady_clock::time_point now) const {
  const double seconds = std::max(0.0, std::chrono::duration<double>(now - last_).count());
  return std::min(static_cast<double>(written_), carried_ + kWireBytesPerSecond * seconds);
}

void WireModel::AllTakenIn() { carried_ = static_cast<double>(written_); }

}  // namespace tolvarin
