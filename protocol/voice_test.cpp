#include "protocol/voice_test.h"

#include "protocol/device_connection.h"
#include "protocol/frames.h"
#include "protocol/messages.h"
#include "protocol/window_access.h"

namespace tolvarin {

const char* ToString(VoiceTestOutcome outcome) {
  switch (outcome) {
    case VoiceTestOutcome::kDone: return "done";
    case VoiceTestOutcome::kPortNotOpened: return "port not opened";
    case VoiceTestOutcome::kNoHandshake: return "no handshake";
    case VoiceTestOutcome::kTimedOut: return "no answer";
    case VoiceTestOutcome::kLinkLost: return "link lost";
  }
  return "?";
}

VoiceTestOutcome RunVoiceTest() {
  switch (ConnectDevice()) {
    case ConnectOutcome::kConnected: break;
    case ConnectOutcome::kPortNotOpened: return VoiceTestOutcome::kPortNotOpened;
    case ConnectOutcome::kNoHandshake: return VoiceTestOutcome::kNoHandshake;
  }
  SendVoiceTestCommand();
  SetMainWindowText(control::kStatusText, text::kTestWave);
  VoiceTestOutcome outcome = VoiceTestOutcome::kDone;
  switch (WaitForDone(kVoiceTestDoneLimit)) {
    case WaitOutcome::kDone:
      SetMainWindowText(control::kStatusText, text::kTestWaveOver);
      break;
    case WaitOutcome::kTimedOut:
      SetMainWindowText(control::kStatusText, text::kVoiceTestNoAnswer);
      outcome = VoiceTestOutcome::kTimedOut;
      break;
    case WaitOutcome::kLinkLost:
      SetMainWindowText(control::kStatusText, text::kVoiceTestLinkLost);
      outcome = VoiceTestOutcome::kLinkLost;
      break;
  }
  LeaveUpdateMode();
  return outcome;
}

}  // namespace tolvarin
