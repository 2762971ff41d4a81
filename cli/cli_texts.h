// The texts of tolvarin-flash's own, for what only a command-line run can
// meet. Everything the device session says comes from protocol/messages.h and the
// image modules, word for word.
#pragma once

#include <string_view>

namespace tolvarin::cli::flash_text {

inline constexpr std::string_view kUploadStopped =
    "Update stopped by Ctrl-C: the device may hold a partial image, please update again ... ";
inline constexpr std::string_view kUploadStoppedByHangUp =
    "Update stopped by SIGHUP (the terminal went away): the device may hold a partial image, please update again ... ";
inline constexpr std::string_view kUploadStoppedByTerminate =
    "Update stopped by SIGTERM: the device may hold a partial image, please update again ... ";
// SIGTERM or SIGHUP while pages go out; a second signal of either ends at once.
inline constexpr std::string_view kStoppingOnSignal =
    "\nAsked to stop: stopping the update before the next page ...\n";
inline constexpr std::string_view kStopping =
    "\nStopping the update (press Ctrl-C again to quit at once) ...\n";
inline constexpr std::string_view kAwaitingVerdict =
    "\nThe whole image has been sent: waiting for the device's verdict (press Ctrl-C again to quit at once) ...\n";
inline constexpr std::string_view kInterrupted = "\nInterrupted.\n";
// --all: asked to stop while this device was still being identified, as
// another one was being updated.
inline constexpr std::string_view kUpdateNotStarted =
    "Update not started: asked to stop before it began, the device keeps the image it holds.";
// --wait: before the bound in seconds, and what is waited for.
inline constexpr std::string_view kWaitingPrefix = "Waiting up to ";
inline constexpr std::string_view kWaitingForPort = " s for the device to be plugged in at ";
inline constexpr std::string_view kWaitingForAdapter = " s for the device to be plugged in ...";
// --wait, its bound reached: before the bound in seconds.
inline constexpr std::string_view kNotPluggedInPrefix = "No device was plugged in within ";
inline constexpr std::string_view kNotPluggedInSuffix = " s,please connect device via USB";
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

// When TOLVARIN_PORT_DIR is set, ports are looked for there and nowhere else,
// so a directory that is not there hides every device. Each is followed by the path.
inline constexpr std::string_view kPortDirectoryMissing =
    "TOLVARIN_PORT_DIR names a directory that does not exist (ports are looked for only there; "
    "unset it to use this system's serial ports): ";
inline constexpr std::string_view kPortDirectoryNotADirectory =
    "TOLVARIN_PORT_DIR does not name a directory (ports are looked for only there; "
    "unset it to use this system's serial ports): ";

}  // namespace tolvarin::cli::flash_text
