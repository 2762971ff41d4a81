// Fuzzes the camera database path end to end: the input is written as the
// database file, loaded, and keyed for a device whose serial number and text
// are taken from the input's last 36 bytes. Besides crashes and sanitizer
// findings, it checks what must always hold: the size limit, the refusal of an
// empty file, the loaded bytes, the checksum, and that the staged-image keying
// and the span keying agree.

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "images/camera_database.h"
#include "images/staged_image.h"

namespace {

using namespace tolvarin;

void Require(bool condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "camera database fuzz check failed: %s\n", what);
    abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  static const std::filesystem::path file = fuzz::ScratchFile("CameraDB.sr");
  fuzz::WriteWholeFile(file, input);

  // Device values from the tail of the input: 4 bytes of serial, 32 of text.
  std::uint32_t serial = 0;
  std::array<std::uint8_t, kDeviceTextLength> text{};
  if (size >= 36) {
    const auto tail = input.last(36);
    serial = static_cast<std::uint32_t>(tail[0]) | static_cast<std::uint32_t>(tail[1]) << 8 |
             static_cast<std::uint32_t>(tail[2]) << 16 | static_cast<std::uint32_t>(tail[3]) << 24;
    std::ranges::copy(tail.subspan(4), text.begin());
  }
  // One staged image for every input, as a session keeps one for every update.
  static StagedImage& staged = *new StagedImage();
  DeviceValues device;
  device.serial = serial;
  device.text = text;

  const DatabaseLoadStatus status = LoadCameraDatabase(staged, file);
  if (size >= static_cast<std::size_t>(kCameraDatabaseSizeLimit)) {
    Require(status == DatabaseLoadStatus::kOverLimit, "an image at the limit is refused");
    Require(staged.size == 0, "nothing staged after a refusal");
    return 0;
  }
  if (size == 0) {
    Require(status == DatabaseLoadStatus::kEmpty, "an empty file is refused");
    Require(staged.size == 0, "nothing staged after a refusal");
    return 0;
  }
  Require(status == DatabaseLoadStatus::kLoaded, "an image below the limit loads");
  Require(staged.size == static_cast<std::int32_t>(size), "ImageSize is the file size");
  Require(std::ranges::equal(staged.Bytes(), input), "the staged bytes are the file");

  std::vector<std::uint8_t> copy(input.begin(), input.end());
  const std::uint8_t expected_checksum = KeyDatabaseImage(copy, serial, text);

  KeyDatabaseForDevice(staged, device);
  Require(staged.checksum == XorChecksum(staged.Bytes()), "the checksum covers the staged bytes");
  if (size >= kKeyBlockSize) {
    Require(staged.checksum == expected_checksum, "staged-image and span keying agree on the checksum");
    Require(std::ranges::equal(staged.Bytes(), copy), "staged-image and span keying agree on the bytes");
  }
  // Keying never touches block 0's first ten bytes or the trailing bytes.
  const std::size_t keep = std::min<std::size_t>(size, 10);
  Require(std::ranges::equal(staged.Bytes().first(keep), input.first(keep)), "bytes 0..9 unchanged");
  const std::size_t tail_start = std::max<std::size_t>(size / 16 * 16, 16);
  if (size > tail_start) {
    Require(std::ranges::equal(staged.Bytes().subspan(tail_start), input.subspan(tail_start)),
            "trailing bytes unchanged");
  }
  return 0;
}
