// The port auto-scan on the scripted fake port (the same scan runs end to end
// against the emulator in the emulator tests).
#include "protocol/device_session.h"

#include <string>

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
      if (number != c.expected) {
        EXPECT_EQ(port_.Port(Path(number)).open_count, 0);
      }
    }
    EXPECT_FALSE(IsPortOpen());
  }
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
