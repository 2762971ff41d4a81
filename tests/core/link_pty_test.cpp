// The termios link on real pseudo-terminals: the bounds and buffer rules that
// the device protocol is built on, exclusivity and hang-up.
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "link/port_backend.h"
#include "link/serial_link.h"
#include "support/session_calls.h"

namespace tolvarin {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Modem lines for a pseudo-terminal, which has none: one port's DTR and RTS.
class FakeModemLines final : public ModemLineAccess {
 public:
  int lines = 0;
  bool Get(int /*fd*/, int& out) override {
    out = lines;
    return true;
  }
  void Raise(int /*fd*/, int bits) override { lines |= bits; }
  void Lower(int /*fd*/, int bits) override { lines &= ~bits; }
};

// A pseudo-terminal registered as port 1 of a temporary port directory. The
// test holds the master side, as the device would.
class PtyLinkTest : public ::testing::Test, public testing::SessionCalls {
 protected:
  DeviceSession& session() override { return session_; }

  void SetUp() override {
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
    SetModemLineAccessForTesting(nullptr);
    if (master_ >= 0) ::close(master_);
    std::filesystem::remove_all(dir_);
    ::unsetenv("TOLVARIN_PORT_DIR");
  }

  // Opens the port's terminal as another program would, without the link.
  int OpenTerminal() const {
    const int fd = ::open((dir_ / "com1").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    EXPECT_GE(fd, 0);
    return fd;
  }

  // Line settings a terminal program might leave on a port: slow, two stop
  // bits, hardware flow control, canonical input with echo. (A pseudo-
  // terminal keeps 8 bits without parity whatever it is told.)
  static termios Distinctive(termios tio) {
    ::cfsetspeed(&tio, B9600);
    tio.c_cflag |= CSTOPB | CRTSCTS | CREAD;
    tio.c_lflag |= ICANON | ECHO | ISIG;
    tio.c_iflag |= ICRNL | IXON;
    tio.c_oflag |= OPOST | ONLCR;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 3;
    return tio;
  }

  struct LineState {
    termios settings{};
    int exclusive = -1;
  };

  LineState ReadLineState() const {
    LineState state;
    const int fd = OpenTerminal();
    EXPECT_EQ(::tcgetattr(fd, &state.settings), 0);
    EXPECT_EQ(::ioctl(fd, TIOCGEXCL, &state.exclusive), 0);
    ::close(fd);
    return state;
  }

  static void ExpectSameSettings(const termios& got, const termios& want) {
    EXPECT_EQ(got.c_iflag, want.c_iflag);
    EXPECT_EQ(got.c_oflag, want.c_oflag);
    EXPECT_EQ(got.c_cflag, want.c_cflag);
    EXPECT_EQ(got.c_lflag, want.c_lflag);
    EXPECT_EQ(::cfgetospeed(&got), ::cfgetospeed(&want));
    EXPECT_EQ(got.c_cc[VMIN], want.c_cc[VMIN]);
    EXPECT_EQ(got.c_cc[VTIME], want.c_cc[VTIME]);
  }

  void DeviceSends(std::string_view bytes) {
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  std::filesystem::path dir_;
  int master_ = -1;
  DeviceSession session_;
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
    SerialLink holder_link;
    const bool opened = holder_link.OpenPortByNumber(1, kBaudRate);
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

// Whatever path the link takes through a port, the port ends as it was found:
// line settings and exclusive flag.
TEST_F(PtyLinkTest, EveryPathLeavesThePortAsItWas) {
  struct Case {
    const char* name;
    void (*run)(SerialLink& link);
  };
  static const Case kCases[] = {
      {"opened and closed", [](SerialLink& link) {
         ASSERT_TRUE(link.OpenPortByNumber(1, kBaudRate));
         link.ClosePort();
       }},
      {"probed while silent", [](SerialLink& link) {
         ASSERT_TRUE(link.OpenPortByNumber(1, kBaudRate));
         std::uint8_t greeting[23];
         EXPECT_EQ(link.ReadPort(greeting, 23), 0);
         link.ClosePort();
       }},
      {"written to and closed", [](SerialLink& link) {
         ASSERT_TRUE(link.OpenPortByNumber(1, kBaudRate));
         const std::uint8_t frame[4] = {'E', 'X', 'I', 'T'};
         link.WritePort(frame, 4);
         link.ClosePort();
       }},
      {"replaced by a second open", [](SerialLink& link) {
         ASSERT_TRUE(link.OpenPortByNumber(1, kBaudRate));
         ASSERT_TRUE(link.OpenPortByNumber(1, kBaudRate));
         link.ClosePort();
       }},
      {"line settings refused after the exclusive flag", [](SerialLink& link) {
         EXPECT_FALSE(link.OpenPortByNumber(1, 12345));
         EXPECT_EQ(link.LastOpenFailure(), OpenFailure::kNotConfigurable);
       }},
  };
  FakeModemLines modem;
  SetModemLineAccessForTesting(&modem);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    modem.lines = TIOCM_RTS | TIOCM_CTS;  // DTR down, RTS up, as another program left them
    const int fd = OpenTerminal();
    termios before{};
    ASSERT_EQ(::tcgetattr(fd, &before), 0);
    const termios distinctive = Distinctive(before);
    ASSERT_EQ(::tcsetattr(fd, TCSANOW, &distinctive), 0) << std::strerror(errno);
    ::close(fd);
    c.run(link());
    EXPECT_FALSE(IsPortOpen());
    const LineState after = ReadLineState();
    ExpectSameSettings(after.settings, distinctive);
    EXPECT_EQ(after.exclusive, 0);
    EXPECT_EQ(modem.lines, TIOCM_RTS | TIOCM_CTS);
  }
}

// A program that ends at once from a signal handler puts the open port back
// before it goes; the exit then closes the descriptor.
TEST_F(PtyLinkTest, AnExitFromASignalHandlerPutsThePortBack) {
  FakeModemLines modem;
  SetModemLineAccessForTesting(&modem);
  const int fd = OpenTerminal();
  termios before{};
  ASSERT_EQ(::tcgetattr(fd, &before), 0);
  const termios distinctive = Distinctive(before);
  ASSERT_EQ(::tcsetattr(fd, TCSANOW, &distinctive), 0);
  ::close(fd);

  ASSERT_TRUE(OpenPortByNumber(1, kBaudRate));
  EXPECT_EQ(modem.lines, TIOCM_DTR | TIOCM_RTS) << "raised while the port is open";
  RestorePortsForExit();
  const LineState after = ReadLineState();
  ExpectSameSettings(after.settings, distinctive);
  EXPECT_EQ(after.exclusive, 0);
  EXPECT_EQ(modem.lines, 0);
  ClosePort();  // as the exit would, while the fake lines still exist
}

// A terminal program that simply opened the port (no lock, no exclusive flag)
// keeps it as it is: not configured, its pending input not read.
TEST_F(PtyLinkTest, PortOpenInAPlainTerminalProgramIsLeftAlone) {
  int ready[2];
  int go[2];
  int report[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(report), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    ::close(master_);
    const int fd = ::open((dir_ / "com1").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios tio{};
    ::tcgetattr(fd, &tio);
    const termios distinctive = Distinctive(tio);
    ::tcsetattr(fd, TCSANOW, &distinctive);
    (void)!::write(ready[1], "x", 1);
    char flag;
    (void)!::read(go[0], &flag, 1);
    char input[64];
    const ssize_t got = ::read(fd, input, sizeof input);
    (void)!::write(report[1], input, got > 0 ? static_cast<std::size_t>(got) : 0);
    ::_exit(0);
  }
  char flag = 0;
  ASSERT_EQ(::read(ready[0], &flag, 1), 1);
  DeviceSends("pending\n");
  EXPECT_FALSE(OpenPortByNumber(1, kBaudRate));
  EXPECT_EQ(LastOpenFailure(), OpenFailure::kInUse);
  EXPECT_FALSE(IsPortOpen());

  const LineState state = ReadLineState();
  EXPECT_TRUE((state.settings.c_lflag & ICANON) != 0) << "still the program's settings";
  EXPECT_EQ(::cfgetospeed(&state.settings), B9600);
  EXPECT_EQ(state.exclusive, 0);

  ASSERT_EQ(::write(go[1], "x", 1), 1);
  char input[64];
  const ssize_t got = ::read(report[0], input, sizeof input);
  EXPECT_EQ(std::string(input, got > 0 ? static_cast<std::size_t>(got) : 0), "pending\n")
      << "the program's input is still there for it";
  ::waitpid(holder, nullptr, 0);
  for (const int fd : {ready[0], ready[1], go[0], go[1], report[0], report[1]}) ::close(fd);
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
  // A write to the gone device returns at once instead of retrying until the
  // stall limit.
  const std::uint8_t page[64] = {};
  const auto write_start = steady_clock::now();
  WritePort(page, 64);
  EXPECT_LT(steady_clock::now() - write_start, kReadTimeout);
  EXPECT_EQ(CurrentLinkFault(), LinkFault::kHungUp);
  EXPECT_TRUE(ClosePort());
}

}  // namespace
}  // namespace tolvarin
