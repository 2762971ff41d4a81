#include "protocol/upload.h"

#include <algorithm>
#include <atomic>
#include <string>

#include "images/camera_database.h"
#include "images/staged_image.h"
#include "link/clock.h"
#include "link/serial_link.h"
#include "protocol/device_connection.h"
#include "protocol/messages.h"
#include "protocol/window_access.h"

namespace tolvarin {
namespace {

// The clock's seconds field never takes this value, so the first look counts.
constexpr int kNoSecondSeen = 100;

// Set from a signal handler, so it is a lock-free atomic initialised at compile
// time rather than a member of a lazily built State: neither a lock nor a
// first-use guard may run inside a handler.
constinit std::atomic<bool> stop_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

bool LinkLost() { return CurrentLinkFault() != LinkFault::kNone; }

void ReportProgress(std::int64_t sent, std::int64_t total) {
  if (WindowSystem* system = CurrentWindowSystem()) system->OnUploadProgress(sent, total);
}

enum class PagesResult { kSent, kLinkLost, kStopped };

// Sends the staged image in 64-byte pages back to back, as the device expects:
// no header, no pause, no acknowledgement.
PagesResult SendPages(std::int32_t size) {
  const auto image = ImageBuffer();
  auto io = IoBuffer();
  const std::int32_t pages = PageCount(size);
  const std::int32_t remainder = size % kPageSize;
  for (std::int32_t index = 0; index < pages; ++index) {
    if (stop_requested.load()) return PagesResult::kStopped;
    const std::size_t offset = static_cast<std::size_t>(index) * kPageSize;
    const bool short_last = index == pages - 1 && remainder != 0;
    const std::int32_t length = short_last ? remainder : kPageSize;
    std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(offset), length, io.begin());
    WritePort(io.data(), length);
    if (LinkLost()) return PagesResult::kLinkLost;
    ReportProgress(static_cast<std::int64_t>(offset) + length, size);
    if (short_last) break;  // the short last page leaves the status line as it is
    // The device erases its flash while the first pages arrive; its users know
    // these texts (the spelling is the device's own).
    SetMainWindowText(control::kStatusText,
                      index < 2 ? std::string(text::kErasing) : std::to_string(index) + std::string(text::kPageSuffix));
  }
  return PagesResult::kSent;
}

struct Verdict {
  bool done = false;
  bool checksum_error = false;
};

// Reads 15-byte frames until DoneReply, for 4 to 5 seconds by the clock's
// seconds field (the device has always been given that long), or until the
// link is lost. ChecksumErrorReply is noted; no frame prolongs the wait.
Verdict WaitForVerdict() {
  Clock& clock = CurrentClock();
  auto io = IoBuffer();
  Verdict verdict;
  int changes = 0;
  int last_second = kNoSecondSeen;
  while (changes < kVerdictSecondChanges) {
    if (ReadPort(io.data(), kReplyLength) > 0) {
      if (IoBufferStartsWith(kChecksumErrorReply)) verdict.checksum_error = true;
      if (IoBufferStartsWith(kDoneReply)) {
        verdict.done = true;
        break;
      }
    }
    if (CurrentLinkFault() == LinkFault::kHungUp) break;
    const int second = clock.UtcSecond();
    if (second != last_second) {
      last_second = second;
      ++changes;
    }
  }
  return verdict;
}

UploadOutcome Upload(ImageKind kind) {
  switch (ConnectDevice()) {
    case ConnectOutcome::kConnected: break;
    case ConnectOutcome::kPortNotOpened: return UploadOutcome::kPortNotOpened;
    case ConnectOutcome::kNoHandshake: return UploadOutcome::kNoHandshake;
  }

  if (kind == ImageKind::kCameraDatabase) {
    // Keyed now, for the device whose readout came last: the staged database
    // is the file as loaded, and is keyed exactly once per load.
    KeyDatabaseForDevice();
    SendDatabaseUploadCommand(ImageSize());
  } else {
    SendVoiceUploadCommand(ImageSize());
  }
  const std::int32_t size = ImageSize();
  const PagesResult pages = LinkLost() ? PagesResult::kLinkLost : SendPages(size);
  if (pages == PagesResult::kStopped) {
    LeaveUpdateMode();
    return UploadOutcome::kStopped;
  }
  if (pages == PagesResult::kLinkLost) {
    LeaveUpdateMode();
    ShowMessageBox(MessageOwner::kNone, text::kLinkLostDuringUpload);
    return UploadOutcome::kLinkLost;
  }

  const Verdict verdict = WaitForVerdict();
  if (!verdict.done && CurrentLinkFault() == LinkFault::kHungUp) {
    LeaveUpdateMode();
    ShowMessageBox(MessageOwner::kNone, text::kLinkLostDuringUpload);
    return UploadOutcome::kLinkLost;
  }

  // Refresh the labels with the device's state after the update.
  ReadDeviceInfo();
  LeaveUpdateMode();
  if (verdict.checksum_error) {
    ShowMessageBox(MessageOwner::kNone, text::kChecksumError);
    return UploadOutcome::kChecksumError;
  }
  return verdict.done ? UploadOutcome::kDone : UploadOutcome::kNoVerdict;
}

}  // namespace

const char* ToString(UploadOutcome outcome) {
  switch (outcome) {
    case UploadOutcome::kDone: return "done";
    case UploadOutcome::kPortNotOpened: return "port not opened";
    case UploadOutcome::kNoHandshake: return "no handshake";
    case UploadOutcome::kChecksumError: return "checksum error";
    case UploadOutcome::kNoVerdict: return "no verdict";
    case UploadOutcome::kLinkLost: return "link lost";
    case UploadOutcome::kStopped: return "stopped";
  }
  return "?";
}

std::int32_t PageCount(std::int32_t size) {
  if (size <= 0) return 0;
  return size / kPageSize + (size % kPageSize > 0 ? 1 : 0);
}

UploadOutcome UploadImage(ImageKind kind) {
  const UploadOutcome outcome = Upload(kind);
  stop_requested.store(false);
  return outcome;
}

void RequestUploadStop() { stop_requested.store(true); }

void ForgetUploadStopRequest() { stop_requested.store(false); }

}  // namespace tolvarin
