// The largest inputs that staging accepts, made up for the staging benchmarks.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "images/staged_image.h"
#include "images/voice_file.h"

namespace tolvarin {

// Each size is one byte under a round bound, so the benchmarks stage as much as staging will take
// without going over.
inline constexpr std::int32_t kLargestDatabase = 0x1D0000 - 1;
inline constexpr std::int32_t kVoiceClips = 255;
inline constexpr std::int32_t kLargestVoiceImage = 0x200000 - 1;

inline std::vector<std::uint8_t> RandomBytes(std::size_t size) {
  // The fixed seed makes every run stage the same bytes; only the low 8 bits of each generator
  // output are kept.
  std::mt19937 generator(7);
  std::vector<std::uint8_t> bytes(size);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(generator());
  return bytes;
}

// The largest voice file: 255 clips adding up to just under the limit.
inline std::filesystem::path WriteLargestVoiceFile() {
  // File layout: the voice type byte, the clip count, then each clip as a 4-byte length followed
  // by that many sample bytes.
  std::vector<std::uint8_t> file{kBuiltinPhraseVoiceType, static_cast<std::uint8_t>(kVoiceClips)};
  const auto samples = RandomBytes(kLargestVoiceImage);
  std::int32_t left = kLargestVoiceImage;
  std::size_t at = 0;
  for (int clip = 0; clip < kVoiceClips; ++clip) {
    // 0x1FFFFF / 255 gives 8224 bytes for each of the first 254 clips; the last clip takes the
    // remaining 8255, so the samples add up to exactly kLargestVoiceImage.
    const std::int32_t length = clip == kVoiceClips - 1 ? left : kLargestVoiceImage / kVoiceClips;
    // The length is written low byte first.
    for (int shift = 0; shift < 32; shift += 8) file.push_back(static_cast<std::uint8_t>(length >> shift));
    file.insert(file.end(), samples.begin() + static_cast<std::ptrdiff_t>(at),
                samples.begin() + static_cast<std::ptrdiff_t>(at) + length);
    at += static_cast<std::size_t>(length);
    left -= length;
  }
  // The process id keeps concurrent runs from sharing a file; the caller removes it.
  const auto path = std::filesystem::temp_directory_path() / ("tolvarin-bench-" + std::to_string(::getpid()) + ".bin");
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                              static_cast<std::streamsize>(file.size()));
  return path;
}

}  // namespace tolvarin
