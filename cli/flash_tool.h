// The commands of tolvarin-flash, run on the same core operations as the
// window's buttons, in the same order: an update stages the image, finds the
// device (the port button's scan, or the port the user named) and runs the
// rest of the update job in one connection.
//
// Each run ends with one verdict (Reporter::Verdict) and returns the exit
// status. The session's events reach the user through TerminalEvents; this
// module adds what a window shows by other means: why a port did not open,
// which device path a port number is, and the outcome as an exit status.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/exit_status.h"
#include "protocol/link_log.h"
#include "cli/options.h"
#include "cli/reporter.h"
#include "cli/terminal_events.h"
#include "protocol/device_session.h"
#include "protocol/frames.h"

namespace tolvarin::cli {

// Where an update stands, for the Ctrl-C handler: while pages may still be
// sent, Ctrl-C asks the upload to stop; once all are sent, the verdict is worth
// waiting for; at any other time Ctrl-C ends the program.
enum class UploadPhase { kNone, kSending, kAwaitingVerdict };

class FlashTool {
 public:
  using PhaseListener = std::function<void(UploadPhase)>;

  FlashTool(const Options& options, DeviceSession& session, Reporter& reporter, TerminalEvents& events,
            PhaseListener on_phase);

  // Runs the command of `options` (not --help or --version).
  ExitStatus Run();

  // For --all, before the devices' own runs: refuses a file that cannot be
  // read before any port is touched, then finds every device that greets.
  // No ports when the run is over (its verdict given): the file was refused,
  // or no device was found.
  DeviceSearch FindAllDevices();
  // What the last verdict said (the run's outcome, for the summary of --all).
  const VerdictReport& LastVerdict() const { return last_verdict_; }

  // Which signal asked the upload to stop (SIGINT, SIGHUP, SIGTERM), for the
  // message and exit status of a stopped upload. Unset: Ctrl-C.
  void SetStopSignalSource(std::function<int()> source) { stop_signal_ = std::move(source); }
  // Whether the program has been asked to stop: an update that has not begun
  // by then is not begun (with --all, one device may still be identified
  // while another is being updated). Unset: never.
  void SetStopAskedSource(std::function<bool()> source) { stop_asked_ = std::move(source); }

 private:
  enum class IdentifyNamedPort { kYes, kNo };

  ExitStatus RunScanOrInfo(DeviceFields fields);
  // `database` or `voice`: one update job (protocol/update_job.h).
  ExitStatus RunUpdateCommand(ImageKind kind);
  std::filesystem::path FileFor(ImageKind kind) const;
  ExitStatus RunVoiceTestCommand();

  // Scans for the device, or selects the port the user named (identifying
  // the device there when asked). kSuccess once the device is known.
  ExitStatus FindDevice(IdentifyNamedPort identify);
  // The port number the user named (--port N or PATH), or nothing after
  // saying why a named path is no port; `status` is then the exit status.
  std::optional<std::int32_t> NamedPort(ExitStatus& status);
  // --wait: waits, up to its bound, for the port to be there: the one
  // --port names, or else a USB serial adapter. kSuccess once it is.
  ExitStatus AwaitPort();
  // What an identification on the selected port came to.
  ExitStatus IdentifyOutcome(const Identification& identification);
  ExitStatus PortRefused(OpenFailure failure);
  ExitStatus NothingFound(const std::vector<RefusedPort>& refused);
  // Says so when TOLVARIN_PORT_DIR names nothing usable: every port is then missing.
  void ReportPortDirectoryProblem();
  // An update that a stop request ended before the device was told of an image.
  ExitStatus NotStarted(ImageKind kind, const std::filesystem::path& file);
  // The exit status of the stop signal that was received.
  ExitStatus StopStatus() const;
  ExitStatus FileFailed(ImageKind kind, const std::filesystem::path& file);
  void ReportDevice(DeviceFields fields);
  ExitStatus Finish(ExitStatus status, std::string_view outcome, std::string text,
                    const std::filesystem::path* file = nullptr);

  const Options& options_;
  DeviceSession& session_;
  Reporter& reporter_;
  TerminalEvents& events_;
  PhaseListener on_phase_;
  std::function<int()> stop_signal_;
  std::function<bool()> stop_asked_;
  VerdictReport last_verdict_;
};

}  // namespace tolvarin::cli
