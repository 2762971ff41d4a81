// The serial link: the one module that touches the serial port.
//
// A SerialLink owns at most one open port at a time, through its port backend
// (termios unless a test gives it a scripted one), and measures its bounds on
// its clock. The device exchange never passes a handle around: every read and
// write goes to the port its link opened last. Every open configures the line
// the same way: 115200 baud, 8 data bits, no parity, one stop bit, no flow
// control, DTR and RTS raised. Each device session has a link of its own, so
// several devices can be spoken to at once, each from one thread.
//
// The interface keeps the device updater's simple contract (booleans and byte
// counts), and beside it keeps what that contract cannot say: why an open
// failed (missing, permission, in use) and whether the link was lost (hang-up,
// writes that stopped making progress). Callers that must tell the user what
// happened ask for those facts; nothing here prints or shows anything.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>

#include "link/port_names.h"

namespace tolvarin {

inline constexpr std::int32_t kBaudRate = 115200;
inline constexpr std::int32_t kPortCount = 256;

// One read returns when the requested count has arrived or this long after it began.
inline constexpr std::chrono::milliseconds kReadTimeout{100};
// One write call gives up after this long, possibly having written part of its bytes.
inline constexpr std::chrono::milliseconds kWriteTimeout{100};
// A whole WritePort gives up when no byte has gone out for this long: a device
// that was unplugged or stopped reading must not block the program for ever.
inline constexpr std::chrono::milliseconds kWriteStallLimit{2000};

// The time `bytes` take on the wire at 115200 baud: ten bits a byte (start
// bit, eight data bits, stop bit), about 87 us.
constexpr std::chrono::microseconds WireTime(std::int64_t bytes) {
  return std::chrono::microseconds(bytes * 10 * 1'000'000 / kBaudRate);
}
// How long one whole WritePort may take, however its bytes trickle out: the
// stall limit plus twice the bytes' wire time. A device that takes one byte
// now and then keeps resetting the stall clock; this bound it cannot stretch.
constexpr std::chrono::microseconds WriteTimeLimit(std::int32_t length) {
  return kWriteStallLimit + 2 * WireTime(length);
}

enum class OpenFailure {
  kNone,
  kNoSuchPort,        // no device behind the port number
  kPermissionDenied,  // the user may not open it (not in the dialout group)
  kInUse,             // another program holds it
  kNotConfigurable,   // opened, but the line settings were refused (not a serial port)
};
const char* ToString(OpenFailure failure);

enum class LinkFault {
  kNone,
  kHungUp,        // the device went away (unplugged, port closed under us)
  kWriteStalled,  // writes made no progress for kWriteStallLimit
  kWriteTooSlow,  // a write outlasted its time limit, its bytes trickling out
  kWriteFailed,   // the port refused a write with an error that is neither a full queue nor a hang-up
};
const char* ToString(LinkFault fault);

enum class WriteEnd {
  kWritten,   // every byte went out
  kLinkLost,  // CurrentLinkFault() says why (or no port is open); part of the bytes may have gone out
  kStopped,   // `stop` was set; part of the bytes may have gone out
};

// A protocol log, for front ends that let the user attach one to a bug report.
// The sink sees every open attempt and close, the bytes handed to each
// WritePort, and every read's result: the bytes it delivered, none when
// nothing arrived. kOpen and kClose carry no bytes; the sink asks the link's
// LastOpenedPath(), LastOpenFailure() and CurrentLinkFault() for the rest.
enum class TraceEvent { kOpen, kClose, kWrite, kRead };
class SerialLink;
using TraceSink = std::function<void(const SerialLink&, TraceEvent, std::span<const std::uint8_t>)>;

class PortBackend;
class Clock;

class SerialLink {
 public:
  // `backend` and `clock` must outlive the link; nullptr: a termios backend of
  // the link's own, and the system clock.
  explicit SerialLink(PortBackend* backend = nullptr, Clock* clock = nullptr);
  ~SerialLink();
  SerialLink(const SerialLink&) = delete;
  SerialLink& operator=(const SerialLink&) = delete;

  // Opens port number index + 1 (list position 0 is port 1).
  bool OpenPortByIndex(std::int32_t index, std::int32_t baud_rate);
  // Opens port `number` (1 to 256), the device Ports() has at that number.
  bool OpenPortByNumber(std::int32_t number, std::int32_t baud_rate);
  // Closes the open port, if any. Returns the platform's result of closing.
  bool ClosePort();

  // Writes the whole buffer. Returns early only when the link is lost
  // (CurrentLinkFault() then says why): a hang-up, no progress for
  // kWriteStallLimit, or more than WriteTimeLimit(length) in all. Nothing is
  // written for length < 1.
  void WritePort(const std::uint8_t* buffer, std::int32_t length);
  // WritePort with two more ways to end: the whole buffer must be out by
  // `deadline` (and within WriteTimeLimit), or the link counts as lost with
  // kWriteTooSlow; and `stop` is looked at before every write attempt, so a
  // stop request is honoured within one attempt (kWriteTimeout), not only
  // between buffers. Nothing is written for length < 1.
  WriteEnd WritePortUntil(const std::uint8_t* buffer, std::int32_t length,
                          std::chrono::steady_clock::time_point deadline, const std::atomic<bool>& stop);
  // One read of up to `length` bytes, bounded by kReadTimeout. Returns the number
  // of bytes read (0 when nothing arrived or the link is lost). Only the bytes
  // that arrived are written: the rest of the buffer keeps what it held.
  std::int32_t ReadPort(std::uint8_t* buffer, std::int32_t length);

  bool IsPortOpen() const { return port_open_; }
  // Why the last open failed; kNone after a successful open.
  OpenFailure LastOpenFailure() const { return last_open_failure_; }
  // The device path behind the last open attempt ("" when the number maps to none).
  const std::string& LastOpenedPath() const { return last_path_; }
  // Whether the open port has been lost since it was opened. Reset by each open.
  LinkFault CurrentLinkFault() const { return fault_; }
  // What the port said of a write error that was neither a hang-up nor a
  // full queue (kWriteFailed); empty otherwise.
  std::error_code LastWriteError() const { return last_write_error_; }

  Clock& clock() const { return clock_; }

  // The ports this link opens by number (port_names.h): the table it was last
  // given (a scan's), or, until it is given one, the system's ports as they
  // are at the first open, kept from then on.
  const PortTable& Ports();
  void UsePorts(PortTable ports) { ports_ = std::move(ports); }

  // Installs `sink` for every later port operation; an empty sink stops tracing.
  void SetTrace(TraceSink sink) { trace_ = std::move(sink); }

 private:
  bool OpenPort(std::int32_t number, std::int32_t baud_rate);
  void Trace(TraceEvent event, std::span<const std::uint8_t> bytes = {});

  std::unique_ptr<PortBackend> own_backend_;
  PortBackend& backend_;
  Clock& clock_;
  bool port_open_ = false;
  OpenFailure last_open_failure_ = OpenFailure::kNone;
  std::string last_path_;
  std::optional<PortTable> ports_;
  LinkFault fault_ = LinkFault::kNone;
  std::error_code last_write_error_;
  TraceSink trace_;
};

// For a program about to end at once from a signal handler (async-signal-
// safe on Linux) or a console control handler (Windows): drops what is queued
// on every port the system backends have open and puts back their line
// settings (on Linux also their modem lines and exclusive flags) as the opens
// found them. A change that another thread is making to a port right
// then is waited for (one system call, at most a second), and from then on no
// backend changes, writes to or closes a port: the descriptors are left to
// the exit to close.
void RestorePortsForExit();

}  // namespace tolvarin
