#include "cli/all_devices.h"

#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cli/shared_output.h"
#include "cli/terminal_events.h"
#include "protocol/link_log.h"
#include "protocol/port_advice.h"

namespace tolvarin::cli {
namespace {

ScanAnnouncement AnnouncementFor(const Options& options) {
  return options.quiet && options.command != Command::kScan ? ScanAnnouncement::kHidden : ScanAnnouncement::kShown;
}

TraceLineSink TraceTo(Reporter& reporter, bool trace) {
  if (!trace) return {};
  return [&reporter](std::string_view line) { reporter.TraceLine(line); };
}

// One device's run: everything it needs, made on the main thread and then
// used only by the device's own thread until it is joined.
struct DeviceRun {
  DeviceRun(const Options& all_options, const PortTable& ports, std::int32_t port_number, std::size_t slot,
            const AllDevicesSetup& setup, SharedOutput& shared, const SessionHooks& hooks)
      : options(ForPort(all_options, port_number)),
        port(port_number),
        reporter(options.json ? OutputFormat::kJson : OutputFormat::kText, setup.progress, setup.out, setup.err,
                 setup.now),
        events(reporter, AnnouncementFor(options), options.trace),
        session(&events),
        log(session.link(), TraceTo(reporter, options.trace), setup.start),
        tool(options, session, reporter, events,
             [slot, on_phase = hooks.on_phase](UploadPhase phase) { on_phase(slot, phase); }) {
    // The port numbers are the search's: the session opens the device the
    // search found, whatever was plugged in since.
    session.UsePorts(ports);
    reporter.ForDevice(shared, slot, port);
    log.SetReadListener([this] { reporter.Tick(); });
    tool.SetStopSignalSource(hooks.stop_signal);
    tool.SetStopAskedSource(hooks.stop_asked);
  }

  // The command as `--port N` runs it, on the port the search found: no
  // second wait (which would take the ports again).
  static Options ForPort(Options options, std::int32_t port_number) {
    options.all = false;
    options.port = port_number;
    options.wait_seconds.reset();
    return options;
  }

  void Run() {
    try {
      // What the scan of one device says when it finds it.
      events.OnNotice({.kind = NoticeKind::kDeviceFound, .port = port});
      reporter.ScanResult(true, port, PortDescription(session.Ports(), port));
      status = tool.Run();
      outcome = tool.LastVerdict().outcome;
    } catch (const std::exception& failure) {
      reporter.Error(std::string("tolvarin-flash: ") + failure.what());
      status = ExitStatus::kUnexpected;
      outcome = ToString(status);
    }
  }

  const Options options;
  const std::int32_t port;
  Reporter reporter;
  TerminalEvents events;
  DeviceSession session;
  LinkLog log;
  FlashTool tool;
  ExitStatus status = ExitStatus::kUnexpected;
  std::string outcome = "unexpected";
};

// Puts the reporter back on its own streams when the shared output goes.
class SharedFor {
 public:
  SharedFor(Reporter& reporter, SharedOutput& shared) : reporter_(reporter) { reporter_.Share(&shared); }
  ~SharedFor() { reporter_.Share(nullptr); }
  SharedFor(const SharedFor&) = delete;
  SharedFor& operator=(const SharedFor&) = delete;

 private:
  Reporter& reporter_;
};

}  // namespace

ExitStatus RunOnAllDevices(const Options& options, Reporter& reporter, const AllDevicesSetup& setup,
                           const SessionHooks& hooks) {
  DeviceSearch search;
  {
    // The search runs in a session of its own, which no device keeps.
    TerminalEvents events(reporter, AnnouncementFor(options), options.trace);
    DeviceSession search_session(&events);
    LinkLog log(search_session.link(), TraceTo(reporter, options.trace), setup.start);
    FlashTool search_tool(options, search_session, reporter, events, [](UploadPhase) {});
    search = search_tool.FindAllDevices();
    if (search.ports.empty()) return search_tool.LastVerdict().status;
  }
  const std::vector<std::int32_t>& ports = search.ports;

  // On a terminal, one progress line for each device, in port order.
  std::vector<std::string> block;
  if (setup.progress == ProgressStyle::kRedrawnLine) {
    for (const std::int32_t port : ports) block.push_back("port " + std::to_string(port) + ":");
  }
  SharedOutput shared(setup.out, std::move(block));
  const SharedFor shared_for(reporter, shared);

  std::vector<std::unique_ptr<DeviceRun>> runs;
  for (std::size_t slot = 0; slot < ports.size(); ++slot) {
    runs.push_back(std::make_unique<DeviceRun>(options, search.table, ports[slot], slot, setup, shared, hooks));
  }

  std::vector<std::thread> threads;
  for (std::size_t slot = 0; slot < runs.size(); ++slot) {
    DeviceRun& run = *runs[slot];
    hooks.on_session(slot, &run.session);
    try {
      threads.emplace_back([&run] { run.Run(); });
    } catch (const std::exception&) {
      // No thread to be had: this device runs here, before the next starts.
      run.Run();
      threads.emplace_back();
    }
  }
  for (std::size_t slot = 0; slot < threads.size(); ++slot) {
    if (threads[slot].joinable()) threads[slot].join();
    hooks.on_session(slot, nullptr);
  }
  shared.EndBlock();

  ExitStatus worst = ExitStatus::kSuccess;
  for (const auto& run : runs) {
    reporter.Summary(run->port, PortDescription(search.table, run->port), run->status, run->outcome);
    worst = Worst(worst, run->status);
  }
  return worst;
}

}  // namespace tolvarin::cli
