// A strict JSON reader for the tests: what tolvarin-flash --json writes must
// be read by any conforming parser, so this one refuses everything RFC 8259
// refuses (raw control characters in strings, bad escapes, lone surrogates,
// invalid UTF-8, trailing bytes, leading zeros, comments...).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tolvarin::cli::testing {

struct JsonValue {
  nlohmann::ordered_json value;

  bool IsObject() const { return value.is_object(); }
  // The member `key` of an object, or nothing.
  const nlohmann::ordered_json* Find(std::string_view key) const {
    if (!IsObject()) return nullptr;
    const auto member = value.find(std::string(key));
    return member == value.end() ? nullptr : &*member;
  }
  std::optional<std::string> String(std::string_view key) const {
    const auto* member = Find(key);
    if (member == nullptr || !member->is_string()) return std::nullopt;
    return member->get<std::string>();
  }
  std::optional<double> Number(std::string_view key) const {
    const auto* member = Find(key);
    if (member == nullptr || !member->is_number()) return std::nullopt;
    return member->get<double>();
  }
  std::optional<bool> Bool(std::string_view key) const {
    const auto* member = Find(key);
    if (member == nullptr || !member->is_boolean()) return std::nullopt;
    return member->get<bool>();
  }
};

class JsonReader {
 public:
  // The value that `text` holds entirely, or nothing (`error` says why).
  static std::optional<JsonValue> Parse(std::string_view text, std::string* error = nullptr) {
    try {
      // Strict: no comments, nothing after the value.
      return JsonValue{nlohmann::ordered_json::parse(text.begin(), text.end(), nullptr, true, false)};
    } catch (const nlohmann::ordered_json::parse_error& e) {
      if (error != nullptr) *error = e.what();
      return std::nullopt;
    }
  }
};

}  // namespace tolvarin::cli::testing
