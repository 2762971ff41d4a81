// Every text the device logic shows, in one place, word for word as users of
// the device know it (blanks and spelling included: users and their
// documentation quote these), plus the few texts of our own, for failures that
// would otherwise pass for a success or go unsaid.
#pragma once

#include <string_view>

namespace tolvarin::text {

// Status line.
inline constexpr std::string_view kInitialStatus = "Please choose COM and open COM port";
inline constexpr std::string_view kComOpened = "COM opened ....";
inline constexpr std::string_view kErasing = " Erase Falsh ..... wait please";
inline constexpr std::string_view kPageSuffix = " page";
inline constexpr std::string_view kTestWave = " Test wave .....";
inline constexpr std::string_view kTestWaveOver = " Test wave over.....";
inline constexpr std::string_view kDatabaseUpdated = "Camera DataBase file update successful";
inline constexpr std::string_view kVoiceUpdated = "Wave files update successful";

// Device labels (prefixes; the value follows).
inline constexpr std::string_view kFirmwarePrefix = "Firmware版本：";
inline constexpr std::string_view kHardwarePrefix = "Hardware Version : ";
inline constexpr std::string_view kSerialPrefix = "Serial Number : ";
inline constexpr std::string_view kDatabaseVersionPrefix = "Database版本 ： ";

// Message boxes.
inline constexpr std::string_view kNoUpdateMode = "Device can not into update mode,please try again.";
inline constexpr std::string_view kChecksumError = "Checksum error,please update again ... ";
inline constexpr std::string_view kAutoScanPrefix = "Auto scan to COM ";
inline constexpr std::string_view kDeviceNotFound = "Don't found device,please connect device via USB";
inline constexpr std::string_view kScanCaption = "API-return";

// Our own texts, for outcomes that the original either hid or reported as success.
inline constexpr std::string_view kLinkLostDuringUpload =
    "Device connection lost during update,the device may hold a partial image,"
    "please connect it and update again ... ";
inline constexpr std::string_view kVoiceTestNoAnswer = " Test wave ..... no answer from device";
inline constexpr std::string_view kVoiceTestLinkLost = " Test wave ..... device connection lost";
inline constexpr std::string_view kDatabaseUpdateFailed = "Camera DataBase file update failed";
inline constexpr std::string_view kVoiceUpdateFailed = "Wave files update failed";
// A database keyed with the device's serial number or text, while no readout
// has brought those in full and in step: nothing is sent.
inline constexpr std::string_view kDeviceNotIdentified =
    "CameraDB.sr is keyed for the device,but the device's information did not arrive in full "
    "and in step,so its serial number and text are not known: please reconnect the device and "
    "open the COM port again ... ";

// Why a port could not be opened: these tell the user what to do about it.
inline constexpr std::string_view kPortMissing = "COM port not found,please connect device via USB";
inline constexpr std::string_view kPortPermissionDenied =
    "Permission denied on COM port: add your user to the 'dialout' group "
    "(sudo usermod -aG dialout $USER) and log in again";
// A modem manager probes every serial port for a few seconds after it is
// plugged in: a port busy right after plug-in is free again a moment later.
inline constexpr std::string_view kPortInUse =
    "COM port is in use by another program (a modem manager or a terminal program "
    "often holds it; a modem manager probes a port for a few seconds after it is "
    "plugged in): close that program, or wait a moment, and try again";
inline constexpr std::string_view kPortNotSerial = "COM port is not a serial port";
// The port a scan found the device on is not there when an update opens it:
// the device was unplugged, or came back under another name.
inline constexpr std::string_view kScannedPortGone =
    "the device is no longer where the scan found it (unplugged, or plugged in again under "
    "another name),please connect it and open the COM port again";
// Ahead of the list of ports that refused to open, after a scan found nothing.
inline constexpr std::string_view kRefusedPortsPrefix = "Ports that could not be opened: ";

}  // namespace tolvarin::text
