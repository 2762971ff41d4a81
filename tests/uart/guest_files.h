// What the guest of the uart and usb tests is sent, and what the device must
// receive: the device the guest finds, a database keyed for it and a voice
// file deciphered with its phrase.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "emulator/device_config.h"
#include "images/camera_database.h"
#include "images/staged_image.h"
#include "images/voice_file.h"

namespace tolvarin::testing_guest {

using Bytes = std::vector<std::uint8_t>;
using emulator::DeviceConfig;

inline Bytes RandomBytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(random());
  return bytes;
}

inline void WriteFile(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The device the guest finds, and the files it is sent.
inline DeviceConfig HealthyDevice() {
  DeviceConfig config;
  config.serial_number = 3141592653u;
  config.device_text = emulator::FixedText<32>("UART-GUEST-7");
  config.firmware_version = emulator::PackVersion(2, 5);
  config.database_version = emulator::FixedText<16>("DB 2026.12");
  return config;
}

inline Bytes DatabaseFile(std::size_t size = 20011) {
  Bytes file = RandomBytes(size, 11);
  file[kSelectorOffset] = kTextKeyingSelector;
  return file;
}

// What the device must receive for the database: keyed with the serial
// number and text that the readout before the upload delivered.
inline Bytes KeyedDatabase(std::size_t size = 20011) {
  Bytes image = DatabaseFile(size);
  const DeviceConfig device = HealthyDevice();
  KeyDatabaseImage(image, device.serial_number, device.device_text);
  return image;
}

inline std::vector<Bytes> VoiceClips() { return {RandomBytes(1500, 21), RandomBytes(0, 22), RandomBytes(3001, 23)}; }

// Wave.bin of the type keyed with the device's own phrase (its text up to the
// first zero byte), so that the guest's run needs the readout to decipher it.
inline Bytes VoiceFile() {
  const DeviceConfig device = HealthyDevice();
  const auto end = std::find(device.device_text.begin(), device.device_text.end(), 0);
  const VoiceKey key = DeriveVoiceKey(Bytes(device.device_text.begin(), end));
  Bytes file{kDevicePhraseVoiceType, static_cast<std::uint8_t>(VoiceClips().size())};
  for (Bytes clip : VoiceClips()) {
    const auto length = static_cast<std::uint32_t>(clip.size());
    for (int i = 0; i < 4; ++i) file.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
    XorCycle(key, clip);
    file.insert(file.end(), clip.begin(), clip.end());
  }
  return file;
}

inline Bytes DecipheredClips() {
  Bytes all;
  for (const Bytes& clip : VoiceClips()) all.insert(all.end(), clip.begin(), clip.end());
  return all;
}

}  // namespace tolvarin::testing_guest
