// The image upload's outcomes and bounds (the operations are DeviceSession's
// UploadImage and SendStagedImage, device_session.h; a whole update, with the
// file and the device's values, is the update job, update_job.h).
//
// An upload does the whole exchange: the upload command, the staged image in
// 64-byte pages back to back with progress on the status line, a verdict wait
// bounded by the clock, a fresh readout of the device information, leaving
// update mode, and the checksum-error notice. It returns what happened, so
// that only a confirmed update is ever reported as a success.
#pragma once

#include <chrono>
#include <cstdint>

#include "protocol/frames.h"

namespace tolvarin {

// The verdict wait ends at the first clock look after this many changes of the
// seconds value (the first look counts as one): 4 to 5 seconds.
inline constexpr int kVerdictSecondChanges = 6;

// The pages get twice their time on the wire, plus this: room for a device
// that stops reading a moment to erase its flash. A device never makes the
// updater wait longer, however slowly it takes its bytes.
inline constexpr std::chrono::seconds kPagesTimeSlack{5};
// The time by which the first `bytes` bytes of the image must be out, counted
// from the start of the first page.
std::chrono::microseconds PagesTimeLimit(std::int64_t bytes);

enum class UploadOutcome {
  kDone,           // DoneReply came and no ChecksumErrorReply: the only success
  kPortNotOpened,  // nothing sent; LastOpenFailure() says why
  kNoHandshake,    // nothing sent; the device did not enter update mode
  kChecksumError,  // the device reported a checksum error
  kNoVerdict,      // no DoneReply within the verdict wait
  kLinkLost,       // the device went away during the upload: it may hold a partial image
  kStopped,        // stopped on request before the last page: the device may hold a partial image
  kDeviceNotIdentified,  // nothing sent: the database's keying needs device values that no in-step readout gave
};
const char* ToString(UploadOutcome outcome);

// The number of ImagePages an image of `size` bytes is sent in (0 for size <= 0).
std::int32_t PageCount(std::int32_t size);

}  // namespace tolvarin
