// What the user sees: the redrawn line on a terminal, plain lines elsewhere,
// JSON events, and the figures of the progress line.
#include "cli/reporter.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/terminal_events.h"
#include "protocol/messages.h"
#include "tests/cli/json_value.h"
#include "tests/cli/memory_stream.h"

namespace tolvarin::cli {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// A readout's report: the record's firmware and hardware bytes and serial
// number, and the database version.
DeviceReport Report(std::uint8_t firmware, std::uint8_t hardware, std::uint32_t serial, std::string database) {
  DeviceInfoRecord record;
  record.firmware = firmware;
  record.hardware = hardware;
  record.serial = serial;
  return {record, std::move(database)};
}

class ReporterTest : public ::testing::Test {
 protected:
  Reporter Make(OutputFormat format, ProgressStyle progress) {
    return Reporter(format, progress, out_.get(), err_.get(), [this] { return now_; });
  }

  // An upload of `total` bytes in 64-byte pages, `step` of clock time per page,
  // with the status texts the device code sets; then the first read of the
  // verdict wait, by which the wire has carried the last page.
  void Upload(Reporter& reporter, std::int64_t total, steady_clock::duration step) {
    reporter.Status({StatusKind::kComOpened});
    reporter.UploadStarted(total);
    for (std::int64_t sent = 0, page = 0; sent < total; ++page) {
      sent = std::min(sent + 64, total);
      now_ += step;
      reporter.Progress(sent);
      if (sent % 64 == 0) {
        reporter.Status(page < 2 ? Status{StatusKind::kErasing}
                                 : Status{StatusKind::kPageSent, static_cast<std::int32_t>(page)});
      }
    }
    now_ += milliseconds(100);
    reporter.Tick();
  }

  MemoryStream out_;
  MemoryStream err_;
  steady_clock::time_point now_{};
};

TEST_F(ReporterTest, TerminalRedrawsOneLineAndEndsItBeforeOtherOutput) {
  Reporter reporter = Make(OutputFormat::kText, ProgressStyle::kRedrawnLine);
  Upload(reporter, 64 * 100, milliseconds(6));
  reporter.Verdict({Command::kDatabase, ExitStatus::kSuccess, "done", std::string(text::kDatabaseUpdated), {}});

  const std::vector<std::string> lines = Lines(out_.Text());
  ASSERT_EQ(lines.size(), 2u) << out_.Text();
  // Throttled: far fewer redraws than pages, and the final state drawn last.
  const std::string& redrawn = lines[0];
  const auto redraws = std::count(redrawn.begin(), redrawn.end(), '\r');
  EXPECT_GT(redraws, 2);
  EXPECT_LT(redraws, 20);
  const std::string last = redrawn.substr(redrawn.rfind("\r\x1b[K") + 4);
  // The wire's figures: the last page was carried during the verdict wait,
  // 100 pages of 6 ms and a 100 ms read after the upload began: 6400 bytes
  // in 0.7 s.
  EXPECT_EQ(last, "100%  6400/6400 bytes  8.9 KiB/s  99 page");
  EXPECT_EQ(lines[1], text::kDatabaseUpdated);
  EXPECT_EQ(err_.Text(), "");
}

TEST_F(ReporterTest, WithoutATerminalWritesPlainLinesAtEveryTenth) {
  Reporter reporter = Make(OutputFormat::kText, ProgressStyle::kLines);
  Upload(reporter, 64 * 100, milliseconds(6));
  reporter.Status({StatusKind::kComOpened});  // a new connection says so again
  reporter.Error(text::kChecksumError);
  reporter.Verdict({Command::kDatabase, ExitStatus::kChecksumError, "checksum error", "update failed", {}});

  const std::string out = out_.Text();
  EXPECT_EQ(out.find('\r'), std::string::npos);
  const std::vector<std::string> lines = Lines(out);
  ASSERT_EQ(lines.size(), 14u) << out;
  EXPECT_EQ(lines[0], text::kComOpened);
  // When the first page is handed over the wire has carried nothing yet, and
  // there is no rate before time has passed.
  EXPECT_EQ(lines[1], "  0%  0/6400 bytes");
  EXPECT_EQ(lines[2], text::kErasing) << "once, though set twice";
  EXPECT_EQ(lines[3].substr(0, 20), " 10%  640/6400 bytes");
  EXPECT_EQ(lines[12].substr(0, 21), "100%  6400/6400 bytes");
  EXPECT_EQ(lines[13], text::kComOpened);
  EXPECT_EQ(err_.Text(), std::string(text::kChecksumError) + "\nupdate failed\n");
}

TEST_F(ReporterTest, VerdictIsNotRepeatedRightAfterTheSameStatus) {
  for (const ProgressStyle style : {ProgressStyle::kRedrawnLine, ProgressStyle::kLines, ProgressStyle::kNone}) {
    SCOPED_TRACE(static_cast<int>(style));
    MemoryStream out;
    MemoryStream err;
    Reporter reporter(OutputFormat::kText, style, out.get(), err.get(), [] { return steady_clock::time_point{}; });
    reporter.Status({StatusKind::kTestWave});
    reporter.Status({StatusKind::kTestWaveOver});
    reporter.Verdict({Command::kVoiceTest, ExitStatus::kSuccess, "done", std::string(text::kTestWaveOver), {}});
    const std::string output = out.Text();
    EXPECT_EQ(Lines(output).back().ends_with(text::kTestWaveOver), true) << output;
    const auto first = output.find(text::kTestWaveOver);
    EXPECT_EQ(output.find(text::kTestWaveOver, first + 1), std::string::npos) << "shown once: " << output;
  }
}

TEST_F(ReporterTest, JsonEventsOnStdoutAndErrorsAlsoAsText) {
  Reporter reporter = Make(OutputFormat::kJson, ProgressStyle::kLines);
  Upload(reporter, 64 * 300, milliseconds(6));
  reporter.Note("Auto scan to COM 3 (/dev/ttyUSB0)");
  reporter.Error(text::kChecksumError);
  reporter.Device(Report(0x0A, 0x50, 4294967295u, "DB 1"), DeviceFields::kVersions, 3, "/dev/ttyUSB0");
  reporter.Verdict({Command::kDatabase, ExitStatus::kChecksumError, "checksum error", "failed", "db.sr"});

  const std::vector<std::string> lines = Lines(out_.Text());
  // Every status text but the page counters, and one progress event per percent.
  EXPECT_EQ(lines[0], R"({"event":"status","text":"COM opened ...."})");
  EXPECT_EQ(lines[1], R"({"event":"progress","sent":0,"total":19200,"percent":0})");
  EXPECT_EQ(lines[2], R"({"event":"status","text":" Erase Falsh ..... wait please"})");
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) { return line.starts_with(R"({"event":"progress")"); }),
            101);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) { return line.starts_with(R"({"event":"status")"); }),
            3);
  const auto n = lines.size();
  ASSERT_GE(n, 4u);
  EXPECT_EQ(lines[n - 4], R"j({"event":"message","text":"Auto scan to COM 3 (/dev/ttyUSB0)"})j");
  EXPECT_EQ(lines[n - 3], R"({"event":"error","text":"Checksum error,please update again ... "})");
  EXPECT_EQ(lines[n - 2], R"({"event":"device","port":3,"path":"/dev/ttyUSB0","firmware":"1.2",)"
                          R"("hardware":"10.0","serial":4294967295,"database":"DB 1"})");
  EXPECT_EQ(lines[n - 1], R"({"event":"verdict","command":"database","ok":false,"exit_status":8,)"
                          R"("status":"checksum-error","outcome":"checksum error","text":"failed","file":"db.sr"})");
  EXPECT_EQ(err_.Text(), std::string(text::kChecksumError) + "\nfailed\n");
}

TEST_F(ReporterTest, DeviceLinesAreTheLabelsAsShown) {
  const DeviceReport labels = Report(0x0A, 0x50, 7, "X");
  Reporter reporter = Make(OutputFormat::kText, ProgressStyle::kNone);
  reporter.Device(labels, DeviceFields::kVersions, 1, "p");
  EXPECT_EQ(out_.Text(), "Firmware版本：1.2\nHardware Version : 10.0\nDatabase版本 ： X\n");
  reporter.Device(labels, DeviceFields::kVersionsAndSerial, 1, "p");
  EXPECT_NE(out_.Text().find("Serial Number : 7\nDatabase"), std::string::npos);
}

// --all: each device's reporter marks its lines and events with its port, and
// on a terminal draws its progress as its own line of the shared block.
TEST_F(ReporterTest, SeveralDevicesMarkTheirLinesAndShareOneBlock) {
  SharedOutput shared(out_.get(), {"port 2:", "port 5:"});
  Reporter two = Make(OutputFormat::kText, ProgressStyle::kRedrawnLine);
  Reporter five = Make(OutputFormat::kText, ProgressStyle::kRedrawnLine);
  two.ForDevice(shared, 0, 2);
  five.ForDevice(shared, 1, 5);
  two.Status({StatusKind::kComOpened});
  five.Status({StatusKind::kErasing});
  five.Error(text::kChecksumError);
  two.Verdict({Command::kDatabase, ExitStatus::kSuccess, "done", std::string(text::kDatabaseUpdated), {}});

  const std::string block = "\r\x1b[Kport 2: COM opened ....\n\r\x1b[Kport 5:  Erase Falsh ..... wait please\n";
  const std::string erase = "\x1b[2A\r\x1b[J";
  const std::string out = out_.Text();
  EXPECT_TRUE(out.ends_with(block + erase + "port 2: " + std::string(text::kDatabaseUpdated) + "\n" + block))
      << "the verdict above the block, which stays: " << ::testing::PrintToString(out);
  for (std::size_t at = 0; (at = out.find("\r\x1b[K", at)) != std::string::npos; at += 4) {
    EXPECT_EQ(out.compare(at + 4, 5, "port "), 0) << "every line redrawn is a device's line of the block";
  }
  EXPECT_EQ(err_.Text(), "port 5: " + std::string(text::kChecksumError) + "\n");

  MemoryStream json_out;
  SharedOutput json_shared(json_out.get(), {});
  Reporter json(OutputFormat::kJson, ProgressStyle::kLines, json_out.get(), err_.get(), [this] { return now_; });
  json.ForDevice(json_shared, 0, 5);
  json.Status({StatusKind::kComOpened});
  json.Error(text::kChecksumError);
  EXPECT_EQ(Lines(json_out.Text()),
            (std::vector<std::string>{R"({"event":"status","port":5,"text":"COM opened ...."})",
                                      R"({"event":"error","port":5,"text":"Checksum error,please update again ... "})"}));
}

// The database version comes from the device: a device (or a file name) with
// escape sequences in it must not retitle, clear or hide the user's terminal.
TEST_F(ReporterTest, ControlCharactersFromTheDeviceAreShownNotObeyed) {
  const std::string hostile = "DB \x1b]0;owned\x07\x1b[8m\r\x7f\xc2\x9b" "2J版";
  const std::string shown = R"(DB \x1b]0;owned\x07\x1b[8m\x0d\x7f\u009b2J版)";
  EXPECT_EQ(EscapeControls(hostile), shown);
  EXPECT_EQ(EscapeControls("Database版本 ： DB 2024.01"), "Database版本 ： DB 2024.01");

  const DeviceReport labels{std::nullopt, hostile};
  for (const ProgressStyle style : {ProgressStyle::kRedrawnLine, ProgressStyle::kLines, ProgressStyle::kNone}) {
    SCOPED_TRACE(static_cast<int>(style));
    MemoryStream out;
    MemoryStream err;
    Reporter reporter(OutputFormat::kText, style, out.get(), err.get(), [this] { return now_; });
    reporter.Device(labels, DeviceFields::kVersions, 1, "p");
    reporter.Error("error " + hostile);
    std::string all = out.Text() + err.Text();
    // The one escape sequence of our own: the redrawn line's erase.
    for (std::size_t at; (at = all.find("\r\x1b[K")) != std::string::npos;) all.erase(at, 4);
    for (const char c : all) {
      const auto byte = static_cast<unsigned char>(c);
      EXPECT_TRUE(byte == '\n' || (byte >= 0x20 && byte != 0x7f)) << "byte " << int(byte) << " in " << all;
    }
    EXPECT_NE(all.find("Database版本 ： " + shown), std::string::npos) << all;
    EXPECT_NE(all.find("error " + shown), std::string::npos) << all;
  }

  // JSON has its own escaping, and must stay valid JSON.
  Reporter json = Make(OutputFormat::kJson, ProgressStyle::kNone);
  json.Device(labels, DeviceFields::kVersions, 1, "p");
  EXPECT_NE(out_.Text().find(R"("database":"DB \u001b]0;owned\u0007)"), std::string::npos) << out_.Text();
}

// A C1 control (U+0080 to U+009F) or a byte that is not UTF-8, in the
// device's database version or in a file name, reaches the terminal written
// out: a terminal takes U+009B, and on 8 bits a lone 0x9B, as ESC [. JSON
// escapes the controls and replaces the stray bytes.
TEST_F(ReporterTest, C1ControlsAndStrayBytesAreShownNotObeyed) {
  struct Case {
    const char* name;
    std::string in;
    std::string text;  // as text output shows it
    std::string json;  // as a JSON string carries it, quotes left out
  };
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  const Case cases[] = {
      {"U+0080", "\xC2\x80", R"(\u0080)", R"(\u0080)"},
      {"U+009B, the bytes C2 9B", "\xC2\x9B" "2J", R"(\u009b2J)", R"(\u009b2J)"},
      {"U+009F", "\xC2\x9F", R"(\u009f)", R"(\u009f)"},
      {"a lone 0x9B byte", "\x9B" "2J", R"(\x9b2J)", r + "2J"},
      {"0x9B after a cut sequence", "\xE7\x89 \x9B", R"(\xe7\x89 \x9b)", r + " " + r},
      {"0x9B in an overlong form", "\xC0\x9B", R"(\xc0\x9b)", r + r},
      {"Latin-1", "caf\xE9", R"(caf\xe9)", "caf" + r},
      {"0x9B inside a character", "\xE7\x89\x9B", "\xE7\x89\x9B", "\xE7\x89\x9B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DeviceReport device{std::nullopt, "DB " + c.in};
    const std::string file = "/tmp/a" + c.in + ".bin";
    const VerdictReport failed{Command::kDatabase, ExitStatus::kFile, "file", "no image (file " + file + ")", file};

    MemoryStream out, err;
    Reporter text(OutputFormat::kText, ProgressStyle::kLines, out.get(), err.get(), [] { return steady_clock::time_point{}; });
    text.Device(device, DeviceFields::kVersions, 1, "p");
    text.Verdict(failed);
    EXPECT_EQ(out.Text(), "Database版本 ： DB " + c.text + "\n");
    EXPECT_EQ(err.Text(), "no image (file /tmp/a" + c.text + ".bin)\n");

    MemoryStream json_out, json_err;
    Reporter json(OutputFormat::kJson, ProgressStyle::kLines, json_out.get(), json_err.get(),
                  [] { return steady_clock::time_point{}; });
    json.Device(device, DeviceFields::kVersions, 1, "p");
    json.Verdict(failed);
    EXPECT_EQ(Lines(json_out.Text()),
              (std::vector<std::string>{
                  R"({"event":"device","port":1,"path":"p","database":"DB )" + c.json + "\"}",
                  R"({"event":"verdict","command":"database","ok":false,"exit_status":3,"status":"file",)"
                  R"("outcome":"file","text":"no image (file /tmp/a)" + c.json + R"j(.bin)","file":"/tmp/a)j" + c.json +
                      ".bin\"}"}));
    EXPECT_EQ(json_err.Text(), err.Text());
  }
}

// The progress a user reads is what the device has: on a 115200-baud line the
// port takes the first pages far faster than the wire carries them (a pseudo-
// terminal some 20 KB, a serial driver a few KB), and the last ones are still
// on their way while the program waits for the verdict. Played here on the
// fake clock: pages handed over as fast as the buffer takes them, a device
// reading its wire at 11,520 bytes a second, the verdict wait reading every
// 100 ms, and the readout once the device has the whole image.
TEST_F(ReporterTest, ProgressDescribesTheWireNotTheBuffer) {
  constexpr double kWire = 11520.0;  // bytes a second
  struct Case {
    const char* name;
    std::int64_t total;
    std::int64_t buffer;  // what the port takes ahead of the wire
  };
  const Case cases[] = {
      {"64 KiB through a pseudo-terminal", 64 * 1024, 20 * 1024},
      {"256 KiB through a pseudo-terminal", 256 * 1024, 20 * 1024},
      {"64 KiB through a serial driver", 64 * 1024, 4096},
      {"a short image that fits in the buffer", 5000, 20 * 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryStream out;
    MemoryStream err;
    steady_clock::time_point now{};
    Reporter reporter(OutputFormat::kJson, ProgressStyle::kLines, out.get(), err.get(), [&now] { return now; });
    const steady_clock::time_point start = now;
    const auto seconds_since_start = [&] { return std::chrono::duration<double>(now - start).count(); };
    const auto device_has = [&](std::int64_t written) {
      return std::min(static_cast<double>(written), kWire * seconds_since_start());
    };
    const double image_taken_in = static_cast<double>(c.total) / kWire;  // seconds after the first page

    std::size_t seen = 0;
    std::optional<double> full_at;
    const auto check_new_events = [&](std::int64_t written) {
      const std::string text = out.Text();
      for (const std::string& line : Lines(text.substr(seen))) {
        const std::optional<testing::JsonValue> event = testing::JsonReader::Parse(line);
        ASSERT_TRUE(event) << line;
        const double shown = *event->Number("sent");
        const double has = device_has(written);
        EXPECT_LE(shown, has + 1) << "never ahead of the device, at " << seconds_since_start() << " s";
        if (const auto rate = event->Number("bytes_per_second")) {
          EXPECT_LE(*rate, kWire + 1e-6) << line;
        }
        const double remaining = (static_cast<double>(c.total) - has) / kWire;
        if (const auto left = event->Number("seconds_left"); left && has >= 0.25 * c.total && remaining > 0.5) {
          EXPECT_NEAR(*left, remaining, 0.15 * remaining) << "at " << has << " bytes";
        }
        if (*event->Number("percent") == 100 && !full_at) full_at = seconds_since_start();
      }
      seen = text.size();
    };

    std::int64_t written = 0;
    while (written < c.total) {
      const std::int64_t page = std::min<std::int64_t>(64, c.total - written);
      // The next page goes in once the buffer has room for it.
      const double room_at = static_cast<double>(written + page - c.buffer) / kWire;
      if (written > 0 && room_at > seconds_since_start()) {
        now = start + std::chrono::duration_cast<steady_clock::duration>(std::chrono::duration<double>(room_at));
      }
      now += std::chrono::microseconds(50);  // the write itself
      if (written == 0) {
        now = start;  // the wire starts with the first page
        reporter.UploadStarted(c.total);
      }
      written += page;
      reporter.Progress(written);
      check_new_events(written);
    }
    // The verdict wait reads until the device, holding the image, answers.
    while (device_has(written) < static_cast<double>(c.total)) {
      now += milliseconds(100);
      reporter.Tick();
      check_new_events(written);
    }
    reporter.ImageTakenIn();
    check_new_events(written);
    ASSERT_TRUE(full_at) << out.Text();
    EXPECT_GE(*full_at, image_taken_in - 1e-3) << "100 % only once the device has the image";
    EXPECT_LE(*full_at, image_taken_in + 0.5);
  }
}

TEST(ProgressFiguresTest, RateAndTimeLeft) {
  struct Case {
    std::int64_t sent, total, since_start;
    steady_clock::duration elapsed;
    const char* line;
  };
  const Case cases[] = {
      {0, 1000, 0, seconds(0), "  0%  0/1000 bytes"},
      {64, 2097152, 64, seconds(0), "  0%  64/2097152 bytes"},
      {11520, 2097152, 11520, seconds(1), "  0%  11520/2097152 bytes  11.2 KiB/s  3:01 left"},
      {1048576, 2097152, 1048576, seconds(91), " 50%  1048576/2097152 bytes  11.3 KiB/s  1:31 left"},
      {2000, 4000000, 1000, seconds(1), "  0%  2000/4000000 bytes  1.0 KiB/s  1:06:38 left"},
      {1000, 1000, 1000, milliseconds(500), "100%  1000/1000 bytes  2.0 KiB/s"},
      {0, 0, 0, seconds(1), "100%  0/0 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(FormatProgress(ComputeProgress(c.sent, c.total, c.since_start, c.elapsed)), c.line);
  }
}

// Why a file could not be read is for the protocol log; why the port refused
// a write is said at once. Every other notice is its text alone.
TEST(TerminalEventsTest, NoticeDetailsWhereTheUserNeedsThem) {
  struct Case {
    const char* name;
    Notice notice;
    bool trace;
    std::vector<std::string> err;
  };
  const std::string unreadable(ToString(DatabaseLoadStatus::kUnreadable));
  const std::string lost(text::kLinkLostDuringUpload);
  const Case cases[] = {
      {"unreadable, no trace",
       {.kind = NoticeKind::kDatabaseFile, .database = DatabaseLoadStatus::kUnreadable, .failed_call = "read",
        .error = {EIO, std::generic_category()}},
       false, {unreadable}},
      {"unreadable, traced",
       {.kind = NoticeKind::kDatabaseFile, .database = DatabaseLoadStatus::kUnreadable, .failed_call = "read",
        .error = {EIO, std::generic_category()}},
       true, {unreadable, "read: Input/output error"}},
      {"missing file, traced: the text says it all",
       {.kind = NoticeKind::kVoiceFile, .voice = VoiceStatus::kNotFound, .failed_call = "stat", .error = {ENOENT, std::generic_category()}},
       true, {std::string(ToString(VoiceStatus::kNotFound))}},
      {"a write refused",
       {.kind = NoticeKind::kLinkLostDuringUpload, .failed_call = "write", .error = {EINVAL, std::generic_category()}},
       false, {lost, "write: Invalid argument"}},
      {"the link lost", {.kind = NoticeKind::kLinkLostDuringUpload}, false, {lost}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryStream out, err;
    Reporter reporter(OutputFormat::kText, ProgressStyle::kLines, out.get(), err.get(), [] { return steady_clock::now(); });
    TerminalEvents events(reporter, ScanAnnouncement::kShown, c.trace);
    events.OnNotice(c.notice);
    EXPECT_EQ(Lines(err.Text()), c.err);
    EXPECT_EQ(out.Text(), "");
  }
}

}  // namespace
}  // namespace tolvarin::cli
