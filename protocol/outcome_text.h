// What the front ends say about an outcome: the status-line text that ends an
// update (the device's success text only for a confirmed update), and advice
// for a port that could not be opened.
#pragma once

#include <string>
#include <string_view>

#include "link/serial_link.h"
#include "protocol/frames.h"
#include "protocol/upload.h"

namespace tolvarin {

// "Camera DataBase file update successful" / "Wave files update successful" for
// kDone; otherwise the failure text with a short reason, e.g.
// "Camera DataBase file update failed (checksum error)". `open_failure` is why
// the port did not open, for kPortNotOpened.
std::string UpdateStatusText(ImageKind kind, UploadOutcome outcome, OpenFailure open_failure = OpenFailure::kNone);

// A short reason for the status line ("COM port in use").
std::string_view PortFailureReason(OpenFailure failure);
// What the user can do about it (names the dialout group, the usual holders).
std::string_view PortFailureAdvice(OpenFailure failure);

}  // namespace tolvarin
