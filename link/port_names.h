// Port numbers 1..256, as the rest of the system sees them, mapped to devices.
//
// - When TOLVARIN_PORT_DIR names a directory, port n is "$TOLVARIN_PORT_DIR/comN"
//   (lowercase, decimal n, usually a symlink to a tty); a missing entry is a port
//   that does not exist. Tests, the emulator and users who want fixed numbers use it.
// - Otherwise the ports are this system's serial devices numbered from 1, USB
//   adapters first (/dev/ttyUSB*, /dev/ttyACM*, natural order), then the others
//   (/dev/ttyS*, ...). The table is built when a scan starts and kept until the
//   next scan, so a later connection opens the very device the scan found.
//
// Two names of one device (two links in the port directory, or a link in /dev
// beside the device's node) are one port: the table keeps the first, and a
// search over the numbers asks PortDevice() to keep the lowest.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tolvarin {

inline constexpr const char* kPortDirVariable = "TOLVARIN_PORT_DIR";

// What TOLVARIN_PORT_DIR names, so that a user who mistyped it is told so
// rather than only that no device was found.
enum class PortDirectoryState { kUnset, kDirectory, kMissing, kNotADirectory };
PortDirectoryState CheckPortDirectory();

// The device path of port `number`, or nothing when no device has that number.
std::optional<std::string> PortPath(std::int32_t number);
// The character device behind port `number`, as one number that two names of
// one device share; nothing when the number leads to no character device.
std::optional<std::uint64_t> PortDevice(std::int32_t number);
// Rebuilds the table of system serial devices (no effect with TOLVARIN_PORT_DIR).
void RefreshPortTable();
// Sorts device names in natural order, USB adapters first. Exposed for tests.
std::vector<std::string> OrderSerialDevices(std::vector<std::string> names);

// The number of the port that is the device at `path`, as a user names it
// (/dev/ttyUSB0, /dev/serial/by-id/..., a port directory's entry): the port
// whose path leads to the same character device. Rebuilds the table first.
// Nothing when `path` is no character device, or none of the ports.
std::optional<std::int32_t> PortNumberOfPath(const std::string& path);

// Whether a device is there now: at port `number`; or, for AdapterPresent,
// at any port a device is plugged into: with TOLVARIN_PORT_DIR any entry
// that leads to a device, otherwise a USB serial adapter (ttyUSB, ttyACM).
// Both rebuild the table.
bool PortPresent(std::int32_t number);
bool AdapterPresent();

// What the system knows of a USB serial adapter, from sysfs: the strings its
// USB device reports (any may be empty: not every adapter has them all).
struct UsbAdapter {
  std::string manufacturer;
  std::string product;
  std::string serial_number;
};
// The USB adapter behind the serial device at `path` (links followed), found
// under `sysfs` (class/tty/NAME/device, then up to the USB device, the first
// directory with an idVendor); nothing for a device that is no USB adapter.
std::optional<UsbAdapter> UsbAdapterOf(const std::string& path, const std::filesystem::path& sysfs = "/sys");

}  // namespace tolvarin
