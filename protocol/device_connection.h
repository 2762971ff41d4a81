// The update-mode connection's outcomes and bounds: putting the device into
// its update mode and taking it out again, and reading its information record
// (the operations are DeviceSession's, device_session.h).
//
// One connection: ConnectDevice (open the selected port, drain the greeting,
// handshake); then exchanges (ReadDeviceInfo, an upload, a voice test); then
// LeaveUpdateMode (ExitCommand, close). The device values of the last readout
// that went in step are kept, and trusted, for the image preparation
// (staged_image.h).
#pragma once

#include <chrono>

#include "protocol/device_info.h"

namespace tolvarin {

inline constexpr int kHandshakeAttempts = 6;

// The device always answers a readout within a second or two; a device that is
// silent for this long has gone away, and the program must not wait for ever.
inline constexpr std::chrono::seconds kReadoutDoneLimit{30};

enum class ConnectOutcome {
  kConnected,      // in update mode, port open
  kPortNotOpened,  // the selected port could not be opened (LastOpenFailure says why)
  kNoHandshake,    // the device did not answer UpdateModeCode six times running
};
const char* ToString(ConnectOutcome outcome);

enum class WaitOutcome {
  kDone,      // DoneReply arrived
  kTimedOut,  // the bound passed without DoneReply
  kLinkLost,  // the device went away
};
const char* ToString(WaitOutcome outcome);

}  // namespace tolvarin
