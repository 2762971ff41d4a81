#include "protocol/staging.h"

namespace tolvarin {
namespace {

struct State {
  DatabaseLoadStatus last_database = DatabaseLoadStatus::kLoaded;
  VoiceStatus last_voice = VoiceStatus::kOk;
};

State& GetState() {
  static State state;
  return state;
}

void Show(const StagingMessage& message) {
  ShowMessageBox(message.owner, message.text, message.caption);
}

}  // namespace

StagingMessage MessageFor(DatabaseLoadStatus status) {
  // Every database message is a plain box with no owner and the default caption.
  return {ToString(status), MessageOwner::kNone, {}};
}

StagingMessage MessageFor(VoiceStatus status) {
  switch (status) {
    case VoiceStatus::kOk:
      return {};
    // Loading the file: boxes owned by the main window, default caption.
    case VoiceStatus::kNotFound:
    case VoiceStatus::kNotRegularFile:
    case VoiceStatus::kUnreadable:
    case VoiceStatus::kNoMemory:
    case VoiceStatus::kNoDevicePhrase:
    case VoiceStatus::kDeviceNotIdentified:
      return {ToString(status), MessageOwner::kMainWindow, {}};
    case VoiceStatus::kNotVoiceFile:
      return {ToString(status), MessageOwner::kMainWindow, text::kVoiceTypeErrorCaption};
    // The clips: no owner, default caption.
    case VoiceStatus::kFormatError:
    case VoiceStatus::kOverLimit:
      return {ToString(status), MessageOwner::kNone, {}};
  }
  return {};
}

bool StageCameraDatabase() {
  return StageCameraDatabase(std::filesystem::path(kCameraDatabaseFileName));
}

bool StageVoiceData() { return StageVoiceData(std::filesystem::path(kVoiceFileName)); }

bool StageCameraDatabase(const std::filesystem::path& path) {
  const DatabaseLoadStatus status = LoadCameraDatabase(path);
  GetState().last_database = status;
  if (status == DatabaseLoadStatus::kLoaded) return true;
  Show(MessageFor(status));
  return false;
}

bool StageVoiceData(const std::filesystem::path& path) {
  const VoiceStatus status = DecodeVoiceFile(path);
  GetState().last_voice = status;
  if (status == VoiceStatus::kOk) return true;
  Show(MessageFor(status));
  return false;
}

DatabaseLoadStatus LastCameraDatabaseStatus() { return GetState().last_database; }

VoiceStatus LastVoiceDataStatus() { return GetState().last_voice; }

void ResetStagingForTesting() { GetState() = State{}; }

}  // namespace tolvarin
