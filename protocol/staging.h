// Staging an image for upload, as the two update commands begin: load the
// camera database, or load and decipher the voice data, into ImageBuffer; when
// that fails, tell the user why with the message box the device's updater has
// always shown for it.
//
// images/ loads and deciphers and returns what happened; this layer adds who
// owns each message box and its caption, since that belongs to the window:
//
//   outcome                              owner        caption
//   database: any failure                none         default
//   voice: load failures, our own texts  main window  default
//   voice: type byte                     main window  "Info"
//   voice: clip format, size limit       none         default
//
// The Qt window and the command-line tool both stage through here; the latter
// reads the last outcome to choose its exit code. Keying the database for the
// device is not done here: the upload does that once the device is connected.
#pragma once

#include <filesystem>
#include <string_view>

#include "images/camera_database.h"
#include "images/voice_file.h"
#include "protocol/window_access.h"

namespace tolvarin {

struct StagingMessage {
  std::string_view text;  // empty when there is nothing to show
  MessageOwner owner = MessageOwner::kNone;
  std::string_view caption;  // empty: the platform's default caption
};
StagingMessage MessageFor(DatabaseLoadStatus status);
StagingMessage MessageFor(VoiceStatus status);

// Loads CameraDB.sr into ImageBuffer; on failure shows the message and returns false.
bool StageCameraDatabase();
// Loads and deciphers Wave.bin into ImageBuffer; on failure shows the message
// and returns false, with nothing staged.
bool StageVoiceData();
// The same for a file the user named. The messages are the same texts, which
// name the default file.
bool StageCameraDatabase(const std::filesystem::path& path);
bool StageVoiceData(const std::filesystem::path& path);

// What the last StageCameraDatabase / StageVoiceData found (kLoaded / kOk before any).
DatabaseLoadStatus LastCameraDatabaseStatus();
VoiceStatus LastVoiceDataStatus();

void ResetStagingForTesting();

}  // namespace tolvarin
