/*
 * Turns the program's outcomes into exit codes and into the texts that name and describe them. The
 * ExitStatusFor overloads map open failures, upload and voice-test outcomes, and stop signals onto
 * ExitStatus values. The upload and voice-test overloads fall back to the OpenFailure overload
 * when the port did not open. Worst folds several devices' statuses into one by their rank in
 * kSeverityOrder. Each switch covers every enumerator and falls through to a fallback only for a
 * value outside the enum.
 */
#include "cli/exit_status.h"

#include <csignal>

#include "cli/console.h"

namespace tolvarin::cli {

// Each name is lowercase and hyphenated so --json output stays stable for scripts; "?" below is
// only reached by a value cast from an int that matches no enumerator.
std::string_view ToString(ExitStatus status) {
  switch (status) {
    case ExitStatus::kSuccess: return "success";
    case ExitStatus::kUnexpected: return "unexpected";
    case ExitStatus::kUsage: return "usage";
    case ExitStatus::kFile: return "file";
    case ExitStatus::kNoDevice: return "no-device";
    case ExitStatus::kPermissionDenied: return "permission-denied";
    case ExitStatus::kPortBusy: return "port-busy";
    case ExitStatus::kNoHandshake: return "no-handshake";
    case ExitStatus::kChecksumError: return "checksum-error";
    case ExitStatus::kDeviceGone: return "device-gone";
    case ExitStatus::kInterrupted: return "interrupted";
    case ExitStatus::kHungUp: return "hung-up";
    case ExitStatus::kTerminated: return "terminated";
  }
  return "?";
}

std::string_view Describe(ExitStatus status) {
  switch (status) {
    case ExitStatus::kSuccess: return "success (for updates: the device confirmed the image)";
    case ExitStatus::kUnexpected: return "unexpected failure of this program";
    case ExitStatus::kUsage: return "usage error on the command line";
    case ExitStatus::kFile: return "input file missing, unreadable, too large or malformed";
    case ExitStatus::kNoDevice: return "no device found (or the port named is not there)";
    case ExitStatus::kPermissionDenied: return "permission denied on the port (join the dialout group)";
    case ExitStatus::kPortBusy: return "port busy: another program holds it";
    case ExitStatus::kNoHandshake: return "device did not answer the update-mode handshake";
    case ExitStatus::kChecksumError: return "device reported a checksum error";
    case ExitStatus::kDeviceGone:
      return "no verdict from the device, its information not read in full, or the device went away";
    case ExitStatus::kInterrupted: return "interrupted by Ctrl-C (the device may hold a partial image)";
    case ExitStatus::kHungUp: return "stopped by SIGHUP, the terminal went away (the device may hold a partial image)";
    // The SIGTERM text differs per system, since on Windows the status stands for a closed
    // console, a log-off or a shutdown.
    case ExitStatus::kTerminated: return kTerminatedDescription;
  }
  return "?";
}

namespace {

// Linear search over kSeverityOrder: the index is the rank. kSuccess is 0, kDeviceGone 7 and
// kInterrupted 12.
std::size_t Severity(ExitStatus status) {
  for (std::size_t rank = 0; rank < kSeverityOrder.size(); ++rank) {
    if (kSeverityOrder[rank] == status) return rank;
  }
  // Ranked above kInterrupted (12), so an unlisted code is never hidden by a ranked one.
  return kSeverityOrder.size();  // a code not ranked counts as the worst
}

}  // namespace

// On equal ranks `a` is kept. Worst(kDeviceGone, kNoDevice) compares 2 > 7, which is false, so
// kDeviceGone (7) stays. Since kSuccess ranks 0, a fold that starts from kSuccess ends at the
// worst status seen.
ExitStatus Worst(ExitStatus a, ExitStatus b) { return Severity(b) > Severity(a) ? b : a; }

ExitStatus ExitStatusFor(OpenFailure failure) {
  switch (failure) {
    case OpenFailure::kNone: return ExitStatus::kSuccess;
    case OpenFailure::kNoSuchPort: return ExitStatus::kNoDevice;
    // A path that opens but cannot be set up as a serial port counts as no device, as the header's
    // kNoDevice note says.
    case OpenFailure::kNotConfigurable: return ExitStatus::kNoDevice;
    case OpenFailure::kPermissionDenied: return ExitStatus::kPermissionDenied;
    case OpenFailure::kInUse: return ExitStatus::kPortBusy;
  }
  return ExitStatus::kUnexpected;
}

ExitStatus ExitStatusFor(UploadOutcome outcome, OpenFailure open_failure) {
  switch (outcome) {
    case UploadOutcome::kDone: return ExitStatus::kSuccess;
    case UploadOutcome::kPortNotOpened:
      // The open failed, so kNone cannot be its reason; should it ever be, the
      // update still did not happen.
      return open_failure == OpenFailure::kNone ? ExitStatus::kNoDevice : ExitStatusFor(open_failure);
    case UploadOutcome::kNoHandshake: return ExitStatus::kNoHandshake;
    case UploadOutcome::kChecksumError: return ExitStatus::kChecksumError;
    case UploadOutcome::kNoVerdict: return ExitStatus::kDeviceGone;
    case UploadOutcome::kLinkLost: return ExitStatus::kDeviceGone;
    case UploadOutcome::kStopped: return ExitStatus::kInterrupted;
    // An unidentified device shares code 9 with a lost link, the "information not read in full"
    // case in Describe.
    case UploadOutcome::kDeviceNotIdentified: return ExitStatus::kDeviceGone;
  }
  return ExitStatus::kUnexpected;
}

ExitStatus ExitStatusFor(VoiceTestOutcome outcome, OpenFailure open_failure) {
  switch (outcome) {
    case VoiceTestOutcome::kDone: return ExitStatus::kSuccess;
    case VoiceTestOutcome::kPortNotOpened:
      return open_failure == OpenFailure::kNone ? ExitStatus::kNoDevice : ExitStatusFor(open_failure);
    case VoiceTestOutcome::kNoHandshake: return ExitStatus::kNoHandshake;
    case VoiceTestOutcome::kTimedOut: return ExitStatus::kDeviceGone;
    case VoiceTestOutcome::kLinkLost: return ExitStatus::kDeviceGone;
  }
  return ExitStatus::kUnexpected;
}

// Any signal other than SIGTERM and SIGHUP, SIGINT included, gives kInterrupted (130).
ExitStatus ExitStatusForStopSignal(int signal) {
  if (signal == SIGTERM) return ExitStatus::kTerminated;
#ifdef SIGHUP  // Windows has none: a console that goes away is SIGTERM there
  if (signal == SIGHUP) return ExitStatus::kHungUp;
#endif
  return ExitStatus::kInterrupted;
}

}  // namespace tolvarin::cli
