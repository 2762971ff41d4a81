// The termios link on real pseudo-terminals: the bounds and buffer rules that
// the device protocol is built on, exclusivity and hang-up.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "link/port_backend.h"
#include "link/serial_posix.h"
#include "link/serial_link.h"
#include "support/polling.h"
#include "support/port_holders.h"
#include "support/session_calls.h"

namespace tolvarin {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Modem lines for a pseudo-terminal, which has none: one port's DTR and RTS.
class FakeModemLines final : public ModemLineAccess {
 public:
  int lines = 0;
  int changes = 0;  // raises and lowers, even of lines already so
  bool Get(int /*fd*/, int& out) override {
    out = lines;
    return true;
  }
  void Raise(int /*fd*/, int bits) override {
    lines |= bits;
    ++changes;
  }
  void Lower(int /*fd*/, int bits) override {
    lines &= ~bits;
    ++changes;
  }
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
    slave_path_ = name;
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
    CancelExitForTesting();
    SetOpenStepObserverForTesting(nullptr);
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

  // What the far end `fd` has received: all that arrives until nothing more
  // has come for 50 ms.
  static std::string Arrived(int fd) {
    std::string bytes;
    pollfd pfd{fd, POLLIN, 0};
    while (::poll(&pfd, 1, 50) > 0 && (pfd.revents & POLLIN) != 0) {
      char chunk[256];
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n <= 0) break;
      bytes.append(chunk, static_cast<std::size_t>(n));
    }
    return bytes;
  }

  void DeviceSends(std::string_view bytes) {
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  std::filesystem::path dir_;
  int master_ = -1;
  std::string slave_path_;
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

// A reply that comes in two pieces fills one read, which returns as soon as it
// is complete. The second piece goes out only once the read has provably taken
// the first out of the terminal's input queue. A descriptor of the test's own
// on the terminal sees that queue; it is opened before the link makes the port
// exclusive, and does not keep the link out, since this process holds the
// master side (the far end of the line). The first piece is seen queued before
// the read begins: the device's bytes land in the queue a moment after its
// write returns, and an empty queue seen before they land would prove nothing.
TEST_F(PtyLinkTest, ReadIsSatisfiedByChunksAndReturnsWhenComplete) {
  constexpr milliseconds kLimit{5000};
  struct Probe {
    int fd;
    ~Probe() {
      if (fd >= 0) ::close(fd);
    }
    int Queued() const {
      int count = -1;
      return ::ioctl(fd, TIOCINQ, &count) == 0 ? count : -1;
    }
  } const queue{OpenTerminal()};
  ASSERT_GE(queue.fd, 0);
  ASSERT_TRUE(OpenPortByNumber(1, kBaudRate));
  DeviceSends("KT Upd");
  ASSERT_TRUE(testing::Eventually([&] { return queue.Queued() == 6; }, kLimit))
      << "the first piece never reached the terminal's input queue (" << queue.Queued() << " bytes there)";
  std::thread device([&] {
    if (!testing::Eventually([&] { return queue.Queued() == 0; }, kLimit)) {
      ADD_FAILURE() << "the read never took the first piece (" << queue.Queued() << " bytes still queued)";
      return;
    }
    DeviceSends(std::string("ate Over\0extra", 14));
  });
  std::uint8_t buffer[15]{};
  const auto start = steady_clock::now();
  const std::int32_t count = ReadPort(buffer, 15);
  // A read that waited out its bound despite being complete takes at least
  // kReadTimeout; a complete read ends as the second piece lands, which it
  // must within kReadTimeout to be complete at all.
  const auto took = steady_clock::now() - start;
  device.join();
  EXPECT_EQ(count, 15);
  EXPECT_LT(took, kReadTimeout) << "a complete read does not wait out the timeout";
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

  // From then on the program is ending: nothing more goes out, and the close
  // leaves the port to the exit as it was put back.
  const std::uint8_t frame[4] = {'E', 'X', 'I', 'T'};
  WritePort(frame, 4);
  ClosePort();
  EXPECT_EQ(Arrived(master_), "") << "nothing written after the restore";
  ExpectSameSettings(ReadLineState().settings, distinctive);
  EXPECT_EQ(modem.lines, 0);
  CancelExitForTesting();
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

// Calls `act` after one step of every open, then forgets it.
class StepObserver final : public OpenStepObserver {
 public:
  StepObserver(OpenStep step, std::function<void()> act) : step_(step), act_(std::move(act)) {
    SetOpenStepObserverForTesting(this);
  }
  ~StepObserver() override { SetOpenStepObserverForTesting(nullptr); }
  void After(OpenStep step) override {
    if (step != step_ || !act_) return;
    auto act = std::move(act_);
    act_ = nullptr;
    act();
  }

 private:
  OpenStep step_;
  std::function<void()> act_;
};

// A second pseudo-terminal, with a terminal program's settings, that the test
// watches from its master side.
struct OtherTerminal {
  int master = -1;
  std::string path;
  termios settings{};

  OtherTerminal() {
    int slave = -1;
    char name[128];
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) return;
    path = name;
    termios tio{};
    ::tcgetattr(slave, &tio);
    ::cfsetspeed(&tio, B9600);
    tio.c_lflag |= ICANON | ECHO;
    ::tcsetattr(slave, TCSANOW, &tio);
    ::tcgetattr(slave, &settings);
    ::close(slave);
  }
  ~OtherTerminal() {
    if (master >= 0) ::close(master);
  }
};

// The port's name is re-pointed, between the look for other users and the
// open, at a device a terminal program has open. The open takes the device it
// checked, resolved once, and the other device is not touched.
TEST_F(PtyLinkTest, ANameRePointedAfterTheCheckDoesNotLeadTheOpenElsewhere) {
  OtherTerminal held;
  ASSERT_FALSE(held.path.empty());
  const testing::TerminalProgram program(held.path);
  ASSERT_TRUE(program.started());
  {
    StepObserver re_point(OpenStep::kChecked, [&] {
      std::filesystem::remove(dir_ / "com1");
      std::filesystem::create_symlink(held.path, dir_ / "com1");
    });
    ASSERT_TRUE(OpenPortByNumber(1, kBaudRate)) << "the device checked, which is free";
  }
  const std::uint8_t frame[4] = {'E', 'X', 'I', 'T'};
  WritePort(frame, 4);
  EXPECT_EQ(Arrived(master_), "EXIT");
  EXPECT_EQ(Arrived(held.master), "") << "nothing written to the held device";
  termios now{};
  const int fd = ::open(held.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::tcgetattr(fd, &now), 0);
  int exclusive = -1;
  EXPECT_EQ(::ioctl(fd, TIOCGEXCL, &exclusive), 0);
  ::close(fd);
  ExpectSameSettings(now, held.settings);
  EXPECT_EQ(exclusive, 0);
}

// What the resolved name leads to is itself replaced between the check and
// the open (a device unplugged and another in its place): what was opened is
// not the device checked, and is closed unchanged. Shown with the port as a
// bind mount of the free terminal, covered by one of the held terminal, in a
// mount namespace of the test's own (a pseudo-terminal does not open through
// a device node made elsewhere); where the test may not mount, it is skipped.
TEST_F(PtyLinkTest, TheOpenedDeviceMustBeTheOneChecked) {
  OtherTerminal held;
  ASSERT_FALSE(held.path.empty());
  const std::string port = (dir_ / "com1").string();
  std::filesystem::remove(port);
  std::ofstream(port).put('\0');
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount(slave_path_.c_str(), port.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "no bind mounts here: " << std::strerror(errno);
  }
  struct Unmounter {
    const std::string& at;
    ~Unmounter() {
      while (::umount2(at.c_str(), MNT_DETACH) == 0) {
      }
    }
  } unmounter{port};
  const testing::TerminalProgram program(held.path);
  ASSERT_TRUE(program.started());
  FakeModemLines modem;
  modem.lines = TIOCM_RTS;
  SetModemLineAccessForTesting(&modem);
  {
    StepObserver replace(OpenStep::kChecked, [&] {
      ASSERT_EQ(::mount(held.path.c_str(), port.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
    });
    EXPECT_FALSE(OpenPortByNumber(1, kBaudRate));
  }
  EXPECT_EQ(LastOpenFailure(), OpenFailure::kNoSuchPort);
  EXPECT_FALSE(IsPortOpen());
  EXPECT_EQ(modem.lines, TIOCM_RTS);
  EXPECT_EQ(modem.changes, 0);
  termios now{};
  const int fd = ::open(held.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::tcgetattr(fd, &now), 0);
  int exclusive = -1;
  EXPECT_EQ(::ioctl(fd, TIOCGEXCL, &exclusive), 0);
  ::close(fd);
  ExpectSameSettings(now, held.settings);
  EXPECT_EQ(exclusive, 0);
  EXPECT_EQ(Arrived(held.master), "");
}

// A terminal program that opens the port while the link is opening it (after
// the first look, before the link holds the exclusive flag) is seen by the
// second look: the port is closed as the program has it, exclusive flag
// included.
TEST_F(PtyLinkTest, AProgramThatOpensThePortDuringTheOpenKeepsItAsItIs) {
  FakeModemLines modem;
  SetModemLineAccessForTesting(&modem);
  const int fd = OpenTerminal();
  termios before{};
  ASSERT_EQ(::tcgetattr(fd, &before), 0);
  const termios distinctive = Distinctive(before);
  ASSERT_EQ(::tcsetattr(fd, TCSANOW, &distinctive), 0);
  ::close(fd);
  for (const OpenStep step : {OpenStep::kChecked, OpenStep::kOpened}) {
    SCOPED_TRACE(static_cast<int>(step));
    modem.lines = TIOCM_DTR;
    modem.changes = 0;
    std::optional<testing::TerminalProgram> program;
    {
      StepObserver start(step, [&] { program.emplace(slave_path_); });
      EXPECT_FALSE(OpenPortByNumber(1, kBaudRate));
    }
    ASSERT_TRUE(program && program->started());
    EXPECT_EQ(LastOpenFailure(), OpenFailure::kInUse);
    EXPECT_FALSE(IsPortOpen());
    const LineState state = ReadLineState();
    ExpectSameSettings(state.settings, distinctive);
    EXPECT_EQ(state.exclusive, 0);
    EXPECT_EQ(modem.lines, TIOCM_DTR);
    EXPECT_EQ(modem.changes, 0) << "the lines not even set to what they were";
    EXPECT_EQ(Arrived(master_), "");
  }
}

// A signal may end the program at any step of an open: the restore then puts
// back whatever the open had changed, and the open changes nothing after it.
TEST_F(PtyLinkTest, TheRestoreAtAnyStepOfAnOpenPutsThePortBack) {
  FakeModemLines modem;
  SetModemLineAccessForTesting(&modem);
  // Our own look at the line throughout; this process is the far end of it,
  // so the link does not count it as another user.
  const int probe = OpenTerminal();
  termios before{};
  ASSERT_EQ(::tcgetattr(probe, &before), 0);
  const termios distinctive = Distinctive(before);
  ASSERT_EQ(::tcsetattr(probe, TCSANOW, &distinctive), 0);
  const auto expect_as_found = [&](const char* when) {
    SCOPED_TRACE(when);
    termios now{};
    ASSERT_EQ(::tcgetattr(probe, &now), 0);
    ExpectSameSettings(now, distinctive);
    int exclusive = -1;
    EXPECT_EQ(::ioctl(probe, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
    EXPECT_EQ(modem.lines, TIOCM_RTS | TIOCM_CTS);
  };
  for (const OpenStep step : {OpenStep::kChecked, OpenStep::kOpened, OpenStep::kPublished, OpenStep::kExclusive,
                              OpenStep::kConfigured, OpenStep::kCheckedAgain, OpenStep::kLinesRaised}) {
    SCOPED_TRACE(static_cast<int>(step));
    modem.lines = TIOCM_RTS | TIOCM_CTS;
    SerialLink link;
    {
      StepObserver restore(step, [&] {
        RestorePortsForExit();
        expect_as_found("at the restore");
      });
      link.OpenPortByNumber(1, kBaudRate);
    }
    const std::uint8_t frame[4] = {'E', 'X', 'I', 'T'};
    link.WritePort(frame, 4);
    link.ClosePort();
    expect_as_found("after the open went on");
    EXPECT_EQ(Arrived(master_), "");
    CancelExitForTesting();
  }
  ::close(probe);
}

// Modem lines whose raise, on one thread, waits until the test lets it go.
class HeldModemLines final : public ModemLineAccess {
 public:
  std::atomic<int> lines{0};
  std::atomic<std::thread::id> held_thread{};
  std::atomic<bool> raising{false};
  std::atomic<bool> release{false};

  bool Get(int /*fd*/, int& out) override {
    out = lines.load();
    return true;
  }
  void Raise(int /*fd*/, int bits) override {
    if (std::this_thread::get_id() == held_thread.load()) {
      raising.store(true);
      while (!release.load()) std::this_thread::yield();
    }
    lines.fetch_or(bits);
  }
  void Lower(int /*fd*/, int bits) override { lines.fetch_and(~bits); }
};

// --all: one thread is changing its port when another thread's signal handler
// restores the ports: raising DTR and RTS at the end of its open, or putting
// them back as it closes. The restore waits for that change, then puts the
// port back, and the thread changes nothing after it.
TEST_F(PtyLinkTest, TheRestoreWaitsForAChangeUnderWayOnAnotherThread) {
  const int fd = OpenTerminal();
  termios before{};
  ASSERT_EQ(::tcgetattr(fd, &before), 0);
  const termios distinctive = Distinctive(before);
  ASSERT_EQ(::tcsetattr(fd, TCSANOW, &distinctive), 0);
  ::close(fd);
  enum class HeldIn { kOpen, kClose };
  for (const HeldIn held_in : {HeldIn::kOpen, HeldIn::kClose}) {
    SCOPED_TRACE(held_in == HeldIn::kOpen ? "raising the lines in the open" : "putting them back in the close");
    HeldModemLines modem;
    modem.lines = TIOCM_RTS | TIOCM_CTS;
    SetModemLineAccessForTesting(&modem);
    std::atomic<bool> finish{false};
    std::thread device_thread([&] {
      SerialLink link;
      if (held_in == HeldIn::kOpen) modem.held_thread.store(std::this_thread::get_id());
      link.OpenPortByNumber(1, kBaudRate);
      if (held_in == HeldIn::kClose) {
        modem.held_thread.store(std::this_thread::get_id());
        link.ClosePort();
      }
      const std::uint8_t frame[4] = {'E', 'X', 'I', 'T'};
      link.WritePort(frame, 4);
      while (!finish.load()) std::this_thread::yield();
    });
    while (!modem.raising.load()) std::this_thread::yield();
    std::atomic<bool> restored{false};
    std::thread signal_thread([&] {
      RestorePortsForExit();
      restored.store(true);
    });
    const auto give_up = steady_clock::now() + milliseconds(200);
    while (!restored.load() && steady_clock::now() < give_up) std::this_thread::yield();
    EXPECT_FALSE(restored.load()) << "the restore did not wait for the change under way";
    modem.release.store(true);
    signal_thread.join();

    const LineState after = ReadLineState();
    ExpectSameSettings(after.settings, distinctive);
    EXPECT_EQ(after.exclusive, 0);
    EXPECT_EQ(modem.lines.load(), TIOCM_RTS | TIOCM_CTS);
    CancelExitForTesting();
    finish.store(true);
    device_thread.join();
    SetModemLineAccessForTesting(nullptr);
    EXPECT_EQ(Arrived(master_), "") << "nothing written after the restore";
  }
}

// An exclusive flag that was set before the link came (only root gets past
// it) belongs to whoever set it, and stays.
TEST_F(PtyLinkTest, AnExclusiveFlagThatIsNotOursStays) {
  const int fd = OpenTerminal();
  ASSERT_EQ(::ioctl(fd, TIOCEXCL), 0);
  if (OpenPortByNumber(1, kBaudRate)) {
    ClosePort();
  } else {
    EXPECT_EQ(LastOpenFailure(), OpenFailure::kInUse);
  }
  int exclusive = -1;
  EXPECT_EQ(::ioctl(fd, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 1);
  ::ioctl(fd, TIOCNXCL);
  ::close(fd);
}

}  // namespace
}  // namespace tolvarin
