// The main window as the window's event adapter (window_events.h) sees it.
//
// The device's updater was written against a window it reaches by its title
// each time it has something to show: it sets a control's text by the
// control's number, enables controls, sets the port list's selection, and
// shows modal message boxes. This header is that contract and nothing more:
// the Qt window and the tests provide it; no toolkit type is in it, so the
// adapter and its tests need no toolkit either.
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

// The main window.
class MainWindowAccess {
 public:
  virtual ~MainWindowAccess() = default;
  virtual void SetControlText(int control_id, std::string_view text) = 0;
  virtual void EnableControl(int control_id, bool enable) = 0;
  // Sets the port list's selection (a zero-based position, -1 for none).
  virtual void SetPortListSelection(int index) = 0;
};

// What the adapter needs of the desktop.
class WindowSystem {
 public:
  virtual ~WindowSystem() = default;
  // The top-level window whose title equals `title` exactly, or nullptr.
  virtual MainWindowAccess* FindWindowByTitle(std::string_view title) = 0;
  // A modal box with one OK button; returns when the user has closed it.
  // An empty caption means the platform's default caption.
  virtual void ShowMessage(MessageOwner owner, std::string_view text, std::string_view caption) = 0;
  // An upload's course, for what the window draws beyond the status text
  // (the status line's fill): it starts with `total` bytes to send; `sent`
  // of them have been handed to the port; the device has taken in all it
  // was going to (its verdict wait is over).
  virtual void OnUploadStarted(std::int64_t /*total*/) {}
  virtual void OnUploadProgress(std::int64_t /*sent*/) {}
  virtual void OnImageTakenIn() {}
};

}  // namespace tolvarin
