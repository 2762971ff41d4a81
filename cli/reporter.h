// Everything tolvarin-flash tells its user, in one place: the status line and
// upload progress, the device's message boxes as lines, the device
// information, the verdict, and the protocol trace.
//
// Three ways of showing progress: on a terminal one line, redrawn, carrying
// the status text with percent, bytes, rate and time left; in a file or pipe
// plain lines (status changes, every tenth of the progress), nothing redrawn;
// or none at all (--quiet). With --json every event is one JSON object per
// line on stdout, and errors are also written as text on stderr for the person
// watching. Errors always go to stderr, results to stdout.
//
// With --all each device has a reporter of its own, on the thread that runs
// the device, all writing through one SharedOutput: its text lines begin with
// "port N: ", its JSON events carry "port", and on a terminal its progress
// line is its line of the shared block.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "cli/exit_status.h"
#include "cli/json_line.h"
#include "cli/options.h"
#include "cli/shared_output.h"
#include "link/port_names.h"
#include "protocol/device_info.h"
#include "protocol/session_events.h"
#include "protocol/wire_model.h"

namespace tolvarin::cli {

enum class OutputFormat { kText, kJson };
enum class ProgressStyle { kRedrawnLine, kLines, kNone };

// Upload progress figures at one moment.
struct ProgressFigures {
  std::int64_t sent = 0;
  std::int64_t total = 0;
  int percent = 0;
  std::optional<double> bytes_per_second;  // unknown until time has passed
  std::optional<double> seconds_left;
};
// `sent_since_start` bytes went out in `elapsed` since the upload began.
ProgressFigures ComputeProgress(std::int64_t sent, std::int64_t total, std::int64_t sent_since_start,
                                std::chrono::steady_clock::duration elapsed);
// " 42%  880640/2097152 bytes  11.2 KiB/s  1:46 left"
std::string FormatProgress(const ProgressFigures& figures);

// `text` with every control character written out, so that text from the
// device or from a file name cannot drive the terminal it is shown on (retitle
// it, hide what follows, move the cursor): C0 controls and DEL as "\x1b",
// C1 controls (U+0080 to U+009F, as UTF-8) as "\u009b", and every byte that
// is not part of well-formed UTF-8 (a lone 0x9B, a Latin-1 "\xe9") as "\x9b".
// Everything else, other UTF-8 included, is kept.
std::string EscapeControls(std::string_view text);

// The device's information as a readout showed it: its record (possibly
// cut short) and its database version, each when it came.
struct DeviceReport {
  std::optional<DeviceInfoRecord> record;
  std::optional<std::string> database;
  bool empty() const { return !record && !database; }
};
enum class DeviceFields { kVersions, kVersionsAndSerial };

struct VerdictReport {
  Command command = Command::kHelp;
  ExitStatus status = ExitStatus::kSuccess;
  std::string outcome;  // the core's name for what happened ("checksum error")
  std::string text;     // the line the user reads; may be empty
  std::optional<std::string> file;
};

class Reporter {
 public:
  using NowFunction = std::function<std::chrono::steady_clock::time_point()>;

  Reporter(OutputFormat format, ProgressStyle progress, std::FILE* out, std::FILE* err, NowFunction now);
  Reporter(const Reporter&) = delete;
  Reporter& operator=(const Reporter&) = delete;

  // Writes through `shared` from now on (nullptr: straight to the streams
  // again); it must outlive its use here.
  void Share(SharedOutput* shared) { shared_ = shared; }
  // The reporter of one of several devices: through `shared`, its progress
  // line as line `block_line` of the block, every line and event marked with
  // its port.
  void ForDevice(SharedOutput& shared, std::size_t block_line, std::int32_t port);

  // The status line.
  void Status(const tolvarin::Status& status);
  // An upload of `total` bytes begins: its upload command is going out.
  void UploadStarted(std::int64_t total);
  // Upload progress after each page: `sent` bytes of the upload under way
  // have been handed to the port. What is shown is what the wire has carried
  // (WireModel).
  void Progress(std::int64_t sent);
  // Time has passed (the link made a read): the wire has carried more.
  void Tick();
  // The verdict wait is over: the device holds every byte it was going to.
  void ImageTakenIn();
  // A message box that tells, not warns ("Auto scan to COM 3").
  void Note(std::string_view text);
  // A message box that reports a failure, or a failure of our own.
  void Error(std::string_view text);
  // `adapter`: what the system knows of the port's USB adapter, if it is one
  // (in JSON: usb_manufacturer, usb_product, usb_serial).
  void ScanResult(bool found, std::int32_t port, std::string_view port_description,
                  const std::optional<UsbAdapter>& adapter = std::nullopt);
  void Device(const DeviceReport& device, DeviceFields fields, std::int32_t port,
              std::string_view port_description, const std::optional<UsbAdapter>& adapter = std::nullopt);
  // The last event of every run.
  void Verdict(const VerdictReport& verdict);
  // After a run over several devices, one line for each: its port and what
  // came of it.
  void Summary(std::int32_t port, std::string_view port_description, ExitStatus status,
               std::string_view outcome);
  // One line of the protocol log, on stderr.
  void TraceLine(std::string_view line);

 private:
  // Writes a line of text; its control characters are escaped.
  void Emit(std::FILE* stream, std::string_view line);
  // Writes a JSON line as it is: the JSON encoding has escaped it.
  void EmitJson(const std::string& line);
  // A JSON event, marked with the device's port when there are several.
  JsonLine Event(std::string_view name) const;
  void WriteLine(std::FILE* stream, std::string_view line);
  // Writes and flushes, unless the stream has been lost (see reporter.cpp).
  void Put(std::FILE* stream, std::string_view bytes);
  void ShowProgress(std::chrono::steady_clock::time_point now);
  void Redraw(bool force);
  // Ends the redrawn line, if one is showing, so that other output starts on a line of its own.
  void EndRedrawnLine();

  OutputFormat format_;
  ProgressStyle progress_;
  std::FILE* out_;
  std::FILE* err_;
  NowFunction now_;
  SharedOutput* shared_ = nullptr;
  std::optional<std::int32_t> port_;  // one of several devices
  std::string prefix_;                // "port N: " then
  std::size_t block_line_ = 0;
  bool out_lost_ = false;
  bool err_lost_ = false;

  std::string status_;           // the status line's latest text
  std::string last_status_line_; // the status text last written as a line
  bool line_showing_ = false;    // the redrawn line is on the screen, unfinished
  bool line_dirty_ = false;      // it has changed since it was drawn
  std::chrono::steady_clock::time_point last_redraw_{};

  // The upload in progress.
  std::optional<ProgressFigures> figures_;
  std::chrono::steady_clock::time_point upload_start_{};
  std::optional<std::int64_t> upload_total_;
  WireModel wire_;
  int last_percent_reported_ = -1;
};

}  // namespace tolvarin::cli
