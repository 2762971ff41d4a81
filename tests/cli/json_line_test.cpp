// JSON output must parse whatever the texts hold: device bytes, file names in
// other encodings, control characters.
#include "cli/json_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "tests/cli/json_value.h"

namespace tolvarin::cli {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// A text put in a line and read back by a strict reader. The line must be one
// line of printable bytes: a raw line end or control byte would split an event
// or reach a terminal.
std::string RoundTrip(const std::string& text) {
  const std::string line = JsonLine("message").Add("text", text).Finish();
  for (std::size_t at = 0; at < line.size(); ++at) {
    const auto byte = static_cast<unsigned char>(line[at]);
    EXPECT_FALSE(byte < 0x20 || byte == 0x7f) << "raw control byte in " << line;
    // U+0080 to U+009F, the C1 controls, are 0xC2 0x80 to 0xC2 0x9F in UTF-8.
    const auto next = at + 1 < line.size() ? static_cast<unsigned char>(line[at + 1]) : 0;
    EXPECT_FALSE(byte == 0xC2 && next >= 0x80 && next <= 0x9F) << "raw C1 control in " << line;
  }
  std::string error;
  const auto parsed = testing::JsonReader::Parse(line, &error);
  if (!parsed) {
    ADD_FAILURE() << error << " in " << line;
    return {};
  }
  return parsed->String("text").value_or("(no text)");
}

TEST(JsonLineTest, TextsComeBackAsTheyWere) {
  struct Case {
    const char* name;
    std::string in;
  };
  const Case cases[] = {
      {"plain", "COM opened ...."},
      {"quote_and_backslash", "a\"b\\c"},
      {"line_ends_and_controls", "\n\r\t\b\f\x01\x1b[K\x1f\x7f"},
      {"zero_byte", std::string("a\0b", 3)},
      {"utf8", "Firmware版本：1.2"},
      {"four_byte", "\xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RoundTrip(c.in), c.in);
  }
  // Well-formed UTF-8 is written as it is, not as \u escapes.
  EXPECT_NE(JsonLine("message").Add("text", "版本").Finish().find("版本"), std::string::npos);
}

// What is not UTF-8 becomes U+FFFD; the rest of the text stays.
TEST(JsonLineTest, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const std::string r(kReplacement);
  const Case cases[] = {
      {"latin1_byte", "caf\xE9", "caf" + r},
      {"truncated_sequence", "\xE7\x89 x", r + " x"},
      {"truncated_at_end", "ok \xE7\x89", "ok " + r},
      {"lone_continuation", "\x80x", r + "x"},
      {"overlong_slash", "\xC0\xAF", r + r},
      {"surrogate", "\xED\xA0\x80", r + r + r},
      {"above_max", "\xF4\x90\x80\x80", r + r + r + r},
      {"file_name", "weird name\x01\xff.bin", "weird name\x01" + r + ".bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RoundTrip(c.in), c.out);
  }
}

// The C1 controls (U+0080 to U+009F) drive a terminal as C0 ones do (U+009B
// opens a control sequence like ESC [), so each is written as a \u escape, in
// a device text as in a file name. A lone 0x9B byte is not UTF-8: U+FFFD.
TEST(JsonLineTest, C1ControlsAreEscaped) {
  struct Case {
    const char* name;
    std::string in;
    std::string written;  // the member's value as the line carries it
    std::string back;     // as a reader decodes it
  };
  const std::string r(kReplacement);
  const Case cases[] = {
      {"U+0080 in a device text", "DB \xC2\x80" "1", R"("DB \u00801")", "DB \xC2\x80" "1"},
      {"U+009B in a device text", "DB \xC2\x9B" "2J", R"("DB \u009b2J")", "DB \xC2\x9B" "2J"},
      {"U+009F in a device text", "DB \xC2\x9F", R"("DB \u009f")", "DB \xC2\x9F"},
      {"lone 0x9B in a device text", "DB \x9B" "2J", "\"DB " + r + "2J\"", "DB " + r + "2J"},
      {"U+0080 in a file name", "a\xC2\x80.bin", R"("a\u0080.bin")", "a\xC2\x80.bin"},
      {"U+009B in a file name", "a\xC2\x9B" "2J.bin", R"("a\u009b2J.bin")", "a\xC2\x9B" "2J.bin"},
      {"U+009F in a file name", "a\xC2\x9F.bin", R"("a\u009f.bin")", "a\xC2\x9F.bin"},
      {"lone 0x9B in a file name", "a\x9B" "2J.bin", "\"a" + r + "2J.bin\"", "a" + r + "2J.bin"},
      {"C2 9B after a stray 0xC2", "\xC2\xC2\x9B", "\"" + r + R"(\u009b")", r + "\xC2\x9B"},
      {"0x9B inside a character stays", "\xE7\x89\x9B", "\"\xE7\x89\x9B\"", "\xE7\x89\x9B"},
      {"U+00A0 is no control", "\xC2\xA0", "\"\xC2\xA0\"", "\xC2\xA0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(JsonLine("x").Add("text", c.in).Finish(), R"({"event":"x","text":)" + c.written + "}");
    EXPECT_EQ(RoundTrip(c.in), c.back);
  }
  // All 32 of them, as a reader sees them and as the line carries them.
  for (int code = 0x80; code <= 0x9F; ++code) {
    const std::string character{'\xC2', static_cast<char>(code)};
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\u%04x", code);
    EXPECT_EQ(JsonLine("x").Add("text", character).Finish(), R"({"event":"x","text":")" + std::string(escaped) + "\"}");
  }
}

// Whatever bytes a text holds, a strict reader takes the line, and valid
// UTF-8 comes back unchanged.
TEST(JsonLineTest, AnyBytesGiveValidJson) {
  std::vector<std::string> inputs;
  for (int byte = 0; byte < 256; ++byte) inputs.push_back(std::string(1, static_cast<char>(byte)) + "x");
  std::mt19937 random(20240117);
  for (int i = 0; i < 2000; ++i) {
    std::string bytes(random() % 24, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    inputs.push_back(bytes);
  }
  inputs.push_back("Database版本 ： \xF0\x9F\x98\x80 \"q\" \\ \x1b[K");
  for (const std::string& input : inputs) {
    const std::string back = RoundTrip(input);
    // No replacement character was needed: the input was valid UTF-8.
    if (back.find(kReplacement) == std::string::npos) {
      EXPECT_EQ(back, input);
    }
  }
}

// The reader the end-to-end tests check --json with refuses what it must.
TEST(JsonReaderTest, RefusesInvalidJson) {
  for (const std::string& bad : {std::string("{\"a\":\"x\ny\"}"), std::string("\"\xC3\""), std::string("\"\\ud800\""),
                                std::string("{\"a\":1}x"), std::string("{\"a\":01}"), std::string("{'a':1}"),
                                std::string("\"\\q\""), std::string("[1,]"), std::string("{\"a\":1} // note")}) {
    EXPECT_FALSE(testing::JsonReader::Parse(bad)) << bad;
  }
  EXPECT_TRUE(testing::JsonReader::Parse(R"({"a":[1,-2.5e3,true,null,"\u00e9\ud83d\ude00"]})"));
}

// The members in the order they were added, numbers as numbers, rates to the
// thousandth, and no NaN (which no JSON reader takes).
TEST(JsonLineTest, BuildsOneObject) {
  const std::string line = JsonLine("progress")
                               .Add("sent", std::int64_t{4096})
                               .Add("ok", true)
                               .Add("rate", 1234.56789)
                               .Add("nan", std::numeric_limits<double>::quiet_NaN())
                               .Add("infinite", std::numeric_limits<double>::infinity())
                               .Add("text", "x\"y\x1b\x7f")
                               .Finish();
  EXPECT_EQ(line,
            R"({"event":"progress","sent":4096,"ok":true,"rate":1234.568,"nan":null,"infinite":null,)"
            R"("text":"x\"y\u001b\u007f"})");
}

}  // namespace
}  // namespace tolvarin::cli
