/*
 * Gives the voice test's outcomes their text and runs the test on a DeviceSession. The steps go in
 * order: connect, send the voice-test command, put each stage on the status line, wait for the
 * device's done answer, then leave update mode. The outcome comes from the connection first and
 * then from the wait.
 */
#include "protocol/voice_test.h"

#include "protocol/device_session.h"

namespace tolvarin {

const char* ToString(VoiceTestOutcome outcome) {
  switch (outcome) {
    case VoiceTestOutcome::kDone: return "done";
    case VoiceTestOutcome::kPortNotOpened: return "port not opened";
    case VoiceTestOutcome::kNoHandshake: return "no handshake";
    case VoiceTestOutcome::kTimedOut: return "no answer";
    case VoiceTestOutcome::kLinkLost: return "link lost";
  }
  // Reached only for a value outside the listed enumerators, such as one cast from an int.
  return "?";
}

// A failed connection returns before anything is sent and skips LeaveUpdateMode. Once connected,
// every wait outcome reaches LeaveUpdateMode, including a timeout or a lost link. The outcome
// starts as kDone, so only a wait that does not end in done changes it.
VoiceTestOutcome DeviceSession::RunVoiceTest() {
  switch (ConnectDevice()) {
    case ConnectOutcome::kConnected: break;
    case ConnectOutcome::kPortNotOpened: return VoiceTestOutcome::kPortNotOpened;
    case ConnectOutcome::kNoHandshake: return VoiceTestOutcome::kNoHandshake;
  }
  SendFrame(kVoiceTestCommand);
  // Status events go to events_ only when a listener is set; with none, the test runs without
  // status lines.
  const auto status = [this](StatusKind kind) {
    if (events_ != nullptr) events_->OnStatus({kind});
  };
  status(StatusKind::kTestWave);
  VoiceTestOutcome outcome = VoiceTestOutcome::kDone;
  switch (WaitForDone(kVoiceTestDoneLimit)) {
    case WaitOutcome::kDone:
      status(StatusKind::kTestWaveOver);
      break;
    case WaitOutcome::kTimedOut:
      status(StatusKind::kTestWaveNoAnswer);
      outcome = VoiceTestOutcome::kTimedOut;
      break;
    case WaitOutcome::kLinkLost:
      status(StatusKind::kTestWaveLinkLost);
      outcome = VoiceTestOutcome::kLinkLost;
      break;
  }
  LeaveUpdateMode();
  return outcome;
}

}  // namespace tolvarin
