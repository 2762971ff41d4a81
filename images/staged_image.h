// The staged image: the bytes that the next upload sends, and the device values
// from which the camera database is keyed and the voice files' device phrase is
// taken.
//
// A device session owns one of each: loaders fill the image, the keying
// rewrites it in place, the upload sends it; the connection's readout replaces
// the device values. Nothing here reads files or talks to the device.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <system_error>
#include <vector>

namespace tolvarin {

inline constexpr std::size_t kImageBufferSize = 0x400000;  // 4 MiB
inline constexpr std::size_t kDeviceTextLength = 32;

// The updater's own pass phrase, "mango!mango!mango": the key of voice files of
// type 0x9A, and the source of the phrase keying of the camera database.
inline constexpr std::array<std::uint8_t, 17> kBuiltinPhrase{
    'm', 'a', 'n', 'g', 'o', '!', 'm', 'a', 'n', 'g', 'o', '!', 'm', 'a', 'n', 'g', 'o'};

// The image the next upload sends, with what the loaders leave beside it.
//
// The buffer holds as much as has been staged in it: nothing until a loader
// stages an image, then enough for the largest image staged so far. It never
// shrinks, and what a load does not overwrite stays as the last load left it;
// past its end every byte reads as zero. So each byte reads the same as it
// would in a buffer of kImageBufferSize bytes zero-filled at the start, while a
// session that stages nothing holds no memory for it.
struct StagedImage {
  // The first `count` bytes (at most kImageBufferSize), the buffer grown to
  // hold them: bytes it did not hold are zero. Throws std::bad_alloc when no
  // memory can be had for them, leaving the buffer as it was.
  std::span<std::uint8_t> Room(std::size_t count);
  // The whole kImageBufferSize bytes, for tests and tools that write an image
  // in by hand; obtains all of the memory.
  std::span<std::uint8_t, kImageBufferSize> Buffer() {
    return std::span<std::uint8_t, kImageBufferSize>(Room(kImageBufferSize).data(), kImageBufferSize);
  }
  // The staged bytes: the first `size` bytes of the buffer (none when size <= 0).
  std::span<std::uint8_t> Bytes();

  std::vector<std::uint8_t> buffer;  // at most kImageBufferSize bytes
  std::int32_t size = 0;             // number of bytes staged
  std::uint8_t checksum = 0;         // 8-bit XOR of the staged bytes as they are sent
  // The voice file as read, kept until the next load replaces it.
  std::vector<std::uint8_t> voice_file;
  // Why the last file could not be read: the call that failed and what it
  // said ("" and empty when the file was read, or failed for a reason of its own).
  const char* failed_call = "";
  std::error_code error{};
};

// The values the device reported in its last information record that went in
// step, from which the camera database is keyed and the voice files' device
// phrase is taken.
struct DeviceValues {
  // Serial number of the record (0 at start).
  std::uint32_t serial = 0;
  // The 32 device-text bytes of that record as they came, zero bytes included
  // (all zero at start, which reads as the empty text).
  std::array<std::uint8_t, kDeviceTextLength> text{};
  // `text` up to its first zero byte, at most 32 characters, zero-terminated.
  std::array<std::uint8_t, kDeviceTextLength + 1> phrase{};
  // Whether the values came from a readout that went in step with the device:
  // the whole record arrived in its read, and the device's completion reply
  // came next, whole at the start of a read of its own. A record cut short, or
  // shifted by a stray byte, puts that reply out of step, and its bytes are not
  // the device's serial number and text: keying a database or deciphering a
  // voice file with them writes an image the device cannot use, which it would
  // still confirm, since the checksum covers the bytes as sent.
  bool trusted = false;

  // Takes a record's serial number and text, and trusts them.
  void Keep(std::uint32_t serial_number, std::span<const std::uint8_t, kDeviceTextLength> device_text);
  // Forgets the values (serial 0, empty text and phrase, not trusted), as every
  // new identification of a device does first, so that nothing carries over
  // from one device or one attempt to the next.
  void Forget() { *this = DeviceValues{}; }
  // The phrase up to its first zero byte.
  std::span<const std::uint8_t> Phrase() const;
};

}  // namespace tolvarin
