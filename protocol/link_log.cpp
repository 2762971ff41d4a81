/*
 * Turns the serial link's trace events into protocol-log lines and read notifications. LinkLog
 * installs a callback on the link when built and clears it when destroyed. Each event first
 * reaches the read listener, for reads only. Then, if a sink is set, it takes the link's last
 * opened path, open failure and current fault, and passes them to FormatTraceLine for a
 * timestamped line.
 */
#include "protocol/link_log.h"

#include <cstdio>
#include <utility>

namespace tolvarin {

std::string FormatTraceLine(TraceEvent event, std::span<const std::uint8_t> bytes,
                            std::chrono::steady_clock::duration since_start, const TraceFacts& facts) {
  char stamp[32];
  // Seconds since start, six decimals in a 12-wide field: 0.104211 s gives "[    0.104211] ".
  std::snprintf(stamp, sizeof stamp, "[%12.6f] ", std::chrono::duration<double>(since_start).count());
  std::string line = stamp;

  switch (event) {
    // Open and close are one-line summaries and return here; writes and reads go on to the byte
    // count and dump.
    case TraceEvent::kOpen:
      line += "open  " + std::string(facts.path.empty() ? "(no device)" : facts.path) + ": " +
              ToString(facts.open_failure);
      return line;
    case TraceEvent::kClose:
      line += "close " + std::string(facts.path);
      return line;
    case TraceEvent::kWrite: line += "-> "; break;
    case TraceEvent::kRead: line += "<- "; break;
  }

  char count[16];
  std::snprintf(count, sizeof count, "%4zu", bytes.size());
  line += count;
  if (bytes.empty()) {
    line += "  (nothing)";
  } else {
    line += " ";
    for (const std::uint8_t byte : bytes) {
      char hex[4];
      // Four chars hold the blank, two hex digits and the terminating zero.
      std::snprintf(hex, sizeof hex, " %02x", byte);
      line += hex;
    }
    // The printable view makes the device's text frames readable at a glance.
    line += "  |";
    // Bytes outside 0x20..0x7E print as '.', so a text frame's terminating zero shows as a
    // trailing dot.
    for (const std::uint8_t byte : bytes) line += byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '.';
    line += "|";
  }
  // The hang-up mark comes from the link's fault as it stands when the read is logged.
  if (event == TraceEvent::kRead && facts.fault == LinkFault::kHungUp) line += "  (hang-up)";
  return line;
}

LinkLog::LinkLog(SerialLink& link, TraceLineSink trace, std::chrono::steady_clock::time_point start)
    : link_(link), trace_(std::move(trace)), start_(start) {
  // The callback holds this, so the log must not be copied, and the destructor must clear it.
  link_.SetTrace([this](const SerialLink& traced, TraceEvent event, std::span<const std::uint8_t> bytes) {
    OnEvent(traced, event, bytes);
  });
}

LinkLog::~LinkLog() { link_.SetTrace({}); }

void LinkLog::OnEvent(const SerialLink& link, TraceEvent event, std::span<const std::uint8_t> bytes) {
  // The listener runs before the sink check, so progress keeps moving with tracing off.
  if (event == TraceEvent::kRead && on_read_) on_read_();
  if (!trace_) return;
  const OpenFailure failure = link.LastOpenFailure();
  // A scan tries every port number; those with no device behind them would
  // bury the log.
  if (event == TraceEvent::kOpen && failure == OpenFailure::kNoSuchPort) return;
  const TraceFacts facts{link.LastOpenedPath(), failure, link.CurrentLinkFault()};
  trace_(FormatTraceLine(event, bytes, std::chrono::steady_clock::now() - start_, facts));
}

}  // namespace tolvarin
