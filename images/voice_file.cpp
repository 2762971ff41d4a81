#include "images/voice_file.h"

#include <algorithm>
#include <new>
#include <utility>
#include <vector>

#include "images/camera_database.h"
#include "images/file_input.h"
#include "images/little_endian.h"
#include "images/staged_image.h"

namespace tolvarin {
namespace {

// The not-found text is made from a format and the file name; keep the two
// from drifting apart.
constexpr bool FilledIn(std::string_view format, std::string_view value, std::string_view result) {
  const std::size_t at = format.find("%s");
  return at != std::string_view::npos && result.size() == format.size() - 2 + value.size() &&
         result.substr(0, at) == format.substr(0, at) && result.substr(at, value.size()) == value &&
         result.substr(at + value.size()) == format.substr(at + 2);
}
static_assert(FilledIn(text::kVoiceFileNotFoundFormat, kVoiceFileName, text::kVoiceFileNotFound));

}  // namespace

std::string_view ToString(VoiceStatus status) {
  switch (status) {
    case VoiceStatus::kOk:
      return {};
    case VoiceStatus::kNotFound:
      return text::kVoiceFileNotFound;
    case VoiceStatus::kNotRegularFile:
      return text::kVoiceFileNotRegular;
    case VoiceStatus::kUnreadable:
      return text::kVoiceFileUnreadable;
    case VoiceStatus::kNoMemory:
      return text::kVoiceNoMemory;
    case VoiceStatus::kNotVoiceFile:
      return text::kVoiceTypeError;
    case VoiceStatus::kNoDevicePhrase:
      return text::kVoiceNoDevicePhrase;
    case VoiceStatus::kFormatError:
      return text::kVoiceFormatError;
    case VoiceStatus::kOverLimit:
      return text::kVoiceOverLimit;
    case VoiceStatus::kDeviceNotIdentified:
      return text::kVoiceDeviceNotIdentified;
    case VoiceStatus::kChanged:
      return text::kVoiceFileChanged;
  }
  return {};
}

VoiceStatus LoadVoiceFile(StagedImage& image, const std::filesystem::path& path) {
  // Cleared first on every call: the clips' checksum is built up from here.
  image.checksum = 0;

  FileContents file = ReadInputFile(path, kVoiceFileReadLimit, BeyondLimit::kReadPrefix);
  image.voice_file = std::move(file.bytes);
  image.failed_call = file.failed_call;
  image.error = file.error;
  switch (file.status) {
    case FileStatus::kRead:
      break;
    case FileStatus::kNotFound:
      return VoiceStatus::kNotFound;
    case FileStatus::kNotRegularFile:
      return VoiceStatus::kNotRegularFile;
    case FileStatus::kUnreadable:
      return VoiceStatus::kUnreadable;
    case FileStatus::kChanged:
      return VoiceStatus::kChanged;
    case FileStatus::kNoMemory:
      return VoiceStatus::kNoMemory;
    case FileStatus::kOverLimit:
      // Not asked for: beyond the limit the file is ignored, not refused.
      return VoiceStatus::kOverLimit;
  }
  return VoiceStatus::kOk;
}

VoiceStatus DecodeVoiceFile(StagedImage& image, const DeviceValues& device, const std::filesystem::path& path) {
  if (const VoiceStatus loaded = LoadVoiceFile(image, path); loaded != VoiceStatus::kOk) {
    // Whatever fails, nothing is left staged for an upload.
    image.size = 0;
    image.checksum = 0;
    return loaded;
  }
  return DecipherVoiceFile(image, device);
}

namespace {

// Deciphers the loaded file's clips with `phrase` into the image; on any
// failure nothing is left staged.
VoiceStatus StageClips(StagedImage& image, std::span<const std::uint8_t> phrase) {
  image.size = 0;
  image.checksum = 0;
  // Every clip byte the unpacking writes is a byte of the file, so the image
  // needs no more room than the records take; and never more than the limit.
  const std::span<const std::uint8_t> records = std::span<const std::uint8_t>(image.voice_file).subspan(1);
  std::span<std::uint8_t> room;
  try {
    room = image.Room(std::min(records.size(), static_cast<std::size_t>(kVoiceImageLimit - 1)));
  } catch (const std::bad_alloc&) {
    return VoiceStatus::kNoMemory;
  }
  const VoiceKey key = DeriveVoiceKey(phrase);
  const UnpackResult unpacked = UnpackVoiceEntries(key, records, room);
  if (unpacked.status != VoiceStatus::kOk) return unpacked.status;
  image.size = unpacked.size;
  image.checksum = unpacked.checksum;
  return VoiceStatus::kOk;
}

bool KnownVoiceType(const StagedImage& image) {
  return !image.voice_file.empty() &&
         (image.voice_file[0] == kBuiltinPhraseVoiceType || image.voice_file[0] == kDevicePhraseVoiceType);
}

VoiceStatus NothingStaged(StagedImage& image, VoiceStatus status) {
  image.size = 0;
  image.checksum = 0;
  return status;
}

}  // namespace

VoiceStatus DecipherVoiceFile(StagedImage& image, const DeviceValues& device) {
  if (!KnownVoiceType(image)) return NothingStaged(image, VoiceStatus::kNotVoiceFile);
  if (!VoiceFileNeedsDevicePhrase(image)) return StageClips(image, kBuiltinPhrase);
  // Only a phrase from a readout that went in step is the device's own.
  if (!device.trusted) return NothingStaged(image, VoiceStatus::kDeviceNotIdentified);
  // The key rule needs at least one character: with none it would read past
  // the phrase for ever. A device whose text starts with a zero byte leaves
  // nothing to key with.
  if (device.Phrase().empty()) return NothingStaged(image, VoiceStatus::kNoDevicePhrase);
  return StageClips(image, device.Phrase());
}

VoiceStatus CheckVoiceFile(StagedImage& image) {
  if (!KnownVoiceType(image)) return NothingStaged(image, VoiceStatus::kNotVoiceFile);
  return StageClips(image, kBuiltinPhrase);
}

bool VoiceFileNeedsDevicePhrase(const StagedImage& image) {
  return !image.voice_file.empty() && image.voice_file[0] == kDevicePhraseVoiceType;
}

std::uint32_t FoldSeed(std::span<const std::uint8_t> text) {
  std::array<std::uint8_t, 4> folded{};
  for (std::size_t i = 0; i < text.size(); ++i) folded[i % 4] ^= text[i];
  return ReadLittleEndian32(folded);
}

void FillRandom(std::uint32_t seed, std::span<std::uint8_t> buffer) {
  VoiceKeyGenerator generator(seed);
  for (std::uint8_t& byte : buffer) byte = static_cast<std::uint8_t>(generator.Next());
}

void MixPhrase(std::span<std::uint8_t> key, std::span<const std::uint8_t> phrase) {
  if (key.empty() || phrase.empty()) return;
  // The files were made with this rule, odd as it is: after position 0 the
  // phrase position runs 1..n and back to 1, so the terminating zero (position
  // n) takes a turn and position 0 never comes back.
  const std::size_t n = phrase.size();
  std::size_t position = 0;
  for (std::uint8_t& byte : key) {
    if (position < n) byte ^= phrase[position];  // position n is the zero: no change
    position = position == n ? 1 : position + 1;
  }
}

void XorCycle(std::span<const std::uint8_t> key, std::span<std::uint8_t> data) {
  if (key.empty()) return;
  std::size_t k = 0;
  for (std::uint8_t& byte : data) {
    if (k == key.size()) k = 0;
    byte ^= key[k++];
  }
}

VoiceKey DeriveVoiceKey(std::span<const std::uint8_t> phrase) {
  VoiceKey key{};
  FillRandom(FoldSeed(phrase), key);
  MixPhrase(key, phrase);
  return key;
}

UnpackResult UnpackVoiceEntries(std::span<const std::uint8_t> key,
                                std::span<const std::uint8_t> records,
                                std::span<std::uint8_t> image) {
  UnpackResult result;
  const auto stop = [&result](VoiceStatus status) {
    result.status = status;
    return result;
  };

  if (records.empty()) return stop(VoiceStatus::kFormatError);
  const std::size_t count = records[0];
  std::size_t read = 1;
  // Sums of up to 255 lengths below 2^31 need more than 32 bits.
  std::int64_t total = 0;

  for (std::size_t record = 0; record < count; ++record) {
    if (records.size() - read < 4) return stop(VoiceStatus::kFormatError);
    const auto length = static_cast<std::int32_t>(ReadLittleEndian32(records.subspan(read).first<4>()));
    read += 4;
    if (length < 0) return stop(VoiceStatus::kFormatError);

    total += length;
    if (total >= kVoiceImageLimit) return stop(VoiceStatus::kOverLimit);

    const auto clip_length = static_cast<std::size_t>(length);
    if (records.size() - read < clip_length) return stop(VoiceStatus::kFormatError);
    if (total > static_cast<std::int64_t>(image.size())) return stop(VoiceStatus::kOverLimit);

    // Every clip is enciphered on its own: the key starts over at its first byte.
    const std::span<std::uint8_t> clip =
        image.subspan(static_cast<std::size_t>(result.size), clip_length);
    std::ranges::copy(records.subspan(read, clip_length), clip.begin());
    XorCycle(key, clip);
    result.checksum ^= XorChecksum(clip);
    result.size += length;
    read += clip_length;
  }
  // A voice file with no clip data is not voice data: there is nothing to send.
  if (result.size == 0) return stop(VoiceStatus::kFormatError);
  return result;
}

}  // namespace tolvarin
