#include "images/staged_image.h"

#include <algorithm>

namespace tolvarin {

std::span<std::uint8_t> StagedImage::Bytes() {
  if (size <= 0) return {};
  const auto count = std::min(static_cast<std::size_t>(size), kImageBufferSize);
  return Buffer().first(count);
}

void DeviceValues::Keep(std::uint32_t serial_number, std::span<const std::uint8_t, kDeviceTextLength> device_text) {
  serial = serial_number;
  std::ranges::copy(device_text, text.begin());
  phrase.fill(0);
  const auto end = std::ranges::find(device_text, std::uint8_t{0});
  std::copy(device_text.begin(), end, phrase.begin());
  trusted = true;
}

std::span<const std::uint8_t> DeviceValues::Phrase() const {
  const auto end = std::ranges::find(phrase, std::uint8_t{0});
  return std::span<const std::uint8_t>(phrase.data(), static_cast<std::size_t>(end - phrase.begin()));
}

}  // namespace tolvarin
