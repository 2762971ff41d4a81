// What the front ends tell a user about a port: where to find it, and when it
// refused to open, why and what to do about it, so that a scan that found
// nothing can still say "permission denied" or "in use" where that is why.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "link/port_names.h"
#include "link/serial_link.h"
#include "protocol/device_session.h"

namespace tolvarin {

// Port `number` of `ports` as the user can find it: its device path, and
// where a port directory entry is a link, what it points to; "(no device)"
// for none.
std::string PortDescription(const PortTable& ports, std::int32_t number);

// A device path as a user reads it in a message: the path, and for a USB
// adapter what the system knows of it ("/dev/ttyUSB0 [FTDI FT232R USB UART,
// serial number A10K3XQ2]"). PortLabel: the same for port `number`, after
// its PortDescription.
std::string DevicePathLabel(const std::string& path);
std::string PortLabel(const PortTable& ports, std::int32_t number);

// What to tell a user whose connection could not open port `number` of
// `ports`: which port, and what to do about `failure`.
std::string RefusedPortText(const PortTable& ports, std::int32_t number, OpenFailure failure);
// What to tell a user whose update could not open port `number` of `ports`,
// the port a scan found the device on, because it is not there any more.
std::string ScannedPortGoneText(const PortTable& ports, std::int32_t number);

// What to tell a user whose scan found no device while these ports refused to
// open: what to do about the first one's refusal, then which ports refused
// (the first few by name). Empty when no port refused.
std::vector<std::string> RefusedPortsAdvice(const std::vector<RefusedPort>& refused);

}  // namespace tolvarin
