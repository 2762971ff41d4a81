// The staged image: the bytes that the next upload sends, and the values the
// device reported in its last accepted information record, from which the
// camera database is keyed and the voice files' device phrase is taken.
//
// Both are module-level state that lives as long as the program, as the device
// logic has always been written: loaders fill the image, the keying rewrites it
// in place, the upload sends it; the connection's readout replaces the device
// values. Nothing here reads files or talks to the device.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tolvarin {

inline constexpr std::size_t kImageBufferSize = 0x400000;  // 4 MiB
inline constexpr std::size_t kDeviceTextLength = 32;

// The updater's own pass phrase, "mango!mango!mango": the key of voice files of
// type 0x9A, and the source of the phrase keying of the camera database.
inline constexpr std::array<std::uint8_t, 17> kBuiltinPhrase{
    'm', 'a', 'n', 'g', 'o', '!', 'm', 'a', 'n', 'g', 'o', '!', 'm', 'a', 'n', 'g', 'o'};

// The image to be uploaded, from offset 0.
std::span<std::uint8_t, kImageBufferSize> ImageBuffer();
// Number of bytes staged in ImageBuffer.
std::int32_t& ImageSize();
// 8-bit XOR of the staged bytes as they are sent.
std::uint8_t& ImageChecksum();
// The staged bytes: the first ImageSize() bytes of ImageBuffer (none when ImageSize() <= 0).
std::span<std::uint8_t> StagedBytes();

// Serial number of the last accepted device-information record (0 at start).
std::uint32_t& DeviceSerial();
// The 32 device-text bytes of that record as they came, zero bytes included
// (all zero at start, which reads as the empty text).
std::array<std::uint8_t, kDeviceTextLength>& DeviceText();
// DeviceText up to its first zero byte, at most 32 characters, zero-terminated.
std::array<std::uint8_t, kDeviceTextLength + 1>& DevicePhrase();

// Whether the three device values above came from a readout that went in step
// with the device: the whole record arrived in its read, and the device's
// completion reply came next, whole at the start of a read of its own. A
// record cut short, or shifted by a stray byte, puts that reply out of step,
// and its bytes are not the device's serial number and text: keying a
// database or deciphering a voice file with them writes an image the device
// cannot use, which it would still confirm, since the checksum covers the
// bytes as sent.
bool& DeviceValuesTrusted();
// Forgets the device values (serial 0, empty text and phrase, not trusted), as
// every new identification of a device does first, so that nothing carries
// over from one device or one attempt to the next.
void ForgetDeviceValues();

void ResetStagedImageForTesting();

}  // namespace tolvarin
