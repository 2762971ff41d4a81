#include "protocol/session_events.h"

#include <cstring>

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
  // Only a file that is there but could not be read has a call and errno worth
  // telling: every other refusal's text says all there is, and stays as the
  // user has always read it.
  const bool unreadable =
      (notice.kind == NoticeKind::kDatabaseFile && notice.database == DatabaseLoadStatus::kUnreadable) ||
      (notice.kind == NoticeKind::kVoiceFile && notice.voice == VoiceStatus::kUnreadable);
  if (!unreadable) return {};
  if (notice.error_number == 0 || notice.failed_call == nullptr || *notice.failed_call == '\0') return {};
  return std::string(notice.failed_call) + ": " + std::strerror(notice.error_number);
}

}  // namespace tolvarin
