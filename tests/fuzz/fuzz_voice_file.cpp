// Fuzzes the voice file decoder: the input is written as the voice file and
// decoded, and the outcome is checked against the span functions run on the
// whole input, so the bounded read can never change a result. Inputs whose
// length is a multiple of 7 run with no device phrase, the others with one.

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "images/camera_database.h"
#include "images/staged_image.h"
#include "images/voice_file.h"

namespace {

using namespace tolvarin;

void Require(bool condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "voice file fuzz check failed: %s\n", what);
    abort();
  }
}

constexpr std::string_view kDevicePhraseText = "K7-2291 fuzz";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  static const std::filesystem::path file = fuzz::ScratchFile("Wave.bin");
  fuzz::WriteWholeFile(file, input);

  // The device values as a readout left them: in step or not, with a phrase or an empty text.
  const bool have_device_phrase = size % 7 != 0;
  const bool trusted = size % 11 != 0;
  DeviceValues device;
  if (have_device_phrase) std::ranges::copy(kDevicePhraseText, device.phrase.begin());
  device.trusted = trusted;

  // One staged image for every input, as a session keeps one for every update.
  static StagedImage& staged = *new StagedImage();
  const VoiceStatus status = DecodeVoiceFile(staged, device, file);
  Require(staged.voice_file.size() == std::min(size, kVoiceFileReadLimit), "bounded read");

  // What the whole input says, without the file or the staged image.
  VoiceStatus expected = VoiceStatus::kOk;
  std::span<const std::uint8_t> phrase;
  const std::vector<std::uint8_t> device_phrase(kDevicePhraseText.begin(), kDevicePhraseText.end());
  if (size == 0 || (input[0] != kBuiltinPhraseVoiceType && input[0] != kDevicePhraseVoiceType)) {
    expected = VoiceStatus::kNotVoiceFile;
  } else if (input[0] == kBuiltinPhraseVoiceType) {
    phrase = kBuiltinPhrase;
  } else if (!trusted) {
    expected = VoiceStatus::kDeviceNotIdentified;
  } else if (have_device_phrase) {
    phrase = device_phrase;
  } else {
    expected = VoiceStatus::kNoDevicePhrase;
  }

  if (expected != VoiceStatus::kOk) {
    Require(status == expected, "type and phrase checks");
    Require(staged.size == 0 && staged.checksum == 0, "nothing staged after a refusal");
    return 0;
  }

  static std::vector<std::uint8_t> image(kImageBufferSize);
  const UnpackResult whole = UnpackVoiceEntries(DeriveVoiceKey(phrase), input.subspan(1), image);
  Require(status == whole.status, "the bounded read decodes as the whole file");
  if (status != VoiceStatus::kOk) {
    Require(staged.size == 0 && staged.checksum == 0, "nothing staged after a refusal");
    return 0;
  }
  Require(staged.size == whole.size && staged.checksum == whole.checksum, "same size and checksum");
  Require(staged.size < kVoiceImageLimit, "the voice image stays below its limit");
  Require(staged.checksum == XorChecksum(staged.Bytes()), "the checksum covers the staged bytes");
  Require(std::ranges::equal(staged.Bytes(), std::span(image).first(staged.Bytes().size())),
          "same staged bytes");
  return 0;
}
