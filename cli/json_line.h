// One JSON object on one line, for --json: the events other programs follow.
//
// Strings are written as valid UTF-8 whatever they hold: quotes, backslashes
// and control characters are escaped, well-formed UTF-8 passes through as it
// is, and each byte that is not part of a well-formed sequence (a file name in
// another encoding, a stray device byte) becomes U+FFFD.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tolvarin::cli {

// `text` as a JSON string literal, quotes included.
std::string JsonString(std::string_view text);

class JsonLine {
 public:
  explicit JsonLine(std::string_view event);
  JsonLine& Add(std::string_view key, std::string_view value);
  JsonLine& Add(std::string_view key, const char* value) { return Add(key, std::string_view(value)); }
  JsonLine& Add(std::string_view key, std::int64_t value);
  JsonLine& Add(std::string_view key, int value) { return Add(key, static_cast<std::int64_t>(value)); }
  JsonLine& Add(std::string_view key, double value);
  JsonLine& Add(std::string_view key, bool value);
  // The object, closed, without a line end.
  std::string Finish() const;

 private:
  void Key(std::string_view key);
  std::string text_;
};

}  // namespace tolvarin::cli
