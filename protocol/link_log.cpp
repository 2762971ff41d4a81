#include "protocol/link_log.h"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <utility>

#include "link/port_names.h"
#include "protocol/messages.h"
#include "protocol/outcome_text.h"

namespace tolvarin {

std::string FormatTraceLine(TraceEvent event, std::span<const std::uint8_t> bytes,
                            std::chrono::steady_clock::duration since_start, const TraceFacts& facts) {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "[%12.6f] ", std::chrono::duration<double>(since_start).count());
  std::string line = stamp;

  switch (event) {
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
      std::snprintf(hex, sizeof hex, " %02x", byte);
      line += hex;
    }
    // The printable view makes the device's text frames readable at a glance.
    line += "  |";
    for (const std::uint8_t byte : bytes) line += byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '.';
    line += "|";
  }
  if (event == TraceEvent::kRead && facts.fault == LinkFault::kHungUp) line += "  (hang-up)";
  return line;
}

std::string PortDescription(std::int32_t number) {
  const std::optional<std::string> path = PortPath(number);
  if (!path) return "(no device)";
  std::error_code error;
  if (std::filesystem::is_symlink(*path, error)) {
    const std::filesystem::path target = std::filesystem::read_symlink(*path, error);
    if (!error) return *path + " -> " + target.string();
  }
  return *path;
}

std::string RefusedPortText(std::int32_t number, OpenFailure failure) {
  return "COM " + std::to_string(number) + " (" + PortDescription(number) + "): " +
         std::string(PortFailureAdvice(failure));
}

std::vector<std::string> RefusedPortsAdvice(const std::vector<RefusedPort>& refused) {
  // The first few ports are named, the rest counted.
  constexpr std::size_t kListed = 4;
  if (refused.empty()) return {};
  std::string ports;
  std::size_t listed = 0;
  for (const RefusedPort& port : refused) {
    if (listed == kListed) {
      ports += " and " + std::to_string(refused.size() - listed) + " more";
      break;
    }
    if (listed > 0) ports += ", ";
    ports += port.path + " (" + ToString(port.failure) + ")";
    ++listed;
  }
  return {std::string(PortFailureAdvice(refused.front().failure)), std::string(text::kRefusedPortsPrefix) + ports};
}

LinkLog::LinkLog(SerialLink& link, TraceLineSink trace, std::chrono::steady_clock::time_point start)
    : link_(link), trace_(std::move(trace)), start_(start) {
  link_.SetTrace([this](const SerialLink& traced, TraceEvent event, std::span<const std::uint8_t> bytes) {
    OnEvent(traced, event, bytes);
  });
}

LinkLog::~LinkLog() { link_.SetTrace({}); }

void LinkLog::OnEvent(const SerialLink& link, TraceEvent event, std::span<const std::uint8_t> bytes) {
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
