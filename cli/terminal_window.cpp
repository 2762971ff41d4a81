#include "cli/terminal_window.h"

#include "protocol/link_log.h"

#include <filesystem>
#include <system_error>

#include "link/port_names.h"
#include "protocol/messages.h"

namespace tolvarin::cli {

MainWindowAccess* TerminalWindow::FindWindowByTitle(std::string_view title) {
  return title == kWindowTitle ? this : nullptr;
}

void TerminalWindow::ShowMessage(MessageOwner /*owner*/, std::string_view text, std::string_view /*caption*/) {
  // The scan's closing box is its result, not a complaint; every other box
  // the device code shows reports a failure.
  if (text.starts_with(text::kAutoScanPrefix)) {
    if (scan_announcement_ == ScanAnnouncement::kHidden) return;
    reporter_.Note(std::string(text) + " (" + PortDescription(SelectedPort()) + ")");
    return;
  }
  reporter_.Error(text);
}

void TerminalWindow::OnUploadProgress(std::int64_t sent, std::int64_t total) {
  reporter_.Progress(sent, total);
  if (sent >= total && all_sent_) all_sent_();
}

void TerminalWindow::SetControlText(int control_id, std::string_view text) {
  switch (control_id) {
    case control::kStatusText: reporter_.Status(text); break;
    case control::kFirmwareLabel:
      labels_.firmware = text;
      // After an upload, the readout comes only once the verdict wait is
      // over: the device has taken in the whole image by then.
      reporter_.ImageTakenIn();
      break;
    case control::kHardwareLabel: labels_.hardware = text; break;
    case control::kSerialLabel: labels_.serial = text; break;
    case control::kDatabaseLabel: labels_.database = text; break;
    default: break;  // the size label and the rest: the commands say what they need
  }
}

}  // namespace tolvarin::cli
