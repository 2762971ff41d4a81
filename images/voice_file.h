// The voice data image: loading Wave.bin, deciphering its clips and staging
// them back to back in the staged image with their checksum.
//
// Wave.bin (multi-byte fields little-endian):
//
//   offset  size  field
//   0       1     type: 0x9A enciphered with kBuiltinPhrase, 0xBC with DevicePhrase,
//                 anything else is not a voice file
//   1       1     clip count, 1..255 (a file with no clips is malformed)
//   2       ...   that many clip records back to back; bytes after the last are ignored
//
// Clip record:
//
//   0       4     length L, signed 32-bit, must be 0 or more
//   4       L     clip data: byte j stored XORed with VoiceKey[j % 128]
//
// The lengths must add up to less than 0x200000, and to more than 0: the
// staged image (the clips deciphered, nothing between them) holds 1 to
// 2,097,151 bytes.
//
// VoiceKey, 128 bytes, comes from the pass phrase: the C runtime generator the
// files were made with, seeded with the phrase folded into 32 bits, fills the
// key, and the phrase is then XORed over it (MixPhrase says how, oddly).
//
// This module loads, deciphers and stages; it shows nothing. The texts for its
// outcomes are here so that every front end shows the same words: the device
// session gives them as its notices, and each front end shows them with the
// owner and caption each one has.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "images/staged_image.h"

namespace tolvarin {

inline constexpr std::string_view kVoiceFileName = "Wave.bin";
inline constexpr std::uint8_t kBuiltinPhraseVoiceType = 0x9A;
inline constexpr std::uint8_t kDevicePhraseVoiceType = 0xBC;
inline constexpr std::size_t kVoiceKeyLength = 128;
// The clip lengths must add up to less than this.
inline constexpr std::int64_t kVoiceImageLimit = 0x200000;

// How much of Wave.bin is read at most. The decoder looks at no byte past this
// offset, whatever the file holds: the type and count bytes, at most 255 length
// fields, and clip data that must add up to less than kVoiceImageLimit, because
// a clip's data is looked at only after its length has passed the limit check.
// So reading no further gives exactly the result that reading the whole file
// would, while a huge file costs no more memory than a valid one.
inline constexpr std::size_t kVoiceFileReadLimit =
    2 + 255 * 4 + static_cast<std::size_t>(kVoiceImageLimit - 1);

using VoiceKey = std::array<std::uint8_t, kVoiceKeyLength>;

namespace text {
// The texts the device's users know, blanks and spelling included.
inline constexpr std::string_view kVoiceFileNotFoundFormat =
    "Can not found %s file,please check it ...";
// kVoiceFileNotFoundFormat with kVoiceFileName filled in.
inline constexpr std::string_view kVoiceFileNotFound =
    "Can not found Wave.bin file,please check it ...";
inline constexpr std::string_view kVoiceNoMemory = "Memory not enough ";
inline constexpr std::string_view kVoiceTypeError = "WAVE.bin format error";
inline constexpr std::string_view kVoiceTypeErrorCaption = "Info";
inline constexpr std::string_view kVoiceFormatError = "File Format Error,please check it ... ";
inline constexpr std::string_view kVoiceOverLimit =
    "Wave file total size over limit,please check it ... ";
// Our own, for a name that is there but does not lead to a whole file, and
// for a device phrase that is not known.
inline constexpr std::string_view kVoiceFileNotRegular =
    "Wave.bin is not a regular file (it is a folder, a device or a pipe),please check it ...";
inline constexpr std::string_view kVoiceFileUnreadable =
    "Can not read Wave.bin file (no read permission, or a read error),please check it ...";
inline constexpr std::string_view kVoiceFileChanged =
    "Wave.bin changed while it was read (is it still being copied or downloaded?),please check it ...";
inline constexpr std::string_view kVoiceNoDevicePhrase =
    "Wave.bin needs the device's pass phrase,but the device has reported none: please open "
    "the COM port so that the device is identified first (a device that reports an empty "
    "text can not take this file)";
inline constexpr std::string_view kVoiceDeviceNotIdentified =
    "Wave.bin is keyed for the device,but the device's information did not arrive in full "
    "and in step,so its pass phrase is not known: please reconnect the device and open the "
    "COM port again";
}  // namespace text

enum class VoiceStatus {
  kOk,
  kNotFound,        // Wave.bin is not there
  kNotRegularFile,  // a folder, device or pipe stands behind the name
  kUnreadable,      // there, but cannot be opened or read
  kNoMemory,        // no memory for the file
  kNotVoiceFile,    // the type byte is neither 0x9A nor 0xBC, or the file is empty
  kNoDevicePhrase,  // a 0xBC file, but the device has reported no text to key it with
  kFormatError,     // a count, length or clip runs past the end, a length is negative, or no clip data
  kOverLimit,       // the clip lengths reach kVoiceImageLimit
  kDeviceNotIdentified,  // a 0xBC file, but no readout that went in step gave the phrase
  kChanged,              // Wave.bin kept changing while it was read
};
// The text the user is shown for `status`; empty for kOk.
std::string_view ToString(VoiceStatus status);

// Reads Wave.bin (its first kVoiceFileReadLimit bytes) into the image's
// voice_file (empty after a failed load). Clears the image's checksum first,
// whatever happens. Relative names are looked for in the current directory.
VoiceStatus LoadVoiceFile(StagedImage& image, const std::filesystem::path& path = kVoiceFileName);

// Loads the file and stages the deciphered clips, with the device's phrase for
// a device-keyed file: on kOk the image's buffer, size and checksum hold the
// voice image. On any failure nothing is staged: size and checksum are 0 (the
// clips deciphered before a bad record stay in the buffer, past the size).
VoiceStatus DecodeVoiceFile(StagedImage& image, const DeviceValues& device,
                            const std::filesystem::path& path = kVoiceFileName);
// DecodeVoiceFile for a file LoadVoiceFile has read into the image already.
VoiceStatus DecipherVoiceFile(StagedImage& image, const DeviceValues& device);
// Checks a file LoadVoiceFile has read, before any device is known: its type
// byte, and its clips, deciphered with the updater's own phrase. The clip
// lengths are not enciphered, so a file whose clips do not fit is refused
// whatever its key, and the image's size is the one the device will be sent.
// A file keyed with the updater's phrase is then staged for good; a
// device-keyed one holds clips that DecipherVoiceFile must decipher again,
// with the device's phrase.
VoiceStatus CheckVoiceFile(StagedImage& image);
// Whether the file LoadVoiceFile has read is keyed with the device's phrase (type 0xBC).
bool VoiceFileNeedsDevicePhrase(const StagedImage& image);

// --- The key and the clips, as pure functions on spans. ---

// The generator the voice files were made with, which every implementation
// must reproduce exactly: state = state * 214013 + 2531011 (mod 2^32), output
// bits 16..30 of the new state.
class VoiceKeyGenerator {
 public:
  explicit VoiceKeyGenerator(std::uint32_t seed) : state_(seed) {}
  std::uint16_t Next() {
    state_ = state_ * 214013u + 2531011u;
    return static_cast<std::uint16_t>((state_ >> 16) & 0x7FFF);
  }

 private:
  std::uint32_t state_;
};

// Four bytes r0..r3, each the XOR of every fourth byte of `text` (r[i % 4] ^= text[i]),
// as the 32-bit value with r0 lowest. 0 for an empty text.
std::uint32_t FoldSeed(std::span<const std::uint8_t> text);
// Seeds the generator with `seed` and stores the low 8 bits of one output in
// each byte of `buffer`, in order.
void FillRandom(std::uint32_t seed, std::span<std::uint8_t> buffer);
// XORs the phrase over the key. `phrase` holds its n characters, without the
// terminating zero. Key byte 0 takes phrase position 0; key byte i >= 1 takes
// position ((i - 1) % n) + 1, where position n is the terminating zero (no
// change): position 0 is used once only. An empty phrase leaves the key as it is.
void MixPhrase(std::span<std::uint8_t> key, std::span<const std::uint8_t> phrase);
// data[j] ^= key[j % key.size()], the key position starting at 0 on every call.
// Nothing happens when either is empty.
void XorCycle(std::span<const std::uint8_t> key, std::span<std::uint8_t> data);
// VoiceKey for a pass phrase of at least one character (without its zero):
// FillRandom with FoldSeed of the phrase, then MixPhrase.
VoiceKey DeriveVoiceKey(std::span<const std::uint8_t> phrase);

struct UnpackResult {
  VoiceStatus status = VoiceStatus::kOk;
  std::int32_t size = 0;      // bytes written to the image (before a failure: so far)
  std::uint8_t checksum = 0;  // XOR of those bytes
};
// Deciphers the clip records in `records` (the file from its count byte on)
// into `image` from offset 0, back to back. Checks, record by record: 4 bytes
// left for the length, length not negative, the running sum of the lengths
// (this clip's included) below kVoiceImageLimit, L bytes left for the clip.
// The sum is checked before the clip's data, so a length that reaches the
// limit is kOverLimit even when the file also ends too soon. A clip that is in
// `records` but would not fit in `image` is kOverLimit too; so `image` needs
// no more bytes than `records` holds. Records that stage nothing at all (a
// count of 0, or only empty clips) are kFormatError: a voice image is never empty.
UnpackResult UnpackVoiceEntries(std::span<const std::uint8_t> key,
                                std::span<const std::uint8_t> records,
                                std::span<std::uint8_t> image);

}  // namespace tolvarin
