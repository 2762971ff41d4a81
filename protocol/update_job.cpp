#include "protocol/update_job.h"

namespace tolvarin {
namespace {

bool DependsOnDevice(DeviceSession& session, ImageKind kind) {
  return kind == ImageKind::kCameraDatabase ? StagedDatabaseNeedsDeviceValues(session.image())
                                            : VoiceFileNeedsDevicePhrase(session.image());
}

// The device's values could not be read in step: the image cannot be keyed
// or deciphered for it. The user is told why.
UploadOutcome NotIdentified(DeviceSession& session, ImageKind kind) {
  session.Notify(kind == ImageKind::kCameraDatabase
                     ? Notice{.kind = NoticeKind::kDeviceNotIdentified}
                     : Notice{.kind = NoticeKind::kVoiceFile, .voice = VoiceStatus::kDeviceNotIdentified});
  return UploadOutcome::kDeviceNotIdentified;
}

// In update mode: reads the device's values in this connection and keys or
// deciphers the staged image for them. Returns nothing when the image is
// ready; otherwise the outcome that ends the update, the connection left and
// the user told why (once the port is closed).
std::optional<UploadOutcome> PrepareForDevice(DeviceSession& session, ImageKind kind, UpdateResult& result) {
  const bool depends_on_device = DependsOnDevice(session, kind);
  if (depends_on_device) {
    // Whatever an earlier readout kept belongs to whichever device gave it:
    // only a readout of this connection that goes in step keys this image.
    session.device_values().Forget();
    result.keying_readout = session.ReadDeviceInfo();
    // A stop asked meanwhile cut the readout short: the device is told of no
    // image, and the update ends as stopped, not as a device not identified.
    if (session.UploadStopRequested()) {
      session.LeaveUpdateMode();
      return UploadOutcome::kStopped;
    }
  }
  if (kind == ImageKind::kCameraDatabase) {
    if (depends_on_device && !result.keying_readout->in_step) {
      session.LeaveUpdateMode();
      return NotIdentified(session, kind);
    }
    // The staged database is the file as loaded: keyed exactly once per load.
    KeyDatabaseForDevice(session.image(), session.device_values());
    return std::nullopt;
  }
  if (!depends_on_device) return std::nullopt;  // deciphered with the updater's phrase when staged
  if (const VoiceStatus deciphered = session.DecipherVoiceForDevice(); deciphered != VoiceStatus::kOk) {
    session.LeaveUpdateMode();
    if (deciphered == VoiceStatus::kDeviceNotIdentified) return NotIdentified(session, kind);
    // A device with no phrase cannot take this file at all: that is the
    // file's fault, as its notice says.
    session.Notify({.kind = NoticeKind::kVoiceFile, .voice = deciphered});
    result.file.voice = deciphered;
    return UploadOutcome::kDeviceNotIdentified;
  }
  return std::nullopt;
}

UploadOutcome Update(DeviceSession& session, ImageKind kind, UpdateResult& result) {
  // The device found was identified, but not in step (its record came cut
  // short or shifted): its readout in the update's connection would go the
  // same way, so the port is not even opened. Opening the port again (a new
  // scan) identifies it afresh.
  if (DependsOnDevice(session, kind) && !session.device_values().trusted) return NotIdentified(session, kind);
  switch (session.ConnectDevice()) {
    case ConnectOutcome::kConnected: break;
    case ConnectOutcome::kPortNotOpened: return UploadOutcome::kPortNotOpened;
    case ConnectOutcome::kNoHandshake: return UploadOutcome::kNoHandshake;
  }
  if (const auto refused = PrepareForDevice(session, kind, result)) return *refused;
  const UploadOutcome outcome = session.SendStagedImage(kind);
  result.upload_begun = session.UploadBegun();
  return outcome;
}

}  // namespace

UpdateFile StageUpdateFile(DeviceSession& session, ImageKind kind, const std::filesystem::path& file) {
  UpdateFile staged;
  if (kind == ImageKind::kCameraDatabase) {
    staged.database = session.StageCameraDatabase(file);
  } else {
    staged.voice = session.StageVoiceFile(file);
  }
  return staged;
}

UpdateResult RunUpdate(DeviceSession& session, ImageKind kind, const std::filesystem::path& file,
                       const DeviceFinder& find_device) {
  UpdateResult result;
  result.file = StageUpdateFile(session, kind, file);
  if (result.file.staged()) {
    result.size = session.image().size;
    if (SessionEvents* events = session.events()) events->OnImageStaged(kind, result.size);
    result.device_found = !find_device || find_device();
    if (result.device_found) result.outcome = Update(session, kind, result);
  }
  session.ForgetUploadStopRequest();
  return result;
}

}  // namespace tolvarin
