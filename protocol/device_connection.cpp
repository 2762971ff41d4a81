#include "protocol/device_connection.h"

#include <algorithm>

#include "images/little_endian.h"
#include "images/staged_image.h"
#include "link/clock.h"
#include "link/serial_link.h"
#include "protocol/frames.h"
#include "protocol/messages.h"
#include "protocol/window_access.h"

namespace tolvarin {
namespace {

constexpr std::size_t kStatusOffsets[] = {0, 1, 2, 3};
constexpr std::size_t kSerialOffset = 4;
constexpr std::size_t kTextOffset = 8;

// The device speaks 8-bit text. Bytes above 0x7F are taken as Latin-1 so that
// whatever the device sends becomes valid UTF-8 for the window.
std::string DeviceBytesToText(std::span<const std::uint8_t> bytes) {
  std::string text;
  for (const std::uint8_t byte : bytes) {
    if (byte == 0) break;
    if (byte < 0x80) {
      text.push_back(static_cast<char>(byte));
    } else {
      text.push_back(static_cast<char>(0xC0 | (byte >> 6)));
      text.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    }
  }
  return text;
}

void KeepDeviceValues(const DeviceInfoRecord& record) {
  DeviceValuesTrusted() = true;
  DeviceSerial() = record.serial;
  DeviceText() = record.text;
  auto& phrase = DevicePhrase();
  phrase.fill(0);
  const auto end = std::find(record.text.begin(), record.text.end(), std::uint8_t{0});
  std::copy(record.text.begin(), end, phrase.begin());
}

void ShowDeviceInfo(const DeviceInfoRecord& record) {
  SetMainWindowText(control::kFirmwareLabel, std::string(text::kFirmwarePrefix) + VersionText(record.firmware));
  SetMainWindowText(control::kHardwareLabel, std::string(text::kHardwarePrefix) + VersionText(record.hardware));
  SetMainWindowText(control::kSerialLabel, std::string(text::kSerialPrefix) + std::to_string(record.serial));
}

struct DoneWait {
  WaitOutcome outcome = WaitOutcome::kTimedOut;
  // DoneReply came whole in the first read that brought any byte (not made up
  // with bytes an earlier read left in the buffer).
  bool first_frame = false;
};

// Reads 15-byte frames until one is DoneReply, for at most `limit`.
DoneWait AwaitDone(std::chrono::milliseconds limit) {
  Clock& clock = CurrentClock();
  const auto deadline = clock.Now() + limit;
  auto io = IoBuffer();
  DoneWait wait;
  bool bytes_seen = false;
  for (;;) {
    if (const std::int32_t count = ReadPort(io.data(), kReplyLength); count > 0) {
      if (IoBufferStartsWith(kDoneReply)) {
        wait.outcome = WaitOutcome::kDone;
        wait.first_frame = !bytes_seen && count == kReplyLength;
        return wait;
      }
      bytes_seen = true;
    }
    if (CurrentLinkFault() == LinkFault::kHungUp) {
      wait.outcome = WaitOutcome::kLinkLost;
      return wait;
    }
    if (clock.Now() >= deadline) return wait;
  }
}

}  // namespace

const char* ToString(ConnectOutcome outcome) {
  switch (outcome) {
    case ConnectOutcome::kConnected: return "connected";
    case ConnectOutcome::kPortNotOpened: return "port not opened";
    case ConnectOutcome::kNoHandshake: return "no handshake";
  }
  return "?";
}

const char* ToString(WaitOutcome outcome) {
  switch (outcome) {
    case WaitOutcome::kDone: return "done";
    case WaitOutcome::kTimedOut: return "timed out";
    case WaitOutcome::kLinkLost: return "link lost";
  }
  return "?";
}

std::string VersionText(std::uint8_t packed) {
  return std::to_string(packed >> 3) + "." + std::to_string(packed & 0x07);
}

std::optional<DeviceInfoRecord> ParseDeviceInfo(std::span<const std::uint8_t> window, std::int32_t count) {
  if (count < 1 || window.size() < static_cast<std::size_t>(kDeviceInfoLength)) return std::nullopt;
  for (const std::size_t offset : kStatusOffsets) {
    if (window[offset] == 0xFF) return std::nullopt;
  }
  DeviceInfoRecord record;
  record.firmware = window[1];
  record.hardware = window[2];
  record.serial = ReadLittleEndian32(window.subspan(kSerialOffset).first<4>());
  std::copy_n(window.begin() + kTextOffset, record.text.size(), record.text.begin());
  return record;
}

ConnectOutcome ConnectDevice() {
  // The port is the one selected in the port list; with no selection the
  // number is 0, which names no port.
  if (!OpenPortByIndex(MainWindowPortSelection(), kBaudRate)) return ConnectOutcome::kPortNotOpened;

  auto io = IoBuffer();
  // The device greets every open of its port; take the greeting out of the way.
  ReadPort(io.data(), kBannerReadLength);

  bool in_update_mode = false;
  for (int attempt = 0; attempt < kHandshakeAttempts && !in_update_mode; ++attempt) {
    SendUpdateModeCode();
    // Pre-fill, so that an empty or short read cannot match on the bytes of
    // the access code just sent.
    std::fill_n(io.begin(), kHandshakeReply.size(), std::uint8_t{0xFF});
    ReadPort(io.data(), static_cast<std::int32_t>(kHandshakeReply.size()));
    in_update_mode = IoBufferStartsWith(kHandshakeReply);
  }
  if (!in_update_mode) {
    ShowMessageBox(MessageOwner::kNone, text::kNoUpdateMode);
    SendExitCommand();
    ClosePort();
    return ConnectOutcome::kNoHandshake;
  }

  EnableMainWindowControl(control::kPortList, false);
  EnableMainWindowControl(control::kVoiceDataButton, true);
  EnableMainWindowControl(control::kDatabaseButton, true);
  EnableMainWindowControl(control::kVoiceTestButton, true);
  SetMainWindowText(control::kStatusText, text::kComOpened);
  return ConnectOutcome::kConnected;
}

WaitOutcome ReadDeviceInfo() {
  SendDeviceInfoCommand();
  auto io = IoBuffer();
  const std::int32_t count = ReadPort(io.data(), kDeviceInfoLength);
  // The labels show a record cut short as the device's updater always has,
  // over what the buffer held. Its values are kept for keying only when the
  // whole record came in its read and the readout then ends in step (below).
  std::optional<DeviceInfoRecord> whole_record;
  if (const auto record = ParseDeviceInfo(io, count)) {
    ShowDeviceInfo(*record);
    if (count == kDeviceInfoLength) whole_record = record;
  }
  if (ReadPort(io.data(), kDatabaseVersionLength) > 0) {
    SetMainWindowText(control::kDatabaseLabel,
                      std::string(text::kDatabaseVersionPrefix) +
                          DeviceBytesToText(io.first(static_cast<std::size_t>(kDatabaseVersionLength))));
  }
  const DoneWait done = AwaitDone(kReadoutDoneLimit);
  // DoneReply is recognised only at the start of a read. A record that came in
  // two pieces, or behind stray bytes, shifts every read after it; DoneReply
  // then straddles two reads and is never seen, or (for a shift of a multiple
  // of 15 bytes) is seen only after a read of other bytes. So DoneReply as the
  // very next bytes after the version, whole in a read of its own, means the
  // record's read began where the record did. And a link given up on (writes
  // that stalled, the command itself perhaps never sent) vouches for nothing.
  if (whole_record && done.outcome == WaitOutcome::kDone && done.first_frame &&
      CurrentLinkFault() == LinkFault::kNone) {
    KeepDeviceValues(*whole_record);
  }
  return done.outcome;
}

WaitOutcome WaitForDone(std::chrono::milliseconds limit) { return AwaitDone(limit).outcome; }

void LeaveUpdateMode() {
  SendExitCommand();
  ClosePort();
}

bool IdentifyDevice() {
  // A new identification: whatever an earlier device or attempt left must not
  // key this device's images.
  ForgetDeviceValues();
  if (ConnectDevice() != ConnectOutcome::kConnected) return false;
  ReadDeviceInfo();
  LeaveUpdateMode();
  return true;
}

}  // namespace tolvarin
