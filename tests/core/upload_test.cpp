// The paged upload and its verdict, on the scripted fake port.
#include "protocol/upload.h"

#include <cerrno>
#include <numeric>
#include <optional>

#include "images/camera_database.h"
#include "protocol/device_connection.h"
#include "protocol/messages.h"
#include "tests/core/protocol_fixture.h"

namespace tolvarin::testing {
namespace {

class UploadTest : public ProtocolTest {
 protected:
  // Stages `size` bytes of voice data (sent as they are) with their checksum.
  void StageVoice(std::int32_t size) {
    auto image = ImageBuffer();
    for (std::int32_t i = 0; i < size; ++i) image[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 7 + 1);
    ImageSize() = size;
    ImageChecksum() = std::accumulate(image.begin(), image.begin() + size, std::uint8_t{0},
                                      [](std::uint8_t a, std::uint8_t b) { return static_cast<std::uint8_t>(a ^ b); });
  }

  ByteVector StagedVoice() { return {ImageBuffer().begin(), ImageBuffer().begin() + ImageSize()}; }

  // The bytes written from the upload command on: command, pages, then what followed.
  ByteVector WrittenAfterHandshake() {
    const ByteVector& all = Written(1);
    return {all.begin() + static_cast<std::ptrdiff_t>(kUpdateModeCode.size()), all.end()};
  }

  void ScriptDevice() {
    AddDevice(1);
    ScriptConnect(1);
  }
};

// Pages are 64 bytes back to back, the last one short; the status line counts
// them as the device's users know it.
TEST_F(UploadTest, PagesAndStatusTexts) {
  const std::string erase(text::kErasing);
  struct Case {
    std::int32_t size;
    std::vector<std::int32_t> pages;
    std::vector<std::string> statuses;  // after "COM opened ...."
  };
  const Case cases[] = {
      {200, {64, 64, 64, 8}, {erase, erase, "2 page"}},
      {128, {64, 64}, {erase, erase}},
      {192, {64, 64, 64}, {erase, erase, "2 page"}},
      {10, {10}, {}},
      {0, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    ResetCase();
    ScriptDevice();
    StageVoice(c.size);
    port_.QueueRead(Path(1), Bytes(kChecksumOkReply));
    port_.QueueRead(Path(1), Bytes(kDoneReply));
    ScriptReadout(1);

    EXPECT_EQ(UploadImage(ImageKind::kVoiceData), UploadOutcome::kDone);

    const auto command = BuildUploadCommand(ImageKind::kVoiceData, c.size, ImageChecksum());
    const auto& writes = port_.Port(Path(1)).writes;
    ASSERT_GE(writes.size(), 2 + c.pages.size());
    EXPECT_EQ(writes[1], ByteVector(command.begin(), command.end()));
    for (std::size_t i = 0; i < c.pages.size(); ++i) EXPECT_EQ(writes[2 + i].size(), static_cast<std::size_t>(c.pages[i]));
    EXPECT_EQ(WrittenAfterHandshake(), Concat({ByteVector(command.begin(), command.end()), StagedVoice(),
                                               Bytes(kDeviceInfoCommand), Bytes(kExitCommand)}));
    std::vector<std::string> expected_status{std::string(text::kComOpened)};
    expected_status.insert(expected_status.end(), c.statuses.begin(), c.statuses.end());
    EXPECT_EQ(window_.History(control::kStatusText), expected_status);
    EXPECT_TRUE(window_.messages.empty());
    EXPECT_FALSE(IsPortOpen());
  }
}

TEST_F(UploadTest, UploadCommandBytes) {
  const auto database = BuildUploadCommand(ImageKind::kCameraDatabase, 200, 0x5A);
  EXPECT_EQ(database, (std::array<std::uint8_t, 7>{0x57, 0xAC, 0xC8, 0x00, 0x00, 0x00, 0x5A}));
  const auto voice = BuildUploadCommand(ImageKind::kVoiceData, 0x400000, 0);
  EXPECT_EQ(voice, (std::array<std::uint8_t, 7>{0x55, 0xAA, 0x00, 0x00, 0x40, 0x00, 0x00}));
  EXPECT_EQ(PageCount(64), 1);
  EXPECT_EQ(PageCount(65), 2);
  EXPECT_EQ(PageCount(0), 0);
  EXPECT_EQ(PageCount(-5), 0);
}

TEST_F(UploadTest, ChecksumErrorThenDoneIsReportedAfterThePortIsClosed) {
  ScriptDevice();
  StageVoice(100);
  port_.QueueRead(Path(1), Bytes(kChecksumErrorReply));
  port_.QueueRead(Path(1), Bytes(kDoneReply));
  ScriptReadout(1, {.serial = 4242});

  EXPECT_EQ(UploadImage(ImageKind::kVoiceData), UploadOutcome::kChecksumError);
  EXPECT_EQ(window_.messages, (std::vector<RecordedMessage>{{MessageOwner::kNone, std::string(text::kChecksumError), ""}}));
  EXPECT_EQ(DeviceSerial(), 4242u) << "the readout after the verdict still runs";
  EXPECT_EQ(port_.Port(Path(1)).close_count, 1);
}

// The verdict wait ends by the clock: at the first look after the fifth change
// of the seconds field that follows the first look, 4 to 5 seconds after the
// last page (a look is a read of at most 100 ms). The readout that follows
// then waits its own 30 s for DoneReply.
TEST_F(UploadTest, SilentVerdictEndsByTheClockAndIsNotASuccess) {
  using std::chrono::milliseconds;
  for (const auto phase : {milliseconds(0), milliseconds(990)}) {
    SCOPED_TRACE(phase.count());
    ResetCase();
    clock_.SetStart(58, phase);
    ScriptDevice();
    StageVoice(64);
    // When the page's last byte went out, and when the readout's command did.
    const std::size_t page_end = kUpdateModeCode.size() + 7 + 64;
    std::optional<std::chrono::microseconds> page_sent_at;
    std::optional<std::chrono::microseconds> readout_asked_at;
    port_.Port(Path(1)).after_write = [&](const FakePortState& port) {
      if (port.written.size() == page_end && !page_sent_at) page_sent_at = clock_.Elapsed();
      if (port.written.size() == page_end + kDeviceInfoCommand.size() && !readout_asked_at) {
        readout_asked_at = clock_.Elapsed();
      }
    };

    const UploadOutcome outcome = UploadImage(ImageKind::kVoiceData);

    EXPECT_EQ(outcome, UploadOutcome::kNoVerdict);
    EXPECT_TRUE(window_.messages.empty()) << "the device's updater never said anything here";
    ASSERT_TRUE(page_sent_at && readout_asked_at);
    const auto verdict_wait = *readout_asked_at - *page_sent_at;
    EXPECT_GE(verdict_wait, milliseconds(4000));
    EXPECT_LE(verdict_wait, milliseconds(5100));
    const auto readout_wait = clock_.Elapsed() - *readout_asked_at;
    EXPECT_GE(readout_wait, milliseconds(30'000));
    EXPECT_LE(readout_wait, milliseconds(30'300));
    EXPECT_FALSE(IsPortOpen());
  }
}

TEST_F(UploadTest, ChecksumErrorWithoutDoneStillEndsByTheClockWithTheMessage) {
  ScriptDevice();
  StageVoice(10);
  port_.QueueRead(Path(1), Bytes(kChecksumErrorReply));
  // The device keeps talking, but never says it is done: no frame prolongs the wait.
  for (int i = 0; i < 200; ++i) port_.QueueRead(Path(1), Bytes(kChecksumOkReply));
  EXPECT_EQ(UploadImage(ImageKind::kVoiceData), UploadOutcome::kChecksumError);
  EXPECT_EQ(window_.messages.size(), 1u);
  // 4 to 5 s for the verdict, then the readout's 30 s for DoneReply.
  EXPECT_LE(clock_.Elapsed(), std::chrono::milliseconds(5100 + 30'300));
}

TEST_F(UploadTest, DoneReplySplitOverTwoReadsIsNotRecognised) {
  ScriptDevice();
  StageVoice(64);
  const ByteVector done = Bytes(kDoneReply);
  port_.QueueRead(Path(1), ByteVector(done.begin(), done.begin() + 8));
  port_.QueueRead(Path(1), ByteVector(done.begin() + 8, done.end()));
  EXPECT_EQ(UploadImage(ImageKind::kVoiceData), UploadOutcome::kNoVerdict);
}

// A short read is compared together with what IoBuffer still holds after it:
// here the last page ends in the tail of DoneReply, so eight bytes suffice.
TEST_F(UploadTest, ShortReadCompletedByTheLastPageIsRecognised) {
  ScriptDevice();
  StageVoice(64);
  const ByteVector done = Bytes(kDoneReply);
  auto image = ImageBuffer();
  std::copy(done.begin() + 8, done.end(), image.begin() + 8);
  ImageChecksum() = std::accumulate(image.begin(), image.begin() + 64, std::uint8_t{0},
                                    [](std::uint8_t a, std::uint8_t b) { return static_cast<std::uint8_t>(a ^ b); });
  port_.QueueRead(Path(1), ByteVector(done.begin(), done.begin() + 8));
  ScriptReadout(1);
  EXPECT_EQ(UploadImage(ImageKind::kVoiceData), UploadOutcome::kDone);
}

TEST_F(UploadTest, FailedConnectionSendsNothing) {
  session_->SelectPort(0);  // port 1 does not exist
  StageVoice(10);
  EXPECT_EQ(UploadImage(ImageKind::kVoiceData), UploadOutcome::kPortNotOpened);
  EXPECT_EQ(LastOpenedPath(), Path(1)) << "port 1 was the one tried";
  EXPECT_EQ(LastOpenFailure(), OpenFailure::kNoSuchPort);

  ScriptDevice();
  port_.Port(Path(1)).reads.clear();  // a device that never answers the handshake
  EXPECT_EQ(UploadImage(ImageKind::kVoiceData), UploadOutcome::kNoHandshake);
  ByteVector codes;
  for (int i = 0; i < 6; ++i) codes = Concat({codes, Bytes(kUpdateModeCode)});
  EXPECT_EQ(Written(1), Concat({codes, Bytes(kExitCommand)}));
}

// Unplugged mid-upload, or a device that stops reading: the upload ends
// promptly, closes the port, and says the device may hold a partial image.
TEST_F(UploadTest, LostLinkDuringPagesEndsPromptlyAsAFailure) {
  enum class Fault { kHangUp, kStall, kWriteError };
  struct Case {
    const char* name;
    Fault fault;
    std::size_t after_bytes;
  };
  const std::size_t handshake_and_command = kUpdateModeCode.size() + 7;
  const Case cases[] = {
      {"hang-up at the first page", Fault::kHangUp, handshake_and_command},
      {"hang-up at a middle page", Fault::kHangUp, handshake_and_command + 64 * 50 + 10},
      {"hang-up at the last page", Fault::kHangUp, handshake_and_command + 64 * 99 + 1},
      {"device stops reading", Fault::kStall, handshake_and_command + 64 * 30},
      {"port refuses a write", Fault::kWriteError, handshake_and_command + 64 * 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetCase();
    FakePortState& device = AddDevice(1);
    ScriptConnect(1);
    std::string message(text::kLinkLostDuringUpload);
    switch (c.fault) {
      case Fault::kHangUp: device.hang_up_after_bytes = c.after_bytes; break;
      case Fault::kStall: device.stall_after_bytes = c.after_bytes; break;
      case Fault::kWriteError:
        device.error_after_bytes = c.after_bytes;
        device.write_error = std::make_error_code(std::errc::invalid_argument);
        // Said, not retried: the error does not go away.
        message += "\n(write: Invalid argument)";
        break;
    }
    StageVoice(6400);

    EXPECT_EQ(UploadImage(ImageKind::kVoiceData), UploadOutcome::kLinkLost);
    EXPECT_EQ(window_.messages, (std::vector<RecordedMessage>{{MessageOwner::kNone, message, ""}}));
    EXPECT_FALSE(IsPortOpen());
    EXPECT_LT(clock_.Elapsed(), c.fault == Fault::kWriteError ? std::chrono::seconds(1)
                                                               : kWriteStallLimit + std::chrono::seconds(1));
    EXPECT_LE(Written(1).size(), c.after_bytes);
    if (c.fault == Fault::kWriteError) {
      EXPECT_EQ(CurrentLinkFault(), LinkFault::kWriteFailed);
      EXPECT_EQ(link().LastWriteError(), std::errc::invalid_argument);
    }
  }
}

TEST_F(UploadTest, HangUpDuringTheVerdictWaitIsALostLink) {
  ScriptDevice();
  StageVoice(128);
  port_.QueueSilence(Path(1), 3);
  port_.QueueHangUp(Path(1));
  EXPECT_EQ(UploadImage(ImageKind::kVoiceData), UploadOutcome::kLinkLost);
  EXPECT_EQ(window_.messages.size(), 1u);
  EXPECT_LT(clock_.Elapsed(), std::chrono::seconds(1));
}

// A database keyed with the device's serial number or text needs values from a
// readout that went in step; without them nothing is sent, not even the port
// opened, and the user is told to identify the device again. Values that are
// there but untrusted (a record cut short) count as none.
TEST_F(UploadTest, DatabaseKeyedForTheDeviceIsRefusedWithoutTrustedValues) {
  struct Case {
    std::uint8_t selector;
    bool trusted;
    UploadOutcome outcome;
  };
  const Case cases[] = {
      {kSerialKeyingSelector, false, UploadOutcome::kDeviceNotIdentified},
      {kTextKeyingSelector, false, UploadOutcome::kDeviceNotIdentified},
      {0x01, false, UploadOutcome::kDone},  // phrase keying: the device's values play no part
      {kSerialKeyingSelector, true, UploadOutcome::kDone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "selector " << int{c.selector} << (c.trusted ? ", trusted" : ""));
    ResetCase();
    DeviceSerial() = 77;
    DeviceValuesTrusted() = c.trusted;
    FakePortState& device = AddDevice(1);
    ScriptConnect(1);
    port_.QueueRead(Path(1), Bytes(kDoneReply));
    ScriptReadout(1);
    StageVoice(100);
    ImageBuffer()[kSelectorOffset] = c.selector;

    EXPECT_EQ(UploadImage(ImageKind::kCameraDatabase), c.outcome);
    if (c.outcome == UploadOutcome::kDeviceNotIdentified) {
      EXPECT_EQ(device.open_count, 0);
      EXPECT_TRUE(device.written.empty());
      EXPECT_EQ(window_.messages,
                (std::vector<RecordedMessage>{{MessageOwner::kNone, std::string(text::kDeviceNotIdentified), ""}}));
    } else {
      EXPECT_TRUE(window_.messages.empty());
    }
    EXPECT_FALSE(IsPortOpen());
  }
}

// ChecksumErrorReply cut by a read boundary, or behind stray bytes, is still a
// checksum error, even when a DoneReply at the start of a later read would
// otherwise end the wait as a success. Replies that are not the error text
// change nothing.
TEST_F(UploadTest, ChecksumErrorIsSeenAcrossReadsAndBehindStrayBytes) {
  const ByteVector error = Bytes(kChecksumErrorReply);
  const ByteVector done = Bytes(kDoneReply);
  const auto part = [](const ByteVector& bytes, std::size_t from, std::size_t to) {
    return ByteVector(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(to));
  };
  ByteVector no_zero = error;
  no_zero.back() = ' ';
  struct Case {
    const char* name;
    std::vector<ByteVector> chunks;  // each arrives in reads of its own
    UploadOutcome outcome;
  };
  const Case cases[] = {
      {"split after 1 byte", {part(error, 0, 1), part(error, 1, 15), done}, UploadOutcome::kChecksumError},
      {"split after 8 bytes", {part(error, 0, 8), part(error, 8, 15), done}, UploadOutcome::kChecksumError},
      {"split before its zero", {part(error, 0, 14), part(error, 14, 15), done}, UploadOutcome::kChecksumError},
      {"in three pieces", {part(error, 0, 5), part(error, 5, 10), part(error, 10, 15), done},
       UploadOutcome::kChecksumError},
      {"behind a stray byte", {Concat({{0x00}, error}), done}, UploadOutcome::kChecksumError},
      // The error and DoneReply back to back behind a stray byte: DoneReply is
      // never in step, and the wait runs to the clock.
      {"behind a stray byte, DoneReply out of step", {Concat({{0x7E}, error, done})}, UploadOutcome::kChecksumError},
      {"split checksum OK", {part(Bytes(kChecksumOkReply), 0, 8), part(Bytes(kChecksumOkReply), 8, 15), done},
       UploadOutcome::kDone},
      {"the text without its zero", {no_zero, done}, UploadOutcome::kDone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetCase();
    ScriptDevice();
    StageVoice(64);
    for (const ByteVector& chunk : c.chunks) port_.QueueRead(Path(1), chunk);
    ScriptReadout(1);

    EXPECT_EQ(UploadImage(ImageKind::kVoiceData), c.outcome);
    EXPECT_EQ(window_.messages.size(), c.outcome == UploadOutcome::kChecksumError ? 1u : 0u);
    EXPECT_FALSE(IsPortOpen());
  }
}

// A device that takes its bytes in a trickle makes progress often enough to
// keep the write's stall clock from running out. A page that takes longer
// than its write's time limit, or pages that fall behind the image's schedule,
// end the upload as a lost link, at once and with the partial-image warning.
TEST_F(UploadTest, TricklingDeviceCannotStretchTheUpload) {
  using std::chrono::milliseconds;
  struct Case {
    const char* name;
    milliseconds interval;  // one byte taken in every so often, from the first page on
    std::chrono::microseconds not_before;
    std::chrono::microseconds within;
  };
  const Case cases[] = {
      // Under the stall limit, so only the write's own time limit ends it, in its first page.
      // A 64-byte page's write limit: 2 s plus twice its 5.6 ms on the wire.
      {"a byte every 1.9 s", milliseconds(1900), milliseconds(2011), milliseconds(2011 + 500)},
      // 1.3 s a page: every page within its write's limit, but behind the schedule from the fourth
      // on, whose end is due 5 s plus twice the four pages' 22.2 ms on the wire after the first.
      {"a byte every 20 ms", milliseconds(20), milliseconds(5044), milliseconds(5044 + 500)},
  };
  const std::size_t handshake_and_command = kUpdateModeCode.size() + 7;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetCase();
    FakePortState& device = AddDevice(1);
    ScriptConnect(1);
    device.trickle_after_bytes = handshake_and_command;
    device.trickle_interval = c.interval;
    StageVoice(64 * 1000);

    EXPECT_EQ(UploadImage(ImageKind::kVoiceData), UploadOutcome::kLinkLost);
    EXPECT_EQ(CurrentLinkFault(), LinkFault::kWriteTooSlow);
    EXPECT_EQ(window_.messages,
              (std::vector<RecordedMessage>{{MessageOwner::kNone, std::string(text::kLinkLostDuringUpload), ""}}));
    EXPECT_FALSE(IsPortOpen());
    EXPECT_GE(clock_.Elapsed(), c.not_before);
    EXPECT_LE(clock_.Elapsed(), c.within);
    // Nothing is written once the link is given up: no ExitCommand to trickle too.
    EXPECT_LT(Written(1).size(), handshake_and_command + 5 * kPageSize);
  }
}

// The largest database (1,900,543 bytes, 165 s on the wire) has 335 s for its
// pages, however slowly the device takes them.
TEST_F(UploadTest, LargestDatabaseHasItsPagesInThreeHundredThirtyFiveSeconds) {
  using std::chrono::milliseconds;
  EXPECT_GE(PagesTimeLimit(1'900'543), milliseconds(334'900));
  EXPECT_LE(PagesTimeLimit(1'900'543), milliseconds(335'000));
}

// A stop request made while a page's write waits on the device is honoured
// within that write, not only before the next page: here the device has
// stopped reading, and the write would otherwise wait out the stall limit.
TEST_F(UploadTest, StopRequestIsHonouredInsideAPageWrite) {
  FakePortState& device = AddDevice(1);
  ScriptConnect(1);
  const std::size_t stop_at = kUpdateModeCode.size() + 7 + 3 * kPageSize + 10;
  device.stall_after_bytes = stop_at;
  std::optional<std::chrono::microseconds> requested_at;
  int attempts_at_stop = 0;
  device.after_write = [&](const FakePortState& port) {
    // The first attempt that moved nothing: the write is waiting on the device.
    if (port.written.size() == stop_at && ++attempts_at_stop == 2) {
      requested_at = clock_.Elapsed();
      RequestUploadStop();
    }
  };
  StageVoice(64 * 10);

  // Stopped, not lost: without a look at the request inside the write, the
  // page would wait out the stall limit and end as a lost link.
  EXPECT_EQ(UploadImage(ImageKind::kVoiceData), UploadOutcome::kStopped);
  ASSERT_TRUE(requested_at.has_value());
  EXPECT_EQ(Written(1).size(), stop_at) << "nothing more of the page, and no page after it";
  EXPECT_TRUE(window_.messages.empty());
  EXPECT_FALSE(IsPortOpen());
}

}  // namespace
}  // namespace tolvarin::testing
