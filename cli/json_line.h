// One JSON object on one line, for --json: the events other programs follow.
//
// The members come out in the order they were added. Strings are written as
// valid UTF-8 whatever they hold: quotes, backslashes and control characters
// (C0, DEL and C1) are escaped, the rest of well-formed UTF-8 passes through
// as it is, and bytes that are not (a file name in another encoding, a stray
// device byte) become U+FFFD.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tolvarin::cli {

class JsonLine {
 public:
  explicit JsonLine(std::string_view event);
  JsonLine& Add(std::string_view key, std::string_view value);
  JsonLine& Add(std::string_view key, const char* value) { return Add(key, std::string_view(value)); }
  JsonLine& Add(std::string_view key, std::int64_t value);
  JsonLine& Add(std::string_view key, int value) { return Add(key, static_cast<std::int64_t>(value)); }
  // Rounded to thousandths; null when not finite (JSON has no infinity or NaN).
  JsonLine& Add(std::string_view key, double value);
  JsonLine& Add(std::string_view key, bool value);
  // The object, closed, without a line end.
  std::string Finish() const;

 private:
  nlohmann::ordered_json object_ = nlohmann::ordered_json::object();
};

}  // namespace tolvarin::cli
