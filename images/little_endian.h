// Four-byte numbers as the device and its files hold them: lowest byte first
// (the serial number in the device's information record, the clip lengths of
// a voice file, the voice key's seed).
#pragma once

#include <cstdint>
#include <span>

namespace tolvarin {

constexpr std::uint32_t ReadLittleEndian32(std::span<const std::uint8_t, 4> bytes) {
  // Widened before shifting: a byte promoted to int and shifted by 24 would
  // overflow for values from 0x80.
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

constexpr void WriteLittleEndian32(std::uint32_t value, std::span<std::uint8_t, 4> bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace tolvarin
