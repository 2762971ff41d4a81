// The update job on the scripted fake port: the device that receives an image
// is the device whose values keyed it, the verdict is looked for in every byte
// after the last page, and the job's phases reach the front end in order.
#include "protocol/update_job.h"

#include <filesystem>
#include <fstream>

#include "images/camera_database.h"
#include "images/voice_file.h"
#include "protocol/messages.h"
#include "tests/core/protocol_fixture.h"
#include "tests/support/image_files.h"
#include "tests/support/temp_directory.h"

namespace tolvarin::testing {
namespace {

// The bytes of a text, as the device's 32-byte text field holds it.
std::array<std::uint8_t, kDeviceTextLength> TextField(std::string_view text) {
  std::array<std::uint8_t, kDeviceTextLength> field{};
  std::copy(text.begin(), text.end(), field.begin());
  return field;
}

// A database of `size` bytes whose keying selector is `selector`.
ByteVector Database(std::size_t size, std::uint8_t selector) { return DatabaseFile(size, selector, 0x21); }

class UpdateJobTest : public ProtocolTest {
 protected:
  void SetUp() override {
    ProtocolTest::SetUp();
    directory_ = MakeTempDirectory("tolvarin-job-");
    ASSERT_FALSE(directory_.empty());
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
    ProtocolTest::TearDown();
  }

  std::filesystem::path WriteFile(std::string_view name, const ByteVector& bytes) {
    const std::filesystem::path path = directory_ / name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  // The scan's identification of the unit that was plugged in first: its
  // values are the session's kept values, as the window holds them.
  void IdentifiedEarlier(std::uint32_t serial, std::string_view text) {
    session().device_values().Keep(serial, TextField(text));
  }

  // What the device received as its image: the bytes after the upload command.
  ByteVector ReceivedImage(std::size_t size) {
    const ByteVector& all = Written(1);
    const auto command = std::search(all.begin(), all.end(), std::begin(kDatabaseUploadOpcode),
                                     std::end(kDatabaseUploadOpcode));
    const auto voice = std::search(all.begin(), all.end(), std::begin(kVoiceUploadOpcode), std::end(kVoiceUploadOpcode));
    const auto at = command != all.end() ? command : voice;
    if (at == all.end() || all.end() - at < static_cast<std::ptrdiff_t>(7 + size)) return {};
    return {at + 7, at + 7 + static_cast<std::ptrdiff_t>(size)};
  }

  // The device's answers to a whole upload of a confirmed image, then its readout.
  void ScriptConfirmedUpload(const RecordFields& after = {}) {
    port_.QueueRead(Path(1), Bytes(kChecksumOkReply));
    port_.QueueRead(Path(1), Bytes(kDoneReply));
    ScriptReadout(1, after);
  }

  std::filesystem::path directory_;
};

// Unit A was scanned, unit B now answers the update's connection: an image
// that depends on the device is keyed for B, with the values B reads out in
// that same connection, and the window shows B. An image that does not depend
// on the device goes out with no readout before it, as it always has.
TEST_F(UpdateJobTest, ImageIsKeyedForTheDeviceInTheUpdatesOwnConnection) {
  const RecordFields unit_b{.serial = 2222, .text = "UNIT-B"};
  struct Case {
    const char* name;
    std::uint8_t selector;
    bool reads_device_first;
  };
  const Case cases[] = {
      {"serial keying", kSerialKeyingSelector, true},
      {"text keying", kTextKeyingSelector, true},
      {"phrase keying", 0x01, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetCase();
    const ByteVector database = Database(1000, c.selector);
    const auto file = WriteFile("CameraDB.sr", database);
    AddDevice(1);
    IdentifiedEarlier(1111, "UNIT-A");
    ScriptConnect(1);
    if (c.reads_device_first) ScriptReadout(1, unit_b);
    ScriptConfirmedUpload(unit_b);

    const UpdateResult result = RunUpdate(session(), ImageKind::kCameraDatabase, file);

    EXPECT_EQ(result.outcome, UploadOutcome::kDone);
    EXPECT_EQ(ReceivedImage(database.size()), KeyedFor(database, 2222, "UNIT-B"));
    if (c.reads_device_first) {
      EXPECT_NE(ReceivedImage(database.size()), KeyedFor(database, 1111, "UNIT-A"));
    }
    // The wire: the handshake, then the readout only where the image needs it.
    const ByteVector& written = Written(1);
    const ByteVector after_handshake(written.begin() + static_cast<std::ptrdiff_t>(kUpdateModeCode.size()),
                                     written.begin() + static_cast<std::ptrdiff_t>(kUpdateModeCode.size() + 1));
    EXPECT_EQ(after_handshake[0], c.reads_device_first ? kDeviceInfoCommand[0] : kDatabaseUploadOpcode[0]);
    EXPECT_EQ(window_.texts[control::kSerialLabel], std::string(text::kSerialPrefix) + "2222");
    EXPECT_EQ(window_.texts[control::kSizeLabel], "1000");
    EXPECT_FALSE(IsPortOpen());
  }
}

// A device-keyed voice file is deciphered with the phrase of the device that
// answers the update's connection, not the one scanned before.
TEST_F(UpdateJobTest, DeviceKeyedVoiceIsDecipheredForTheDeviceThatIsThere) {
  const std::vector<ByteVector> clips{Pattern(100, 1), Pattern(37, 2)};
  const auto file = WriteFile("Wave.bin", VoiceFile(kDevicePhraseVoiceType, "UNIT-B", clips));
  AddDevice(1);
  IdentifiedEarlier(1111, "UNIT-A");
  ScriptConnect(1);
  ScriptReadout(1, {.serial = 2222, .text = "UNIT-B"});
  ScriptConfirmedUpload({.serial = 2222, .text = "UNIT-B"});

  const UpdateResult result = RunUpdate(session(), ImageKind::kVoiceData, file);

  EXPECT_EQ(result.outcome, UploadOutcome::kDone);
  EXPECT_EQ(ReceivedImage(137), Concat({clips[0], clips[1]}));
  EXPECT_EQ(window_.texts[control::kSizeLabel], "137");
}

// A readout in the update's connection that does not go in step keys nothing:
// the device is told of no image, and the user is told why once the port is
// closed, even though an earlier scan left trusted values behind.
TEST_F(UpdateJobTest, ReadoutOutOfStepSendsNothing) {
  struct Case {
    const char* name;
    ImageKind kind;
    ByteVector file;
    RecordedMessage message;
  };
  const Case cases[] = {
      {"database", ImageKind::kCameraDatabase, Database(500, kSerialKeyingSelector),
       {MessageOwner::kNone, std::string(text::kDeviceNotIdentified), ""}},
      {"voice", ImageKind::kVoiceData, VoiceFile(kDevicePhraseVoiceType, "UNIT-B", {Pattern(64, 3)}),
       // The voice file's own notices belong to the window.
       {MessageOwner::kMainWindow, std::string(text::kVoiceDeviceNotIdentified), ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetCase();
    const auto file = WriteFile("image", c.file);
    AddDevice(1);
    IdentifiedEarlier(1111, "UNIT-A");
    ScriptConnect(1);
    // The record comes cut short: its completion reply is then out of step.
    const ByteVector record = Record({.serial = 2222, .text = "UNIT-B"});
    port_.QueueRead(Path(1), ByteVector(record.begin(), record.begin() + 40));
    port_.QueueRead(Path(1), ByteVector(record.begin() + 40, record.end()));
    port_.QueueRead(Path(1), DatabaseVersion("DB 1"));
    port_.QueueRead(Path(1), Bytes(kDoneReply));

    const UpdateResult result = RunUpdate(session(), c.kind, file);

    EXPECT_EQ(result.outcome, UploadOutcome::kDeviceNotIdentified);
    EXPECT_FALSE(result.upload_begun);
    EXPECT_EQ(Written(1), Concat({Bytes(kUpdateModeCode), Bytes(kDeviceInfoCommand), Bytes(kExitCommand)}));
    EXPECT_EQ(window_.messages, std::vector<RecordedMessage>{c.message});
    EXPECT_FALSE(IsPortOpen());
  }
}

// "Checksum Error" anywhere in what the device sends after the last page, up
// to the port's close, is the verdict, even after the completion reply, where
// the readout that follows reads it.
TEST_F(UpdateJobTest, ChecksumErrorAfterTheCompletionReplyIsTheVerdict) {
  struct Case {
    const char* name;
    std::vector<ByteVector> after_pages;
    UploadOutcome outcome;
  };
  const ByteVector error = Bytes(kChecksumErrorReply);
  const ByteVector done = Bytes(kDoneReply);
  const ByteVector record = Record({});
  const Case cases[] = {
      {"in the record's read", {done, error, record, DatabaseVersion("DB"), done}, UploadOutcome::kChecksumError},
      {"in the version's read", {done, record, error, done}, UploadOutcome::kChecksumError},
      {"cut in two across the readout's reads",
       {done, ByteVector(error.begin(), error.begin() + 6), ByteVector(error.begin() + 6, error.end()), done},
       UploadOutcome::kChecksumError},
      {"after the readout's completion reply", {done, record, DatabaseVersion("DB"), done, error},
       UploadOutcome::kDone},  // never read: the port is closed by then
      {"a clean readout", {done, record, DatabaseVersion("DB"), done}, UploadOutcome::kDone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetCase();
    const auto file = WriteFile("Wave.bin", VoiceFile(kBuiltinPhraseVoiceType, "mango!mango!mango", {Pattern(64, 4)}));
    AddDevice(1);
    ScriptConnect(1);
    for (const ByteVector& chunk : c.after_pages) port_.QueueRead(Path(1), chunk);

    const UpdateResult result = RunUpdate(session(), ImageKind::kVoiceData, file);

    EXPECT_EQ(result.outcome, c.outcome);
    std::vector<RecordedMessage> shown;
    if (c.outcome == UploadOutcome::kChecksumError) {
      shown.push_back({MessageOwner::kNone, std::string(text::kChecksumError), ""});
    }
    EXPECT_EQ(window_.messages, shown);
    EXPECT_FALSE(IsPortOpen());
  }
}

// The job's phases, as the window is told them: the size once staged, then
// the upload's start with its size, every page, and the device's having taken
// the image in.
TEST_F(UpdateJobTest, PhasesReachTheWindowInOrder) {
  const auto file = WriteFile("Wave.bin", VoiceFile(kBuiltinPhraseVoiceType, "mango!mango!mango", {Pattern(130, 5)}));
  AddDevice(1);
  ScriptConnect(1);
  ScriptConfirmedUpload();

  const UpdateResult result = RunUpdate(session(), ImageKind::kVoiceData, file);

  EXPECT_EQ(result.outcome, UploadOutcome::kDone);
  EXPECT_TRUE(result.upload_begun);
  EXPECT_EQ(window_.progress, (std::vector<std::string>{"start 130", "sent 64", "sent 128", "sent 130", "taken in"}));
}

// A bad file is refused before any port is touched; a device that was never
// found is not connected to.
TEST_F(UpdateJobTest, NothingTouchesThePortBeforeTheFileIsStagedAndTheDeviceFound) {
  FakePortState& device = AddDevice(1);
  const UpdateResult missing = RunUpdate(session(), ImageKind::kCameraDatabase, directory_ / "absent.sr");
  EXPECT_FALSE(missing.file.staged());
  EXPECT_EQ(missing.file.database, DatabaseLoadStatus::kNotFound);

  const auto file = WriteFile("Wave.bin", ByteVector{0x9A, 1, 0xFF, 0xFF, 0xFF, 0x7F});
  const UpdateResult malformed = RunUpdate(session(), ImageKind::kVoiceData, file);
  EXPECT_FALSE(malformed.file.staged());

  bool asked = false;
  const auto good = WriteFile("CameraDB.sr", Database(100, 0x01));
  const UpdateResult not_found = RunUpdate(session(), ImageKind::kCameraDatabase, good, [&] {
    asked = true;
    return false;
  });
  EXPECT_TRUE(asked);
  EXPECT_TRUE(not_found.file.staged());
  EXPECT_FALSE(not_found.device_found);

  // A device whose identification did not go in step is not connected to for
  // an image keyed for it: its readout would go the same way.
  const auto keyed = WriteFile("keyed.sr", Database(100, kTextKeyingSelector));
  const UpdateResult unidentified = RunUpdate(session(), ImageKind::kCameraDatabase, keyed);
  EXPECT_EQ(unidentified.outcome, UploadOutcome::kDeviceNotIdentified);
  EXPECT_EQ(window_.messages.back(), (RecordedMessage{MessageOwner::kNone, std::string(text::kDeviceNotIdentified), ""}));

  EXPECT_EQ(device.open_count, 0);
  EXPECT_TRUE(device.written.empty());
}

// A stop asked before the upload command leaves the device untold of any
// image; the job says so, and forgets the request.
TEST_F(UpdateJobTest, StopBeforeTheUploadCommandBeginsNothing) {
  const auto file = WriteFile("CameraDB.sr", Database(300, kSerialKeyingSelector));
  AddDevice(1);
  IdentifiedEarlier(2222, "UNIT-B");
  ScriptConnect(1);
  ScriptReadout(1, {.serial = 2222, .text = "UNIT-B"});
  session().RequestUploadStop();

  const UpdateResult result = RunUpdate(session(), ImageKind::kCameraDatabase, file);

  EXPECT_EQ(result.outcome, UploadOutcome::kStopped);
  EXPECT_FALSE(result.upload_begun);
  EXPECT_EQ(Written(1), Concat({Bytes(kUpdateModeCode), Bytes(kDeviceInfoCommand), Bytes(kExitCommand)}));
  EXPECT_FALSE(IsPortOpen());

  // The next update runs as if no stop had ever been asked.
  ScriptConnect(1);
  ScriptReadout(1, {.serial = 2222, .text = "UNIT-B"});
  ScriptConfirmedUpload();
  EXPECT_EQ(RunUpdate(session(), ImageKind::kCameraDatabase, file).outcome, UploadOutcome::kDone);
}


// A stop asked while a readout waits for the device's completion reply ends
// that wait at once, not after its 30 s bound: before the upload command the
// device is then told of no image; after the verdict the outcome is the
// verdict's. The device here sends its record and version, then nothing.
TEST_F(UpdateJobTest, StopEndsAReadoutsWaitForTheCompletionReply) {
  struct Case {
    const char* name;
    int stop_at_info_command;  // the DeviceInfoCommand during whose readout the stop comes
    UploadOutcome outcome;
    bool upload_begun;
  };
  const Case cases[] = {
      {"the job's own readout, before the upload", 1, UploadOutcome::kStopped, false},
      {"the readout after the verdict", 2, UploadOutcome::kDone, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetCase();
    const auto file = WriteFile("CameraDB.sr", Database(300, kSerialKeyingSelector));
    FakePortState& device = AddDevice(1);
    IdentifiedEarlier(2222, "UNIT-B");
    ScriptConnect(1);
    const RecordFields unit_b{.serial = 2222, .text = "UNIT-B"};
    if (c.stop_at_info_command == 1) {
      port_.QueueRead(Path(1), Record(unit_b));
      port_.QueueRead(Path(1), DatabaseVersion("DB 2026.11"));
    } else {
      ScriptReadout(1, unit_b);
      port_.QueueRead(Path(1), Bytes(kChecksumOkReply));
      port_.QueueRead(Path(1), Bytes(kDoneReply));
      port_.QueueRead(Path(1), Record(unit_b));
      port_.QueueRead(Path(1), DatabaseVersion("DB 2026.11"));
    }
    int info_commands = 0;
    device.after_write = [&](const FakePortState& port) {
      if (!port.writes.empty() && port.writes.back() == Bytes(kDeviceInfoCommand) &&
          ++info_commands == c.stop_at_info_command) {
        session().RequestUploadStop();
      }
    };
    const auto start = clock_.Elapsed();

    const UpdateResult result = RunUpdate(session(), ImageKind::kCameraDatabase, file);

    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(result.upload_begun, c.upload_begun);
    EXPECT_LT(clock_.Elapsed() - start, std::chrono::seconds(1));
    EXPECT_EQ(Written(1).back(), kExitCommand.back());
    EXPECT_FALSE(IsPortOpen());
    if (!c.upload_begun) {
      EXPECT_EQ(Written(1), Concat({Bytes(kUpdateModeCode), Bytes(kDeviceInfoCommand), Bytes(kExitCommand)}));
    }
  }
}

}  // namespace
}  // namespace tolvarin::testing
