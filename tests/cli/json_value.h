// A strict JSON reader for the tests: what tolvarin-flash --json writes must
// be read by any conforming parser, so this one refuses everything RFC 8259
// refuses (raw control characters in strings, bad escapes, lone surrogates,
// invalid UTF-8, trailing bytes, leading zeros...).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tolvarin::cli::testing {

struct JsonValue {
  using Array = std::vector<JsonValue>;
  // Members in order (a pair of a name and an incomplete value cannot be held).
  struct Object {
    std::vector<std::string> names;
    std::vector<JsonValue> values;
  };
  std::variant<std::nullptr_t, bool, double, std::string, Array, Object> value;

  bool IsObject() const { return std::holds_alternative<Object>(value); }
  // The member `key` of an object, or nothing.
  const JsonValue* Find(std::string_view key) const {
    if (!IsObject()) return nullptr;
    const Object& object = std::get<Object>(value);
    for (std::size_t i = 0; i < object.names.size(); ++i) {
      if (object.names[i] == key) return &object.values[i];
    }
    return nullptr;
  }
  std::optional<std::string> String(std::string_view key) const {
    const JsonValue* member = Find(key);
    if (member == nullptr || !std::holds_alternative<std::string>(member->value)) return std::nullopt;
    return std::get<std::string>(member->value);
  }
  std::optional<double> Number(std::string_view key) const {
    const JsonValue* member = Find(key);
    if (member == nullptr || !std::holds_alternative<double>(member->value)) return std::nullopt;
    return std::get<double>(member->value);
  }
  std::optional<bool> Bool(std::string_view key) const {
    const JsonValue* member = Find(key);
    if (member == nullptr || !std::holds_alternative<bool>(member->value)) return std::nullopt;
    return std::get<bool>(member->value);
  }
};

class JsonReader {
 public:
  // The value that `text` holds entirely, or nothing (Error() says why).
  static std::optional<JsonValue> Parse(std::string_view text, std::string* error = nullptr) {
    JsonReader reader(text);
    std::optional<JsonValue> value = reader.Value(0);
    if (value) {
      reader.SkipSpace();
      if (reader.pos_ != text.size()) value = reader.Fail("trailing bytes");
    }
    if (!value && error != nullptr) *error = reader.error_ + " at byte " + std::to_string(reader.pos_);
    return value;
  }

 private:
  explicit JsonReader(std::string_view text) : text_(text) {}

  std::nullopt_t Fail(const char* why) {
    if (error_.empty()) error_ = why;
    return std::nullopt;
  }
  bool AtEnd() const { return pos_ >= text_.size(); }
  char Peek() const { return AtEnd() ? '\0' : text_[pos_]; }
  void SkipSpace() {
    while (!AtEnd() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r')) ++pos_;
  }
  bool Literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  std::optional<JsonValue> Value(int depth) {
    if (depth > 64) return Fail("too deep");
    SkipSpace();
    switch (Peek()) {
      case '{': return ObjectValue(depth);
      case '[': return ArrayValue(depth);
      case '"': {
        auto text = StringValue();
        if (!text) return std::nullopt;
        return JsonValue{std::move(*text)};
      }
      case 't': if (Literal("true")) return JsonValue{true}; break;
      case 'f': if (Literal("false")) return JsonValue{false}; break;
      case 'n': if (Literal("null")) return JsonValue{nullptr}; break;
      default: return NumberValue();
    }
    return Fail("bad literal");
  }

  std::optional<JsonValue> ObjectValue(int depth) {
    ++pos_;
    JsonValue::Object members;
    SkipSpace();
    if (Peek() == '}') {
      ++pos_;
      return JsonValue{std::move(members)};
    }
    for (;;) {
      SkipSpace();
      if (Peek() != '"') return Fail("object key expected");
      auto key = StringValue();
      if (!key) return std::nullopt;
      SkipSpace();
      if (Peek() != ':') return Fail("':' expected");
      ++pos_;
      auto member = Value(depth + 1);
      if (!member) return std::nullopt;
      members.names.push_back(std::move(*key));
      members.values.push_back(std::move(*member));
      SkipSpace();
      if (Peek() == ',') {
        ++pos_;
        continue;
      }
      if (Peek() == '}') {
        ++pos_;
        return JsonValue{std::move(members)};
      }
      return Fail("',' or '}' expected");
    }
  }

  std::optional<JsonValue> ArrayValue(int depth) {
    ++pos_;
    JsonValue::Array items;
    SkipSpace();
    if (Peek() == ']') {
      ++pos_;
      return JsonValue{std::move(items)};
    }
    for (;;) {
      auto item = Value(depth + 1);
      if (!item) return std::nullopt;
      items.push_back(std::move(*item));
      SkipSpace();
      if (Peek() == ',') {
        ++pos_;
        continue;
      }
      if (Peek() == ']') {
        ++pos_;
        return JsonValue{std::move(items)};
      }
      return Fail("',' or ']' expected");
    }
  }

  std::optional<JsonValue> NumberValue() {
    const std::size_t start = pos_;
    const auto digits = [&] {
      const std::size_t from = pos_;
      while (!AtEnd() && Peek() >= '0' && Peek() <= '9') ++pos_;
      return pos_ - from;
    };
    if (Peek() == '-') ++pos_;
    if (Peek() == '0') {
      ++pos_;
    } else if (digits() == 0) {
      return Fail("number expected");
    }
    if (Peek() == '.') {
      ++pos_;
      if (digits() == 0) return Fail("digits expected after '.'");
    }
    if (Peek() == 'e' || Peek() == 'E') {
      ++pos_;
      if (Peek() == '+' || Peek() == '-') ++pos_;
      if (digits() == 0) return Fail("digits expected in exponent");
    }
    return JsonValue{std::stod(std::string(text_.substr(start, pos_ - start)))};
  }

  std::optional<unsigned> Hex4() {
    if (pos_ + 4 > text_.size()) return std::nullopt;
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[pos_++];
      value <<= 4;
      if (c >= '0' && c <= '9') value |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') value |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') value |= static_cast<unsigned>(c - 'A' + 10);
      else return std::nullopt;
    }
    return value;
  }

  static void AppendUtf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  // One UTF-8 sequence, checked strictly; its code point.
  std::optional<std::uint32_t> Utf8() {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text_[i]); };
    const unsigned char lead = byte(pos_);
    int length;
    std::uint32_t code;
    std::uint32_t minimum;
    if (lead < 0x80) { ++pos_; return lead; }
    if ((lead & 0xE0) == 0xC0) { length = 2; code = lead & 0x1F; minimum = 0x80; }
    else if ((lead & 0xF0) == 0xE0) { length = 3; code = lead & 0x0F; minimum = 0x800; }
    else if ((lead & 0xF8) == 0xF0) { length = 4; code = lead & 0x07; minimum = 0x10000; }
    else return std::nullopt;
    if (pos_ + static_cast<std::size_t>(length) > text_.size()) return std::nullopt;
    for (int i = 1; i < length; ++i) {
      const unsigned char next = byte(pos_ + static_cast<std::size_t>(i));
      if ((next & 0xC0) != 0x80) return std::nullopt;
      code = (code << 6) | (next & 0x3F);
    }
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return std::nullopt;
    pos_ += static_cast<std::size_t>(length);
    return code;
  }

  std::optional<std::string> StringValue() {
    ++pos_;  // the opening quote
    std::string out;
    for (;;) {
      if (AtEnd()) return Fail("unterminated string");
      const char c = Peek();
      if (c == '"') {
        ++pos_;
        return out;
      }
      if (static_cast<unsigned char>(c) < 0x20) return Fail("raw control character in string");
      if (c != '\\') {
        const std::size_t start = pos_;
        if (!Utf8()) return Fail("invalid UTF-8 in string");
        out.append(text_.substr(start, pos_ - start));
        continue;
      }
      ++pos_;
      if (AtEnd()) return Fail("unterminated escape");
      const char escape = text_[pos_++];
      switch (escape) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          auto unit = Hex4();
          if (!unit) return Fail("bad \\u escape");
          std::uint32_t code = *unit;
          if (code >= 0xDC00 && code <= 0xDFFF) return Fail("lone low surrogate");
          if (code >= 0xD800 && code <= 0xDBFF) {
            if (!Literal("\\u")) return Fail("lone high surrogate");
            auto low = Hex4();
            if (!low || *low < 0xDC00 || *low > 0xDFFF) return Fail("bad surrogate pair");
            code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
          }
          AppendUtf8(out, code);
          break;
        }
        default: return Fail("unknown escape");
      }
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::string error_;
};

}  // namespace tolvarin::cli::testing
