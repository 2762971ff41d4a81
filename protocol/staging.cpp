// Staging an image for upload, as the two update commands begin: load the
// camera database, or load and check the voice data, into the session's
// staged image; when that fails, the notice that says why. Keying the
// database and deciphering a device-keyed voice file are not done here: the
// update does that once the device is connected and has been read out.
#include "protocol/device_session.h"

namespace tolvarin {
namespace {

// The notice for a file that could not be staged, with why it could not be
// read when that is what happened.
Notice FileNotice(const StagedImage& image, DatabaseLoadStatus status) {
  return {.kind = NoticeKind::kDatabaseFile,
          .database = status,
          .failed_call = image.failed_call,
          .error = image.error};
}

Notice FileNotice(const StagedImage& image, VoiceStatus status) {
  return {.kind = NoticeKind::kVoiceFile,
          .voice = status,
          .failed_call = image.failed_call,
          .error = image.error};
}

}  // namespace

DatabaseLoadStatus DeviceSession::StageCameraDatabase(const std::filesystem::path& path) {
  const DatabaseLoadStatus status = LoadCameraDatabase(image_, path);
  if (status != DatabaseLoadStatus::kLoaded) Notify(FileNotice(image_, status));
  return status;
}

VoiceStatus DeviceSession::StageVoiceFile(const std::filesystem::path& path) {
  VoiceStatus status = tolvarin::LoadVoiceFile(image_, path);
  if (status == VoiceStatus::kOk) status = CheckVoiceFile(image_);
  if (status != VoiceStatus::kOk) {
    image_.size = 0;
    image_.checksum = 0;
    Notify(FileNotice(image_, status));
  }
  return status;
}

VoiceStatus DeviceSession::DecipherVoiceForDevice() { return DecipherVoiceFile(image_, device_); }

VoiceStatus DeviceSession::StageVoiceData(const std::filesystem::path& path) {
  const VoiceStatus status = DecodeVoiceFile(image_, device_, path);
  if (status != VoiceStatus::kOk) Notify(FileNotice(image_, status));
  return status;
}

}  // namespace tolvarin
