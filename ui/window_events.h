// The window's side of a device session: turns the session's events into
// exactly what the main window shows for them (the status line, the device
// labels with their captions, enabled controls, the port list's selection,
// message boxes with their owners and captions), in the order they come.
//
// Runs on the thread that owns the window; ui/event_relay.h brings the events
// there from the thread that runs the session.
#pragma once

#include "protocol/session_events.h"
#include "ui/window_contract.h"

namespace tolvarin {

struct MessageBoxSpec {
  std::string text;
  MessageOwner owner = MessageOwner::kNone;
  std::string caption;  // empty: the platform's default caption
};
// Who owns each notice's box, and its caption:
//
//   notice                                   owner        caption
//   the scan's result (found or not)         main window  "API-return"
//   voice file: load failures, our texts     main window  default
//   voice file: type byte                    main window  "Info"
//   everything else (database file, clips,   none         default
//   the device's refusals and failures)
//
// A file that could not be read says which call failed and why on a second line.
MessageBoxSpec MessageBoxFor(const Notice& notice);

class WindowEventAdapter final : public SessionEvents {
 public:
  explicit WindowEventAdapter(MainWindowView& window) : window_(window) {}

  void OnStatus(const Status& status) override;
  void OnProgress(std::int64_t sent, std::int64_t /*total*/) override { window_.ShowUploadProgress(sent); }
  void OnNotice(const Notice& notice) override;
  void OnConnected() override;
  void OnDeviceRecord(const DeviceInfoRecord& record) override;
  void OnDatabaseVersion(std::string_view text) override;
  void OnPortSelected(std::int32_t index) override;
  void OnImageStaged(ImageKind kind, std::int32_t size) override;
  void OnUploadStarted(ImageKind kind, std::int64_t size) override;
  void OnVerdictWaitOver() override { window_.ShowImageTakenIn(); }

 private:
  MainWindowView& window_;
};

}  // namespace tolvarin
