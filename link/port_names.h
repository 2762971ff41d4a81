// Port numbers 1..256, as the rest of the system sees them, mapped to devices
// by a PortTable: the system's ports as they were when the table was taken.
//
// - When TOLVARIN_PORT_DIR names a directory, port n is "$TOLVARIN_PORT_DIR/comN"
//   (lowercase, decimal n, usually a symlink to a tty); a missing entry is a port
//   that does not exist. Tests, the emulator and users who want fixed numbers use it.
// - Otherwise the ports are this system's serial devices numbered from 1, USB
//   adapters first (/dev/ttyUSB*, /dev/ttyACM*, natural order), then the others
//   (/dev/ttyS*, ...), as they were listed when the table was taken.
// - On Windows port n is COMn, opened as \\.\COMn.
//
// A scan takes a table and the session that scanned keeps it (its link opens
// ports through it) until the next scan, so that a later connection opens the
// very device the scan found, whatever was plugged in meanwhile; a session
// given a search's table (tolvarin-flash --all) opens the devices the search
// found. Numbers are only meaningful with the table they came from.
//
// Two names of one device (two links in the port directory, or a link in /dev
// beside the device's node) are one port: a listing keeps the first, and a
// search over the numbers asks Device() to keep the lowest.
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

class PortTable {
 public:
  // No ports.
  PortTable() = default;
  // Port n is `prefix` followed by n in decimal ("DIR/com", "\\.\COM").
  static PortTable Numbered(std::string prefix);
  // Port n is paths[n - 1].
  static PortTable Listed(std::vector<std::string> paths);

  // The device path of port `number`, or nothing when no device has that number.
  std::optional<std::string> Path(std::int32_t number) const;
  // The character device behind port `number`, as one number that two names of
  // one device share; nothing when the number leads to no character device.
  std::optional<std::uint64_t> Device(std::int32_t number) const;
  // The number of the port that is the device at `path`, as a user names it
  // (/dev/ttyUSB0, /dev/serial/by-id/..., a port directory's entry, COM5): the
  // port whose path leads to the same device. Nothing when `path` is no
  // character device, or none of the ports.
  std::optional<std::int32_t> NumberOfPath(const std::string& path) const;
  // Whether a device is there now at port `number`.
  bool Present(std::int32_t number) const;
  // Whether a device is plugged into any port now: with TOLVARIN_PORT_DIR any
  // entry that leads to a device, otherwise a USB serial adapter (ttyUSB,
  // ttyACM); on Windows any COM port the system knows.
  bool AdapterPresent() const;

  bool operator==(const PortTable&) const = default;

 private:
  std::optional<std::string> prefix_;  // when set, port n is prefix_ + n
  std::vector<std::string> listed_;    // otherwise port n is listed_[n - 1]
};

// The system's ports as they are now (TOLVARIN_PORT_DIR is read now).
PortTable TakePortTable();

// Sorts device names in natural order, USB adapters first. Exposed for tests.
std::vector<std::string> OrderSerialDevices(std::vector<std::string> names);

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
