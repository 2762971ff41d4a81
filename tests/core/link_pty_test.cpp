// The termios link on real pseudo-terminals: the bounds and buffer rules that
// the device protocol is built on, exclusivity and hang-up.
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "link/serial_link.h"

namespace tolvarin {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// A pseudo-terminal registered as port 1 of a temporary port directory. The
// test holds the master side, as the device would.
class PtyLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSerialLinkForTesting();
    dir_ = std::filesystem::temp_directory_path() / ("tolvarin-pty-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    int slave = -1;
    char name[128];
    ASSERT_EQ(::openpty(&master_, &slave, name, nullptr, nullptr), 0);
    termios tio{};
    ::tcgetattr(slave, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(slave, TCSANOW, &tio);
    ::close(slave);
    std::filesystem::remove(dir_ / "com1");
    std::filesystem::create_symlink(name, dir_ / "com1");
    ::setenv("TOLVARIN_PORT_DIR", dir_.c_str(), 1);
  }

  void TearDown() override {
    ClosePort();
    if (master_ >= 0) ::close(master_);
    std::filesystem::remove_all(dir_);
    ::unsetenv("TOLVARIN_PORT_DIR");
  }

  void DeviceSends(std::string_view bytes) {
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  std::filesystem::path dir_;
  int master_ = -1;
};

TEST_F(PtyLinkTest, ReadWithNothingArrivingReturnsZeroAfterAboutTheTimeout) {
  ASSERT_TRUE(OpenPortByNumber(1, kBaudRate));
  std::uint8_t buffer[10];
  std::fill(std::begin(buffer), std::end(buffer), 0x5A);
  const auto start = steady_clock::now();
  EXPECT_EQ(ReadPort(buffer, 10), 0);
  const auto took = steady_clock::now() - start;
  EXPECT_GE(took, kReadTimeout);
  EXPECT_LT(took, milliseconds(1000)) << "bounded; the precise figure is a benchmark's business";
  for (const std::uint8_t byte : buffer) EXPECT_EQ(byte, 0x5A);
  EXPECT_EQ(CurrentLinkFault(), LinkFault::kNone);
}

TEST_F(PtyLinkTest, ShortReadKeepsTheRestOfTheBuffer) {
  ASSERT_TRUE(OpenPortByNumber(1, kBaudRate));
  DeviceSends(std::string(20, 'r'));
  std::uint8_t buffer[72];
  std::fill(std::begin(buffer), std::end(buffer), 0x11);
  EXPECT_EQ(ReadPort(buffer, 72), 20);
  EXPECT_EQ(buffer[19], 'r');
  for (int i = 20; i < 72; ++i) EXPECT_EQ(buffer[i], 0x11) << i;
}

TEST_F(PtyLinkTest, ReadIsSatisfiedByChunksAndReturnsWhenComplete) {
  ASSERT_TRUE(OpenPortByNumber(1, kBaudRate));
  std::thread device([this] {
    DeviceSends("KT Upd");
    std::this_thread::sleep_for(milliseconds(20));
    DeviceSends(std::string("ate Over\0extra", 14));
  });
  std::uint8_t buffer[15];
  const auto start = steady_clock::now();
  EXPECT_EQ(ReadPort(buffer, 15), 15);
  EXPECT_LT(steady_clock::now() - start, kReadTimeout) << "a complete read does not wait out the timeout";
  device.join();
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 15), std::string("KT Update Over\0", 15));
  EXPECT_EQ(ReadPort(buffer, 15), 5) << "the rest stays for the next read";
}

TEST_F(PtyLinkTest, GreetingSentBeforeTheOpenIsNotPurged) {
  ASSERT_TRUE(OpenPortByNumber(1, kBaudRate));
  DeviceSends("hello");
  ClosePort();
  ASSERT_TRUE(OpenPortByNumber(1, kBaudRate));
  DeviceSends("greeting");
  std::uint8_t buffer[23];
  const std::int32_t count = ReadPort(buffer, 23);
  ASSERT_GE(count, 8);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer) + count - 8, 8), "greeting");
}

TEST_F(PtyLinkTest, WritesReachTheDevice) {
  ASSERT_TRUE(OpenPortByNumber(1, kBaudRate));
  const std::string frame("JE EB-Hzwz\0", 11);
  WritePort(reinterpret_cast<const std::uint8_t*>(frame.data()), 11);
  char got[11];
  ASSERT_EQ(::read(master_, got, 11), 11);
  EXPECT_EQ(std::string(got, 11), frame);
}

// Another process holding the port keeps us out, and we learn that it is in use.
TEST_F(PtyLinkTest, PortHeldByAnotherProcessIsInUse) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    ResetSerialLinkForTesting();
    const bool opened = OpenPortByNumber(1, kBaudRate);
    const char flag = opened ? '1' : '0';
    (void)!::write(ready[1], &flag, 1);
    ::pause();
    ::_exit(0);
  }
  char flag = 0;
  ASSERT_EQ(::read(ready[0], &flag, 1), 1);
  ASSERT_EQ(flag, '1');
  EXPECT_FALSE(OpenPortByNumber(1, kBaudRate));
  EXPECT_EQ(LastOpenFailure(), OpenFailure::kInUse);
  EXPECT_FALSE(IsPortOpen());
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  EXPECT_TRUE(OpenPortByNumber(1, kBaudRate)) << "free again once the holder is gone";
  ::close(ready[0]);
  ::close(ready[1]);
}

TEST_F(PtyLinkTest, MissingPortAndNotASerialPortAreTold) {
  EXPECT_FALSE(OpenPortByNumber(2, kBaudRate));
  EXPECT_EQ(LastOpenFailure(), OpenFailure::kNoSuchPort);
  const auto file = dir_ / "com3";
  { std::FILE* f = std::fopen(file.c_str(), "w"); std::fclose(f); }
  EXPECT_FALSE(OpenPortByNumber(3, kBaudRate));
  EXPECT_EQ(LastOpenFailure(), OpenFailure::kNotConfigurable);
  EXPECT_FALSE(IsPortOpen());
}

TEST_F(PtyLinkTest, DeviceGoneIsAHangUpNotATimeout) {
  ASSERT_TRUE(OpenPortByNumber(1, kBaudRate));
  ::close(master_);
  master_ = -1;
  std::uint8_t buffer[15];
  const auto start = steady_clock::now();
  EXPECT_EQ(ReadPort(buffer, 15), 0);
  EXPECT_EQ(CurrentLinkFault(), LinkFault::kHungUp);
  EXPECT_LT(steady_clock::now() - start, kReadTimeout);
  const std::uint8_t page[64] = {};
  WritePort(page, 64);  // returns at once instead of looping
  EXPECT_TRUE(ClosePort());
}

}  // namespace
}  // namespace tolvarin
