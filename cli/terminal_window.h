// The main window, as a terminal: what the device code shows through the
// window-access layer becomes output of tolvarin-flash.
//
//   status line (1009)          the status / progress line
//   device labels (1024..1027)  collected; the commands print them when a readout is over
//   port list (1022)            just its selection: the scan sets it, --port N sets N - 1
//   message boxes               a line with the same text; "Auto scan to COM n" to
//                               stdout with the port's device path, the rest to stderr
//   upload progress             percent, bytes, rate and time left
//
// Enabling and disabling controls has no meaning here and is ignored.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "cli/reporter.h"
#include "protocol/session_events.h"

namespace tolvarin::cli {


// Whether the scan's "Auto scan to COM n" is shown: it is the result of
// `scan`, but only a step on the way for the other commands, which --quiet
// leaves out.
enum class ScanAnnouncement { kShown, kHidden };

class TerminalWindow final : public WindowSystem, public MainWindowAccess {
 public:
  explicit TerminalWindow(Reporter& reporter, ScanAnnouncement scan_announcement = ScanAnnouncement::kShown)
      : reporter_(reporter), scan_announcement_(scan_announcement) {}

  // WindowSystem
  MainWindowAccess* FindWindowByTitle(std::string_view title) override;
  void ShowMessage(MessageOwner owner, std::string_view text, std::string_view caption) override;
  void OnUploadProgress(std::int64_t sent, std::int64_t total) override;

  // MainWindowAccess
  void SetControlText(int control_id, std::string_view text) override;
  void EnableControl(int /*control_id*/, bool /*enable*/) override {}
  int PortListSelection() override { return selection_; }
  void SetPortListSelection(int index) override { selection_ = index; }

  // The port the selection stands for (1-based; 0 for none).
  std::int32_t SelectedPort() const { return selection_ + 1; }
  const DeviceLabels& Labels() const { return labels_; }
  // Before a readout, so that what it delivered can be told from what an earlier one did.
  void ClearLabels() { labels_ = {}; }
  // Called when an upload's last page has gone out; empty for none.
  void SetAllSentListener(std::function<void()> listener) { all_sent_ = std::move(listener); }

 private:
  Reporter& reporter_;
  ScanAnnouncement scan_announcement_;
  int selection_ = -1;
  DeviceLabels labels_;
  std::function<void()> all_sent_;
};

}  // namespace tolvarin::cli
