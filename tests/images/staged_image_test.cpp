// The staged image holds memory only for what has been staged, and every byte
// of it reads as it would in a 4 MiB buffer zero-filled at the start and never
// cleared: a short database's keying selector and header mask come from the
// buffer's first block, whatever an earlier image left there.

#include "images/staged_image.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "images/camera_database.h"
#include "images/voice_file.h"
#include "protocol/device_session.h"
#include "scratch_directory.h"
#include "tests/support/image_files.h"

namespace tolvarin {
namespace {

using Bytes = std::vector<std::uint8_t>;
using ::testing::ElementsAreArray;

// A voice file of type 0x9A holding `clips`, enciphered with the built-in phrase's key.
Bytes VoiceFile(const std::vector<Bytes>& clips) {
  return testing::VoiceFile(kBuiltinPhraseVoiceType, kBuiltinPhrase, clips);
}

Bytes Counting(std::size_t size, std::uint8_t first) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
  return bytes;
}

TEST(StagedImageTest, NothingStagedHoldsNoMemory) {
  EXPECT_EQ(StagedImage().buffer.capacity(), 0u);
  DeviceSession session(nullptr);
  EXPECT_EQ(session.image().buffer.capacity(), 0u);
  EXPECT_TRUE(session.image().Bytes().empty());
}

class StagedImageMemoryTest : public testing::ScratchDirectoryTest {};

// A database takes its own size (at least its first 16-byte block), a voice
// image no more than its file; the most the buffer ever holds is 4 MiB.
TEST_F(StagedImageMemoryTest, AStagedImageHoldsWhatItNeeds) {
  WriteFile(kCameraDatabaseFileName, Counting(5, 0));
  ASSERT_EQ(LoadCameraDatabase(), DatabaseLoadStatus::kLoaded);
  EXPECT_LE(Staged().buffer.capacity(), 16u);

  WriteFile(kCameraDatabaseFileName, Bytes(100'000, 0x42));
  ASSERT_EQ(LoadCameraDatabase(), DatabaseLoadStatus::kLoaded);
  EXPECT_LE(Staged().buffer.capacity(), 100'000u);

  const Bytes voice = VoiceFile({Bytes(150'000, 0x11), Bytes(50'000, 0x22)});
  WriteFile(kVoiceFileName, voice);
  ASSERT_EQ(DecodeVoiceFile(), VoiceStatus::kOk);
  EXPECT_EQ(ImageSize(), 200'000);
  EXPECT_LE(Staged().buffer.capacity(), voice.size());

  // A smaller image after a larger one takes nothing more.
  WriteFile(kCameraDatabaseFileName, Bytes(1'000, 0x42));
  ASSERT_EQ(LoadCameraDatabase(), DatabaseLoadStatus::kLoaded);
  EXPECT_LE(Staged().buffer.capacity(), voice.size());

  EXPECT_EQ(ImageBuffer().size(), kImageBufferSize);
  EXPECT_EQ(Staged().buffer.capacity(), kImageBufferSize);
}

// What the session staged before the short database.
enum class Earlier { kNothing, kVoiceFile, kKeyedDatabase };

struct LeftoverCase {
  const char* name;
  Earlier earlier;
  Bytes file;                   // the earlier file
  VoiceStatus voice_status;     // what decoding the earlier voice file gives
  bool needs_device_values;     // the selector at offset 14 asks for serial or text keying
  Bytes first_block;            // the buffer's first 16 bytes once the short database is keyed
};
// Cases print as their names.
void PrintTo(const LeftoverCase& c, std::ostream* os) { *os << c.name; }

Bytes CutShort(Bytes file, std::size_t by) {
  file.resize(file.size() - by);
  return file;
}

Bytes WithSelector(Bytes file, std::uint8_t selector) {
  file[kSelectorOffset] = selector;
  return file;
}

// The short database is C0 C1 C2 C3 C4. Bytes 5..15 are the buffer's: zero in
// a fresh session, else what the earlier image left there; the keying masks
// bytes 10..15 with 0xAB.
const LeftoverCase kLeftoverCases[] = {
    {"FreshSession", Earlier::kNothing, {}, VoiceStatus::kOk, true,
     {0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0x00, 0x00, 0x00, 0x00, 0x00, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB}},
    // A 20-byte voice image 30..43 leaves 0x3E at 14: phrase keying.
    {"AfterAVoiceImage", Earlier::kVoiceFile, VoiceFile({Counting(20, 0x30)}), VoiceStatus::kOk, false,
     {0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A ^ 0xAB, 0x3B ^ 0xAB, 0x3C ^ 0xAB,
      0x3D ^ 0xAB, 0x3E ^ 0xAB, 0x3F ^ 0xAB}},
    // A voice file refused at its second clip, cut short: the first clip,
    // twenty 0x17 bytes, stays in the buffer and selects text keying.
    {"AfterARefusedVoiceFile", Earlier::kVoiceFile, CutShort(VoiceFile({Bytes(20, 0x17), Bytes(8, 0x00)}), 3),
     VoiceStatus::kFormatError, true,
     {0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0x17, 0x17, 0x17, 0x17, 0x17, 0x17 ^ 0xAB, 0x17 ^ 0xAB, 0x17 ^ 0xAB,
      0x17 ^ 0xAB, 0x17 ^ 0xAB, 0x17 ^ 0xAB}},
    // A keyed 48-byte database with selector 0x05 leaves its masked header,
    // 0xAE at 14: phrase keying. The second mask gives its bytes back.
    {"AfterAKeyedDatabase", Earlier::kKeyedDatabase, WithSelector(Counting(48, 0x00), 0x05), VoiceStatus::kOk,
     false, {0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x05, 0x0F}},
};

class LeftoverTest : public testing::ScratchDirectoryTest, public ::testing::WithParamInterface<LeftoverCase> {};

TEST_P(LeftoverTest, AShortDatabaseIsKeyedOnTheBuffersFirstBlock) {
  const LeftoverCase& c = GetParam();
  switch (c.earlier) {
    case Earlier::kNothing:
      break;
    case Earlier::kVoiceFile:
      WriteFile(kVoiceFileName, c.file);
      ASSERT_EQ(DecodeVoiceFile(), c.voice_status);
      break;
    case Earlier::kKeyedDatabase:
      WriteFile(kCameraDatabaseFileName, c.file);
      ASSERT_EQ(LoadCameraDatabase(), DatabaseLoadStatus::kLoaded);
      KeyDatabaseForDevice();
      break;
  }
  WriteFile(kCameraDatabaseFileName, {0xC0, 0xC1, 0xC2, 0xC3, 0xC4});
  ASSERT_EQ(LoadCameraDatabase(), DatabaseLoadStatus::kLoaded);

  EXPECT_EQ(StagedDatabaseNeedsDeviceValues(), c.needs_device_values);
  KeyDatabaseForDevice();
  EXPECT_THAT(ImageBuffer().first(16), ElementsAreArray(c.first_block));
  // Only the staged bytes are sent and counted.
  EXPECT_THAT(StagedBytes(), ElementsAreArray({0xC0, 0xC1, 0xC2, 0xC3, 0xC4}));
  EXPECT_EQ(ImageChecksum(), 0xC0 ^ 0xC1 ^ 0xC2 ^ 0xC3 ^ 0xC4);
}

INSTANTIATE_TEST_SUITE_P(Before, LeftoverTest, ::testing::ValuesIn(kLeftoverCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvarin
