// tolvarin-emulator: plays the device on a pseudo-terminal, registered as port N
// of a port directory, until SIGINT or SIGTERM.
//
// stdout gets one line, "ready DIR/comN -> /dev/pts/X", once the port can be
// opened; stderr gets a short line for each thing the device receives or does.
#include <signal.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "emulator/emulated_device.h"

namespace tolvarin::emulator {
namespace {

using std::chrono::milliseconds;

template <typename Number>
std::optional<Number> ParseNumber(std::string_view text) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "1.2" -> the packed version byte.
std::optional<std::uint8_t> ParseVersion(std::string_view text) {
  const auto dot = text.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const auto major = ParseNumber<int>(text.substr(0, dot));
  const auto minor = ParseNumber<int>(text.substr(dot + 1));
  if (!major || !minor || *major < 0 || *major > 31 || *minor < 0 || *minor > 7) return std::nullopt;
  return PackVersion(*major, *minor);
}

// "00", "41", "0d0a" -> bytes.
std::optional<std::vector<std::uint8_t>> ParseHex(std::string_view text) {
  if (text.empty() || text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    std::uint8_t byte = 0;
    const auto [end, error] = std::from_chars(text.data() + i, text.data() + i + 2, byte, 16);
    if (error != std::errc() || end != text.data() + i + 2) return std::nullopt;
    bytes.push_back(byte);
  }
  return bytes;
}

// A text given on the command line, where a greeting's line end cannot be
// typed: the two characters \r stand for a carriage return, and likewise \n,
// \0 (a zero byte), \\ (one backslash) and \xHH (the byte HH).
std::optional<std::string> ParseEscapedText(std::string_view text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      bytes.push_back(text[i]);
      continue;
    }
    if (++i == text.size()) return std::nullopt;
    switch (text[i]) {
      case 'r': bytes.push_back('\r'); break;
      case 'n': bytes.push_back('\n'); break;
      case '0': bytes.push_back('\0'); break;
      case '\\': bytes.push_back('\\'); break;
      case 'x': {
        const auto byte = i + 2 < text.size() ? ParseHex(text.substr(i + 1, 2)) : std::nullopt;
        if (!byte) return std::nullopt;
        bytes.push_back(static_cast<char>(byte->front()));
        i += 2;
        break;
      }
      default: return std::nullopt;
    }
  }
  return bytes;
}

struct Options {
  std::string port_dir;
  std::optional<int> port;
  std::string save_upload;
  DeviceConfig config;
};

// Applies an option's value; false when the value is not acceptable.
using Apply = std::function<bool(Options&, std::string_view)>;

template <typename Number, typename Set>
Apply Numeric(Set set) {
  return [set](Options& options, std::string_view text) {
    const auto value = ParseNumber<Number>(text);
    if (!value) return false;
    return set(options, *value);
  };
}

Apply Flag(std::function<void(DeviceConfig&)> set) {
  return [set](Options& options, std::string_view) {
    set(options.config);
    return true;
  };
}

Apply Millis(milliseconds DeviceConfig::*field) {
  return Numeric<int>([field](Options& o, int ms) { return ms >= 0 && ((o.config.*field = milliseconds(ms)), true); });
}

struct OptionSpec {
  const char* name;
  const char* value;  // nullptr: a flag
  const char* help;
  Apply apply;
};

const std::vector<OptionSpec>& OptionTable() {
  static const std::vector<OptionSpec> table = {
      // name                 value      help
      {"--port-dir", "DIR", "port directory (created if missing)",
       [](Options& o, std::string_view v) { return !v.empty() && ((o.port_dir = v), true); }},
      {"--port", "N", "port number: the entry DIR/comN",
       Numeric<int>([](Options& o, int n) { return n > 0 && ((o.port = n), true); })},
      {"--serial", "S", "serial number",
       Numeric<std::uint32_t>([](Options& o, std::uint32_t s) { return (o.config.serial_number = s), true; })},
      {"--text", "T", "device text (up to 32 characters)",
       [](Options& o, std::string_view v) { return v.size() <= 32 && ((o.config.device_text = FixedText<32>(v)), true); }},
      {"--firmware", "X.Y", "firmware version",
       [](Options& o, std::string_view v) {
         const auto b = ParseVersion(v);
         return b && ((o.config.firmware_version = *b), true);
       }},
      {"--hardware", "X.Y", "hardware version",
       [](Options& o, std::string_view v) {
         const auto b = ParseVersion(v);
         return b && ((o.config.hardware_version = *b), true);
       }},
      {"--db-version", "TEXT", "database version (up to 16 characters)",
       [](Options& o, std::string_view v) {
         return v.size() <= 16 && ((o.config.database_version = FixedText<16>(v)), true);
       }},
      {"--status0", "B", "status byte at offset 0 of the record (0xFF: record refused)",
       Numeric<unsigned>([](Options& o, unsigned b) { return b < 256 && ((o.config.status_byte0 = b), true); })},
      {"--status3", "B", "status byte at offset 3 of the record",
       Numeric<unsigned>([](Options& o, unsigned b) { return b < 256 && ((o.config.status_byte3 = b), true); })},
      {"--record-length", "N", "send only the first N bytes of the 72-byte record",
       Numeric<std::size_t>([](Options& o, std::size_t n) {
         return n <= kDeviceInfoSize && ((o.config.record_length = n), true);
       })},
      {"--noise-after-record", "HEX", "bytes sent right behind the record",
       [](Options& o, std::string_view v) {
         const auto bytes = ParseHex(v);
         return bytes && ((o.config.record_noise = *bytes), true);
       }},
      {"--no-banner", nullptr, "send no greeting when the port opens",
       Flag([](DeviceConfig& c) { c.send_banner = false; })},
      {"--before-banner", "HEX", "bytes sent ahead of the greeting, e.g. 00 or 41",
       [](Options& o, std::string_view v) {
         const auto bytes = ParseHex(v);
         return bytes && ((o.config.before_banner = *bytes), true);
       }},
      {"--banner", "TEXT", "greeting in place of IdentBanner (\\r \\n \\0 \\\\ \\xHH understood)",
       [](Options& o, std::string_view v) {
         const auto text = ParseEscapedText(v);
         return text && ((o.config.banner_text = *text), true);
       }},
      {"--banner-delay-ms", "M", "wait before the greeting", Millis(&DeviceConfig::banner_delay)},
      {"--silent", nullptr, "answer nothing at all", Flag([](DeviceConfig& c) { c.silent = true; })},
      {"--handshake-from", "K", "answer UpdateModeCode from the K-th attempt of a connection on",
       Numeric<int>([](Options& o, int k) { return k > 0 && ((o.config.handshake_from_attempt = k), true); })},
      {"--no-handshake", nullptr, "never enter update mode",
       Flag([](DeviceConfig& c) { c.handshake_from_attempt.reset(); })},
      {"--handshake-reply", "HEX", "bytes sent in place of HandshakeReply (garbage, or the reply cut short)",
       [](Options& o, std::string_view v) {
         const auto bytes = ParseHex(v);
         return bytes && ((o.config.handshake_reply = *bytes), true);
       }},
      {"--baud", "B", "take bytes in at most at this wire speed",
       Numeric<int>([](Options& o, int b) { return b >= 0 && ((o.config.baud_rate = b), true); })},
      {"--latency-ms", "M", "wait before every reply", Millis(&DeviceConfig::reply_latency)},
      {"--play-ms", "M", "how long the voice test plays", Millis(&DeviceConfig::voice_play_time)},
      {"--checksum-error", nullptr, "answer every upload with ChecksumErrorReply",
       Flag([](DeviceConfig& c) { c.checksum_verdict = ChecksumVerdict::kForceError; })},
      {"--no-verdict", nullptr, "no checksum reply after an upload",
       Flag([](DeviceConfig& c) { c.checksum_verdict = ChecksumVerdict::kNone; })},
      {"--no-done", nullptr, "never send DoneReply", Flag([](DeviceConfig& c) {
         c.done_after_readout = c.done_after_upload = c.done_after_voice_test = false;
       })},
      {"--no-done-after-readout", nullptr, "no DoneReply after the device information",
       Flag([](DeviceConfig& c) { c.done_after_readout = false; })},
      {"--no-done-after-upload", nullptr, "no DoneReply after an upload",
       Flag([](DeviceConfig& c) { c.done_after_upload = false; })},
      {"--no-done-after-voice-test", nullptr, "no DoneReply after the voice test",
       Flag([](DeviceConfig& c) { c.done_after_voice_test = false; })},
      {"--hang-up-after", "N", "vanish after N image bytes of an upload",
       Numeric<std::int64_t>([](Options& o, std::int64_t n) {
         return n >= 0 && ((o.config.hang_up_after_image_bytes = n), true);
       })},
      {"--stop-reading-after", "N", "stop taking bytes in after N image bytes of an upload",
       Numeric<std::int64_t>([](Options& o, std::int64_t n) {
         return n >= 0 && ((o.config.stop_reading_after_image_bytes = n), true);
       })},
      {"--noise", "HEX", "bytes sent unasked during an upload",
       [](Options& o, std::string_view v) {
         const auto bytes = ParseHex(v);
         return bytes && ((o.config.upload_noise = *bytes), true);
       }},
      {"--noise-after", "N", "send the noise after N image bytes (default 0)",
       Numeric<std::int64_t>([](Options& o, std::int64_t n) {
         return n >= 0 && ((o.config.upload_noise_after_bytes = n), true);
       })},
      {"--save-upload", "FILE", "write each received image to FILE",
       [](Options& o, std::string_view v) { return !v.empty() && ((o.save_upload = v), true); }},
      {"--before-record", "HEX", "bytes sent right ahead of the record (a shifted record)",
       [](Options& o, std::string_view v) {
         const auto bytes = ParseHex(v);
         return bytes && ((o.config.before_record = *bytes), true);
       }},
      {"--record-split-at", "N", "send the record in two writes, the second from byte N on",
       Numeric<std::size_t>([](Options& o, std::size_t n) { return (o.config.record_split_at = n), true; })},
      {"--before-verdict", "HEX", "bytes sent right ahead of the checksum reply (a shifted verdict)",
       [](Options& o, std::string_view v) {
         const auto bytes = ParseHex(v);
         return bytes && ((o.config.before_verdict = *bytes), true);
       }},
      {"--verdict-split-at", "N", "send the checksum reply in two writes, the second from byte N on",
       Numeric<std::size_t>([](Options& o, std::size_t n) { return (o.config.verdict_split_at = n), true; })},
      {"--split-pause-ms", "M", "pause inside a split reply, and before DoneReply after an uneven verdict",
       Millis(&DeviceConfig::split_pause)},
      {"--trickle-after", "N", "after N image bytes take in one byte every --trickle-ms",
       Numeric<std::int64_t>([](Options& o, std::int64_t n) {
         return n >= 0 && ((o.config.trickle_after_image_bytes = n), true);
       })},
      {"--trickle-ms", "M", "how often a trickling device takes bytes in (default 1500)",
       Millis(&DeviceConfig::trickle_interval)},
      {"--trickle-bytes", "N", "how many bytes a trickling device takes each time (default 1)",
       Numeric<std::size_t>([](Options& o, std::size_t n) { return n > 0 && ((o.config.trickle_bytes = n), true); })},
  };
  return table;
}

void PrintUsage(std::FILE* out) {
  std::fprintf(out, "usage: tolvarin-emulator --port-dir DIR --port N [options]\n\n");
  for (const OptionSpec& option : OptionTable()) {
    const std::string left = std::string(option.name) + (option.value ? std::string(" ") + option.value : "");
    std::fprintf(out, "  %-28s %s\n", left.c_str(), option.help);
  }
  std::fprintf(out, "  %-28s %s\n", "--help", "this text");
}

// Returns the options, or nothing after telling what is wrong.
std::optional<Options> ParseCommandLine(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      PrintUsage(stdout);
      std::exit(0);
    }
    const OptionSpec* option = nullptr;
    for (const OptionSpec& candidate : OptionTable()) {
      if (arg == candidate.name) option = &candidate;
    }
    if (option == nullptr) {
      std::fprintf(stderr, "tolvarin-emulator: unknown option %s\n", argv[i]);
      return std::nullopt;
    }
    std::string_view value;
    if (option->value != nullptr) {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "tolvarin-emulator: %s needs %s\n", option->name, option->value);
        return std::nullopt;
      }
      value = argv[++i];
    }
    if (!option->apply(options, value)) {
      std::fprintf(stderr, "tolvarin-emulator: bad value for %s: %s\n", option->name, argv[i]);
      return std::nullopt;
    }
  }
  if (options.port_dir.empty() || !options.port) {
    std::fprintf(stderr, "tolvarin-emulator: --port-dir and --port are required\n");
    PrintUsage(stderr);
    return std::nullopt;
  }
  return options;
}

int Main(int argc, char** argv) {
  const auto options = ParseCommandLine(argc, argv);
  if (!options) return 2;

  // The signals are taken by sigwait below; blocked before the device's thread
  // starts, so that the thread inherits the mask and never gets them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  std::unique_ptr<EmulatedDevice> device;
  try {
    device = EmulatedDevice::Start(options->port_dir, *options->port, options->config);
  } catch (const std::system_error& error) {
    std::fprintf(stderr, "tolvarin-emulator: %s\n", error.what());
    return 1;
  }
  const auto start = std::chrono::steady_clock::now();
  device->SetLogSink([start](const std::string& line) {
    const std::chrono::duration<double> at = std::chrono::steady_clock::now() - start;
    std::fprintf(stderr, "[%8.3f] %s\n", at.count(), line.c_str());
  });
  if (!options->save_upload.empty()) {
    device->SetUploadSink([path = options->save_upload](const UploadRecord& upload) {
      std::ofstream file(path, std::ios::binary | std::ios::trunc);
      file.write(reinterpret_cast<const char*>(upload.bytes.data()), static_cast<std::streamsize>(upload.bytes.size()));
      std::fprintf(stderr, "%s %zu bytes to %s\n", file ? "saved" : "could not save", upload.bytes.size(), path.c_str());
    });
  }
  std::printf("ready %s -> %s\n", device->PortPath().c_str(), device->SlavePath().c_str());
  std::fflush(stdout);

  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  device->Stop();
  std::fprintf(stderr, "stopped (%s)\n", signal_number == SIGINT ? "SIGINT" : "SIGTERM");
  return 0;
}

}  // namespace
}  // namespace tolvarin::emulator

int main(int argc, char** argv) { return tolvarin::emulator::Main(argc, argv); }
