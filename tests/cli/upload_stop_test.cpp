// Stopping an upload on request (Ctrl-C in tolvarin-flash), on the scripted
// fake port: no page after the request, update mode left, port closed, and
// the request forgotten once the upload has returned; an update asked to stop
// before it began is not begun.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <numeric>

#include "cli/cli_texts.h"
#include "cli/flash_tool.h"
#include "cli/reporter.h"
#include "cli/terminal_events.h"
#include "protocol/upload.h"
#include "tests/cli/memory_stream.h"
#include "tests/core/protocol_fixture.h"

namespace tolvarin::testing {
namespace {

// Passes every event on to the window's adapter, and asks for a stop once
// `stop_at` bytes have gone out, as a Ctrl-C arriving during that page would.
class StoppingEvents final : public SessionEvents {
 public:
  StoppingEvents(SessionEvents& inner, std::function<void()> stop) : inner_(inner), stop_(std::move(stop)) {}
  std::int64_t stop_at = -1;

  void OnStatus(const Status& status) override { inner_.OnStatus(status); }
  void OnProgress(std::int64_t sent, std::int64_t total) override {
    inner_.OnProgress(sent, total);
    if (sent == stop_at) stop_();
  }
  void OnNotice(const Notice& notice) override { inner_.OnNotice(notice); }
  void OnConnected() override { inner_.OnConnected(); }
  void OnDeviceRecord(const DeviceInfoRecord& record) override { inner_.OnDeviceRecord(record); }
  void OnDatabaseVersion(std::string_view text) override { inner_.OnDatabaseVersion(text); }
  void OnPortSelected(std::int32_t index) override { inner_.OnPortSelected(index); }

 private:
  SessionEvents& inner_;
  std::function<void()> stop_;
};

class UploadStopTest : public ProtocolTest {
 protected:
  void SetUp() override {
    ProtocolTest::SetUp();
    UseStoppingEvents();
  }

  // A fresh case whose session's events go through `stopping_`.
  void ResetStopCase() {
    ResetCase();
    UseStoppingEvents();
  }
  void UseStoppingEvents() {
    session_.reset();
    session_ = std::make_unique<DeviceSession>(&stopping_, &port_, &clock_);
  }

  void StageVoice(std::int32_t size) {
    auto image = ImageBuffer();
    std::iota(image.begin(), image.begin() + size, std::uint8_t{1});
    ImageSize() = size;
    ImageChecksum() = 0x5A;
  }

  // What the device receives: the handshake, the upload command and the pages
  // sent (no command for none: -1), then ExitCommand.
  ByteVector Expected(std::int32_t pages_sent) {
    if (pages_sent < 0) return Concat({Bytes(kUpdateModeCode), Bytes(kExitCommand)});
    const auto command = BuildUploadCommand(ImageKind::kVoiceData, ImageSize(), ImageChecksum());
    return Concat({Bytes(kUpdateModeCode), ByteVector(command.begin(), command.end()),
                   ByteVector(ImageBuffer().begin(), ImageBuffer().begin() + pages_sent * kPageSize),
                   Bytes(kExitCommand)});
  }

  StoppingEvents stopping_{adapter_, [this] { RequestUploadStop(); }};
};

TEST_F(UploadStopTest, StopsBeforeTheNextPageAndLeavesUpdateMode) {
  struct Case {
    const char* name;
    std::int64_t stop_at;    // -1: asked before the upload began
    std::int32_t pages_sent;  // -1: not even the upload command
  };
  const Case cases[] = {
      // Asked while connecting (--all stops a device that had not begun): the
      // device is never told of an image, and keeps the one it holds.
      {"before_the_upload_command", -1, -1},
      {"after_the_first_page", 64, 1},
      {"after_two_pages", 128, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetStopCase();
    AddDevice(1);
    ScriptConnect(1);
    StageVoice(64 * 10);
    stopping_.stop_at = c.stop_at;
    if (c.stop_at < 0) RequestUploadStop();

    EXPECT_EQ(UploadImage(ImageKind::kVoiceData), UploadOutcome::kStopped);
    EXPECT_EQ(Written(1), Expected(c.pages_sent)) << "no page after the request, then ExitCommand";
    EXPECT_FALSE(IsPortOpen());
    EXPECT_TRUE(window_.messages.empty()) << "the front end that asked says what it means";
  }
}

// A request that comes after the last page changes nothing, and is not left
// over to stop the next upload.
TEST_F(UploadStopTest, RequestAfterTheLastPageIsForgotten) {
  AddDevice(1);
  StageVoice(64 * 3);
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    ScriptConnect(1);
    port_.QueueRead(Path(1), Bytes(kDoneReply));
    ScriptReadout(1);
    stopping_.stop_at = run == 0 ? 64 * 3 : -1;
    EXPECT_EQ(UploadImage(ImageKind::kVoiceData), UploadOutcome::kDone);
  }
}

// --all: a device still being identified when the program is asked to stop
// (another device was being updated) is not updated at all: identified, left,
// and never told of an image.
TEST_F(UploadStopTest, UpdateAskedToStopBeforeItBeganIsNotBegun) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("tolvarin-stop-" + std::to_string(::getpid()) + ".sr");
  std::ofstream(file, std::ios::binary) << std::string(64 * 5, 'x');
  cli::MemoryStream err_stream;
  std::FILE* err = err_stream.get();
  {
    cli::Reporter reporter(cli::OutputFormat::kText, cli::ProgressStyle::kNone, err, err,
                           [] { return std::chrono::steady_clock::now(); });
    cli::TerminalEvents events(reporter, cli::ScanAnnouncement::kShown, false);
    DeviceSession device_session(&events, &port_, &clock_);
    cli::Options options;
    options.command = cli::Command::kDatabase;
    options.port = 1;
    options.file = file;
    cli::FlashTool tool(options, device_session, reporter, events, [](cli::UploadPhase) {});
    tool.SetStopSignalSource([] { return SIGTERM; });
    tool.SetStopAskedSource([] { return true; });
    port_.AddPort(Path(1));
    ScriptConnect(1);
    ScriptReadout(1);

    EXPECT_EQ(tool.Run(), cli::ExitStatus::kTerminated);
  }
  const std::string output = err_stream.Text();
  std::filesystem::remove(file);

  EXPECT_EQ(port_.Port(Path(1)).open_count, 1) << "the identification's connection only";
  EXPECT_EQ(Written(1), Concat({Bytes(kUpdateModeCode), Bytes(kDeviceInfoCommand), Bytes(kExitCommand)}));
  EXPECT_NE(output.find(cli::flash_text::kUpdateNotStarted), std::string::npos) << output;
}

}  // namespace
}  // namespace tolvarin::testing
