// The files a user updates from, made up for the tests: a camera database with
// a chosen keying selector, the image a given device must receive for it, and
// a voice file enciphered for a given pass phrase.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "images/camera_database.h"
#include "images/staged_image.h"
#include "images/voice_file.h"
#include "tests/support/bytes.h"

namespace tolvarin::testing {

// A camera database of `size` made-up bytes (from `seed`) whose selector byte
// chooses `selector`'s keying.
inline ByteVector DatabaseFile(std::size_t size, std::uint8_t selector, std::uint32_t seed = 7) {
  ByteVector file = Pattern(size, seed);
  file[kSelectorOffset] = selector;
  return file;
}

// What a device with `serial` and `device_text` (its 32-byte field) must
// receive for `database`.
inline ByteVector KeyedFor(ByteVector database, std::uint32_t serial, std::span<const std::uint8_t> device_text) {
  KeyDatabaseImage(database, serial, device_text);
  return database;
}

// The same for a device text given as text, padded with zero bytes.
inline ByteVector KeyedFor(ByteVector database, std::uint32_t serial, std::string_view device_text) {
  std::array<std::uint8_t, kDeviceTextLength> field{};
  std::copy(device_text.begin(), device_text.end(), field.begin());
  return KeyedFor(std::move(database), serial, field);
}

// A voice file of `type` whose clips, deciphered with `phrase`, are `clips`.
inline ByteVector VoiceFile(std::uint8_t type, std::span<const std::uint8_t> phrase,
                            const std::vector<ByteVector>& clips) {
  const VoiceKey key = DeriveVoiceKey(phrase);
  ByteVector file{type, static_cast<std::uint8_t>(clips.size())};
  for (ByteVector clip : clips) {
    const auto length = static_cast<std::uint32_t>(clip.size());
    for (int i = 0; i < 4; ++i) file.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
    XorCycle(key, clip);
    file.insert(file.end(), clip.begin(), clip.end());
  }
  return file;
}

inline ByteVector VoiceFile(std::uint8_t type, std::string_view phrase, const std::vector<ByteVector>& clips) {
  const ByteVector phrase_bytes(phrase.begin(), phrase.end());
  return VoiceFile(type, phrase_bytes, clips);
}

}  // namespace tolvarin::testing
