// A working fake of the port backend and the clock, for driving the device
// protocol read by read without sleeping.
//
// Each port (by path) has a script of what its reads deliver: chunks of bytes
// (a chunk larger than a read is delivered over several reads), silent reads
// (the read's timeout passes) and a hang-up (every later read and write sees
// it). An empty script reads as silence. Writes are logged per port; a port can
// be told to stop accepting or to hang up after a number of bytes. Every
// timeout, and every byte moved at 115200 baud, advances the fake clock, so the
// protocol's clock-bounded waits end just as they would on the wire.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <string_view>
#include <vector>

#include "link/clock.h"
#include "link/port_backend.h"

namespace tolvarin::testing {

// Read by the window's thread (the status line's fill) while the operation's
// thread advances it, so its time is atomic.
class FakeClock final : public Clock {
 public:
  FakeClock() = default;
  FakeClock(const FakeClock& other) { *this = other; }
  FakeClock& operator=(const FakeClock& other) {
    elapsed_us_.store(other.elapsed_us_.load());
    start_offset_us_.store(other.start_offset_us_.load());
    return *this;
  }
  // Back to time zero.
  void Reset() { *this = FakeClock(); }

  std::chrono::steady_clock::time_point Now() override;
  int UtcSecond() override;
  void Advance(std::chrono::microseconds step) { elapsed_us_ += step.count(); }
  std::chrono::microseconds Elapsed() const { return std::chrono::microseconds(elapsed_us_.load()); }
  // The UTC seconds field at time zero, and the fraction of that second already gone.
  void SetStart(int second, std::chrono::milliseconds into_second = {});

 private:
  std::atomic<std::int64_t> elapsed_us_{0};
  std::atomic<std::int64_t> start_offset_us_{0};
};

struct FakePortState {
  OpenFailure open_failure = OpenFailure::kNone;
  struct Step {
    enum class Kind { kData, kSilence, kHangUp } kind;
    std::vector<std::uint8_t> bytes;
  };
  std::deque<Step> reads;
  std::vector<std::uint8_t> written;            // every byte written, in order
  std::vector<std::vector<std::uint8_t>> writes;  // each WritePort-level chunk as the backend saw it
  std::optional<std::size_t> stall_after_bytes;   // stop accepting once this many were written
  std::optional<std::size_t> hang_up_after_bytes;
  // Once this many bytes were written, every write fails with this errno.
  std::optional<std::size_t> error_after_bytes;
  std::error_code write_error;
  // Once this many bytes were written, the device takes one byte in every
  // trickle_interval: each write attempt moves at most one byte, and waits for
  // it up to the attempt's timeout. The first trickled byte comes one
  // interval after the trickle began.
  std::optional<std::size_t> trickle_after_bytes;
  std::chrono::microseconds trickle_interval{0};
  std::optional<std::chrono::microseconds> next_trickle_at;  // on the fake clock
  // Called after every write attempt, e.g. to ask for a stop in mid-page.
  std::function<void(const FakePortState&)> after_write;
  int open_count = 0;
  int close_count = 0;
  int read_count = 0;
};

class FakePort final : public PortBackend {
 public:
  explicit FakePort(FakeClock& clock) : clock_(clock) {}

  // A port that exists at `path` (every other path is missing).
  FakePortState& AddPort(const std::string& path, OpenFailure failure = OpenFailure::kNone);
  FakePortState& Port(const std::string& path) { return ports_.at(path); }

  void QueueRead(const std::string& path, std::span<const std::uint8_t> bytes);
  void QueueRead(const std::string& path, std::string_view text);  // without a terminating zero
  void QueueSilence(const std::string& path, int reads = 1);
  void QueueHangUp(const std::string& path);

  // Forgets every port, as if the machine had just started.
  void Reset() {
    ports_.clear();
    open_path_.clear();
  }

  bool IsOpen() const { return !open_path_.empty(); }
  const std::string& OpenPath() const { return open_path_; }

  OpenFailure Open(const std::string& path, std::int32_t baud_rate) override;
  bool Close() override;
  IoResult Write(std::span<const std::uint8_t> bytes, std::chrono::milliseconds timeout) override;
  IoResult Read(std::span<std::uint8_t> into, std::chrono::milliseconds timeout) override;

 private:
  IoResult WriteOnce(FakePortState& port, std::span<const std::uint8_t> bytes, std::chrono::milliseconds timeout);

  FakeClock& clock_;
  std::map<std::string, FakePortState> ports_;
  std::string open_path_;
};

// Bytes of a text frame with its terminating zero.
template <std::size_t N>
std::vector<std::uint8_t> Bytes(const std::array<std::uint8_t, N>& frame) {
  return {frame.begin(), frame.end()};
}

}  // namespace tolvarin::testing
