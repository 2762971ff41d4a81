// Byte strings for the tests: joined, from text, made up, and their 8-bit XOR
// (the checksum an upload carries).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

namespace tolvarin::testing {

using ByteVector = std::vector<std::uint8_t>;

inline ByteVector Concat(std::initializer_list<ByteVector> parts) {
  ByteVector all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

inline ByteVector TextBytes(std::string_view text) { return {text.begin(), text.end()}; }

// Repeatable made-up bytes, a different run for each seed.
inline ByteVector Pattern(std::size_t size, std::uint32_t seed = 1) {
  ByteVector bytes(size);
  for (auto& byte : bytes) {
    seed = seed * 1103515245u + 12345u;
    byte = static_cast<std::uint8_t>(seed >> 16);
  }
  return bytes;
}

inline std::uint8_t XorOf(std::span<const std::uint8_t> bytes) {
  std::uint8_t all = 0;
  for (const std::uint8_t byte : bytes) all ^= byte;
  return all;
}

}  // namespace tolvarin::testing
