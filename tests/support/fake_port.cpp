/*
 * Fakes the port backend and its clock. Open records one current path, which Write, Read and Close
 * then use; Write and Read look it up with `ports_.at`, so they need a successful Open first. Read
 * consumes the port's scripted steps from the front. Write logs what it accepts and is cut short
 * by the port's stall, hang-up, error and trickle settings. Every timeout and every byte moved
 * advances the shared FakeClock, so clock-bounded waits end without sleeping.
 */
#include "support/fake_port.h"

#include <algorithm>

namespace tolvarin::testing {
namespace {

// One byte on the wire at 115200 baud, 8N1: ten bits.
constexpr std::chrono::microseconds kByteTime{87};

}  // namespace

// Time zero is one hour past the steady clock's epoch.
std::chrono::steady_clock::time_point FakeClock::Now() {
  return std::chrono::steady_clock::time_point{} + std::chrono::hours(1) + Elapsed();
}

// Whole seconds of start offset plus elapsed time, modulo 60: SetStart(58, 500ms) followed by 2s
// elapsed gives 60.5s, which reads as second 0.
int FakeClock::UtcSecond() {
  const auto since_minute = std::chrono::microseconds(start_offset_us_.load()) + Elapsed();
  return static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(since_minute).count() % 60);
}

// The offset is stored in microseconds: SetStart(58, 500ms) stores 58,500,000.
void FakeClock::SetStart(int second, std::chrono::milliseconds into_second) {
  start_offset_us_ = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::seconds(second) + into_second).count();
}

// `operator[]` creates the port if it is missing; an existing port keeps its script and counters
// and only gets the new failure.
FakePortState& FakePort::AddPort(const std::string& path, OpenFailure failure) {
  FakePortState& port = ports_[path];
  port.open_failure = failure;
  return port;
}

// `at` throws for a path never passed to AddPort.
void FakePort::QueueRead(const std::string& path, std::span<const std::uint8_t> bytes) {
  ports_.at(path).reads.push_back({FakePortState::Step::Kind::kData, {bytes.begin(), bytes.end()}});
}

void FakePort::QueueRead(const std::string& path, std::string_view text) {
  QueueRead(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void FakePort::QueueSilence(const std::string& path, int reads) {
  for (int i = 0; i < reads; ++i) ports_.at(path).reads.push_back({FakePortState::Step::Kind::kSilence, {}});
}

void FakePort::QueueHangUp(const std::string& path) {
  ports_.at(path).reads.push_back({FakePortState::Step::Kind::kHangUp, {}});
}

// A refused open neither counts nor changes the open path.
OpenFailure FakePort::Open(const std::string& path, std::int32_t /*baud_rate*/) {
  const auto found = ports_.find(path);
  if (found == ports_.end()) return OpenFailure::kNoSuchPort;
  if (found->second.open_failure != OpenFailure::kNone) return found->second.open_failure;
  ++found->second.open_count;
  open_path_ = path;
  return OpenFailure::kNone;
}

// With no open port, Close counts nothing and returns false.
bool FakePort::Close() {
  if (open_path_.empty()) return false;
  ++ports_.at(open_path_).close_count;
  open_path_.clear();
  return true;
}

// The hook also runs after attempts that timed out or were refused.
IoResult FakePort::Write(std::span<const std::uint8_t> bytes, std::chrono::milliseconds timeout) {
  FakePortState& port = ports_.at(open_path_);
  const IoResult result = WriteOnce(port, bytes, timeout);
  if (port.after_write) port.after_write(port);
  return result;
}

IoResult FakePort::WriteOnce(FakePortState& port, std::span<const std::uint8_t> bytes,
                             std::chrono::milliseconds timeout) {
  // A hang-up queued at the front of the reads refuses writes too. It is checked before the error
  // limit, so hang-up wins when both apply.
  const bool hung_up = !port.reads.empty() && port.reads.front().kind == FakePortState::Step::Kind::kHangUp;
  if (hung_up || (port.hang_up_after_bytes && port.written.size() >= *port.hang_up_after_bytes)) {
    return {0, IoStatus::kHangUp};
  }
  if (port.error_after_bytes && port.written.size() >= *port.error_after_bytes) {
    return {0, IoStatus::kError, port.write_error};
  }
  std::size_t room = bytes.size();
  // The inner `min` keeps the subtraction from wrapping once the limit is passed; room then
  // becomes 0.
  if (port.stall_after_bytes) room = std::min(room, *port.stall_after_bytes - std::min(*port.stall_after_bytes, port.written.size()));
  if (port.hang_up_after_bytes) room = std::min(room, *port.hang_up_after_bytes - port.written.size());
  if (port.trickle_after_bytes) {
    if (port.written.size() < *port.trickle_after_bytes) {
      room = std::min(room, *port.trickle_after_bytes - port.written.size());
    } else if (room > 0) {
      // One byte when the device next takes one, if that is within this attempt.
      const auto now = clock_.Elapsed();
      // The first trickled byte falls due one interval after the first attempt past the limit.
      if (!port.next_trickle_at) port.next_trickle_at = now + port.trickle_interval;
      // With a 50ms interval and a 20ms timeout, the attempt spends its whole timeout and moves
      // nothing.
      if (*port.next_trickle_at > now + timeout) {
        clock_.Advance(timeout);
        return {0, IoStatus::kTimeout};
      }
      // Waits until the due time (no wait if it has already passed), then schedules the next byte.
      clock_.Advance(*port.next_trickle_at - std::min(*port.next_trickle_at, now));
      port.next_trickle_at = clock_.Elapsed() + port.trickle_interval;
      room = 1;
    }
  }
  // A stalled write spends its whole timeout.
  if (room == 0) {
    clock_.Advance(timeout);
    return {0, IoStatus::kTimeout};
  }
  port.written.insert(port.written.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(room));
  port.writes.emplace_back(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(room));
  // Each accepted byte costs 87 µs.
  clock_.Advance(kByteTime * static_cast<long>(room));
  return {static_cast<std::int32_t>(room), IoStatus::kOk};
}

IoResult FakePort::Read(std::span<std::uint8_t> into, std::chrono::milliseconds timeout) {
  FakePortState& port = ports_.at(open_path_);
  ++port.read_count;
  // A silence step is used up by one read, while an empty script stays silent forever.
  if (port.reads.empty() || port.reads.front().kind == FakePortState::Step::Kind::kSilence) {
    if (!port.reads.empty()) port.reads.pop_front();
    clock_.Advance(timeout);
    return {0, IoStatus::kTimeout};
  }
  FakePortState::Step& step = port.reads.front();
  // The hang-up is not popped, so every later read sees it.
  if (step.kind == FakePortState::Step::Kind::kHangUp) return {0, IoStatus::kHangUp};
  // A chunk larger than `into` is split across reads; the rest stays at the front.
  const std::size_t count = std::min(into.size(), step.bytes.size());
  std::copy_n(step.bytes.begin(), count, into.begin());
  step.bytes.erase(step.bytes.begin(), step.bytes.begin() + static_cast<std::ptrdiff_t>(count));
  if (step.bytes.empty()) port.reads.pop_front();
  // A read that asked for more than arrived waits out its timeout, as on the wire.
  clock_.Advance(count < into.size() ? std::chrono::microseconds(timeout) : kByteTime * static_cast<long>(count));
  return {static_cast<std::int32_t>(count), IoStatus::kOk};
}

}  // namespace tolvarin::testing
