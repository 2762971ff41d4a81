// tolvarin-flash against a real serial driver: the binary runs inside a small
// virtual machine (QEMU, software emulation) that boots Debian's own kernel,
// and talks through the guest kernel's 8250 driver to the emulated device,
// which sits on the host's end of the guest's second UART (a pty) and learns
// of the guest's opens and closes from its DTR (see emulator/modem_trace.h).
//
// The guest's ports, numbered as the README promises when no port directory
// is set: port 1 is ttyS0, the guest's console; port 2 is ttyS1, the device;
// ports 3 and 4 are ttyS2 and ttyS3, nodes the driver made without a UART
// behind them (their open fails with EIO).
//
// One boot serves every scenario: the test types a command line on the
// guest's console and reads back the command's output and exit status
// (tests/uart/guest-init.sh). The emulated UART is not paced (it moves some
// 90 to 400 KB/s whatever the baud rate), so the test checks bytes and
// outcomes, never time.
#include <signal.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
using std::chrono::milliseconds;

// The modem-control register of the guest's second UART (I/O base 0x2f8).
constexpr std::uint64_t kDeviceMcrAddress = 0x2fc;

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// What the device does in a scenario.
enum class DeviceMood { kHealthy, kChecksumError, kSilent };

// What a scenario checks beyond the exit status and the output.
enum class Check {
  kNothingMore,
  kDatabaseImage,     // the device got the database keyed for it, byte for byte
  kVoiceImage,        // the device got the deciphered clips, byte for byte
  kConsoleUnchanged,  // the console's line settings and modem lines after a scan are those before it
};

struct Scenario {
  const char* name;
  const char* command;  // a shell line for the guest, run in /data
  DeviceMood mood;
  ExitStatus status;
  std::vector<std::string> output_has;
  Check check;
};

// For gtest's messages: the scenario's name, not its bytes.
void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

std::string Line(std::string_view prefix, std::string_view rest) { return std::string(prefix) + std::string(rest); }

// In this order: the console's scenario first, so that no earlier scan can
// have left the console changed before it looks.
const std::vector<Scenario>& Scenarios() {
  static const std::vector<Scenario> scenarios{
      // The protocol log shows that the scan did open the console.
      {"console_settings_unchanged_after_scan", "console_after_scan", DeviceMood::kHealthy, ExitStatus::kSuccess,
       {Line(text::kAutoScanPrefix, "2 (/dev/ttyS1)"), "open  /dev/ttyS0: opened", "close /dev/ttyS0"},
       Check::kConsoleUnchanged},
      {"scan_finds_the_device_on_port_2", "tolvarin-flash scan", DeviceMood::kHealthy, ExitStatus::kSuccess,
       {Line(text::kAutoScanPrefix, "2 (/dev/ttyS1)"), Line(text::kFirmwarePrefix, "2.5\n"),
        Line(text::kDatabaseVersionPrefix, "DB 2026.12\n")},
       Check::kNothingMore},
      {"info_on_port_2", "tolvarin-flash --port 2 info", DeviceMood::kHealthy, ExitStatus::kSuccess,
       {Line(text::kSerialPrefix, "3141592653\n")}, Check::kNothingMore},
      {"database_update", "tolvarin-flash database", DeviceMood::kHealthy, ExitStatus::kSuccess,
       {std::string(text::kDatabaseUpdated)}, Check::kDatabaseImage},
      {"voice_update", "tolvarin-flash voice", DeviceMood::kHealthy, ExitStatus::kSuccess,
       {std::string(text::kVoiceUpdated)}, Check::kVoiceImage},
      {"checksum_error_reported", "tolvarin-flash --port 2 database", DeviceMood::kChecksumError,
       ExitStatus::kChecksumError, {std::string(text::kChecksumError)}, Check::kNothingMore},
      {"port_without_uart_is_no_port", "tolvarin-flash --port 3 info", DeviceMood::kHealthy, ExitStatus::kNoDevice,
       {std::string(text::kPortMissing)}, Check::kNothingMore},
      // Probes the console and the silent device (the protocol log names the
      // ports that opened), goes on past the nodes without a UART and ends
      // with no device found.
      {"silent_device_not_found", "tolvarin-flash --trace scan", DeviceMood::kSilent, ExitStatus::kNoDevice,
       {std::string(text::kDeviceNotFound), "open  /dev/ttyS0: opened", "open  /dev/ttyS1: opened"},
       Check::kNothingMore},
  };
  return scenarios;
}

DeviceConfig ConfigFor(DeviceMood mood) {
  DeviceConfig config = HealthyDevice();
  switch (mood) {
    case DeviceMood::kHealthy: break;
    case DeviceMood::kChecksumError: config.checksum_verdict = ChecksumVerdict::kForceError; break;
    case DeviceMood::kSilent: config.silent = true; break;
  }
  return config;
}

// The text after `label` on its line of `output`.
std::string ValueOf(const std::string& output, const std::string& label) {
  const auto at = output.find(label);
  if (at == std::string::npos) return "(no line " + label + ")";
  const auto from = at + label.size();
  return output.substr(from, output.find('\n', from) - from);
}

class UartTest : public ::testing::TestWithParam<Scenario> {
 public:
  static void SetUpTestSuite() {
    // Writing to the console of a virtual machine that has ended must fail,
    // not end the test.
    ::signal(SIGPIPE, SIG_IGN);
    std::string pattern = (std::filesystem::temp_directory_path() / "tolvarin-uart-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      boot_error_ = new std::string("mkdtemp failed");
      return;
    }
    dir_ = new std::filesystem::path(pattern);
    const auto data = *dir_ / "data";
    std::filesystem::create_directories(data);
    WriteFile(data / kCameraDatabaseFileName, DatabaseFile());
    WriteFile(data / kVoiceFileName, VoiceFile());
    const auto initramfs = *dir_ / "initramfs.cpio";
    if (auto error = testing_guest::MakeInitramfs(initramfs, data)) {
      boot_error_ = new std::string(*error);
      return;
    }
    testing_guest::GuestSetup setup;
    // The device's pty on the second UART, and every register write with its
    // absolute address, so that the second UART's modem-control register
    // (0x2fc) is told from the console's.
    setup.qemu_args = {"-serial", "chardev:device", "-trace", "memory_region_ops_write"};
    setup.watch.mcr_address = kDeviceMcrAddress;
    setup.watch.lag = milliseconds(10);
    setup.device = HealthyDevice();
    guest_ = new Guest;
    if (auto error = guest_->Boot(initramfs, setup)) boot_error_ = new std::string(*error);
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
  void SetUp() override {
    if (boot_error_ != nullptr) FAIL() << *boot_error_;
    ASSERT_NE(guest_, nullptr);
  }

  static std::string DeviceLog() {
    const auto lines = guest_->device().Log();
    std::string log;
    for (std::size_t i = lines.size() > 40 ? lines.size() - 40 : 0; i < lines.size(); ++i) log += lines[i] + "\n";
    return log;
  }

  static inline Guest* guest_ = nullptr;
  static inline std::filesystem::path* dir_ = nullptr;
  static inline std::string* boot_error_ = nullptr;
};

TEST_P(UartTest, RunsInTheGuestThroughThe8250Driver) {
  const Scenario& scenario = GetParam();
  EmulatedDevice& device = guest_->device();
  device.SetConfig(ConfigFor(scenario.mood));
  const int uploads = device.UploadCount();

  const CommandResult run = guest_->Run(scenario.name, scenario.command);

  const std::string report =
      "exit " + std::to_string(run.status) + "\n--- output\n" + run.output + "\n--- device\n" + DeviceLog();
  ASSERT_EQ(run.status, cli::ToInt(scenario.status)) << report;
  for (const std::string& part : scenario.output_has) EXPECT_TRUE(Contains(run.output, part)) << part << "\n" << report;
  switch (scenario.check) {
    case Check::kNothingMore: break;
    case Check::kDatabaseImage:
    case Check::kVoiceImage: {
      ASSERT_EQ(device.UploadCount(), uploads + 1) << report;
      const auto upload = device.LastUpload();
      ASSERT_TRUE(upload && upload->complete) << report;
      const bool database = scenario.check == Check::kDatabaseImage;
      EXPECT_EQ(upload->kind, database ? ImageKind::kCameraDatabase : ImageKind::kVoiceData);
      EXPECT_TRUE(upload->bytes == (database ? KeyedDatabase() : DecipheredClips()))
          << "the image differs from the one sent; " << upload->bytes.size() << " bytes received";
      break;
    }
    case Check::kConsoleUnchanged: {
      // stty -g's fields (input, output, control and local flags, the control
      // characters), then the modem lines.
      const std::string before = ValueOf(run.output, "console before: ");
      EXPECT_EQ(ValueOf(run.output, "console after: "), before) << report;
      EXPECT_EQ(before, ValueOf(run.output, "console at boot: ")) << "a command before this one changed the console";
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(, UartTest, ::testing::ValuesIn(Scenarios()),
                         [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvarin
