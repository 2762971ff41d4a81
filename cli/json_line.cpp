#include "cli/json_line.h"

#include <cmath>

namespace tolvarin::cli {

JsonLine::JsonLine(std::string_view event) { Add("event", event); }

JsonLine& JsonLine::Add(std::string_view key, std::string_view value) {
  object_[std::string(key)] = std::string(value);
  return *this;
}

JsonLine& JsonLine::Add(std::string_view key, std::int64_t value) {
  object_[std::string(key)] = value;
  return *this;
}

JsonLine& JsonLine::Add(std::string_view key, double value) {
  if (std::isfinite(value)) {
    // Rates and times to the millisecond: more digits would only be noise.
    object_[std::string(key)] = std::round(value * 1000) / 1000;
  } else {
    object_[std::string(key)] = nullptr;
  }
  return *this;
}

JsonLine& JsonLine::Add(std::string_view key, bool value) {
  object_[std::string(key)] = value;
  return *this;
}

std::string JsonLine::Finish() const {
  // Not indented: one event, one line. Texts may hold any bytes (device
  // texts, file names), so what is not UTF-8 is replaced rather than refused.
  const std::string dumped = object_.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  // JSON lets DEL stand as it is, but a line followed on a terminal should
  // carry no control byte at all, like the text output. A 0x7F byte in valid
  // UTF-8 is always the character itself, so escaping each one is exact.
  std::string line;
  line.reserve(dumped.size());
  for (const char c : dumped) {
    if (c == '\x7f') {
      line += "\\u007f";
    } else {
      line += c;
    }
  }
  return line;
}

}  // namespace tolvarin::cli
