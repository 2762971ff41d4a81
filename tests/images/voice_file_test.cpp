// The voice file: the key derivation against the device's rules, the decoder's
// refusals in the order the format checks them, and deciphering as the exact
// inverse of how the clips were stored.

#include "images/voice_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "images/camera_database.h"
#include "images/file_input.h"
#include "images/staged_image.h"
#include "scratch_directory.h"

namespace tolvarin {
namespace {

using Bytes = std::vector<std::uint8_t>;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

Bytes Text(std::string_view text) { return Bytes(text.begin(), text.end()); }

void AppendLength(Bytes& file, std::uint32_t length) {
  for (int shift = 0; shift < 32; shift += 8)
    file.push_back(static_cast<std::uint8_t>(length >> shift));
}

// --- Key derivation. ---

TEST(VoiceKeyGeneratorTest, SeedOneGivesTheRuntimeSequence) {
  VoiceKeyGenerator generator(1);
  std::array<std::uint16_t, 6> outputs{};
  for (auto& output : outputs) output = generator.Next();
  EXPECT_THAT(outputs, ElementsAre(41, 18467, 6334, 26500, 19169, 15724));
}

TEST(FillRandomTest, StoresTheLowByteOfEachOutput) {
  // 41 = 0x0029, 18467 = 0x4823, 6334 = 0x18BE, 26500 = 0x6784, 19169 = 0x4AE1, 15724 = 0x3D6C.
  std::array<std::uint8_t, 6> buffer{};
  FillRandom(1, buffer);
  EXPECT_THAT(buffer, ElementsAre(0x29, 0x23, 0xBE, 0x84, 0xE1, 0x6C));
  FillRandom(1, std::span<std::uint8_t>());  // nothing to do, nothing touched
}

TEST(FoldSeedTest, FoldsEveryFourthCharacterIntoOneByte) {
  const auto check = [](std::string_view text, std::uint32_t expected) {
    SCOPED_TRACE(text);
    EXPECT_EQ(FoldSeed(Text(text)), expected);
  };
  check("", 0);
  check("abc", 0x00636261);
  check("abcde", 0x64636204);  // 'e' folds into the low byte: 0x61 ^ 0x65
  // r0 = m^o^n^m^o = 'n', r1 = a^!^g^a = 0x46, r2 = n^m^o^n = 0x02, r3 = g^a^!^g = 0x40.
  check("mango!mango!mango", 0x4002466E);
}

TEST(MixPhraseTest, ThreeCharacterPhraseUsesPositionZeroOnceThenOneToTheZero) {
  Bytes key(10, 0x80);
  MixPhrase(key, Text("abc"));
  // Positions 0 1 2 3 1 2 3 1 2 3; position 3 is the terminating zero.
  EXPECT_THAT(key, ElementsAre(0x80 ^ 'a', 0x80 ^ 'b', 0x80 ^ 'c', 0x80, 0x80 ^ 'b', 0x80 ^ 'c',
                               0x80, 0x80 ^ 'b', 0x80 ^ 'c', 0x80));
}

TEST(MixPhraseTest, OneCharacterPhraseChangesKeyByteZeroOnly) {
  Bytes key(6, 0x80);
  MixPhrase(key, Text("q"));
  EXPECT_THAT(key, ElementsAre(0x80 ^ 'q', 0x80, 0x80, 0x80, 0x80, 0x80));
}

TEST(XorCycleTest, KeyPositionStartsAtZeroOnEveryCall) {
  const Bytes key{0x01, 0x02, 0x03};
  Bytes first(7, 0x00);
  Bytes second(2, 0xF0);
  XorCycle(key, first);
  XorCycle(key, second);
  EXPECT_THAT(first, ElementsAre(0x01, 0x02, 0x03, 0x01, 0x02, 0x03, 0x01));
  EXPECT_THAT(second, ElementsAre(0xF1, 0xF2));
  XorCycle({}, second);  // no key: nothing changes
  EXPECT_THAT(second, ElementsAre(0xF1, 0xF2));
}

// The first key bytes, from the generator's outputs (low bytes) mixed with the phrase.
TEST(DeriveVoiceKeyTest, KnownKeys) {
  const VoiceKey builtin = DeriveVoiceKey(kBuiltinPhrase);
  EXPECT_THAT(std::span(builtin).first(8),
              ElementsAre(0x72, 0x41, 0xAD, 0xB6, 0x9D, 0x03, 0xE6, 0x30));
  // Seed 0x00636261; outputs' low bytes 41 19 2B 54 ...; mixed with a b c (zero).
  const VoiceKey abc = DeriveVoiceKey(Text("abc"));
  EXPECT_THAT(std::span(abc).first(8), ElementsAre(0x20, 0x7B, 0x48, 0x54, 0x48, 0x07, 0x73, 0x24));
}

// --- Decoding files. ---

class DecodeVoiceFileTest : public testing::ScratchDirectoryTest {
 protected:
  void Write(const Bytes& file) { WriteFile(kVoiceFileName, file); }

  // As a readout that went in step leaves it.
  void SetDevicePhrase(std::string_view phrase) {
    DevicePhrase() = {};
    std::ranges::copy(phrase, DevicePhrase().begin());
    DeviceValuesTrusted() = true;
  }
};

// The example file: clips of lengths 3 and 0; "Hi!" enciphered with the
// built-in key's first bytes 72 41 AD.
TEST_F(DecodeVoiceFileTest, ThirteenByteExampleStagesThreeBytes) {
  Write({0x9A, 0x02, 0x03, 0x00, 0x00, 0x00, 0x72 ^ 'H', 0x41 ^ 'i', 0xAD ^ '!', 0x00, 0x00, 0x00,
         0x00});
  ASSERT_EQ(DecodeVoiceFile(), VoiceStatus::kOk);
  EXPECT_THAT(StagedBytes(), ElementsAre('H', 'i', '!'));
  EXPECT_EQ(ImageChecksum(), 'H' ^ 'i' ^ '!');
}

TEST_F(DecodeVoiceFileTest, DevicePhraseTypeUsesTheDeviceText) {
  SetDevicePhrase("abc");
  Write({0xBC, 0x01, 0x04, 0x00, 0x00, 0x00, 0x20 ^ 'W', 0x7B ^ 'a', 0x48 ^ 'v', 0x54 ^ 'e'});
  ASSERT_EQ(DecodeVoiceFile(), VoiceStatus::kOk);
  EXPECT_THAT(StagedBytes(), ElementsAre('W', 'a', 'v', 'e'));
}

// A clip of stored zeros deciphers to the key itself, restarted at clip
// offsets 128 and 256, and again at the start of the next clip.
TEST_F(DecodeVoiceFileTest, KeyRestartsEvery128BytesAndAtEveryClip) {
  Bytes file{0x9A, 0x02};
  AppendLength(file, 300);
  file.resize(file.size() + 300, 0x00);
  AppendLength(file, 5);
  file.resize(file.size() + 5, 0x00);
  Write(file);

  ASSERT_EQ(DecodeVoiceFile(), VoiceStatus::kOk);
  ASSERT_EQ(ImageSize(), 305);
  const VoiceKey key = DeriveVoiceKey(kBuiltinPhrase);
  const auto staged = StagedBytes();
  EXPECT_THAT(staged.subspan(0, 128), ElementsAreArray(key));
  EXPECT_THAT(staged.subspan(128, 128), ElementsAreArray(key));
  EXPECT_THAT(staged.subspan(256, 44), ElementsAreArray(std::span(key).first(44)));
  EXPECT_THAT(staged.subspan(300, 5), ElementsAreArray(std::span(key).first(5)));
}

// Enciphering the staged clips again gives the stored bytes back, for either
// phrase: clip k at the sum of the lengths before it, identical records
// decipher alike, and bytes after the last record count for nothing.
TEST_F(DecodeVoiceFileTest, EncipheringTheStagedClipsGivesTheStoredBytes) {
  struct Variant {
    std::uint8_t type;
    std::string_view device_phrase;
    std::span<const std::uint8_t> phrase;
  };
  const Bytes device_phrase = Text("SN-20417 ok");
  const Variant variants[] = {{0x9A, "", kBuiltinPhrase}, {0xBC, "SN-20417 ok", device_phrase}};

  std::mt19937 random(20240611);
  const std::vector<std::size_t> lengths{0, 1, 127, 128, 129, 300, 7, 129};
  std::vector<Bytes> stored;
  for (const std::size_t length : lengths) {
    Bytes clip(length);
    for (auto& byte : clip) byte = static_cast<std::uint8_t>(random());
    stored.push_back(clip);
  }
  stored.back() = stored[4];  // two records with identical stored bytes

  for (const Variant& variant : variants) {
    SCOPED_TRACE(::testing::Message() << "type " << int{variant.type});
    SetDevicePhrase(variant.device_phrase);
    Bytes file{variant.type, static_cast<std::uint8_t>(stored.size())};
    for (const Bytes& clip : stored) {
      AppendLength(file, static_cast<std::uint32_t>(clip.size()));
      file.insert(file.end(), clip.begin(), clip.end());
    }
    file.insert(file.end(), {0xDE, 0xAD, 0xBE, 0xEF, 0x01});  // ignored
    Write(file);

    ASSERT_EQ(DecodeVoiceFile(), VoiceStatus::kOk);
    const std::size_t total = std::accumulate(lengths.begin(), lengths.end(), std::size_t{0});
    ASSERT_EQ(ImageSize(), static_cast<std::int32_t>(total));
    EXPECT_EQ(ImageChecksum(), XorChecksum(StagedBytes()));

    const VoiceKey key = DeriveVoiceKey(variant.phrase);
    std::size_t offset = 0;
    std::vector<Bytes> deciphered;
    for (const Bytes& clip : stored) {
      Bytes staged(StagedBytes().begin() + static_cast<std::ptrdiff_t>(offset),
                   StagedBytes().begin() + static_cast<std::ptrdiff_t>(offset + clip.size()));
      deciphered.push_back(staged);
      XorCycle(key, staged);
      EXPECT_EQ(staged, clip) << "clip at " << offset;
      offset += clip.size();
    }
    EXPECT_EQ(deciphered.back(), deciphered[4]);
    EXPECT_NE(deciphered[5], stored[5]);  // really deciphered
  }
}

struct RefusalCase {
  const char* name;
  Bytes file;
  VoiceStatus expected;
};
// Cases print as their names, not as bytes.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

Bytes Header(std::uint8_t type, std::uint8_t count, std::initializer_list<std::uint32_t> lengths) {
  Bytes file{type, count};
  for (const std::uint32_t length : lengths) AppendLength(file, length);
  return file;
}

const RefusalCase kRefusalCases[] = {
    {"Empty", {}, VoiceStatus::kNotVoiceFile},
    {"Type00", {0x00, 0x00}, VoiceStatus::kNotVoiceFile},
    {"Type9B", {0x9B, 0x00}, VoiceStatus::kNotVoiceFile},
    {"TypeBB", {0xBB, 0x00}, VoiceStatus::kNotVoiceFile},
    {"TypeFF", {0xFF, 0x00}, VoiceStatus::kNotVoiceFile},
    {"NoCount", {0x9A}, VoiceStatus::kFormatError},
    {"NoLength", {0x9A, 0x01}, VoiceStatus::kFormatError},
    {"LengthCutShort", {0x9A, 0x01, 0x03, 0x00, 0x00}, VoiceStatus::kFormatError},
    {"DataCutShort",
     {0x9A, 0x01, 0x05, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03},
     VoiceStatus::kFormatError},
    {"CountBeyondRecords", Header(0x9A, 2, {0}), VoiceStatus::kFormatError},
    // A voice file with no clip data is malformed: there is nothing to send.
    {"NoClips", {0x9A, 0x00, 0x12, 0x34}, VoiceStatus::kFormatError},
    {"OnlyEmptyClips", Header(0x9A, 3, {0, 0, 0}), VoiceStatus::kFormatError},
    {"Length80000000", Header(0x9A, 1, {0x80000000}), VoiceStatus::kFormatError},
    {"LengthFFFFFFFF", Header(0x9A, 1, {0xFFFFFFFF}), VoiceStatus::kFormatError},
    // The sum is checked before the data: over the limit wins over a short file.
    {"LengthAtLimitInShortFile", Header(0x9A, 1, {0x200000}), VoiceStatus::kOverLimit},
    {"LargestLengthInShortFile", Header(0x9A, 1, {0x7FFFFFFF}), VoiceStatus::kOverLimit},
    // 1 + 0x7FFFFFFF does not fit 32 bits; it is still over the limit.
    {"SumPast32Bits",
     {0x9A, 0x02, 0x01, 0x00, 0x00, 0x00, 0x55, 0xFF, 0xFF, 0xFF, 0x7F},
     VoiceStatus::kOverLimit},
};

class VoiceRefusalTest : public testing::ScratchDirectoryTest,
                         public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(VoiceRefusalTest, RefusedWithNothingStaged) {
  const RefusalCase& c = GetParam();
  WriteFile(kVoiceFileName, c.file);
  ImageSize() = 1234;
  ImageChecksum() = 0x5A;
  EXPECT_EQ(DecodeVoiceFile(), c.expected);
  EXPECT_EQ(ImageSize(), 0);
  EXPECT_EQ(ImageChecksum(), 0);
}

INSTANTIATE_TEST_SUITE_P(Files, VoiceRefusalTest, ::testing::ValuesIn(kRefusalCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DecodeVoiceFileTest, LengthsSummingBelowTheLimitAreAccepted) {
  Bytes file = Header(0x9A, 2, {0x100000});
  file.resize(file.size() + 0x100000, 0x11);
  AppendLength(file, 0x0FFFFF);
  file.resize(file.size() + 0x0FFFFF, 0x22);
  Write(file);
  ASSERT_EQ(DecodeVoiceFile(), VoiceStatus::kOk);
  EXPECT_EQ(ImageSize(), 2'097'151);
}

TEST_F(DecodeVoiceFileTest, LengthsSummingToTheLimitAreRefused) {
  Bytes file = Header(0x9A, 2, {0x100000});
  file.resize(file.size() + 0x100000, 0x11);
  AppendLength(file, 0x100000);
  file.resize(file.size() + 0x100000, 0x22);
  Write(file);
  EXPECT_EQ(DecodeVoiceFile(), VoiceStatus::kOverLimit);
  EXPECT_EQ(ImageSize(), 0);
}

// The largest file the decoder can use ends exactly at the read bound: 255
// records, the last one's data filling the image to 2,097,151 bytes. What
// follows is never read.
TEST_F(DecodeVoiceFileTest, ReadsUpToTheBoundAndNoFurther) {
  Bytes file{0x9A, 0xFF};
  for (int record = 0; record < 254; ++record) AppendLength(file, 0);
  AppendLength(file, 0x1FFFFF);
  file.resize(file.size() + 0x1FFFFF, 0x00);
  ASSERT_EQ(file.size(), kVoiceFileReadLimit);
  file.resize(file.size() + 3 * 1024 * 1024, 0xEE);
  Write(file);

  ASSERT_EQ(DecodeVoiceFile(), VoiceStatus::kOk);
  EXPECT_EQ(ImageSize(), 0x1FFFFF);
  EXPECT_EQ(VoiceFileData().size(), kVoiceFileReadLimit);
}

TEST_F(DecodeVoiceFileTest, DevicePhraseTypeWithoutDeviceTextIsRefused) {
  Write({0xBC, 0x00});
  ImageSize() = 10;
  for (const std::string_view phrase : {std::string_view(), std::string_view("\0abc", 4)}) {
    SetDevicePhrase(phrase);
    EXPECT_EQ(DecodeVoiceFile(), VoiceStatus::kNoDevicePhrase);
    EXPECT_EQ(ImageSize(), 0);
  }
}

// A phrase that no readout in step brought (a record cut short or shifted left
// it, or an earlier device did) is not the device's: nothing is staged.
TEST_F(DecodeVoiceFileTest, DevicePhraseTypeWithoutTrustedValuesIsRefused) {
  SetDevicePhrase("abc");
  DeviceValuesTrusted() = false;
  Write({0xBC, 0x01, 0x04, 0x00, 0x00, 0x00, 0x20 ^ 'W', 0x7B ^ 'a', 0x48 ^ 'v', 0x54 ^ 'e'});
  ImageSize() = 10;
  EXPECT_EQ(DecodeVoiceFile(), VoiceStatus::kDeviceNotIdentified);
  EXPECT_EQ(ImageSize(), 0);
  EXPECT_EQ(ImageChecksum(), 0);
  EXPECT_EQ(ToString(VoiceStatus::kDeviceNotIdentified),
            "Wave.bin is keyed for the device,but the device's information did not arrive in full and in step,so "
            "its pass phrase is not known: please reconnect the device and open the COM port again");

  Write({0x9A, 0x01, 0x01, 0x00, 0x00, 0x00, 0x72});
  EXPECT_EQ(DecodeVoiceFile(), VoiceStatus::kOk) << "the built-in phrase needs no device";
}

TEST_F(DecodeVoiceFileTest, MissingFileIsNotFoundAndClearsTheChecksum) {
  ImageChecksum() = 0x5A;
  EXPECT_EQ(LoadVoiceFile(), VoiceStatus::kNotFound);
  EXPECT_EQ(ImageChecksum(), 0);
  EXPECT_EQ(DecodeVoiceFile(), VoiceStatus::kNotFound);
  EXPECT_EQ(ImageChecksum(), 0);
  EXPECT_EQ(ToString(VoiceStatus::kNotFound), "Can not found Wave.bin file,please check it ...");
}

TEST_F(DecodeVoiceFileTest, NoMemoryForTheFile) {
  Write({0x9A, 0x01, 0x01, 0x00, 0x00, 0x00, 0x72});
  FailNextInputAllocationForTesting();
  EXPECT_EQ(DecodeVoiceFile(), VoiceStatus::kNoMemory);
  EXPECT_EQ(DecodeVoiceFile(), VoiceStatus::kOk);
}

TEST(VoiceStatusTest, Texts) {
  const auto check = [](VoiceStatus status, std::string_view expected) {
    SCOPED_TRACE(static_cast<int>(status));
    EXPECT_EQ(ToString(status), expected);
  };
  check(VoiceStatus::kOk, "");
  check(VoiceStatus::kNotFound, "Can not found Wave.bin file,please check it ...");
  check(VoiceStatus::kNoMemory, "Memory not enough ");
  check(VoiceStatus::kNotVoiceFile, "WAVE.bin format error");
  check(VoiceStatus::kFormatError, "File Format Error,please check it ... ");
  check(VoiceStatus::kOverLimit, "Wave file total size over limit,please check it ... ");
  // Our own, for a file that is there but does not lead to a whole voice file.
  check(VoiceStatus::kNotRegularFile,
        "Wave.bin is not a regular file (it is a folder, a device or a pipe),please check it ...");
  check(VoiceStatus::kUnreadable,
        "Can not read Wave.bin file (no read permission, or a read error),please check it ...");
  check(VoiceStatus::kChanged,
        "Wave.bin changed while it was read (is it still being copied or downloaded?),please check it ...");
  check(VoiceStatus::kNoDevicePhrase,
        "Wave.bin needs the device's pass phrase,but the device has reported none: please open the COM port so "
        "that the device is identified first (a device that reports an empty text can not take this file)");
}

}  // namespace
}  // namespace tolvarin
