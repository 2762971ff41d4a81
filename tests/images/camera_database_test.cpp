// The camera database: loading within the size limit, and the keying, checked
// against images keyed by hand from the device's rules.
//
// The test images have byte i == i at every offset except the selector at 14,
// so body block b holds 0x10*b .. 0x10*b + 15, and each byte XORed with its
// predecessor is j ^ (j - 1): 01 03 01 07 01 03 01 0F 01 03 01 07 01 03 01.
// The masked header is 00..09 A1 A0 A7 A6 (selector ^ AB) A4.

#include "images/camera_database.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "images/file_input.h"
#include "images/staged_image.h"
#include "scratch_directory.h"
#include "tests/support/bytes.h"

namespace tolvarin {
namespace {

using Bytes = std::vector<std::uint8_t>;
using ::testing::ElementsAreArray;

Bytes TestImage(std::size_t size, std::uint8_t selector) {
  Bytes image(size);
  for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<std::uint8_t>(i);
  if (size > kSelectorOffset) image[kSelectorOffset] = selector;
  return image;
}

using testing::Concat;
using testing::TextBytes;

// clang-format off
Bytes MaskedHeader(std::uint8_t selector) {
  return {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
          0x08, 0x09, 0xA1, 0xA0, 0xA7, 0xA6, static_cast<std::uint8_t>(selector ^ 0xAB), 0xA4};
}
// clang-format on

// --- Key pattern: selector, serial and text to K, and K applied to a block. ---

struct PatternCase {
  const char* name;
  std::uint8_t selector;
  std::uint32_t serial;
  std::string text;
  KeyPattern expected;
};
// Cases print as their names, not as bytes.
void PrintTo(const PatternCase& c, std::ostream* os) { *os << c.name; }

// clang-format off
const PatternCase kPatternCases[] = {
    // S0 = 0x78, S1 = 0x56.
    {"Serial", 0x00, 0x12345678, "ABC",
     {0x78, 0x78, 0x78, 0, 0, 0x56, 0x56, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    // No readout yet: only the previous-byte chaining remains.
    {"SerialZero", 0x00, 0, "ABC", {}},
    // T = 'A' ^ 'B' ^ 'C' = 0x40; T + 0x55 = 0x95; T - 0x56 = 0xEA.
    {"Text", 0x17, 0x12345678, "ABC",
     {0x40, 0x40, 0x40, 0, 0, 0x40, 0x40, 0, 0, 0x95, 0x95, 0, 0xEA, 0, 0xEA, 0}},
    {"TextEmpty", 0x17, 0x12345678, "",
     {0, 0, 0, 0, 0, 0, 0, 0, 0, 0x55, 0x55, 0, 0xAA, 0, 0xAA, 0}},
    // A zero at position 5 ends the text: T = 'A' ^ 'B' ^ 'C' ^ 'D' ^ 'E' = 0x41.
    {"TextZeroAtFive", 0x17, 0, std::string("ABCDE\0XYZ", 9),
     {0x41, 0x41, 0x41, 0, 0, 0x41, 0x41, 0, 0, 0x96, 0x96, 0, 0xEB, 0, 0xEB, 0}},
    // Phrase positions 0 1 4 5 7 9 12 of "mango!mango!mango": m a o ! a g m.
    {"PhraseSelector01", 0x01, 0x12345678, "ABC",
     {0x6D, 0x61, 0, 0, 0x6F, 0x21, 0, 0x61, 0, 0x67, 0, 0, 0x6D, 0, 0, 0}},
    {"PhraseSelectorFF", 0xFF, 0, "",
     {0x6D, 0x61, 0, 0, 0x6F, 0x21, 0, 0x61, 0, 0x67, 0, 0, 0x6D, 0, 0, 0}},
    // 0x17 ^ 0xAB: a selector that looks like a keyed one is still phrase keying.
    {"PhraseSelectorBC", 0xBC, 0, "",
     {0x6D, 0x61, 0, 0, 0x6F, 0x21, 0, 0x61, 0, 0x67, 0, 0, 0x6D, 0, 0, 0}},
};
// clang-format on

class KeyPatternTest : public ::testing::TestWithParam<PatternCase> {};

TEST_P(KeyPatternTest, PatternFromDeviceValues) {
  const PatternCase& c = GetParam();
  const Bytes text = TextBytes(c.text);
  EXPECT_THAT(BuildKeyPattern(KeyingForSelector(c.selector), c.serial, DeviceTextXor(text)),
              ElementsAreArray(c.expected));
}

// A body block of sixteen equal bytes v keys to v ^ K[0], then K[1..15]: the
// pattern shows through the keying of a whole image.
TEST_P(KeyPatternTest, EqualBytesBlockShowsThePattern) {
  const PatternCase& c = GetParam();
  Bytes image = TestImage(32, c.selector);
  std::fill(image.begin() + 16, image.end(), std::uint8_t{0x5A});
  KeyDatabaseImage(image, c.serial, TextBytes(c.text));

  Bytes expected(c.expected.begin(), c.expected.end());
  expected[0] ^= 0x5A;
  EXPECT_THAT(std::span(image).subspan(16), ElementsAreArray(expected));
  EXPECT_EQ(image[kSelectorOffset], c.selector ^ 0xAB);
}

INSTANTIATE_TEST_SUITE_P(Variants, KeyPatternTest, ::testing::ValuesIn(kPatternCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DeviceTextXorTest, CountsUpToTheFirstZeroAndAtMost32Characters) {
  const auto check = [](const Bytes& text, std::uint8_t expected) {
    SCOPED_TRACE(::testing::PrintToString(text));
    EXPECT_EQ(DeviceTextXor(text), expected);
  };
  check({}, 0x00);
  check({0x00, 0x41, 0x42}, 0x00);
  check(TextBytes("ABC"), 0x40);
  check(TextBytes(std::string("ABCDE\0XYZ", 9)), 0x41);
  // 31 bytes of 0x01 and a 0x02: no zero in 32 characters, all of them count.
  Bytes full(31, 0x01);
  full.push_back(0x02);
  check(full, 0x03);
  // A 33rd character never counts.
  full.push_back(0x80);
  check(full, 0x03);
}

// --- Whole images keyed by hand. ---

struct ImageCase {
  const char* name;
  std::size_t size;
  std::uint8_t selector;
  std::uint32_t serial;
  std::string text;
  Bytes expected;
  std::uint8_t checksum;
};
// Cases print as their names, not as bytes.
void PrintTo(const ImageCase& c, std::ostream* os) { *os << c.name; }

// clang-format off
const ImageCase kImageCases[] = {
    // N = 1: no block keyed, only the header masked; all 31 bytes counted.
    {"Serial31", 31, 0x00, 0x12345678, "",
     Concat({MaskedHeader(0x00),
             {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D,
              0x1E}}),
     0x11},
    // Block 1 keyed; offsets 32..39 sent as they are but counted.
    {"Serial40", 40, 0x00, 0x12345678, "",
     Concat({MaskedHeader(0x00),
             {0x68, 0x79, 0x7B, 0x01, 0x07, 0x57, 0x55, 0x01, 0x0F, 0x01, 0x03, 0x01, 0x07, 0x01,
              0x03, 0x01},
             {0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27}}),
     0x69},
    {"Serial48", 48, 0x00, 0x12345678, "",
     Concat({MaskedHeader(0x00),
             {0x68, 0x79, 0x7B, 0x01, 0x07, 0x57, 0x55, 0x01, 0x0F, 0x01, 0x03, 0x01, 0x07, 0x01,
              0x03, 0x01},
             {0x58, 0x79, 0x7B, 0x01, 0x07, 0x57, 0x55, 0x01, 0x0F, 0x01, 0x03, 0x01, 0x07, 0x01,
              0x03, 0x01}}),
     0x3E},
    {"SerialZero48", 48, 0x00, 0, "",
     Concat({MaskedHeader(0x00),
             {0x10, 0x01, 0x03, 0x01, 0x07, 0x01, 0x03, 0x01, 0x0F, 0x01, 0x03, 0x01, 0x07, 0x01,
              0x03, 0x01},
             {0x20, 0x01, 0x03, 0x01, 0x07, 0x01, 0x03, 0x01, 0x0F, 0x01, 0x03, 0x01, 0x07, 0x01,
              0x03, 0x01}}),
     0x3E},
    {"Text48", 48, 0x17, 0, "ABC",
     Concat({MaskedHeader(0x17),
             {0x50, 0x41, 0x43, 0x01, 0x07, 0x41, 0x43, 0x01, 0x0F, 0x94, 0x96, 0x01, 0xED, 0x01,
              0xE9, 0x01},
             {0x60, 0x41, 0x43, 0x01, 0x07, 0x41, 0x43, 0x01, 0x0F, 0x94, 0x96, 0x01, 0xED, 0x01,
              0xE9, 0x01}}),
     0x29},
    {"Phrase48", 48, 0x01, 0x12345678, "ABC",
     Concat({MaskedHeader(0x01),
             {0x7D, 0x60, 0x03, 0x01, 0x68, 0x20, 0x03, 0x60, 0x0F, 0x66, 0x03, 0x01, 0x6A, 0x01,
              0x03, 0x01},
             {0x4D, 0x60, 0x03, 0x01, 0x68, 0x20, 0x03, 0x60, 0x0F, 0x66, 0x03, 0x01, 0x6A, 0x01,
              0x03, 0x01}}),
     0x3F},
};
// clang-format on

class KeyedImageTest : public testing::ScratchDirectoryTest,
                       public ::testing::WithParamInterface<ImageCase> {};

TEST_P(KeyedImageTest, SpanKeyingMatchesHandKeyedImage) {
  const ImageCase& c = GetParam();
  Bytes image = TestImage(c.size, c.selector);
  EXPECT_EQ(KeyDatabaseImage(image, c.serial, TextBytes(c.text)), c.checksum);
  EXPECT_THAT(image, ElementsAreArray(c.expected));
}

TEST_P(KeyedImageTest, LoadAndKeyForDeviceMatchesHandKeyedImage) {
  const ImageCase& c = GetParam();
  WriteFile(kCameraDatabaseFileName, TestImage(c.size, c.selector));
  ASSERT_EQ(LoadCameraDatabase(), DatabaseLoadStatus::kLoaded);
  ASSERT_EQ(ImageSize(), static_cast<std::int32_t>(c.size));

  DeviceSerial() = c.serial;
  std::ranges::copy(c.text, DeviceText().begin());
  KeyDatabaseForDevice();

  EXPECT_THAT(StagedBytes(), ElementsAreArray(c.expected));
  EXPECT_EQ(ImageChecksum(), c.checksum);
}

INSTANTIATE_TEST_SUITE_P(HandKeyed, KeyedImageTest, ::testing::ValuesIn(kImageCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Two keyed blocks carry the pattern twice, so it cancels from the checksum.
TEST(KeyDatabaseImageTest, TwoBlockChecksumDoesNotDependOnTheDevice) {
  const auto check = [](std::uint8_t selector, std::uint32_t serial, std::string_view text,
                        std::uint8_t expected) {
    SCOPED_TRACE(::testing::Message() << "selector " << int{selector} << " serial " << serial
                                      << " text '" << text << "'");
    Bytes image = TestImage(48, selector);
    EXPECT_EQ(KeyDatabaseImage(image, serial, TextBytes(text)), expected);
  };
  for (const std::uint32_t serial : {0u, 0x12345678u, 0xFFFFFFFFu}) check(0x00, serial, "", 0x3E);
  for (const std::string_view text : {"", "ABC", "zz~", "0123456789"}) check(0x17, 7, text, 0x29);
}

class KeyDatabaseForDeviceTest : public testing::ScratchDirectoryTest {};

// The header mask works on ImageBuffer, not on the staged bytes: bytes 10..15
// change even when the image is shorter, but only staged bytes are counted.
TEST_F(KeyDatabaseForDeviceTest, ShortImageMasksTheBufferHeaderAndCountsOnlyStagedBytes) {
  WriteFile(kCameraDatabaseFileName, TestImage(5, 0));
  std::ranges::copy(TestImage(16, 0x00), ImageBuffer().begin());
  ASSERT_EQ(LoadCameraDatabase(), DatabaseLoadStatus::kLoaded);
  DeviceSerial() = 0x12345678;

  KeyDatabaseForDevice();

  EXPECT_THAT(ImageBuffer().first(16), ElementsAreArray(MaskedHeader(0x00)));
  EXPECT_EQ(ImageChecksum(), 0x00 ^ 0x01 ^ 0x02 ^ 0x03 ^ 0x04);
}


TEST_F(KeyDatabaseForDeviceTest, SelectorIsReadBeforeTheMaskChangesIt) {
  // 0x17 masks to 0xBC: read after the mask, it would select phrase keying.
  WriteFile(kCameraDatabaseFileName, TestImage(48, 0x17));
  ASSERT_EQ(LoadCameraDatabase(), DatabaseLoadStatus::kLoaded);
  KeyDatabaseForDevice();
  EXPECT_EQ(ImageBuffer()[kSelectorOffset], 0xBC);
  // Text keying with an empty text: K[9] = 0x55 shows in block 1.
  EXPECT_EQ(ImageBuffer()[16 + 9], 0x01 ^ 0x55);
}

// --- Loading. ---

class LoadCameraDatabaseTest : public testing::ScratchDirectoryTest {
 protected:
  void SetUp() override {
    ScratchDirectoryTest::SetUp();
    std::ranges::fill(ImageBuffer(), std::uint8_t{0xEE});
  }
};

TEST_F(LoadCameraDatabaseTest, LargestImageIsAccepted) {
  WriteZeroFile(kCameraDatabaseFileName, 1'900'543);
  ASSERT_EQ(LoadCameraDatabase(), DatabaseLoadStatus::kLoaded);
  EXPECT_EQ(ImageSize(), 1'900'543);
  EXPECT_EQ(ImageBuffer()[0], 0x00);
  EXPECT_EQ(ImageBuffer()[1'900'542], 0x00);
  EXPECT_EQ(ImageBuffer()[1'900'543], 0xEE);
}

TEST_F(LoadCameraDatabaseTest, ImageAtTheLimitIsRefusedAndNothingIsPlaced) {
  WriteFile(kCameraDatabaseFileName, TestImage(48, 0));
  ASSERT_EQ(LoadCameraDatabase(), DatabaseLoadStatus::kLoaded);
  std::ranges::fill(ImageBuffer(), std::uint8_t{0xEE});

  WriteZeroFile(kCameraDatabaseFileName, 1'900'544);
  EXPECT_EQ(LoadCameraDatabase(), DatabaseLoadStatus::kOverLimit);
  EXPECT_EQ(ImageSize(), 0);
  EXPECT_TRUE(std::ranges::all_of(ImageBuffer().first(2'000'000),
                                  [](std::uint8_t b) { return b == 0xEE; }));
}

// A database of 0 bytes is a copy or a download cut short: refused, with
// nothing placed in the buffer.
TEST_F(LoadCameraDatabaseTest, EmptyFileIsRefusedAndNothingIsPlaced) {
  WriteFile(kCameraDatabaseFileName, {});
  ImageSize() = 48;
  EXPECT_EQ(LoadCameraDatabase(), DatabaseLoadStatus::kEmpty);
  EXPECT_EQ(ImageSize(), 0);
  EXPECT_TRUE(StagedBytes().empty());
  EXPECT_EQ(ImageBuffer()[0], 0xEE);
  EXPECT_EQ(ToString(DatabaseLoadStatus::kEmpty),
            "CameraDB.sr is empty (0 bytes: a copy or download cut short?),please check it ... ");
}

TEST_F(LoadCameraDatabaseTest, MissingFileLeavesNothingStaged) {
  WriteFile("other.sr", TestImage(48, 0));
  ImageSize() = 123;
  EXPECT_EQ(LoadCameraDatabase(), DatabaseLoadStatus::kNotFound);
  EXPECT_EQ(ImageSize(), 0);
  EXPECT_EQ(ImageBuffer()[0], 0xEE);
}

TEST_F(LoadCameraDatabaseTest, NoMemoryForTheFile) {
  WriteFile(kCameraDatabaseFileName, TestImage(48, 0));
  FailNextInputAllocationForTesting();
  EXPECT_EQ(LoadCameraDatabase(), DatabaseLoadStatus::kNoMemory);
  EXPECT_EQ(ImageSize(), 0);
  EXPECT_EQ(ImageBuffer()[0], 0xEE);
  // Once only.
  EXPECT_EQ(LoadCameraDatabase(), DatabaseLoadStatus::kLoaded);
}

TEST_F(LoadCameraDatabaseTest, EachLoadReadsTheFileAfresh) {
  WriteFile(kCameraDatabaseFileName, TestImage(48, 0));
  ASSERT_EQ(LoadCameraDatabase(), DatabaseLoadStatus::kLoaded);
  KeyDatabaseForDevice();
  ASSERT_EQ(LoadCameraDatabase(), DatabaseLoadStatus::kLoaded);
  EXPECT_THAT(StagedBytes(), ElementsAreArray(TestImage(48, 0)));
}

TEST(DatabaseLoadStatusTest, Texts) {
  const auto check = [](DatabaseLoadStatus status, std::string_view expected) {
    SCOPED_TRACE(static_cast<int>(status));
    EXPECT_EQ(ToString(status), expected);
  };
  check(DatabaseLoadStatus::kLoaded, "");
  check(DatabaseLoadStatus::kNotFound, "Can not found CameraDB.sr file,please check it ... ");
  check(DatabaseLoadStatus::kNoMemory, "Memory not enough 0");
  check(DatabaseLoadStatus::kOverLimit,
        "Camera DataBase file size over limit,please check it ... ");
  // Our own texts name the file and say what is wrong with it.
  const DatabaseLoadStatus own[] = {DatabaseLoadStatus::kNotRegularFile, DatabaseLoadStatus::kUnreadable,
                                    DatabaseLoadStatus::kEmpty, DatabaseLoadStatus::kChanged};
  for (const auto status : own) {
    SCOPED_TRACE(static_cast<int>(status));
    EXPECT_NE(ToString(status).find("CameraDB.sr"), std::string_view::npos);
    EXPECT_TRUE(ToString(status).ends_with(",please check it ... "));
    for (const auto other : own) {
      if (other != status) {
        EXPECT_NE(ToString(status), ToString(other));
      }
    }
  }
}

}  // namespace
}  // namespace tolvarin
