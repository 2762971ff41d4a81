#include "images/staged_image.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace tolvarin {
namespace {

struct State {
  // Allocated once by GetState() and kept for the life of the program; an
  // empty default keeps `State{}` cheap, so the reset below does not build a
  // second 4 MiB buffer.
  std::vector<std::uint8_t> image_buffer;
  std::int32_t image_size = 0;
  std::uint8_t image_checksum = 0;
  std::uint32_t device_serial = 0;
  std::array<std::uint8_t, kDeviceTextLength> device_text{};
  std::array<std::uint8_t, kDeviceTextLength + 1> device_phrase{};
  bool device_values_trusted = false;
};

State& GetState() {
  static State state = [] {
    State initial;
    initial.image_buffer.assign(kImageBufferSize, 0);
    return initial;
  }();
  return state;
}

}  // namespace

std::span<std::uint8_t, kImageBufferSize> ImageBuffer() {
  return std::span<std::uint8_t, kImageBufferSize>(GetState().image_buffer.data(),
                                                   kImageBufferSize);
}

std::int32_t& ImageSize() { return GetState().image_size; }

std::uint8_t& ImageChecksum() { return GetState().image_checksum; }

std::span<std::uint8_t> StagedBytes() {
  const std::int32_t size = GetState().image_size;
  if (size <= 0) return {};
  const auto count = std::min(static_cast<std::size_t>(size), kImageBufferSize);
  return ImageBuffer().first(count);
}

std::uint32_t& DeviceSerial() { return GetState().device_serial; }

std::array<std::uint8_t, kDeviceTextLength>& DeviceText() { return GetState().device_text; }

std::array<std::uint8_t, kDeviceTextLength + 1>& DevicePhrase() { return GetState().device_phrase; }

bool& DeviceValuesTrusted() { return GetState().device_values_trusted; }

void ForgetDeviceValues() {
  State& state = GetState();
  state.device_serial = 0;
  state.device_text.fill(0);
  state.device_phrase.fill(0);
  state.device_values_trusted = false;
}

void ResetStagedImageForTesting() {
  State& state = GetState();
  std::vector<std::uint8_t> buffer = std::move(state.image_buffer);
  std::ranges::fill(buffer, std::uint8_t{0});
  state = State{};
  state.image_buffer = std::move(buffer);
}

}  // namespace tolvarin
