// Staging cost: keying the largest accepted camera database and deciphering
// the largest voice file. Both happen once per update, between the user's
// click and the first byte on the wire.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <unistd.h>

#include "images/camera_database.h"
#include "images/staged_image.h"
#include "images/voice_file.h"

namespace tolvarin {
namespace {

constexpr std::int32_t kLargestDatabase = 0x1D0000 - 1;
constexpr std::int32_t kVoiceClips = 255;
constexpr std::int32_t kLargestVoiceImage = 0x200000 - 1;

std::vector<std::uint8_t> RandomBytes(std::size_t size) {
  std::mt19937 generator(7);
  std::vector<std::uint8_t> bytes(size);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(generator());
  return bytes;
}

void BM_KeyLargestDatabase(benchmark::State& state) {
  const auto file = RandomBytes(kLargestDatabase);
  auto image = ImageBuffer();
  for (auto _ : state) {
    state.PauseTiming();
    std::copy(file.begin(), file.end(), image.begin());
    ImageSize() = kLargestDatabase;
    state.ResumeTiming();
    KeyDatabaseForDevice();
    benchmark::DoNotOptimize(ImageChecksum());
  }
  state.SetBytesProcessed(state.iterations() * kLargestDatabase);
}
BENCHMARK(BM_KeyLargestDatabase)->Unit(benchmark::kMillisecond);

// The largest voice file: 255 clips adding up to just under the limit.
std::filesystem::path WriteLargestVoiceFile() {
  std::vector<std::uint8_t> file{kBuiltinPhraseVoiceType, static_cast<std::uint8_t>(kVoiceClips)};
  const auto samples = RandomBytes(kLargestVoiceImage);
  std::int32_t left = kLargestVoiceImage;
  std::size_t at = 0;
  for (int clip = 0; clip < kVoiceClips; ++clip) {
    const std::int32_t length = clip == kVoiceClips - 1 ? left : kLargestVoiceImage / kVoiceClips;
    for (int shift = 0; shift < 32; shift += 8) file.push_back(static_cast<std::uint8_t>(length >> shift));
    file.insert(file.end(), samples.begin() + static_cast<std::ptrdiff_t>(at),
                samples.begin() + static_cast<std::ptrdiff_t>(at) + length);
    at += static_cast<std::size_t>(length);
    left -= length;
  }
  const auto path = std::filesystem::temp_directory_path() / ("tolvarin-bench-" + std::to_string(::getpid()) + ".bin");
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                              static_cast<std::streamsize>(file.size()));
  return path;
}

void BM_DecodeLargestVoiceFile(benchmark::State& state) {
  const auto path = WriteLargestVoiceFile();
  for (auto _ : state) {
    const VoiceStatus status = DecodeVoiceFile(path);
    if (status != VoiceStatus::kOk) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(ImageChecksum());
  }
  state.SetBytesProcessed(state.iterations() * kLargestVoiceImage);
  std::filesystem::remove(path);
}
BENCHMARK(BM_DecodeLargestVoiceFile)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tolvarin

BENCHMARK_MAIN();
