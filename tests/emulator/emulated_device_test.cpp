// The emulated device on real pseudo-terminals, driven the way the updater
// drives a port: plain open, read and write on the port entry. Reads wait until
// their bytes arrived (generous limits, so a slow machine does not fail them);
// only "nothing arrives" checks wait out a short time.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <numeric>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "emulator/emulated_device.h"
#include "tests/support/bytes.h"
#include "tests/support/emulated_device_support.h"

// The test's environment is passed unchanged to the spawned emulator program.
extern char** environ;

namespace tolvarin::emulator {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using testing::B;
using testing::Bytes;
using ::tolvarin::testing::Pattern;
using ::tolvarin::testing::XorOf;

// Long enough never to fail on a loaded machine; reads return as soon as their
// bytes are there, so passing tests do not wait it out.
using testing::Eventually;
using testing::kArrival;
using testing::LogText;
// How long to listen before concluding that nothing comes.
constexpr milliseconds kQuiet{150};


const Bytes kBanner(kIdentBanner.begin(), kIdentBanner.end());

// Rounding up keeps a fraction of a millisecond from becoming 0, which would make poll return at
// once. A deadline already past gives 0, so poll only checks without waiting.
int RemainingMs(steady_clock::time_point deadline) {
  const auto left = std::chrono::ceil<milliseconds>(deadline - steady_clock::now()).count();
  return static_cast<int>(std::max<std::int64_t>(left, 0));
}

// The updater's end of the port: opened raw, reads bounded by a deadline.
class Port {
 public:
  explicit Port(const std::filesystem::path& path) {
    // O_NONBLOCK means read and write never hang, so every wait goes through poll with a deadline.
    // O_NOCTTY keeps the pseudo-terminal from becoming the test's controlling terminal. If the
    // open fails, fd_ stays at -1 and is_open() reports it.
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return;
    termios tio{};
    ::tcgetattr(fd_, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(fd_, TCSANOW, &tio);
  }
  ~Port() { Close(); }
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Close can be called twice. The destructor calls it again after an explicit Close.
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // Writes all of `bytes`; false if the port fails or stays full past `limit`.
  bool Write(const Bytes& bytes, milliseconds limit = kArrival) {
    const auto deadline = steady_clock::now() + limit;
    std::size_t done = 0;
    while (done < bytes.size()) {
      // A partial write moves `done` forward and the loop goes on with the remainder.
      const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno != EAGAIN) return false;
      pollfd p{fd_, POLLOUT, 0};
      // A poll timeout, or an error or hang-up on the port, ends the write with false, which is
      // how a vanished device shows up to the writer.
      if (::poll(&p, 1, RemainingMs(deadline)) <= 0 || (p.revents & (POLLERR | POLLHUP)) != 0) return false;
    }
    return true;
  }

  // Returns when `count` bytes arrived or at `limit`, with what arrived.
  Bytes Read(std::size_t count, milliseconds limit = kArrival) {
    const auto deadline = steady_clock::now() + limit;
    Bytes got;
    while (got.size() < count) {
      std::uint8_t buffer[4096];
      // A read never asks for more than is still missing, so bytes meant for the next Read are
      // left queued.
      const ssize_t n = ::read(fd_, buffer, std::min(sizeof buffer, count - got.size()));
      if (n > 0) {
        got.insert(got.end(), buffer, buffer + n);
        continue;
      }
      if (n == 0 || errno != EAGAIN) break;  // hung up
      pollfd p{fd_, POLLIN, 0};
      // On a timeout the bytes gathered so far are returned, which may be fewer than `count`.
      if (::poll(&p, 1, RemainingMs(deadline)) <= 0) break;
    }
    return got;
  }

  // Any byte that does arrive is consumed along with the check.
  bool NothingArrives() { return Read(1, kQuiet).empty(); }

 private:
  int fd_ = -1;
};

class EmulatedDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // A '/' in a parameterized test name would otherwise turn into a subdirectory.
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    std::replace(name.begin(), name.end(), '/', '_');
    dir_ = std::filesystem::temp_directory_path() / ("tolvarin-emu-" + std::to_string(::getpid()) + "-" + name);
    // The directory name includes the process id and the test name. Removing it first clears
    // anything left there by an earlier run, and the device or the test creates it as needed.
    std::filesystem::remove_all(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Port `port` appears in dir_ as the entry "com<port>", so the default of 1 gives "com1".
  std::unique_ptr<EmulatedDevice> StartDevice(DeviceConfig config = {}, int port = 1) {
    return EmulatedDevice::Start(dir_, port, std::move(config));
  }

  // Opens the port and takes the greeting: the state the updater is in after
  // its drain read.
  static void OpenAndGreet(Port& port) {
    ASSERT_TRUE(port.is_open());
    // Reading exactly the banner's length leaves any extra byte to show up in the next read.
    ASSERT_EQ(port.Read(kBanner.size()), kBanner);
  }

  static void Handshake(Port& port) {
    ASSERT_TRUE(port.Write(B(kUpdateModeCode)));
    ASSERT_EQ(port.Read(kHandshakeReply.size()), B(kHandshakeReply));
  }

  std::filesystem::path dir_;
};

// The updater closes the port and opens it again within some 100 us (the
// scan's probe, then the connection): each open is still a fresh connection.
TEST_F(EmulatedDeviceTest, GreetsEveryOpenEvenWhenReopenedAtOnce) {
  DeviceConfig config;
  // The handshake is answered only from the second attempt on, so a count carried over from one
  // connection to the next would show on the last open.
  config.handshake_from_attempt = 2;
  auto device = StartDevice(config);
  // "com1" is a symlink to the device's pseudo-terminal.
  EXPECT_EQ(std::filesystem::read_symlink(dir_ / "com1"), device->SlavePath());
  constexpr int kOpens = 20;
  for (int open = 1; open <= kOpens; ++open) {
    SCOPED_TRACE(open);
    Port port(dir_ / "com1");
    OpenAndGreet(port);
    if (open == kOpens) {
      // Attempts are counted per connection, not carried over.
      ASSERT_TRUE(port.Write(B(kUpdateModeCode)));
      // This is the first attempt of the 20th connection. It must stay unanswered even after 19
      // earlier opens.
      EXPECT_TRUE(port.NothingArrives());
      Handshake(port);
    }
  }
  // Every one of the 20 opens must have been counted as a connection, and the last close must be
  // seen.
  EXPECT_TRUE(Eventually([&] { return device->OpenCount() == kOpens && !device->PortOpen(); }))
      << LogText(*device);
}

TEST_F(EmulatedDeviceTest, GreetingVariants) {
  struct Case {
    const char* name;
    std::function<void(DeviceConfig&)> set;
    Bytes expected;
  };
  const Case cases[] = {
      {"stray byte first", [](DeviceConfig& c) { c.before_banner = {'x'}; }, [] {
         Bytes b{'x'};
         b.insert(b.end(), kBanner.begin(), kBanner.end());
         return b;
       }()},
      {"zero byte first", [](DeviceConfig& c) { c.before_banner = {0x00}; }, [] {
         Bytes b{0x00};
         b.insert(b.end(), kBanner.begin(), kBanner.end());
         return b;
       }()},
      {"no banner", [](DeviceConfig& c) { c.send_banner = false; }, {}},
      {"silent", [](DeviceConfig& c) { c.silent = true; }, {}},
  };
  auto device = StartDevice();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceConfig config;
    c.set(config);
    // The config is changed on the one running device. Each open that follows is greeted according
    // to it.
    device->SetConfig(config);
    Port port(dir_ / "com1");
    ASSERT_TRUE(port.is_open());
    // Asks for one byte more than expected, as the updater's 23-byte read does.
    const Bytes got = port.Read(c.expected.size() + 1, c.expected.empty() ? kQuiet : milliseconds(300));
    EXPECT_EQ(got, c.expected);
    port.Close();
    // The next case opens only once this close has been seen, so it starts a new connection under
    // the new config.
    ASSERT_TRUE(Eventually([&] { return !device->PortOpen(); }));
  }
}

TEST_F(EmulatedDeviceTest, ReadoutGivesRecordVersionAndDone) {
  DeviceConfig config;
  config.serial_number = 3735928559u;
  config.device_text = FixedText<32>("unit seven");
  config.firmware_version = PackVersion(10, 0);
  config.hardware_version = PackVersion(1, 2);
  config.database_version = FixedText<16>("0123456789abcdef");
  auto device = StartDevice(config);
  Port port(dir_ / "com1");
  OpenAndGreet(port);
  Handshake(port);
  ASSERT_TRUE(port.Write(B(kDeviceInfoCommand)));
  // The record is 72 bytes long.
  const Bytes record = port.Read(72);
  ASSERT_EQ(record.size(), 72u);
  // Byte 1 is PackVersion(10, 0) and byte 2 is PackVersion(1, 2).
  EXPECT_EQ(record[1], 0x50);
  EXPECT_EQ(record[2], 0x0A);
  // The serial's top byte is 0x80 or above. The cast keeps its shift by 24 from overflowing the
  // int it would otherwise be promoted to.
  EXPECT_EQ(record[4] | record[5] << 8 | record[6] << 16 | static_cast<std::uint32_t>(record[7]) << 24, 3735928559u);
  // The 10 text bytes are followed by a zero at byte 18.
  EXPECT_EQ(std::string(record.begin() + 8, record.begin() + 18), "unit seven");
  EXPECT_EQ(record[18], 0);
  EXPECT_EQ(port.Read(16), B(config.database_version));
  EXPECT_EQ(port.Read(15), B(kDoneReply));
  // After the 16-byte version and the 15-byte done, nothing more may arrive.
  EXPECT_TRUE(port.NothingArrives());
  EXPECT_EQ(device->FrameCount(Frame::kDeviceInfoCommand), 1);
}

TEST_F(EmulatedDeviceTest, HandshakeAnsweredFromAttemptK) {
  DeviceConfig config;
  config.handshake_from_attempt = 3;
  auto device = StartDevice(config);
  // Running two connections shows that each one again needs three attempts.
  for (int connection = 1; connection <= 2; ++connection) {
    SCOPED_TRACE(connection);
    Port port(dir_ / "com1");
    OpenAndGreet(port);
    for (int attempt = 1; attempt <= 2; ++attempt) {
      ASSERT_TRUE(port.Write(B(kUpdateModeCode)));
      EXPECT_TRUE(port.NothingArrives()) << "attempt " << attempt;
    }
    Handshake(port);
    // The count starts again with each connection.
    port.Close();
    ASSERT_TRUE(Eventually([&] { return !device->PortOpen(); }));
  }
}

TEST_F(EmulatedDeviceTest, UploadIsCollectedByteExact) {
  struct Case {
    const char* name;
    ImageKind kind;
    std::size_t size;
    int checksum_offset;
    ChecksumVerdict verdict;
    Bytes first_reply;
  };
  const Case cases[] = {
      {"database, last page short", ImageKind::kCameraDatabase, 200, 0, ChecksumVerdict::kComputed,
       B(kChecksumOkReply)},
      {"voice, wrong checksum", ImageKind::kVoiceData, 1000, 1, ChecksumVerdict::kComputed, B(kChecksumErrorReply)},
      {"forced error", ImageKind::kCameraDatabase, 64, 0, ChecksumVerdict::kForceError, B(kChecksumErrorReply)},
      // Far more than the terminal buffers: the device must keep reading.
      {"voice, 1 MiB", ImageKind::kVoiceData, 1 << 20, 0, ChecksumVerdict::kComputed, B(kChecksumOkReply)},
  };
  auto device = StartDevice();
  // The seed goes up for each case, so no image matches the one before and stale data cannot pass.
  unsigned seed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceConfig config;
    config.checksum_verdict = c.verdict;
    device->SetConfig(config);
    const Bytes image = Pattern(c.size, ++seed);
    const auto checksum = static_cast<std::uint8_t>(XorOf(image) + c.checksum_offset);
    Port port(dir_ / "com1");
    OpenAndGreet(port);
    Handshake(port);
    ASSERT_TRUE(port.Write(B(BuildUploadCommand(c.kind, static_cast<std::int32_t>(c.size), checksum))));
    // The image is written in 64-byte pages, as the updater does. 200 bytes gives three full pages
    // and one of 8 bytes.
    for (std::size_t at = 0; at < image.size(); at += 64) {
      const Bytes page(image.begin() + at, image.begin() + std::min(at + 64, image.size()));
      // Each page gets 2 seconds, so a device that stopped reading fails the case instead of
      // hanging it.
      ASSERT_TRUE(port.Write(page, milliseconds(2000))) << "writes stalled at byte " << at;
    }
    EXPECT_EQ(port.Read(15), c.first_reply);
    EXPECT_EQ(port.Read(15), B(kDoneReply));
    const auto upload = device->LastUpload();
    ASSERT_TRUE(upload);
    EXPECT_EQ(upload->kind, c.kind);
    EXPECT_EQ(upload->announced_checksum, checksum);
    EXPECT_TRUE(upload->complete);
    EXPECT_TRUE(upload->bytes == image);
    // The readout that follows an upload in the same connection.
    ASSERT_TRUE(port.Write(B(kDeviceInfoCommand)));
    // 103 = 72 + 16 + 15: the record, the version and done. A readout after an upload must still
    // be whole.
    EXPECT_EQ(port.Read(72 + 16 + 15).size(), 103u);
    ASSERT_TRUE(port.Write(B(kExitCommand)));
    port.Close();
    ASSERT_TRUE(Eventually([&] { return !device->PortOpen(); }));
  }
  // All four connections ended with an exit frame, and no byte in any of them went unparsed.
  EXPECT_EQ(device->UploadCount(), 4);
  EXPECT_EQ(device->FrameCount(Frame::kExitCommand), 4);
  EXPECT_EQ(device->StrayBytes(), 0);
}

TEST_F(EmulatedDeviceTest, DeviceThatVanishesIsAHangUp) {
  struct Case {
    const char* name;
    bool during_upload;  // else Unplug() while the port is open
  };
  for (const Case& c : {Case{"after 1000 image bytes", true}, Case{"unplugged", false}}) {
    SCOPED_TRACE(c.name);
    DeviceConfig config;
    // The unplugged case has the same fault armed, but sends no image, so only Unplug() ends the
    // connection.
    config.hang_up_after_image_bytes = 1000;
    auto device = StartDevice(config);
    Port port(dir_ / "com1");
    OpenAndGreet(port);
    Handshake(port);
    // Larger than the terminal buffers, so that writes reach the vanished device.
    const Bytes image = Pattern(64 * 1024);
    if (c.during_upload) {
      ASSERT_TRUE(port.Write(B(BuildUploadCommand(ImageKind::kVoiceData, 64 * 1024, XorOf(image)))));
      std::size_t at = 0;
      while (at < image.size() && port.Write(Bytes(image.begin() + at, image.begin() + at + 64))) at += 64;
      // The page loop runs until a write fails. Having written fewer pages than the whole image
      // proves the failure came from the device vanishing.
      EXPECT_LT(at, image.size()) << "writes fail once the device is gone";
    } else {
      device->Unplug();
    }
    EXPECT_TRUE(device->Unplugged());
    // A vanished device gives no bytes and a hang-up on the port.
    EXPECT_TRUE(port.Read(1).empty());
    pollfd p{port.fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 0), 1);
    EXPECT_NE(p.revents & POLLHUP, 0);
    // The port entry is gone, so the port cannot be opened again.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir_ / "com1")));
    EXPECT_FALSE(Port(dir_ / "com1").is_open());
    if (c.during_upload) {
      const auto upload = device->LastUpload();
      ASSERT_TRUE(upload);
      EXPECT_FALSE(upload->complete);
      // Exactly the 1000 bytes received before the hang-up are kept.
      EXPECT_TRUE(upload->bytes == Bytes(image.begin(), image.begin() + 1000));
    }
  }
}

TEST_F(EmulatedDeviceTest, DeviceThatStopsReadingStallsTheWriterUntilTheClose) {
  DeviceConfig config;
  config.stop_reading_after_image_bytes = 1000;
  auto device = StartDevice(config);
  Port port(dir_ / "com1");
  OpenAndGreet(port);
  Handshake(port);
  // The DeviceInfo replies are left unread: they must not reach the next open.
  ASSERT_TRUE(port.Write(B(kDeviceInfoCommand)));
  // Waiting until all 103 reply bytes sit unread in the port makes sure they are queued before the
  // upload starts.
  ASSERT_TRUE(Eventually([&] {
    int queued = 0;
    ::ioctl(port.fd(), FIONREAD, &queued);
    return queued == 72 + 16 + 15;
  }));
  const std::size_t size = 1 << 20;
  // Checksum 0 is fine here because no verdict is ever expected.
  ASSERT_TRUE(port.Write(B(BuildUploadCommand(ImageKind::kCameraDatabase, static_cast<std::int32_t>(size), 0))));
  const Bytes page = Pattern(64);
  std::size_t written = 0;
  while (written < size && port.Write(page, milliseconds(300))) written += 64;
  EXPECT_GE(written, 1000u);
  // Beyond the 1000 bytes the device read, the writer can get only as far as the terminal's
  // buffers take before it stalls.
  EXPECT_LT(written, 1000u + 128 * 1024) << "no more than the terminal buffers";
  ASSERT_TRUE(Eventually([&] { return device->LastUpload().has_value(); }));
  // The device kept only the 1000 bytes it read before it stopped reading, and the upload is
  // recorded as incomplete.
  EXPECT_EQ(device->LastUpload()->bytes.size(), 1000u);
  EXPECT_FALSE(device->LastUpload()->complete);

  port.Close();
  ASSERT_TRUE(Eventually([&] { return !device->PortOpen(); }));
  Port again(dir_ / "com1");
  ASSERT_TRUE(again.is_open());
  // Asking for one byte beyond the banner with a short wait shows that the old replies and the
  // unfinished upload did not carry over into the new connection.
  EXPECT_EQ(again.Read(kBanner.size() + 1, kQuiet), kBanner) << "a fresh start: greeting only";
  Handshake(again);
}

TEST_F(EmulatedDeviceTest, PacedDeviceTakesBytesInAtItsBaudRate) {
  DeviceConfig config;
  config.baud_rate = 19200;
  auto device = StartDevice(config);
  Port port(dir_ / "com1");
  OpenAndGreet(port);
  Handshake(port);
  const Bytes image = Pattern(2000);
  const auto start = steady_clock::now();
  // The 7-byte command and the 2000-byte image are 2007 bytes on a paced wire.
  ASSERT_TRUE(port.Write(B(BuildUploadCommand(ImageKind::kVoiceData, 2000, XorOf(image)))));
  ASSERT_TRUE(port.Write(image));
  EXPECT_EQ(port.Read(15, milliseconds(5000)), B(kChecksumOkReply));
  // Ten bits per byte, a start bit, 8 data bits and a stop bit, gives 2007 * 10 * 1000 / 19200 =
  // 1045 ms in integer arithmetic.
  const auto wire_time = milliseconds(2007 * 10 * 1000 / 19200);  // 1045 ms
  // The check allows 10 % below the wire time, so a fast clock does not fail it.
  EXPECT_GE(steady_clock::now() - start, wire_time * 9 / 10);
  EXPECT_TRUE(device->LastUpload()->bytes == image);
}

TEST_F(EmulatedDeviceTest, RepliesWaitTheirTime) {
  DeviceConfig config;
  config.reply_latency = milliseconds(60);
  config.voice_play_time = milliseconds(200);
  auto device = StartDevice(config);
  Port port(dir_ / "com1");
  OpenAndGreet(port);
  auto start = steady_clock::now();
  Handshake(port);
  // The 5 ms under the 60 ms latency leave room for timer jitter.
  EXPECT_GE(steady_clock::now() - start, milliseconds(55));
  start = steady_clock::now();
  ASSERT_TRUE(port.Write(B(kVoiceTestCommand)));
  EXPECT_EQ(port.Read(15), B(kDoneReply));
  // The voice test's done needs the latency plus the play time, 60 + 200 = 260 ms, and the check
  // gives it the same slack.
  EXPECT_GE(steady_clock::now() - start, milliseconds(250));

  config.reply_latency = milliseconds(0);
  config.done_after_voice_test = false;
  // This SetConfig happens while the connection is open, so it must take effect only at the next
  // open.
  device->SetConfig(config);
  ASSERT_TRUE(port.Write(B(kVoiceTestCommand)));
  EXPECT_EQ(port.Read(15, milliseconds(400)), B(kDoneReply)) << "the connection keeps the settings it began with";
  port.Close();
  ASSERT_TRUE(Eventually([&] { return !device->PortOpen(); }));
  Port next(dir_ / "com1");
  OpenAndGreet(next);
  Handshake(next);
  ASSERT_TRUE(next.Write(B(kVoiceTestCommand)));
  // In the new connection the voice test's done is withheld, so nothing arrives within 400 ms.
  EXPECT_TRUE(next.Read(15, milliseconds(400)).empty());
}

TEST_F(EmulatedDeviceTest, LastFrameBeforeTheCloseIsTakenIn) {
  // A slow wire, so that the close comes before the device has read the frame.
  DeviceConfig config;
  // At 1200 baud the exit frame is still on its way when the port is closed.
  config.baud_rate = 1200;
  auto device = StartDevice(config);
  Port port(dir_ / "com1");
  OpenAndGreet(port);
  Handshake(port);
  ASSERT_TRUE(port.Write(B(kExitCommand)));
  port.Close();
  ASSERT_TRUE(Eventually([&] { return !device->PortOpen(); }));
  EXPECT_EQ(device->FrameCount(Frame::kExitCommand), 1);
  const auto log = device->Log();
  // The log must show the exit frame handled, then the close after it, so the frame counted within
  // the connection it was sent in.
  const auto exit_line = std::find(log.begin(), log.end(), "ExitCommand: update mode left");
  ASSERT_NE(exit_line, log.end());
  EXPECT_NE(std::find(exit_line, log.end(), "close"), log.end());
}

TEST_F(EmulatedDeviceTest, SeveralDevicesInOneDirectory) {
  std::vector<std::unique_ptr<EmulatedDevice>> devices;
  // Port 256 checks numbers above one byte and names of more than one digit.
  const int ports[] = {3, 4, 9, 256};
  for (const int number : ports) {
    DeviceConfig config;
    // Each device's serial is its port number, so a record from the wrong device is caught.
    config.serial_number = static_cast<std::uint32_t>(number);
    devices.push_back(StartDevice(config, number));
  }
  for (const int number : ports) {
    SCOPED_TRACE(number);
    Port port(dir_ / ("com" + std::to_string(number)));
    OpenAndGreet(port);
    Handshake(port);
    ASSERT_TRUE(port.Write(B(kDeviceInfoCommand)));
    const Bytes record = port.Read(72);
    ASSERT_EQ(record.size(), 72u);
    // Bytes 4 and 5 are the low 16 bits of the serial, which is enough for 256.
    EXPECT_EQ(record[4] | record[5] << 8, number);
  }
  devices[1]->Stop();
  // Stopping the device on port 4 removes only its own entry.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir_ / "com4")));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "com3"));
  devices.clear();
  // Destroying the remaining devices removes their entries and leaves the directory empty.
  EXPECT_TRUE(std::filesystem::is_empty(dir_));
}

#ifdef TOLVARIN_EMULATOR_PROGRAM
// The emulator program playing port 7 of `ports`, with `options` added to its
// command line and its stderr in `log`; stopped with SIGTERM.
class Program {
 public:
  Program(const std::filesystem::path& ports, const std::vector<std::string>& options,
          const std::filesystem::path& log) {
    int out[2];
    // If the pipe fails, pid_ stays at -1, ready() is empty and Stop returns -1.
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdout goes into the pipe, where the ready line is read. Its stderr is written
    // to `log`, which is truncated first.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> args = {TOLVARIN_EMULATOR_PROGRAM, "--port-dir", ports.string(), "--port", "7"};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    // The argv pointers point into `args`, which outlives the spawn.
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // posix_spawn does not search PATH, so argv[0] must be the program's path.
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    char c = 0;
    pollfd p{out[0], POLLIN, 0};
    // Characters are read one at a time up to the newline, each with at most kArrival to arrive.
    // The newline is not stored.
    while (pid_ > 0 && ::poll(&p, 1, static_cast<int>(kArrival.count())) == 1 && ::read(out[0], &c, 1) == 1 &&
           c != '\n') {
      ready_ += c;
    }
    ::close(out[0]);
  }
  ~Program() { Stop(); }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // The line the program prints once its port can be opened.
  const std::string& ready() const { return ready_; }

  // Sends SIGTERM (unless the program has ended already) and waits; returns
  // the exit status, or -1 when the program did not exit normally.
  int Stop() {
    // After the first call pid_ is -1, so the destructor's call does nothing when Stop was already
    // called.
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    int status = 0;
    const bool waited = ::waitpid(pid_, &status, 0) == pid_;
    pid_ = -1;
    // A program killed by the signal gives -1. Only a normal exit gives its status, so 0 means it
    // handled SIGTERM and exited.
    return waited && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  std::string ready_;
};

// The program end to end: the ready line, the device on the port, an upload
// saved to a file, a clean exit on SIGTERM.
TEST_F(EmulatedDeviceTest, ProgramPlaysTheDeviceUntilTerminated) {
  // The directory must exist before the spawn, because the child's stderr is opened in it.
  std::filesystem::create_directories(dir_);
  const auto saved = dir_ / "image.bin";
  const auto log = dir_ / "stderr.txt";
  Program program(dir_ / "ports", {"--serial", "77", "--save-upload", saved.string()}, log);
  const auto port_path = dir_ / "ports" / "com7";
  // The ready line names the port entry and its symlink target.
  EXPECT_EQ(program.ready(),
            "ready " + port_path.string() + " -> " + std::filesystem::read_symlink(port_path).string());

  {
    Port port(port_path);
    OpenAndGreet(port);
    Handshake(port);
    const Bytes image = Pattern(100);
    ASSERT_TRUE(port.Write(B(BuildUploadCommand(ImageKind::kCameraDatabase, 100, XorOf(image)))));
    ASSERT_TRUE(port.Write(image));
    EXPECT_EQ(port.Read(15), B(kChecksumOkReply));
    EXPECT_EQ(port.Read(15), B(kDoneReply));
    std::ifstream file(saved, std::ios::binary);
    EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(file), {}), image);
  }

  EXPECT_EQ(program.Stop(), 0);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(port_path)));
  std::ifstream err(log);
  std::stringstream text;
  text << err.rdbuf();
  // The program logs each upload command with its size to stderr.
  EXPECT_NE(text.str().find("DatabaseUploadCommand size 100"), std::string::npos) << text.str();
}

// The options that make the device misbehave, as the program takes them: what
// arrives for the open, a handshake and a readout.
TEST_F(EmulatedDeviceTest, ProgramOptionsReplaceOrCutReplies) {
  const Bytes record = B(DeviceInfoRecord(DeviceConfig{}));
  const Bytes version_and_done = [] {
    Bytes b = B(DeviceConfig{}.database_version);
    b.insert(b.end(), kDoneReply.begin(), kDoneReply.end());
    return b;
  }();
  // Builds a readout from the first `record_bytes` bytes of the default record, then `noise`, then
  // the version and done.
  const auto readout = [&](std::size_t record_bytes, const Bytes& noise) {
    Bytes b(record.begin(), record.begin() + static_cast<std::ptrdiff_t>(record_bytes));
    b.insert(b.end(), noise.begin(), noise.end());
    b.insert(b.end(), version_and_done.begin(), version_and_done.end());
    return b;
  };
  struct Case {
    const char* name;
    std::vector<std::string> options;
    Bytes greeting;
    Bytes handshake;
    Bytes readout;
  };
  const Case cases[] = {
      {"another greeting", {"--banner", "Acme\\x21\\r\\n"}, B(std::string_view("Acme!\r\n")), B(kHandshakeReply),
       readout(72, {})},
      {"handshake reply cut short", {"--handshake-reply", "4b5420475053"}, kBanner, B(std::string_view("KT GPS")),
       readout(72, {})},
      {"short record with noise behind it", {"--record-length", "20", "--noise-after-record", "0d0a"}, kBanner,
       B(kHandshakeReply), readout(20, {0x0D, 0x0A})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty directory, so no entry or log from the previous program is
    // left behind.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    Program program(dir_ / "ports", c.options, dir_ / "stderr.txt");
    // Without the ready line the program never set up its port, and the checks that follow would
    // be meaningless.
    ASSERT_FALSE(program.ready().empty());
    Port port(dir_ / "ports" / "com7");
    ASSERT_TRUE(port.is_open());
    // Each answer is complete before the next command goes out, so a byte too
    // many would show in the next read, and the last one in the final look.
    EXPECT_EQ(port.Read(c.greeting.size()), c.greeting);
    ASSERT_TRUE(port.Write(B(kUpdateModeCode)));
    EXPECT_EQ(port.Read(c.handshake.size()), c.handshake);
    ASSERT_TRUE(port.Write(B(kDeviceInfoCommand)));
    EXPECT_EQ(port.Read(c.readout.size()), c.readout);
    EXPECT_TRUE(port.NothingArrives());
    port.Close();
    EXPECT_EQ(program.Stop(), 0);
  }
  // Values the program refuses: it tells so and ends at once, with status 2.
  const std::vector<std::string> refused[] = {
      {"--record-length", "73"}, {"--banner", "cut\\"}, {"--banner", "\\x4"}, {"--handshake-reply", "4b5"}};
  for (const auto& options : refused) {
    SCOPED_TRACE(options[0] + " " + options[1]);
    Program program(dir_ / "ports", options, dir_ / "stderr.txt");
    // A refusing program exits before printing the ready line. Stop then collects its exit status
    // of 2.
    EXPECT_TRUE(program.ready().empty());
    EXPECT_EQ(program.Stop(), 2);
  }
}
#endif

}  // namespace
}  // namespace tolvarin::emulator
