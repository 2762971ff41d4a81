#include "cli/json_line.h"

#include <cmath>
#include <cstdio>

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
  // JSON lets DEL and the C1 controls (U+0080 to U+009F) stand as they are,
  // but a line followed on a terminal should carry no control character at
  // all, like the text output. The dump is well-formed UTF-8, in which a 0x7F
  // byte is always DEL itself and a 0xC2 byte always begins a character, so
  // 0xC2 followed by 0x80 to 0x9F is always a C1 control: each is escaped exactly.
  std::string line;
  line.reserve(dumped.size());
  char code[8];
  for (std::size_t at = 0; at < dumped.size(); ++at) {
    const auto byte = static_cast<unsigned char>(dumped[at]);
    const auto next = at + 1 < dumped.size() ? static_cast<unsigned char>(dumped[at + 1]) : 0;
    if (byte == 0x7F) {
      line += "\\u007f";
    } else if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) {
      std::snprintf(code, sizeof code, "\\u%04x", next);
      line += code;
      ++at;
    } else {
      line += static_cast<char>(byte);
    }
  }
  return line;
}

}  // namespace tolvarin::cli
