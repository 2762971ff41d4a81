// The update-mode connection: putting the device into its update mode and
// taking it out again, and reading its information record.
//
// One connection: ConnectDevice (open the port selected in the main window's
// port list, drain the greeting, handshake); then exchanges (ReadDeviceInfo, an
// upload, a voice test); then LeaveUpdateMode (ExitCommand, close). The device
// values of the last readout that went in step are kept, and trusted, for the
// image preparation (staged_image.h). Texts go to the main window through window_access.h.
//
// DeviceInfo, the 72-byte reply to DeviceInfoCommand:
//   0   1  status byte (record rejected when 0xFF)
//   1   1  firmware version, major in bits 7..3, minor in bits 2..0 (rejected when 0xFF)
//   2   1  hardware version, packed the same way (rejected when 0xFF)
//   3   1  status byte (rejected when 0xFF)
//   4   4  serial number, unsigned, little-endian
//   8  32  device text, zero-terminated when shorter than 32
//  40  32  further device data, not interpreted
// It is followed by DatabaseVersionReply (16 bytes of text) and DoneReply.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tolvarin {

inline constexpr int kHandshakeAttempts = 6;

// The device always answers a readout within a second or two; a device that is
// silent for this long has gone away, and the program must not wait for ever.
inline constexpr std::chrono::seconds kReadoutDoneLimit{30};

enum class ConnectOutcome {
  kConnected,      // in update mode, port open
  kPortNotOpened,  // the selected port could not be opened (LastOpenFailure says why)
  kNoHandshake,    // the device did not answer UpdateModeCode six times running
};
const char* ToString(ConnectOutcome outcome);

enum class WaitOutcome {
  kDone,      // DoneReply arrived
  kTimedOut,  // the bound passed without DoneReply
  kLinkLost,  // the device went away
};
const char* ToString(WaitOutcome outcome);

ConnectOutcome ConnectDevice();
// Sends DeviceInfoCommand, shows an accepted record on the labels, reads
// the database version, then waits for DoneReply. The kept device values are
// replaced, and trusted (DeviceValuesTrusted), only when the readout went in
// step: the whole record came in its read, and the first bytes after the
// database version were DoneReply, at the start of a read. Otherwise they
// stay as they were.
WaitOutcome ReadDeviceInfo();
// Reads 15-byte frames until one is DoneReply, for at most `limit`.
WaitOutcome WaitForDone(std::chrono::milliseconds limit);
// Sends ExitCommand and closes the port.
void LeaveUpdateMode();
// A whole connection that only reads the device information. It forgets the
// kept device values first: afterwards DeviceValuesTrusted() says whether this
// device's readout went in step.
bool IdentifyDevice();

// The values an accepted DeviceInfo record carries.
struct DeviceInfoRecord {
  std::uint8_t firmware = 0;
  std::uint8_t hardware = 0;
  std::uint32_t serial = 0;
  std::array<std::uint8_t, 32> text{};
};
// Decodes the first 72 bytes of `window` after a read that returned `count`
// bytes. Rejected (nothing) when no byte arrived or any of bytes 0..3 is 0xFF.
// Bytes the read did not reach are taken from `window` as it stands: that is
// what the device's updater has always done.
std::optional<DeviceInfoRecord> ParseDeviceInfo(std::span<const std::uint8_t> window,
                                                std::int32_t count);

// "major.minor" of a packed version byte: 0x0A is "1.2", 0xFE is "31.6".
std::string VersionText(std::uint8_t packed);

}  // namespace tolvarin
