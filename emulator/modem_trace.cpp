#include "emulator/modem_trace.h"

#include <charconv>
#include <utility>

namespace tolvarin::emulator {
namespace {

// The trace events that report register writes, by their names.
constexpr std::string_view kWriteEvents[] = {"memory_region_ops_write", "serial_write"};
constexpr std::string_view kUsbControlEvent = "usb_serial_handle_control";

// The USB serial adapter's request that sets the modem lines, and in its value
// the bit that says DTR is being set and the bit with its level.
constexpr std::uint64_t kSetModemControl = 0x4001;
constexpr std::uint64_t kDtrMask = 0x100;
constexpr std::uint64_t kDtrLevel = 0x001;

// A line longer than this is no trace line; its text is dropped, not kept
// growing (a guest that prints without end on the virtual machine's stderr).
constexpr std::size_t kLongestLine = 4096;

// The hexadecimal number that follows `key` ("addr 0x2fc"), as a word of its own.
std::optional<std::uint64_t> HexAfter(std::string_view line, std::string_view key) {
  for (std::size_t at = line.find(key); at != std::string_view::npos; at = line.find(key, at + 1)) {
    if (at > 0 && line[at - 1] != ' ') continue;
    std::string_view rest = line.substr(at + key.size());
    if (!rest.starts_with(" 0x")) continue;
    rest.remove_prefix(3);
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value, 16);
    if (error != std::errc() || end == rest.data()) return std::nullopt;
    // A field ends at a space, or at the comma between two fields.
    if (end != rest.data() + rest.size() && *end != ' ' && *end != ',') return std::nullopt;
    return value;
  }
  return std::nullopt;
}

bool IsEvent(std::string_view line, std::string_view event) {
  // The log's lines may carry a prefix (process id and time stamp) before the
  // event's name.
  const auto at = line.find(event);
  if (at == std::string_view::npos || (at != 0 && line[at - 1] != ' ' && line[at - 1] != ':')) return false;
  const auto after = at + event.size();
  return after == line.size() || line[after] == ' ';
}

bool IsWriteEvent(std::string_view line) {
  for (const std::string_view event : kWriteEvents) {
    if (IsEvent(line, event)) return true;
  }
  return false;
}

bool IsTraceEvent(std::string_view line) {
  // Every trace event's name is a lower-case identifier with an underscore,
  // followed by its fields; the virtual machine's own messages start with its
  // program name and a colon.
  const auto space = line.find(' ');
  const std::string_view name = line.substr(0, space);
  if (name.find('_') == std::string_view::npos) return false;
  for (const char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

}  // namespace

const char* ToString(DtrChange change) {
  switch (change) {
    case DtrChange::kRaised: return "DTR raised";
    case DtrChange::kDropped: return "DTR dropped";
  }
  return "?";
}

std::optional<RegisterWrite> ParseRegisterWrite(std::string_view line) {
  if (!IsWriteEvent(line)) return std::nullopt;
  const auto address = HexAfter(line, "addr");
  auto value = HexAfter(line, "value");
  if (!value) value = HexAfter(line, "val");
  if (!address || !value) return std::nullopt;
  return RegisterWrite{*address, *value};
}

std::optional<UsbControl> ParseUsbControl(std::string_view line) {
  if (!IsEvent(line, kUsbControlEvent)) return std::nullopt;
  const auto request = HexAfter(line, "control");
  const auto value = HexAfter(line, "value");
  if (!request || !value) return std::nullopt;
  return UsbControl{*request, *value};
}

std::vector<DtrChange> ModemControlTrace::Feed(std::span<const char> text) {
  std::vector<DtrChange> changes;
  for (const char c : text) {
    if (c == '\n') {
      TakeLine(partial_, changes);
      partial_.clear();
    } else if (partial_.size() < kLongestLine) {
      partial_.push_back(c);
    }
  }
  return changes;
}

std::vector<std::string> ModemControlTrace::TakeOtherLines() { return std::exchange(other_lines_, {}); }

void ModemControlTrace::TakeLine(std::string_view line, std::vector<DtrChange>& changes) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty()) return;
  // A known event may carry a prefix (process id and time stamp) that the
  // test for any event's name does not allow.
  if (!ParseRegisterWrite(line) && !ParseUsbControl(line) && !IsTraceEvent(line)) {
    other_lines_.emplace_back(line);
    return;
  }
  const std::optional<bool> dtr = DtrSet(line);
  if (!dtr || *dtr == dtr_) return;
  dtr_ = *dtr;
  changes.push_back(dtr_ ? DtrChange::kRaised : DtrChange::kDropped);
}

std::optional<bool> ModemControlTrace::DtrSet(std::string_view line) const {
  switch (source_) {
    case DtrSource::kUartRegister: {
      const auto write = ParseRegisterWrite(line);
      if (!write || write->address != mcr_address_) return std::nullopt;
      return (write->value & kMcrDtr) != 0;
    }
    case DtrSource::kUsbSerialControl: {
      const auto control = ParseUsbControl(line);
      if (!control || control->request != kSetModemControl || (control->value & kDtrMask) == 0) return std::nullopt;
      return (control->value & kDtrLevel) != 0;
    }
  }
  return std::nullopt;
}

}  // namespace tolvarin::emulator
