#include "app/command_line.h"

#include <array>

#ifndef TOLVARIN_VERSION
#define TOLVARIN_VERSION "unknown"
#endif

namespace tolvarin {
namespace {

// Options of the window that take a value: the value is not an option of its
// own, even when it looks like one (a trace file named "--help").
//                                                      option
inline constexpr std::array<std::string_view, 1> kOptionsWithValue{"--trace"};

bool TakesValue(std::string_view arg) {
  for (const std::string_view option : kOptionsWithValue) {
    if (arg == option) return true;
  }
  return false;
}

}  // namespace

std::string UpdateHelpText() {
  return "Usage: tolvarin-update [--trace FILE] [FOLDER | FILE]\n"
         "       tolvarin-update --help | --version\n"
         "\n"
         "The window that updates the GPS camera detector attached over USB: it finds the\n"
         "device, shows its versions, and writes a new camera database (CameraDB.sr) or new\n"
         "voice data (Wave.bin) into it.\n"
         "\n"
         "Arguments:\n"
         "  FOLDER         work on the CameraDB.sr and Wave.bin in FOLDER\n"
         "  FILE           work on the folder that holds FILE\n"
         "                 (without either: the current directory)\n"
         "\n"
         "Options:\n"
         "  --trace FILE   write a protocol log to FILE: every open and close, every frame\n"
         "                 sent and every read (hex, time since start); attach it to a bug report\n"
         "  --help, -h     show this help and exit\n"
         "  --version      show the version and exit\n"
         "Qt's own options (-platform, -display, ...) are accepted too.\n"
         "\n"
         "Environment:\n"
         "  TOLVARIN_TRACE=FILE     the same as --trace FILE\n"
         "  TOLVARIN_PORT_DIR=DIR   port N is DIR/comN instead of this system's serial ports\n"
         "\n"
         "The same updater for a terminal: tolvarin-flash. Manual: man tolvarin-update.\n";
}

std::string UpdateVersionText() {
  return "tolvarin-update " TOLVARIN_VERSION "\n";
}

std::optional<int> AnswerInformationOptions(std::span<const std::string_view> args, std::FILE* out) {
  bool version = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--") break;  // the rest are names, whatever they look like
    if (TakesValue(arg)) {
      ++i;
    } else if (arg == "--help" || arg == "-h") {
      // Help answers whatever else was given, as tolvarin-flash's does.
      std::fputs(UpdateHelpText().c_str(), out);
      return 0;
    } else if (arg == "--version") {
      version = true;
    }
  }
  if (!version) return std::nullopt;
  std::fputs(UpdateVersionText().c_str(), out);
  return 0;
}

}  // namespace tolvarin
