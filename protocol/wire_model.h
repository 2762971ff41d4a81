// What the wire has carried of an upload: the truth behind both front ends'
// progress displays.
#pragma once

#include <chrono>
#include <cstdint>

namespace tolvarin {

// What the wire has carried of an upload, as opposed to what was handed to the
// kernel. A pseudo-terminal takes some 20 KB at once and a serial driver a few
// KB, and neither says how much of it has gone out (a pseudo-terminal's output
// queue always reads empty), so the bytes handed over are run through a model
// of the line instead: it carries at most kWireBytesPerSecond, and only bytes
// that have been handed to it. The device reads its line at that rate, so the
// model is what the device has taken in.
class WireModel {
 public:
  // 115200 baud, 10 bits a byte (start, 8 data, stop).
  static constexpr double kWireBytesPerSecond = 115200.0 / 10.0;

  void Start(std::chrono::steady_clock::time_point now);
  // `written` bytes in all have been handed to the line by `now`.
  void Written(std::int64_t written, std::chrono::steady_clock::time_point now);
  // What the line has carried by `now`.
  double Carried(std::chrono::steady_clock::time_point now) const;
  // The device has confirmed that it holds everything written.
  void AllTakenIn();
  std::int64_t written() const { return written_; }

 private:
  std::int64_t written_ = 0;
  double carried_ = 0;  // as of last_
  std::chrono::steady_clock::time_point last_{};
};

}  // namespace tolvarin
