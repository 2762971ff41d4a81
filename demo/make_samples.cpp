// tolvarin-make-samples DIR: writes a CameraDB.sr and a Wave.bin into DIR, so
// that the updater can be tried against the emulated device without the
// vendor's files. The database is filler bytes around a header whose selector
// asks for text keying; the voice file holds a few short tones, enciphered
// with the built-in phrase's key exactly as the device's files are.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <vector>

#include "images/camera_database.h"
#include "images/staged_image.h"
#include "images/voice_file.h"

namespace {

constexpr std::size_t kDatabaseSize = 64 * 1024 + 5;  // a short trailing block, as real files have
constexpr std::uint8_t kTextKeyingSelector = 0x17;
constexpr int kClipCount = 12;
constexpr int kClipLength = 3000;  // 8-bit samples

bool WriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

std::vector<std::uint8_t> SampleDatabase() {
  std::vector<std::uint8_t> image(kDatabaseSize);
  std::uint32_t state = 12345;
  for (auto& byte : image) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<std::uint8_t>(state >> 16);
  }
  constexpr std::string_view kHeader = "CAMDB";
  std::copy(kHeader.begin(), kHeader.end(), image.begin());
  image[14] = kTextKeyingSelector;
  return image;
}

std::vector<std::uint8_t> SampleVoiceFile() {
  const auto key = tolvarin::DeriveVoiceKey(tolvarin::kBuiltinPhrase);
  std::vector<std::uint8_t> file{tolvarin::kBuiltinPhraseVoiceType, static_cast<std::uint8_t>(kClipCount)};
  for (int clip = 0; clip < kClipCount; ++clip) {
    std::vector<std::uint8_t> samples(kClipLength);
    const double pitch = 0.05 + 0.01 * clip;
    for (int i = 0; i < kClipLength; ++i) samples[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(128 + 100 * std::sin(pitch * i));
    tolvarin::XorCycle(key, samples);  // the cipher is its own inverse
    for (int shift = 0; shift < 32; shift += 8) file.push_back(static_cast<std::uint8_t>(kClipLength >> shift));
    file.insert(file.end(), samples.begin(), samples.end());
  }
  return file;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tolvarin-make-samples DIR\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  if (!WriteFile(dir / "CameraDB.sr", SampleDatabase()) || !WriteFile(dir / "Wave.bin", SampleVoiceFile())) {
    std::fprintf(stderr, "tolvarin-make-samples: cannot write into %s\n", dir.c_str());
    return 1;
  }
  return 0;
}
