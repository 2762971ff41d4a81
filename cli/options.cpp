#include "cli/options.h"

#include <charconv>
#include <cstdio>

#include "cli/console.h"
#include "cli/exit_status.h"
#include "images/camera_database.h"
#include "images/voice_file.h"
#include "link/serial_link.h"

namespace tolvarin::cli {

std::filesystem::path PathFromUtf8(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string Utf8Of(const std::filesystem::path& path) {
  const std::u8string utf8 = path.u8string();
  return std::string(utf8.begin(), utf8.end());
}

namespace {

// "COM5", in any case: a port named as Windows names it.
bool IsWindowsPortName(std::string_view value) {
  if (value.size() < 4) return false;
  const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
  if (upper(value[0]) != 'C' || upper(value[1]) != 'O' || upper(value[2]) != 'M') return false;
  return value.find_first_not_of("0123456789", 3) == std::string_view::npos;
}

struct CommandName {
  std::string_view name;
  Command command;
  bool takes_file;
};

//                                 name          command              takes_file
inline constexpr CommandName kCommands[] = {
    {"scan", Command::kScan, false},
    {"info", Command::kInfo, false},
    {"database", Command::kDatabase, true},
    {"voice", Command::kVoice, true},
    {"voice-test", Command::kVoiceTest, false},
};

const CommandName* FindCommand(std::string_view word) {
  for (const CommandName& entry : kCommands) {
    if (entry.name == word) return &entry;
  }
  return nullptr;
}

std::optional<std::int32_t> ParseNumber(std::string_view text, std::int32_t lowest, std::int32_t highest) {
  std::int32_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  if (number < lowest || number > highest) return std::nullopt;
  return number;
}

// "--name VALUE" or "--name=VALUE": the value, taken from the arguments; or
// nothing when `arg` is not this option.
std::optional<std::string_view> OptionValue(std::string_view name, std::span<const std::string_view> args,
                                            std::size_t& i, bool& missing) {
  const std::string_view arg = args[i];
  missing = false;
  if (arg == name) {
    if (i + 1 >= args.size()) {
      missing = true;
      return std::string_view();
    }
    return args[++i];
  }
  if (arg.size() > name.size() && arg.starts_with(name) && arg[name.size()] == '=') return arg.substr(name.size() + 1);
  return std::nullopt;
}

}  // namespace

std::string_view ToString(Command command) {
  switch (command) {
    case Command::kScan: return "scan";
    case Command::kInfo: return "info";
    case Command::kDatabase: return "database";
    case Command::kVoice: return "voice";
    case Command::kVoiceTest: return "voice-test";
    case Command::kHelp: return "help";
    case Command::kVersion: return "version";
  }
  return "?";
}

// Hand-written on purpose: a few options, two taking a value, behave as
// getopt_long users expect ("--port N" and "--port=N", options before or
// after the command, "--" ending them), and each misuse gets its own message
// (a second --port is refused rather than one of them silently winning). A
// parser library would add a dependency and its own messages for no gain.
std::variant<Options, UsageError> ParseOptions(std::span<const std::string_view> args) {
  Options options;
  const CommandName* command = nullptr;
  bool help = false;
  bool version = false;
  bool options_ended = false;

  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (!options_ended && arg.starts_with("-") && arg != "-") {
      if (arg == "--") {
        options_ended = true;
      } else if (arg == "--help" || arg == "-h") {
        help = true;
      } else if (arg == "--version") {
        version = true;
      } else if (arg == "--trace") {
        options.trace = true;
      } else if (arg == "--quiet" || arg == "-q") {
        options.quiet = true;
      } else if (arg == "--json") {
        options.json = true;
      } else if (arg == "--all") {
        options.all = true;
      } else if (arg == "--port" || arg.starts_with("--port=")) {
        // Two ports cannot both be meant; taking one of them silently could
        // send an image to the wrong device.
        if (options.port || options.port_path) return UsageError{"--port given more than once"};
        bool missing = false;
        const std::string_view value = *OptionValue("--port", args, i, missing);
        if (missing) return UsageError{"--port needs a port number (1 to 256) or a device path"};
        // A device path, as every serial tool on Linux takes one, or on
        // Windows the port's name (COM5).
        if (value.find_first_of("/\\") != std::string_view::npos || IsWindowsPortName(value)) {
          options.port_path = std::string(value);
          continue;
        }
        options.port = ParseNumber(value, 1, kPortCount);
        if (!options.port) {
          return UsageError{"--port needs a port number from 1 to 256 or a device path such as " +
                            std::string(kPortNameExample) + ", not '" + std::string(value) + "'"};
        }
      } else if (arg == "--wait" || arg.starts_with("--wait=")) {
        if (options.wait_seconds) return UsageError{"--wait given more than once"};
        bool missing = false;
        const std::string_view value = *OptionValue("--wait", args, i, missing);
        if (missing) return UsageError{"--wait needs a number of seconds (1 to 3600)"};
        options.wait_seconds = ParseNumber(value, 1, kLongestWait);
        if (!options.wait_seconds) {
          return UsageError{"--wait needs a number of seconds from 1 to 3600, not '" + std::string(value) + "'"};
        }
      } else {
        return UsageError{"unknown option '" + std::string(arg) + "'"};
      }
      continue;
    }
    if (command == nullptr) {
      command = FindCommand(arg);
      if (command == nullptr) return UsageError{"unknown command '" + std::string(arg) + "'"};
      options.command = command->command;
    } else if (command->takes_file && !options.file) {
      options.file = PathFromUtf8(arg);
    } else {
      return UsageError{"unexpected argument '" + std::string(arg) + "'"};
    }
  }

  // --help and --version answer whatever else was given.
  if (help) {
    options.command = Command::kHelp;
  } else if (version) {
    options.command = Command::kVersion;
  } else if (command == nullptr) {
    return UsageError{"no command given"};
  } else if (options.all && (options.port || options.port_path)) {
    // One port named and every port meant: either could be the mistake.
    return UsageError{"--all and --port cannot be used together"};
  } else if (options.all && options.command == Command::kVoiceTest) {
    // The test keeps one device playing while the user listens: several at
    // once could not be told apart.
    return UsageError{"--all does not work with voice-test: test one device at a time (--port N)"};
  }
  return options;
}

std::string HelpText() {
  std::string help =
      "Usage: tolvarin-flash [--port N|PATH | --all] [--wait SECONDS] [--trace] [--quiet] [--json] COMMAND\n"
      "\n"
      "Updates the GPS camera detector attached over USB.\n"
      "\n"
      "Commands:\n"
      "  scan               find the device (ports 1..256), identify it, print its versions\n"
      "  info               identify the device and print its versions and serial number\n"
      "  database [FILE]    update the camera database (default: " +
      std::string(kCameraDatabaseFileName) +
      " in the current directory)\n"
      "  voice [FILE]       update the voice data (default: " +
      std::string(kVoiceFileName) +
      " in the current directory)\n"
      "  voice-test         let the device play its clips and wait until it has finished\n"
      "  --help, -h         show this help and exit\n"
      "  --version          show the version and exit\n"
      "\n"
      "Options:\n"
      "  --port N, --port PATH\n" +
      std::string(kPortOptionHelp) +
      "  --all      run the command (scan, info, database or voice; not voice-test) on\n"
      "             every device the scan finds, all at once: one line per device, then\n"
      "             a summary; the exit status is the worst of the devices' outcomes\n"
      "  --wait SECONDS\n"
      "             first wait, up to SECONDS (1 to 3600), for the device to be plugged in:\n"
      "             for the port named by --port, or else for a USB serial adapter\n"
      "  --trace    log every frame sent and every read (hex, time since start) on stderr\n"
      "  --quiet, -q\n"
      "             no progress or status lines; results and errors only (scan still\n"
      "             names the port it found)\n"
      "  --json     one JSON object per line on stdout for each event\n"
      "\n" +
      std::string(kPortsHelp) +
      "\n"
      "Exit status:\n";
  for (const ExitStatus status : kExitStatuses) {
    if (!StatusPossibleHere(ToInt(status))) continue;
    char code[8];
    std::snprintf(code, sizeof code, "%3d", ToInt(status));
    help += "  " + std::string(code) + "  " + std::string(Describe(status)) + "\n";
  }
  return help;
}

}  // namespace tolvarin::cli
