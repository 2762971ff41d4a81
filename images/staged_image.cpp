/*
 * Grows the staged image's buffer on demand and keeps the device values, turning the device text
 * into a zero-terminated phrase.
 */
#include "images/staged_image.h"

#include <algorithm>

namespace tolvarin {

std::span<std::uint8_t> StagedImage::Room(std::size_t count) {
  count = std::min(count, kImageBufferSize);
  if (buffer.size() < count) {
    buffer.reserve(count);  // exactly what is asked for, not the vector's usual doubling
    // resize zero-fills only the added bytes; bytes already there keep what the last load left.
    buffer.resize(count);
  }
  return std::span(buffer).first(count);
}

std::span<std::uint8_t> StagedImage::Bytes() {
  if (size <= 0) return {};
  return Room(static_cast<std::size_t>(size));
}

void DeviceValues::Keep(std::uint32_t serial_number, std::span<const std::uint8_t, kDeviceTextLength> device_text) {
  serial = serial_number;
  std::ranges::copy(device_text, text.begin());
  // Cleared first so a shorter text leaves no bytes of the previous phrase; the 33rd byte stays
  // zero, so Phrase always finds an end.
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
