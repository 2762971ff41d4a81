// The emulated device attached to a terminal that exists already, as it sits on
// the host's end of a virtual machine's UART: here a pseudo-terminal whose
// master plays the guest's UART, and a pipe that plays the virtual machine's
// trace of the UART's register writes. The guest's port is open while DTR is
// up, and the device must greet only then, a lag after DTR rose.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "emulator/emulated_device.h"
#include "tests/support/emulated_device_support.h"

namespace tolvarin::emulator {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using testing::B;
using testing::Bytes;

using testing::Eventually;
using testing::kArrival;
using testing::LogText;
constexpr milliseconds kQuiet{150};
constexpr std::uint64_t kMcr = 0x2fc;

const Bytes kBanner(kIdentBanner.begin(), kIdentBanner.end());


class AttachedDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    termios raw{};
    ::cfmakeraw(&raw);
    int slave = -1;
    char name[256];
    ASSERT_EQ(::openpty(&uart_, &slave, name, &raw, nullptr), 0);
    ::close(slave);  // the device opens it by name, as it would a virtual machine's pty
    slave_path_ = name;
    ::fcntl(uart_, F_SETFL, ::fcntl(uart_, F_GETFL) | O_NONBLOCK);
    int trace[2];
    ASSERT_EQ(::pipe2(trace, O_CLOEXEC), 0);
    trace_in_ = trace[0];
    trace_out_ = trace[1];
  }

  void TearDown() override {
    device_.reset();
    for (int fd : {uart_, trace_in_, trace_out_}) {
      if (fd >= 0) ::close(fd);
    }
  }

  EmulatedDevice& Attach(milliseconds lag = milliseconds(10), DeviceConfig config = {}) {
    device_ = EmulatedDevice::Attach(slave_path_, {trace_in_, kMcr, lag}, std::move(config));
    return *device_;
  }

  // What the virtual machine traces when the guest writes `value` to the
  // modem-control register at `address`.
  void TraceMcr(unsigned value, std::uint64_t address = kMcr) {
    char line[160];
    const int size = std::snprintf(line, sizeof line,
                                   "memory_region_ops_write cpu 0 mr 0x5 addr 0x%llx value 0x%x size 1 name 'serial'\n",
                                   static_cast<unsigned long long>(address), value);
    ASSERT_EQ(::write(trace_out_, line, static_cast<std::size_t>(size)), size);
  }

  void GuestWrites(const Bytes& bytes) {
    ASSERT_EQ(::write(uart_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // What reaches the guest's UART: `count` bytes, or what came within `limit`.
  Bytes GuestReads(std::size_t count, milliseconds limit = kArrival) {
    const auto deadline = steady_clock::now() + limit;
    Bytes got;
    while (got.size() < count) {
      std::uint8_t buffer[256];
      const ssize_t n = ::read(uart_, buffer, std::min(sizeof buffer, count - got.size()));
      if (n > 0) {
        got.insert(got.end(), buffer, buffer + n);
        continue;
      }
      if (n == 0 || errno != EAGAIN) break;
      const auto left = std::chrono::ceil<milliseconds>(deadline - steady_clock::now()).count();
      pollfd p{uart_, POLLIN, 0};
      if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) break;
    }
    return got;
  }

  int uart_ = -1;
  int trace_in_ = -1;
  int trace_out_ = -1;
  std::string slave_path_;
  std::unique_ptr<EmulatedDevice> device_;
};

// A greeting into a closed port is lost on a real UART (and spoils the next
// open's first read); one into a port still in cooked mode is echoed back.
TEST_F(AttachedDeviceTest, GreetsOnlyAfterItsOwnDtrRisesAndTheLag) {
  EmulatedDevice& device = Attach(milliseconds(300));
  EXPECT_TRUE(GuestReads(1, kQuiet).empty()) << "no greeting while DTR is low";

  TraceMcr(0x0b, 0x3fc);  // the console's UART
  TraceMcr(0x08);         // the driver starting the device's UART: OUT2 only
  EXPECT_TRUE(GuestReads(1, kQuiet).empty()) << LogText(device);

  TraceMcr(0x0b);  // DTR and RTS up
  EXPECT_TRUE(GuestReads(1, milliseconds(100)).empty()) << "greeted before the lag was over";
  EXPECT_EQ(GuestReads(kBanner.size()), kBanner) << LogText(device);
  EXPECT_TRUE(device.PortOpen());
  EXPECT_EQ(device.OpenCount(), 1);
}

// The guest's last frame can come through the pty after the trace has told
// of the close: it still belongs to the connection it was sent in. The next
// rise is a connection of its own.
TEST_F(AttachedDeviceTest, EachOpenIsAConnectionThatKeepsItsLastFrame) {
  // A long lag, so that the frame's coming late is sure to be inside it.
  EmulatedDevice& device = Attach(milliseconds(400));
  for (int open = 1; open <= 3; ++open) {
    SCOPED_TRACE(open);
    TraceMcr(0x0b);
    ASSERT_EQ(GuestReads(kBanner.size()), kBanner) << LogText(device);
    GuestWrites(B(kUpdateModeCode));
    ASSERT_EQ(GuestReads(kHandshakeReply.size()), B(kHandshakeReply)) << LogText(device);
    TraceMcr(0x08);  // DTR dropped, told before the last frame is through
    std::this_thread::sleep_for(milliseconds(30));
    GuestWrites(B(kExitCommand));
    ASSERT_TRUE(Eventually([&] { return !device.PortOpen(); })) << LogText(device);
    EXPECT_EQ(device.FrameCount(Frame::kExitCommand), open) << LogText(device);
    EXPECT_EQ(device.OpenCount(), open);
    EXPECT_EQ(device.StrayBytes(), 0) << LogText(device);
  }
}

TEST_F(AttachedDeviceTest, TheTraceEndingClosesThePort) {
  EmulatedDevice& device = Attach();
  TraceMcr(0x0b);
  ASSERT_EQ(GuestReads(kBanner.size()), kBanner);
  ::close(trace_out_);  // the virtual machine is gone
  trace_out_ = -1;
  EXPECT_TRUE(Eventually([&] { return !device.PortOpen(); })) << LogText(device);
}

TEST_F(AttachedDeviceTest, RefusesWhatIsNoTerminal) {
  struct Case {
    const char* name;
    const char* path;
  };
  const Case cases[] = {{"missing", "/nonexistent/tty"}, {"not_a_terminal", "/dev/null"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(EmulatedDevice::Attach(c.path, {trace_in_, kMcr, milliseconds(10)}), std::system_error);
  }
}

}  // namespace
}  // namespace tolvarin::emulator
