/*
 * Maps upload outcomes and port-open failures to user-facing text: a short reason, longer advice
 * from messages.h, and the status line that ends an update. UpdateStatusText gives the device's
 * success text only for kDone. Any other outcome gets the failure text with a reason in brackets,
 * and kPortNotOpened takes that reason from PortFailureReason.
 */
#include "protocol/outcome_text.h"

#include "protocol/messages.h"

namespace tolvarin {

std::string_view PortFailureReason(OpenFailure failure) {
  switch (failure) {
    case OpenFailure::kNone: return "COM port opened";
    case OpenFailure::kNoSuchPort: return "COM port not found";
    case OpenFailure::kPermissionDenied: return "COM port permission denied";
    case OpenFailure::kInUse: return "COM port in use";
    case OpenFailure::kNotConfigurable: return "not a serial port";
  }
  // Reached only for a value outside the enumerators; the reason is then empty.
  return "";
}

std::string_view PortFailureAdvice(OpenFailure failure) {
  switch (failure) {
    case OpenFailure::kNone: return "";
    case OpenFailure::kNoSuchPort: return text::kPortMissing;
    case OpenFailure::kPermissionDenied: return text::kPortPermissionDenied;
    case OpenFailure::kInUse: return text::kPortInUse;
    case OpenFailure::kNotConfigurable: return text::kPortNotSerial;
  }
  return "";
}

std::string UpdateStatusText(ImageKind kind, UploadOutcome outcome, OpenFailure open_failure) {
  const bool database = kind == ImageKind::kCameraDatabase;
  // kDone returns here; its case below only keeps the switch covering every enumerator.
  if (outcome == UploadOutcome::kDone) {
    return std::string(database ? text::kDatabaseUpdated : text::kVoiceUpdated);
  }
  std::string_view reason;
  switch (outcome) {
    case UploadOutcome::kDone: break;
    case UploadOutcome::kPortNotOpened: reason = PortFailureReason(open_failure); break;
    case UploadOutcome::kNoHandshake: reason = "device not in update mode"; break;
    case UploadOutcome::kChecksumError: reason = "checksum error"; break;
    case UploadOutcome::kNoVerdict: reason = "no answer from device"; break;
    case UploadOutcome::kLinkLost: reason = "device connection lost"; break;
    case UploadOutcome::kStopped: reason = "stopped"; break;
    case UploadOutcome::kDeviceNotIdentified: reason = "device information not read in full"; break;
  }
  // For voice data stopped by the user: "Wave files update failed (stopped)".
  return std::string(database ? text::kDatabaseUpdateFailed : text::kVoiceUpdateFailed) + " (" +
         std::string(reason) + ")";
}

}  // namespace tolvarin
