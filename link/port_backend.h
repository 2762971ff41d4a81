// The swappable port backend behind the serial link.
//
// Production uses termios (serial_posix.cpp), one backend per link. Tests give a
// link a scripted fake instead, so the protocol can be driven read by read
// without sleeping. A backend does single operations with a timeout; the link above it
// owns the retry and give-up rules.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "link/serial_link.h"

namespace tolvarin {

enum class IoStatus {
  kOk,       // `count` bytes moved (possibly fewer than asked, possibly none)
  kTimeout,  // nothing moved before the timeout
  kHangUp,   // the other end is gone
  kError,    // the port refused the operation; `error` is its errno
};

struct IoResult {
  std::int32_t count = 0;
  IoStatus status = IoStatus::kOk;
  int error = 0;  // with kError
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

// A termios backend, as production uses: one per link.
std::unique_ptr<PortBackend> MakePosixPortBackend();

// The termios backend's access to a port's modem lines (TIOCM_DTR, TIOCM_RTS).
// A pseudo-terminal has none, so tests of the line handling install a fake.
class ModemLineAccess {
 public:
  virtual ~ModemLineAccess() = default;
  // The lines as they are; false when the port has no modem lines.
  virtual bool Get(int fd, int& lines) = 0;
  virtual void Raise(int fd, int lines) = 0;
  virtual void Lower(int fd, int lines) = 0;
};
// Installs `access` for the termios backend; nullptr restores the ioctl calls.
void SetModemLineAccessForTesting(ModemLineAccess* access);

// The steps of the termios backend's open, in order, each named for what has
// just been done. Tests watch them to act between two steps (re-point a port's
// name, start another user, call RestorePortsForExit()).
enum class OpenStep {
  kChecked,       // the name resolved and the device found free; nothing opened
  kOpened,        // opened, found to be the device checked, locked; nothing changed
  kPublished,     // its settings saved and published for RestorePortsForExit()
  kExclusive,     // the exclusive flag taken
  kConfigured,    // made raw, 115200 8N1
  kCheckedAgain,  // found free again with the port held
  kLinesRaised,   // DTR and RTS raised: the port is open
};
class OpenStepObserver {
 public:
  virtual ~OpenStepObserver() = default;
  virtual void After(OpenStep step) = 0;
};
// Installs `observer` for every termios backend's opens; nullptr removes it.
void SetOpenStepObserverForTesting(OpenStepObserver* observer);
// Lets the termios backends change their ports again after a test called
// RestorePortsForExit(), which otherwise holds for the rest of the program.
void CancelExitForTesting();

}  // namespace tolvarin
