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

}  // namespace tolvarin
