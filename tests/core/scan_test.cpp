// The port auto-scan on the scripted fake port (the same scan runs end to end
// against the emulator in the emulator tests).
#include "protocol/device_session.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "link/port_names.h"
#include "protocol/messages.h"
#include "tests/core/protocol_fixture.h"

namespace tolvarin::testing {
namespace {

class ScanTest : public ProtocolTest {
 protected:
  // A device that greets on `number` and answers a whole identification.
  void AddGreetingDevice(int number) {
    port_.AddPort(Path(number));
    port_.QueueRead(Path(number), kIdentBanner);  // the probe
    ScriptConnect(number);                          // the identification's own open
    ScriptReadout(number);
  }

  RecordedMessage Found(int number) {
    return {MessageOwner::kMainWindow, std::string(text::kAutoScanPrefix) + std::to_string(number),
            std::string(text::kScanCaption)};
  }
};

TEST_F(ScanTest, LowestGreetingPortWinsAndIsIdentified) {
  struct Case {
    const char* name;
    std::vector<int> silent_ports;
    std::vector<int> devices;
    int expected;
  };
  const Case cases[] = {
      {"device on port 3 behind two silent ports", {1, 2}, {3}, 3},
      {"devices on ports 4 and 9", {}, {4, 9}, 4},
      {"device on port 256", {}, {256}, 256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetCase();
    for (const int number : c.silent_ports) port_.AddPort(Path(number));
    for (const int number : c.devices) AddGreetingDevice(number);

    const ScanResult result = ScanPorts();

    EXPECT_TRUE(result.found);
    EXPECT_TRUE(result.identified());
    EXPECT_EQ(result.port, c.expected);
    EXPECT_EQ(window_.selection, c.expected - 1);
    EXPECT_EQ(window_.messages, std::vector<RecordedMessage>{Found(c.expected)});
    EXPECT_EQ(window_.texts[control::kFirmwareLabel], "Firmware版本：1.2");
    for (const int number : c.silent_ports) {
      EXPECT_EQ(port_.Port(Path(number)).open_count, 1);
      EXPECT_EQ(port_.Port(Path(number)).close_count, 1);
    }
    EXPECT_EQ(port_.Port(Path(c.expected)).open_count, 2) << "probe, then the identification's connection";
    for (const int number : c.devices) {
      if (number != c.expected) EXPECT_EQ(port_.Port(Path(number)).open_count, 0);
    }
    EXPECT_FALSE(IsPortOpen());
  }
}

// Without a port directory the ports are the system's serial devices, numbered
// from a listing of /dev taken when the scan starts. Devices plugged in after
// the scan must not renumber the port it found: the update opens the very
// device the scan identified, not whatever now has its number (here a USB
// adapter, which sorts first, with another unit on it).
//
// The listing is of the real /dev, so the case runs in a child process with a
// /dev of its own (a private mount namespace), where the devices are plain
// files and the fake port backend plays them.
TEST_F(ScanTest, UpdateOpensThePortTheScanFoundWhateverIsPluggedInMeanwhile) {
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto write_file = [](const std::string& path, const std::string& text) {
      std::ofstream out(path);
      out << text;
      return static_cast<bool>(out.flush());
    };
    const bool isolated =
        (uid == 0 ? ::unshare(CLONE_NEWNS) == 0
                  : ::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0 && write_file("/proc/self/setgroups", "deny") &&
                        write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
                        write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) &&
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        ::mount("tmpfs", "/dev", "tmpfs", 0, nullptr) == 0;
    if (!isolated) ::_exit(77);
    ::unsetenv("TOLVARIN_PORT_DIR");
    auto plug_in = [&](const std::string& name) {
      EXPECT_TRUE(write_file("/dev/" + name, ""));
      return port_.AddPort("/dev/" + name);
    };

    // Port 1 silent, the device on port 2.
    plug_in("ttyS0");
    plug_in("ttyS1");
    port_.QueueRead("/dev/ttyS1", kIdentBanner);
    testing::ScriptConnect(port_, "/dev/ttyS1");
    testing::ScriptReadout(port_, "/dev/ttyS1");
    const ScanResult scan = ScanPorts();
    EXPECT_TRUE(scan.identified());
    EXPECT_EQ(scan.port, 2);
    EXPECT_EQ(scan.table.Path(2), "/dev/ttyS1");

    // Two USB adapters come, the second with another unit that would answer.
    plug_in("ttyUSB0");
    plug_in("ttyUSB1");
    testing::ScriptConnect(port_, "/dev/ttyUSB1");
    testing::ScriptReadout(port_, "/dev/ttyUSB1", {.serial = 999});
    EXPECT_EQ(TakePortTable().Path(2), "/dev/ttyUSB1") << "the system's ports, taken now, are numbered anew";

    // The update: ten bytes of voice data, confirmed.
    testing::ScriptConnect(port_, "/dev/ttyS1");
    const ByteVector image = Pattern(10);
    std::copy(image.begin(), image.end(), ImageBuffer().begin());
    ImageSize() = 10;
    ImageChecksum() = XorOf(image);
    port_.QueueRead("/dev/ttyS1", Bytes(kChecksumOkReply));
    port_.QueueRead("/dev/ttyS1", Bytes(kDoneReply));
    testing::ScriptReadout(port_, "/dev/ttyS1");
    EXPECT_EQ(UploadImage(ImageKind::kVoiceData), UploadOutcome::kDone);

    EXPECT_EQ(LastOpenedPath(), "/dev/ttyS1");
    EXPECT_EQ(port_.Port("/dev/ttyS1").open_count, 3) << "probe, identification, update";
    const ByteVector& written = port_.Port("/dev/ttyS1").written;
    EXPECT_NE(std::search(written.begin(), written.end(), image.begin(), image.end()), written.end())
        << "the image went to the device the scan found";
    EXPECT_EQ(port_.Port("/dev/ttyUSB0").open_count, 0);
    EXPECT_EQ(port_.Port("/dev/ttyUSB1").open_count, 0);
    EXPECT_EQ(session().Ports(), scan.table);

    // The table is a value: a session given it (as --all gives each device's
    // session the search's) opens the device the scan found; a session given
    // none takes the system's ports as they are at its first open.
    DeviceSession given(nullptr, &port_, &clock_);
    given.UsePorts(scan.table);
    EXPECT_TRUE(given.link().OpenPortByNumber(2, kBaudRate));
    EXPECT_EQ(given.link().LastOpenedPath(), "/dev/ttyS1");
    given.link().ClosePort();
    DeviceSession fresh(nullptr, &port_, &clock_);
    EXPECT_TRUE(fresh.link().OpenPortByNumber(2, kBaudRate));
    EXPECT_EQ(fresh.link().LastOpenedPath(), "/dev/ttyUSB1");
    fresh.link().ClosePort();
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private mount namespace for a /dev of the test's own";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's failures are above";
}

TEST_F(ScanTest, NothingFoundSelectsPortTwoAndSaysSo) {
  port_.AddPort(Path(1));
  port_.AddPort(Path(200));
  port_.AddPort(Path(7), OpenFailure::kInUse);

  const ScanResult result = ScanPorts();

  EXPECT_FALSE(result.found);
  EXPECT_EQ(window_.selection, 1);
  EXPECT_EQ(window_.messages, (std::vector<RecordedMessage>{{MessageOwner::kMainWindow,
                                                             std::string(text::kDeviceNotFound),
                                                             std::string(text::kScanCaption)}}));
  EXPECT_EQ(port_.Port(Path(1)).open_count, 1);
  EXPECT_EQ(port_.Port(Path(200)).open_count, 1);
}

// The banner may start anywhere before the first zero byte of one 23-byte read.
TEST_F(ScanTest, BannerRecognition) {
  const std::string banner(kIdentBanner);
  struct Case {
    const char* name;
    std::string greeting;
    bool found;
  };
  const Case cases[] = {
      {"banner alone", banner, true},
      {"behind one stray byte", "x" + banner, true},
      {"behind a zero byte", std::string(1, '\0') + banner, false},
      {"behind two stray bytes (cut by the 23-byte read)", "xy" + banner, false},
      {"first 21 bytes only", banner.substr(0, 21), false},
      {"something else", "hello, modem here\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetCase();
    port_.AddPort(Path(5));
    port_.QueueRead(Path(5), c.greeting);
    if (c.found) {
      ScriptConnect(5);
      ScriptReadout(5);
    }
    EXPECT_EQ(ScanPorts().found, c.found);
  }
}

// A greeting that the identification cannot turn into a connection is still
// the device: the scan says where it is, after the connection's own message.
TEST_F(ScanTest, FoundButNotIdentified) {
  port_.AddPort(Path(2));
  port_.QueueRead(Path(2), kIdentBanner);
  const ScanResult result = ScanPorts();
  EXPECT_TRUE(result.found);
  EXPECT_FALSE(result.identified());
  ASSERT_EQ(window_.messages.size(), 2u);
  EXPECT_EQ(window_.messages[0].text, text::kNoUpdateMode);
  EXPECT_EQ(window_.messages[1], Found(2));
}

// The search behind `tolvarin-flash --all`: every port that greets, each
// probed once, and nothing else touched: no selection, no identification, no
// notice, the device values left as they were.
TEST_F(ScanTest, FindDevicesCollectsEveryGreetingPort) {
  port_.AddPort(Path(1));  // silent
  port_.AddPort(Path(2), OpenFailure::kPermissionDenied);
  for (const int number : {4, 9, 256}) {
    port_.AddPort(Path(number));
    port_.QueueRead(Path(number), kIdentBanner);
  }
  port_.AddPort(Path(6));
  port_.QueueRead(Path(6), "xy" + std::string(kIdentBanner));  // not the greeting
  DeviceSerial() = 77;
  DeviceValuesTrusted() = true;

  const DeviceSearch search = session().FindDevices();

  EXPECT_EQ(search.ports, (std::vector<std::int32_t>{4, 9, 256}));
  ASSERT_EQ(search.refused.size(), 1u);
  EXPECT_EQ(search.refused[0].path, Path(2));
  EXPECT_EQ(search.refused[0].failure, OpenFailure::kPermissionDenied);
  for (const int number : {1, 4, 6, 9, 256}) {
    EXPECT_EQ(port_.Port(Path(number)).open_count, 1) << number;
    EXPECT_EQ(port_.Port(Path(number)).close_count, 1) << number;
    EXPECT_TRUE(Written(number).empty()) << "only looked at: " << number;
  }
  EXPECT_TRUE(window_.messages.empty());
  EXPECT_TRUE(window_.selections.empty());
  EXPECT_EQ(session().SelectedPortIndex(), -1);
  EXPECT_EQ(DeviceSerial(), 77u);
  EXPECT_TRUE(DeviceValuesTrusted());
  EXPECT_FALSE(IsPortOpen());
}

}  // namespace
}  // namespace tolvarin::testing
