// The update-mode connection and the device-information readout, on the
// scripted fake port.
#include "protocol/device_connection.h"

#include "protocol/messages.h"
#include "tests/core/protocol_fixture.h"

namespace tolvarin::testing {
namespace {

using ConnectionTest = ProtocolTest;

TEST_F(ConnectionTest, HandshakeSucceedsOnTheSixthAttemptWithoutAMessage) {
  AddDevice(1);
  ScriptConnect(1, /*answer_at=*/6);

  EXPECT_EQ(ConnectDevice(), ConnectOutcome::kConnected);

  ByteVector expected;
  for (int i = 0; i < 6; ++i) expected = Concat({expected, Bytes(kUpdateModeCode)});
  EXPECT_EQ(Written(1), expected);
  EXPECT_TRUE(window_.messages.empty());
  EXPECT_TRUE(IsPortOpen());
  EXPECT_EQ(window_.texts[control::kStatusText], text::kComOpened);
  EXPECT_FALSE(window_.enabled[control::kPortList]);
  EXPECT_TRUE(window_.enabled[control::kDatabaseButton]);
  EXPECT_TRUE(window_.enabled[control::kVoiceDataButton]);
  EXPECT_TRUE(window_.enabled[control::kVoiceTestButton]);
}

TEST_F(ConnectionTest, SilentDeviceGetsSixCodesOneMessageThenExitAndClose) {
  AddDevice(1);

  EXPECT_EQ(ConnectDevice(), ConnectOutcome::kNoHandshake);

  ByteVector expected;
  for (int i = 0; i < 6; ++i) expected = Concat({expected, Bytes(kUpdateModeCode)});
  EXPECT_EQ(Written(1), Concat({expected, Bytes(kExitCommand)}));
  ASSERT_EQ(window_.messages.size(), 1u);
  EXPECT_EQ(window_.messages[0], (RecordedMessage{MessageOwner::kNone, std::string(text::kNoUpdateMode), ""}));
  EXPECT_FALSE(IsPortOpen());
  EXPECT_EQ(port_.Port(Path(1)).close_count, 1);
  EXPECT_TRUE(window_.enabled.empty()) << "a failed handshake leaves the controls as they were";
  EXPECT_FALSE(window_.texts.contains(control::kStatusText));
}

// A handshake reply is recognised only when one read delivers all of it from
// its first byte: the device's updater has never searched further.
TEST_F(ConnectionTest, HandshakeReplyNotRecognisedSplitOrBehindStrayBytes) {
  struct Case {
    const char* name;
    std::vector<ByteVector> reads;
  };
  const ByteVector reply = Bytes(kHandshakeReply);
  const Case cases[] = {
      {"behind three stray bytes", {Concat({{1, 2, 3}, reply})}},
      {"split over two reads", {ByteVector(reply.begin(), reply.begin() + 4), ByteVector(reply.begin() + 4, reply.end())}},
      {"without its zero byte", {ByteVector(reply.begin(), reply.end() - 1)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetCase();
    AddDevice(1);
    port_.QueueRead(Path(1), kIdentBanner);
    for (const auto& read : c.reads) port_.QueueRead(Path(1), read);  // one read each
    EXPECT_EQ(ConnectDevice(), ConnectOutcome::kNoHandshake);
    EXPECT_EQ(window_.messages.size(), 1u);
  }
}

TEST_F(ConnectionTest, PortListPositionSelectsPortPositionPlusOne) {
  for (const int position : {0, 129, 255}) {
    SCOPED_TRACE(position);
    ResetCase();
    AddDevice(position + 1);
    ScriptConnect(position + 1);
    EXPECT_EQ(ConnectDevice(), ConnectOutcome::kConnected);
    EXPECT_EQ(port_.OpenPath(), Path(position + 1));
    LeaveUpdateMode();
  }
}

// With no selection the port number is 0, which names no port, so nothing is
// opened; a selection past the ports there are tries that port and finds
// nothing behind it. Either way the user is told nothing here (the caller is).
TEST_F(ConnectionTest, NoSelectionOrMissingPortFailsSilently) {
  struct Case {
    const char* name;
    int selection;
    std::string tried_path;  // "" when no port is named at all
  };
  const Case cases[] = {
      {"no selection", -1, ""},
      {"port 5 does not exist", 4, Path(5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetCase();
    port_.AddPort(Path(1));
    session_->SelectPort(c.selection);
    EXPECT_EQ(ConnectDevice(), ConnectOutcome::kPortNotOpened);
    EXPECT_EQ(LastOpenFailure(), OpenFailure::kNoSuchPort);
    EXPECT_EQ(LastOpenedPath(), c.tried_path);
    EXPECT_EQ(port_.Port(Path(1)).open_count, 0) << "port 1 exists but is not the one selected";
    EXPECT_TRUE(window_.messages.empty());
    EXPECT_FALSE(IsPortOpen());
  }
}

class ReadoutTest : public ProtocolTest {
 protected:
  void Connect() {
    AddDevice(1);
    ScriptConnect(1);
    ASSERT_EQ(ConnectDevice(), ConnectOutcome::kConnected);
  }
};

TEST_F(ReadoutTest, AcceptedRecordFillsLabelsAndDeviceValues) {
  Connect();
  ScriptReadout(1, {.firmware = 0x0A, .hardware = 0x50, .serial = 0x80000000u, .text = "ABC"}, "DB-1.0");

  EXPECT_EQ(ReadDeviceInfo(), WaitOutcome::kDone);

  EXPECT_EQ(window_.texts[control::kFirmwareLabel], "Firmware版本：1.2");
  EXPECT_EQ(window_.texts[control::kHardwareLabel], "Hardware Version : 10.0");
  EXPECT_EQ(window_.texts[control::kSerialLabel], "Serial Number : 2147483648");
  EXPECT_EQ(window_.texts[control::kDatabaseLabel], "Database版本 ： DB-1.0");
  EXPECT_EQ(DeviceSerial(), 0x80000000u);
  std::array<std::uint8_t, 32> text{'A', 'B', 'C'};
  EXPECT_EQ(DeviceText(), text);
  std::array<std::uint8_t, 33> phrase{'A', 'B', 'C'};
  EXPECT_EQ(DevicePhrase(), phrase);
  EXPECT_EQ(Written(1), Concat({Bytes(kUpdateModeCode), Bytes(kDeviceInfoCommand)}));
}

TEST_F(ReadoutTest, VersionTextIsMajorDotMinor) {
  const std::pair<std::uint8_t, const char*> cases[] = {{0x0A, "1.2"}, {0x50, "10.0"}, {0xFE, "31.6"}, {0x00, "0.0"}};
  for (const auto& [packed, expected] : cases) EXPECT_EQ(VersionText(packed), expected);
}

TEST_F(ReadoutTest, DeviceTextOfThirtyTwoCharactersStopsAtTheRecordField) {
  Connect();
  ScriptReadout(1, {.text = std::string(32, 'Z')});
  ReadDeviceInfo();
  std::array<std::uint8_t, 33> phrase{};
  std::fill_n(phrase.begin(), 32, 'Z');
  EXPECT_EQ(DevicePhrase(), phrase) << "the phrase must not run on into bytes 40..71";
}

TEST_F(ReadoutTest, DeviceTextStartingWithZeroGivesAnEmptyPhrase) {
  Connect();
  RecordFields fields;
  fields.text = std::string("\0XYZ", 4);
  ScriptReadout(1, fields);
  ReadDeviceInfo();
  EXPECT_EQ(DevicePhrase()[0], 0);
  EXPECT_EQ(DeviceText()[1], 'X');
}

// 0xFF in any of the first four bytes rejects the record: the labels and kept
// values stay, but the database version is still read and shown.
TEST_F(ReadoutTest, RecordWithFFInItsFirstFourBytesIsRejected) {
  for (int offset = 0; offset < 4; ++offset) {
    SCOPED_TRACE(offset);
    ResetCase();
    DeviceSerial() = 77;
    Connect();
    ByteVector record = Record({.serial = 999});
    record[static_cast<std::size_t>(offset)] = 0xFF;
    port_.QueueRead(Path(1), record);
    port_.QueueRead(Path(1), DatabaseVersion("V2"));
    port_.QueueRead(Path(1), Bytes(kDoneReply));

    EXPECT_EQ(ReadDeviceInfo(), WaitOutcome::kDone);
    EXPECT_EQ(DeviceSerial(), 77u);
    EXPECT_FALSE(window_.texts.contains(control::kSerialLabel));
    EXPECT_FALSE(window_.texts.contains(control::kFirmwareLabel));
    EXPECT_EQ(window_.texts[control::kDatabaseLabel], "Database版本 ： V2");
    LeaveUpdateMode();
  }
}

// A short record keeps what IoBuffer already held beyond the bytes that came:
// the device's updater has always decoded the whole 72-byte window.
TEST_F(ReadoutTest, ShortRecordIsShownOverWhatTheBufferHeldButNotKept) {
  Connect();
  DeviceSerial() = 77;
  DevicePhrase()[0] = 'P';
  auto io = session().IoBuffer();
  std::fill(io.begin() + 8, io.begin() + 72, std::uint8_t{'q'});
  const ByteVector record = Record({.serial = 0x01020304});
  port_.QueueRead(Path(1), ByteVector(record.begin(), record.begin() + 8));  // status, versions, serial
  port_.QueueSilence(Path(1));  // no database version
  port_.QueueRead(Path(1), Bytes(kDoneReply));

  EXPECT_EQ(ReadDeviceInfo(), WaitOutcome::kDone);
  EXPECT_EQ(window_.texts[control::kSerialLabel], "Serial Number : 16909060");
  EXPECT_EQ(window_.texts[control::kFirmwareLabel], "Firmware版本：1.2");
  EXPECT_EQ(DeviceSerial(), 77u) << "values for keying come only from whole records";
  EXPECT_EQ(DevicePhrase()[0], 'P');
  EXPECT_FALSE(window_.texts.contains(control::kDatabaseLabel)) << "no version arrived: the label keeps its text";
}

// Values for keying are kept only from a readout that went in step: the whole
// record in its read, and DoneReply as the next bytes after the version, at the
// start of a read. Each identification forgets what an earlier device left, so
// a readout out of step leaves nothing to key with.
TEST_F(ReadoutTest, IdentificationTrustsOnlyAnInStepReadout) {
  const ByteVector record = Record({.serial = 0x01020304, .text = "UNIT"});
  const ByteVector version = DatabaseVersion("DB 1");
  const ByteVector done = Bytes(kDoneReply);
  const auto part = [](const ByteVector& bytes, std::size_t from, std::size_t to) {
    return ByteVector(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(to));
  };
  ByteVector refused = record;
  refused[3] = 0xFF;
  struct Case {
    const char* name;
    std::vector<ByteVector> chunks;  // each chunk arrives in reads of its own
    bool trusted;
  };
  const Case cases[] = {
      {"each reply in its read", {record, version, done}, true},
      {"all three back to back", {Concat({record, version, done})}, true},
      // The record's first read ends early; the rest shifts every later read.
      {"record in two pieces", {part(record, 0, 20), Concat({part(record, 20, 72), version, done})}, false},
      // Cut so that DoneReply still starts a read: only the record's count tells.
      {"record in two pieces, DoneReply in step", {part(record, 0, 57), Concat({part(record, 57, 72), version, done})},
       false},
      {"one stray byte ahead", {Concat({{0x00}, record, version, done})}, false},
      // A shift of 15 bytes brings DoneReply back to the start of a read, one read late.
      {"fifteen stray bytes ahead", {Concat({ByteVector(15, 0x20), record, version, done})}, false},
      {"another frame ahead of DoneReply", {record, version, Bytes(kChecksumOkReply), done}, false},
      {"record refused", {refused, version, done}, false},
      // No version: DoneReply lands in the version's read, and a later scrap of
      // it matches only with what that read left in the buffer.
      {"DoneReply made up with old bytes", {record, done, part(done, 0, 3)}, false},
      {"no DoneReply", {record, version}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetCase();
    // What an earlier device left.
    DeviceValuesTrusted() = true;
    DeviceSerial() = 77;
    DevicePhrase()[0] = 'P';
    AddDevice(1);
    ScriptConnect(1);
    for (const ByteVector& chunk : c.chunks) port_.QueueRead(Path(1), chunk);

    EXPECT_TRUE(IdentifyDevice());
    EXPECT_EQ(DeviceValuesTrusted(), c.trusted);
    EXPECT_EQ(DeviceSerial(), c.trusted ? 0x01020304u : 0u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(DevicePhrase().data())), c.trusted ? "UNIT" : "");
    EXPECT_FALSE(IsPortOpen());
  }
}

// Writes that stalled give the link up: the readout's command may never have
// reached the device, and replies that come all the same vouch for nothing.
TEST_F(ReadoutTest, ReadoutOverALinkGivenUpIsNotTrusted) {
  FakePortState& device = AddDevice(1);
  ScriptConnect(1);
  ScriptReadout(1);
  device.stall_after_bytes = kUpdateModeCode.size();  // the handshake goes out, the command does not
  EXPECT_TRUE(IdentifyDevice());
  EXPECT_EQ(CurrentLinkFault(), LinkFault::kWriteStalled);
  EXPECT_FALSE(DeviceValuesTrusted());
  EXPECT_EQ(DeviceSerial(), 0u);
}

// The readout after an update replaces trusted values only when it goes in
// step; one that does not leaves the values of the identification alone.
TEST_F(ReadoutTest, ReadoutOutOfStepLeavesTrustedValuesAlone) {
  Connect();
  DeviceValuesTrusted() = true;
  DeviceSerial() = 77;
  port_.QueueRead(Path(1), Concat({{0x00}, Record({.serial = 5}), DatabaseVersion("V"), Bytes(kDoneReply)}));
  ReadDeviceInfo();
  EXPECT_TRUE(DeviceValuesTrusted());
  EXPECT_EQ(DeviceSerial(), 77u);

  ScriptReadout(1, {.serial = 5});
  EXPECT_EQ(ReadDeviceInfo(), WaitOutcome::kDone);
  EXPECT_TRUE(DeviceValuesTrusted());
  EXPECT_EQ(DeviceSerial(), 5u);
}

TEST_F(ReadoutTest, DatabaseVersionOfSixteenCharactersIsShownWhole) {
  Connect();
  ScriptReadout(1, {}, "0123456789ABCDEF");
  ReadDeviceInfo();
  EXPECT_EQ(window_.texts[control::kDatabaseLabel], "Database版本 ： 0123456789ABCDEF");
}

TEST_F(ReadoutTest, WaitForDoneIgnoresOtherFramesAndSplitReplies) {
  Connect();
  const ByteVector done = Bytes(kDoneReply);
  port_.QueueRead(Path(1), Bytes(kChecksumOkReply));
  port_.QueueRead(Path(1), ByteVector(done.begin(), done.begin() + 8));
  port_.QueueRead(Path(1), ByteVector(done.begin() + 8, done.end()));
  port_.QueueRead(Path(1), done);

  EXPECT_EQ(WaitForDone(kReadoutDoneLimit), WaitOutcome::kDone);
  EXPECT_EQ(port_.Port(Path(1)).read_count, 2 + 4) << "drain, handshake, then four verdict reads";
}

TEST_F(ReadoutTest, WaitForDoneIsBoundedAndTellsALostLinkApart) {
  Connect();
  const auto before = clock_.Elapsed();
  EXPECT_EQ(WaitForDone(kReadoutDoneLimit), WaitOutcome::kTimedOut);
  EXPECT_GE(clock_.Elapsed() - before, kReadoutDoneLimit);
  EXPECT_LT(clock_.Elapsed() - before, kReadoutDoneLimit + std::chrono::seconds(1));

  port_.QueueHangUp(Path(1));
  EXPECT_EQ(WaitForDone(kReadoutDoneLimit), WaitOutcome::kLinkLost);
}

TEST_F(ReadoutTest, IdentifyDeviceRunsAWholeConnection) {
  AddDevice(2);
  ScriptConnect(2);
  ScriptReadout(2);
  EXPECT_TRUE(IdentifyDevice());
  EXPECT_EQ(Written(2), Concat({Bytes(kUpdateModeCode), Bytes(kDeviceInfoCommand), Bytes(kExitCommand)}));
  EXPECT_FALSE(IsPortOpen());
}

// The device's texts are set on the window found by its title; with the window
// gone, a whole connection and readout runs and sets nothing.
TEST_F(ReadoutTest, TextsGoNowhereWithoutTheWindow) {
  window_.present = false;
  Connect();
  ScriptReadout(1);
  EXPECT_EQ(ReadDeviceInfo(), WaitOutcome::kDone);
  EXPECT_EQ(DeviceSerial(), 123456u) << "the readout itself ran";
  EXPECT_TRUE(window_.texts.empty());
  EXPECT_TRUE(window_.enabled.empty());
}

}  // namespace
}  // namespace tolvarin::testing
