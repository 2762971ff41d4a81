// The serial link's rules on top of a port backend: one open port at a time,
// whole-buffer writes with a bound on lost progress, single bounded reads, and
// the facts (why an open failed, whether the link was lost) that the simple
// boolean and byte-count interface cannot carry.
#include "link/serial_link.h"

#include <algorithm>
#include <span>
#include <utility>

#include "link/clock.h"
#include "link/port_backend.h"

namespace tolvarin {

const char* ToString(OpenFailure failure) {
  switch (failure) {
    case OpenFailure::kNone: return "opened";
    case OpenFailure::kNoSuchPort: return "no such port";
    case OpenFailure::kPermissionDenied: return "permission denied";
    case OpenFailure::kInUse: return "in use";
    case OpenFailure::kNotConfigurable: return "not a serial port";
  }
  return "?";
}

const char* ToString(LinkFault fault) {
  switch (fault) {
    case LinkFault::kNone: return "none";
    case LinkFault::kHungUp: return "hung up";
    case LinkFault::kWriteStalled: return "write stalled";
    case LinkFault::kWriteTooSlow: return "write too slow";
    case LinkFault::kWriteFailed: return "write failed";
  }
  return "?";
}

SerialLink::SerialLink(PortBackend* backend, Clock* clock)
    : own_backend_(backend == nullptr ? MakeSystemPortBackend() : nullptr),
      backend_(backend != nullptr ? *backend : *own_backend_),
      clock_(clock != nullptr ? *clock : SystemClock()) {}

SerialLink::~SerialLink() { ClosePort(); }

void SerialLink::Trace(TraceEvent event, std::span<const std::uint8_t> bytes) {
  if (trace_) trace_(*this, event, bytes);
}

bool SerialLink::OpenPort(std::int32_t number, std::int32_t baud_rate) {
  // Each open replaces the port; callers close first, but a leaked port would
  // otherwise stay locked against every later open of the same device.
  if (port_open_) ClosePort();
  fault_ = LinkFault::kNone;
  last_write_error_.clear();
  const std::optional<std::string> path = Ports().Path(number);
  if (!path) {
    last_path_.clear();
    last_open_failure_ = OpenFailure::kNoSuchPort;
    Trace(TraceEvent::kOpen);
    return false;
  }
  last_path_ = *path;
  last_open_failure_ = backend_.Open(*path, baud_rate);
  port_open_ = last_open_failure_ == OpenFailure::kNone;
  Trace(TraceEvent::kOpen);
  return port_open_;
}

const PortTable& SerialLink::Ports() {
  if (!ports_) ports_ = TakePortTable();
  return *ports_;
}

bool SerialLink::OpenPortByIndex(std::int32_t index, std::int32_t baud_rate) {
  return OpenPort(index + 1, baud_rate);
}

bool SerialLink::OpenPortByNumber(std::int32_t number, std::int32_t baud_rate) {
  return OpenPort(number, baud_rate);
}

bool SerialLink::ClosePort() {
  if (!port_open_) return false;
  port_open_ = false;
  Trace(TraceEvent::kClose);
  return backend_.Close();
}

WriteEnd SerialLink::WritePortUntil(const std::uint8_t* buffer, std::int32_t length,
                                    std::chrono::steady_clock::time_point deadline,
                                    const std::atomic<bool>& stop) {
  if (!port_open_ || fault_ != LinkFault::kNone) return WriteEnd::kLinkLost;
  if (length < 1) return WriteEnd::kWritten;
  Trace(TraceEvent::kWrite, std::span(buffer, static_cast<std::size_t>(length)));
  const auto start = clock_.Now();
  deadline = std::min(deadline, start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                            WriteTimeLimit(length)));
  std::int32_t total = 0;
  auto last_progress = start;
  while (total < length) {
    if (stop.load()) return WriteEnd::kStopped;
    const IoResult result = backend_.Write(
        std::span<const std::uint8_t>(buffer + total, static_cast<std::size_t>(length - total)),
        kWriteTimeout);
    if (result.status == IoStatus::kHangUp) {
      fault_ = LinkFault::kHungUp;
      return WriteEnd::kLinkLost;
    }
    if (result.status == IoStatus::kError) {
      // Not a full queue to wait out, not a device gone: retrying would only
      // spin for the stall limit on an error that does not go away.
      fault_ = LinkFault::kWriteFailed;
      last_write_error_ = result.error;
      return WriteEnd::kLinkLost;
    }
    const auto now = clock_.Now();
    if (result.count > 0) {
      total += result.count;
      last_progress = now;
      if (total == length) break;
    } else if (now - last_progress >= kWriteStallLimit) {
      fault_ = LinkFault::kWriteStalled;
      return WriteEnd::kLinkLost;
    }
    if (now >= deadline) {
      fault_ = LinkFault::kWriteTooSlow;
      return WriteEnd::kLinkLost;
    }
  }
  return WriteEnd::kWritten;
}

void SerialLink::WritePort(const std::uint8_t* buffer, std::int32_t length) {
  // Nothing stops a frame's write but the link's own limits.
  static constinit const std::atomic<bool> kNeverStop{false};
  WritePortUntil(buffer, length, std::chrono::steady_clock::time_point::max(), kNeverStop);
}

std::int32_t SerialLink::ReadPort(std::uint8_t* buffer, std::int32_t length) {
  // After a hang-up every read would fail at once; say so without asking again.
  if (length < 1 || !port_open_ || fault_ == LinkFault::kHungUp) return 0;
  const IoResult result =
      backend_.Read(std::span<std::uint8_t>(buffer, static_cast<std::size_t>(length)), kReadTimeout);
  if (result.status == IoStatus::kHangUp) fault_ = LinkFault::kHungUp;
  Trace(TraceEvent::kRead, std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(result.count)));
  return result.count;
}

}  // namespace tolvarin
