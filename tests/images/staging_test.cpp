// Staging shows each failure in the message box the user has always seen for
// it: its text, its owner window and its caption, as the window's adapter
// shows the session's notice.

#include "protocol/device_session.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "images/file_input.h"
#include "images/staged_image.h"
#include "scratch_directory.h"
#include "support/recording_window.h"
#include "ui/window_events.h"

namespace tolvarin {
namespace {

// Staging on a fresh session of each case, its notices shown by the window's
// adapter on a recording window.
class StagingTest : public testing::ScratchDirectoryTest {
 protected:
  void SetUp() override {
    ScratchDirectoryTest::SetUp();
    session_ = std::make_unique<DeviceSession>(&adapter_);
  }
  void TearDown() override {
    session_.reset();
    ScratchDirectoryTest::TearDown();
  }

  StagedImage& Staged() override { return session_->image(); }
  DeviceValues& Values() override { return session_->device_values(); }
  const std::vector<testing::RecordedMessage>& shown() const { return window_.messages; }

  testing::RecordingWindow window_;
  WindowEventAdapter adapter_{window_};
  std::unique_ptr<DeviceSession> session_;
};

struct VoiceCase {
  const char* name;
  std::optional<std::vector<std::uint8_t>> file;  // none: no Wave.bin at all
  VoiceStatus status;
  MessageOwner owner;
  std::string_view caption;
  std::string_view text;  // as the user reads it, blanks and spelling included
};
// Cases print as their names, not as bytes.
void PrintTo(const VoiceCase& c, std::ostream* os) { *os << c.name; }

const VoiceCase kVoiceCases[] = {
    {"Missing", std::nullopt, VoiceStatus::kNotFound, MessageOwner::kMainWindow, "",
     "Can not found Wave.bin file,please check it ..."},
    {"WrongType", std::vector<std::uint8_t>{0x00, 0x00}, VoiceStatus::kNotVoiceFile,
     MessageOwner::kMainWindow, "Info", "WAVE.bin format error"},
    // Keyed with the device's phrase, and no device read out in step yet.
    {"DeviceNotIdentified", std::vector<std::uint8_t>{0xBC, 0x00}, VoiceStatus::kDeviceNotIdentified,
     MessageOwner::kMainWindow, "",
     "Wave.bin is keyed for the device,but the device's information did not arrive in full and in step,so its "
     "pass phrase is not known: please reconnect the device and open the COM port again"},
    {"ClipCutShort", std::vector<std::uint8_t>{0x9A, 0x01, 0x02, 0x00, 0x00, 0x00, 0x01},
     VoiceStatus::kFormatError, MessageOwner::kNone, "", "File Format Error,please check it ... "},
    {"NoClips", std::vector<std::uint8_t>{0x9A, 0x00}, VoiceStatus::kFormatError, MessageOwner::kNone, "",
     "File Format Error,please check it ... "},
    {"OverLimit", std::vector<std::uint8_t>{0x9A, 0x01, 0x00, 0x00, 0x20, 0x00},
     VoiceStatus::kOverLimit, MessageOwner::kNone, "", "Wave file total size over limit,please check it ... "},
};

class StageVoiceDataTest : public StagingTest, public ::testing::WithParamInterface<VoiceCase> {};

TEST_P(StageVoiceDataTest, ShowsTheMessageWithItsOwnerAndCaption) {
  const VoiceCase& c = GetParam();
  if (c.file) WriteFile(kVoiceFileName, *c.file);

  EXPECT_EQ(session_->StageVoiceData(), c.status);
  ASSERT_EQ(shown().size(), 1u);
  EXPECT_EQ(shown()[0].text, c.text);
  EXPECT_EQ(shown()[0].owner, c.owner);
  EXPECT_EQ(shown()[0].caption, c.caption);
}

INSTANTIATE_TEST_SUITE_P(Failures, StageVoiceDataTest, ::testing::ValuesIn(kVoiceCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StagingTest, SuccessShowsNothing) {
  WriteFile(kVoiceFileName, {0x9A, 0x01, 0x01, 0x00, 0x00, 0x00, 0x72});
  WriteFile(kCameraDatabaseFileName, std::vector<std::uint8_t>(48, 0x01));
  EXPECT_EQ(session_->StageVoiceData(), VoiceStatus::kOk);
  EXPECT_EQ(session_->StageCameraDatabase(), DatabaseLoadStatus::kLoaded);
  EXPECT_EQ(ImageSize(), 48);
  EXPECT_TRUE(shown().empty());
}

TEST_F(StagingTest, DatabaseMessagesHaveNoOwnerAndTheDefaultCaption) {
  const auto check = [this](DatabaseLoadStatus expected, std::string_view text) {
    SCOPED_TRACE(text);
    window_.messages.clear();
    EXPECT_EQ(session_->StageCameraDatabase(), expected);
    ASSERT_EQ(shown().size(), 1u);
    EXPECT_EQ(shown()[0].text, text);
    EXPECT_EQ(shown()[0].owner, MessageOwner::kNone);
    EXPECT_EQ(shown()[0].caption, "");
  };
  check(DatabaseLoadStatus::kNotFound, "Can not found CameraDB.sr file,please check it ... ");
  WriteZeroFile(kCameraDatabaseFileName, kCameraDatabaseSizeLimit);
  check(DatabaseLoadStatus::kOverLimit, "Camera DataBase file size over limit,please check it ... ");
  WriteZeroFile(kCameraDatabaseFileName, 16);
  FailNextInputAllocationForTesting();
  check(DatabaseLoadStatus::kNoMemory, "Memory not enough 0");
  WriteZeroFile(kCameraDatabaseFileName, 0);
}

// A file that is still being written whenever it is read: the session says so,
// the database's message with no owner, the voice file's owned by the window
// as its other loading messages are; nothing is staged.
TEST_F(StagingTest, FileThatKeepsChangingIsRefusedWithItsOwnMessage) {
  WriteFile(kCameraDatabaseFileName, std::vector<std::uint8_t>(48, 0x01));
  WriteFile(kVoiceFileName, {0x9A, 0x01, 0x01, 0x00, 0x00, 0x00, 0x72});
  struct Case {
    DatabaseLoadStatus database;
    VoiceStatus voice;
    const char* file;
    std::string_view text;
    MessageOwner owner;
  };
  const Case cases[] = {
      {DatabaseLoadStatus::kChanged, VoiceStatus::kOk, "CameraDB.sr",
       "CameraDB.sr changed while it was read (is it still being copied or downloaded?),please check it ... ",
       MessageOwner::kNone},
      {DatabaseLoadStatus::kLoaded, VoiceStatus::kChanged, "Wave.bin",
       "Wave.bin changed while it was read (is it still being copied or downloaded?),please check it ...",
       MessageOwner::kMainWindow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    window_.messages.clear();
    testing::RewriteAfterReads writer(c.file, 1000);
    if (c.database == DatabaseLoadStatus::kChanged) {
      EXPECT_EQ(session_->StageCameraDatabase(), DatabaseLoadStatus::kChanged);
    } else {
      EXPECT_EQ(session_->StageVoiceData(), VoiceStatus::kChanged);
    }
    EXPECT_EQ(ImageSize(), 0);
    ASSERT_EQ(shown().size(), 1u);
    EXPECT_EQ(shown()[0].text, c.text);
    EXPECT_EQ(shown()[0].owner, c.owner);
    EXPECT_EQ(shown()[0].caption, "");
  }
}

}  // namespace
}  // namespace tolvarin
