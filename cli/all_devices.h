// tolvarin-flash --all: the command on every device a search over all ports
// finds, all at once. Each device has a session of its own (its link, staged
// image and device values), a reporter of its own and a thread of its own, and
// runs the command as `--port N` would: identified first, then, for an update,
// the file staged and keyed or deciphered for that device's own values.
//
// Their output goes through one SharedOutput; at the end one summary line per
// device, and the exit status is the worst of the devices' outcomes
// (kSeverityOrder).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <functional>

#include "cli/exit_status.h"
#include "cli/flash_tool.h"
#include "cli/options.h"
#include "cli/reporter.h"
#include "protocol/device_session.h"

namespace tolvarin::cli {

// How the program's signal handling follows the devices' sessions: each has a
// slot (0 to kPortCount - 1) for as long as it runs.
struct SessionHooks {
  // `session` runs in `slot` from now on; nullptr: it has ended.
  std::function<void(std::size_t slot, DeviceSession* session)> on_session;
  std::function<void(std::size_t slot, UploadPhase phase)> on_phase;
  // Which signal asked the uploads to stop, and whether one has (see
  // FlashTool::SetStopSignalSource and SetStopAskedSource).
  std::function<int()> stop_signal;
  std::function<bool()> stop_asked;
};

struct AllDevicesSetup {
  std::FILE* out = stdout;
  std::FILE* err = stderr;
  ProgressStyle progress = ProgressStyle::kLines;
  std::chrono::steady_clock::time_point start;  // for the protocol log's times
  Reporter::NowFunction now;
};

// Runs `options` (options.all set) and returns the run's exit status.
// `reporter` tells what concerns the run as a whole (a refused file, no device
// found, the summary); it must write to setup.out and setup.err.
ExitStatus RunOnAllDevices(const Options& options, Reporter& reporter, const AllDevicesSetup& setup,
                           const SessionHooks& hooks);

}  // namespace tolvarin::cli
