#include "protocol/session_events.h"

#include <system_error>

#include "protocol/messages.h"

namespace tolvarin {

std::string StatusText(const Status& status) {
  switch (status.kind) {
    case StatusKind::kComOpened: return std::string(text::kComOpened);
    case StatusKind::kErasing: return std::string(text::kErasing);
    case StatusKind::kPageSent: return std::to_string(status.page) + std::string(text::kPageSuffix);
    case StatusKind::kTestWave: return std::string(text::kTestWave);
    case StatusKind::kTestWaveOver: return std::string(text::kTestWaveOver);
    case StatusKind::kTestWaveNoAnswer: return std::string(text::kVoiceTestNoAnswer);
    case StatusKind::kTestWaveLinkLost: return std::string(text::kVoiceTestLinkLost);
  }
  return {};
}

std::string NoticeText(const Notice& notice) {
  switch (notice.kind) {
    case NoticeKind::kNoUpdateMode: return std::string(text::kNoUpdateMode);
    case NoticeKind::kChecksumError: return std::string(text::kChecksumError);
    case NoticeKind::kLinkLostDuringUpload: return std::string(text::kLinkLostDuringUpload);
    case NoticeKind::kDeviceNotIdentified: return std::string(text::kDeviceNotIdentified);
    case NoticeKind::kDeviceFound: return std::string(text::kAutoScanPrefix) + std::to_string(notice.port);
    case NoticeKind::kDeviceNotFound: return std::string(text::kDeviceNotFound);
    case NoticeKind::kDatabaseFile: return std::string(ToString(notice.database));
    case NoticeKind::kVoiceFile: return std::string(ToString(notice.voice));
  }
  return {};
}

std::string NoticeDetail(const Notice& notice) {
  // A file that is there but could not be read, and a port that refused a
  // write, have more to tell; every other notice says it all.
  const bool unreadable = (notice.kind == NoticeKind::kDatabaseFile && notice.database == DatabaseLoadStatus::kUnreadable) ||
                          (notice.kind == NoticeKind::kVoiceFile && notice.voice == VoiceStatus::kUnreadable);
  const bool write_refused = notice.kind == NoticeKind::kLinkLostDuringUpload;
  if (!(unreadable || write_refused) || !notice.error || notice.failed_call == nullptr ||
      *notice.failed_call == '\0') {
    return {};
  }
  // The category's message is the system's own text (strerror's, or on
  // Windows FormatMessage's), safe on several threads at once.
  return std::string(notice.failed_call) + ": " + notice.error.message();
}

}  // namespace tolvarin
