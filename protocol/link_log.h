// What the front ends watch on a session's serial link: the protocol log of
// their trace option (every open, close, frame sent and read result, bytes in
// hex, time since start), and each read, which keeps a progress display moving.
#pragma once

#include <chrono>
#include <functional>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "link/serial_link.h"

namespace tolvarin {

struct TraceFacts {
  std::string_view path;
  OpenFailure open_failure = OpenFailure::kNone;
  LinkFault fault = LinkFault::kNone;
};

// One line of the protocol log, e.g.
//   [    0.104211] ->  18  4b 27 54 20 ...  |K'T Unit Activate.|
//   [    0.204390] <-   0  (nothing)
std::string FormatTraceLine(TraceEvent event, std::span<const std::uint8_t> bytes,
                            std::chrono::steady_clock::duration since_start, const TraceFacts& facts);

// Receives each line of the protocol log.
using TraceLineSink = std::function<void(std::string_view line)>;

class LinkLog {
 public:
  // Watches `link` (which must outlive the log); `trace` receives the
  // protocol log (none when empty).
  LinkLog(SerialLink& link, TraceLineSink trace, std::chrono::steady_clock::time_point start);
  LinkLog(const LinkLog&) = delete;
  LinkLog& operator=(const LinkLog&) = delete;
  ~LinkLog();

  // Called after every read from the port: the reads of a wait come at least
  // ten times a second, which keeps a progress display moving while the
  // device takes in the last of an image. Called on the thread that reads.
  void SetReadListener(std::function<void()> listener) { on_read_ = std::move(listener); }

 private:
  void OnEvent(const SerialLink& link, TraceEvent event, std::span<const std::uint8_t> bytes);

  SerialLink& link_;
  TraceLineSink trace_;
  std::chrono::steady_clock::time_point start_;
  std::function<void()> on_read_;
};

}  // namespace tolvarin
