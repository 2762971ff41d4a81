// The swappable port backend behind the serial link.
//
// Production uses the system's serial driver, one backend per link. Tests give a
// link a scripted fake instead, so the protocol can be driven read by read
// without sleeping. A backend does single operations with a timeout; the link above it
// owns the retry and give-up rules.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <system_error>

#include "link/serial_link.h"

namespace tolvarin {

enum class IoStatus {
  kOk,       // `count` bytes moved (possibly fewer than asked, possibly none)
  kTimeout,  // nothing moved before the timeout
  kHangUp,   // the other end is gone
  kError,    // the port refused the operation; `error` says why
};

struct IoResult {
  std::int32_t count = 0;
  IoStatus status = IoStatus::kOk;
  std::error_code error{};  // with kError
};

class PortBackend {
 public:
  virtual ~PortBackend() = default;
  // Opens and configures the device at `path`. kNone on success.
  virtual OpenFailure Open(const std::string& path, std::int32_t baud_rate) = 0;
  virtual bool Close() = 0;
  // One write attempt: returns when some bytes went out or after `timeout`.
  virtual IoResult Write(std::span<const std::uint8_t> bytes, std::chrono::milliseconds timeout) = 0;
  // One read: returns when `into` is full or `timeout` after it began.
  virtual IoResult Read(std::span<std::uint8_t> into, std::chrono::milliseconds timeout) = 0;
};

// The system's own backend, as production uses: one per link (termios on
// Linux, serial_posix.cpp; the Win32 serial API on Windows, serial_win32.cpp).
std::unique_ptr<PortBackend> MakeSystemPortBackend();

}  // namespace tolvarin
