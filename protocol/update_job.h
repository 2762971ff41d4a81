// One update of one device, whole: the only way the front ends write an image
// into a device. The window's two update buttons, `tolvarin-flash database`
// and `voice`, and each device of `--all` run it; they only show what it
// reports, through the session's events and the result it returns.
//
// The job owns the order:
//   1. stage the file (a bad file is refused before any port is touched);
//   2. let the front end find the device (a scan, or the port it was named);
//   3. connect: one update-mode connection for everything that follows;
//   4. for an image that depends on the device (a database keyed with its
//      serial number or text, a voice file keyed with its phrase): read the
//      device's information in this very connection, and key or decipher the
//      image with those values, and no others;
//   5. the upload command, the pages, the verdict, the readout, leaving update
//      mode (DeviceSession::SendStagedImage).
//
// Step 4 is why the job exists: the device that receives the image is the
// one whose values keyed it, even when another unit was plugged in since the
// last scan. A device whose readout does not go in step gets nothing, and
// neither does one whose identification (the scan's, or the front end's own)
// did not go in step: the port is then not opened at all. An image that does
// not depend on the device goes out with no readout before it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "images/camera_database.h"
#include "images/voice_file.h"
#include "protocol/device_session.h"
#include "protocol/frames.h"
#include "protocol/upload.h"

namespace tolvarin {

// How the job's file was taken in.
struct UpdateFile {
  DatabaseLoadStatus database = DatabaseLoadStatus::kLoaded;  // for a camera database
  VoiceStatus voice = VoiceStatus::kOk;                       // for voice data
  bool staged() const { return database == DatabaseLoadStatus::kLoaded && voice == VoiceStatus::kOk; }
};

struct UpdateResult {
  UpdateFile file;
  // The front end's search found the device (the job went on to connect).
  bool device_found = false;
  // How the upload ended, once the file was staged and the device found.
  UploadOutcome outcome = UploadOutcome::kPortNotOpened;
  // The upload command went out: the device was told of an image, and a
  // stop since may have left it with part of one.
  bool upload_begun = false;
  // The staged image's size, once staged.
  std::int32_t size = 0;
  // The readout that keyed the image, in the upload's own connection (only
  // for an image that depends on the device).
  std::optional<Readout> keying_readout;
};

// Stages `file` for an update of `kind`, as every update begins: a database
// is loaded; a voice file is read and checked. On failure the file's notice
// is given. No port is touched.
UpdateFile StageUpdateFile(DeviceSession& session, ImageKind kind, const std::filesystem::path& file);

// Finds the device between staging and connecting: selects its port in the
// session and returns true, or has said why not and returns false.
using DeviceFinder = std::function<bool()>;

// Runs one whole update of `kind` from `file`. `find_device` (none: the port
// the session has selected) runs once the file is staged. A stop request
// (DeviceSession::RequestUploadStop) is honoured up to the last page, and
// forgotten when the job returns.
UpdateResult RunUpdate(DeviceSession& session, ImageKind kind, const std::filesystem::path& file,
                       const DeviceFinder& find_device = {});

}  // namespace tolvarin
