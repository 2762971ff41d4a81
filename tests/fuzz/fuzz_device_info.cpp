// Fuzzes the device-information record parser with what a read can leave in
// the frame buffer: the first two input bytes give the byte count the read
// returned (0 to 2048), the rest is what the 2048-byte buffer holds, the
// remainder of the buffer being older bytes (here 0x5A).

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "protocol/device_connection.h"
#include "protocol/frames.h"

namespace {

using namespace tolvarin;

void Require(bool condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "device info fuzz check failed: %s\n", what);
    abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const auto count = static_cast<std::int32_t>((data[0] | data[1] << 8) % (kIoBufferSize + 1));
  std::array<std::uint8_t, kIoBufferSize> window;
  window.fill(0x5A);
  std::copy_n(data + 2, std::min(size - 2, window.size()), window.begin());

  const auto record = ParseDeviceInfo(window, count);
  if (count == 0) Require(!record.has_value(), "no byte arrived: rejected");
  if (std::any_of(window.begin(), window.begin() + 4, [](std::uint8_t b) { return b == 0xFF; })) {
    Require(!record.has_value(), "a 0xFF in bytes 0..3: rejected");
  }
  if (record) {
    (void)VersionText(record->firmware);
    (void)VersionText(record->hardware);
  }
  return 0;
}
