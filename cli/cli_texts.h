// The texts of tolvarin-flash's own, for what only a command-line run can
// meet. Everything the device code says comes from protocol/messages.h and the
// image modules, word for word.
#pragma once

#include <string_view>

namespace tolvarin::cli::flash_text {

inline constexpr std::string_view kUploadStopped =
    "Update stopped by Ctrl-C: the device may hold a partial image, please update again ... ";
inline constexpr std::string_view kStopping =
    "\nStopping the update (press Ctrl-C again to quit at once) ...\n";
inline constexpr std::string_view kAwaitingVerdict =
    "\nThe whole image has been sent: waiting for the device's verdict (press Ctrl-C again to quit at once) ...\n";
inline constexpr std::string_view kInterrupted = "\nInterrupted.\n";
inline constexpr std::string_view kDeviceGoneDuringReadout =
    "Device connection lost while reading the device information,please connect device via USB";
inline constexpr std::string_view kNoDeviceInformation =
    "The device did not send its information,please try again.";
// The readout of scan or info came cut short or shifted: what it shows may be
// right, but its serial number and text are not the device's for certain.
inline constexpr std::string_view kReadoutOutOfStep =
    "The device's information did not arrive in full and in step (cut short, or shifted by stray "
    "bytes),so it can not be trusted: please reconnect the device and try again.";
// Before the ports the scan could not open: "/dev/ttyS0 (permission denied), ...".
inline constexpr std::string_view kRefusedPortsPrefix = "Ports that could not be opened: ";

}  // namespace tolvarin::cli::flash_text
