// The main window as the window's event adapter (window_events.h) sees it:
// what it shows (the status line, the device labels, the controls an update
// needs enabled, the port list's selection, message boxes, upload progress),
// and the numbers of its controls. The Qt window and the tests provide it; no
// toolkit type is in it, so the adapter and its tests need no toolkit either.
//
// Texts are UTF-8.
#pragma once

#include <cstdint>
#include <string_view>

namespace tolvarin {

inline constexpr std::string_view kWindowTitle = "TOLVARIN - Flash Update Utility";

// Control numbers of the main window; the adapter addresses controls by them.
namespace control {
inline constexpr int kDatabaseButton = 1;  // IDOK, "Database更新"
inline constexpr int kExitButton = 2;      // IDCANCEL, "離開"
inline constexpr int kVoiceDataButton = 1005;
inline constexpr int kVoiceTestButton = 1006;
inline constexpr int kSizeLabel = 1008;
inline constexpr int kStatusText = 1009;
inline constexpr int kPortButton = 1014;
inline constexpr int kPortList = 1022;
inline constexpr int kSerialLabel = 1024;
inline constexpr int kDatabaseLabel = 1025;
inline constexpr int kFirmwareLabel = 1026;
inline constexpr int kHardwareLabel = 1027;
inline constexpr int kBanner = 1029;
}  // namespace control

enum class MessageOwner {
  kNone,        // no owner window: the main window stays enabled under the box
  kMainWindow,  // owned by the main window, which is disabled while it is open
};

// A device label of the main window.
enum class DeviceLabel { kFirmware, kHardware, kSerial, kDatabase };

// The control that shows `label`.
constexpr int ControlOf(DeviceLabel label) {
  switch (label) {
    case DeviceLabel::kFirmware:
      return control::kFirmwareLabel;
    case DeviceLabel::kHardware:
      return control::kHardwareLabel;
    case DeviceLabel::kSerial:
      return control::kSerialLabel;
    case DeviceLabel::kDatabase:
      return control::kDatabaseLabel;
  }
  return control::kFirmwareLabel;
}

// What the main window shows, as the window's event adapter sees it.
class MainWindowView {
 public:
  virtual ~MainWindowView() = default;
  // The status line (control 1009).
  virtual void ShowStatus(std::string_view text) = 0;
  // A device label: its caption, one of the device's own (text::kFirmwarePrefix
  // and the like), and the value behind it.
  virtual void ShowDeviceLabel(DeviceLabel label, std::string_view caption, std::string_view value) = 0;
  // After a successful connection: the port list disabled, then the
  // voice-data, database and voice-test buttons enabled, in this order.
  virtual void EnableUpdates() = 0;
  // The port list's selection (a zero-based position, -1 for none).
  virtual void ShowPortSelected(int index) = 0;
  // A modal box with one OK button; returns when the user has closed it.
  // An empty caption means the platform's default caption.
  virtual void ShowMessage(MessageOwner owner, std::string_view text, std::string_view caption) = 0;
  // The update data size (control 1008), in decimal, once an update's file is staged.
  virtual void ShowImageSize(std::int32_t size) = 0;
  // An upload's course, for what the window draws beyond the status text
  // (the status line's fill): it starts with `total` bytes to send; `sent`
  // of them have been handed to the port; the device has taken in all it
  // was going to (its verdict wait is over).
  virtual void ShowUploadStarted(std::int64_t /*total*/) {}
  virtual void ShowUploadProgress(std::int64_t /*sent*/) {}
  virtual void ShowImageTakenIn() {}
};

}  // namespace tolvarin
