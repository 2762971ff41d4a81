#include "cli/flash_tool.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <utility>

#include "cli/cli_texts.h"
#include "images/camera_database.h"
#include "images/voice_file.h"
#include "link/port_names.h"
#include "protocol/messages.h"
#include "protocol/outcome_text.h"
#include "protocol/port_advice.h"
#include "protocol/update_job.h"

namespace tolvarin::cli {
namespace {

// How long a port that --wait saw appear is left alone before it is opened.
constexpr auto kSettle = std::chrono::milliseconds(500);

ImageKind KindOf(Command command) {
  return command == Command::kDatabase ? ImageKind::kCameraDatabase : ImageKind::kVoiceData;
}

std::string_view FailedUpdateText(ImageKind kind) {
  return kind == ImageKind::kCameraDatabase ? text::kDatabaseUpdateFailed
                                            : text::kVoiceUpdateFailed;
}

std::optional<UsbAdapter> AdapterAt(const PortTable& ports, std::int32_t port) {
  const std::optional<std::string> path = ports.Path(port);
  return path ? UsbAdapterOf(*path) : std::nullopt;
}

}  // namespace

FlashTool::FlashTool(const Options& options, DeviceSession& session, Reporter& reporter, TerminalEvents& events,
                     PhaseListener on_phase)
    : options_(options), session_(session), reporter_(reporter), events_(events), on_phase_(std::move(on_phase)) {
  events_.ShowPortsOf(session_);
}

ExitStatus FlashTool::Run() {
  switch (options_.command) {
    case Command::kScan: return RunScanOrInfo(DeviceFields::kVersions);
    case Command::kInfo: return RunScanOrInfo(DeviceFields::kVersionsAndSerial);
    case Command::kDatabase: return RunUpdateCommand(ImageKind::kCameraDatabase);
    case Command::kVoice: return RunUpdateCommand(ImageKind::kVoiceData);
    case Command::kVoiceTest: return RunVoiceTestCommand();
    case Command::kHelp:
    case Command::kVersion: break;
  }
  return ExitStatus::kUsage;
}

ExitStatus FlashTool::Finish(ExitStatus status, std::string_view outcome, std::string text,
                             const std::filesystem::path* file) {
  VerdictReport verdict;
  verdict.command = options_.command;
  verdict.status = status;
  verdict.outcome = outcome;
  verdict.text = std::move(text);
  if (file != nullptr) verdict.file = file->string();
  reporter_.Verdict(verdict);
  last_verdict_ = std::move(verdict);
  return status;
}

void FlashTool::ReportDevice(DeviceFields fields) {
  const std::int32_t port = session_.SelectedPortNumber();
  const PortTable& ports = session_.Ports();
  reporter_.Device(events_.Device(), fields, port, PortDescription(ports, port), AdapterAt(ports, port));
}

// --- Finding the device ---------------------------------------------------

ExitStatus FlashTool::AwaitPort() {
  // Each look takes the ports afresh; the session keeps the last, so that
  // the connection opens the port seen here.
  const auto present = [this] {
    PortTable ports = TakePortTable();
    const bool there = options_.port_path ? ports.NumberOfPath(*options_.port_path).has_value()
                       : options_.port    ? ports.Present(*options_.port)
                                          : ports.AdapterPresent();
    session_.UsePorts(std::move(ports));
    return there;
  };
  if (present()) return ExitStatus::kSuccess;
  const std::string seconds = std::to_string(*options_.wait_seconds);
  if (!options_.quiet) {
    if (options_.port_path || options_.port) {
      const std::string port = options_.port_path ? *options_.port_path : "COM " + std::to_string(*options_.port);
      reporter_.Note(std::string(flash_text::kWaitingPrefix) + seconds + std::string(flash_text::kWaitingForPort) +
                     port + " ...");
    } else {
      reporter_.Note(std::string(flash_text::kWaitingPrefix) + seconds + std::string(flash_text::kWaitingForAdapter));
    }
  }
  // A look every tenth of a second costs nothing, and the node of an adapter
  // plugged in is there a moment after the kernel has bound its driver.
  constexpr auto kLook = std::chrono::milliseconds(100);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(*options_.wait_seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kLook);
    if (present()) {
      // udev gives a new node its group and mode, and a modem manager may
      // probe it, just after it appears: the port is left to them a moment.
      std::this_thread::sleep_for(kSettle);
      return ExitStatus::kSuccess;
    }
  }
  reporter_.Error(std::string(flash_text::kNotPluggedInPrefix) + seconds + std::string(flash_text::kNotPluggedInSuffix));
  return ExitStatus::kNoDevice;
}

std::optional<std::int32_t> FlashTool::NamedPort(ExitStatus& status) {
  if (!options_.port_path) return options_.port;
  const std::string& path = *options_.port_path;
  // The number is the port's in the ports as they are now, which the
  // session opens it through.
  PortTable ports = TakePortTable();
  const std::optional<std::int32_t> number = ports.NumberOfPath(path);
  session_.UsePorts(std::move(ports));
  if (number) return number;
  std::error_code error;
  const bool exists = std::filesystem::exists(path, error);
  reporter_.Error(std::string(exists ? text::kPortNotSerial : text::kPortMissing) + " (" + path + ")");
  status = ExitStatus::kNoDevice;
  return std::nullopt;
}

ExitStatus FlashTool::FindDevice(IdentifyNamedPort identify) {
  events_.ClearDevice();
  if (options_.wait_seconds) {
    const ExitStatus waited = AwaitPort();
    if (waited != ExitStatus::kSuccess) return waited;
  }
  if (options_.port || options_.port_path) {
    ExitStatus status = ExitStatus::kSuccess;
    const std::optional<std::int32_t> port = NamedPort(status);
    if (!port) return status;
    session_.SelectPort(*port - 1);
    if (identify == IdentifyNamedPort::kNo) return ExitStatus::kSuccess;
    return IdentifyOutcome(session_.IdentifyDevice());
  }

  // The port button's scan: it selects the port it found, and identifies the
  // device there; every later connection goes to that port.
  const ScanResult scan = session_.ScanPorts();
  reporter_.ScanResult(scan.found, scan.port, scan.found ? PortDescription(scan.table, scan.port) : "",
                       scan.found ? AdapterAt(scan.table, scan.port) : std::nullopt);
  if (!scan.found) return NothingFound(scan.refused);
  return IdentifyOutcome(scan.identification);
}

ExitStatus FlashTool::IdentifyOutcome(const Identification& identification) {
  if (!identification.connected()) {
    if (identification.connection == ConnectOutcome::kPortNotOpened) {
      return PortRefused(session_.link().LastOpenFailure());
    }
    return ExitStatus::kNoHandshake;  // the session's notice has said so
  }
  if (session_.link().CurrentLinkFault() != LinkFault::kNone) {
    reporter_.Error(flash_text::kDeviceGoneDuringReadout);
    return ExitStatus::kDeviceGone;
  }
  // Without an accepted information record there is nothing to show, and
  // nothing to key a database or decipher a device-keyed voice file with.
  if (!identification.readout.record) {
    reporter_.Error(flash_text::kNoDeviceInformation);
    return ExitStatus::kDeviceGone;
  }
  return ExitStatus::kSuccess;
}

void FlashTool::ReportPortDirectoryProblem() {
  const char* dir = std::getenv(kPortDirVariable);
  switch (CheckPortDirectory()) {
    case PortDirectoryState::kUnset:
    case PortDirectoryState::kDirectory: return;
    case PortDirectoryState::kMissing:
      reporter_.Error(std::string(flash_text::kPortDirectoryMissing) + dir);
      return;
    case PortDirectoryState::kNotADirectory:
      reporter_.Error(std::string(flash_text::kPortDirectoryNotADirectory) + dir);
      return;
  }
}

ExitStatus FlashTool::PortRefused(OpenFailure failure) {
  if (failure == OpenFailure::kNoSuchPort) ReportPortDirectoryProblem();
  const std::int32_t port = session_.SelectedPortNumber();
  reporter_.Error(RefusedPortText(session_.Ports(), port, failure));
  return ExitStatusFor(failure);
}

ExitStatus FlashTool::NothingFound(const std::vector<RefusedPort>& refused) {
  // The session has said "Don't found device". A port that refused to open
  // was not looked at: when that is so, it is the likelier reason, and the
  // user can do something about it.
  ReportPortDirectoryProblem();
  if (refused.empty()) return ExitStatus::kNoDevice;
  for (const std::string& line : RefusedPortsAdvice(refused)) reporter_.Error(line);
  const OpenFailure failure = refused.front().failure;
  return ExitStatusFor(failure);
}

DeviceSearch FlashTool::FindAllDevices() {
  // The file is the same for every device: a bad one is refused once, before
  // any port is touched. Each device's update stages it again for itself.
  if (options_.command == Command::kDatabase || options_.command == Command::kVoice) {
    const ImageKind kind = KindOf(options_.command);
    const std::filesystem::path file = FileFor(kind);
    if (!StageUpdateFile(session_, kind, file).staged()) {
      FileFailed(kind, file);
      return {};
    }
  }
  if (options_.wait_seconds) {
    const ExitStatus waited = AwaitPort();
    if (waited != ExitStatus::kSuccess) {
      Finish(waited, ToString(waited), "");
      return {};
    }
  }
  DeviceSearch search = session_.FindDevices();
  if (!search.ports.empty()) return search;
  // As the scan of one device says it.
  events_.OnNotice({.kind = NoticeKind::kDeviceNotFound});
  reporter_.ScanResult(false, 0, "");
  const ExitStatus status = NothingFound(search.refused);
  Finish(status, ToString(status), "");
  return {};
}

// --- Commands ---------------------------------------------------------------

ExitStatus FlashTool::RunScanOrInfo(DeviceFields fields) {
  const ExitStatus found = FindDevice(IdentifyNamedPort::kYes);
  if (found != ExitStatus::kSuccess) return Finish(found, ToString(found), "");
  ReportDevice(fields);
  // The labels show what came, as the window does; but a readout out of step
  // is no identification, and a script must not take it for one.
  if (!session_.device_values().trusted) {
    reporter_.Error(flash_text::kReadoutOutOfStep);
    return Finish(ExitStatus::kDeviceGone, "readout out of step", "");
  }
  return Finish(ExitStatus::kSuccess, "identified", "");
}

ExitStatus FlashTool::FileFailed(ImageKind kind, const std::filesystem::path& file) {
  return Finish(ExitStatus::kFile, "file", std::string(FailedUpdateText(kind)) + " (file " + Utf8Of(file) + ")",
                &file);
}

std::filesystem::path FlashTool::FileFor(ImageKind kind) const {
  return options_.file.value_or(std::filesystem::path(kind == ImageKind::kCameraDatabase ? kCameraDatabaseFileName
                                                                                       : kVoiceFileName));
}

ExitStatus FlashTool::RunUpdateCommand(ImageKind kind) {
  const std::filesystem::path file = FileFor(kind);
  // The update job stages the file first (a bad one is refused before any
  // port is touched), then lets this find the device, then does the rest in
  // one connection. The device is identified here even with --port: the user
  // sees which device is about to be updated.
  ExitStatus found = ExitStatus::kSuccess;
  bool stopped_before_start = false;
  const auto find_device = [&] {
    found = FindDevice(IdentifyNamedPort::kYes);
    if (found != ExitStatus::kSuccess) return false;
    if (!options_.quiet) ReportDevice(DeviceFields::kVersions);
    // With --all, a stop asked while this device was being found leaves it alone.
    if (stop_asked_ && stop_asked_()) {
      stopped_before_start = true;
      return false;
    }
    on_phase_(UploadPhase::kSending);
    return true;
  };
  events_.SetAllSentListener([this] { on_phase_(UploadPhase::kAwaitingVerdict); });
  const UpdateResult result = RunUpdate(session_, kind, file, find_device);
  on_phase_(UploadPhase::kNone);
  events_.SetAllSentListener({});

  if (!result.file.staged()) return FileFailed(kind, file);
  if (stopped_before_start) return NotStarted(kind, file);
  if (!result.device_found) return Finish(found, ToString(found), "", &file);
  const UploadOutcome outcome = result.outcome;
  if (outcome == UploadOutcome::kStopped && !result.upload_begun) return NotStarted(kind, file);

  const OpenFailure open_failure = session_.link().LastOpenFailure();
  ExitStatus status = ExitStatusFor(outcome, open_failure);
  if (outcome == UploadOutcome::kPortNotOpened) PortRefused(open_failure);
  if (outcome == UploadOutcome::kStopped) {
    status = StopStatus();
    reporter_.Error(status == ExitStatus::kHungUp       ? flash_text::kUploadStoppedByHangUp
                    : status == ExitStatus::kTerminated ? flash_text::kUploadStoppedByTerminate
                                                        : flash_text::kUploadStopped);
  }
  // The upload ends with a readout: the device as it is after the update.
  if (!events_.Device().empty()) {
    if (!options_.quiet) ReportDevice(DeviceFields::kVersions);
  }
  return Finish(status, ToString(outcome), UpdateStatusText(kind, outcome, open_failure), &file);
}

ExitStatus FlashTool::StopStatus() const { return ExitStatusForStopSignal(stop_signal_ ? stop_signal_() : SIGINT); }

ExitStatus FlashTool::NotStarted(ImageKind kind, const std::filesystem::path& file) {
  reporter_.Error(flash_text::kUpdateNotStarted);
  return Finish(StopStatus(), ToString(UploadOutcome::kStopped), UpdateStatusText(kind, UploadOutcome::kStopped),
                &file);
}

ExitStatus FlashTool::RunVoiceTestCommand() {
  // The test needs no device values: with --port it connects straight away.
  const ExitStatus found = FindDevice(IdentifyNamedPort::kNo);
  if (found != ExitStatus::kSuccess) return Finish(found, ToString(found), "");
  const VoiceTestOutcome outcome = session_.RunVoiceTest();
  const OpenFailure open_failure = session_.link().LastOpenFailure();
  const ExitStatus status = ExitStatusFor(outcome, open_failure);
  std::string_view verdict;
  switch (outcome) {
    case VoiceTestOutcome::kDone: verdict = text::kTestWaveOver; break;
    case VoiceTestOutcome::kTimedOut: verdict = text::kVoiceTestNoAnswer; break;
    case VoiceTestOutcome::kLinkLost: verdict = text::kVoiceTestLinkLost; break;
    case VoiceTestOutcome::kPortNotOpened: PortRefused(open_failure); break;
    case VoiceTestOutcome::kNoHandshake: break;  // the session's notice has said so
  }
  return Finish(status, ToString(outcome), std::string(verdict));
}

}  // namespace tolvarin::cli
