// staging_once database|voice: stages the largest input once, for counting
// instructions under callgrind (--toggle-collect on the staging function).
#include <cstdio>
#include <cstring>

#include "bench/staging_inputs.h"
#include "images/camera_database.h"
#include "images/staged_image.h"
#include "images/voice_file.h"

int main(int argc, char** argv) {
  using namespace tolvarin;
  StagedImage staged;
  const DeviceValues device;
  // The database is keyed in place, so the random bytes are copied into the staged buffer and its
  // size is set before the call.
  if (argc == 2 && std::strcmp(argv[1], "database") == 0) {
    const auto file = RandomBytes(kLargestDatabase);
    std::copy(file.begin(), file.end(), staged.Buffer().begin());
    staged.size = kLargestDatabase;
    KeyDatabaseForDevice(staged, device);
    // The byte count is printed once staging returns, whatever the keying did.
    std::printf("%d\n", kLargestDatabase);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "voice") == 0) {
    const auto path = WriteLargestVoiceFile();
    const bool ok = DecodeVoiceFile(staged, device, path) == VoiceStatus::kOk;
    // The temporary file is removed before the result is reported, so a failed decode leaves
    // nothing behind.
    std::filesystem::remove(path);
    std::printf("%d\n", kLargestVoiceImage);
    return ok ? 0 : 1;
  }
  // Reached with no argument, more than one, or an unknown word.
  std::fprintf(stderr, "usage: staging_once database|voice\n");
  return 2;
}
