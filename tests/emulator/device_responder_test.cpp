// The device's side of a connection without a terminal: frames picked out of
// the byte stream however it is cut, what is answered and when, uploads and the
// points where faults strike.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "emulator/device_responder.h"
#include "tests/support/bytes.h"
#include "tests/support/emulated_device_support.h"

namespace tolvarin::emulator {
namespace {

using std::chrono::milliseconds;
using testing::B;
using testing::Bytes;
using ::tolvarin::testing::Concat;
using ::tolvarin::testing::Pattern;
using ::tolvarin::testing::XorOf;

// Builds the upload command for `kind`, using the image's size cast to the wire's int32 and the
// given checksum, followed directly by the image bytes, exactly as the updater sends them.
Bytes Upload(ImageKind kind, const Bytes& image, std::uint8_t checksum) {
  return Concat({B(BuildUploadCommand(kind, static_cast<std::int32_t>(image.size()), checksum)), image});
}

// A responder fed like the device's loop feeds it: never more than Acceptable()
// at a time, optionally in pieces of at most `piece` bytes. The journal comes
// first: the responder writes to it.
class Device {
 public:
  explicit Device(DeviceConfig config = {}) : responder(std::move(config), journal) {}

  // Hands `bytes` to the responder in chunks of at most `piece` bytes and at most what
  // Acceptable() allows. For example, 200 bytes with a piece of 64 go in as 64, 64, 64 and 8,
  // unless the responder accepts less. Feeding stops as soon as a fault is set, leaving the rest
  // untaken. The replies are returned joined together, without their delays.
  Bytes Feed(const Bytes& bytes, std::size_t piece = SIZE_MAX) {
    std::size_t at = 0;
    while (at < bytes.size() && responder.fault() == ResponderFault::kNone) {
      const std::size_t n = std::min({bytes.size() - at, piece, responder.Acceptable()});
      responder.Receive(std::span(bytes).subspan(at, n));
      fed += n;
      at += n;
    }
    Bytes out;
    // TakeTransmissions drains the responder's queue, so each Feed returns only the replies caused
    // by its own bytes.
    for (const Transmission& t : responder.TakeTransmissions()) out.insert(out.end(), t.bytes.begin(), t.bytes.end());
    return out;
  }

  Journal journal;
  DeviceResponder responder;
  // The running total of bytes handed to Receive across all Feed calls. A fault test subtracts two
  // readings of it to count exactly how much one upload took in.
  std::size_t fed = 0;
};

const DeviceConfig kDefault{};
// This is a whole readout with the default config: the record, the database version, then the done
// reply.
const Bytes kInfoReplies =
    Concat({B(DeviceInfoRecord(kDefault)), B(kDefault.database_version), B(kDoneReply)});

TEST(DeviceResponderTest, ConversationIsUnderstoodHoweverTheStreamIsCut) {
  const Bytes image = Pattern(200);
  // The leading 'x' and 0x00 come before the handshake. They must be skipped as stray bytes
  // without upsetting the frames that follow.
  const Bytes stream = Concat({Bytes{'x', 0x00}, B(kUpdateModeCode), B(kDeviceInfoCommand),
                               Upload(ImageKind::kVoiceData, image, XorOf(image)), B(kVoiceTestCommand),
                               B(kExitCommand)});
  // The replies expected are the handshake reply, the readout, the checksum verdict and done for
  // the upload, and done for the voice test. The exit command gets no reply.
  const Bytes expected = Concat({B(kHandshakeReply), kInfoReplies, B(kChecksumOkReply), B(kDoneReply),
                                 B(kDoneReply)});
  // Pieces of 1 and 3 bytes split every frame. Pieces of 64 match the updater's pages. SIZE_MAX
  // leaves only Acceptable() as the limit.
  for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{64}, SIZE_MAX}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    Device device;
    EXPECT_EQ(device.Feed(stream, piece), expected);
    EXPECT_EQ(device.journal.StrayBytes(), 2);
    ASSERT_TRUE(device.journal.LastUpload());
    EXPECT_EQ(device.journal.LastUpload()->bytes, image);
    EXPECT_EQ(device.journal.FrameCount(Frame::kExitCommand), 1);
  }
}

TEST(DeviceResponderTest, ImageBytesThatLookLikeFramesAreImage) {
  // The image is made entirely of valid frames. The upload's announced size has to decide that
  // they count as image bytes.
  const Bytes image = Concat({B(kExitCommand), B(kUpdateModeCode), B(kDeviceInfoCommand)});
  Device device;
  device.Feed(B(kUpdateModeCode));
  EXPECT_EQ(device.Feed(Upload(ImageKind::kCameraDatabase, image, XorOf(image))),
            Concat({B(kChecksumOkReply), B(kDoneReply)}));
  EXPECT_EQ(device.journal.FrameCount(Frame::kExitCommand), 0);
  // The only update-mode frame counted is the real handshake before the upload. The one inside the
  // image is not counted.
  EXPECT_EQ(device.journal.FrameCount(Frame::kUpdateModeCode), 1);
}

TEST(DeviceResponderTest, HandshakeIsAnsweredFromTheConfiguredAttempt) {
  struct Case {
    const char* name;
    std::optional<int> from;
    int first_answered;  // 0: none of six
  };
  // first_answered = 0 stands for the case where none of the six attempts gets a reply, which is
  // what `never` (nullopt) must produce.
  const Case cases[] = {{"first", 1, 1}, {"third", 3, 3}, {"sixth", 6, 6}, {"never", std::nullopt, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceConfig config;
    config.handshake_from_attempt = c.from;
    Device device(config);
    int first_answered = 0;
    // The loop ends at the first answered attempt, so no attempt after the handshake is fed.
    for (int attempt = 1; attempt <= 6 && first_answered == 0; ++attempt) {
      // Until the handshake, commands are not acted on.
      EXPECT_TRUE(device.Feed(B(kDeviceInfoCommand)).empty());
      const Bytes reply = device.Feed(B(kUpdateModeCode));
      if (!reply.empty()) {
        EXPECT_EQ(reply, B(kHandshakeReply));
        first_answered = attempt;
      }
    }
    EXPECT_EQ(first_answered, c.first_answered);
  }
}

TEST(DeviceResponderTest, ExitCommandLeavesUpdateMode) {
  Device device;
  device.Feed(B(kUpdateModeCode));
  EXPECT_EQ(device.Feed(B(kDeviceInfoCommand)), kInfoReplies);
  // The exit gets no reply. After it, DeviceInfo is ignored again, just as it is before a
  // handshake.
  EXPECT_TRUE(device.Feed(B(kExitCommand)).empty());
  EXPECT_TRUE(device.Feed(B(kDeviceInfoCommand)).empty());
  EXPECT_EQ(device.Feed(B(kUpdateModeCode)), B(kHandshakeReply)) << "a new handshake works at once";
}

TEST(DeviceResponderTest, RecordCarriesTheConfiguredFields) {
  DeviceConfig config;
  config.status_byte0 = 0xFF;
  // The expected bytes show how versions pack: PackVersion(31, 6) gives 0xFE and PackVersion(1, 2)
  // gives 0x0A, which fits major * 8 + minor.
  config.firmware_version = PackVersion(31, 6);
  config.hardware_version = PackVersion(1, 2);
  config.status_byte3 = 0x5A;
  // The serial goes into bytes 4 to 7 in little-endian order, so 0x80000001 becomes 01 00 00 80.
  config.serial_number = 0x80000001;
  config.device_text = FixedText<32>("abc");
  config.further_data.fill(0xEE);
  const auto record = DeviceInfoRecord(config);
  const Bytes head(record.begin(), record.begin() + 12);
  // Byte 0 holds status_byte0, bytes 1 and 2 the firmware and hardware versions, byte 3
  // status_byte3, bytes 4 to 7 the serial, and from byte 8 the device text.
  EXPECT_EQ(head, (Bytes{0xFF, 0xFE, 0x0A, 0x5A, 0x01, 0x00, 0x00, 0x80, 'a', 'b', 'c', 0x00}));
  // The text "abc" fills bytes 8 to 10. The rest of its 32-byte field, up to byte 39, is zero.
  EXPECT_TRUE(std::all_of(record.begin() + 11, record.begin() + 40, [](auto b) { return b == 0; }));
  // Everything from byte 40 to the end of the record is further_data.
  EXPECT_TRUE(std::all_of(record.begin() + 40, record.end(), [](auto b) { return b == 0xEE; }));
  // FixedText cuts a longer string to its length with no terminator. Shorter strings are
  // zero-padded, as the record's text field shows.
  EXPECT_EQ(FixedText<4>("abcdef"), (std::array<std::uint8_t, 4>{'a', 'b', 'c', 'd'}));
}

TEST(DeviceResponderTest, UploadVerdicts) {
  struct Case {
    const char* name;
    ChecksumVerdict verdict;
    bool done;
    int checksum_offset;  // added to the true XOR in the command
    Bytes expected;
  };
  // kComputed compares the announced checksum with the received one. kForceError always answers
  // with an error. kNone sends no verdict at all. done_after_upload decides separately whether
  // done follows.
  const Case cases[] = {
      {"matching", ChecksumVerdict::kComputed, true, 0, Concat({B(kChecksumOkReply), B(kDoneReply)})},
      {"differing", ChecksumVerdict::kComputed, true, 1, Concat({B(kChecksumErrorReply), B(kDoneReply)})},
      {"forced error", ChecksumVerdict::kForceError, true, 0, Concat({B(kChecksumErrorReply), B(kDoneReply)})},
      {"error without done", ChecksumVerdict::kForceError, false, 0, B(kChecksumErrorReply)},
      {"done only", ChecksumVerdict::kNone, true, 0, B(kDoneReply)},
      {"nothing", ChecksumVerdict::kNone, false, 0, {}},
  };
  const Bytes image = Pattern(130);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceConfig config;
    config.checksum_verdict = c.verdict;
    config.done_after_upload = c.done;
    Device device(config);
    device.Feed(B(kUpdateModeCode));
    // The cast wraps modulo 256, so a true XOR of 0xFF plus an offset of 1 announces 0x00.
    const auto checksum = static_cast<std::uint8_t>(XorOf(image) + c.checksum_offset);
    EXPECT_EQ(device.Feed(Upload(ImageKind::kCameraDatabase, image, checksum)), c.expected);
    const auto upload = device.journal.LastUpload();
    ASSERT_TRUE(upload);
    EXPECT_EQ(upload->kind, ImageKind::kCameraDatabase);
    EXPECT_EQ(upload->announced_size, 130u);
    EXPECT_EQ(upload->announced_checksum, checksum);
    // The journal records the checksum actually received whatever the verdict, and marks the
    // upload complete once all 130 bytes arrived.
    EXPECT_EQ(upload->received_checksum, XorOf(image));
    EXPECT_TRUE(upload->complete);
    EXPECT_EQ(device.Feed(B(kDeviceInfoCommand)), kInfoReplies) << "still in update mode after the upload";
  }
}

TEST(DeviceResponderTest, EmptyAndOversizedImages) {
  Device device;
  device.Feed(B(kUpdateModeCode));
  // A zero-size upload is finished by its command alone. It is answered at once with OK and done,
  // and recorded with no bytes.
  EXPECT_EQ(device.Feed(B(BuildUploadCommand(ImageKind::kVoiceData, 0, 0))),
            Concat({B(kChecksumOkReply), B(kDoneReply)}));
  EXPECT_EQ(device.journal.LastUpload()->bytes.size(), 0u);
  // A negative size is a huge one on the wire; the device refuses it at once
  // instead of waiting for bytes that never come.
  EXPECT_EQ(device.Feed(B(BuildUploadCommand(ImageKind::kVoiceData, -1, 0))),
            Concat({B(kChecksumErrorReply), B(kDoneReply)}));
  // After the refusal, the responder is back to reading frames. The refused upload is not
  // recorded, so the count stays at 1.
  EXPECT_EQ(device.Feed(B(kDeviceInfoCommand)), kInfoReplies);
  EXPECT_EQ(device.journal.UploadCount(), 1);
}

TEST(DeviceResponderTest, FaultsStrikeAtTheExactImageByte) {
  struct Case {
    const char* name;
    bool hang_up;
    std::int64_t after;
  };
  const Case cases[] = {{"hang up at once", true, 0}, {"hang up mid-page", true, 100},
                        {"stop reading mid-page", false, 100}, {"stop reading before the verdict", false, 200}};
  const Bytes image = Pattern(200);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceConfig config;
    (c.hang_up ? config.hang_up_after_image_bytes : config.stop_reading_after_image_bytes) = c.after;
    Device device(config);
    device.Feed(B(kUpdateModeCode));
    const std::size_t before = device.fed;
    // Fed in pages, as the updater writes them.
    EXPECT_TRUE(device.Feed(Upload(ImageKind::kCameraDatabase, image, XorOf(image)), 64).empty())
        << "no verdict after a fault";
    EXPECT_EQ(device.responder.fault(), c.hang_up ? ResponderFault::kHangUp : ResponderFault::kStopReading);
    // 7 is the length of the upload command, which is always taken whole. After it come exactly
    // `after` image bytes. In the case of 200 that is the whole image, with still no verdict.
    EXPECT_EQ(device.fed - before, 7 + static_cast<std::size_t>(c.after)) << "taken in: command and image bytes";
    const auto upload = device.journal.LastUpload();
    ASSERT_TRUE(upload);
    // The journal keeps the image bytes received before the fault and marks the upload incomplete,
    // even when every byte arrived.
    EXPECT_EQ(upload->bytes, Bytes(image.begin(), image.begin() + c.after));
    EXPECT_FALSE(upload->complete);
  }
}

TEST(DeviceResponderTest, NoiseGoesOutOnceAtItsImageByte) {
  DeviceConfig config;
  config.upload_noise = {0x11, 0x22, 0x33};
  config.upload_noise_after_bytes = 64;
  Device device(config);
  device.Feed(B(kUpdateModeCode));
  const Bytes image = Pattern(128);
  const Bytes command = B(BuildUploadCommand(ImageKind::kVoiceData, 128, XorOf(image)));
  // The command and the first 63 image bytes give nothing: the noise is tied to the 64th image
  // byte.
  EXPECT_TRUE(device.Feed(Concat({command, Bytes(image.begin(), image.begin() + 63)})).empty());
  // The 64th byte releases the three noise bytes.
  EXPECT_EQ(device.Feed(Bytes{image[63]}), config.upload_noise);
  // The rest of the image gives only the verdict and done, so the noise is not sent a second time.
  EXPECT_EQ(device.Feed(Bytes(image.begin() + 64, image.end())), Concat({B(kChecksumOkReply), B(kDoneReply)}));
}

TEST(DeviceResponderTest, GreetingAndDelays) {
  DeviceConfig config;
  config.before_banner = {0x00};
  config.banner_delay = milliseconds(5);
  config.reply_latency = milliseconds(16);
  config.voice_play_time = milliseconds(300);
  Journal journal;
  // The responder is driven directly, not through Device, so that the delay on each transmission
  // can be checked.
  DeviceResponder responder(config, journal);
  const auto greeting = responder.Open();
  ASSERT_EQ(greeting.size(), 1u) << "one write, so that the stray byte and the banner arrive together";
  EXPECT_EQ(greeting[0].bytes, Concat({Bytes{0x00}, Bytes(kIdentBanner.begin(), kIdentBanner.end())}));
  EXPECT_EQ(greeting[0].delay, milliseconds(5));

  responder.Receive(B(kUpdateModeCode));
  responder.Receive(B(kDeviceInfoCommand));
  responder.Receive(B(kVoiceTestCommand));
  const auto replies = responder.TakeTransmissions();
  ASSERT_EQ(replies.size(), 5u) << "handshake, record, version, done, done: each its own write";
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(replies[i].delay, milliseconds(16)) << i;
  // The voice test's done waits the reply latency plus the play time: 16 + 300 = 316 ms.
  EXPECT_EQ(replies[4].delay, milliseconds(316));

  DeviceConfig silent;
  silent.silent = true;
  Device quiet(silent);
  EXPECT_TRUE(quiet.responder.Open().empty());
  EXPECT_TRUE(quiet.Feed(Concat({B(kUpdateModeCode), B(kDeviceInfoCommand)})).empty());
  // A silent device still parses and journals the frames it receives. It only sends nothing.
  EXPECT_EQ(quiet.journal.FrameCount(Frame::kDeviceInfoCommand), 1) << "silent, not deaf";
}

TEST(DeviceResponderTest, DoneCanBeWithheldAfterReadoutAndVoiceTest) {
  DeviceConfig config;
  config.done_after_readout = false;
  config.done_after_voice_test = false;
  Device device(config);
  device.Feed(B(kUpdateModeCode));
  EXPECT_EQ(device.Feed(B(kDeviceInfoCommand)),
            Concat({B(DeviceInfoRecord(config)), B(config.database_version)}));
  EXPECT_TRUE(device.Feed(B(kVoiceTestCommand)).empty());
}

// The replies a misbehaving device sends in place of the right ones. Each case
// gives the greeting and what the device answers to a handshake and a readout.
TEST(DeviceResponderTest, RepliesCanBeReplacedOrCutShort) {
  // The default greeting, record and closing replies that the expected bytes in the cases are
  // built from.
  const Bytes banner(kIdentBanner.begin(), kIdentBanner.end());
  const Bytes record = B(DeviceInfoRecord(kDefault));
  const Bytes version_and_done = Concat({B(kDefault.database_version), B(kDoneReply)});
  const Bytes garbage{0xFE, 0x00, 0x13, 0x37, 0xC0, 0xDE, 0x00, 0x7F, 0x80, 0xFF};
  struct Case {
    const char* name;
    DeviceConfig config;
    Bytes greeting;
    Bytes handshake;
    Bytes readout;
  };
  // Each expected readout is the record, cut to record_length (or left out when it is 0), then any
  // record noise, then the version and done.
  const Case cases[] = {
      {"defaults", {}, banner, B(kHandshakeReply), Concat({record, version_and_done})},
      {"another greeting", {.banner_text = "Acme Navi Ltd.\r\n"}, B(std::string_view("Acme Navi Ltd.\r\n")),
       B(kHandshakeReply), Concat({record, version_and_done})},
      {"greeting behind a stray byte", {.before_banner = {'~'}, .banner_text = "X"}, Bytes{'~', 'X'},
       B(kHandshakeReply), Concat({record, version_and_done})},
      {"garbage handshake reply", {.handshake_reply = garbage}, banner, garbage,
       Concat({record, version_and_done})},
      {"handshake reply cut short",
       {.handshake_reply = Bytes(kHandshakeReply.begin(), kHandshakeReply.end() - 1)}, banner,
       Bytes(kHandshakeReply.begin(), kHandshakeReply.end() - 1), Concat({record, version_and_done})},
      {"record of 20 bytes", {.record_length = 20}, banner, B(kHandshakeReply),
       Concat({Bytes(record.begin(), record.begin() + 20), version_and_done})},
      {"no record at all", {.record_length = 0}, banner, B(kHandshakeReply), version_and_done},
      {"noise behind the record", {.record_noise = {'\r', '\n'}}, banner, B(kHandshakeReply),
       Concat({record, Bytes{'\r', '\n'}, version_and_done})},
      {"noise behind a short record", {.record_length = 5, .record_noise = {0x00}}, banner, B(kHandshakeReply),
       Concat({Bytes(record.begin(), record.begin() + 5), Bytes{0x00}, version_and_done})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Device device(c.config);
    const auto greeting = device.responder.Open();
    Bytes greeted;
    // The greeting may be sent as several transmissions, so they are joined before comparing.
    for (const Transmission& t : greeting) greeted.insert(greeted.end(), t.bytes.begin(), t.bytes.end());
    EXPECT_EQ(greeted, c.greeting);
    EXPECT_EQ(device.Feed(B(kUpdateModeCode)), c.handshake);
    EXPECT_EQ(device.Feed(B(kDeviceInfoCommand)), c.readout) << "the device is in update mode whatever it answered";
  }
}

// The noise goes out with the record, in one write and without a latency of
// its own, so that it lies right behind the record on the wire.
TEST(DeviceResponderTest, RecordNoiseTravelsWithTheRecord) {
  Journal journal;
  DeviceResponder responder({.reply_latency = milliseconds(16), .record_length = 40, .record_noise = {1, 2, 3}},
                        journal);
  responder.Receive(B(kUpdateModeCode));
  responder.TakeTransmissions();
  responder.Receive(B(kDeviceInfoCommand));
  const auto replies = responder.TakeTransmissions();
  ASSERT_EQ(replies.size(), 3u) << "record with its noise, version, done";
  // The 40 record bytes and the 3 noise bytes share one transmission, making 43 bytes.
  EXPECT_EQ(replies[0].bytes.size(), 43u);
  for (const Transmission& t : replies) EXPECT_EQ(t.delay, milliseconds(16));
}

// Replies out of step on purpose: the record or the checksum reply behind stray
// bytes or in two writes with a pause between, and DoneReply after a pause
// behind an uneven verdict, so that it starts a read of its own.
TEST(DeviceResponderTest, RecordAndVerdictCanBeShiftedOrSplit) {
  const Bytes record = B(DeviceInfoRecord(kDefault));
  const Bytes image = Pattern(100);
  struct Case {
    const char* name;
    DeviceConfig config;
    std::vector<Bytes> record_writes;   // the writes the record goes out in
    std::vector<Bytes> verdict_writes;  // the writes the checksum reply goes out in, DoneReply after them
  };
  const Bytes error = B(kChecksumErrorReply);
  // A stray prefix is sent in the same write as the record or verdict. A split produces a second
  // write that waits split_pause. With split_at 57, the 72-byte record goes out as writes of 57
  // and 15 bytes.
  const Case cases[] = {
      {"record behind stray bytes", {.before_record = {0x20, 0x20}},
       {Concat({{0x20, 0x20}, record})}, {B(kChecksumOkReply)}},
      {"record in two writes", {.record_split_at = 57},
       {Bytes(record.begin(), record.begin() + 57), Bytes(record.begin() + 57, record.end())}, {B(kChecksumOkReply)}},
      {"verdict behind a stray byte",
       {.checksum_verdict = ChecksumVerdict::kForceError, .before_verdict = {0x7E}},
       {record}, {Concat({{0x7E}, error})}},
      {"verdict in two writes", {.checksum_verdict = ChecksumVerdict::kForceError, .verdict_split_at = 8},
       {record}, {Bytes(error.begin(), error.begin() + 8), Bytes(error.begin() + 8, error.end())}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Journal journal;
    DeviceResponder responder(c.config, journal);
    responder.Receive(B(kUpdateModeCode));
    responder.TakeTransmissions();
    responder.Receive(B(kDeviceInfoCommand));
    const auto readout = responder.TakeTransmissions();
    ASSERT_EQ(readout.size(), c.record_writes.size() + 2) << "the record's writes, version, done";
    for (std::size_t i = 0; i < c.record_writes.size(); ++i) {
      EXPECT_EQ(readout[i].bytes, c.record_writes[i]) << i;
      // The config sets no reply latency, so the first write is due at once and only the later
      // parts of a split wait split_pause.
      EXPECT_EQ(readout[i].delay, i == 0 ? milliseconds(0) : c.config.split_pause) << i;
    }

    responder.Receive(Upload(ImageKind::kVoiceData, image, XorOf(image)));
    const auto verdict = responder.TakeTransmissions();
    ASSERT_EQ(verdict.size(), c.verdict_writes.size() + 1) << "the verdict's writes, done";
    for (std::size_t i = 0; i < c.verdict_writes.size(); ++i) {
      EXPECT_EQ(verdict[i].bytes, c.verdict_writes[i]) << i;
      EXPECT_EQ(verdict[i].delay, i == 0 ? milliseconds(0) : c.config.split_pause) << i;
    }
    // Done is delayed by split_pause only after a verdict that was prefixed or split, so that it
    // arrives in a read of its own.
    const bool uneven = !c.config.before_verdict.empty() || c.config.verdict_split_at.has_value();
    EXPECT_EQ(verdict.back().bytes, B(kDoneReply));
    EXPECT_EQ(verdict.back().delay, uneven ? c.config.split_pause : milliseconds(0));
  }
}

// From its trickle point on, the device is to take in one byte at a time.
TEST(DeviceResponderTest, TrickleBeginsAtItsImageByte) {
  Device device({.trickle_after_image_bytes = 30});
  const Bytes image = Pattern(100);
  // Everything up to and including the upload command is fed, but no image byte yet.
  device.Feed(Concat({B(kUpdateModeCode), B(BuildUploadCommand(ImageKind::kVoiceData, 100, XorOf(image)))}));
  EXPECT_FALSE(device.responder.Trickling());
  // Acceptable() stops at the trickle point, so a single read cannot run past byte 30 of the
  // image.
  EXPECT_EQ(device.responder.Acceptable(), 30u) << "no read runs past the trickle point";
  device.Feed(Bytes(image.begin(), image.begin() + 30));
  EXPECT_TRUE(device.responder.Trickling());
  // Feed passes on only what Acceptable() allows, so the last 70 bytes go in at the pace the
  // trickle sets.
  device.Feed(Bytes(image.begin() + 30, image.end()));
  EXPECT_FALSE(device.responder.Trickling()) << "the image is whole: the trickle is over";
}

}  // namespace
}  // namespace tolvarin::emulator
