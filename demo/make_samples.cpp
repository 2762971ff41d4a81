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
#include <system_error>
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

constexpr const char* kUsage = "usage: tolvarin-make-samples DIR\n";

}  // namespace

int main(int argc, char** argv) {
  // A word that starts with a dash is an option, never a folder to create:
  // "--help" answers, anything else is refused ("--" lets a folder start with one).
  int first = 1;
  if (argc >= 2 && std::string_view(argv[1]) == "--") first = 2;
  if (first == 1 && argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    std::printf("%sWrites a sample CameraDB.sr and Wave.bin into DIR (created if need be), for\n"
                "trying the updater against the emulated device.\n",
                kUsage);
    return 0;
  }
  if (argc != first + 1 || (first == 1 && argv[1][0] == '-')) {
    if (first == 1 && argc >= 2 && argv[1][0] == '-') {
      std::fprintf(stderr, "tolvarin-make-samples: unknown option '%s'\n", argv[1]);
    }
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::filesystem::path dir = argv[first];
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) {
    std::fprintf(stderr, "tolvarin-make-samples: cannot create %s: %s\n", dir.c_str(), error.message().c_str());
    return 1;
  }
  if (!WriteFile(dir / "CameraDB.sr", SampleDatabase()) || !WriteFile(dir / "Wave.bin", SampleVoiceFile())) {
    std::fprintf(stderr, "tolvarin-make-samples: cannot write into %s\n", dir.c_str());
    return 1;
  }
  return 0;
}
