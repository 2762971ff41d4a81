#include "protocol/upload.h"

#include <algorithm>

#include "images/camera_database.h"
#include "link/clock.h"
#include "protocol/device_session.h"

namespace tolvarin {
namespace {

// The clock's seconds field never takes this value, so the first look counts.
constexpr int kNoSecondSeen = 100;

}  // namespace

// Sends the staged image in 64-byte pages back to back, as the device expects:
// no header, no pause, no acknowledgement. Each page must be out by the
// image's schedule (PagesTimeLimit of the bytes through it, from the first
// page on), so that a device taking bytes in a trickle ends the upload as a
// lost link instead of stretching it over days. A stop request is honoured
// inside a page's write as well as between pages.
DeviceSession::PagesResult DeviceSession::SendPages(std::int32_t size) {
  const auto image = image_.Bytes();
  const std::int32_t pages = PageCount(size);
  const std::int32_t remainder = size % kPageSize;
  const auto start = link_.clock().Now();
  for (std::int32_t index = 0; index < pages; ++index) {
    if (stop_requested_.load()) return PagesResult::kStopped;
    const std::size_t offset = static_cast<std::size_t>(index) * kPageSize;
    const bool short_last = index == pages - 1 && remainder != 0;
    const std::int32_t length = short_last ? remainder : kPageSize;
    std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(offset), length, io_.begin());
    const auto deadline =
        start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                    PagesTimeLimit(static_cast<std::int64_t>(offset) + length));
    switch (link_.WritePortUntil(io_.data(), length, deadline, stop_requested_)) {
      case WriteEnd::kWritten: break;
      case WriteEnd::kLinkLost: return PagesResult::kLinkLost;
      case WriteEnd::kStopped: return PagesResult::kStopped;
    }
    if (events_ != nullptr) events_->OnProgress(static_cast<std::int64_t>(offset) + length, size);
    if (short_last) break;  // the short last page leaves the status line as it is
    // The device erases its flash while the first pages arrive; its users know
    // these texts (the spelling is the device's own).
    if (events_ != nullptr) {
      events_->OnStatus(index < 2 ? Status{StatusKind::kErasing} : Status{StatusKind::kPageSent, index});
    }
  }
  return PagesResult::kSent;
}

// Reads 15-byte frames until DoneReply, for 4 to 5 seconds by the clock's
// seconds field (the device is given that long), or until the link is lost.
// ChecksumErrorReply at the start of a read is noted; no frame prolongs the
// wait. (The reply anywhere else in what the device sends is caught by the
// session's watch, which every read after the last page feeds.)
DeviceSession::Verdict DeviceSession::WaitForVerdict() {
  Clock& clock = link_.clock();
  Verdict verdict;
  int changes = 0;
  int last_second = kNoSecondSeen;
  while (changes < kVerdictSecondChanges) {
    if (ReadIntoIoBuffer(kReplyLength) > 0) {
      if (IoBufferStartsWith(kChecksumErrorReply)) verdict.checksum_error = true;
      if (IoBufferStartsWith(kDoneReply)) {
        verdict.done = true;
        break;
      }
    }
    if (link_.CurrentLinkFault() == LinkFault::kHungUp) break;
    const int second = clock.UtcSecond();
    if (second != last_second) {
      last_second = second;
      ++changes;
    }
  }
  return verdict;
}

UploadOutcome DeviceSession::Upload(ImageKind kind) {
  // Serial and text keying take the device's values. Without values from a
  // readout that went in step the image would be keyed for some other device,
  // or none, and the device would still confirm it: refuse before sending.
  if (kind == ImageKind::kCameraDatabase && StagedDatabaseNeedsDeviceValues(image_) && !device_.trusted) {
    Notify({.kind = NoticeKind::kDeviceNotIdentified});
    return UploadOutcome::kDeviceNotIdentified;
  }
  switch (ConnectDevice()) {
    case ConnectOutcome::kConnected: break;
    case ConnectOutcome::kPortNotOpened: return UploadOutcome::kPortNotOpened;
    case ConnectOutcome::kNoHandshake: return UploadOutcome::kNoHandshake;
  }
  if (kind == ImageKind::kCameraDatabase) {
    // Keyed now, for the device whose readout came last: the staged database
    // is the file as loaded, and is keyed exactly once per load.
    KeyDatabaseForDevice(image_, device_);
  }
  return SendStagedImage(kind);
}

UploadOutcome DeviceSession::SendStagedImage(ImageKind kind) {
  upload_begun_ = false;
  // Every byte the device sends from the last page until the port is closed
  // is searched for its checksum-error reply, wherever it stands.
  checksum_error_watch_.reset();
  const UploadOutcome outcome = SendImage(kind);
  checksum_error_watch_.reset();
  return outcome;
}

UploadOutcome DeviceSession::SendImage(ImageKind kind) {
  // Asked to stop before the upload command: the device has been told nothing
  // about an image yet, so it leaves update mode with the image it holds.
  if (stop_requested_.load()) {
    LeaveUpdateMode();
    return UploadOutcome::kStopped;
  }

  const std::int32_t size = image_.size;
  if (events_ != nullptr) events_->OnUploadStarted(kind, size);
  // A link already lost carries no command: the device is told of nothing.
  upload_begun_ = link_.CurrentLinkFault() == LinkFault::kNone;
  SendFrame(BuildUploadCommand(kind, size, image_.checksum));
  const PagesResult pages = link_.CurrentLinkFault() != LinkFault::kNone ? PagesResult::kLinkLost : SendPages(size);
  if (pages == PagesResult::kStopped) {
    LeaveUpdateMode();
    return UploadOutcome::kStopped;
  }
  if (pages == PagesResult::kLinkLost) {
    // A port that refused a write says why; it is the one fault the user
    // may have to look into beyond the cable.
    const bool refused = link_.CurrentLinkFault() == LinkFault::kWriteFailed;
    LeaveUpdateMode();
    Notify({.kind = NoticeKind::kLinkLostDuringUpload,
            .failed_call = refused ? "write" : "",
            .error = refused ? link_.LastWriteError() : std::error_code()});
    return UploadOutcome::kLinkLost;
  }

  if (events_ != nullptr) events_->OnAllPagesSent();
  checksum_error_watch_.emplace(kChecksumErrorReply);
  const Verdict verdict = WaitForVerdict();
  if (events_ != nullptr) events_->OnVerdictWaitOver();
  if (!verdict.done && link_.CurrentLinkFault() == LinkFault::kHungUp) {
    LeaveUpdateMode();
    Notify({.kind = NoticeKind::kLinkLostDuringUpload});
    return UploadOutcome::kLinkLost;
  }

  // Refresh the labels with the device's state after the update.
  ReadDeviceInfo();
  LeaveUpdateMode();
  if (verdict.checksum_error || checksum_error_watch_->Found()) {
    Notify({.kind = NoticeKind::kChecksumError});
    return UploadOutcome::kChecksumError;
  }
  return verdict.done ? UploadOutcome::kDone : UploadOutcome::kNoVerdict;
}

const char* ToString(UploadOutcome outcome) {
  switch (outcome) {
    case UploadOutcome::kDone: return "done";
    case UploadOutcome::kPortNotOpened: return "port not opened";
    case UploadOutcome::kNoHandshake: return "no handshake";
    case UploadOutcome::kChecksumError: return "checksum error";
    case UploadOutcome::kNoVerdict: return "no verdict";
    case UploadOutcome::kLinkLost: return "link lost";
    case UploadOutcome::kStopped: return "stopped";
    case UploadOutcome::kDeviceNotIdentified: return "device not identified";
  }
  return "?";
}

std::chrono::microseconds PagesTimeLimit(std::int64_t bytes) {
  return kPagesTimeSlack + 2 * WireTime(bytes);
}

std::int32_t PageCount(std::int32_t size) {
  if (size <= 0) return 0;
  return size / kPageSize + (size % kPageSize > 0 ? 1 : 0);
}

UploadOutcome DeviceSession::UploadImage(ImageKind kind) {
  const UploadOutcome outcome = Upload(kind);
  stop_requested_.store(false);
  return outcome;
}

}  // namespace tolvarin
