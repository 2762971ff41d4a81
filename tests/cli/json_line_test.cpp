// JSON output must parse whatever the texts hold: device bytes, file names in
// other encodings, control characters.
#include "cli/json_line.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "tests/cli/json_value.h"

namespace tolvarin::cli {
namespace {

TEST(JsonStringTest, EscapesAndRepairs) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain", "COM opened ....", "\"COM opened ....\""},
      {"quote_and_backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"short_escapes", "\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {"other_controls", std::string("\x01\x1f\x7f", 3), R"("\u0001\u001f\u007f")"},
      {"zero_byte", std::string("a\0b", 3), R"("a\u0000b")"},
      {"utf8_kept", "Firmware版本：1.2", "\"Firmware版本：1.2\""},
      {"four_byte_kept", "\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
      {"latin1_byte", "caf\xE9", "\"caf\xEF\xBF\xBD\""},
      {"truncated_sequence", "\xE7\x89", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"lone_continuation", "\x80x", "\"\xEF\xBF\xBDx\""},
      {"overlong_slash", "\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"overlong_three_byte", "\xE0\x80\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"surrogate", "\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"above_max", "\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(JsonString(c.in), c.out);
  }
}

// Whatever bytes a text holds, a strict reader takes the result, and valid
// UTF-8 comes back unchanged.
TEST(JsonStringTest, AnyBytesGiveValidJson) {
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
    const std::string json = JsonString(input);
    std::string error;
    const auto parsed = testing::JsonReader::Parse(json, &error);
    ASSERT_TRUE(parsed) << error << " in " << json;
    // No replacement character was needed: the input was valid UTF-8.
    if (json.find("\xEF\xBF\xBD") == std::string::npos) {
      EXPECT_EQ(std::get<std::string>(parsed->value), input);
    }
  }
}

// The reader the end-to-end tests check --json with refuses what it must.
TEST(JsonReaderTest, RefusesInvalidJson) {
  for (const std::string& bad : {std::string("{\"a\":\"x\ny\"}"), std::string("\"\xC3\""), std::string("\"\\ud800\""),
                                std::string("{\"a\":1}x"), std::string("{\"a\":01}"), std::string("{'a':1}"),
                                std::string("\"\\q\""), std::string("[1,]")}) {
    EXPECT_FALSE(testing::JsonReader::Parse(bad)) << bad;
  }
  EXPECT_TRUE(testing::JsonReader::Parse(R"({"a":[1,-2.5e3,true,null,"\u00e9\ud83d\ude00"]})"));
}

TEST(JsonLineTest, BuildsOneObject) {
  const std::string line = JsonLine("progress")
                               .Add("sent", std::int64_t{4096})
                               .Add("ok", true)
                               .Add("rate", 1234.56789)
                               .Add("nan", std::numeric_limits<double>::quiet_NaN())
                               .Add("text", "x\"y")
                               .Finish();
  EXPECT_EQ(line, R"({"event":"progress","sent":4096,"ok":true,"rate":1234.568,"nan":null,"text":"x\"y"})");
}

}  // namespace
}  // namespace tolvarin::cli
