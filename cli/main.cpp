// tolvarin-flash: the device updater for the terminal, scripts and SSH
// sessions. See `tolvarin-flash --help` and cli/README.md.
//
// This file wires the pieces together and owns the one thing that must live
// outside any object: the handler of the signals that ask the program to stop
// (Ctrl-C, SIGTERM from `timeout` or a service manager, SIGHUP when the
// terminal or SSH connection goes away). While an update may still send pages,
// the first of them asks the upload to stop, which leaves update mode and
// closes the port; once the whole image is out, the first lets the device's
// verdict come (a few seconds); at any other moment, or on a second signal,
// the program ends at once, the port put back as it was found. With --all the
// first signal, while any device is being updated, asks every device's session
// to stop; a device whose update has not begun is then not updated at all.
//
// Output that cannot be written never stops an update: SIGPIPE is ignored,
// and the reporter drops a stream that a reader left or a terminal hung up.
//
// On Windows, Ctrl-C and Ctrl-Break count as SIGINT, and closing the console
// window (or logging off) as SIGTERM; console.h says how each reaches us.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/all_devices.h"
#include "cli/cli_texts.h"
#include "cli/console.h"
#include "cli/exit_status.h"
#include "cli/flash_tool.h"
#include "cli/json_line.h"
#include "protocol/link_log.h"
#include "cli/options.h"
#include "cli/reporter.h"
#include "cli/terminal_events.h"
#include "link/serial_link.h"
#include "protocol/device_session.h"

#ifndef TOLVARIN_VERSION
#define TOLVARIN_VERSION "unknown"
#endif

namespace tolvarin::cli {
namespace {

// Shared with the signal handler, so plain lock-free atomics initialised at
// compile time: a handler may take no lock and run no first-use guard.
// One slot for each session that may be updating a device (one, or one for
// each device with --all): the session, set while it exists, and where its
// update stands.
constexpr std::size_t kSessionSlots = kPortCount;
constinit std::atomic<DeviceSession*> stoppable_sessions[kSessionSlots]{};
constinit std::atomic<int> upload_phases[kSessionSlots]{};
constinit std::atomic<int> interrupt_count{0};
// The signal that first asked the program to stop.
constinit std::atomic<int> stop_signal{SIGINT};
// The verdict lines a handler that ends the program writes for --json, one per
// signal in StopSignals()' order: built before the handler is installed and
// never changed afterwards.
constexpr std::size_t kMostStopSignals = 3;
std::string interrupted_json_lines[kMostStopSignals];
constexpr int kStandardOutput = 1;
constexpr int kStandardError = 2;

std::size_t StopSignalIndex(int signal) {
  const std::span<const int> signals = StopSignals();
  for (std::size_t i = 0; i < signals.size(); ++i) {
    if (signals[i] == signal) return i;
  }
  return 0;
}

void OnStopSignal(int signal) {
  const int count = interrupt_count.fetch_add(1) + 1;
  if (count == 1) stop_signal.store(signal);
  bool sending = false;
  bool awaiting_verdict = false;
  for (const std::atomic<int>& phase : upload_phases) {
    const int now = phase.load();
    sending = sending || now == static_cast<int>(UploadPhase::kSending);
    awaiting_verdict = awaiting_verdict || now == static_cast<int>(UploadPhase::kAwaitingVerdict);
  }
  if (count == 1 && (sending || awaiting_verdict)) {
    // Every session is asked: one sending stops before its next page, one
    // still connecting stops before the device is told of an image, and one
    // whose pages are all out forgets the request once its verdict is in.
    for (std::atomic<DeviceSession*>& slot : stoppable_sessions) {
      if (DeviceSession* session = slot.load()) session->RequestUploadStop();
    }
    if (sending) {
      WriteUnbuffered(kStandardError, signal == SIGINT ? flash_text::kStopping : flash_text::kStoppingOnSignal);
    } else {
      WriteUnbuffered(kStandardError, flash_text::kAwaitingVerdict);
    }
    return;
  }
  // The port is put back as it was found before anything else: the output
  // below may block or fail.
  RestorePortsForExit();
  const std::string& json_line = interrupted_json_lines[StopSignalIndex(signal)];
  if (!json_line.empty()) WriteUnbuffered(kStandardOutput, json_line);
  WriteUnbuffered(kStandardError, flash_text::kInterrupted);
  ExitAtOnce(ToInt(ExitStatusForStopSignal(signal)));
}

void InstallStopHandler(const Options& options) {
  if (options.json) {
    const std::span<const int> signals = StopSignals();
    for (std::size_t i = 0; i < signals.size(); ++i) {
      const ExitStatus status = ExitStatusForStopSignal(signals[i]);
      interrupted_json_lines[i] = JsonLine("verdict")
                                      .Add("command", ToString(options.command))
                                      .Add("ok", false)
                                      .Add("exit_status", ToInt(status))
                                      .Add("status", ToString(status))
                                      .Add("outcome", "interrupted")
                                      .Finish() +
                                  "\n";
    }
  }
  InstallStopRequests(OnStopSignal);
}

ProgressStyle ChooseProgressStyle(const Options& options) {
  if (options.quiet) return ProgressStyle::kNone;
  // A redrawn line needs a terminal, and would be torn apart by the trace
  // lines on stderr, which usually shares the terminal.
  if (options.json || options.trace || !TakesRedrawnLines(stdout)) return ProgressStyle::kLines;
  return ProgressStyle::kRedrawnLine;
}

int Main(int argc, char** argv) {
  const auto start = std::chrono::steady_clock::now();
  PrepareStandardStreams();
  const std::vector<std::string> arguments = CommandLineArguments(argc, argv);
  const std::vector<std::string_view> args(arguments.begin(), arguments.end());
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

  const ProgressStyle progress = ChooseProgressStyle(options);
  Reporter reporter(options.json ? OutputFormat::kJson : OutputFormat::kText, progress, stdout, stderr,
                    [] { return std::chrono::steady_clock::now(); });
  if (options.all) {
    InstallStopHandler(options);
    const SessionHooks hooks{
        .on_session = [](std::size_t slot, DeviceSession* session) { stoppable_sessions[slot].store(session); },
        .on_phase = [](std::size_t slot,
                       UploadPhase phase) { upload_phases[slot].store(static_cast<int>(phase)); },
        .stop_signal = [] { return stop_signal.load(); },
        .stop_asked = [] { return interrupt_count.load() > 0; },
    };
    const AllDevicesSetup setup{.out = stdout,
                                .err = stderr,
                                .progress = progress,
                                .start = start,
                                .now = [] { return std::chrono::steady_clock::now(); }};
    try {
      return ToInt(RunOnAllDevices(options, reporter, setup, hooks));
    } catch (const std::exception& failure) {
      for (std::atomic<DeviceSession*>& slot : stoppable_sessions) slot.store(nullptr);
      reporter.Error(std::string("tolvarin-flash: ") + failure.what());
      return ToInt(ExitStatus::kUnexpected);
    }
  }
  try {
    TerminalEvents events(reporter,
                          options.quiet && options.command != Command::kScan ? ScanAnnouncement::kHidden
                                                                             : ScanAnnouncement::kShown,
                          options.trace);
    DeviceSession session(&events);
    LinkLog link_log(session.link(),
                     options.trace ? TraceLineSink([&reporter](std::string_view line) { reporter.TraceLine(line); })
                                   : TraceLineSink{},
                     start);
    link_log.SetReadListener([&reporter] { reporter.Tick(); });
    stoppable_sessions[0].store(&session);
    InstallStopHandler(options);
    FlashTool tool(options, session, reporter, events,
                   [](UploadPhase phase) { upload_phases[0].store(static_cast<int>(phase)); });
    tool.SetStopSignalSource([] { return stop_signal.load(); });
    const ExitStatus status = tool.Run();
    stoppable_sessions[0].store(nullptr);
    return ToInt(status);
  } catch (const std::exception& failure) {
    stoppable_sessions[0].store(nullptr);
    reporter.Error(std::string("tolvarin-flash: ") + failure.what());
    return ToInt(ExitStatus::kUnexpected);
  }
}

}  // namespace
}  // namespace tolvarin::cli

int main(int argc, char** argv) { return tolvarin::cli::Main(argc, argv); }
