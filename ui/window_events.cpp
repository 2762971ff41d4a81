/*
 * Turns each session event into calls on the MainWindowView the adapter was built with, on the
 * caller's thread and in arrival order. MessageBoxFor picks each notice box's owner and caption
 * from the notice kind and voice status, and OnNotice hands the result to ShowMessage.
 */
#include "ui/window_events.h"

#include <string>

#include "protocol/messages.h"

namespace tolvarin {

MessageBoxSpec MessageBoxFor(const Notice& notice) {
  // Starts with no owner and an empty caption (the platform default); only the cases below change
  // them.
  MessageBoxSpec box{NoticeText(notice), MessageOwner::kNone, {}};
  switch (notice.kind) {
    case NoticeKind::kDeviceFound:
    case NoticeKind::kDeviceNotFound:
      box.owner = MessageOwner::kMainWindow;
      box.caption = text::kScanCaption;
      break;
    case NoticeKind::kVoiceFile:
      switch (notice.voice) {
        case VoiceStatus::kNotVoiceFile:
          box.owner = MessageOwner::kMainWindow;
          box.caption = text::kVoiceTypeErrorCaption;
          break;
        case VoiceStatus::kFormatError:
        case VoiceStatus::kOverLimit:
        case VoiceStatus::kOk:
          break;
        // Any voice status not listed above gets the main window as owner but keeps the default
        // caption.
        default:  // loading the file, and our own texts
          box.owner = MessageOwner::kMainWindow;
          break;
      }
      break;
    default:
      break;
  }
  // A non-empty detail goes on its own line in parentheses: text "A" with detail "B" becomes
  // "A\n(B)".
  if (const std::string detail = NoticeDetail(notice); !detail.empty()) box.text += "\n(" + detail + ")";
  return box;
}

void WindowEventAdapter::OnStatus(const Status& status) { window_.ShowStatus(StatusText(status)); }


void WindowEventAdapter::OnNotice(const Notice& notice) {
  const MessageBoxSpec box = MessageBoxFor(notice);
  window_.ShowMessage(box.owner, box.text, box.caption);
}

void WindowEventAdapter::OnConnected() { window_.EnableUpdates(); }

void WindowEventAdapter::OnDeviceRecord(const DeviceInfoRecord& record) {
  // One record fills three labels in this order; the serial is shown in decimal, and the database
  // label comes only from OnDatabaseVersion.
  window_.ShowDeviceLabel(DeviceLabel::kFirmware, text::kFirmwarePrefix, VersionText(record.firmware));
  window_.ShowDeviceLabel(DeviceLabel::kHardware, text::kHardwarePrefix, VersionText(record.hardware));
  window_.ShowDeviceLabel(DeviceLabel::kSerial, text::kSerialPrefix, std::to_string(record.serial));
}

void WindowEventAdapter::OnDatabaseVersion(std::string_view text) {
  window_.ShowDeviceLabel(DeviceLabel::kDatabase, text::kDatabaseVersionPrefix, text);
}

// The index is passed on unchanged, so -1 still means no selection.
void WindowEventAdapter::OnPortSelected(std::int32_t index) { window_.ShowPortSelected(index); }

// The update data size, as soon as the file is staged.
void WindowEventAdapter::OnImageStaged(ImageKind /*kind*/, std::int32_t size) { window_.ShowImageSize(size); }

void WindowEventAdapter::OnUploadStarted(ImageKind /*kind*/, std::int64_t size) { window_.ShowUploadStarted(size); }

}  // namespace tolvarin
