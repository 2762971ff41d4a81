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
#include "link/port_names.h"

namespace tolvarin {
namespace {

struct State {
  PortBackend* backend = nullptr;  // nullptr: the termios backend
  bool port_open = false;          // PortHandle: the backend holds the descriptor
  OpenFailure last_open_failure = OpenFailure::kNone;
  std::string last_path;
  LinkFault fault = LinkFault::kNone;
  TraceSink trace;
};

State& GetState() {
  static State state;
  return state;
}

void Trace(TraceEvent event, std::span<const std::uint8_t> bytes = {}) {
  if (const TraceSink& trace = GetState().trace) trace(event, bytes);
}

PortBackend& Backend() {
  PortBackend* backend = GetState().backend;
  return backend != nullptr ? *backend : PosixPortBackend();
}

bool OpenPort(std::int32_t number, std::int32_t baud_rate) {
  State& state = GetState();
  // Each open replaces the port; callers close first, but a leaked port would
  // otherwise stay locked against every later open of the same device.
  if (state.port_open) ClosePort();
  state.fault = LinkFault::kNone;
  const std::optional<std::string> path = PortPath(number);
  if (!path) {
    state.last_path.clear();
    state.last_open_failure = OpenFailure::kNoSuchPort;
    Trace(TraceEvent::kOpen);
    return false;
  }
  state.last_path = *path;
  state.last_open_failure = Backend().Open(*path, baud_rate);
  state.port_open = state.last_open_failure == OpenFailure::kNone;
  Trace(TraceEvent::kOpen);
  return state.port_open;
}

}  // namespace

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
  }
  return "?";
}

bool OpenPortByIndex(std::int32_t index, std::int32_t baud_rate) {
  return OpenPort(index + 1, baud_rate);
}

bool OpenPortByNumber(std::int32_t number, std::int32_t baud_rate) {
  return OpenPort(number, baud_rate);
}

bool ClosePort() {
  State& state = GetState();
  if (!state.port_open) return false;
  state.port_open = false;
  Trace(TraceEvent::kClose);
  return Backend().Close();
}

WriteEnd WritePortUntil(const std::uint8_t* buffer, std::int32_t length,
                        std::chrono::steady_clock::time_point deadline, const std::atomic<bool>& stop) {
  State& state = GetState();
  if (!state.port_open || state.fault != LinkFault::kNone) return WriteEnd::kLinkLost;
  if (length < 1) return WriteEnd::kWritten;
  Trace(TraceEvent::kWrite, std::span(buffer, static_cast<std::size_t>(length)));
  Clock& clock = CurrentClock();
  const auto start = clock.Now();
  deadline = std::min(deadline, start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                            WriteTimeLimit(length)));
  std::int32_t total = 0;
  auto last_progress = start;
  while (total < length) {
    if (stop.load()) return WriteEnd::kStopped;
    const IoResult result = Backend().Write(
        std::span<const std::uint8_t>(buffer + total, static_cast<std::size_t>(length - total)),
        kWriteTimeout);
    if (result.status == IoStatus::kHangUp) {
      state.fault = LinkFault::kHungUp;
      return WriteEnd::kLinkLost;
    }
    const auto now = clock.Now();
    if (result.count > 0) {
      total += result.count;
      last_progress = now;
      if (total == length) break;
    } else if (now - last_progress >= kWriteStallLimit) {
      state.fault = LinkFault::kWriteStalled;
      return WriteEnd::kLinkLost;
    }
    if (now >= deadline) {
      state.fault = LinkFault::kWriteTooSlow;
      return WriteEnd::kLinkLost;
    }
  }
  return WriteEnd::kWritten;
}

void WritePort(const std::uint8_t* buffer, std::int32_t length) {
  // Nothing stops a frame's write but the link's own limits.
  static constinit const std::atomic<bool> kNeverStop{false};
  WritePortUntil(buffer, length, std::chrono::steady_clock::time_point::max(), kNeverStop);
}

std::int32_t ReadPort(std::uint8_t* buffer, std::int32_t length) {
  State& state = GetState();
  // After a hang-up every read would fail at once; say so without asking again.
  if (length < 1 || !state.port_open || state.fault == LinkFault::kHungUp) return 0;
  const IoResult result =
      Backend().Read(std::span<std::uint8_t>(buffer, static_cast<std::size_t>(length)), kReadTimeout);
  if (result.status == IoStatus::kHangUp) state.fault = LinkFault::kHungUp;
  Trace(TraceEvent::kRead, std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(result.count)));
  return result.count;
}

bool IsPortOpen() { return GetState().port_open; }

OpenFailure LastOpenFailure() { return GetState().last_open_failure; }

const std::string& LastOpenedPath() { return GetState().last_path; }

LinkFault CurrentLinkFault() { return GetState().fault; }

void SetLinkTrace(TraceSink sink) { GetState().trace = std::move(sink); }

void SetPortBackendForTesting(PortBackend* backend) {
  State& state = GetState();
  if (state.port_open) ClosePort();
  state.backend = backend;
}

void ResetSerialLinkForTesting() {
  State& state = GetState();
  if (state.port_open) ClosePort();
  PortBackend* backend = state.backend;
  state = State{};
  state.backend = backend;
}

}  // namespace tolvarin
