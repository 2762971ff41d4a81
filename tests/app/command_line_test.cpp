// tolvarin-update's --help and --version: they print and end the program, and
// every other command line opens the window untouched, Qt's options included.
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace tolvarin {
namespace {

// The three results a command line can give: the help printed, the version printed, or no answer,
// so that the window opens.
enum class Answer { kHelp, kVersion, kWindow };

struct Case {
  const char* name;
  std::vector<std::string_view> args;
  Answer answer;
};

// Makes gtest name a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class AnswerInformationOptionsTest : public ::testing::TestWithParam<Case> {};

TEST_P(AnswerInformationOptionsTest, PrintsAndEndsOrOpensTheWindow) {
  const Case& c = GetParam();
  // Output goes to a temporary file that fclose closes when the test ends, so the exact bytes
  // printed can be read back.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::tmpfile(), &std::fclose);
  ASSERT_NE(out, nullptr);

  const std::optional<int> status = AnswerInformationOptions(c.args, out.get());

  // Reads back at most 4096 bytes. Resizing to fread's count drops the unused zero bytes, so
  // printing nothing compares equal to "".
  std::string printed(4096, '\0');
  std::rewind(out.get());
  printed.resize(std::fread(printed.data(), 1, printed.size(), out.get()));
  switch (c.answer) {
    case Answer::kHelp:
      EXPECT_EQ(status, 0);
      EXPECT_EQ(printed, UpdateHelpText());
      break;
    case Answer::kVersion:
      EXPECT_EQ(status, 0);
      EXPECT_EQ(printed, "tolvarin-update " TOLVARIN_VERSION "\n");
      break;
    case Answer::kWindow:
      EXPECT_EQ(status, std::nullopt);
      EXPECT_EQ(printed, "") << "nothing is printed when the window opens";
      break;
  }
}

// The cases pin the precedence rules. --help wins over --version wherever it stands. An argument
// right after --trace or -- is a name, not an option. Qt's own options, such as -platform, still
// open the window.
const Case kCases[] = {
    {"help", {"--help"}, Answer::kHelp},
    {"short_help", {"-h"}, Answer::kHelp},
    {"version", {"--version"}, Answer::kVersion},
    {"help_wins_over_version", {"--version", "--help"}, Answer::kHelp},
    {"help_after_a_folder", {"Downloads", "--help"}, Answer::kHelp},
    {"help_after_a_trace", {"--trace", "log.txt", "--help"}, Answer::kHelp},
    {"nothing", {}, Answer::kWindow},
    {"a_folder", {"/home/user/Downloads"}, Answer::kWindow},
    {"a_file", {"Downloads/CameraDB.sr"}, Answer::kWindow},
    {"a_trace", {"--trace", "/tmp/trace.txt", "Downloads"}, Answer::kWindow},
    {"a_trace_file_named_like_an_option", {"--trace", "--help"}, Answer::kWindow},
    {"a_folder_named_like_an_option", {"--", "--version"}, Answer::kWindow},
    {"qt_options", {"-platform", "offscreen", "-style", "fusion"}, Answer::kWindow},
};
// The generator names each instance after its case's name.
INSTANTIATE_TEST_SUITE_P(, AnswerInformationOptionsTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Checks only that each word appears somewhere in the help, not where or in what layout.
TEST(UpdateHelpTextTest, NamesWhatTheWindowWorksOn) {
  const std::string help = UpdateHelpText();
  for (const char* word : {"FOLDER", "FILE", "CameraDB.sr", "Wave.bin", "--trace FILE", "TOLVARIN_TRACE=FILE"}) {
    EXPECT_NE(help.find(word), std::string::npos) << word;
  }
}

}  // namespace
}  // namespace tolvarin
