// tolvarin-flash: the device updater for the terminal, scripts and SSH
// sessions. See `tolvarin-flash --help` and cli/README.md.
//
// This file wires the pieces together and owns the one thing that must live
// outside any object: the Ctrl-C handler. While an update may still send pages,
// the first Ctrl-C asks the upload to stop, which leaves update mode and
// closes the port; once the whole image is out, the first Ctrl-C lets the
// device's verdict come (a few seconds); at any other moment, or on a second
// Ctrl-C, the program ends at once.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/cli_texts.h"
#include "cli/exit_status.h"
#include "cli/flash_tool.h"
#include "cli/json_line.h"
#include "cli/link_log.h"
#include "cli/options.h"
#include "cli/reporter.h"
#include "cli/terminal_window.h"
#include "link/serial_link.h"
#include "protocol/upload.h"
#include "protocol/window_access.h"

#ifndef TOLVARIN_VERSION
#define TOLVARIN_VERSION "unknown"
#endif

namespace tolvarin::cli {
namespace {

// Shared with the signal handler, so plain lock-free atomics initialised at
// compile time: a handler may take no lock and run no first-use guard.
constinit std::atomic<int> upload_phase{static_cast<int>(UploadPhase::kNone)};
constinit std::atomic<int> interrupt_count{0};
// The verdict line a handler that ends the program writes for --json: built
// before the handler is installed and never changed afterwards.
std::string interrupted_json_line;

void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

extern "C" void OnInterrupt(int /*signal*/) {
  const int saved_errno = errno;
  const int count = interrupt_count.fetch_add(1) + 1;
  const int phase = upload_phase.load();
  if (count == 1 && phase == static_cast<int>(UploadPhase::kSending)) {
    RequestUploadStop();
    WriteAll(STDERR_FILENO, flash_text::kStopping);
    errno = saved_errno;
    return;
  }
  if (count == 1 && phase == static_cast<int>(UploadPhase::kAwaitingVerdict)) {
    WriteAll(STDERR_FILENO, flash_text::kAwaitingVerdict);
    errno = saved_errno;
    return;
  }
  // The port is put back as it was found before anything else: the output
  // below may block or fail.
  RestorePortForExit();
  if (!interrupted_json_line.empty()) WriteAll(STDOUT_FILENO, interrupted_json_line);
  WriteAll(STDERR_FILENO, flash_text::kInterrupted);
  ::_exit(ToInt(ExitStatus::kInterrupted));
}

void InstallInterruptHandler(const Options& options) {
  if (options.json) {
    interrupted_json_line = JsonLine("verdict")
                                .Add("command", ToString(options.command))
                                .Add("ok", false)
                                .Add("exit_status", ToInt(ExitStatus::kInterrupted))
                                .Add("status", ToString(ExitStatus::kInterrupted))
                                .Add("outcome", "interrupted")
                                .Finish() +
                            "\n";
  }
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  // Reads and writes on the port restart by themselves; their waits are
  // bounded, so the stop request is seen within one page or one read.
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
}

ProgressStyle ChooseProgressStyle(const Options& options) {
  if (options.quiet) return ProgressStyle::kNone;
  // A redrawn line needs a terminal, and would be torn apart by the trace
  // lines on stderr, which usually shares the terminal.
  if (options.json || options.trace || ::isatty(STDOUT_FILENO) == 0) return ProgressStyle::kLines;
  return ProgressStyle::kRedrawnLine;
}

int Main(int argc, char** argv) {
  const auto start = std::chrono::steady_clock::now();
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  const auto parsed = ParseOptions(args);
  if (const UsageError* error = std::get_if<UsageError>(&parsed)) {
    std::fprintf(stderr, "tolvarin-flash: %s\nTry 'tolvarin-flash --help' for more information.\n",
                 error->text.c_str());
    return ToInt(ExitStatus::kUsage);
  }
  const Options& options = std::get<Options>(parsed);
  if (options.command == Command::kHelp) {
    std::fputs(HelpText().c_str(), stdout);
    return ToInt(ExitStatus::kSuccess);
  }
  if (options.command == Command::kVersion) {
    std::printf("tolvarin-flash %s\n", TOLVARIN_VERSION);
    return ToInt(ExitStatus::kSuccess);
  }

  Reporter reporter(options.json ? OutputFormat::kJson : OutputFormat::kText, ChooseProgressStyle(options),
                    stdout, stderr, [] { return std::chrono::steady_clock::now(); });
  try {
    TerminalWindow window(reporter);
    SetWindowSystem(&window);
    LinkLog link_log(options.trace ? &reporter : nullptr, start);
    InstallInterruptHandler(options);
    FlashTool tool(options, reporter, window, link_log,
                   [](UploadPhase phase) { upload_phase.store(static_cast<int>(phase)); });
    const ExitStatus status = tool.Run();
    SetWindowSystem(nullptr);
    return ToInt(status);
  } catch (const std::exception& failure) {
    SetWindowSystem(nullptr);
    reporter.Error(std::string("tolvarin-flash: ") + failure.what());
    return ToInt(ExitStatus::kUnexpected);
  }
}

}  // namespace
}  // namespace tolvarin::cli

int main(int argc, char** argv) { return tolvarin::cli::Main(argc, argv); }
