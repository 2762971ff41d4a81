// How an emulated device behaves: the contents of its replies, its timing, and
// the faults it can be told to show.
//
// Defaults describe a healthy device that answers at once. Every field can be
// changed between connections; a connection keeps the settings it started with
// (EmulatedDevice::SetConfig). The record layout lives in DeviceInfoRecord().
#pragma once

#include <array>
#include <csignal>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvarin::emulator {

// A version byte as the device packs it: major in bits 7..3, minor in bits 2..0.
constexpr std::uint8_t PackVersion(int major, int minor) {
  return static_cast<std::uint8_t>(((major & 0x1F) << 3) | (minor & 0x07));
}

// `text` in a field of N bytes: cut at N, padded with zero bytes.
template <std::size_t N>
constexpr std::array<std::uint8_t, N> FixedText(std::string_view text) {
  std::array<std::uint8_t, N> field{};
  for (std::size_t i = 0; i < N && i < text.size(); ++i) field[i] = static_cast<std::uint8_t>(text[i]);
  return field;
}

// What follows a completed image upload, ahead of DoneReply.
enum class ChecksumVerdict {
  kComputed,    // ChecksumOkReply or ChecksumErrorReply, from the XOR of the bytes received
  kForceError,  // ChecksumErrorReply whatever arrived
  kNone,        // no checksum reply at all
};

struct DeviceConfig {
  // --- Greeting, sent as one write when the port is opened.
  bool send_banner = true;
  // Bytes sent ahead of IdentBanner in the same write (a stray byte, a zero byte).
  std::vector<std::uint8_t> before_banner;
  // Sent in place of IdentBanner (another maker's greeting, a garbled one).
  std::optional<std::string> banner_text;
  std::chrono::milliseconds banner_delay{0};

  // --- Behaviour as a whole.
  // Answers nothing at all, greeting included; still takes in what it is sent.
  bool silent = false;
  // The UpdateModeCode of a connection, counted from 1, that is answered first;
  // earlier ones get no answer. Nothing: the device never enters update mode.
  std::optional<int> handshake_from_attempt = 1;
  // Sent in place of HandshakeReply to every answered UpdateModeCode: garbage,
  // or the reply cut short. The device enters update mode all the same.
  std::optional<std::vector<std::uint8_t>> handshake_reply;
  // Delay before every reply (not before the greeting or the noise).
  std::chrono::milliseconds reply_latency{0};
  // Wire speed the device takes bytes in at: at most baud_rate / 10 bytes a
  // second, so a fast writer fills the pseudo-terminal and blocks. 0: no limit.
  std::int32_t baud_rate = 0;

  // --- DeviceInfo record and DatabaseVersionReply.
  std::uint8_t status_byte0 = 0x00;
  std::uint8_t firmware_version = PackVersion(1, 2);
  std::uint8_t hardware_version = PackVersion(2, 1);
  std::uint8_t status_byte3 = 0x00;
  std::uint32_t serial_number = 20240117;
  std::array<std::uint8_t, 32> device_text = FixedText<32>("TOLVARIN DEMO UNIT");
  std::array<std::uint8_t, 32> further_data{};
  std::array<std::uint8_t, 16> database_version = FixedText<16>("DB 2024.01");
  // Only the first record_length bytes of the 72-byte record are sent.
  std::optional<std::size_t> record_length;
  // Sent right behind the record, in the same write, ahead of DatabaseVersionReply.
  std::vector<std::uint8_t> record_noise;
  bool done_after_readout = true;

  // --- Image upload.
  ChecksumVerdict checksum_verdict = ChecksumVerdict::kComputed;
  bool done_after_upload = true;
  // After this many image bytes the device vanishes: its pseudo-terminal is
  // closed and its port entry removed, as when the cable is pulled.
  std::optional<std::int64_t> hang_up_after_image_bytes;
  // After this many image bytes the device stops taking bytes in, so the
  // updater's writes stall once the pseudo-terminal is full.
  std::optional<std::int64_t> stop_reading_after_image_bytes;
  // Sent unasked once this many image bytes have arrived (0: right after the
  // upload command).
  std::vector<std::uint8_t> upload_noise;
  std::int64_t upload_noise_after_bytes = 0;

  // --- Voice test.
  std::chrono::milliseconds voice_play_time{50};
  bool done_after_voice_test = true;

  // --- Interference from outside the device.
  // Once this many image bytes of an upload have arrived, every other process
  // that has the port open (the updater) is sent `signal_to_port_users`, as a
  // service manager (SIGTERM), a dropped SSH session (SIGHUP) or the user
  // (SIGINT) would in the middle of an upload.
  std::optional<std::int64_t> signal_after_image_bytes;
  int signal_to_port_users = SIGTERM;

  // --- Replies out of step, and a device that takes its bytes in a trickle.
  // Bytes sent right ahead of the record, in the same write: every field of
  // the record, and every reply after it, is shifted by their number.
  std::vector<std::uint8_t> before_record;
  // The record goes out in two writes, the second from this byte on, after
  // split_pause: longer than a read's timeout, so a read takes the first part alone.
  std::optional<std::size_t> record_split_at;
  // Bytes sent right ahead of the checksum reply after an upload.
  std::vector<std::uint8_t> before_verdict;
  // Bytes sent right behind the DoneReply that ends an upload (a second
  // verdict, say), for the readout that follows to read.
  std::vector<std::uint8_t> after_upload_done;
  // The checksum reply goes out in two writes, the second from this byte on, after split_pause.
  std::optional<std::size_t> verdict_split_at;
  // The pause inside a split record or verdict, and before the DoneReply that
  // follows a split or shifted verdict (which then starts a read of its own).
  std::chrono::milliseconds split_pause{150};
  // After this many image bytes the device takes in trickle_bytes every
  // trickle_interval: often enough that the updater's writes never go 2 s
  // without progress, slowly enough that a large image would take hours.
  // (A pseudo-terminal lets its writer on only once some hundreds of bytes
  // have been read, so a trickle that the writer notices there takes a few
  // KiB at a time.)
  std::optional<std::int64_t> trickle_after_image_bytes;
  std::chrono::milliseconds trickle_interval{1500};
  std::size_t trickle_bytes = 1;

  // --- Another unit in its place.
  // Every open after the first swap_after_opens opens is answered by another
  // unit, whose serial number and text are these: a unit swapped in while the
  // updater's window stayed open, or between a command's identification and
  // its upload.
  std::optional<int> swap_after_opens;
  std::uint32_t swapped_serial = 0;
  std::array<std::uint8_t, 32> swapped_text{};
};

// The largest image the device takes: its whole image memory.
inline constexpr std::int64_t kMaxImageSize = 0x400000;

inline constexpr std::size_t kDeviceInfoSize = 72;

// The 72-byte DeviceInfo record:
//   0  status byte          1  firmware version     2  hardware version
//   3  status byte          4  serial number, 4 bytes little-endian
//   8  device text, 32 bytes (zero-padded)          40 further device data, 32 bytes
std::array<std::uint8_t, kDeviceInfoSize> DeviceInfoRecord(const DeviceConfig& config);

}  // namespace tolvarin::emulator
