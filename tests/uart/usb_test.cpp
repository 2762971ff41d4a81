// tolvarin-flash through a USB serial adapter, pulled out and plugged in again:
// the binary runs inside a small virtual machine (QEMU, software emulation)
// that boots Debian's own kernel, and talks through the guest kernel's own
// USB serial drivers (usbserial and ftdi_sio, over an xHCI controller) to
// QEMU's emulated FTDI adapter, on whose pty the emulated device sits. The
// device learns of the guest's opens and closes from the adapter's
// modem-control requests in QEMU's trace (see emulator/modem_trace.h); an
// unplugged adapter sends none at the close, so the test tells the device
// that DTR fell.
//
// The adapter is unplugged and plugged in again through QEMU's monitor
// (device_del, device_add). The guest has no udev: devtmpfs makes
// /dev/ttyUSB0 about a second after the adapter's driver binds.
//
// The guest's ports, numbered as the README promises when no port directory
// is set: USB adapters first, so port 1 is the adapter (ttyUSB0, or ttyUSB1
// while another program still holds the vanished ttyUSB0), then ttyS0, the
// guest's console, and ttyS1 to ttyS3, nodes without a UART.
//
// The emulated adapter moves bytes unpaced, so the test checks bytes and
// outcomes, and bounds only how long the updater takes to give up on a
// vanished adapter. A device that stops reading blocks QEMU's adapter, and the
// whole virtual machine with it: stalled and trickling devices stay on the
// pseudo-terminal tests.
#include <signal.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cli/cli_texts.h"
#include "cli/exit_status.h"
#include "emulator/emulated_device.h"
#include "protocol/messages.h"
#include "tests/uart/guest.h"
#include "tests/uart/guest_files.h"

namespace tolvarin {
namespace {

// The guest, the files it is sent and the device that gets them.
using namespace testing_guest;
using cli::ExitStatus;
using emulator::ChecksumVerdict;
using emulator::EmulatedDevice;
using emulator::Frame;
using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

// The database sent when the adapter is pulled in the middle of the image:
// near the largest there is, so that it is still under way, at the adapter's
// megabytes a second, when the unplug reaches the guest.
constexpr std::size_t kLargeDatabaseSize = 0x1C0000;
constexpr std::int64_t kUnderWay = 0x10000;
// How long the updater may take, from the unplug, to give up and end: far
// under the bounds it would reach if it did not notice (the verdict's 4 s,
// the readout's 30 s, a write's 2 s without progress, and their sum).
constexpr milliseconds kGiveUpLimit{3000};
// How long a step of the test itself may take (a replug's new node, the
// device noticing a close).
constexpr seconds kStepLimit{10};
// The link udev makes for the emulated adapter.
constexpr std::string_view kById = "/dev/serial/by-id/usb-QEMU_QEMU_USB_SERIAL_TV0042-if00-port0";

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::string Line(std::string_view prefix, std::string_view rest) { return std::string(prefix) + std::string(rest); }

class UsbTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    // Writing to the console of a virtual machine that has ended must fail,
    // not end the test.
    ::signal(SIGPIPE, SIG_IGN);
    std::string pattern = (std::filesystem::temp_directory_path() / "tolvarin-usb-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      boot_error_ = new std::string("mkdtemp failed");
      return;
    }
    dir_ = new std::filesystem::path(pattern);
    const auto data = *dir_ / "data";
    std::filesystem::create_directories(data / "large");
    WriteFile(data / kCameraDatabaseFileName, DatabaseFile());
    WriteFile(data / "large" / kCameraDatabaseFileName, DatabaseFile(kLargeDatabaseSize));
    WriteFile(data / kVoiceFileName, VoiceFile());
    const auto initramfs = *dir_ / "initramfs.cpio";
    if (auto error = MakeInitramfs(initramfs, data)) {
      boot_error_ = new std::string(*error);
      return;
    }
    GuestSetup setup;
    // The adapter on an xHCI controller, and the trace of its control
    // requests (the baud rate the guest asks for too, for the log).
    setup.qemu_args = {"-device", "qemu-xhci,id=xhci", "-device", std::string(kAdapter),
                       "-trace",  "usb_serial_handle_control"};
    setup.watch.source = emulator::DtrSource::kUsbSerialControl;
    // ftdi_sio raises DTR as the port opens, before the updater has made it
    // raw: a greeting into a port still in cooked mode is echoed back and
    // lost. The updater's set-up takes over 10 ms in a sanitized build on a
    // software-emulated machine; its probe reads for 100 ms after it.
    setup.watch.lag = milliseconds(40);
    setup.device = HealthyDevice();
    setup.monitor_socket = *dir_ / "monitor";
    guest_ = new Guest;
    if (auto error = guest_->Boot(initramfs, setup)) {
      boot_error_ = new std::string(*error);
      return;
    }
    const CommandResult plugged = guest_->Run("plugged_in_at_boot", "await_node /dev/ttyUSB0");
    if (plugged.status != 0) boot_error_ = new std::string("no /dev/ttyUSB0 after the boot: " + plugged.output);
  }

  static void TearDownTestSuite() {
    delete guest_;  // powers the guest off, or ends it
    guest_ = nullptr;
    if (dir_ != nullptr) {
      std::error_code ignored;
      std::filesystem::remove_all(*dir_, ignored);
    }
    delete dir_;
    dir_ = nullptr;
    delete boot_error_;
    boot_error_ = nullptr;
  }

 protected:
  // The adapter's serial number, which QEMU's adapter reports with its
  // manufacturer ("QEMU") and product ("QEMU USB SERIAL").
  static constexpr std::string_view kAdapter = "usb-serial,bus=xhci.0,chardev=device,id=adapter,serial=TV0042";

  void SetUp() override {
    if (boot_error_ != nullptr) FAIL() << *boot_error_;
    ASSERT_NE(guest_, nullptr);
    device().SetConfig(HealthyDevice());
  }

  static EmulatedDevice& device() { return guest_->device(); }

  static std::string Report(const CommandResult& run) {
    const auto lines = device().Log();
    std::string log;
    for (std::size_t i = lines.size() > 40 ? lines.size() - 40 : 0; i < lines.size(); ++i) log += lines[i] + "\n";
    return "exit " + std::to_string(run.status) + "\n--- output\n" + run.output + "\n--- device\n" + log;
  }

  // Pulls the adapter out: QEMU removes it from the guest's bus, and the
  // device is told that DTR fell, as the adapter's chip would see it.
  static void Unplug() {
    const auto error = guest_->Monitor(R"({"execute": "device_del", "arguments": {"id": "adapter"}})");
    ASSERT_FALSE(error) << "device_del: " << *error;
    ASSERT_TRUE(guest_->AwaitEvent("DEVICE_DELETED", kStepLimit)) << "the adapter was not removed";
    device().DropDtr();
  }

  // Plugs the adapter in again. QEMU refuses the adapter ("in use") for a
  // moment after a removal.
  static void PlugIn() {
    const std::string add = R"({"execute": "device_add", "arguments": {"driver": "usb-serial", "bus": "xhci.0", )"
                            R"("chardev": "device", "id": "adapter", "serial": "TV0042"}})";
    const auto deadline = steady_clock::now() + kStepLimit;
    std::optional<std::string> error;
    while ((error = guest_->Monitor(add)) && steady_clock::now() < deadline) {
      std::this_thread::sleep_for(milliseconds(50));
    }
    ASSERT_FALSE(error) << "device_add: " << *error;
  }

  // Plugs the adapter in again and waits for the guest's node `node`.
  static void Replug(const std::string& node) {
    PlugIn();
    const CommandResult plugged = guest_->Run("replugged", "await_node " + node);
    ASSERT_EQ(plugged.status, 0) << plugged.output;
  }

  // Waits until the device has noticed that the port closed.
  static bool AwaitClose() {
    const auto deadline = steady_clock::now() + kStepLimit;
    while (device().PortOpen()) {
      if (steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(milliseconds(5));
    }
    return true;
  }

  struct Unplugged {
    CommandResult run;
    milliseconds to_end{0};  // from the unplug to the command's end
  };

  // Starts `command`, pulls the adapter out once `under_way` holds, and
  // returns how the command ended and how long after the unplug.
  template <typename UnderWay>
  static Unplugged UnplugWhile(const std::string& name, const std::string& command, UnderWay under_way) {
    Unplugged result;
    if (auto error = guest_->Start(name, command)) {
      result.run = {-1, *error};
      return result;
    }
    const auto deadline = steady_clock::now() + kStepLimit;
    while (!under_way() && steady_clock::now() < deadline) std::this_thread::sleep_for(milliseconds(1));
    if (!under_way()) {
      result.run = guest_->Finish();
      result.run.output = "(the command was never under way: not unplugged)\n" + result.run.output;
      return result;
    }
    const auto unplugged_at = steady_clock::now();
    Unplug();
    result.run = guest_->Finish();
    result.to_end = std::chrono::duration_cast<milliseconds>(steady_clock::now() - unplugged_at);
    return result;
  }

  static inline Guest* guest_ = nullptr;
  static inline std::filesystem::path* dir_ = nullptr;
  static inline std::string* boot_error_ = nullptr;
};

// The tests run in this order, on one boot, and each leaves the adapter
// plugged in.

TEST_F(UsbTest, ScanNumbersTheAdapterBeforeThe8250Ports) {
  // A silent device: the protocol log shows the order in which the scan
  // probes the ports.
  emulator::DeviceConfig silent = HealthyDevice();
  silent.silent = true;
  device().SetConfig(silent);
  const CommandResult probed = guest_->Run("silent_scan", "tolvarin-flash --trace scan");
  ASSERT_EQ(probed.status, cli::ToInt(ExitStatus::kNoDevice)) << Report(probed);
  EXPECT_TRUE(Contains(probed.output, text::kDeviceNotFound)) << Report(probed);
  const auto adapter = probed.output.find("open  /dev/ttyUSB0: opened");
  const auto console = probed.output.find("open  /dev/ttyS0: opened");
  ASSERT_NE(adapter, std::string::npos) << Report(probed);
  ASSERT_NE(console, std::string::npos) << Report(probed);
  EXPECT_LT(adapter, console) << "the adapter is port 1, the console port 2\n" << Report(probed);

  device().SetConfig(HealthyDevice());
  const CommandResult found = guest_->Run("scan", "tolvarin-flash scan");
  ASSERT_EQ(found.status, cli::ToInt(ExitStatus::kSuccess)) << Report(found);
  // The port found, by its device path and the adapter's own strings.
  EXPECT_TRUE(Contains(found.output, Line(text::kAutoScanPrefix,
                                          "1 (/dev/ttyUSB0 [QEMU QEMU USB SERIAL, serial number TV0042])\n")))
      << Report(found);
  EXPECT_TRUE(Contains(found.output, Line(text::kFirmwarePrefix, "2.5\n"))) << Report(found);
  EXPECT_TRUE(Contains(found.output, Line(text::kDatabaseVersionPrefix, "DB 2026.12\n"))) << Report(found);

  const CommandResult json = guest_->Run("json_scan", "tolvarin-flash --json scan");
  ASSERT_EQ(json.status, cli::ToInt(ExitStatus::kSuccess)) << Report(json);
  EXPECT_TRUE(Contains(json.output, R"({"event":"scan","found":true,"port":1,"path":"/dev/ttyUSB0",)"
                                    R"("usb_manufacturer":"QEMU","usb_product":"QEMU USB SERIAL",)"
                                    R"("usb_serial":"TV0042"})"))
      << Report(json);
}

TEST_F(UsbTest, InfoOnPort1ByNumberOrByDevicePath) {
  // The guest has no udev: the link udev would make is made by hand.
  ASSERT_EQ(guest_->Run("by_id", "mkdir -p /dev/serial/by-id && ln -sf ../../ttyUSB0 " + std::string(kById)).status, 0);
  for (const std::string_view port : {std::string_view("1"), std::string_view("/dev/ttyUSB0"), kById}) {
    SCOPED_TRACE(port);
    const CommandResult run = guest_->Run("info", "tolvarin-flash --port " + std::string(port) + " info");
    ASSERT_EQ(run.status, cli::ToInt(ExitStatus::kSuccess)) << Report(run);
    EXPECT_TRUE(Contains(run.output, Line(text::kSerialPrefix, "3141592653\n"))) << Report(run);
  }
  // A device path that is no device, and one that is no serial port.
  const CommandResult missing = guest_->Run("info_missing", "tolvarin-flash --port /dev/ttyUSB7 info");
  EXPECT_EQ(missing.status, cli::ToInt(ExitStatus::kNoDevice)) << Report(missing);
  EXPECT_TRUE(Contains(missing.output, Line(text::kPortMissing, " (/dev/ttyUSB7)\n"))) << Report(missing);
  const CommandResult null = guest_->Run("info_null", "tolvarin-flash --port /dev/null info");
  EXPECT_EQ(null.status, cli::ToInt(ExitStatus::kNoDevice)) << Report(null);
  EXPECT_TRUE(Contains(null.output, Line(text::kPortNotSerial, " (/dev/null)\n"))) << Report(null);
}

TEST_F(UsbTest, DatabaseAndVoiceArriveByteForByte) {
  struct Case {
    const char* name;
    const char* command;
    std::string_view done;
    ImageKind kind;
    Bytes image;
  };
  const Case cases[] = {
      {"database_update", "tolvarin-flash database", text::kDatabaseUpdated, ImageKind::kCameraDatabase,
       KeyedDatabase()},
      {"voice_update", "tolvarin-flash voice", text::kVoiceUpdated, ImageKind::kVoiceData, DecipheredClips()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int uploads = device().UploadCount();
    const CommandResult run = guest_->Run(c.name, c.command);
    ASSERT_EQ(run.status, cli::ToInt(ExitStatus::kSuccess)) << Report(run);
    EXPECT_TRUE(Contains(run.output, c.done)) << Report(run);
    ASSERT_EQ(device().UploadCount(), uploads + 1) << Report(run);
    const auto upload = device().LastUpload();
    ASSERT_TRUE(upload && upload->complete) << Report(run);
    EXPECT_EQ(upload->kind, c.kind);
    EXPECT_TRUE(upload->bytes == c.image) << "the image differs from the one sent; " << upload->bytes.size()
                                          << " bytes received";
  }
}

TEST_F(UsbTest, UnpluggedInTheMiddleOfTheImage) {
  // Once the device has taken in some of the image's pages.
  const int commands = device().FrameCount(Frame::kDatabaseUploadCommand);
  const Unplugged unplugged =
      UnplugWhile("unplugged_mid_image", "tolvarin-flash database large/CameraDB.sr", [&] {
        return device().FrameCount(Frame::kDatabaseUploadCommand) > commands && device().ImageProgress() >= kUnderWay;
      });
  const CommandResult& run = unplugged.run;
  ASSERT_EQ(run.status, cli::ToInt(ExitStatus::kDeviceGone)) << Report(run);
  EXPECT_TRUE(Contains(run.output, text::kLinkLostDuringUpload)) << Report(run);
  EXPECT_LT(unplugged.to_end, kGiveUpLimit) << Report(run);
  // What arrived is the start of the image, byte for byte, and not all of it.
  ASSERT_TRUE(AwaitClose()) << Report(run);
  const auto upload = device().LastUpload();
  ASSERT_TRUE(upload) << Report(run);
  EXPECT_FALSE(upload->complete) << Report(run);
  EXPECT_GE(upload->bytes.size(), static_cast<std::size_t>(kUnderWay)) << Report(run);
  EXPECT_LT(upload->bytes.size(), kLargeDatabaseSize) << Report(run);
  const Bytes keyed = KeyedDatabase(kLargeDatabaseSize);
  EXPECT_TRUE(std::equal(upload->bytes.begin(), upload->bytes.end(), keyed.begin())) << "the part received differs";
  Replug("/dev/ttyUSB0");
}

TEST_F(UsbTest, UnpluggedWhileTheScanReadsTheDevice) {
  // The device sends its information but not the completion reply behind
  // it, for which the updater would wait 30 s.
  emulator::DeviceConfig config = HealthyDevice();
  config.done_after_readout = false;
  device().SetConfig(config);
  const int readouts = device().FrameCount(Frame::kDeviceInfoCommand);
  const Unplugged unplugged = UnplugWhile("unplugged_during_scan", "tolvarin-flash scan",
                                          [&] { return device().FrameCount(Frame::kDeviceInfoCommand) > readouts; });
  const CommandResult& run = unplugged.run;
  ASSERT_EQ(run.status, cli::ToInt(ExitStatus::kDeviceGone)) << Report(run);
  EXPECT_TRUE(Contains(run.output, cli::flash_text::kDeviceGoneDuringReadout)) << Report(run);
  EXPECT_LT(unplugged.to_end, kGiveUpLimit) << Report(run);
  ASSERT_TRUE(AwaitClose()) << Report(run);
  Replug("/dev/ttyUSB0");
}

TEST_F(UsbTest, UnpluggedWhileTheUpdaterWaitsForTheVerdict) {
  // The whole image arrives, and the device says nothing after it.
  emulator::DeviceConfig config = HealthyDevice();
  config.checksum_verdict = ChecksumVerdict::kNone;
  config.done_after_upload = false;
  device().SetConfig(config);
  const int uploads = device().UploadCount();
  const Unplugged unplugged = UnplugWhile("unplugged_awaiting_verdict", "tolvarin-flash database",
                                          [&] { return device().UploadCount() > uploads; });
  const CommandResult& run = unplugged.run;
  ASSERT_EQ(run.status, cli::ToInt(ExitStatus::kDeviceGone)) << Report(run);
  EXPECT_TRUE(Contains(run.output, text::kLinkLostDuringUpload)) << Report(run);
  EXPECT_LT(unplugged.to_end, kGiveUpLimit) << Report(run);
  ASSERT_TRUE(AwaitClose()) << Report(run);
  Replug("/dev/ttyUSB0");
}

TEST_F(UsbTest, WaitsForTheAdapterToBePluggedIn) {
  Unplug();
  ASSERT_TRUE(AwaitClose());
  // Nothing plugged in: the wait ends at its bound.
  const CommandResult none = guest_->Run("wait_in_vain", "tolvarin-flash --wait 1 scan");
  EXPECT_EQ(none.status, cli::ToInt(ExitStatus::kNoDevice)) << Report(none);
  EXPECT_TRUE(Contains(none.output, "No device was plugged in within 1 s,please connect device via USB\n"))
      << Report(none);
  // Plugged in once the command has started: it waits, then updates.
  const int uploads = device().UploadCount();
  ASSERT_FALSE(guest_->Start("wait_then_update", "tolvarin-flash --wait 20 database"));
  PlugIn();
  const CommandResult run = guest_->Finish();
  ASSERT_EQ(run.status, cli::ToInt(ExitStatus::kSuccess)) << Report(run);
  EXPECT_TRUE(Contains(run.output, "Waiting up to 20 s for the device to be plugged in ...\n")) << Report(run);
  EXPECT_TRUE(Contains(run.output, Line(text::kAutoScanPrefix, "1 (/dev/ttyUSB0"))) << Report(run);
  ASSERT_EQ(device().UploadCount(), uploads + 1) << Report(run);
  const auto upload = device().LastUpload();
  ASSERT_TRUE(upload && upload->complete) << Report(run);
  EXPECT_TRUE(upload->bytes == KeyedDatabase());
}

TEST_F(UsbTest, PluggedInAgainTheAdapterIsTtyUsb0AndUpdates) {
  // Every test before this one unplugged the adapter and plugged it in again.
  const int uploads = device().UploadCount();
  const CommandResult run = guest_->Run("database_after_replug", "tolvarin-flash database");
  ASSERT_EQ(run.status, cli::ToInt(ExitStatus::kSuccess)) << Report(run);
  EXPECT_TRUE(Contains(run.output, Line(text::kAutoScanPrefix, "1 (/dev/ttyUSB0 ["))) << Report(run);
  EXPECT_TRUE(Contains(run.output, text::kDatabaseUpdated)) << Report(run);
  ASSERT_EQ(device().UploadCount(), uploads + 1) << Report(run);
  const auto upload = device().LastUpload();
  ASSERT_TRUE(upload && upload->complete) << Report(run);
  EXPECT_TRUE(upload->bytes == KeyedDatabase());
}

TEST_F(UsbTest, PluggedInAgainWhileTheOldNodeIsHeldTheAdapterIsTtyUsb1AndUpdates) {
  ASSERT_EQ(guest_->Run("hold", "hold_port /dev/ttyUSB0").status, 0);
  Unplug();
  ASSERT_TRUE(AwaitClose());
  Replug("/dev/ttyUSB1");
  // The old name leads nowhere now.
  const CommandResult old_name = guest_->Run("old_name", "tolvarin-flash --port /dev/ttyUSB0 info");
  EXPECT_EQ(old_name.status, cli::ToInt(ExitStatus::kNoDevice)) << Report(old_name);
  EXPECT_TRUE(Contains(old_name.output, Line(text::kPortMissing, " (/dev/ttyUSB0)\n"))) << Report(old_name);
  const int uploads = device().UploadCount();
  const CommandResult run = guest_->Run("database_on_ttyUSB1", "tolvarin-flash database");
  guest_->Run("release", "release_port");
  ASSERT_EQ(run.status, cli::ToInt(ExitStatus::kSuccess)) << Report(run);
  EXPECT_TRUE(Contains(run.output, Line(text::kAutoScanPrefix, "1 (/dev/ttyUSB1 ["))) << Report(run);
  EXPECT_TRUE(Contains(run.output, text::kDatabaseUpdated)) << Report(run);
  ASSERT_EQ(device().UploadCount(), uploads + 1) << Report(run);
  const auto upload = device().LastUpload();
  ASSERT_TRUE(upload && upload->complete) << Report(run);
  EXPECT_TRUE(upload->bytes == KeyedDatabase());
}

}  // namespace
}  // namespace tolvarin
