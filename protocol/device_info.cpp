/*
 * Decodes the device's 72-byte information record and turns its bytes into UTF-8 text; the status
 * bytes are checked before any field is copied.
 */
#include "protocol/device_info.h"

#include <algorithm>

#include "images/little_endian.h"
#include "protocol/frames.h"

namespace tolvarin {
namespace {

// Bytes 0 to 3; a 0xFF in any of them rejects the record.
constexpr std::size_t kStatusOffsets[] = {0, 1, 2, 3};
constexpr std::size_t kSerialOffset = 4;
constexpr std::size_t kTextOffset = 8;

}  // namespace

std::string DeviceBytesToText(std::span<const std::uint8_t> bytes) {
  std::string text;
  for (const std::uint8_t byte : bytes) {
    if (byte == 0) break;
    if (byte < 0x80) {
      text.push_back(static_cast<char>(byte));
    } else {
      // A byte of 0x80 or above becomes two UTF-8 bytes, e.g. 0xE9 gives 0xC3 0xA9.
      text.push_back(static_cast<char>(0xC0 | (byte >> 6)));
      text.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    }
  }
  return text;
}

std::string VersionText(std::uint8_t packed) {
  // For example, 0x2B (43) gives "5.3".
  return std::to_string(packed >> 3) + "." + std::to_string(packed & 0x07);
}

std::optional<DeviceInfoRecord> ParseDeviceInfo(std::span<const std::uint8_t> window, std::int32_t count) {
  // The window must hold all 72 bytes even after a short read, since bytes past `count` are read
  // as they stand.
  if (count < 1 || window.size() < static_cast<std::size_t>(kDeviceInfoLength)) return std::nullopt;
  for (const std::size_t offset : kStatusOffsets) {
    if (window[offset] == 0xFF) return std::nullopt;
  }
  DeviceInfoRecord record;
  record.firmware = window[1];
  record.hardware = window[2];
  record.serial = ReadLittleEndian32(window.subspan(kSerialOffset).first<4>());
  // All 32 text bytes are copied, zeros included.
  std::copy_n(window.begin() + kTextOffset, record.text.size(), record.text.begin());
  return record;
}

}  // namespace tolvarin
