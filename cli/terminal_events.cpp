#include "cli/terminal_events.h"

#include <string>

#include "protocol/port_advice.h"

namespace tolvarin::cli {

void TerminalEvents::OnProgress(std::int64_t sent, std::int64_t /*total*/) { reporter_.Progress(sent); }

void TerminalEvents::OnUploadStarted(ImageKind /*kind*/, std::int64_t size) {
  device_ = {};
  reporter_.UploadStarted(size);
}

void TerminalEvents::OnAllPagesSent() {
  if (all_sent_) all_sent_();
}

void TerminalEvents::OnNotice(const Notice& notice) {
  const std::string text = NoticeText(notice);
  // The scan's closing notice is its result, not a complaint; every other
  // notice reports a failure.
  if (notice.kind == NoticeKind::kDeviceFound) {
    if (scan_announcement_ == ScanAnnouncement::kHidden) return;
    reporter_.Note(session_ != nullptr ? text + " (" + PortLabel(session_->Ports(), notice.port) + ")" : text);
    return;
  }
  reporter_.Error(text);
  const std::string detail = NoticeDetail(notice);
  if (detail.empty()) return;
  // A port that refused a write is said at once: the cable is not the
  // likely cause. Why a file could not be read goes with the protocol log.
  if (notice.kind == NoticeKind::kLinkLostDuringUpload) {
    reporter_.Error(detail);
  } else if (trace_) {
    reporter_.TraceLine(detail);
  }
}

void TerminalEvents::OnDeviceRecord(const DeviceInfoRecord& record) {
  device_.record = record;
}

}  // namespace tolvarin::cli
