#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>

#include "cli/console.h"
#include "link/serial_posix.h"

namespace tolvarin::cli {

const char* const kPortNameExample = "/dev/ttyUSB0";
const char* const kPortOptionHelp =
    "             use port N, or the port that is the device PATH (/dev/ttyUSB0,\n"
    "             /dev/serial/by-id/...), directly instead of scanning for the device\n";
const char* const kPortsHelp =
    "Ports: with TOLVARIN_PORT_DIR set, port N is $TOLVARIN_PORT_DIR/comN; otherwise the\n"
    "serial devices of this system numbered from 1, USB adapters first.\n";
const char* const kTerminatedDescription = "stopped by SIGTERM (the device may hold a partial image)";

bool StatusPossibleHere(int) { return true; }

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGHUP, SIGTERM};
// Set once, before the handler is installed.
constinit void (*stop_handler)(int) = nullptr;

extern "C" void OnStopSignal(int signal) {
  const int saved_errno = errno;
  stop_handler(signal);
  errno = saved_errno;
}

}  // namespace

std::vector<std::string> CommandLineArguments(int argc, char** argv) { return {argv + 1, argv + argc}; }

void PrepareStandardStreams() {
  // `tolvarin-flash database | head -1`: a write to a pipe whose reader has
  // gone must fail (and be dropped), not kill the program in mid-image.
  ::signal(SIGPIPE, SIG_IGN);
}

bool TakesRedrawnLines(std::FILE* stream) { return ::isatty(::fileno(stream)) != 0; }

std::size_t TerminalWidth(std::FILE* stream) {
  winsize size{};
  if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

std::span<const int> StopSignals() { return kStopSignals; }

void InstallStopRequests(void (*on_stop)(int signal)) {
  stop_handler = on_stop;
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // One signal at a time: the handler counts them.
  for (const int signal : kStopSignals) sigaddset(&action.sa_mask, signal);
  // Plain reads and writes restart by themselves; the link's poll() waits
  // return EINTR whatever the flag, and go on waiting for the time left. Every
  // wait is bounded, so the stop request is seen within one write attempt or
  // one read.
  action.sa_flags = SA_RESTART;
  for (const int signal : kStopSignals) sigaction(signal, &action, nullptr);
  RestorePortsOnQuitSignal();
}

void WriteUnbuffered(int stream, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(stream, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

void ExitAtOnce(int status) { ::_exit(status); }

}  // namespace tolvarin::cli
