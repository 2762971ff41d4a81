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
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cli/exit_status.h"
#include "emulator/emulated_device.h"
#include "images/camera_database.h"
#include "images/staged_image.h"
#include "images/voice_file.h"
#include "protocol/messages.h"

#ifndef TOLVARIN_FLASH_BINARY
#error "TOLVARIN_FLASH_BINARY must name the tolvarin-flash binary that the guest runs"
#endif
#ifndef TOLVARIN_UART_TEST_DIR
#error "TOLVARIN_UART_TEST_DIR must name the directory of the guest's scripts"
#endif

namespace tolvarin {
namespace {

using cli::ExitStatus;
using emulator::ChecksumVerdict;
using emulator::DeviceConfig;
using emulator::EmulatedDevice;
using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

// Where scripts/install-deps puts the kernel taken out of Debian's package.
constexpr const char* kDefaultGuestKernel = "/var/cache/tolvarin-update/vmlinuz";
// The boot takes about 5.5 s on an idle machine and was seen to take 47 s on
// a loaded one (software emulation gets what the builds beside it leave).
constexpr seconds kBootLimit{120};
// The longest scenario takes under a second on an idle machine.
constexpr seconds kCommandLimit{60};
constexpr seconds kPowerOffLimit{15};
// The modem-control register of the guest's second UART (I/O base 0x2f8).
constexpr std::uint64_t kDeviceMcrAddress = 0x2fc;
// The guest's console output marks a command's output with this byte, which
// nothing typed on the console holds.
constexpr char kMark = '\x01';

std::string GuestKernel() {
  const char* path = std::getenv("TOLVARIN_GUEST_KERNEL");
  return path != nullptr && *path != '\0' ? path : kDefaultGuestKernel;
}

// The kernel's USB serial modules, taken out of the same package beside it.
std::string GuestModules() { return (std::filesystem::path(GuestKernel()).parent_path() / "modules").string(); }

Bytes RandomBytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(random());
  return bytes;
}

void WriteFile(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The device the guest finds, and the files it is sent.
DeviceConfig HealthyDevice() {
  DeviceConfig config;
  config.serial_number = 3141592653u;
  config.device_text = emulator::FixedText<32>("UART-GUEST-7");
  config.firmware_version = emulator::PackVersion(2, 5);
  config.database_version = emulator::FixedText<16>("DB 2026.12");
  return config;
}

Bytes DatabaseFile() {
  Bytes file = RandomBytes(20011, 11);
  file[kSelectorOffset] = kTextKeyingSelector;
  return file;
}

// What the device must receive for the database: keyed with the serial
// number and text that the readout before the upload delivered.
Bytes KeyedDatabase() {
  Bytes image = DatabaseFile();
  const DeviceConfig device = HealthyDevice();
  KeyDatabaseImage(image, device.serial_number, device.device_text);
  return image;
}

std::vector<Bytes> VoiceClips() { return {RandomBytes(1500, 21), RandomBytes(0, 22), RandomBytes(3001, 23)}; }

// Wave.bin of the type keyed with the device's own phrase (its text up to the
// first zero byte), so that the guest's run needs the readout to decipher it.
Bytes VoiceFile() {
  const DeviceConfig device = HealthyDevice();
  const auto end = std::find(device.device_text.begin(), device.device_text.end(), 0);
  const VoiceKey key = DeriveVoiceKey(Bytes(device.device_text.begin(), end));
  Bytes file{kDevicePhraseVoiceType, static_cast<std::uint8_t>(VoiceClips().size())};
  for (Bytes clip : VoiceClips()) {
    const auto length = static_cast<std::uint32_t>(clip.size());
    for (int i = 0; i < 4; ++i) file.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
    XorCycle(key, clip);
    file.insert(file.end(), clip.begin(), clip.end());
  }
  return file;
}

Bytes DecipheredClips() {
  Bytes all;
  for (const Bytes& clip : VoiceClips()) all.insert(all.end(), clip.begin(), clip.end());
  return all;
}

struct CommandResult {
  int status = -1;
  std::string output;  // stdout and stderr, carriage returns taken out
};

// The virtual machine, its console, and the device behind its second UART.
class Guest {
 public:
  ~Guest() { PowerOff(); }

  // Boots the guest with the device attached; returns what went wrong, or
  // nothing once the guest's init is ready for commands.
  std::optional<std::string> Boot(const std::filesystem::path& initramfs) {
    if (!std::filesystem::exists(GuestKernel())) {
      return "no guest kernel at " + GuestKernel() + ": run scripts/install-deps";
    }
    int in[2], out[2], trace[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(trace, O_CLOEXEC) != 0) {
      return std::string("pipe: ") + std::strerror(errno);
    }
    std::vector<std::string> args{
        "qemu-system-x86_64", "-machine", "pc,accel=tcg", "-m", "512", "-smp", "1", "-nodefaults",
        "-no-user-config", "-no-reboot", "-display", "none", "-kernel", GuestKernel(), "-initrd", initramfs.string(),
        // panic=-1: a guest that dies ends the virtual machine (with -no-reboot) instead of hanging.
        "-append", "console=ttyS0 quiet panic=-1",
        // The console on the first UART, the device's pty on the second.
        "-chardev", "stdio,id=console,signal=off", "-serial", "chardev:console", "-chardev", "pty,id=device",
        "-serial", "chardev:device",
        // Every register write with its absolute address, so that the second
        // UART's modem-control register (0x2fc) is told from the console's.
        "-trace", "memory_region_ops_write"};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::signal(SIGPIPE, SIG_DFL);
      // Should the test die without cleaning up, the virtual machine dies too.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(126);
      if (::dup2(in[0], 0) < 0 || ::dup2(out[1], 1) < 0 || ::dup2(trace[1], 2) < 0) ::_exit(126);
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(trace[1]);
    console_in_ = in[1];
    console_out_ = out[0];
    const int trace_fd = trace[0];
    if (pid_ < 0) {
      ::close(trace_fd);
      return std::string("fork: ") + std::strerror(errno);
    }

    const auto deadline = steady_clock::now() + kBootLimit;
    // QEMU names the pty it made before the guest runs.
    const std::string pty_intro = "char device redirected to ";
    if (!ReadUntil([&] { return Contains(console_, " (label device)"); }, deadline)) {
      ::close(trace_fd);
      return "QEMU named no pty (is qemu-system-x86 installed?); console: " + console_;
    }
    const auto from = console_.find(pty_intro) + pty_intro.size();
    const std::string pty = console_.substr(from, console_.find(' ', from) - from);
    try {
      device_ = EmulatedDevice::Attach(pty, {trace_fd, kDeviceMcrAddress, milliseconds(10)}, HealthyDevice());
    } catch (const std::exception& error) {
      ::close(trace_fd);
      return std::string("cannot attach the device: ") + error.what();
    }
    ::close(trace_fd);
    if (!ReadUntil([&] { return Contains(console_, std::string(1, kMark) + "ready\n"); }, deadline)) {
      return "the guest was not ready within " + std::to_string(kBootLimit.count()) + " s; console: " + console_;
    }
    console_.clear();
    return std::nullopt;
  }

  // Types `command` on the console (a shell line for the guest's init) and
  // returns its output and exit status; status -1 when it did not end in time.
  CommandResult Run(const std::string& name, const std::string& command) {
    if (!stuck_.empty()) return {-1, "the guest is still busy with " + stuck_};
    const std::string line = "run " + name + " " + command + "\n";
    if (::write(console_in_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      return {-1, "the console does not take input"};
    }
    const std::string begin = std::string(1, kMark) + "begin " + name + "\n";
    const std::string end = "\n" + std::string(1, kMark) + "end " + name + " ";
    const auto ended = [&] {
      const auto at = console_.find(end);
      return at != std::string::npos && console_.find('\n', at + end.size()) != std::string::npos;
    };
    if (!ReadUntil(ended, steady_clock::now() + kCommandLimit)) {
      stuck_ = name;
      return {-1, (machine_ended_ ? std::string("the virtual machine ended")
                                  : "no end within " + std::to_string(kCommandLimit.count()) + " s") +
                      "; console: " + console_};
    }
    const auto begin_at = console_.find(begin);
    const auto end_at = console_.find(end);
    CommandResult result;
    if (begin_at != std::string::npos && begin_at < end_at) {
      result.output = console_.substr(begin_at + begin.size(), end_at - begin_at - begin.size());
    }
    result.status = std::atoi(console_.c_str() + end_at + end.size());
    console_.erase(0, console_.find('\n', end_at + end.size()) + 1);
    return result;
  }

  // Asks the guest to power off, and ends the virtual machine if it does not.
  void PowerOff() {
    if (pid_ <= 0) return;
    if (console_in_ >= 0) (void)!::write(console_in_, "exit\n", 5);
    int status = 0;
    const auto deadline = steady_clock::now() + kPowerOffLimit;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(milliseconds(20));
    }
    pid_ = -1;
    for (int* fd : {&console_in_, &console_out_}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
    device_.reset();
  }

  EmulatedDevice& device() { return *device_; }

 private:
  // Reads the console until `done` holds or the deadline passes.
  template <typename Done>
  bool ReadUntil(Done done, steady_clock::time_point deadline) {
    while (!done()) {
      const auto left = std::chrono::ceil<milliseconds>(deadline - steady_clock::now()).count();
      if (left <= 0) return false;
      pollfd pfd{console_out_, POLLIN, 0};
      const int ready = ::poll(&pfd, 1, static_cast<int>(left));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return false;
      char buffer[4096];
      const ssize_t got = ::read(console_out_, buffer, sizeof buffer);
      if (got <= 0) {
        machine_ended_ = true;
        return false;
      }
      for (ssize_t i = 0; i < got; ++i) {
        if (buffer[i] != '\r') console_.push_back(buffer[i]);
      }
    }
    return true;
  }

  pid_t pid_ = -1;
  int console_in_ = -1;
  int console_out_ = -1;
  std::string console_;  // what the console printed and nobody has taken yet
  std::string stuck_;    // the command that did not end in time, if one did not
  bool machine_ended_ = false;
  std::unique_ptr<EmulatedDevice> device_;
};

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
    const std::string scripts = TOLVARIN_UART_TEST_DIR;
    const std::string make = "timeout 60 " + scripts + "/make-guest-initramfs.sh '" + initramfs.string() + "' '" +
                             scripts + "/guest-init.sh' '" TOLVARIN_FLASH_BINARY "' '" + data.string() + "' '" +
                             GuestModules() + "'";
    if (std::system(make.c_str()) != 0) {
      boot_error_ = new std::string("the guest's initramfs could not be made: " + make);
      return;
    }
    guest_ = new Guest;
    if (auto error = guest_->Boot(initramfs)) boot_error_ = new std::string(*error);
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
