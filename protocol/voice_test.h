// The voice test: the device plays its voice clips while the updater waits
// (the operation is DeviceSession's RunVoiceTest, device_session.h).
#pragma once

#include <chrono>

namespace tolvarin {

// The device alone knows how long its clips play. The largest voice image holds
// 2 MiB of audio: about 4 minutes as 8-bit samples at 8 kHz, about 17 minutes
// even as 4-bit samples at 4 kHz. Past this bound the device is taken to be gone
// (a device unplugged meanwhile is noticed at once, by the hang-up).
inline constexpr std::chrono::minutes kVoiceTestDoneLimit{20};

enum class VoiceTestOutcome { kDone, kPortNotOpened, kNoHandshake, kTimedOut, kLinkLost };
const char* ToString(VoiceTestOutcome outcome);

}  // namespace tolvarin
