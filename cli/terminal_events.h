// The device session's events, as tolvarin-flash shows them:
//
//   status                 the status / progress line
//   upload progress        percent, bytes, rate and time left
//   device information     kept until a command prints it, once its readout is
//                          over; an upload starts it afresh, so that what is
//                          kept after an update is the device after it
//   notices                a line with the same text as the window's box; the
//                          scan's "Auto scan to COM n" to stdout with the port's
//                          device path, every other notice to stderr (a port
//                          that refused a write adds why; a file that could
//                          not be read adds why under --trace)
//
// What only a window shows (enabled controls, the hidden port list) has no
// meaning here and is ignored.
#pragma once

#include <cstdint>
#include <functional>

#include "cli/reporter.h"
#include "protocol/device_session.h"
#include "protocol/session_events.h"

namespace tolvarin::cli {

// Whether the scan's "Auto scan to COM n" is shown: it is the result of
// `scan`, but only a step on the way for the other commands, which --quiet
// leaves out.
enum class ScanAnnouncement { kShown, kHidden };

class TerminalEvents final : public SessionEvents {
 public:
  TerminalEvents(Reporter& reporter, ScanAnnouncement scan_announcement, bool trace)
      : reporter_(reporter), scan_announcement_(scan_announcement), trace_(trace) {}

  void OnStatus(const Status& status) override { reporter_.Status(status); }
  void OnProgress(std::int64_t sent, std::int64_t total) override;
  void OnNotice(const Notice& notice) override;
  void OnDeviceRecord(const DeviceInfoRecord& record) override;
  void OnDatabaseVersion(std::string_view text) override { device_.database = std::string(text); }
  void OnUploadStarted(ImageKind kind, std::int64_t size) override;
  void OnAllPagesSent() override;
  // The device has had its say: it has taken in the whole image.
  void OnVerdictWaitOver() override { reporter_.ImageTakenIn(); }

  // What the last readout showed.
  const DeviceReport& Device() const { return device_; }
  // Before a readout, so that what it delivered can be told from what an earlier one did.
  void ClearDevice() { device_ = {}; }
  // The session whose ports the scan's notice names (its device path shown
  // beside it); without one the notice is shown alone.
  void ShowPortsOf(DeviceSession& session) { session_ = &session; }
  // Called when an upload's last page has gone out; empty for none.
  void SetAllSentListener(std::function<void()> listener) { all_sent_ = std::move(listener); }

 private:
  Reporter& reporter_;
  ScanAnnouncement scan_announcement_;
  bool trace_;
  DeviceReport device_;
  DeviceSession* session_ = nullptr;
  std::function<void()> all_sent_;
};

}  // namespace tolvarin::cli
