// The device operations and the staged image under the names the tests have
// always used, called on the fixture's own session (or staged image): a test
// body reads as the exchange it checks, and each fixture case starts from a
// fresh session.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "images/camera_database.h"
#include "images/staged_image.h"
#include "images/voice_file.h"
#include "protocol/device_session.h"

namespace tolvarin::testing {

// Gives tests the staged image and device values under their old names. Every member reaches them
// only through the two pure virtual accessors, so the deriving fixture decides which image and
// values are used.
class ImageCalls {
 protected:
  virtual ~ImageCalls() = default;
  virtual StagedImage& Staged() = 0;
  virtual DeviceValues& Values() = 0;

  // These return references into the staged image and values, so a test can set a field directly,
  // such as a size or a serial, before the operation it checks.
  std::span<std::uint8_t, kImageBufferSize> ImageBuffer() { return Staged().Buffer(); }
  std::int32_t& ImageSize() { return Staged().size; }
  std::uint8_t& ImageChecksum() { return Staged().checksum; }
  std::span<std::uint8_t> StagedBytes() { return Staged().Bytes(); }
  std::span<const std::uint8_t> VoiceFileData() { return Staged().voice_file; }
  std::uint32_t& DeviceSerial() { return Values().serial; }
  std::array<std::uint8_t, kDeviceTextLength>& DeviceText() { return Values().text; }
  std::array<std::uint8_t, kDeviceTextLength + 1>& DevicePhrase() { return Values().phrase; }
  bool& DeviceValuesTrusted() { return Values().trusted; }
  void ForgetDeviceValues() { Values().Forget(); }

  // The loaders default to the program's own file names, so a test that writes those files into
  // its working directory can call them with no argument.
  DatabaseLoadStatus LoadCameraDatabase(const std::filesystem::path& path = kCameraDatabaseFileName) {
    return tolvarin::LoadCameraDatabase(Staged(), path);
  }
  VoiceStatus LoadVoiceFile(const std::filesystem::path& path = kVoiceFileName) {
    return tolvarin::LoadVoiceFile(Staged(), path);
  }
  VoiceStatus DecodeVoiceFile(const std::filesystem::path& path = kVoiceFileName) {
    return tolvarin::DecodeVoiceFile(Staged(), Values(), path);
  }
  // Keys the staged database with whatever serial and device text the values hold at the time of
  // the call.
  void KeyDatabaseForDevice() { tolvarin::KeyDatabaseForDevice(Staged(), Values()); }
  bool StagedDatabaseNeedsDeviceValues() { return tolvarin::StagedDatabaseNeedsDeviceValues(Staged()); }
};

// Routes the image and value accessors to the fixture's session, so the image calls, the link
// calls and the operations below all act on the same session.
class SessionCalls : public ImageCalls {
 protected:
  virtual DeviceSession& session() = 0;
  StagedImage& Staged() override { return session().image(); }
  DeviceValues& Values() override { return session().device_values(); }
  SerialLink& link() { return session().link(); }

  // The link.
  bool OpenPortByIndex(std::int32_t index, std::int32_t baud) { return link().OpenPortByIndex(index, baud); }
  // Each link call forwards to the session's link unchanged, so failure and fault queries report
  // whatever the latest link call left.
  bool OpenPortByNumber(std::int32_t number, std::int32_t baud) { return link().OpenPortByNumber(number, baud); }
  bool ClosePort() { return link().ClosePort(); }
  void WritePort(const std::uint8_t* buffer, std::int32_t length) { link().WritePort(buffer, length); }
  std::int32_t ReadPort(std::uint8_t* buffer, std::int32_t length) { return link().ReadPort(buffer, length); }
  bool IsPortOpen() { return link().IsPortOpen(); }
  OpenFailure LastOpenFailure() { return link().LastOpenFailure(); }
  const std::string& LastOpenedPath() { return link().LastOpenedPath(); }
  LinkFault CurrentLinkFault() { return link().CurrentLinkFault(); }

  // The operations.
  ScanResult ScanPorts() { return session().ScanPorts(); }
  // Only whether the device was connected is kept from the identify result.
  bool IdentifyDevice() { return session().IdentifyDevice().connected(); }
  ConnectOutcome ConnectDevice() { return session().ConnectDevice(); }
  // Only the wait for the device's done answer is kept from the info read.
  WaitOutcome ReadDeviceInfo() { return session().ReadDeviceInfo().done_wait; }
  WaitOutcome WaitForDone(std::chrono::milliseconds limit) { return session().WaitForDone(limit); }
  void LeaveUpdateMode() { session().LeaveUpdateMode(); }
  UploadOutcome UploadImage(ImageKind kind) { return session().UploadImage(kind); }
  void RequestUploadStop() { session().RequestUploadStop(); }
  VoiceTestOutcome RunVoiceTest() { return session().RunVoiceTest(); }
  // Any status other than kLoaded becomes false, so a test that needs the exact reason calls
  // LoadCameraDatabase instead.
  bool StageCameraDatabase(const std::filesystem::path& path = kCameraDatabaseFileName) {
    return session().StageCameraDatabase(path) == DatabaseLoadStatus::kLoaded;
  }
  // The same reduction applies here: any voice status other than kOk gives false.
  bool StageVoiceData(const std::filesystem::path& path = kVoiceFileName) {
    return session().StageVoiceData(path) == VoiceStatus::kOk;
  }
};

}  // namespace tolvarin::testing
