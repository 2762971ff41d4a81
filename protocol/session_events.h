// What a device session tells its front end, as events with their meaning.
//
// The session never shows anything itself: it says what happened (the status
// of an exchange, upload progress, a notice for the user, the device's
// information, the port it found) and each front end turns that into its own
// form, in one place: the window into control texts and message boxes, the
// command line into lines and JSON events. The texts both use are made here
// from the events, word for word as users of the device know them.
//
// Events are delivered on the thread that runs the session's operation, in
// the order they happen.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "images/camera_database.h"
#include "images/voice_file.h"
#include "protocol/device_info.h"
#include "protocol/frames.h"

namespace tolvarin {

// The status line's states during an exchange.
enum class StatusKind {
  kComOpened,         // "COM opened ....": the device is in update mode
  kErasing,           // " Erase Falsh ..... wait please": the first two pages
  kPageSent,          // "n page": page n (counted from 0) has gone out
  kTestWave,          // " Test wave .....": the device plays its clips
  kTestWaveOver,      // " Test wave over.....": it has finished
  kTestWaveNoAnswer,  // the test's bound passed without an answer
  kTestWaveLinkLost,  // the device went away during the test
};

struct Status {
  StatusKind kind = StatusKind::kComOpened;
  std::int32_t page = 0;  // with kPageSent
};
std::string StatusText(const Status& status);

// Something the user must take note of before the operation goes on.
enum class NoticeKind {
  kNoUpdateMode,          // the device did not enter update mode
  kChecksumError,         // the device reported a checksum error after an upload
  kLinkLostDuringUpload,  // the device went away mid-upload: it may hold a partial image
  kDeviceNotIdentified,   // a database keyed for the device, but its values are not known
  kDeviceFound,           // the scan found the device on `port`
  kDeviceNotFound,        // the scan found no device
  kDatabaseFile,          // the camera database could not be staged (`database`)
  kVoiceFile,             // the voice data could not be staged (`voice`)
};

struct Notice {
  NoticeKind kind = NoticeKind::kNoUpdateMode;
  std::int32_t port = 0;  // with kDeviceFound
  DatabaseLoadStatus database = DatabaseLoadStatus::kLoaded;  // with kDatabaseFile
  VoiceStatus voice = VoiceStatus::kOk;                       // with kVoiceFile
  // For a file that could not be read (kDatabaseFile, kVoiceFile), or a port
  // that refused a write (kLinkLostDuringUpload): the call that failed and
  // what it said (an errno, or on Windows a system error code).
  const char* failed_call = "";
  std::error_code error{};
};
// The notice's text, word for word as users of the device know it.
std::string NoticeText(const Notice& notice);
// For a file that is there but could not be read, or a port that refused a
// write, which call failed and why ("read: Input/output error"); empty otherwise.
std::string NoticeDetail(const Notice& notice);

class SessionEvents {
 public:
  virtual ~SessionEvents() = default;
  virtual void OnStatus(const Status& /*status*/) {}
  // After each page: `sent` of `total` image bytes have been handed to the port.
  virtual void OnProgress(std::int64_t /*sent*/, std::int64_t /*total*/) {}
  // Returns once the user has taken note (a window closes its box first).
  virtual void OnNotice(const Notice& /*notice*/) {}
  // The device is in update mode: the update commands can be given.
  virtual void OnConnected() {}
  // A device-information record to show (possibly cut short: the values a
  // readout keeps are in the session, not here).
  virtual void OnDeviceRecord(const DeviceInfoRecord& /*record*/) {}
  // The device's database version text.
  virtual void OnDatabaseVersion(std::string_view /*text*/) {}
  // The port the session will connect to, as a position in the port list
  // (port number - 1).
  virtual void OnPortSelected(std::int32_t /*index*/) {}

  // An update's phases, in the order they come (protocol/update_job.h).
  // The file is staged: an image of `size` bytes will go out if the device
  // takes it.
  virtual void OnImageStaged(ImageKind /*kind*/, std::int32_t /*size*/) {}
  // The upload command is going out: `size` image bytes follow in pages, each
  // reported by OnProgress.
  virtual void OnUploadStarted(ImageKind /*kind*/, std::int64_t /*size*/) {}
  // The last page has been handed to the port: the device's verdict is awaited.
  virtual void OnAllPagesSent() {}
  // The verdict wait is over (the device answered, or its time ran out): the
  // device has taken in every byte it was going to.
  virtual void OnVerdictWaitOver() {}
};

}  // namespace tolvarin
