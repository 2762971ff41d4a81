// The device's information record and the texts made from it.
//
// DeviceInfo, the 72-byte reply to DeviceInfoCommand:
//   0   1  status byte (record rejected when 0xFF)
//   1   1  firmware version, major in bits 7..3, minor in bits 2..0 (rejected when 0xFF)
//   2   1  hardware version, packed the same way (rejected when 0xFF)
//   3   1  status byte (rejected when 0xFF)
//   4   4  serial number, unsigned, little-endian
//   8  32  device text, zero-terminated when shorter than 32
//  40  32  further device data, not interpreted
// It is followed by DatabaseVersionReply (16 bytes of text) and DoneReply.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tolvarin {

// The values an accepted DeviceInfo record carries.
struct DeviceInfoRecord {
  std::uint8_t firmware = 0;
  std::uint8_t hardware = 0;
  std::uint32_t serial = 0;
  std::array<std::uint8_t, 32> text{};
};
// Decodes the first 72 bytes of `window` after a read that returned `count`
// bytes. Rejected (nothing) when no byte arrived or any of bytes 0..3 is 0xFF.
// Bytes the read did not reach are taken from `window` as it stands, so a
// record cut short shows over older bytes, the way users of the device see it.
std::optional<DeviceInfoRecord> ParseDeviceInfo(std::span<const std::uint8_t> window,
                                                std::int32_t count);

// "major.minor" of a packed version byte: 0x0A is "1.2", 0xFE is "31.6".
std::string VersionText(std::uint8_t packed);

// The device speaks 8-bit text, up to its first zero byte. Bytes above 0x7F
// are taken as Latin-1 so that whatever the device sends becomes valid UTF-8.
std::string DeviceBytesToText(std::span<const std::uint8_t> bytes);

}  // namespace tolvarin
