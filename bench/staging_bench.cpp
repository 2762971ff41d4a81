// Staging cost: keying the largest accepted camera database and deciphering
// the largest voice file. Both happen once per update, between the user's
// click and the first byte on the wire.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>

#include "bench/staging_inputs.h"
#include "images/camera_database.h"
#include "images/staged_image.h"
#include "images/voice_file.h"

namespace tolvarin {
namespace {

void BM_KeyLargestDatabase(benchmark::State& state) {
  const auto file = RandomBytes(kLargestDatabase);
  StagedImage staged;
  const DeviceValues device;
  auto image = staged.Buffer();
  for (auto _ : state) {
    state.PauseTiming();
    std::copy(file.begin(), file.end(), image.begin());
    staged.size = kLargestDatabase;
    state.ResumeTiming();
    KeyDatabaseForDevice(staged, device);
    benchmark::DoNotOptimize(staged.checksum);
  }
  state.SetBytesProcessed(state.iterations() * kLargestDatabase);
}
BENCHMARK(BM_KeyLargestDatabase)->Unit(benchmark::kMillisecond);

void BM_DecodeLargestVoiceFile(benchmark::State& state) {
  const auto path = WriteLargestVoiceFile();
  StagedImage staged;
  const DeviceValues device;
  for (auto _ : state) {
    const VoiceStatus status = DecodeVoiceFile(staged, device, path);
    if (status != VoiceStatus::kOk) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(staged.checksum);
  }
  state.SetBytesProcessed(state.iterations() * kLargestVoiceImage);
  std::filesystem::remove(path);
}
BENCHMARK(BM_DecodeLargestVoiceFile)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tolvarin

BENCHMARK_MAIN();
