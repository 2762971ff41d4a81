// The command line: what scripts type must keep meaning the same thing.
#include "cli/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/exit_status.h"

namespace tolvarin::cli {
namespace {

#ifdef _WIN32
// The example port that the bare-name error quotes depends on the platform.
constexpr const char* kPortExampleHere = "COM5";
#else
constexpr const char* kPortExampleHere = "/dev/ttyUSB0";
#endif

// One successful parse. The fields after json have defaults, so early cases give eight values and
// later ones add all, port_path and wait in that order.
struct ParseCase {
  const char* name;
  std::vector<std::string_view> args;
  Command command;
  // This is set only for a numeric --port; a value with a slash goes to port_path instead.
  std::optional<std::int32_t> port;
  bool trace, quiet, json;
  std::optional<std::string> file;
  bool all = false;
  std::optional<std::string> port_path = {};
  std::optional<std::int32_t> wait = {};
};

class ParseOptionsTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseOptionsTest, Parses) {
  const ParseCase& c = GetParam();
  const auto parsed = ParseOptions(c.args);
  // On failure the parser's own message is printed.
  ASSERT_TRUE(std::holds_alternative<Options>(parsed)) << std::get<UsageError>(parsed).text;
  const Options& options = std::get<Options>(parsed);
  EXPECT_EQ(options.command, c.command);
  EXPECT_EQ(options.port, c.port);
  EXPECT_EQ(options.trace, c.trace);
  EXPECT_EQ(options.quiet, c.quiet);
  EXPECT_EQ(options.json, c.json);
  EXPECT_EQ(options.all, c.all);
  // The file is compared as its string form, or as nothing when no file was given.
  EXPECT_EQ(options.file ? std::optional(options.file->string()) : std::nullopt, c.file);
  EXPECT_EQ(options.port_path, c.port_path);
  EXPECT_EQ(options.wait_seconds, c.wait);
}

// In these cases a --port number of 256 is taken, options may come before or after the command,
// "--" lets a file name start with '-', and --help wins over a command while that command's file
// is still read.
const ParseCase kParseCases[] = {
    {"scan", {"scan"}, Command::kScan, {}, false, false, false, {}},
    {"info_all_flags", {"--port", "7", "--trace", "--quiet", "--json", "info"}, Command::kInfo, 7, true, true, true, {}},
    {"options_after_command", {"info", "--port=256", "--json"}, Command::kInfo, 256, false, false, true, {}},
    {"database_default_file", {"database"}, Command::kDatabase, {}, false, false, false, {}},
    {"database_file", {"database", "new/CameraDB.sr"}, Command::kDatabase, {}, false, false, false, "new/CameraDB.sr"},
    {"voice_file_after_dashes", {"voice", "--", "-odd.bin"}, Command::kVoice, {}, false, false, false, "-odd.bin"},
    {"voice_test", {"--port", "1", "voice-test"}, Command::kVoiceTest, 1, false, false, false, {}},
    {"help_wins", {"database", "x", "--help"}, Command::kHelp, {}, false, false, false, "x"},
    {"version", {"--version"}, Command::kVersion, {}, false, false, false, {}},
    {"all_database_file", {"database", "--all", "new.sr", "--json"}, Command::kDatabase, {}, false, false, true,
     "new.sr", true},
    {"all_scan_quiet", {"--all", "-q", "scan"}, Command::kScan, {}, false, true, false, {}, true},
    // A device path, as serial tools on Linux take one: anything with a slash.
    {"port_device_path", {"--port", "/dev/ttyUSB0", "info"}, Command::kInfo, {}, false, false, false, {}, false,
     "/dev/ttyUSB0"},
    {"port_by_id_path", {"database", "--port=/dev/serial/by-id/usb-FTDI_FT232R_A10K3XQ2-if00-port0"},
     Command::kDatabase, {}, false, false, false, {}, false, "/dev/serial/by-id/usb-FTDI_FT232R_A10K3XQ2-if00-port0"},
    {"port_relative_path", {"--port", "ports/com3", "scan"}, Command::kScan, {}, false, false, false, {}, false,
     "ports/com3"},
    {"wait", {"--wait", "30", "database"}, Command::kDatabase, {}, false, false, false, {}, false, {}, 30},
    {"wait_with_port", {"scan", "--wait=3600", "--port", "2"}, Command::kScan, 2, false, false, false, {}, false, {},
     3600},
    {"wait_all", {"--all", "--wait", "1", "scan"}, Command::kScan, {}, false, false, false, {}, true, {}, 1},
};
// The case names become test names, so each must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(, ParseOptionsTest, ::testing::ValuesIn(kParseCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ParseOptionsErrorsTest, RefusesWithAReason) {
  struct Case {
    std::vector<std::string_view> args;
    std::string mentions;
  };
  // Each case names a substring the message must hold. Together they fix the accepted ranges:
  // --port 1 to 256 (0, 257, -1 and 3x refused) and --wait 1 to 3600 (0, 3601 and 5s refused). A
  // repeat counts whether a number or a path is given, and --all with --port is refused in either
  // order.
  const Case cases[] = {
      {{}, "no command"},
      {{"flash"}, "unknown command 'flash'"},
      {{"scan", "extra"}, "unexpected argument 'extra'"},
      {{"info", "file"}, "unexpected argument 'file'"},
      {{"database", "a", "b"}, "unexpected argument 'b'"},
      {{"--port"}, "port number"},
      {{"--port", "0", "scan"}, "'0'"},
      {{"--port", "257", "scan"}, "'257'"},
      {{"--port=3x", "scan"}, "'3x'"},
      {{"--port", "-1", "scan"}, "'-1'"},
      {{"--verbose", "scan"}, "unknown option '--verbose'"},
      {{"--port", "3", "scan", "--port=4"}, "--port given more than once"},
      {{"--port=3", "--port", "3", "scan"}, "--port given more than once"},
      {{"--all", "--port", "3", "database"}, "--all and --port cannot be used together"},
      {{"info", "--port=3", "--all"}, "--all and --port cannot be used together"},
      {{"--all", "voice-test"}, "--all does not work with voice-test"},
      // The example is the system's own.
      {{"--port", "ttyUSB0", "scan"}, "or a device path such as " + std::string(kPortExampleHere) + ", not 'ttyUSB0'"},
      {{"--port", "/dev/ttyUSB0", "--port", "3", "scan"}, "--port given more than once"},
      {{"--port=3", "--port", "/dev/ttyUSB0", "scan"}, "--port given more than once"},
      {{"--all", "--port", "/dev/ttyUSB0", "database"}, "--all and --port cannot be used together"},
      {{"scan", "--wait"}, "--wait needs a number of seconds"},
      {{"--wait", "0", "scan"}, "'0'"},
      {{"--wait", "3601", "scan"}, "'3601'"},
      {{"--wait=5s", "scan"}, "'5s'"},
      {{"--wait", "5", "scan", "--wait=6"}, "--wait given more than once"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const auto parsed = ParseOptions(c.args);
    // The assertion stops the loop at the first case that parses.
    ASSERT_TRUE(std::holds_alternative<UsageError>(parsed));
    EXPECT_NE(std::get<UsageError>(parsed).text.find(c.mentions), std::string::npos)
        << std::get<UsageError>(parsed).text;
  }
}

std::vector<std::string> HelpLines() {
  std::vector<std::string> lines;
  const std::string help = HelpText();
  // Text after the last '\n' is not returned as a line.
  for (std::size_t start = 0, end; (end = help.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(help.substr(start, end - start));
  }
  return lines;
}

// The lines of the section headed `heading`, up to the blank line that ends it.
std::vector<std::string> Section(const std::string& heading) {
  std::vector<std::string> section;
  bool in = false;
  // The heading line itself is never pushed, because `in` is set only after the push. A missing
  // heading gives an empty section.
  for (const std::string& line : HelpLines()) {
    if (in && line.empty()) break;
    if (in) section.push_back(line);
    in = in || line == heading;
  }
  return section;
}

// The help names what a user types and every status a script can get, each
// status on a line of its own: its number, then what it means.
TEST(HelpTextTest, ListsEveryCommandAndEveryExitStatus) {
  const std::string help = HelpText();
  // These are plain substring searches, so "--port N" and "--port PATH" must both appear word for
  // word.
  for (const char* command : {"scan", "info", "database [FILE]", "voice [FILE]", "voice-test", "--port N",
                              "--port PATH", "--wait SECONDS", "--trace", "--quiet", "--json", "CameraDB.sr",
                              "Wave.bin"}) {
    EXPECT_NE(help.find(command), std::string::npos) << command;
  }
  std::vector<int> listed;
  for (const std::string& line : Section("Exit status:")) {
    std::size_t end = 0;
    // std::stoi skips leading white space, so indented lines parse; `end` is the index just past
    // the digits. A line that does not begin with a number makes std::stoi throw, which fails the
    // test.
    listed.push_back(std::stoi(line, &end));
    // After the number there must be exactly two spaces and at least one more character.
    EXPECT_GT(line.size(), end + 2) << "a meaning after the number: " << line;
    EXPECT_EQ(line.substr(end, 2), "  ") << line;
  }
#ifdef _WIN32
  // No permission refusal of its own for a COM port (access denied is busy), no SIGHUP.
  EXPECT_EQ(listed, (std::vector<int>{0, 1, 2, 3, 4, 6, 7, 8, 9, 130, 143}));
#else
  // The comparison follows the help's own order, so 130 must come before 129. Here 5 and 129 are
  // listed on top of the Windows set.
  EXPECT_EQ(listed, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 130, 129, 143}));
#endif
}

// Every command and option the help lists is one the program takes as the
// help writes it.
TEST(HelpTextTest, WhatItListsIsAccepted) {
  std::vector<std::string> words;
  for (const std::string& line : Section("Commands:")) {
    // Only lines indented by exactly two spaces name a command, so deeper-indented continuation
    // lines are skipped. The word ends at the first space or comma.
    if (line.rfind("  ", 0) == 0 && line[2] != ' ') words.push_back(line.substr(2, line.find_first_of(" ,", 2) - 2));
  }
  for (const std::string& line : Section("Options:")) {
    if (line.rfind("  --", 0) == 0) words.push_back(line.substr(2, line.find_first_of(" ,", 2) - 2));
  }
  // Thirteen words, taken from the Commands and Options sections together.
  EXPECT_EQ(words.size(), 13u);
  for (const std::string& word : words) {
    SCOPED_TRACE(word);
    std::vector<std::string_view> args{word};
    if (word == "--port") args.push_back("1");
    if (word == "--wait") args.push_back("5");
    // An option on its own would be refused for having no command, so every option except --help
    // and --version gets "scan" after it. --port and --wait get a value first, to be taken as
    // written.
    if (word.rfind("--", 0) == 0 && word != "--help" && word != "--version") args.push_back("scan");
    const auto parsed = ParseOptions(args);
    EXPECT_TRUE(std::holds_alternative<Options>(parsed)) << std::get<UsageError>(parsed).text;
  }
}

}  // namespace
}  // namespace tolvarin::cli
