// tolvarin-emulator: plays the device on a pseudo-terminal, registered as port N
// of a port directory, until SIGINT or SIGTERM. Or, with --attach, on a
// terminal that exists already (a virtual machine's UART on the host), with the
// guest's DTR taken from the virtual machine's trace (--dtr-trace).
//
// stdout gets one line, "ready DIR/comN -> /dev/pts/X" (or "ready TTY"), once
// the port can be opened; stderr gets a short line for each thing the device
// receives or does.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Accepts decimal text, or hex text after a 0x or 0X prefix, and requires that the whole text is
// consumed. For example, "0x2fc" gives 764, while "12a" and "0x" give nothing. "0x" is too short
// to lose its prefix, so from_chars stops at the x. Overflow for Number and a sign on an unsigned
// type also give nothing.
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
  // Splits at the first dot, so "1.2.3" fails when "2.3" is parsed as the minor number. Major must
  // be 0 to 31 and minor 0 to 7; anything else gives nothing before PackVersion runs.
  const auto dot = text.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const auto major = ParseNumber<int>(text.substr(0, dot));
  const auto minor = ParseNumber<int>(text.substr(dot + 1));
  if (!major || !minor || *major < 0 || *major > 31 || *minor < 0 || *minor > 7) return std::nullopt;
  return PackVersion(*major, *minor);
}

// "00", "41", "0d0a" -> bytes.
std::optional<std::vector<std::uint8_t>> ParseHex(std::string_view text) {
  // The text must be non-empty and of even length, read two digits at a time. For example, "0d0a"
  // gives {0x0d, 0x0a}, while "0x" fails because from_chars stops at the x.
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
    // A backslash at the very end has nothing to escape, so the whole text is refused.
    if (++i == text.size()) return std::nullopt;
    switch (text[i]) {
      case 'r': bytes.push_back('\r'); break;
      case 'n': bytes.push_back('\n'); break;
      case '0': bytes.push_back('\0'); break;
      case '\\': bytes.push_back('\\'); break;
      case 'x': {
        // The test requires two characters after the x. For "\x41", i is on the x (index 1) of
        // four characters, 3 < 4 holds, and "41" gives 0x41. Then i += 2 moves i to the last
        // digit, and the loop's ++i moves past it.
        const auto byte = i + 2 < text.size() ? ParseHex(text.substr(i + 1, 2)) : std::nullopt;
        if (!byte) return std::nullopt;
        bytes.push_back(static_cast<char>(byte->front()));
        i += 2;
        break;
      }
      // Any escape not listed, such as \t, refuses the whole text rather than being kept
      // literally.
      default: return std::nullopt;
    }
  }
  return bytes;
}

// The port is optional so that ParseCommandLine can tell when it was never given. Main fills in
// watch's trace descriptor only when attaching.
struct Options {
  std::string port_dir;
  std::optional<int> port;
  std::string attach;
  std::string dtr_trace;
  DtrWatch watch;
  std::string save_upload;
  bool held_open = false;  // a terminal program keeps the port open
  DeviceConfig config;
};

// Applies an option's value; false when the value is not acceptable.
using Apply = std::function<bool(Options&, std::string_view)>;

// Wraps a setter that takes a parsed number. Text that does not parse gives false without calling
// the setter, and otherwise the setter's own verdict is returned.
template <typename Number, typename Set>
Apply Numeric(Set set) {
  return [set](Options& options, std::string_view text) {
    const auto value = ParseNumber<Number>(text);
    if (!value) return false;
    return set(options, *value);
  };
}

// For options without a value: the text is ignored and the change always succeeds.
Apply Flag(std::function<void(DeviceConfig&)> set) {
  return [set](Options& options, std::string_view) {
    set(options.config);
    return true;
  };
}

Apply Millis(milliseconds DeviceConfig::*field) {
  // Negative times are refused. Because && short-circuits, the field is assigned only when ms >=
  // 0. The comma expression then makes the lambda return true.
  return Numeric<int>([field](Options& o, int ms) { return ms >= 0 && ((o.config.*field = milliseconds(ms)), true); });
}

struct OptionSpec {
  const char* name;
  // ParseCommandLine uses this to decide whether to consume the next argument as the value.
  const char* value;  // nullptr: a flag
  const char* help;
  Apply apply;
};

const std::vector<OptionSpec>& OptionTable() {
  // Built once, on the first call, and shared by PrintUsage and ParseCommandLine. Most entries use
  // the form check && ((field = value), true), so an option's field changes only when its value
  // passes the check, and the lambda reports whether it did.
  static const std::vector<OptionSpec> table = {
      // name                 value      help
      {"--attach", "TTY", "play the device on this terminal (in place of --port-dir and --port)",
       [](Options& o, std::string_view v) { return !v.empty() && ((o.attach = v), true); }},
      {"--dtr-trace", "FILE", "with --attach: the virtual machine's trace (a pipe, a FIFO, - for stdin)",
       [](Options& o, std::string_view v) { return !v.empty() && ((o.dtr_trace = v), true); }},
      {"--mcr-address", "A", "with --attach: the modem-control register in the trace (default 0x2fc)",
       Numeric<std::uint64_t>([](Options& o, std::uint64_t a) { return (o.watch.mcr_address = a), true; })},
      {"--usb-serial", nullptr, "with --attach: the terminal is a USB serial adapter's; DTR from its control requests in the trace",
       [](Options& o, std::string_view) { return (o.watch.source = DtrSource::kUsbSerialControl), true; }},
      {"--dtr-lag-ms", "M", "with --attach: act on a change of DTR this much later (default 10)",
       Numeric<int>([](Options& o, int ms) { return ms >= 0 && ((o.watch.lag = milliseconds(ms)), true); })},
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
         // The optional is tested before it is dereferenced, so a bad version leaves
         // firmware_version untouched.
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
         // Zero is accepted, and anything above kDeviceInfoSize is refused.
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
         // A chained assignment clears all three DoneReply switches at once.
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
         // Zero is allowed here and in the other byte-count options below; only negative counts
         // are refused.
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
      {"--signal-after", "N", "after N image bytes of an upload, signal the programs that have the port open",
       Numeric<std::int64_t>([](Options& o, std::int64_t n) {
         return n >= 0 && ((o.config.signal_after_image_bytes = n), true);
       })},
      {"--signal", "SIG", "the signal --signal-after sends: TERM (default), HUP, INT or a number",
       [](Options& o, std::string_view v) {
         // The short names without a SIG prefix are matched exactly. For example, "HUP" gives
         // SIGHUP, while "SIGHUP" and "term" fall through to the numeric parse and fail.
         static constexpr std::pair<std::string_view, int> kNames[] = {{"TERM", SIGTERM}, {"HUP", SIGHUP},
                                                                      {"INT", SIGINT}};
         for (const auto& [name, number] : kNames) {
           if (v == name) return (o.config.signal_to_port_users = number), true;
         }
         int number = 0;
         // This is decimal only, unlike ParseNumber. Only 1 through 64 are accepted, so "9" is
         // taken and "0" or "65" are refused.
         const auto [end, error] = std::from_chars(v.data(), v.data() + v.size(), number);
         return error == std::errc{} && end == v.data() + v.size() && number > 0 && number < 65 &&
                ((o.config.signal_to_port_users = number), true);
       }},
      {"--swap-after", "K", "answer every open after the K-th as another unit (--swap-serial, --swap-text)",
       Numeric<int>([](Options& o, int k) { return k >= 0 && ((o.config.swap_after_opens = k), true); })},
      {"--swap-serial", "S", "the other unit's serial number",
       Numeric<std::uint32_t>([](Options& o, std::uint32_t s) { return (o.config.swapped_serial = s), true; })},
      {"--swap-text", "T", "the other unit's text (up to 32 characters)",
       [](Options& o, std::string_view v) { return v.size() <= 32 && ((o.config.swapped_text = FixedText<32>(v)), true); }},
      {"--held-open", nullptr, "a terminal program keeps the port open (no lock, no exclusive flag)",
       [](Options& o, std::string_view) { return (o.held_open = true), true; }},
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
      {"--after-upload-done", "HEX", "bytes sent right behind the DoneReply that ends an upload",
       [](Options& o, std::string_view v) {
         const auto bytes = ParseHex(v);
         return bytes && ((o.config.after_upload_done = *bytes), true);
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

// The left column is padded to 28 characters. An option with a value shows its placeholder, as in
// "--port N", and a flag shows only its name.
void PrintUsage(std::FILE* out) {
  std::fprintf(out,
               "usage: tolvarin-emulator --port-dir DIR --port N [options]\n"
               "       tolvarin-emulator --attach TTY --dtr-trace FILE [options]\n\n");
  for (const OptionSpec& option : OptionTable()) {
    const std::string left = std::string(option.name) + (option.value ? std::string(" ") + option.value : "");
    std::fprintf(out, "  %-28s %s\n", left.c_str(), option.help);
  }
  // --help is not in the table, because ParseCommandLine handles it before the table lookup.
  std::fprintf(out, "  %-28s %s\n", "--help", "this text");
}

// Returns the options, or nothing after telling what is wrong.
std::optional<Options> ParseCommandLine(int argc, char** argv) {
  Options options;
  // Set before the loop so that a later --mcr-address overrides it.
  options.watch.mcr_address = 0x2fc;  // the second PC UART's (0x2f8 + 4)
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // This exits at once with status 0 wherever it appears, but only if no earlier argument has
    // already failed.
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
    // Left empty for flags, whose apply functions ignore it.
    std::string_view value;
    if (option->value != nullptr) {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "tolvarin-emulator: %s needs %s\n", option->name, option->value);
        return std::nullopt;
      }
      // The next argument is always taken, even one that starts with dashes. For example, "--port
      // --serial" reports a bad value for --port: --serial.
      value = argv[++i];
    }
    if (!option->apply(options, value)) {
      // After ++i, argv[i] is the value. For a flag, argv[i] is still the flag itself.
      std::fprintf(stderr, "tolvarin-emulator: bad value for %s: %s\n", option->name, argv[i]);
      return std::nullopt;
    }
  }
  // These checks run after the loop, so the order of options on the command line does not matter.
  // Attach mode needs a trace and excludes the port directory pair.
  if (!options.attach.empty()) {
    if (options.dtr_trace.empty() || !options.port_dir.empty() || options.port) {
      std::fprintf(stderr, "tolvarin-emulator: --attach needs --dtr-trace, and takes no --port-dir or --port\n");
      return std::nullopt;
    }
    return options;
  }
  // When not attaching, both options must be present. Main turns this failure into exit status 2.
  if (options.port_dir.empty() || !options.port) {
    std::fprintf(stderr, "tolvarin-emulator: --port-dir and --port are required\n");
    PrintUsage(stderr);
    return std::nullopt;
  }
  return options;
}

// The trace to follow: "-" is stdin. A FIFO is opened for reading and writing,
// so that it neither blocks the open until the virtual machine starts nor
// reads as ended between two writers. Throws std::system_error.
int OpenTrace(const std::string& path) {
  // Standard input is returned as is. Main closes whatever descriptor this returns once Attach is
  // done with it.
  if (path == "-") return STDIN_FILENO;
  struct stat info {};
  // If stat fails, the path is treated as not a FIFO. It is then opened read-only, and a missing
  // path makes the open below throw.
  const bool fifo = ::stat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
  const int fd = ::open(path.c_str(), (fifo ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot open the trace " + path);
  return fd;
}

// A terminal program on the port: a child that opens it as one would (no
// lock, no exclusive flag) and keeps it open until the emulator ends. Only
// plain system calls run in it: the device's thread is running.
pid_t StartPortHolder(const std::string& slave_path) {
  // If fork fails, -1 comes back and Main's holder > 0 test skips the cleanup. In the child, the
  // parent-death signal ends the holder if the emulator dies, and close_range drops every
  // inherited descriptor from 3 up.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::close_range(3, ~0U, 0);
    // The open is non-blocking so that it returns at once. If it fails, the child exits with
    // status 1, and nothing reports this to the parent.
    if (::open(slave_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK) < 0) ::_exit(1);
    // pause returns after a handled signal, so the loop keeps the child idle until it is killed.
    for (;;) ::pause();
  }
  return pid;
}

// Exit status is 2 for a bad command line, 1 when the device cannot be set up, and 0 after SIGINT
// or SIGTERM.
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
    if (options->attach.empty()) {
      device = EmulatedDevice::Start(options->port_dir, *options->port, options->config);
    } else {
      DtrWatch watch = options->watch;
      // OpenTrace's std::system_error is caught by the same handler as a failed start. If Attach
      // throws, the close below is skipped, because the handler returns.
      watch.trace_fd = OpenTrace(options->dtr_trace);
      device = EmulatedDevice::Attach(options->attach, watch, options->config);
      ::close(watch.trace_fd);
    }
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
    // Each upload truncates the file, so it holds only the latest image. That includes a cut-off
    // one, which is written with only the bytes that arrived.
    device->SetUploadSink([path = options->save_upload](const UploadRecord& upload) {
      std::ofstream file(path, std::ios::binary | std::ios::trunc);
      file.write(reinterpret_cast<const char*>(upload.bytes.data()), static_cast<std::streamsize>(upload.bytes.size()));
      // The stream state after the write decides whether "saved" or "could not save" is reported.
      std::fprintf(stderr, "%s %zu bytes to %s\n", file ? "saved" : "could not save", upload.bytes.size(), path.c_str());
    });
  }
  // The holder starts only after the device exists, because it needs SlavePath. -1 marks that no
  // holder was started.
  const pid_t holder = options->held_open ? StartPortHolder(device->SlavePath()) : -1;
  if (options->attach.empty()) {
    std::printf("ready %s -> %s\n", device->PortPath().c_str(), device->SlavePath().c_str());
  } else {
    std::printf("ready %s\n", device->SlavePath().c_str());
  }
  // Flushed because stdout is fully buffered when it is a pipe, and a program waiting for the
  // ready line would otherwise not see it.
  std::fflush(stdout);

  int signal_number = 0;
  // Both signals are blocked, so neither ends the process. sigwait returns with whichever arrives
  // first.
  sigwait(&stop_signals, &signal_number);
  // The holder is killed and reaped before the device stops, so its open descriptor on the port is
  // gone by then.
  if (holder > 0) {
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
  }
  device->Stop();
  // Only SIGINT or SIGTERM can be in signal_number, because sigwait waited on just those two.
  std::fprintf(stderr, "stopped (%s)\n", signal_number == SIGINT ? "SIGINT" : "SIGTERM");
  return 0;
}

}  // namespace
}  // namespace tolvarin::emulator

int main(int argc, char** argv) { return tolvarin::emulator::Main(argc, argv); }
