/*
 * Runs tolvarin-flash inside a QEMU virtual machine for the UART tests. MakeInitramfs packs the
 * flash binary, the guest's init script, a data directory and the kernel's modules. Boot starts
 * QEMU with its console on pipes and a pty for the device, attaches an emulated device to that
 * pty, optionally connects to the QMP monitor, and waits for the guest's ready mark. Commands are
 * typed on the console as "run <name> <command>", and Finish cuts each command's output and status
 * from between the guest's begin and end marks. Monitor and AwaitEvent share one buffered QMP line
 * reader, and PowerOff, also run by the destructor, ends the machine.
 */
#include "tests/uart/guest.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <thread>
#include <utility>

#ifndef TOLVARIN_FLASH_BINARY
#error "TOLVARIN_FLASH_BINARY must name the tolvarin-flash binary that the guest runs"
#endif
#ifndef TOLVARIN_UART_TEST_DIR
#error "TOLVARIN_UART_TEST_DIR must name the directory of the guest's scripts"
#endif

namespace tolvarin::testing_guest {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

// Used when TOLVARIN_GUEST_KERNEL is unset or empty.
constexpr const char* kDefaultGuestKernel = "/var/cache/tolvarin-update/vmlinuz";
// The boot takes about 5.5 s on an idle machine and was seen to take 47 s on
// a loaded one (software emulation gets what the builds beside it leave).
constexpr seconds kBootLimit{120};
// The longest scenario takes under a second on an idle machine.
constexpr seconds kCommandLimit{60};
// How long PowerOff waits for QEMU to exit after typing exit before it kills it.
constexpr seconds kPowerOffLimit{15};
// The limit for one monitor reply, counted from the moment the command is written.
constexpr seconds kMonitorLimit{10};
// The guest's console output marks a command's output with this byte, which
// nothing typed on the console holds.
constexpr char kMark = '\x01';

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Rounds up and never goes below zero: 0.3 ms left gives 1, so poll still waits briefly rather
// than returning at once with a timeout.
int MillisLeft(steady_clock::time_point deadline) {
  return static_cast<int>(std::max<std::int64_t>(0, std::chrono::ceil<milliseconds>(deadline - steady_clock::now()).count()));
}

}  // namespace

std::string GuestKernel() {
  const char* path = std::getenv("TOLVARIN_GUEST_KERNEL");
  // An empty variable counts as unset.
  return path != nullptr && *path != '\0' ? path : kDefaultGuestKernel;
}

// The modules are looked for in a "modules" directory beside the kernel.
std::string GuestModules() { return (std::filesystem::path(GuestKernel()).parent_path() / "modules").string(); }

std::optional<std::string> MakeInitramfs(const std::filesystem::path& out, const std::filesystem::path& data_dir) {
  const std::string scripts = TOLVARIN_UART_TEST_DIR;
  // The command runs through the shell with every path in single quotes, and timeout bounds the
  // script to 60 s.
  const std::string make = "timeout 60 " + scripts + "/make-guest-initramfs.sh '" + out.string() + "' '" + scripts +
                           "/guest-init.sh' '" TOLVARIN_FLASH_BINARY "' '" + data_dir.string() + "' '" +
                           GuestModules() + "'";
  // Any nonzero exit, the timeout's included, is reported together with the full command line.
  if (std::system(make.c_str()) != 0) return "the guest's initramfs could not be made: " + make;
  return std::nullopt;
}

Guest::~Guest() { PowerOff(); }

// Returns nullopt on success, otherwise the reason, mostly with the console text read so far. The
// kernel is checked first so that a missing install is reported before anything is started.
std::optional<std::string> Guest::Boot(const std::filesystem::path& initramfs, const GuestSetup& setup) {
  if (!std::filesystem::exists(GuestKernel())) {
    return "no guest kernel at " + GuestKernel() + ": run scripts/install-deps";
  }
  int in[2], out[2], trace[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(trace, O_CLOEXEC) != 0) {
    return std::string("pipe: ") + std::strerror(errno);
  }
  // Software emulation with one CPU and no default devices; the console pty is attached on stdio
  // and the device pty is created here but wired only by the test's own qemu_args.
  std::vector<std::string> args{
      "qemu-system-x86_64", "-machine", "pc,accel=tcg", "-m", "512", "-smp", "1", "-nodefaults", "-no-user-config",
      "-no-reboot", "-display", "none", "-kernel", GuestKernel(), "-initrd", initramfs.string(),
      // panic=-1: a guest that dies ends the virtual machine (with -no-reboot) instead of hanging.
      "-append", "console=ttyS0 quiet panic=-1",
      // The console on the first UART; the device's pty, attached by the test's arguments.
      "-chardev", "stdio,id=console,signal=off", "-serial", "chardev:console", "-chardev", "pty,id=device"};
  args.insert(args.end(), setup.qemu_args.begin(), setup.qemu_args.end());
  // wait=off lets QEMU boot without waiting for a monitor client, which connects later in
  // ConnectMonitor.
  if (!setup.monitor_socket.empty()) {
    args.insert(args.end(), {"-qmp", "unix:" + setup.monitor_socket.string() + ",server=on,wait=off"});
  }
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // The parent's id is taken before the fork so that the child can compare it afterwards.
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ == 0) {
    ::signal(SIGPIPE, SIG_DFL);
    // Should the test die without cleaning up, the virtual machine dies too.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the test process died before the death signal was armed, the child now has another parent
    // and would outlive the test, so it gives up.
    if (::getppid() != parent) ::_exit(126);
    // stdin, stdout and stderr become the console input, the console output and the trace pipe
    // read by the device.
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

  // One deadline covers the pty naming, the attach, the monitor connection and the ready mark
  // together.
  const auto deadline = steady_clock::now() + kBootLimit;
  // QEMU names the pty it made before the guest runs. A USB serial adapter
  // is attached only once something holds the pty's other end: the device.
  const std::string pty_intro = "char device redirected to ";
  // Waits until the console text carries QEMU's line for the pty labelled "device".
  if (!ReadUntil([&] { return Contains(console_, " (label device)"); }, deadline)) {
    ::close(trace_fd);
    return "QEMU named no pty (is qemu-system-x86 installed?); console: " + console_;
  }
  const auto from = console_.find(pty_intro) + pty_intro.size();
  // Takes the path between the intro and the next space: "char device redirected to /dev/pts/5
  // (label device)" gives "/dev/pts/5".
  const std::string pty = console_.substr(from, console_.find(' ', from) - from);
  emulator::DtrWatch watch = setup.watch;
  // The device's watch reads QEMU's stderr through the trace pipe; the pipe is closed here on
  // every path once the attach has finished.
  watch.trace_fd = trace_fd;
  try {
    device_ = emulator::EmulatedDevice::Attach(pty, watch, setup.device);
  } catch (const std::exception& error) {
    ::close(trace_fd);
    return std::string("cannot attach the device: ") + error.what();
  }
  ::close(trace_fd);
  if (!setup.monitor_socket.empty()) {
    if (auto error = ConnectMonitor(setup.monitor_socket, deadline)) return error;
  }
  // The guest prints the mark byte followed by "ready" once its init script is waiting for
  // commands.
  if (!ReadUntil([&] { return Contains(console_, std::string(1, kMark) + "ready\n"); }, deadline)) {
    return "the guest was not ready within " + std::to_string(kBootLimit.count()) + " s; console: " + console_;
  }
  // Cleared so that Finish searches only text written after boot.
  console_.clear();
  return std::nullopt;
}

CommandResult Guest::Run(const std::string& name, const std::string& command) {
  // A failure to start gives status -1 with the reason as output.
  if (auto error = Start(name, command)) return {-1, *error};
  return Finish();
}

std::optional<std::string> Guest::Start(const std::string& name, const std::string& command) {
  // Once a command has timed out, every later Start is refused, since its marks could mix with
  // that command's late output.
  if (!stuck_.empty()) return "the guest is still busy with " + stuck_;
  const std::string line = "run " + name + " " + command + "\n";
  // A short write counts as failure.
  if (::write(console_in_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    return "the console does not take input";
  }
  running_ = name;
  return std::nullopt;
}

CommandResult Guest::Finish() {
  if (running_.empty()) return {-1, "no command was started"};
  // Clearing the running name first means a second Finish reports that no command was started.
  const std::string name = std::exchange(running_, {});
  const std::string begin = std::string(1, kMark) + "begin " + name + "\n";
  // The end mark begins on a new line and is followed by the exit status.
  const std::string end = "\n" + std::string(1, kMark) + "end " + name + " ";
  const auto ended = [&] {
    const auto at = console_.find(end);
    // The end only counts once a newline follows the status, so that a status still arriving in
    // pieces is not read half-written.
    return at != std::string::npos && console_.find('\n', at + end.size()) != std::string::npos;
  };
  // On a timeout the console text is kept for the report, and stuck_ blocks any further commands.
  if (!ReadUntil(ended, steady_clock::now() + kCommandLimit)) {
    stuck_ = name;
    return {-1, (machine_ended_ ? std::string("the virtual machine ended")
                                : "no end within " + std::to_string(kCommandLimit.count()) + " s") +
                    "; console: " + console_};
  }
  const auto begin_at = console_.find(begin);
  const auto end_at = console_.find(end);
  CommandResult result;
  // Without a begin mark before the end, the output stays empty.
  if (begin_at != std::string::npos && begin_at < end_at) {
    result.output = console_.substr(begin_at + begin.size(), end_at - begin_at - begin.size());
  }
  // atoi reads the digits after the mark: "\x01end flash 3\n" gives 3.
  result.status = std::atoi(console_.c_str() + end_at + end.size());
  // Drops everything up to and including the end line, so text after it is kept for the next
  // command.
  console_.erase(0, console_.find('\n', end_at + end.size()) + 1);
  return result;
}

std::optional<std::string> Guest::ConnectMonitor(const std::filesystem::path& socket_path,
                                                 steady_clock::time_point deadline) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path needs room for its terminating zero byte as well.
  if (socket_path.string().size() >= sizeof address.sun_path) return "monitor socket path too long";
  std::strcpy(address.sun_path, socket_path.c_str());
  // QEMU makes the socket before the guest runs, but after it names the pty.
  for (;;) {
    // A new socket is made for each attempt, since a socket whose connect failed is closed.
    monitor_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (monitor_ < 0) return std::string("socket: ") + std::strerror(errno);
    if (::connect(monitor_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) break;
    const int error = errno;
    ::close(monitor_);
    monitor_ = -1;
    // The reported error is the one from the last connect attempt.
    if (steady_clock::now() > deadline) return "cannot reach QEMU's monitor: " + std::string(std::strerror(error));
    std::this_thread::sleep_for(milliseconds(20));
  }
  // The greeting, then the handshake that leaves the greeting's mode.
  const auto greeted = MonitorLine(deadline);
  if (!greeted || !Contains(*greeted, "\"QMP\"")) return "QEMU's monitor sent no greeting";
  // The capabilities command must follow the greeting before QMP will accept other commands.
  if (auto error = Monitor(R"({"execute": "qmp_capabilities"})")) return "QEMU's monitor: " + *error;
  return std::nullopt;
}

std::optional<std::string> Guest::MonitorLine(steady_clock::time_point deadline) {
  for (;;) {
    const auto newline = monitor_text_.find('\n');
    // Complete lines already buffered are handed out first, one per call; a partial line stays in
    // the buffer.
    if (newline != std::string::npos) {
      std::string line = monitor_text_.substr(0, newline);
      monitor_text_.erase(0, newline + 1);
      return line;
    }
    pollfd pfd{monitor_, POLLIN, 0};
    const int ready = ::poll(&pfd, 1, MillisLeft(deadline));
    if (ready < 0 && errno == EINTR) continue;
    // A timeout or an error returns nullopt, leaving any partial line buffered.
    if (ready <= 0) return std::nullopt;
    char buffer[4096];
    const ssize_t got = ::read(monitor_, buffer, sizeof buffer);
    // End of stream or a read error also ends the wait.
    if (got <= 0) return std::nullopt;
    monitor_text_.append(buffer, static_cast<std::size_t>(got));
  }
}

std::optional<std::string> Guest::Monitor(const std::string& command) {
  if (monitor_ < 0) return "no monitor";
  const std::string line = command + "\n";
  if (::write(monitor_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "monitor write failed";
  const auto deadline = steady_clock::now() + kMonitorLimit;
  // Events may come ahead of the reply; they are kept for AwaitEvent.
  while (const auto reply = MonitorLine(deadline)) {
    const auto json = nlohmann::json::parse(*reply, nullptr, false);
    // Lines that are not JSON are skipped.
    if (json.is_discarded()) continue;
    if (json.contains("event")) {
      events_.push_back(json["event"].get<std::string>());
    } else if (json.contains("return")) {
      return std::nullopt;
    } else if (json.contains("error")) {
      // Returns the error's "desc" field, or the whole reply line when it has none.
      return json["error"].value("desc", *reply);
    }
  }
  return "no reply from the monitor within " + std::to_string(kMonitorLimit.count()) + " s";
}

// Consumes one queued or newly read event of that name, leaving every other event queued; false if
// none comes within the limit.
bool Guest::AwaitEvent(const std::string& name, milliseconds limit) {
  const auto deadline = steady_clock::now() + limit;
  for (;;) {
    const auto at = std::find(events_.begin(), events_.end(), name);
    if (at != events_.end()) {
      events_.erase(at);
      return true;
    }
    const auto line = MonitorLine(deadline);
    if (!line) return false;
    const auto json = nlohmann::json::parse(*line, nullptr, false);
    // Lines that are not events are dropped here, replies included.
    if (!json.is_discarded() && json.contains("event")) events_.push_back(json["event"].get<std::string>());
  }
}

// Types exit on the console, waits up to kPowerOffLimit for QEMU to exit and kills it after that.
// The monitor socket is closed with the pipes, and the emulated device goes only once the virtual
// machine has ended.
void Guest::PowerOff() {
  if (pid_ <= 0) return;
  // The result of this write is ignored, since the wait below handles a machine that does not
  // exit.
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
  // Every descriptor is reset to -1, so a second PowerOff or the destructor does nothing more.
  for (int* fd : {&console_in_, &console_out_, &monitor_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  device_.reset();
}

template <typename Done>
bool Guest::ReadUntil(Done done, steady_clock::time_point deadline) {
  while (!done()) {
    // Checked before each poll, so a passed deadline ends the wait even while output keeps
    // arriving.
    if (MillisLeft(deadline) <= 0) return false;
    pollfd pfd{console_out_, POLLIN, 0};
    const int ready = ::poll(&pfd, 1, MillisLeft(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char buffer[4096];
    const ssize_t got = ::read(console_out_, buffer, sizeof buffer);
    // End of file or a read error means QEMU has exited; Finish reports this instead of a timeout.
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

}  // namespace tolvarin::testing_guest
