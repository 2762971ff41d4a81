// The few words of tolvarin-update's command line that are answered without
// opening the window: --help and --version print and the program ends. The
// rest (a folder or file to work on, --trace FILE, Qt's own options such as
// -platform) belongs to the window and is left for it to read.
//
// Kept free of Qt so that main() can call it before the application object
// exists: `tolvarin-update --version` then needs no display.
#pragma once

#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tolvarin {

// The --help text.
std::string UpdateHelpText();
// "tolvarin-update 1.0.0\n".
std::string UpdateVersionText();

// `args` are the arguments after the program name. When they ask for help or
// the version, prints it on `out` and returns the exit status; otherwise
// returns nothing and the window opens.
std::optional<int> AnswerInformationOptions(std::span<const std::string_view> args, std::FILE* out);

}  // namespace tolvarin
