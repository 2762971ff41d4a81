#include "ui/window_events.h"

#include <string>

#include "protocol/messages.h"

namespace tolvarin {

MessageBoxSpec MessageBoxFor(const Notice& notice) {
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
        default:  // loading the file, and our own texts
          box.owner = MessageOwner::kMainWindow;
          break;
      }
      break;
    default:
      break;
  }
  if (const std::string detail = NoticeDetail(notice); !detail.empty()) box.text += "\n(" + detail + ")";
  return box;
}

void WindowEventAdapter::SetText(int control_id, std::string_view text) {
  if (MainWindowAccess* window = Window()) window->SetControlText(control_id, text);
}

void WindowEventAdapter::OnStatus(const Status& status) { SetText(control::kStatusText, StatusText(status)); }


void WindowEventAdapter::OnNotice(const Notice& notice) {
  const MessageBoxSpec box = MessageBoxFor(notice);
  system_.ShowMessage(box.owner, box.text, box.caption);
}

void WindowEventAdapter::OnConnected() {
  MainWindowAccess* window = Window();
  if (window == nullptr) return;
  window->EnableControl(control::kPortList, false);
  window->EnableControl(control::kVoiceDataButton, true);
  window->EnableControl(control::kDatabaseButton, true);
  window->EnableControl(control::kVoiceTestButton, true);
}

void WindowEventAdapter::OnDeviceRecord(const DeviceInfoRecord& record) {
  SetText(control::kFirmwareLabel, std::string(text::kFirmwarePrefix) + VersionText(record.firmware));
  SetText(control::kHardwareLabel, std::string(text::kHardwarePrefix) + VersionText(record.hardware));
  SetText(control::kSerialLabel, std::string(text::kSerialPrefix) + std::to_string(record.serial));
}

void WindowEventAdapter::OnDatabaseVersion(std::string_view text) {
  SetText(control::kDatabaseLabel, std::string(text::kDatabaseVersionPrefix) + std::string(text));
}

void WindowEventAdapter::OnPortSelected(std::int32_t index) {
  if (MainWindowAccess* window = Window()) window->SetPortListSelection(index);
}

// The update data size, in decimal, as soon as the file is staged.
void WindowEventAdapter::OnImageStaged(ImageKind /*kind*/, std::int32_t size) {
  SetText(control::kSizeLabel, std::to_string(size));
}

void WindowEventAdapter::OnUploadStarted(ImageKind /*kind*/, std::int64_t size) { system_.OnUploadStarted(size); }

}  // namespace tolvarin
