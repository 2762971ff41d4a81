// The small virtual machine of the uart and usb tests: QEMU (software
// emulation) booting Debian's own kernel with the initramfs that
// make-guest-initramfs.sh builds, its console on the first UART, and the
// emulated device on the host's end of a pty chardev named "device", which the
// test's QEMU arguments attach to the guest (a UART, a USB serial adapter).
//
// The test types a command line on the guest's console and reads back the
// command's output and exit status (tests/uart/guest-init.sh). With a monitor
// socket, devices can be unplugged and plugged in again while the guest runs
// (QMP, QEMU's JSON monitor protocol).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "emulator/emulated_device.h"

namespace tolvarin::testing_guest {

// Where scripts/install-deps puts the kernel taken out of Debian's package
// (TOLVARIN_GUEST_KERNEL names another), and the kernel's USB serial modules
// beside it, in modules/.
std::string GuestKernel();
std::string GuestModules();

// Builds the guest's initramfs at `out` with the files of `data_dir` under
// /data; returns what went wrong, or nothing.
std::optional<std::string> MakeInitramfs(const std::filesystem::path& out, const std::filesystem::path& data_dir);

struct CommandResult {
  int status = -1;
  std::string output;  // stdout and stderr, carriage returns taken out
};

struct GuestSetup {
  // What attaches the chardev "device" to the guest, and the trace events
  // that show the guest's DTR.
  std::vector<std::string> qemu_args;
  emulator::DtrWatch watch;  // its trace_fd is the virtual machine's
  emulator::DeviceConfig device;
  // A socket for QEMU's monitor, or empty for none.
  std::filesystem::path monitor_socket;
};

class Guest {
 public:
  ~Guest();

  // Boots the guest with the device attached; returns what went wrong, or
  // nothing once the guest's init is ready for commands.
  std::optional<std::string> Boot(const std::filesystem::path& initramfs, const GuestSetup& setup);

  // Types `command` on the console (a shell line for the guest's init) and
  // returns its output and exit status; status -1 when it did not end in time.
  CommandResult Run(const std::string& name, const std::string& command);
  // The same in two steps, for what the test does while the command runs:
  // Start returns what went wrong, or nothing; Finish waits for the end.
  std::optional<std::string> Start(const std::string& name, const std::string& command);
  CommandResult Finish();

  // A command of QEMU's monitor (a JSON object); returns QEMU's error, or
  // nothing when it succeeded.
  std::optional<std::string> Monitor(const std::string& command);
  // Waits for the monitor's event `name` (e.g. DEVICE_DELETED), up to `limit`;
  // events that came before are kept and count.
  bool AwaitEvent(const std::string& name, std::chrono::milliseconds limit);

  // Asks the guest to power off, and ends the virtual machine if it does not.
  void PowerOff();

  emulator::EmulatedDevice& device() { return *device_; }

 private:
  // Reads the console until `done` holds or the deadline passes.
  template <typename Done>
  bool ReadUntil(Done done, std::chrono::steady_clock::time_point deadline);
  // Reads one line from the monitor, up to the deadline.
  std::optional<std::string> MonitorLine(std::chrono::steady_clock::time_point deadline);
  std::optional<std::string> ConnectMonitor(const std::filesystem::path& socket,
                                            std::chrono::steady_clock::time_point deadline);

  pid_t pid_ = -1;
  int console_in_ = -1;
  int console_out_ = -1;
  int monitor_ = -1;
  std::string console_;       // what the console printed and nobody has taken yet
  std::string monitor_text_;  // what the monitor sent and nobody has taken yet
  std::vector<std::string> events_;
  std::string running_;  // the command started and not finished
  std::string stuck_;    // the command that did not end in time, if one did not
  bool machine_ended_ = false;
  std::unique_ptr<emulator::EmulatedDevice> device_;
};

}  // namespace tolvarin::testing_guest
