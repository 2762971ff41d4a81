// The voice test on the scripted fake port.
#include "protocol/device_session.h"

#include "protocol/messages.h"
#include "tests/core/protocol_fixture.h"

namespace tolvarin::testing {
namespace {

class VoiceTestTest : public ProtocolTest {
 protected:
  // Each test starts with device 1 present and its connect already scripted, which is why the
  // expected write begins with kUpdateModeCode.
  void SetUp() override {
    ProtocolTest::SetUp();
    AddDevice(1);
    ScriptConnect(1);
  }
};

TEST_F(VoiceTestTest, EndsAtDoneIgnoringOtherFramesAndSplitReplies) {
  const ByteVector done = Bytes(kDoneReply);
  // Fifty silent reads stand in for clip playback; the wait has to keep reading through them
  // rather than end on silence.
  port_.QueueSilence(Path(1), 50);  // the clips play
  port_.QueueRead(Path(1), Bytes(kChecksumOkReply));
  // A checksum reply and a DoneReply cut in two at byte 8 come before a whole DoneReply, and the
  // outcome must still be kDone.
  port_.QueueRead(Path(1), ByteVector(done.begin(), done.begin() + 8));
  port_.QueueRead(Path(1), ByteVector(done.begin() + 8, done.end()));
  port_.QueueRead(Path(1), done);

  EXPECT_EQ(RunVoiceTest(), VoiceTestOutcome::kDone);
  // Only the connect's code, the voice test command and ExitCommand go out; none of the frames
  // read in front of DoneReply adds a write.
  EXPECT_EQ(Written(1), Concat({Bytes(kUpdateModeCode), Bytes(kVoiceTestCommand), Bytes(kExitCommand)}));
  EXPECT_EQ(window_.History(control::kStatusText),
            (std::vector<std::string>{std::string(text::kComOpened), std::string(text::kTestWave),
                                      std::string(text::kTestWaveOver)}));
  EXPECT_FALSE(IsPortOpen());
}

TEST_F(VoiceTestTest, SilentDeviceIsGivenUpAfterTheBoundAndSaidSo) {
  EXPECT_EQ(RunVoiceTest(), VoiceTestOutcome::kTimedOut);
  // 20 minutes, ended at the first 100 ms read after them.
  EXPECT_GE(clock_.Elapsed(), std::chrono::minutes(20));
  // The 200 ms above the bound leaves room for two 100 ms reads.
  EXPECT_LE(clock_.Elapsed(), std::chrono::minutes(20) + std::chrono::milliseconds(200));
  EXPECT_EQ(window_.texts[control::kStatusText], text::kVoiceTestNoAnswer);
  EXPECT_FALSE(IsPortOpen());
}

TEST_F(VoiceTestTest, UnpluggedDeviceEndsTheWaitAtOnce) {
  // Three silent reads, then a hang-up: ending under a second shows the hang-up cuts the wait
  // short instead of running to the 20-minute bound.
  port_.QueueSilence(Path(1), 3);
  port_.QueueHangUp(Path(1));
  EXPECT_EQ(RunVoiceTest(), VoiceTestOutcome::kLinkLost);
  EXPECT_LT(clock_.Elapsed(), std::chrono::seconds(1));
  EXPECT_EQ(window_.texts[control::kStatusText], text::kVoiceTestLinkLost);
  EXPECT_FALSE(IsPortOpen());
}

}  // namespace
}  // namespace tolvarin::testing
