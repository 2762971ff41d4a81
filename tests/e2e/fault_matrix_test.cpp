// The fault matrix: one misbehaviour per row, end to end on pseudo-terminals
// with the emulated device, and the outcome the user must get within a stated
// bound. Every row also checks that the port ends closed on both sides and that
// nothing was reported as a success that was not one.
//
// Two tables: faults that the port scan meets (the device misbehaves from its
// first open on), and faults that an update meets (a healthy device is found by
// the scan, as the user would find it, and then misbehaves or is interfered
// with). Each row is a test of its own, so that ctest runs the slow ones side by
// side: a readout whose DoneReply never comes waits out its 30 s bound.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "images/camera_database.h"
#include "protocol/device_connection.h"
#include "protocol/messages.h"
#include "protocol/outcome_text.h"
#include "protocol/device_session.h"
#include "protocol/update_job.h"
#include "protocol/upload.h"
#include "tests/support/flash_child.h"
#include "tests/support/polling.h"
#include "tests/support/port_holders.h"
#include "tests/e2e/emulator_fixture.h"
#include "tests/support/emulated_device_support.h"

#ifndef TOLVARIN_FLASH_BINARY
#error "TOLVARIN_FLASH_BINARY must name the tolvarin-flash binary under test"
#endif

namespace tolvarin::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;
using emulator::testing::LogText;

constexpr int kPort = 2;

// A database of 6251 pages, the last one 3 bytes long: far more than a
// pseudo-terminal buffers, so that a device that stops reading stalls the
// writes well before the end.
constexpr std::int64_t kImageSize = 400003;
constexpr std::int64_t kMiddle = kImageSize / 2;
// The device took in no upload at all.
constexpr std::int64_t kNoUpload = -1;
// The device took in part of the image, how much depending on the timing.
constexpr std::int64_t kPartOfTheImage = -2;

// The time the emulated device is given to notice a close.
constexpr milliseconds kSettle{2000};

// A reply that is no reply: line noise of HandshakeReply's length.
const Bytes kGarbage{0xFE, 0x00, 0x13, 0x37, 0xC0, 0xDE, 0x00, 0x7F, 0x80, 0xFF};
// HandshakeReply without its terminating zero.
const Bytes kTruncatedHandshake(kHandshakeReply.begin(), kHandshakeReply.end() - 1);

const std::string kFoundOnPort = std::string(text::kAutoScanPrefix) + std::to_string(kPort);
const std::string kDefaultDatabaseVersion = "DB 2024.01";

std::vector<std::string> MessageTexts(const RecordingWindow& window) {
  std::vector<std::string> texts;
  for (const RecordedMessage& message : window.messages) texts.push_back(message.text);
  return texts;
}

// What an update left behind for the user.
struct UpdateRun {
  UploadOutcome outcome = UploadOutcome::kDone;
  OpenFailure open_failure = OpenFailure::kNone;
  bool port_open = false;
  std::vector<std::string> messages;
};

UpdateRun Collect(UploadOutcome outcome, const SerialLink& link, const RecordingWindow& window) {
  return {outcome, link.LastOpenFailure(), link.IsPortOpen(), MessageTexts(window)};
}

// Runs `update` in a child process as the unprivileged user 65534 and brings
// its outcome back through a pipe. Root opens any device whatever its mode, so
// the child gives up root first. (Run by an ordinary user, the child keeps
// that user, and the caller takes every permission off the port instead.)
std::optional<UpdateRun> RunUnprivileged(const std::function<UploadOutcome()>& update, const SerialLink& link,
                                         RecordingWindow& window, std::string& error) {
  int out[2];
  if (::pipe(out) != 0) {
    error = "pipe failed";
    return std::nullopt;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    constexpr gid_t kNobody = 65534;
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
      ::_exit(3);
    }
    const UpdateRun run = Collect(update(), link, window);
    // outcome, open failure, port open; then each message text ended by a zero byte.
    std::string report = {static_cast<char>(run.outcome), static_cast<char>(run.open_failure),
                          static_cast<char>(run.port_open)};
    for (const std::string& message : run.messages) report += message + '\0';
    (void)!::write(out[1], report.data(), report.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string report;
  char buffer[512];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
    if (n > 0) report.append(buffer, static_cast<std::size_t>(n));
    if (n < 0 && errno != EINTR) break;
  }
  ::close(out[0]);
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    error = WIFEXITED(status) && WEXITSTATUS(status) == 3 ? "could not drop privileges" : "the child failed";
    return std::nullopt;
  }
  if (report.size() < 3) {
    error = "short report";
    return std::nullopt;
  }
  UpdateRun run{static_cast<UploadOutcome>(report[0]), static_cast<OpenFailure>(report[1]), report[2] != 0, {}};
  for (std::size_t at = 3; at < report.size();) {
    const std::size_t end = report.find('\0', at);
    run.messages.push_back(report.substr(at, end - at));
    at = end + 1;
  }
  return run;
}

class FaultMatrixTest : public EmulatorTest {
 protected:
  void TearDown() override {
    // A parameterised test's name holds a slash, which nests its directory
    // one level deeper; the level above is left empty.
    const auto parent = root_.parent_path();
    EmulatorTest::TearDown();
    std::error_code error;
    if (parent != std::filesystem::temp_directory_path()) std::filesystem::remove(parent, error);
  }

  // The port is closed on the updater's side, and the device has seen it closed.
  void ExpectPortClosed(const emulator::EmulatedDevice& device) {
    EXPECT_FALSE(IsPortOpen());
    EXPECT_TRUE(Eventually([&] { return !device.PortOpen(); }, kSettle)) << LogText(device);
  }

  static void ExpectWithin(steady_clock::duration took, milliseconds not_before, milliseconds within) {
    const auto ms = std::chrono::duration_cast<milliseconds>(took).count();
    EXPECT_GE(ms, not_before.count()) << "ms: ended sooner than the bound it has to wait out";
    EXPECT_LE(ms, within.count()) << "ms: the user waited longer than the row allows";
  }
};

// --- Faults the scan meets ----------------------------------------------------

struct ScanCase {
  const char* name;
  emulator::DeviceConfig device;
  bool port_held_elsewhere;  // another program has the port open and locked
  // What the user must get.
  bool found;                                    // "Auto scan to COM 2", else "Don't found device"
  bool identified;                               // labels shown, update buttons enabled
  std::vector<std::string> messages;             // in order
  std::optional<std::string> database_version;   // the database label's value; nothing: never set
  int handshake_attempts;                        // UpdateModeCodes the device received
  milliseconds not_before;
  milliseconds within;
};

const ScanCase kScanCases[] = {
    // name                 device                                   held
    //   found  identified  messages  database label  attempts  bounds
    //
    // The probe reads for 100 ms, hears nothing, and the scan moves on.
    {"silent_port", {.silent = true}, false,
     false, false, {std::string(text::kDeviceNotFound)}, std::nullopt, 0, milliseconds(0), seconds(5)},
    // The banner must match exactly; a near miss is some other device.
    {"wrong_banner", {.banner_text = "CORVANTHEL TECH. CO.\r\n"}, false,
     false, false, {std::string(text::kDeviceNotFound)}, std::nullopt, 0, milliseconds(0), seconds(5)},
    // Six attempts, each answered at once with ten wrong bytes; then the
    // message, ExitCommand and the close. The scan still names the port.
    {"garbage_handshake_reply", {.handshake_reply = kGarbage}, false,
     true, false, {std::string(text::kNoUpdateMode), kFoundOnPort}, std::nullopt, kHandshakeAttempts,
     milliseconds(0), seconds(5)},
    // Nine of the ten bytes: the tenth is still the 0xFF pre-fill, so no
    // attempt matches; each waits out its 100 ms read.
    {"truncated_handshake_reply", {.handshake_reply = kTruncatedHandshake}, false,
     true, false, {std::string(text::kNoUpdateMode), kFoundOnPort}, std::nullopt, kHandshakeAttempts,
     milliseconds(0), seconds(5)},
    // 20 of the 72 bytes. The 72-byte read also takes in the database version
    // and DoneReply that follow, so the record is decoded over those (the
    // firmware, hardware and serial bytes are the device's own and shown), the
    // version read finds nothing, and the wait for DoneReply runs to its bound.
    {"short_record", {.record_length = 20}, false,
     true, true, {kFoundOnPort}, std::nullopt, 1, kReadoutDoneLimit, kReadoutDoneLimit + seconds(10)},
    // CR LF behind the record: the version read takes them and shows them with
    // the first 14 bytes of the version, and every later 15-byte read is out of
    // step with DoneReply, so the wait runs to its bound.
    {"noise_after_record", {.record_noise = {0x0D, 0x0A}}, false,
     true, true, {kFoundOnPort}, "\r\n" + kDefaultDatabaseVersion, 1, kReadoutDoneLimit,
     kReadoutDoneLimit + seconds(10)},
    // The probe's open is refused and the scan moves on without a word: the
    // user is told to connect a device that is connected. (Why the port was
    // refused is left to the front end, which can trace the opens.)
    {"port_held_by_another_process", {}, true,
     false, false, {std::string(text::kDeviceNotFound)}, std::nullopt, 0, milliseconds(0), seconds(5)},
    // A common USB-serial adapter's default: well inside every 100 ms read.
    {"reply_latency_16ms", {.reply_latency = milliseconds(16)}, false,
     true, true, {kFoundOnPort}, kDefaultDatabaseVersion, 1, milliseconds(0), seconds(5)},
};

void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }

class ScanFaultTest : public FaultMatrixTest, public ::testing::WithParamInterface<ScanCase> {};

TEST_P(ScanFaultTest, Row) {
  const ScanCase& c = GetParam();
  emulator::EmulatedDevice& device = AddDevice(kPort, c.device);
  std::optional<PortLockHolder> holder;
  if (c.port_held_elsewhere) {
    holder.emplace(device.PortPath());
    ASSERT_TRUE(holder->locked());
  }

  const auto start = steady_clock::now();
  const ScanResult result = ScanPorts();
  ExpectWithin(steady_clock::now() - start, c.not_before, c.within);
  if (holder) holder->Release();

  EXPECT_EQ(result.found, c.found);
  EXPECT_EQ(result.identified(), c.identified);
  EXPECT_EQ(MessageTexts(window_), c.messages) << LogText(device);
  // The scan's own messages carry its caption; the connection's has none.
  for (const RecordedMessage& message : window_.messages) {
    EXPECT_EQ(message.caption, message.text == text::kNoUpdateMode ? "" : text::kScanCaption) << message.text;
  }
  EXPECT_EQ(window_.selection, c.found ? kPort - 1 : 1);

  // Shown as connected only when the connection was made.
  EXPECT_EQ(window_.enabled[control::kDatabaseButton], c.identified);
  EXPECT_EQ(window_.enabled[control::kVoiceDataButton], c.identified);
  EXPECT_EQ(window_.texts[control::kStatusText] == text::kComOpened, c.identified);
  const emulator::DeviceConfig& shown = c.device;
  if (c.identified) {
    EXPECT_EQ(window_.texts[control::kFirmwareLabel], std::string(text::kFirmwarePrefix) + "1.2");
    EXPECT_EQ(window_.texts[control::kHardwareLabel], std::string(text::kHardwarePrefix) + "2.1");
    EXPECT_EQ(window_.texts[control::kSerialLabel],
              std::string(text::kSerialPrefix) + std::to_string(shown.serial_number));
    // A record cut short is shown, but its values are kept for keying only
    // from a readout that went in step, which noise behind the record spoils.
    const bool whole_record = !shown.record_length || *shown.record_length == kDeviceInfoLength;
    const bool in_step = whole_record && shown.record_noise.empty() && shown.before_record.empty() &&
                         !shown.record_split_at && shown.done_after_readout;
    EXPECT_EQ(DeviceValuesTrusted(), in_step);
    EXPECT_EQ(DeviceSerial(), in_step ? shown.serial_number : 0u);
  } else {
    EXPECT_EQ(window_.texts.count(control::kFirmwareLabel), 0u);
    EXPECT_EQ(window_.texts.count(control::kSerialLabel), 0u);
    EXPECT_EQ(DeviceSerial(), 0u);
  }
  if (c.database_version) {
    EXPECT_EQ(window_.texts[control::kDatabaseLabel], std::string(text::kDatabaseVersionPrefix) + *c.database_version);
  } else {
    EXPECT_EQ(window_.texts.count(control::kDatabaseLabel), 0u);
  }

  // Once the device has seen the close, it has taken in all it was sent: it
  // was spoken to only after its greeting, and told to leave update mode.
  ExpectPortClosed(device);
  EXPECT_EQ(device.FrameCount(emulator::Frame::kUpdateModeCode), c.handshake_attempts) << LogText(device);
  EXPECT_EQ(device.FrameCount(emulator::Frame::kExitCommand), c.found ? 1 : 0) << LogText(device);
  EXPECT_EQ(device.UploadCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(FaultMatrix, ScanFaultTest, ::testing::ValuesIn(kScanCases),
                         [](const ::testing::TestParamInfo<ScanCase>& info) { return std::string(info.param.name); });

// --- Faults an update meets ---------------------------------------------------

// What else happens to the port between the scan and the update.
enum class Interference {
  kNone,
  kPortHeldElsewhere,  // another program opens the port and locks it
  kUnprivileged,       // the update runs as a user who may not open the port
  kUnplugged,          // the device is pulled out after the scan
};

struct UpdateCase {
  const char* name;
  emulator::DeviceConfig device;  // from the update's open on
  Interference interference;
  // What the user must get.
  UploadOutcome outcome;
  std::vector<std::string> messages;  // message boxes, in order
  OpenFailure open_failure;           // why the port did not open, for the advice shown
  std::int64_t image_bytes;           // what the device took in, or kNoUpload
  milliseconds not_before;
  milliseconds within;
};

const std::string kLinkLost(text::kLinkLostDuringUpload);
const std::string kChecksumError(text::kChecksumError);

const UpdateCase kUpdateCases[] = {
    // name                 device                                             interference
    //   outcome  messages  open failure  image bytes  bounds
    //
    // The connection fails before anything is sent: the upload command never goes out.
    {"garbage_handshake_reply", {.handshake_reply = kGarbage}, Interference::kNone,
     UploadOutcome::kNoHandshake, {std::string(text::kNoUpdateMode)}, OpenFailure::kNone, kNoUpload,
     milliseconds(0), seconds(5)},
    {"truncated_handshake_reply", {.handshake_reply = kTruncatedHandshake}, Interference::kNone,
     UploadOutcome::kNoHandshake, {std::string(text::kNoUpdateMode)}, OpenFailure::kNone, kNoUpload,
     milliseconds(0), seconds(5)},
    // The terminal fills, the writes make no progress for 2 s, and the update
    // ends as a lost link: the device may hold half an image.
    {"device_stops_reading", {.stop_reading_after_image_bytes = kMiddle}, Interference::kNone,
     UploadOutcome::kLinkLost, {kLinkLost}, OpenFailure::kNone, kMiddle, kWriteStallLimit, seconds(10)},
    // A hang-up fails the next write, or the verdict wait's next read when every
    // page is already in the terminal: lost link either way, at once.
    {"hang_up_at_first_page", {.hang_up_after_image_bytes = 32}, Interference::kNone,
     UploadOutcome::kLinkLost, {kLinkLost}, OpenFailure::kNone, 32, milliseconds(0), seconds(5)},
    {"hang_up_at_middle_page", {.hang_up_after_image_bytes = kMiddle}, Interference::kNone,
     UploadOutcome::kLinkLost, {kLinkLost}, OpenFailure::kNone, kMiddle, milliseconds(0), seconds(5)},
    {"hang_up_at_last_page", {.hang_up_after_image_bytes = kImageSize - 1}, Interference::kNone,
     UploadOutcome::kLinkLost, {kLinkLost}, OpenFailure::kNone, kImageSize - 1, milliseconds(0), seconds(5)},
    // Every byte arrived, then the device vanished before its verdict.
    {"hang_up_in_verdict_wait", {.hang_up_after_image_bytes = kImageSize}, Interference::kNone,
     UploadOutcome::kLinkLost, {kLinkLost}, OpenFailure::kNone, kImageSize, milliseconds(0), seconds(5)},
    // The verdict wait runs 4 to 5 s by the clock; the readout and the exit
    // follow. Not a success, though nothing is shown in a message box.
    {"no_verdict", {.checksum_verdict = emulator::ChecksumVerdict::kNone, .done_after_upload = false},
     Interference::kNone, UploadOutcome::kNoVerdict, {}, OpenFailure::kNone, kImageSize, seconds(4), seconds(10)},
    {"checksum_error", {.checksum_verdict = emulator::ChecksumVerdict::kForceError}, Interference::kNone,
     UploadOutcome::kChecksumError, {kChecksumError}, OpenFailure::kNone, kImageSize, milliseconds(0), seconds(5)},
    // The error is noted; the wait then runs to the clock for want of DoneReply.
    {"checksum_error_without_done",
     {.checksum_verdict = emulator::ChecksumVerdict::kForceError, .done_after_upload = false}, Interference::kNone,
     UploadOutcome::kChecksumError, {kChecksumError}, OpenFailure::kNone, kImageSize, seconds(4), seconds(10)},
    // Three bytes sent mid-upload lie unread until the verdict wait, whose first
    // 15-byte read takes them with the start of ChecksumOkReply (the device
    // answers well within that read's 100 ms). Every later read is out of step
    // too, so no reply is recognised and the wait runs to the clock: a failure
    // is reported for an image the device took in whole.
    {"unsolicited_bytes_during_upload", {.upload_noise = {0x00, 0xFF, 0x7E}, .upload_noise_after_bytes = kMiddle},
     Interference::kNone, UploadOutcome::kNoVerdict, {}, OpenFailure::kNone, kImageSize, seconds(4), seconds(10)},
    // The port cannot be opened: nothing is sent, and the reason is kept for the advice.
    {"port_held_by_another_process", {}, Interference::kPortHeldElsewhere,
     UploadOutcome::kPortNotOpened, {}, OpenFailure::kInUse, kNoUpload, milliseconds(0), seconds(5)},
    {"permission_denied", {}, Interference::kUnprivileged,
     UploadOutcome::kPortNotOpened, {}, OpenFailure::kPermissionDenied, kNoUpload, milliseconds(0), seconds(5)},
    {"port_vanished_after_scan", {}, Interference::kUnplugged,
     UploadOutcome::kPortNotOpened, {}, OpenFailure::kNoSuchPort, kNoUpload, milliseconds(0), seconds(5)},
    // Every reply comes 16 ms late, well inside its read: a whole, confirmed update.
    {"reply_latency_16ms", {.reply_latency = milliseconds(16)}, Interference::kNone,
     UploadOutcome::kDone, {}, OpenFailure::kNone, kImageSize, milliseconds(0), seconds(10)},
    // ChecksumErrorReply cut in two by a read's deadline, or behind a stray
    // byte, and DoneReply after a pause at the start of a read of its own: the
    // reply is never at the start of one read, yet it is a checksum error.
    {"checksum_error_split_across_reads",
     {.checksum_verdict = emulator::ChecksumVerdict::kForceError, .verdict_split_at = 8}, Interference::kNone,
     UploadOutcome::kChecksumError, {kChecksumError}, OpenFailure::kNone, kImageSize, milliseconds(0), seconds(5)},
    {"checksum_error_behind_stray_byte",
     {.checksum_verdict = emulator::ChecksumVerdict::kForceError, .before_verdict = {0x00}}, Interference::kNone,
     UploadOutcome::kChecksumError, {kChecksumError}, OpenFailure::kNone, kImageSize, milliseconds(0), seconds(5)},
    // From the first image byte on, 2 KiB every 1.5 s: the writes never go 2 s
    // without progress, and the image would take five minutes; but the pages
    // fall behind their schedule (twice the wire time, plus 5 s) and the update
    // ends as a lost link with part of the image in the device.
    {"trickling_reader", {.trickle_after_image_bytes = 0, .trickle_bytes = 2048}, Interference::kNone,
     UploadOutcome::kLinkLost, {kLinkLost}, OpenFailure::kNone, kPartOfTheImage, kPagesTimeSlack, seconds(40)},
    // Another unit in the scanned one's place: it receives the image keyed for
    // its own serial number, read in the update's own connection.
    {"another_unit_after_the_scan", {.serial_number = 777, .device_text = emulator::FixedText<32>("OTHER UNIT")},
     Interference::kNone, UploadOutcome::kDone, {}, OpenFailure::kNone, kImageSize, milliseconds(0), seconds(10)},
    // ChecksumOkReply and DoneReply, then ChecksumErrorReply, which the readout
    // after the verdict reads: the device's last word is an error.
    {"checksum_error_after_done", {.after_upload_done = Bytes(kChecksumErrorReply.begin(), kChecksumErrorReply.end())},
     Interference::kNone, UploadOutcome::kChecksumError, {kChecksumError}, OpenFailure::kNone, kImageSize,
     milliseconds(0), seconds(40)},
};

void PrintTo(const UpdateCase& c, std::ostream* os) { *os << c.name; }

class UpdateFaultTest : public FaultMatrixTest, public ::testing::WithParamInterface<UpdateCase> {
 protected:
  // A healthy device found by the scan, and the database staged, as the user
  // gets there; the device then behaves as `config` says from its next open.
  // The database file, keyed by the device's serial number.
  static Bytes DatabaseFile() {
    return ::tolvarin::testing::DatabaseFile(static_cast<std::size_t>(kImageSize), kSerialKeyingSelector, 11);
  }

  emulator::EmulatedDevice& FindDeviceAndStage(const emulator::DeviceConfig& config) {
    emulator::EmulatedDevice& device = AddDevice(kPort);
    EXPECT_TRUE(ScanPorts().identified()) << LogText(device);
    EXPECT_TRUE(Eventually([&] { return !device.PortOpen(); }, kSettle));
    window_.messages.clear();
    device.SetConfig(config);

    const Bytes file = DatabaseFile();
    std::ofstream("CameraDB.sr", std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    EXPECT_TRUE(StageCameraDatabase());
    return device;
  }

  UpdateRun Update(emulator::EmulatedDevice& device, Interference interference) {
    // The update as the window's button runs it.
    const auto upload = [this] { return RunUpdate(session(), ImageKind::kCameraDatabase, "CameraDB.sr").outcome; };
    switch (interference) {
      case Interference::kNone:
        break;
      case Interference::kPortHeldElsewhere: {
        PortLockHolder holder(device.PortPath());
        EXPECT_TRUE(holder.locked());
        UpdateRun run = Collect(upload(), link(), window_);
        holder.Release();
        return run;
      }
      case Interference::kUnprivileged: {
        std::filesystem::permissions(device.SlavePath(),
                                     ::geteuid() == 0 ? std::filesystem::perms::owner_read |
                                                            std::filesystem::perms::owner_write
                                                      : std::filesystem::perms::none);
        std::string error;
        const std::optional<UpdateRun> run = RunUnprivileged(upload, link(), window_, error);
        if (run) return *run;
        ADD_FAILURE() << "the unprivileged update did not report: " << error;
        return {};
      }
      case Interference::kUnplugged:
        device.Unplug();
        break;
    }
    return Collect(upload(), link(), window_);
  }
};

TEST_P(UpdateFaultTest, Row) {
  const UpdateCase& c = GetParam();
  emulator::EmulatedDevice& device = FindDeviceAndStage(c.device);
  if (HasFailure()) return;

  const auto start = steady_clock::now();
  const UpdateRun run = Update(device, c.interference);
  ExpectWithin(steady_clock::now() - start, c.not_before, c.within);

  EXPECT_EQ(run.outcome, c.outcome) << "got " << ToString(run.outcome) << "\n" << LogText(device);
  EXPECT_EQ(run.messages, c.messages);
  EXPECT_EQ(run.open_failure, c.open_failure) << ToString(run.open_failure);

  // Only a confirmed update ends with the success text, and the device code
  // itself never claims one on the status line.
  const std::string status = UpdateStatusText(ImageKind::kCameraDatabase, run.outcome);
  EXPECT_EQ(status == text::kDatabaseUpdated, c.outcome == UploadOutcome::kDone) << status;
  for (const std::string& line : window_.History(control::kStatusText)) EXPECT_NE(line, text::kDatabaseUpdated);

  EXPECT_FALSE(run.port_open);
  ExpectPortClosed(device);

  // What reached the device (all of it, now that it has seen the close). The
  // scan read it out once and told it to leave update mode once. An update
  // that connected reads it out before keying the image for it, and one that
  // reached its verdict wait reads it out again, whatever the verdict; a
  // connection still in hand at the end is left with ExitCommand.
  const bool connected = c.outcome != UploadOutcome::kNoHandshake && c.outcome != UploadOutcome::kPortNotOpened;
  const bool waited_for_verdict = c.outcome == UploadOutcome::kDone || c.outcome == UploadOutcome::kNoVerdict ||
                                  c.outcome == UploadOutcome::kChecksumError;
  const bool left_update_mode = waited_for_verdict || c.outcome == UploadOutcome::kNoHandshake;
  EXPECT_EQ(device.FrameCount(emulator::Frame::kDeviceInfoCommand), 1 + (connected ? 1 : 0) + (waited_for_verdict ? 1 : 0))
      << LogText(device);
  EXPECT_EQ(device.FrameCount(emulator::Frame::kExitCommand), left_update_mode ? 2 : 1) << LogText(device);
  // The image: nothing of it, or the keyed image up to where the device stopped.
  EXPECT_EQ(device.FrameCount(emulator::Frame::kDatabaseUploadCommand), c.image_bytes == kNoUpload ? 0 : 1);
  if (c.image_bytes == kNoUpload) {
    EXPECT_EQ(device.UploadCount(), 0);
  } else if (const auto upload = device.LastUpload(); upload.has_value()) {
    EXPECT_EQ(upload->announced_size, static_cast<std::uint32_t>(kImageSize));
    if (c.image_bytes == kPartOfTheImage) {
      EXPECT_GT(upload->bytes.size(), 0u);
      EXPECT_LT(static_cast<std::int64_t>(upload->bytes.size()), kImageSize);
    } else {
      EXPECT_EQ(static_cast<std::int64_t>(upload->bytes.size()), c.image_bytes);
    }
    // Keyed for the unit that answered the update's connection.
    Bytes keyed = KeyedFor(DatabaseFile(), c.device.serial_number, c.device.device_text);
    keyed.resize(upload->bytes.size());
    EXPECT_EQ(upload->bytes, keyed) << "the image keyed for the device that received it, byte for byte";
  } else {
    ADD_FAILURE() << "the device took in no upload\n" << LogText(device);
  }
}

INSTANTIATE_TEST_SUITE_P(FaultMatrix, UpdateFaultTest, ::testing::ValuesIn(kUpdateCases),
                         [](const ::testing::TestParamInfo<UpdateCase>& info) { return std::string(info.param.name); });


// --- Interference from outside, through tolvarin-flash ----------------------------
//
// The whole program, run as users run it, against a device that is healthy
// but for what the row does to the program or its port: a signal in the middle
// of the upload (sent by the emulated device at an exact image byte), a reader
// of its output that goes away, a terminal program that has the port open. The
// device must never be left in update mode with an image cut off unannounced,
// and another program's port is never touched.

enum class Outside {
  kNone,
  kReaderGone,                // stdout is a pipe whose reader leaves after the first line
  kPortOpenInTerminalProgram  // the port is open in a program that took no lock
};

struct OutsideCase {
  const char* name;
  emulator::DeviceConfig device;
  Outside outside;
  std::vector<std::string> args;
  // What the user must get.
  int exit_status;
  std::string stderr_part;  // empty: nothing in particular
  bool stopped_mid_image;   // else the whole image, confirmed (or, with no upload, nothing)
  bool uploaded;
};

const OutsideCase kOutsideCases[] = {
    // name                 device                                        outside
    //   args  exit status  stderr  stopped mid-image  uploaded
    {"sigterm_mid_upload", {.signal_after_image_bytes = kMiddle, .signal_to_port_users = SIGTERM}, Outside::kNone,
     {"database"}, 143, "Update stopped by SIGTERM", true, true},
    {"sighup_mid_upload", {.signal_after_image_bytes = kMiddle, .signal_to_port_users = SIGHUP}, Outside::kNone,
     {"database"}, 129, "Update stopped by SIGHUP", true, true},
    {"sigint_mid_upload", {.signal_after_image_bytes = kMiddle, .signal_to_port_users = SIGINT}, Outside::kNone,
     {"database"}, 130, "Update stopped by Ctrl-C", true, true},
    {"output_reader_gone", {}, Outside::kReaderGone, {"database"}, 0, "", false, true},
    {"port_open_in_terminal_program_update", {}, Outside::kPortOpenInTerminalProgram, {"database"}, 6,
     "another program", false, false},
    {"port_open_in_terminal_program_scan", {}, Outside::kPortOpenInTerminalProgram, {"scan"}, 6, "in use", false,
     false},
};

void PrintTo(const OutsideCase& c, std::ostream* os) { *os << c.name; }

struct FlashRun {
  int status = -1;  // exit status, or 128 + the signal that ended it
  std::string out;
  std::string err;
  std::string first_line;  // what a reader that left after one line got
};

std::string FileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class OutsideFaultTest : public FaultMatrixTest, public ::testing::WithParamInterface<OutsideCase> {
 protected:
  // Runs tolvarin-flash with `args` in the files directory, on the port directory.
  FlashRun RunFlash(const std::vector<std::string>& args, Outside outside) {
    int reader[2] = {-1, -1};
    if (outside == Outside::kReaderGone && ::pipe2(reader, O_CLOEXEC) != 0) return {};
    const int out = outside == Outside::kReaderGone
                        ? reader[1]
                        : ::open((root_ / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err = ::open((root_ / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const pid_t pid = SpawnFlash({.binary = TOLVARIN_FLASH_BINARY,
                                  .args = args,
                                  .port_dir = ports_dir(),
                                  .work_dir = files_dir(),
                                  .stdout_fd = out,
                                  .stderr_fd = err});
    ::close(out);
    ::close(err);
    FlashRun run;
    if (reader[0] >= 0) {
      char byte = 0;
      while (run.first_line.find('\n') == std::string::npos && ::read(reader[0], &byte, 1) == 1) {
        run.first_line.push_back(byte);
      }
      ::close(reader[0]);
    }
    const Reaped reaped = ReapWithin(pid, milliseconds(60000));
    if (!reaped.ended) ADD_FAILURE() << "tolvarin-flash did not end within 60 s";
    run.status = reaped.status;
    if (outside != Outside::kReaderGone) run.out = FileText(root_ / "out.txt");
    run.err = FileText(root_ / "err.txt");
    return run;
  }
};

TEST_P(OutsideFaultTest, Row) {
  const OutsideCase& c = GetParam();
  emulator::EmulatedDevice& device = AddDevice(kPort, c.device);
  Bytes file = DatabaseFile(static_cast<std::size_t>(kImageSize), kSerialKeyingSelector, 11);
  std::ofstream(files_dir() / "CameraDB.sr", std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));

  std::optional<TerminalProgram> terminal;
  if (c.outside == Outside::kPortOpenInTerminalProgram) {
    terminal.emplace(device.PortPath(), TerminalProgram::Options{.access = O_RDONLY, .own_settings = true});
    ASSERT_TRUE(terminal->started());
    ASSERT_TRUE(Eventually([&] { return device.PortOpen(); }, kSettle));
  }
  const FlashRun run = RunFlash(c.args, c.outside);
  if (terminal) EXPECT_TRUE(terminal->Release()) << "the terminal program's line settings were changed";
  const std::string report = "exit " + std::to_string(run.status) + "\n--- stdout\n" + run.out + "--- stderr\n" +
                             run.err + LogText(device);

  EXPECT_EQ(run.status, c.exit_status) << report;
  if (!c.stderr_part.empty()) EXPECT_NE(run.err.find(c.stderr_part), std::string::npos) << report;
  if (c.outside == Outside::kReaderGone) EXPECT_FALSE(run.first_line.empty());
  // The success text only for a confirmed update (a reader that left sees none at all).
  if (c.outside != Outside::kReaderGone) {
    EXPECT_EQ(run.out.find(text::kDatabaseUpdated) != std::string::npos, c.exit_status == 0 && c.uploaded) << report;
  }
  ExpectPortClosed(device);

  if (!c.uploaded) {
    // Not a byte for the device: the program never had the port.
    EXPECT_EQ(device.UploadCount(), 0);
    EXPECT_EQ(device.FrameCount(emulator::Frame::kUpdateModeCode), 0) << report;
    return;
  }
  const auto upload = device.LastUpload();
  ASSERT_TRUE(upload) << report;
  if (!c.stopped_mid_image) {
    EXPECT_TRUE(upload->complete) << report;
    EXPECT_EQ(static_cast<std::int64_t>(upload->bytes.size()), kImageSize);
    return;
  }
  // Stopped before a later page: the device got part of the image and then,
  // as image bytes, the frame that tells it to leave update mode.
  EXPECT_FALSE(upload->complete) << report;
  const auto size = static_cast<std::int64_t>(upload->bytes.size());
  const auto exit_size = static_cast<std::int64_t>(kExitCommand.size());
  EXPECT_GE(size, kMiddle + exit_size);
  EXPECT_LT(size, kImageSize);
  EXPECT_EQ((size - exit_size) % kPageSize, 0);
  EXPECT_TRUE(std::equal(kExitCommand.begin(), kExitCommand.end(), upload->bytes.end() - exit_size)) << report;
}

INSTANTIATE_TEST_SUITE_P(FaultMatrix, OutsideFaultTest, ::testing::ValuesIn(kOutsideCases),
                         [](const ::testing::TestParamInfo<OutsideCase>& info) {
                           return std::string(info.param.name);
                         });
// --- Identifications out of step ----------------------------------------------

// A healthy device is found and read out; at a rescan its readout comes out of
// step, or is refused. The rescan forgets the first readout's values, and a
// database keyed with the device's serial number or text is then refused
// before the port is opened: it would otherwise be keyed with the values of
// the earlier readout, or with none, and still be confirmed by the device.
struct IdentifyCase {
  const char* name;
  emulator::DeviceConfig device;  // from the rescan on
  std::uint8_t selector;          // of the database updated after it
  bool trusted;                   // the rescan's readout went in step
  UploadOutcome outcome;
};

const IdentifyCase kIdentifyCases[] = {
    // name                 device
    //   selector  trusted  outcome
    //
    // The record's first read ends early; the rest of it lines DoneReply up
    // with a read of its own, so only the record's count tells.
    {"record_split_in_two", {.record_split_at = 57},
     kSerialKeyingSelector, false, UploadOutcome::kDeviceNotIdentified},
    // Every field shifted by 15 bytes; DoneReply starts a read, one read late.
    {"record_behind_stray_bytes", {.before_record = Bytes(15, 0x20)},
     kTextKeyingSelector, false, UploadOutcome::kDeviceNotIdentified},
    {"record_refused", {.status_byte0 = 0xFF},
     kSerialKeyingSelector, false, UploadOutcome::kDeviceNotIdentified},
    // The built-in phrase keys this database: the device's values play no part.
    {"record_split_phrase_keying", {.record_split_at = 57},
     0x01, false, UploadOutcome::kDone},
    {"healthy_rescan", {},
     kSerialKeyingSelector, true, UploadOutcome::kDone},
};

void PrintTo(const IdentifyCase& c, std::ostream* os) { *os << c.name; }

class IdentifyFaultTest : public FaultMatrixTest, public ::testing::WithParamInterface<IdentifyCase> {};

TEST_P(IdentifyFaultTest, Row) {
  const IdentifyCase& c = GetParam();
  emulator::EmulatedDevice& device = AddDevice(kPort);
  ASSERT_TRUE(ScanPorts().identified()) << LogText(device);
  ASSERT_TRUE(DeviceValuesTrusted());
  ASSERT_TRUE(Eventually([&] { return !device.PortOpen(); }, kSettle));
  device.SetConfig(c.device);

  EXPECT_TRUE(ScanPorts().identified()) << LogText(device);
  EXPECT_EQ(DeviceValuesTrusted(), c.trusted);
  EXPECT_EQ(DeviceSerial(), c.trusted ? c.device.serial_number : 0u);
  ASSERT_TRUE(Eventually([&] { return !device.PortOpen(); }, kSettle));

  Bytes file = DatabaseFile(5000, c.selector, 17);
  std::ofstream("CameraDB.sr", std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  ASSERT_TRUE(StageCameraDatabase());
  window_.messages.clear();

  const auto start = steady_clock::now();
  const UploadOutcome outcome = UploadImage(ImageKind::kCameraDatabase);
  ExpectWithin(steady_clock::now() - start, milliseconds(0), seconds(10));

  EXPECT_EQ(outcome, c.outcome) << "got " << ToString(outcome) << "\n" << LogText(device);
  const bool refused = c.outcome == UploadOutcome::kDeviceNotIdentified;
  EXPECT_EQ(MessageTexts(window_),
            refused ? std::vector<std::string>{std::string(text::kDeviceNotIdentified)} : std::vector<std::string>{});
  ExpectPortClosed(device);
  // Two scans, each greeted once and handshaken once; a refused update adds nothing.
  EXPECT_EQ(device.FrameCount(emulator::Frame::kUpdateModeCode), refused ? 2 : 3) << LogText(device);
  EXPECT_EQ(device.UploadCount(), refused ? 0 : 1);
  if (const auto upload = device.LastUpload(); !refused && upload.has_value()) {
    const auto sent = ImageBuffer().first(upload->bytes.size());
    EXPECT_EQ(upload->bytes.size(), file.size());
    EXPECT_TRUE(std::equal(sent.begin(), sent.end(), upload->bytes.begin())) << "the keyed image, byte for byte";
  }
}

INSTANTIATE_TEST_SUITE_P(FaultMatrix, IdentifyFaultTest, ::testing::ValuesIn(kIdentifyCases),
                         [](const ::testing::TestParamInfo<IdentifyCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvarin::testing
