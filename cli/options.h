// The command line of tolvarin-flash:
//
//   tolvarin-flash [--port N|PATH | --all] [--wait SECONDS] [--trace] [--quiet] [--json] COMMAND
//     scan | info | database [FILE] | voice [FILE] | voice-test | --help | --version
//
// Options may stand before or after the command; "--port=N" is accepted too,
// and "--" ends the options. Parsing is pure: it neither prints nor exits.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace tolvarin::cli {

enum class Command { kScan, kInfo, kDatabase, kVoice, kVoiceTest, kHelp, kVersion };
std::string_view ToString(Command command);

struct Options {
  Command command = Command::kHelp;
  std::optional<std::int32_t> port;  // 1..256: skip the scan and use this port
  // A device path (/dev/ttyUSB0, /dev/serial/by-id/...): skip the scan and use
  // the port that is this device.
  std::optional<std::string> port_path;
  // Wait up to this many seconds for the port to be there before the command.
  std::optional<std::int32_t> wait_seconds;
  // Every device the scan finds, each in a session of its own (scan, info,
  // database, voice).
  bool all = false;
  bool trace = false;
  bool quiet = false;
  bool json = false;
  std::optional<std::filesystem::path> file;  // database / voice: the image file
};

// The longest --wait.
inline constexpr std::int32_t kLongestWait = 3600;

struct UsageError {
  std::string text;
};

// `args` are the arguments after the program name.
std::variant<Options, UsageError> ParseOptions(std::span<const std::string_view> args);

// The --help text, exit status table included.
std::string HelpText();

// A file name given as UTF-8 (as arguments are, on every system) as a path,
// and back: on Windows a path's narrow string is in the ANSI code page,
// which cannot hold every name.
std::filesystem::path PathFromUtf8(std::string_view utf8);
std::string Utf8Of(const std::filesystem::path& path);

}  // namespace tolvarin::cli
