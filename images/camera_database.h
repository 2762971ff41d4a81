// The camera database image: loading CameraDB.sr into the staged image, and keying
// the staged image for the connected device just before it is uploaded.
//
// The database is opaque to the updater. The keying sees it as 16-byte blocks:
//
//   offset      size          meaning
//   0           10            header bytes 0..9, left as they are
//   10          6             header bytes 10..15, each XORed with 0xAB
//   14          1             (one of those six) keying selector, read before any change:
//                               0x00 serial keying, 0x17 text keying, else phrase keying
//   16          16 * (N - 1)  body blocks 1..N-1 (N = size / 16), each keyed by itself
//   16 * N      size % 16     trailing bytes, left as they are
//
// Every body block is keyed with one 16-byte pattern K chosen by the selector:
// byte 0 becomes o[0] ^ K[0], byte j (1..15) becomes o[j] ^ o[j - 1] ^ K[j],
// where o is the block as it was before keying. K is built from the device's
// serial number, from its text or from the built-in phrase, as the selector says.
//
// This module loads and keys; it shows nothing. The texts for its outcomes are
// here so that every front end shows the same words: the device session gives
// them as its notices when a database cannot be staged.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "images/staged_image.h"

namespace tolvarin {

inline constexpr std::string_view kCameraDatabaseFileName = "CameraDB.sr";
// A database image must be smaller than this (1,900,544 bytes).
inline constexpr std::int32_t kCameraDatabaseSizeLimit = 0x1D0000;

namespace text {
// The texts the device's users know, blanks and spelling included.
inline constexpr std::string_view kCameraDatabaseNotFound =
    "Can not found CameraDB.sr file,please check it ... ";
inline constexpr std::string_view kCameraDatabaseNoMemory = "Memory not enough 0";
inline constexpr std::string_view kCameraDatabaseOverLimit =
    "Camera DataBase file size over limit,please check it ... ";
// Our own, for a name that is there but does not lead to a whole database.
inline constexpr std::string_view kCameraDatabaseNotRegular =
    "CameraDB.sr is not a regular file (it is a folder, a device or a pipe),please check it ... ";
inline constexpr std::string_view kCameraDatabaseUnreadable =
    "Can not read CameraDB.sr file (no read permission, or a read error),please check it ... ";
inline constexpr std::string_view kCameraDatabaseEmpty =
    "CameraDB.sr is empty (0 bytes: a copy or download cut short?),please check it ... ";
inline constexpr std::string_view kCameraDatabaseChanged =
    "CameraDB.sr changed while it was read (is it still being copied or downloaded?),please check it ... ";
}  // namespace text

enum class DatabaseLoadStatus {
  kLoaded,
  kNotFound,
  kNotRegularFile,
  kUnreadable,
  kNoMemory,
  kOverLimit,
  kEmpty,    // a file of 0 bytes
  kChanged,  // the file kept changing while it was read
};
// The text the user is shown for `status`; empty for kLoaded.
std::string_view ToString(DatabaseLoadStatus status);

// Reads the file whole into the image's buffer from offset 0 and sets its
// size; the buffer then holds at least its first 16-byte block. On failure
// nothing is placed in the buffer and the size is 0. A file of
// kCameraDatabaseSizeLimit bytes or more is refused before any of it is read,
// an empty one after. Relative names are looked for in the current directory.
DatabaseLoadStatus LoadCameraDatabase(StagedImage& image,
                                      const std::filesystem::path& path = kCameraDatabaseFileName);

// --- The keying, as pure functions on spans. ---

inline constexpr std::size_t kKeyBlockSize = 16;
inline constexpr std::size_t kSelectorOffset = 14;
inline constexpr std::size_t kMaskedHeaderFirst = 10;  // bytes 10..15 are masked
inline constexpr std::uint8_t kHeaderMask = 0xAB;
inline constexpr std::uint8_t kSerialKeyingSelector = 0x00;
inline constexpr std::uint8_t kTextKeyingSelector = 0x17;
// The device text counts up to its first zero byte, and at most this far.
inline constexpr std::size_t kKeyedTextLength = 32;

using KeyPattern = std::array<std::uint8_t, kKeyBlockSize>;

enum class DatabaseKeying { kSerial, kText, kPhrase };
DatabaseKeying KeyingForSelector(std::uint8_t selector);
// Whether a keying takes the device's serial number or text (rather than the
// built-in phrase), which must then come from a readout that went in step.
bool KeyingNeedsDeviceValues(DatabaseKeying keying);

// T: the XOR of the text's bytes up to its first zero byte, at most the first 32.
std::uint8_t DeviceTextXor(std::span<const std::uint8_t> text);

// The pattern K for a keying; `serial` is used by serial keying, `text_xor` (T)
// by text keying, kBuiltinPhrase by phrase keying.
KeyPattern BuildKeyPattern(DatabaseKeying keying, std::uint32_t serial, std::uint8_t text_xor);

// XORs those of bytes 10..15 that lie within `image` with 0xAB.
void MaskHeader(std::span<std::uint8_t> image);
// Keys one block in place.
void KeyBlock(std::span<std::uint8_t, kKeyBlockSize> block, const KeyPattern& key);
// Keys blocks 1..N-1 of `image` (N = size / 16) in place; block 0 and the
// trailing bytes are left alone.
void KeyBodyBlocks(std::span<std::uint8_t> image, const KeyPattern& key);
// 8-bit XOR of the bytes; 0 for none.
std::uint8_t XorChecksum(std::span<const std::uint8_t> bytes);

// The whole keying of a loaded image held in exactly `image`, for a device with
// `serial` and `device_text`; returns the checksum of the keyed image.
std::uint8_t KeyDatabaseImage(std::span<std::uint8_t> image, std::uint32_t serial,
                              std::span<const std::uint8_t> device_text);

// Keys the staged image in place (KeyDatabaseImage) for the device's serial
// number and text and sets its checksum. Runs exactly once for each load.
void KeyDatabaseForDevice(StagedImage& image, const DeviceValues& device);
// Whether the staged, not yet keyed, database's selector asks for the device's values.
bool StagedDatabaseNeedsDeviceValues(StagedImage& image);

}  // namespace tolvarin
