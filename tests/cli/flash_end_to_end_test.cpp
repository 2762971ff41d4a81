// tolvarin-flash end to end: the real binary, run as a user would run it,
// against emulated devices on pseudo-terminals registered in a port directory.
// Each test checks the exit status, what the user reads, and what the device
// received, byte for byte.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cli/cli_texts.h"
#include "cli/exit_status.h"
#include "emulator/emulated_device.h"
#include "images/camera_database.h"
#include "images/staged_image.h"
#include "images/voice_file.h"
#include "protocol/frames.h"
#include "protocol/messages.h"
#include "protocol/outcome_text.h"
#include "tests/cli/json_value.h"
#include "tests/support/flash_child.h"
#include "tests/support/emulated_device_support.h"
#include "tests/support/image_files.h"
#include "tests/support/port_holders.h"

#ifndef TOLVARIN_FLASH_BINARY
#error "TOLVARIN_FLASH_BINARY must name the tolvarin-flash binary under test"
#endif

namespace tolvarin::cli {
namespace {

using emulator::ChecksumVerdict;
using emulator::DeviceConfig;
using emulator::EmulatedDevice;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Bytes = std::vector<std::uint8_t>;
using tolvarin::testing::DatabaseFile;
using tolvarin::testing::KeyedFor;
using tolvarin::testing::Pattern;
using tolvarin::testing::PortLockHolder;
using tolvarin::testing::VoiceFile;

// The unprivileged user the permission test runs as ("nobody").
constexpr uid_t kNobody = 65534;
// No run of the binary takes this long unless it hangs.
constexpr seconds kRunLimit{60};

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

bool Contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// What the device must receive for `file`: the database keyed for the device
// the emulator plays (its serial number and text).
Bytes KeyedForDevice(Bytes file, const DeviceConfig& device) {
  return KeyedFor(std::move(file), device.serial_number, device.device_text);
}

// The device's pass phrase: its text up to the first zero byte.
Bytes DevicePhraseOf(const DeviceConfig& device) {
  const auto end = std::find(device.device_text.begin(), device.device_text.end(), 0);
  return Bytes(device.device_text.begin(), end);
}

std::vector<Bytes> SomeClips() { return {Pattern(300, 1), Pattern(0, 2), Pattern(4000, 3)}; }

Bytes Joined(const std::vector<Bytes>& clips) {
  Bytes all;
  for (const Bytes& clip : clips) all.insert(all.end(), clip.begin(), clip.end());
  return all;
}

struct RunResult {
  int status = -1;  // the exit status, or 128 + the signal that ended it
  std::string out;
  std::string err;
};

enum class Privileges { kAsTheTest, kDropped };

class FlashEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The unprivileged runs must reach the port, the work directory and the
    // binary: a private temporary directory (TMPDIR under a home) would refuse
    // them on the way, so the test's directory then goes to /tmp.
    std::filesystem::path base = std::filesystem::temp_directory_path();
    if (!TraversableByAll(base)) base = "/tmp";
    std::string pattern = (base / "tolvarin-flash-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    ports_ = root_ / "ports";
    work_ = root_ / "work";
    std::filesystem::create_directories(ports_);
    std::filesystem::create_directories(work_);
    // Traversable by everyone, so that an unprivileged run is refused by the
    // port itself and not by the way to it.
    ::chmod(root_.c_str(), 0755);
    ::chmod(ports_.c_str(), 0755);
  }

  void TearDown() override {
    devices_.clear();
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  EmulatedDevice& StartDevice(int port, DeviceConfig config = {}) {
    devices_.push_back(EmulatedDevice::Start(ports_, port, std::move(config)));
    return *devices_.back();
  }

  void WriteWorkFile(const std::filesystem::path& name, const Bytes& bytes) {
    std::filesystem::create_directories((work_ / name).parent_path());
    std::ofstream out(work_ / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  // Starts tolvarin-flash in the work directory with the port directory set;
  // its output goes to files that Finish() reads.
  // Whether every directory on the way to `path` lets anyone through.
  static bool TraversableByAll(const std::filesystem::path& path) {
    for (std::filesystem::path at = std::filesystem::absolute(path);; at = at.parent_path()) {
      struct stat info {};
      if (::stat(at.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0) return false;
      if (at == at.root_path()) return true;
    }
  }

  // The binary an unprivileged run starts: a copy in the test's own directory,
  // as the build tree may sit where that user cannot go (a home directory, a
  // private temporary directory).
  std::string UnprivilegedBinary() {
    const std::filesystem::path copy = root_ / "bin" / "tolvarin-flash";
    if (!std::filesystem::exists(copy)) {
      std::filesystem::create_directories(copy.parent_path());
      std::filesystem::copy_file(TOLVARIN_FLASH_BINARY, copy);
      ::chmod(copy.parent_path().c_str(), 0755);
      ::chmod(copy.c_str(), 0755);
    }
    return copy.string();
  }

  // `stdout_fd`, when given, is the program's standard output in place of the file.
  pid_t Spawn(const std::vector<std::string>& args, Privileges privileges = Privileges::kAsTheTest,
              int stdout_fd = -1) {
    const int out = ::open((root_ / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err = ::open((root_ / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const pid_t pid = tolvarin::testing::SpawnFlash({
        .binary = privileges == Privileges::kDropped ? UnprivilegedBinary() : std::string(TOLVARIN_FLASH_BINARY),
        .args = args,
        .port_dir = port_dir_.value_or(ports_),
        .work_dir = work_,
        .stdout_fd = stdout_fd >= 0 ? stdout_fd : out,
        .stderr_fd = err,
        .run_as = privileges == Privileges::kDropped ? std::optional<uid_t>(kNobody) : std::nullopt,
    });
    ::close(out);
    ::close(err);
    return pid;
  }

  RunResult Finish(pid_t pid) {
    RunResult result;
    const tolvarin::testing::Reaped reaped = tolvarin::testing::ReapWithin(pid, kRunLimit);
    if (!reaped.ended) ADD_FAILURE() << "tolvarin-flash did not end within " << kRunLimit.count() << " s";
    result.status = reaped.status;
    result.out = ReadText(root_ / "out.txt");
    result.err = ReadText(root_ / "err.txt");
    return result;
  }

  RunResult Run(const std::vector<std::string>& args, Privileges privileges = Privileges::kAsTheTest) {
    return Finish(Spawn(args, privileges));
  }

  std::string Port(int number) const { return (ports_ / ("com" + std::to_string(number))).string(); }

  std::filesystem::path root_;
  std::filesystem::path ports_;
  std::filesystem::path work_;
  std::optional<std::filesystem::path> port_dir_;  // instead of ports_
  std::vector<std::unique_ptr<EmulatedDevice>> devices_;
};

std::string Report(const RunResult& run) {
  return "exit " + std::to_string(run.status) + "\n--- stdout\n" + run.out + "--- stderr\n" + run.err;
}

// --- Updates that succeed ---------------------------------------------------

TEST_F(FlashEndToEndTest, DatabaseUpdateSendsTheImageKeyedForTheDevice) {
  struct Case {
    const char* name;
    std::uint8_t selector;
    std::vector<std::string> args;
    std::filesystem::path file;
  };
  const Case cases[] = {
      {"text_keying_by_scan", kTextKeyingSelector, {"database"}, kCameraDatabaseFileName},
      {"serial_keying_named_file_on_port", kSerialKeyingSelector, {"--port", "4", "database", "maps/new.sr"},
       "maps/new.sr"},
      {"phrase_keying_quiet", 0x01, {"--quiet", "database"}, kCameraDatabaseFileName},
  };
  DeviceConfig config;
  config.serial_number = 0x80123456;
  EmulatedDevice& device = StartDevice(4, config);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = DatabaseFile(5000 + 7, c.selector);
    WriteWorkFile(c.file, file);
    const int uploads = device.UploadCount();

    const RunResult run = Run(c.args);

    ASSERT_EQ(run.status, 0) << Report(run);
    ASSERT_EQ(device.UploadCount(), uploads + 1);
    const auto upload = device.LastUpload();
    EXPECT_EQ(upload->kind, ImageKind::kCameraDatabase);
    EXPECT_TRUE(upload->complete);
    EXPECT_EQ(upload->bytes, KeyedForDevice(file, config)) << "byte-exact, keyed with the readout's values";
    EXPECT_TRUE(Contains(run.out, text::kDatabaseUpdated)) << Report(run);
    EXPECT_EQ(run.err, "");
    // The scan is a step on the way to the update: --quiet leaves its line out.
    const bool quiet = std::find(c.args.begin(), c.args.end(), "--quiet") != c.args.end();
    const bool scanned = std::find(c.args.begin(), c.args.end(), "--port") == c.args.end();
    EXPECT_EQ(Contains(run.out, text::kAutoScanPrefix), scanned && !quiet) << Report(run);
  }
}

// Another unit answers the update's connection than the one identified
// before it (plugged in meanwhile): the image goes to the unit that is there,
// keyed for it, and what is shown after the update is that unit.
TEST_F(FlashEndToEndTest, AnotherUnitInTheUpdatesConnectionGetsItsOwnImage) {
  DeviceConfig config;
  config.serial_number = 1111;
  config.device_text = emulator::FixedText<32>("UNIT-A");
  config.swap_after_opens = 1;  // the identification sees A, the update B
  config.swapped_serial = 2222;
  config.swapped_text = emulator::FixedText<32>("UNIT-B");
  EmulatedDevice& device = StartDevice(2, config);
  const Bytes file = DatabaseFile(3000, kSerialKeyingSelector);
  WriteWorkFile(kCameraDatabaseFileName, file);

  const RunResult run = Run({"--port", "2", "--json", "database"});

  ASSERT_EQ(run.status, 0) << Report(run);
  DeviceConfig unit_b = config;
  unit_b.serial_number = 2222;
  unit_b.device_text = config.swapped_text;
  const auto upload = device.LastUpload();
  ASSERT_TRUE(upload);
  EXPECT_EQ(upload->bytes, KeyedForDevice(file, unit_b)) << "keyed for the unit that received it";
  std::vector<double> serials;
  for (const std::string& line : Lines(run.out)) {
    const auto event = testing::JsonReader::Parse(line);
    ASSERT_TRUE(event) << line;
    if (event->String("event") == "device") serials.push_back(event->Number("serial").value_or(0));
  }
  EXPECT_EQ(serials, (std::vector<double>{1111, 2222})) << "identified A, updated B: " << run.out;
}

TEST_F(FlashEndToEndTest, VoiceUpdateSendsTheDecipheredClips) {
  struct Case {
    const char* name;
    std::uint8_t type;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"builtin_phrase_by_scan", kBuiltinPhraseVoiceType, {"voice"}},
      {"device_phrase_by_scan", kDevicePhraseVoiceType, {"voice"}},
      // --port skips the scan, but the device is still identified: its phrase comes from that readout.
      {"device_phrase_on_port", kDevicePhraseVoiceType, {"--port", "2", "voice", "Wave.bin"}},
  };
  DeviceConfig config;
  config.device_text = emulator::FixedText<32>("UNIT-77");
  EmulatedDevice& device = StartDevice(2, config);
  const std::vector<Bytes> clips = SomeClips();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes phrase = c.type == kBuiltinPhraseVoiceType ? Bytes(kBuiltinPhrase.begin(), kBuiltinPhrase.end())
                                                           : DevicePhraseOf(config);
    WriteWorkFile(kVoiceFileName, VoiceFile(c.type, phrase, clips));

    const RunResult run = Run(c.args);

    ASSERT_EQ(run.status, 0) << Report(run);
    const auto upload = device.LastUpload();
    ASSERT_TRUE(upload);
    EXPECT_EQ(upload->kind, ImageKind::kVoiceData);
    EXPECT_EQ(upload->bytes, Joined(clips));
    EXPECT_TRUE(Contains(run.out, text::kVoiceUpdated)) << Report(run);
  }
}

TEST_F(FlashEndToEndTest, ScanInfoAndVoiceTestShowWhatTheDeviceSays) {
  DeviceConfig config;
  config.firmware_version = emulator::PackVersion(3, 4);
  config.serial_number = 4000000001u;
  config.database_version = emulator::FixedText<16>("DB 2025.06");
  StartDevice(9, config);

  const RunResult scan = Run({"scan"});
  ASSERT_EQ(scan.status, 0) << Report(scan);
  EXPECT_TRUE(Contains(scan.out, std::string(text::kAutoScanPrefix) + "9 (" + Port(9) + " -> /dev/pts/"))
      << "the port number beside its device path: " << Report(scan);
  EXPECT_TRUE(Contains(scan.out, std::string(text::kFirmwarePrefix) + "3.4\n"));
  EXPECT_TRUE(Contains(scan.out, std::string(text::kDatabaseVersionPrefix) + "DB 2025.06\n"));
  EXPECT_FALSE(Contains(scan.out, text::kSerialPrefix)) << "scan shows versions only";
  const RunResult quiet_scan = Run({"--quiet", "scan"});
  ASSERT_EQ(quiet_scan.status, 0) << Report(quiet_scan);
  EXPECT_TRUE(Contains(quiet_scan.out, std::string(text::kAutoScanPrefix) + "9 ("))
      << "the port found is the scan command's result, quiet or not: " << Report(quiet_scan);

  const RunResult info = Run({"--port", "9", "info"});
  ASSERT_EQ(info.status, 0) << Report(info);
  EXPECT_TRUE(Contains(info.out, std::string(text::kSerialPrefix) + "4000000001\n")) << Report(info);

  const RunResult test = Run({"voice-test"});
  ASSERT_EQ(test.status, 0) << Report(test);
  EXPECT_TRUE(Contains(test.out, text::kTestWaveOver)) << Report(test);
}

// --- Failures: each with its exit status and the text the device code gives ---

// The emulated device learns of a close on its own thread, a moment after the
// program has closed the port and exited.
bool SeesPortClosed(const emulator::EmulatedDevice& device) {
  return emulator::testing::Eventually([&] { return !device.PortOpen(); }, seconds(2), milliseconds(10));
}

struct FailureCase {
  const char* name;
  std::function<void(DeviceConfig&)> device;  // nullptr: no device at all
  std::vector<std::string> args;
  ExitStatus expected;
  std::string message;            // on stderr
  bool write_files = true;        // CameraDB.sr and Wave.bin in the work directory
  bool device_untouched = false;  // the port is never opened
  const char* port_dir = nullptr;  // TOLVARIN_PORT_DIR, under the test's directory; nullptr: the ports' own
  std::vector<std::pair<std::string, Bytes>> other_files = {};  // more files in the work directory
  // What of the image reached the device: nothing, all of it (a verdict, or
  // silence, followed), or part of it (the device went away).
  enum class Image { kNone, kWhole, kPart } image = Image::kNone;
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class FlashFailureTest : public FlashEndToEndTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FlashFailureTest, ExitsWithItsStatusAndMessage) {
  const FailureCase& c = GetParam();
  EmulatedDevice* device = nullptr;
  if (c.device) {
    DeviceConfig config;
    c.device(config);
    device = &StartDevice(1, config);
  }
  if (c.write_files) {
    WriteWorkFile(kCameraDatabaseFileName, DatabaseFile(20000, kTextKeyingSelector));
    WriteWorkFile(kVoiceFileName,
                  VoiceFile(kBuiltinPhraseVoiceType, kBuiltinPhrase, SomeClips()));
  }

  for (const auto& [name, bytes] : c.other_files) WriteWorkFile(name, bytes);
  if (c.port_dir != nullptr) {
    port_dir_ = root_ / c.port_dir;
    WriteWorkFile("../not-a-directory", Bytes{'x'});
  }
  const RunResult run = Run(c.args);

  EXPECT_EQ(run.status, ToInt(c.expected)) << Report(run);
  EXPECT_TRUE(Contains(run.err, c.message)) << "expected on stderr: " << c.message << "\n" << Report(run);
  // Never a false success, on either stream.
  for (const std::string_view success : {text::kDatabaseUpdated, text::kVoiceUpdated}) {
    EXPECT_FALSE(Contains(run.out + run.err, success)) << Report(run);
  }
  if (device != nullptr) {
    if (c.device_untouched) {
      EXPECT_EQ(device->OpenCount(), 0) << "a bad file is refused before any port is touched";
    }
    const auto upload = device->LastUpload();
    switch (c.image) {
      case FailureCase::Image::kNone:
        EXPECT_EQ(device->UploadCount(), 0) << "no image was sent";
        break;
      case FailureCase::Image::kWhole:
        ASSERT_TRUE(upload.has_value());
        EXPECT_TRUE(upload->complete);
        break;
      case FailureCase::Image::kPart:
        ASSERT_TRUE(upload.has_value());
        EXPECT_FALSE(upload->complete);
        break;
    }
    EXPECT_TRUE(SeesPortClosed(*device)) << "the port is left closed";
  }
}

const FailureCase kFailureCases[] = {
    {"no_device", nullptr, {"scan"}, ExitStatus::kNoDevice, std::string(text::kDeviceNotFound)},
    {"no_device_on_named_port", nullptr, {"--port", "3", "info"}, ExitStatus::kNoDevice,
     std::string(text::kPortMissing)},
    {"handshake_refused", [](DeviceConfig& d) { d.handshake_from_attempt.reset(); }, {"info"},
     ExitStatus::kNoHandshake, std::string(text::kNoUpdateMode)},
    {"handshake_refused_for_update", [](DeviceConfig& d) { d.handshake_from_attempt.reset(); },
     {"--port", "1", "voice"}, ExitStatus::kNoHandshake, std::string(text::kNoUpdateMode)},
    {"checksum_error", [](DeviceConfig& d) { d.checksum_verdict = ChecksumVerdict::kForceError; }, {"database"},
     ExitStatus::kChecksumError, std::string(text::kChecksumError), true, false, nullptr, {}, FailureCase::Image::kWhole},
    {"no_verdict",
     [](DeviceConfig& d) {
       d.checksum_verdict = ChecksumVerdict::kNone;
       d.done_after_upload = false;
     },
     {"voice"}, ExitStatus::kDeviceGone, UpdateStatusText(ImageKind::kVoiceData, UploadOutcome::kNoVerdict), true, false, nullptr, {}, FailureCase::Image::kWhole},
    {"device_hangs_up_mid_upload", [](DeviceConfig& d) { d.hang_up_after_image_bytes = 6000; }, {"database"},
     ExitStatus::kDeviceGone, std::string(text::kLinkLostDuringUpload), true, false, nullptr, {}, FailureCase::Image::kPart},
    {"missing_database", [](DeviceConfig&) {}, {"database"}, ExitStatus::kFile,
     std::string(text::kCameraDatabaseNotFound), /*write_files=*/false, /*device_untouched=*/true},
    {"missing_named_voice_file", [](DeviceConfig&) {}, {"voice", "nothere.bin"}, ExitStatus::kFile,
     std::string(text::kVoiceFileNotFound), /*write_files=*/true, /*device_untouched=*/true},
    // Files that cannot be what they claim: a database of 0 bytes, a voice file of no clips.
    {"empty_database", [](DeviceConfig&) {}, {"database", "empty.sr"}, ExitStatus::kFile,
     std::string(text::kCameraDatabaseEmpty), true, true, nullptr, {{"empty.sr", {}}}},
    {"voice_file_of_no_clips", [](DeviceConfig&) {}, {"voice", "noclips.bin"}, ExitStatus::kFile,
     std::string(text::kVoiceFormatError), true, false, nullptr, {{"noclips.bin", {kBuiltinPhraseVoiceType, 0x00}}}},
    // Too large or malformed: status 3 as for a missing file. A database is
    // refused before any port; a voice file once the device is identified, as
    // its type may need the device's pass phrase.
    {"database_too_large", [](DeviceConfig&) {}, {"database", "big.sr"}, ExitStatus::kFile,
     std::string(text::kCameraDatabaseOverLimit), true, true, nullptr,
     {{"big.sr", Bytes(kCameraDatabaseSizeLimit, 0x01)}}},
    {"voice_file_too_large", [](DeviceConfig&) {}, {"voice", "big.bin"}, ExitStatus::kFile,
     std::string(text::kVoiceOverLimit), true, false, nullptr,
     {{"big.bin", {kBuiltinPhraseVoiceType, 0x01, 0x00, 0x00, 0x20, 0x00}}}},
    {"voice_file_clip_cut_short", [](DeviceConfig&) {}, {"voice", "cut.bin"}, ExitStatus::kFile,
     std::string(text::kVoiceFormatError), true, false, nullptr,
     {{"cut.bin", {kBuiltinPhraseVoiceType, 0x01, 0x02, 0x00, 0x00, 0x00, 0x01}}}},
    {"voice_file_of_another_type", [](DeviceConfig&) {}, {"voice", "other.bin"}, ExitStatus::kFile,
     std::string(text::kVoiceTypeError), true, false, nullptr, {{"other.bin", {0x00, 0x00}}}},
    {"usage", nullptr, {"--port", "0", "scan"}, ExitStatus::kUsage, "--port needs a port number"},
    {"repeated_port", nullptr, {"--port", "1", "--port", "2", "database"}, ExitStatus::kUsage,
     "--port given more than once"},
    // --all: nothing found is said as a scan says it; a bad file is refused once, before any port.
    {"all_no_device", nullptr, {"--all", "info"}, ExitStatus::kNoDevice, std::string(text::kDeviceNotFound)},
    {"all_missing_database", [](DeviceConfig&) {}, {"--all", "database"}, ExitStatus::kFile,
     std::string(text::kCameraDatabaseNotFound), /*write_files=*/false, /*device_untouched=*/true},
    {"all_with_port", nullptr, {"--all", "--port", "1", "database"}, ExitStatus::kUsage,
     "--all and --port cannot be used together"},
    // A mistyped TOLVARIN_PORT_DIR hides every device: say so, beside the usual message.
    {"port_dir_missing_scan", [](DeviceConfig&) {}, {"scan"}, ExitStatus::kNoDevice,
     std::string(flash_text::kPortDirectoryMissing), true, true, "no-such-ports"},
    {"port_dir_missing_named_port", [](DeviceConfig&) {}, {"--port", "1", "info"}, ExitStatus::kNoDevice,
     std::string(flash_text::kPortDirectoryMissing), true, true, "no-such-ports"},
    {"port_dir_is_a_file", [](DeviceConfig&) {}, {"database"}, ExitStatus::kNoDevice,
     std::string(flash_text::kPortDirectoryNotADirectory), true, true, "not-a-directory"},
    // 20 of the record's 72 bytes: shown, but no values to key the database
    // with; nothing is uploaded (the readout waits out its 30 s for DoneReply).
    {"record_cut_short_database", [](DeviceConfig& d) { d.record_length = 20; }, {"database"},
     ExitStatus::kDeviceGone, std::string(text::kDeviceNotIdentified)},
    // Shifted by 15 bytes, so that DoneReply still starts a read: no identification.
    {"record_shifted_info", [](DeviceConfig& d) { d.before_record = Bytes(15, 0x20); }, {"info"},
     ExitStatus::kDeviceGone, std::string(flash_text::kReadoutOutOfStep)},
    {"record_split_scan", [](DeviceConfig& d) { d.record_split_at = 57; }, {"scan"}, ExitStatus::kDeviceGone,
     std::string(flash_text::kReadoutOutOfStep)},
    // The checksum error cut in two, or behind a stray byte, then DoneReply in
    // a read of its own: a checksum error all the same.
    {"checksum_error_split",
     [](DeviceConfig& d) {
       d.checksum_verdict = ChecksumVerdict::kForceError;
       d.verdict_split_at = 8;
     },
     {"database"}, ExitStatus::kChecksumError, std::string(text::kChecksumError), true, false, nullptr, {}, FailureCase::Image::kWhole},
    {"checksum_error_behind_stray_byte",
     [](DeviceConfig& d) {
       d.checksum_verdict = ChecksumVerdict::kForceError;
       d.before_verdict = {0x00};
     },
     {"voice"}, ExitStatus::kChecksumError, std::string(text::kChecksumError), true, false, nullptr, {}, FailureCase::Image::kWhole},
};
INSTANTIATE_TEST_SUITE_P(, FlashFailureTest, ::testing::ValuesIn(kFailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A voice file keyed with the device's pass phrase, and a readout that came
// in two pieces: the phrase is not known, nothing is uploaded, and the user is
// told to identify the device again.
TEST_F(FlashEndToEndTest, DeviceKeyedVoiceFileNeedsAReadoutInStep) {
  DeviceConfig config;
  config.record_split_at = 57;
  EmulatedDevice& device = StartDevice(1, config);
  WriteWorkFile(kVoiceFileName, VoiceFile(kDevicePhraseVoiceType, DevicePhraseOf(config), SomeClips()));

  const RunResult run = Run({"voice"});

  EXPECT_EQ(run.status, ToInt(ExitStatus::kDeviceGone)) << Report(run);
  EXPECT_TRUE(Contains(run.err, text::kVoiceDeviceNotIdentified)) << Report(run);
  EXPECT_TRUE(SeesPortClosed(device));
  EXPECT_EQ(device.UploadCount(), 0);
}

// A device that takes the image 2 KiB every 1.5 s never lets the writes go
// 2 s without progress; the pages' schedule ends the update all the same, as
// a lost link, well before the wire's time for the image had the device kept pace.
TEST_F(FlashEndToEndTest, TricklingDeviceEndsTheUpdateWithinItsBound) {
  EmulatedDevice& device = StartDevice(1, {.trickle_after_image_bytes = 0, .trickle_bytes = 2048});
  WriteWorkFile(kCameraDatabaseFileName, DatabaseFile(400003, kTextKeyingSelector));
  const auto start = std::chrono::steady_clock::now();
  const RunResult run = Run({"database"});
  const auto took = std::chrono::steady_clock::now() - start;

  EXPECT_EQ(run.status, ToInt(ExitStatus::kDeviceGone)) << Report(run);
  EXPECT_TRUE(Contains(run.err, text::kLinkLostDuringUpload)) << Report(run);
  EXPECT_LT(took, std::chrono::seconds(40));
  EXPECT_TRUE(SeesPortClosed(device));
  const auto upload = device.LastUpload();
  ASSERT_TRUE(upload.has_value());
  EXPECT_LT(upload->bytes.size(), 400003u);
}

// --- Ports that refuse to open ----------------------------------------------

// Permission denied and busy are two different messages, each saying what to
// do, whether the scan meets the port or the user names it.
TEST_F(FlashEndToEndTest, PermissionDeniedAndBusyPortsSayWhatToDo) {
  EmulatedDevice& device = StartDevice(1);
  struct Case {
    const char* name;
    bool permission;  // else busy
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"permission_named_port", true, {"--port", "1", "info"}},
      {"permission_scan", true, {"scan"}},
      {"busy_named_port", false, {"--port", "1", "info"}},
      {"busy_scan", false, {"database"}},
  };
  WriteWorkFile(kCameraDatabaseFileName, DatabaseFile(100, 0x00));
  std::string permission_message;
  std::string busy_message;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult run;
    if (c.permission) {
      // Tests run as root, whom no file mode keeps out: run as nobody instead.
      // As an ordinary user, take the permission away from the terminal.
      const bool as_root = ::geteuid() == 0;
      if (!as_root) ::chmod(device.SlavePath().c_str(), 0);
      run = Run(c.args, as_root ? Privileges::kDropped : Privileges::kAsTheTest);
      if (!as_root) ::chmod(device.SlavePath().c_str(), 0620);
      EXPECT_EQ(run.status, ToInt(ExitStatus::kPermissionDenied)) << Report(run);
      EXPECT_TRUE(Contains(run.err, "'dialout' group")) << Report(run);
      EXPECT_TRUE(Contains(run.err, "log in again")) << Report(run);
      permission_message = run.err;
    } else {
      // Another program holding the port, with the lock serial programs take.
      PortLockHolder holder(device.SlavePath(), {.where = PortLockHolder::Where::kThisProcess, .access = O_RDWR});
      ASSERT_TRUE(holder.locked());
      run = Run(c.args);
      holder.Release();
      EXPECT_EQ(run.status, ToInt(ExitStatus::kPortBusy)) << Report(run);
      EXPECT_TRUE(Contains(run.err, "another program")) << Report(run);
      EXPECT_TRUE(Contains(run.err, "modem manager")) << Report(run);
      busy_message = run.err;
    }
    EXPECT_TRUE(Contains(run.err, Port(1))) << "names the port: " << Report(run);
  }
  EXPECT_NE(permission_message, busy_message);
  EXPECT_EQ(device.UploadCount(), 0);
}

// --- --port, --trace, --json --------------------------------------------------

TEST_F(FlashEndToEndTest, NamedPortSkipsTheScan) {
  DeviceConfig first;
  first.serial_number = 111;
  DeviceConfig third;
  third.serial_number = 333;
  EmulatedDevice& port1 = StartDevice(1, first);
  EmulatedDevice& port3 = StartDevice(3, third);

  const RunResult scanned = Run({"info"});
  ASSERT_EQ(scanned.status, 0) << Report(scanned);
  EXPECT_TRUE(Contains(scanned.out, std::string(text::kSerialPrefix) + "111\n")) << "the scan stops at port 1";
  const int port1_opens = port1.OpenCount();

  const RunResult named = Run({"--port", "3", "--trace", "info"});
  ASSERT_EQ(named.status, 0) << Report(named);
  EXPECT_TRUE(Contains(named.out, std::string(text::kSerialPrefix) + "333\n")) << Report(named);
  EXPECT_EQ(port1.OpenCount(), port1_opens) << "port 1 is not even looked at";
  EXPECT_EQ(port3.OpenCount(), 1) << "one connection, no probe before it";
  // The trace: the port, every frame sent and every read, in hex.
  EXPECT_TRUE(Contains(named.err, "open  " + Port(3) + ": opened")) << named.err;
  EXPECT_FALSE(Contains(named.err, Port(1)));
  EXPECT_TRUE(Contains(named.err, "->   18  4b 27 54 20 55 6e 69 74 20 41 63 74 69 76 61 74 65 00"));
  EXPECT_TRUE(Contains(named.err, "<-   10  4b 54 20 47 50 53 2b 42 54 00"));
  EXPECT_TRUE(Contains(named.err, "->   11  4a 45 20 45 42 2d 48 7a 77 7a 00"));
  EXPECT_TRUE(Contains(named.err, "close " + Port(3)));
}

TEST_F(FlashEndToEndTest, JsonEventsParseAndTellTheStory) {
  StartDevice(5);
  WriteWorkFile(kCameraDatabaseFileName, DatabaseFile(64 * 50 + 3, kTextKeyingSelector));
  struct Case {
    const char* name;
    std::vector<std::string> args;
    ExitStatus expected;
    std::vector<std::string> events;  // in this order, others may come between
  };
  const Case cases[] = {
      {"update", {"--json", "database"}, ExitStatus::kSuccess, {"scan", "device", "progress", "verdict"}},
      {"missing_file", {"--json", "voice", "weird name\x01\xff.bin"}, ExitStatus::kFile, {"error", "verdict"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult run = Run(c.args);
    EXPECT_EQ(run.status, ToInt(c.expected)) << Report(run);

    std::vector<testing::JsonValue> events;
    for (const std::string& line : Lines(run.out)) {
      std::string error;
      const auto event = testing::JsonReader::Parse(line, &error);
      ASSERT_TRUE(event) << error << " in: " << line;
      ASSERT_TRUE(event->String("event")) << line;
      events.push_back(*event);
    }
    ASSERT_FALSE(events.empty());
    auto next = events.begin();
    for (const std::string& name : c.events) {
      next = std::find_if(next, events.end(), [&](const auto& e) { return *e.String("event") == name; });
      ASSERT_NE(next, events.end()) << "no '" << name << "' event in order:\n" << run.out;
    }
    const testing::JsonValue& verdict = events.back();
    EXPECT_EQ(verdict.String("event"), "verdict") << "the verdict comes last";
    EXPECT_EQ(verdict.Number("exit_status"), ToInt(c.expected));
    EXPECT_EQ(verdict.Bool("ok"), c.expected == ExitStatus::kSuccess);
  }
}

// Details of the successful --json run: the values a program following it needs.
TEST_F(FlashEndToEndTest, JsonCarriesDeviceValuesAndProgress) {
  DeviceConfig config;
  config.serial_number = 4294967295u;
  config.firmware_version = emulator::PackVersion(31, 6);
  StartDevice(6, config);
  const Bytes file = DatabaseFile(64 * 200, kTextKeyingSelector);
  WriteWorkFile(kCameraDatabaseFileName, file);

  const RunResult run = Run({"--json", "database"});
  ASSERT_EQ(run.status, 0) << Report(run);
  std::optional<testing::JsonValue> scan, device, last_progress;
  for (const std::string& line : Lines(run.out)) {
    const auto event = testing::JsonReader::Parse(line);
    ASSERT_TRUE(event) << line;
    const std::string name = *event->String("event");
    if (name == "scan") scan = event;
    if (name == "device" && !device) device = event;
    if (name == "progress") last_progress = event;
    // The rate is the wire's: never more than 115200 baud carries.
    if (name == "progress" && event->Number("bytes_per_second")) EXPECT_LE(*event->Number("bytes_per_second"), 11520.0);
  }
  ASSERT_TRUE(scan && device && last_progress) << run.out;
  EXPECT_EQ(scan->Bool("found"), true);
  EXPECT_EQ(scan->Number("port"), 6);
  EXPECT_EQ(device->String("firmware"), "31.6");
  EXPECT_EQ(device->Number("serial"), 4294967295.0);
  EXPECT_EQ(device->String("database"), "DB 2024.01");
  EXPECT_EQ(last_progress->Number("sent"), static_cast<double>(file.size()));
  EXPECT_EQ(last_progress->Number("total"), static_cast<double>(file.size()));
  EXPECT_EQ(last_progress->Number("percent"), 100);
}

// --- Every device at once (--all) ---------------------------------------------

// Three devices, each with its own serial number and text, one of which
// refuses the image: each receives the database keyed for its own values, the
// user reads which port said what, and the exit status is the worst outcome.
TEST_F(FlashEndToEndTest, AllUpdatesEachDeviceWithItsOwnKeyingAndExitsWithTheWorst) {
  struct Device {
    int port;
    std::uint32_t serial;
    const char* text;
    bool refuses;  // answers the upload with a checksum error
  };
  const Device devices[] = {
      {2, 0x80000002, "UNIT-TWO", false},
      {3, 0x00C0FFEE, "third unit, longer text", false},
      {5, 0x12345678, "FIVE", true},
  };
  std::map<int, DeviceConfig> configs;
  std::map<int, EmulatedDevice*> emulated;
  for (const Device& d : devices) {
    DeviceConfig config;
    config.serial_number = d.serial;
    config.device_text = emulator::FixedText<32>(d.text);
    if (d.refuses) config.checksum_verdict = ChecksumVerdict::kForceError;
    configs[d.port] = config;
    emulated[d.port] = &StartDevice(d.port, config);
  }
  struct Case {
    const char* name;
    std::uint8_t selector;
    bool json;
  };
  const Case cases[] = {
      {"serial keying, lines", kSerialKeyingSelector, false},
      {"text keying, json", kTextKeyingSelector, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = DatabaseFile(64 * 70 + 5, c.selector);
    WriteWorkFile(kCameraDatabaseFileName, file);
    std::vector<std::string> args{"--all", "database"};
    if (c.json) args.insert(args.begin(), "--json");

    const RunResult run = Run(args);

    EXPECT_EQ(run.status, ToInt(ExitStatus::kChecksumError)) << "the worst of the three: " << Report(run);
    for (const Device& d : devices) {
      SCOPED_TRACE(d.port);
      const auto upload = emulated[d.port]->LastUpload();
      ASSERT_TRUE(upload) << Report(run);
      EXPECT_TRUE(upload->complete);
      EXPECT_EQ(upload->bytes, KeyedForDevice(file, configs[d.port])) << "keyed with this device's own values";
      EXPECT_TRUE(SeesPortClosed(*emulated[d.port]));
    }
    EXPECT_TRUE(Contains(run.err, "port 5: " + std::string(text::kChecksumError))) << Report(run);

    if (!c.json) {
      // Every line says which device it is about; the summary closes the run.
      const std::vector<std::string> lines = Lines(run.out);
      for (const std::string& line : lines) EXPECT_TRUE(line.starts_with("port ")) << line;
      EXPECT_TRUE(Contains(run.out, "port 2: " + std::string(text::kDatabaseUpdated))) << Report(run);
      ASSERT_GE(lines.size(), 3u);
      EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
                (std::vector<std::string>{"port 2: ok (done)", "port 3: ok (done)",
                                          "port 5: failed, checksum-error (checksum error)"}))
          << Report(run);
      continue;
    }
    // Every event carries its port; each device has its verdict, and the
    // summary closes the run in port order.
    std::map<int, bool> verdicts;
    std::vector<int> summary;
    for (const std::string& line : Lines(run.out)) {
      const auto event = testing::JsonReader::Parse(line);
      ASSERT_TRUE(event) << line;
      const std::optional<double> port = event->Number("port");
      ASSERT_TRUE(port) << "no port: " << line;
      EXPECT_TRUE(configs.contains(static_cast<int>(*port))) << line;
      if (event->String("event") == "verdict") verdicts[static_cast<int>(*port)] = *event->Bool("ok");
      if (event->String("event") == "summary") {
        summary.push_back(static_cast<int>(*port));
        EXPECT_EQ(event->Number("exit_status"), *port == 5 ? ToInt(ExitStatus::kChecksumError) : 0) << line;
      }
    }
    EXPECT_EQ(verdicts, (std::map<int, bool>{{2, true}, {3, true}, {5, false}})) << run.out;
    EXPECT_EQ(summary, (std::vector<int>{2, 3, 5})) << run.out;
    EXPECT_TRUE(Lines(run.out).back().starts_with(R"({"event":"summary")")) << run.out;
  }
}

// Two names of one device (two links in the port directory) are one device:
// updated once, at the lower number, and not found busy with itself.
TEST_F(FlashEndToEndTest, AllTakesTwoNamesOfOneDeviceAsOne) {
  DeviceConfig config;
  config.serial_number = 0x00C0FFEE;
  EmulatedDevice& device = StartDevice(2, config);
  std::filesystem::create_symlink(std::filesystem::read_symlink(Port(2)), Port(4));
  const Bytes file = DatabaseFile(64 * 3 + 5, kSerialKeyingSelector);
  WriteWorkFile(kCameraDatabaseFileName, file);

  const RunResult run = Run({"--all", "database"});

  EXPECT_EQ(run.status, 0) << Report(run);
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_FALSE(lines.empty()) << Report(run);
  EXPECT_EQ(lines.back(), "port 2: ok (done)") << Report(run);
  EXPECT_FALSE(Contains(run.out + run.err, "port 4")) << Report(run);
  const auto upload = device.LastUpload();
  ASSERT_TRUE(upload) << Report(run);
  EXPECT_TRUE(upload->complete);
  EXPECT_EQ(upload->bytes, KeyedForDevice(file, config));
}

// Ctrl-C (or SIGTERM) during an --all update stops every device's upload: each
// is told to leave update mode, its port closed, and the run ends as stopped.
TEST_F(FlashEndToEndTest, AllStopsEveryUploadOnASignal) {
  struct Case {
    const char* name;
    int signal;
    ExitStatus status;
    std::string_view message;
    int ports[2];
  };
  const Case cases[] = {
      {"SIGINT", SIGINT, ExitStatus::kInterrupted, flash_text::kUploadStopped, {1, 4}},
      {"SIGTERM", SIGTERM, ExitStatus::kTerminated, flash_text::kUploadStoppedByTerminate, {2, 7}},
  };
  const Bytes file = DatabaseFile(96 * 1024, kTextKeyingSelector);
  WriteWorkFile(kCameraDatabaseFileName, file);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    devices_.clear();
    DeviceConfig config;
    config.baud_rate = 115200;  // about 11 KiB a second: the uploads last seconds
    std::map<int, EmulatedDevice*> devices;
    for (const int port : c.ports) {
      config.serial_number = 1000u + static_cast<std::uint32_t>(port);
      devices[port] = &StartDevice(port, config);
    }

    const pid_t pid = Spawn({"--all", "database"});
    // Stop once both are sending pages (their first progress lines).
    const auto both_sending = [&] {
      const std::string out = ReadText(root_ / "out.txt");
      return Contains(out, "port " + std::to_string(c.ports[0]) + ":   0%") &&
             Contains(out, "port " + std::to_string(c.ports[1]) + ":   0%");
    };
    emulator::testing::Eventually(both_sending, seconds(20), milliseconds(10));
    ASSERT_EQ(::kill(pid, c.signal), 0);
    const auto signalled = std::chrono::steady_clock::now();
    const RunResult run = Finish(pid);

    EXPECT_EQ(run.status, ToInt(c.status)) << Report(run);
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, seconds(3)) << "stops within a page, not at the end";
    for (const auto& [port, device] : devices) {
      SCOPED_TRACE(port);
      const std::string prefix = "port " + std::to_string(port) + ": ";
      EXPECT_TRUE(Contains(run.err, prefix + std::string(c.message))) << Report(run);
      EXPECT_TRUE(Contains(run.out, prefix + "failed, " + std::string(ToString(c.status)))) << Report(run);
      EXPECT_TRUE(SeesPortClosed(*device));
      const auto upload = device->LastUpload();
      ASSERT_TRUE(upload);
      EXPECT_FALSE(upload->complete);
      EXPECT_LT(upload->bytes.size(), file.size());
    }
  }
}

// --- Ctrl-C -------------------------------------------------------------------

TEST_F(FlashEndToEndTest, CtrlCStopsTheUploadAndClosesThePort) {
  DeviceConfig config;
  config.baud_rate = 115200;  // about 11 KiB a second: the upload lasts seconds
  EmulatedDevice& device = StartDevice(1, config);
  const Bytes file = DatabaseFile(96 * 1024, kTextKeyingSelector);
  WriteWorkFile(kCameraDatabaseFileName, file);

  const pid_t pid = Spawn({"database"});
  // Interrupt once the pages are going out (the first progress line).
  emulator::testing::Eventually([&] { return Contains(ReadText(root_ / "out.txt"), " bytes"); }, seconds(20),
                                milliseconds(10));
  ASSERT_EQ(::kill(pid, SIGINT), 0);
  const auto interrupted = std::chrono::steady_clock::now();
  const RunResult run = Finish(pid);

  EXPECT_EQ(run.status, ToInt(ExitStatus::kInterrupted)) << Report(run);
  EXPECT_LT(std::chrono::steady_clock::now() - interrupted, seconds(3)) << "stops within a page, not at the end";
  EXPECT_TRUE(Contains(run.err, flash_text::kUploadStopped)) << Report(run);
  EXPECT_FALSE(Contains(run.out, text::kDatabaseUpdated));
  // The device got part of the image; the port is closed.
  EXPECT_TRUE(SeesPortClosed(device));
  const auto upload = device.LastUpload();
  ASSERT_TRUE(upload) << "a cut-off upload is recorded too";
  EXPECT_FALSE(upload->complete);
  EXPECT_LT(upload->bytes.size(), file.size());
}

// --- Stopped from outside ------------------------------------------------------

// SIGTERM (`timeout`, a service manager) and SIGHUP (the SSH connection
// dropped) stop the upload like the first Ctrl-C: no page after it, the device
// told to leave update mode, the port closed, a warning, and a status of their own.
TEST_F(FlashEndToEndTest, SignalsFromOutsideStopTheUploadCleanly) {
  struct Case {
    const char* name;
    int signal;
    ExitStatus status;
    std::string_view message;
  };
  const Case cases[] = {
      {"SIGTERM", SIGTERM, ExitStatus::kTerminated, flash_text::kUploadStoppedByTerminate},
      {"SIGHUP", SIGHUP, ExitStatus::kHungUp, flash_text::kUploadStoppedByHangUp},
  };
  const Bytes file = DatabaseFile(96 * 1024, kTextKeyingSelector);
  WriteWorkFile(kCameraDatabaseFileName, file);
  int port = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceConfig config;
    config.baud_rate = 115200;  // about 11 KiB a second: the upload lasts seconds
    EmulatedDevice& device = StartDevice(++port, config);
    const pid_t pid = Spawn({"--port", std::to_string(port), "database"});
    emulator::testing::Eventually([&] { return Contains(ReadText(root_ / "out.txt"), " bytes"); }, seconds(20),
                                  milliseconds(10));
    ASSERT_EQ(::kill(pid, c.signal), 0);
    const auto signalled = std::chrono::steady_clock::now();
    const RunResult run = Finish(pid);

    EXPECT_EQ(run.status, ToInt(c.status)) << Report(run);
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, seconds(3)) << "stops within a page, not at the end";
    EXPECT_TRUE(Contains(run.err, c.message)) << Report(run);
    EXPECT_FALSE(Contains(run.out, text::kDatabaseUpdated)) << Report(run);
    EXPECT_TRUE(SeesPortClosed(device));
    const auto upload = device.LastUpload();
    ASSERT_TRUE(upload);
    EXPECT_FALSE(upload->complete);
    EXPECT_LT(upload->bytes.size(), file.size());
    // Told to leave update mode: a device that is taking in an image takes the
    // frame in as image bytes, right behind the last whole page.
    ASSERT_GE(upload->bytes.size(), kExitCommand.size());
    EXPECT_EQ((upload->bytes.size() - kExitCommand.size()) % kPageSize, 0u);
    EXPECT_TRUE(std::equal(kExitCommand.begin(), kExitCommand.end(),
                           upload->bytes.end() - static_cast<std::ptrdiff_t>(kExitCommand.size())));
  }
}

// `tolvarin-flash database | head -1`: the reader goes away after the first
// line; the update goes on to the device's verdict and its exit status.
TEST_F(FlashEndToEndTest, AReaderThatGoesAwayDoesNotStopTheUpdate) {
  DeviceConfig config;
  config.baud_rate = 115200;
  EmulatedDevice& device = StartDevice(1, config);
  const Bytes file = DatabaseFile(24 * 1024, kTextKeyingSelector);
  WriteWorkFile(kCameraDatabaseFileName, file);

  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  const pid_t pid = Spawn({"database"}, Privileges::kAsTheTest, pipe_fds[1]);
  ::close(pipe_fds[1]);
  // Like head -1: one line, then the reader is gone.
  std::string first;
  char byte = 0;
  while (first.find('\n') == std::string::npos && ::read(pipe_fds[0], &byte, 1) == 1) first.push_back(byte);
  ::close(pipe_fds[0]);
  const RunResult run = Finish(pid);

  EXPECT_FALSE(first.empty());
  EXPECT_EQ(run.status, ToInt(ExitStatus::kSuccess)) << Report(run);
  const auto upload = device.LastUpload();
  ASSERT_TRUE(upload) << Report(run);
  EXPECT_TRUE(upload->complete) << "the whole image, not one cut off by SIGPIPE";
  EXPECT_EQ(upload->bytes, KeyedForDevice(file, config));
  EXPECT_EQ(device.FrameCount(emulator::Frame::kExitCommand), 2);
  EXPECT_TRUE(SeesPortClosed(device));
}

// The database version and the device text come from the device: escape
// sequences in them are shown, not obeyed, on the terminal and in plain text.
TEST_F(FlashEndToEndTest, DeviceTextCannotDriveTheTerminal) {
  DeviceConfig config;
  config.database_version = emulator::FixedText<16>("\x1b]0;x\x07\x1b[8mDB\x7f");
  config.device_text = emulator::FixedText<32>("\x1b[2J\x1b[HUNIT");
  StartDevice(1, config);

  const RunResult run = Run({"info"});
  EXPECT_EQ(run.status, 0) << Report(run);
  for (const std::string* stream : {&run.out, &run.err}) {
    for (const char c : *stream) {
      const auto byte = static_cast<unsigned char>(c);
      EXPECT_TRUE(byte == '\n' || (byte >= 0x20 && byte != 0x7f)) << "control byte " << int(byte) << "\n" << Report(run);
    }
  }
  EXPECT_TRUE(Contains(run.out, R"(\x1b]0;x\x07\x1b[8mDB\x7f)")) << Report(run);

  const RunResult json = Run({"--json", "info"});
  EXPECT_EQ(json.status, 0) << Report(json);
  EXPECT_TRUE(Contains(json.out, R"("database":"\u001b]0;x\u0007\u001b[8mDB\u007f")")) << Report(json);
}

// The port's settings as some earlier program left them (slow and canonical),
// to see them put back.
termios LeavePortSlowAndCanonical(const EmulatedDevice& device) {
  termios before{};
  const int fd = ::open(device.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  EXPECT_GE(fd, 0);
  if (fd < 0) return before;
  EXPECT_EQ(::tcgetattr(fd, &before), 0);
  ::cfsetspeed(&before, B9600);
  before.c_lflag |= ICANON | ECHO;
  EXPECT_EQ(::tcsetattr(fd, TCSANOW, &before), 0);
  ::close(fd);
  return before;
}

void ExpectPortAsBefore(const EmulatedDevice& device, const termios& before) {
  termios after{};
  const int fd = ::open(device.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::tcgetattr(fd, &after), 0);
  int exclusive = -1;
  ASSERT_EQ(::ioctl(fd, TIOCGEXCL, &exclusive), 0);
  ::close(fd);
  EXPECT_EQ(::cfgetospeed(&after), B9600);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(exclusive, 0);
}

// A stop signal outside an upload ends the program at once; the port it had
// open is put back as it was found first (its line settings here; its modem
// lines likewise on a serial port). So does Ctrl-\ (SIGQUIT), which ends it
// as that signal does by default (status 131, a core dump where enabled).
TEST_F(FlashEndToEndTest, AnImmediateExitPutsThePortBackAsItWasFound) {
  struct Case {
    const char* name;
    int signal;
    int status;
    const char* says;
  };
  const Case cases[] = {
      {"SIGINT", SIGINT, ToInt(ExitStatus::kInterrupted), "Interrupted"},
      {"SIGTERM", SIGTERM, ToInt(ExitStatus::kTerminated), "Interrupted"},
      {"SIGHUP", SIGHUP, ToInt(ExitStatus::kHungUp), "Interrupted"},
      {"SIGQUIT", SIGQUIT, 131, ""},
  };
  // No core file from the SIGQUIT case.
  const rlimit no_core{0, 0};
  ASSERT_EQ(::setrlimit(RLIMIT_CORE, &no_core), 0);
  int port = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceConfig config;
    config.handshake_from_attempt.reset();  // six attempts, 100 ms each, in vain
    EmulatedDevice& device = StartDevice(++port, config);
    const termios before = LeavePortSlowAndCanonical(device);
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(SeesPortClosed(device));

    const pid_t pid = Spawn({"--port", std::to_string(port), "info"});
    emulator::testing::Eventually([&] { return device.FrameCount(emulator::Frame::kUpdateModeCode) > 0; },
                                  seconds(20), milliseconds(5));
    ASSERT_EQ(::kill(pid, c.signal), 0);
    const RunResult run = Finish(pid);
    EXPECT_EQ(run.status, c.status) << Report(run);
    EXPECT_TRUE(Contains(run.err, c.says)) << Report(run);

    ExpectPortAsBefore(device, before);
  }
}

// --- Signals at the end of an upload -----------------------------------------

// A device that gives no verdict: the update's last wait runs its 4 to 5 s.
DeviceConfig SilentAfterTheImage() {
  return {.checksum_verdict = ChecksumVerdict::kNone, .done_after_upload = false};
}

// Once the whole image is out, the first Ctrl-C only says so and lets the
// device's verdict come; a second one ends the program at once: status 130,
// the port put back as it was found, and with --json the verdict line the
// signal's handler writes.
TEST_F(FlashEndToEndTest, SecondCtrlCEndsAtOnceWithThePortPutBack) {
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json ? "--json" : "text");
    const int port = json ? 2 : 1;
    EmulatedDevice& device = StartDevice(port, SilentAfterTheImage());
    const termios before = LeavePortSlowAndCanonical(device);
    ASSERT_TRUE(SeesPortClosed(device));
    WriteWorkFile(kCameraDatabaseFileName, DatabaseFile(3000, kTextKeyingSelector));
    std::vector<std::string> args{"--port", std::to_string(port), "database"};
    if (json) args.insert(args.begin(), "--json");

    const pid_t pid = Spawn(args);
    ASSERT_TRUE(emulator::testing::Eventually(
        [&] { return device.UploadCount() == 1 && device.LastUpload()->complete; }, seconds(20), milliseconds(5)));
    ASSERT_EQ(::kill(pid, SIGINT), 0);
    ASSERT_TRUE(emulator::testing::Eventually(
        [&] { return Contains(ReadText(root_ / "err.txt"), flash_text::kAwaitingVerdict); }, seconds(5),
        milliseconds(5)));
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT), 0);
    ASSERT_EQ(info.si_pid, 0) << "the first Ctrl-C lets the verdict wait go on";
    ASSERT_EQ(::kill(pid, SIGINT), 0);
    const auto second = std::chrono::steady_clock::now();
    const RunResult run = Finish(pid);

    EXPECT_EQ(run.status, 130) << Report(run);
    EXPECT_LT(std::chrono::steady_clock::now() - second, milliseconds(1000)) << "at once, not at the wait's end";
    EXPECT_TRUE(Contains(run.err, "\nInterrupted.\n")) << Report(run);
    EXPECT_FALSE(Contains(run.out + run.err, text::kDatabaseUpdated)) << Report(run);
    ExpectPortAsBefore(device, before);
    if (json) {
      const std::vector<std::string> lines = Lines(run.out);
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.back(),
                R"({"event":"verdict","command":"database","ok":false,"exit_status":130,)"
                R"("status":"interrupted","outcome":"interrupted"})");
    }
  }
}

// A stop signal in the verdict wait does not cut the wait short: the update
// ends on what the device says (here nothing: no verdict, status 9). A second
// signal ends the program at once, with the signal's own status.
TEST_F(FlashEndToEndTest, SignalDuringTheVerdictWaitLetsTheWaitRunOut) {
  struct Case {
    const char* name;
    int signals;
    int status;
  };
  const Case cases[] = {
      {"one SIGTERM: the wait runs out", 1, 9},
      {"two SIGTERMs: at once", 2, 143},
  };
  int port = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EmulatedDevice& device = StartDevice(++port, SilentAfterTheImage());
    WriteWorkFile(kCameraDatabaseFileName, DatabaseFile(3000, kTextKeyingSelector));

    const pid_t pid = Spawn({"--port", std::to_string(port), "database"});
    ASSERT_TRUE(emulator::testing::Eventually(
        [&] { return device.UploadCount() == 1 && device.LastUpload()->complete; }, seconds(20), milliseconds(5)));
    const auto signalled = std::chrono::steady_clock::now();
    for (int i = 0; i < c.signals; ++i) {
      ASSERT_EQ(::kill(pid, SIGTERM), 0);
      ASSERT_TRUE(emulator::testing::Eventually(
          [&] { return Contains(ReadText(root_ / "err.txt"), flash_text::kAwaitingVerdict); }, seconds(5),
          milliseconds(5)));
    }
    const RunResult run = Finish(pid);
    const auto took = std::chrono::steady_clock::now() - signalled;

    EXPECT_EQ(run.status, c.status) << Report(run);
    EXPECT_FALSE(Contains(run.out + run.err, text::kDatabaseUpdated)) << Report(run);
    if (c.signals == 1) {
      EXPECT_GE(took, seconds(3)) << "the wait went on after the signal";
      EXPECT_TRUE(Contains(run.err, "Camera DataBase file update failed (no answer from device)")) << Report(run);
    } else {
      EXPECT_LT(took, seconds(1));
      EXPECT_TRUE(Contains(run.err, "\nInterrupted.\n")) << Report(run);
    }
    EXPECT_TRUE(SeesPortClosed(device));
  }
}

}  // namespace
}  // namespace tolvarin::cli
