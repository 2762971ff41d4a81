// The voice test: the device plays its voice clips while the updater waits.
#pragma once

#include <chrono>

namespace tolvarin {

// The device alone knows how long its clips play; a full clip set at the
// largest voice image (2 MiB of audio) plays for a few minutes at most. Past
// this bound the device is taken to be gone.
inline constexpr std::chrono::minutes kVoiceTestDoneLimit{10};

enum class VoiceTestOutcome { kDone, kPortNotOpened, kNoHandshake, kTimedOut, kLinkLost };
const char* ToString(VoiceTestOutcome outcome);

VoiceTestOutcome RunVoiceTest();

}  // namespace tolvarin
