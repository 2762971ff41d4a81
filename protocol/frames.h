// The device's wire format: every frame the updater sends and every reply it
// recognises, byte for byte.
//
// The conversation is half-duplex and driven by the updater. There is no framing
// layer: no start byte, no length, no per-frame checksum, no acknowledgement of
// single pages. A command is a stored text sent with its terminating zero, or a
// 7-byte command (two opcode bytes, five parameter bytes). Multi-byte numbers are
// little-endian.
//
//   UpdateModeCode          18  "K'T Unit Activate" + 0x00
//   DeviceInfoCommand        7  5B B0 00 00 00 00 00
//   DatabaseUploadCommand    7  57 AC size(4, LE) checksum
//   VoiceUploadCommand       7  55 AA size(4, LE) checksum
//   VoiceTestCommand         7  79 57 00 00 00 00 00
//   ImagePage               64  raw image bytes (the last page 1..64)
//   ExitCommand             11  "JE EB-Hzwz" + 0x00
//
// Replies are recognised by comparing the first bytes of the session's frame
// buffer with the stored text, its zero included, always from the first byte of
// one read:
//
//   IdentBanner         "Corvanthel Tech. Co.\r\n" (22), unasked, when the port opens;
//                       searched anywhere before the first zero of a 23-byte read
//   HandshakeReply      "KT GPS+BT" + 0x00 (10)
//   DeviceInfo          72-byte record (device_connection.h)
//   DatabaseVersionReply 16 bytes of text, ended by a zero or the end
//   DoneReply           "KT Update Over" + 0x00 (15)
//   ChecksumOkReply     "Checksum    OK" + 0x00 (15, four blanks)
//   ChecksumErrorReply  "Checksum Error" + 0x00 (15)
//
// The frame buffer (2048 bytes, one per session, device_session.h) holds every
// frame as it is built and every reply as it is read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace tolvarin {

namespace detail {
// A text with its terminating zero, as bytes.
template <std::size_t N>
constexpr std::array<std::uint8_t, N> TextFrame(const char (&text)[N]) {
  std::array<std::uint8_t, N> bytes{};
  for (std::size_t i = 0; i < N; ++i) bytes[i] = static_cast<std::uint8_t>(text[i]);
  return bytes;
}
}  // namespace detail

inline constexpr auto kUpdateModeCode = detail::TextFrame("K'T Unit Activate");
inline constexpr auto kExitCommand = detail::TextFrame("JE EB-Hzwz");
inline constexpr std::array<std::uint8_t, 7> kDeviceInfoCommand{0x5B, 0xB0, 0, 0, 0, 0, 0};
inline constexpr std::array<std::uint8_t, 7> kVoiceTestCommand{0x79, 0x57, 0, 0, 0, 0, 0};
inline constexpr std::array<std::uint8_t, 2> kDatabaseUploadOpcode{0x57, 0xAC};
inline constexpr std::array<std::uint8_t, 2> kVoiceUploadOpcode{0x55, 0xAA};

inline constexpr auto kHandshakeReply = detail::TextFrame("KT GPS+BT");
inline constexpr auto kDoneReply = detail::TextFrame("KT Update Over");
inline constexpr auto kChecksumOkReply = detail::TextFrame("Checksum    OK");
inline constexpr auto kChecksumErrorReply = detail::TextFrame("Checksum Error");
inline constexpr std::string_view kIdentBanner = "Corvanthel Tech. Co.\r\n";

static_assert(kUpdateModeCode.size() == 18);
static_assert(kExitCommand.size() == 11);
static_assert(kHandshakeReply.size() == 10);
static_assert(kDoneReply.size() == 15 && kChecksumOkReply.size() == 15 &&
              kChecksumErrorReply.size() == 15);
static_assert(kIdentBanner.size() == 22);

inline constexpr std::size_t kIoBufferSize = 2048;
inline constexpr std::int32_t kPageSize = 64;
inline constexpr std::int32_t kBannerReadLength = 23;  // also the drain after opening
inline constexpr std::int32_t kDeviceInfoLength = 72;
inline constexpr std::int32_t kDatabaseVersionLength = 16;
inline constexpr std::int32_t kReplyLength = 15;  // DoneReply and the checksum replies

enum class ImageKind : std::uint8_t { kCameraDatabase = 0, kVoiceData = 1 };

// The upload command for an image of `size` bytes whose XOR is `checksum`.
constexpr std::array<std::uint8_t, 7> BuildUploadCommand(ImageKind kind, std::int32_t size,
                                                         std::uint8_t checksum) {
  const auto& opcode =
      kind == ImageKind::kCameraDatabase ? kDatabaseUploadOpcode : kVoiceUploadOpcode;
  const auto bits = static_cast<std::uint32_t>(size);
  return {opcode[0],
          opcode[1],
          static_cast<std::uint8_t>(bits),
          static_cast<std::uint8_t>(bits >> 8),
          static_cast<std::uint8_t>(bits >> 16),
          static_cast<std::uint8_t>(bits >> 24),
          checksum};
}

// Whether `received` (one read's bytes) holds IdentBanner ahead of its first zero byte.
bool ContainsIdentBanner(std::span<const std::uint8_t> received);

// Looks for a reply anywhere in the bytes of a run of reads, across the
// reads' boundaries and behind any other bytes: where the device's own rule
// (the reply at the start of one read) can miss a reply that a USB packet
// boundary or a read's deadline cut in two, or that a stray byte shifted.
class ReplySearch {
 public:
  explicit ReplySearch(std::span<const std::uint8_t> reply) : reply_(reply) {}
  // Takes the bytes one read delivered; true once the reply has been seen whole.
  bool Feed(std::span<const std::uint8_t> bytes);
  bool Found() const { return found_; }

 private:
  std::span<const std::uint8_t> reply_;
  std::vector<std::uint8_t> tail_;  // the last bytes seen, fewer than the reply's length
  bool found_ = false;
};

}  // namespace tolvarin
