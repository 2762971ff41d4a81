// The exit status of tolvarin-flash: one documented code per kind of outcome,
// so that a script can tell what happened without reading the output.
//
// Scripts and users rely on these numbers: never renumber a code, only add.
#pragma once

#include <array>
#include <string_view>

#include "link/serial_link.h"
#include "protocol/upload.h"
#include "protocol/device_session.h"

namespace tolvarin::cli {

enum class ExitStatus : int {
  kSuccess = 0,
  kUnexpected = 1,        // a failure of this program itself (out of memory, say)
  kUsage = 2,             // the command line could not be understood
  kFile = 3,              // the input file is missing, unreadable, too large or malformed
  kNoDevice = 4,          // no device found (or the port named is not there / not a serial port)
  kPermissionDenied = 5,  // the port may not be opened by this user
  kPortBusy = 6,          // another program holds the port
  kNoHandshake = 7,       // the device did not answer the update-mode handshake
  kChecksumError = 8,     // the device reported a checksum error
  kDeviceGone = 9,        // no verdict, no device information, or the device went away
  kInterrupted = 130,     // stopped by Ctrl-C (128 + SIGINT, as shells report it)
  kHungUp = 129,          // stopped by SIGHUP: the terminal or SSH connection went away
  kTerminated = 143,      // stopped by SIGTERM (timeout, a service manager)
};

// Machine-readable name, used in --json output ("checksum-error").
std::string_view ToString(ExitStatus status);
// What the code means, one line, for --help and the README.
std::string_view Describe(ExitStatus status);
constexpr int ToInt(ExitStatus status) { return static_cast<int>(status); }

// Every code, in the order --help lists them.
inline constexpr std::array kExitStatuses{
    ExitStatus::kSuccess,          ExitStatus::kUnexpected,  ExitStatus::kUsage,
    ExitStatus::kFile,             ExitStatus::kNoDevice,    ExitStatus::kPermissionDenied,
    ExitStatus::kPortBusy,         ExitStatus::kNoHandshake, ExitStatus::kChecksumError,
    ExitStatus::kDeviceGone,       ExitStatus::kInterrupted, ExitStatus::kHungUp,
    ExitStatus::kTerminated,
};

// The outcomes from the least to the most serious. A run over several devices
// (--all) exits with the most serious of theirs, so that a script that sees 0
// knows every device was updated, and one that sees a failure learns of the
// worst that happened to any of them:
//   - the device untouched or left as it was: not found, port refused, the file
//     refused, no update mode;
//   - the device may hold a partial or refused image: it went away, or it
//     reported a checksum error;
//   - this program failed;
//   - the run was stopped from outside (every device was asked to stop), which
//     a script must see as the signal it sent, as with one device.
inline constexpr std::array kSeverityOrder{
    ExitStatus::kSuccess,       ExitStatus::kUsage,         ExitStatus::kNoDevice,
    ExitStatus::kPortBusy,      ExitStatus::kPermissionDenied, ExitStatus::kFile,
    ExitStatus::kNoHandshake,   ExitStatus::kDeviceGone,    ExitStatus::kChecksumError,
    ExitStatus::kUnexpected,    ExitStatus::kHungUp,        ExitStatus::kTerminated,
    ExitStatus::kInterrupted,
};
// The more serious of two outcomes, by kSeverityOrder.
ExitStatus Worst(ExitStatus a, ExitStatus b);

// A port that could not be opened.
ExitStatus ExitStatusFor(OpenFailure failure);
// An upload's outcome; `open_failure` says why the port did not open when the
// outcome is kPortNotOpened.
ExitStatus ExitStatusFor(UploadOutcome outcome, OpenFailure open_failure);
ExitStatus ExitStatusFor(VoiceTestOutcome outcome, OpenFailure open_failure);
// The status of a run stopped from outside by `signal` (SIGINT, SIGHUP or SIGTERM).
ExitStatus ExitStatusForStopSignal(int signal);

}  // namespace tolvarin::cli
