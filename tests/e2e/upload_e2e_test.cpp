// Whole updates against the emulated device on a pseudo-terminal: the image
// the device receives must be byte for byte what it expects, and every failure
// must end bounded and be reported as a failure.
#include "protocol/upload.h"

#include <chrono>
#include <fstream>

#include "images/camera_database.h"
#include "images/voice_file.h"
#include "protocol/messages.h"
#include "protocol/device_session.h"
#include "tests/e2e/emulator_fixture.h"

namespace tolvarin::testing {
namespace {

using std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

// The stream is a temporary, so it is flushed and closed at the end of this statement, before any
// staging call reads the file.
void WriteFile(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class UploadEndToEndTest : public EmulatorTest {
 protected:
  // A device on port 2, found and identified by a scan as the user would.
  emulator::EmulatedDevice& ScanDevice(emulator::DeviceConfig config = {}) {
    // Port 2 gives the device the "com2" entry that the scan probes.
    emulator::EmulatedDevice& device = AddDevice(2, std::move(config));
    EXPECT_TRUE(ScanPorts().identified());
    // Messages from the scan are dropped, so the later checks for no message or exactly one
    // message see only what the upload reported.
    window_.messages.clear();
    return device;
  }
};

TEST_F(UploadEndToEndTest, DatabaseArrivesKeyedForTheDeviceByteForByte) {
  struct Case {
    const char* name;
    std::uint8_t selector;
    std::size_t size;
  };
  // 5000 bytes is 78 full 64-byte pages plus a last page of 8 bytes. 64 * 40 is 2560 bytes, which
  // fills exactly 40 pages. 777 bytes gives 12 full pages and 9 bytes over.
  const Case cases[] = {
      {"serial keying, short last page", 0x00, 5000},
      {"text keying, whole pages", 0x17, 64 * 40},
      {"phrase keying", 0x01, 777},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Dropping the devices and starting a fresh session makes each case scan a single, newly
    // configured device, with nothing left over from the case before.
    devices_.clear();
    FreshSession();
    emulator::EmulatedDevice& device =
        ScanDevice({.serial_number = 0xA1B2C3D4, .device_text = emulator::FixedText<32>("UNIT-77")});
    Bytes file = DatabaseFile(c.size, c.selector, c.selector + 1u);
    // The file name is the one the camera-database staging step reads.
    WriteFile("CameraDB.sr", file);

    ASSERT_TRUE(StageCameraDatabase());
    EXPECT_EQ(UploadImage(ImageKind::kCameraDatabase), UploadOutcome::kDone);

    Bytes expected = file;
    // The copy is keyed with the same serial number and text the device was given. The returned
    // checksum is the one the upload must announce for the keyed bytes, not for the file's own
    // bytes.
    const std::uint8_t checksum = KeyDatabaseImage(expected, 0xA1B2C3D4, emulator::FixedText<32>("UNIT-77"));
    const auto upload = device.LastUpload();
    ASSERT_TRUE(upload.has_value());
    EXPECT_EQ(upload->kind, ImageKind::kCameraDatabase);
    EXPECT_EQ(upload->announced_size, c.size);
    EXPECT_EQ(upload->announced_checksum, checksum);
    EXPECT_TRUE(upload->bytes == expected);
    // A successful upload leaves no message in the window, and the port is closed afterwards.
    EXPECT_TRUE(window_.messages.empty());
    EXPECT_FALSE(IsPortOpen());
  }
}

TEST_F(UploadEndToEndTest, VoiceDataArrivesDecipheredByteForByte) {
  emulator::EmulatedDevice& device = ScanDevice();
  std::vector<Bytes> clips;
  // The clip lengths include 0, so an empty clip between two others is covered. Each clip's length
  // doubles as its pattern seed, which makes neighbouring clips differ.
  for (const std::int32_t length : {300, 0, 4100}) {
    clips.push_back(Pattern(static_cast<std::size_t>(length), static_cast<std::uint32_t>(length)));
  }
  // The device must receive the clip bytes back to back, with none of the voice file's framing.
  // The checksum it is told is the XOR of exactly those bytes.
  const Bytes plain = Concat({clips[0], clips[1], clips[2]});
  const Bytes file = VoiceFile(kBuiltinPhraseVoiceType, kBuiltinPhrase, clips);
  WriteFile("Wave.bin", file);

  ASSERT_TRUE(StageVoiceData());
  EXPECT_EQ(UploadImage(ImageKind::kVoiceData), UploadOutcome::kDone);

  const auto upload = device.LastUpload();
  ASSERT_TRUE(upload.has_value());
  EXPECT_EQ(upload->kind, ImageKind::kVoiceData);
  EXPECT_TRUE(upload->bytes == plain);
  EXPECT_EQ(upload->announced_checksum, XorChecksum(plain));
}

TEST_F(UploadEndToEndTest, ChecksumErrorIsAFailureWithItsMessage) {
  ScanDevice({.checksum_verdict = emulator::ChecksumVerdict::kForceError});
  WriteFile("CameraDB.sr", Pattern(1000, 3));
  ASSERT_TRUE(StageCameraDatabase());
  // With the forced error, the outcome must be the checksum failure, reported by exactly one
  // message, and the port must be closed afterwards.
  EXPECT_EQ(UploadImage(ImageKind::kCameraDatabase), UploadOutcome::kChecksumError);
  ASSERT_EQ(window_.messages.size(), 1u);
  EXPECT_EQ(window_.messages[0].text, text::kChecksumError);
  EXPECT_FALSE(IsPortOpen());
}

TEST_F(UploadEndToEndTest, DeviceUnpluggedMidUploadIsReportedWithinSeconds) {
  // The device vanishes 20000 bytes into an image of 200000 bytes, so most of the upload is still
  // unwritten when the link goes.
  ScanDevice({.hang_up_after_image_bytes = 20000});
  WriteFile("CameraDB.sr", Pattern(200000, 5));
  ASSERT_TRUE(StageCameraDatabase());
  const auto start = steady_clock::now();
  EXPECT_EQ(UploadImage(ImageKind::kCameraDatabase), UploadOutcome::kLinkLost);
  // The 5 second bound makes sure the lost link ends the upload promptly instead of waiting out
  // long timeouts.
  EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(5));
  ASSERT_EQ(window_.messages.size(), 1u);
  EXPECT_EQ(window_.messages[0].text, text::kLinkLostDuringUpload);
  EXPECT_FALSE(IsPortOpen());
}

TEST_F(UploadEndToEndTest, DeviceThatStopsReadingIsReportedWithinSeconds) {
  ScanDevice({.stop_reading_after_image_bytes = 30000});
  WriteFile("CameraDB.sr", Pattern(300000, 6));
  ASSERT_TRUE(StageCameraDatabase());
  const auto start = steady_clock::now();
  EXPECT_EQ(UploadImage(ImageKind::kCameraDatabase), UploadOutcome::kLinkLost);
  // The bound is the updater's write-stall limit plus 3 seconds of slack, so the stall must be
  // detected by that limit.
  EXPECT_LT(steady_clock::now() - start, kWriteStallLimit + std::chrono::seconds(3));
  EXPECT_FALSE(IsPortOpen());
}

TEST_F(UploadEndToEndTest, VoiceTestRunsToTheDevicesDone) {
  // The device plays for 300 ms before it reports done. The test waits through that and ends on
  // the device's own done, not on a timeout.
  ScanDevice({.voice_play_time = std::chrono::milliseconds(300)});
  EXPECT_EQ(RunVoiceTest(), VoiceTestOutcome::kDone);
  EXPECT_EQ(window_.texts[control::kStatusText], text::kTestWaveOver);
  EXPECT_FALSE(IsPortOpen());
}

}  // namespace
}  // namespace tolvarin::testing
