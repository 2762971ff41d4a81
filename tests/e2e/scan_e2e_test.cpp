// The port scan against emulated devices on real pseudo-terminals.
#include "protocol/device_session.h"

#include "protocol/messages.h"
#include "tests/e2e/emulator_fixture.h"

namespace tolvarin::testing {
namespace {

using ScanEndToEndTest = EmulatorTest;

// Each case starts from an empty device set and a fresh window, because all cases share one
// fixture and would otherwise see earlier devices and messages.
TEST_F(ScanEndToEndTest, FindsTheLowestGreetingPortAndIdentifiesIt) {
  struct Case {
    const char* name;
    std::vector<int> devices;
    int expected;
  };
  const Case cases[] = {
      {"device on port 3", {3}, 3},
      {"devices on ports 4 and 9", {4, 9}, 4},
      {"device on port 256", {256}, 256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    devices_.clear();
    window_ = RecordingWindow();
    // The serial is 4000 plus the port, so each device is told apart by its label; a device on
    // port 4 reports "Serial Number : 4004".
    for (const int port : c.devices) AddDevice(port, {.serial_number = 4000u + static_cast<std::uint32_t>(port)});

    const ScanResult result = ScanPorts();

    EXPECT_TRUE(result.found);
    EXPECT_TRUE(result.identified());
    EXPECT_EQ(result.port, c.expected);
    // The window selection is the port minus one, so port 3 selects entry 2 and port 256 selects
    // entry 255.
    EXPECT_EQ(window_.selection, c.expected - 1);
    ASSERT_EQ(window_.messages.size(), 1u);
    EXPECT_EQ(window_.messages[0].text, std::string(text::kAutoScanPrefix) + std::to_string(c.expected));
    EXPECT_EQ(window_.messages[0].caption, text::kScanCaption);
    EXPECT_EQ(window_.texts[control::kSerialLabel], "Serial Number : " + std::to_string(4000 + c.expected));
    EXPECT_EQ(window_.texts[control::kFirmwareLabel], "Firmware版本：1.2");
    EXPECT_EQ(DeviceSerial(), 4000u + static_cast<std::uint32_t>(c.expected));
    for (const int port : c.devices) {
      // A device above the first greeting port is never opened, so with ports 4 and 9 the scan
      // stops at 4.
      if (port != c.expected) EXPECT_EQ(devices_[port]->OpenCount(), 0) << "port " << port << " is never opened";
    }
    EXPECT_FALSE(IsPortOpen());
  }
}

TEST_F(ScanEndToEndTest, NothingFound) {
  const ScanResult result = ScanPorts();
  EXPECT_FALSE(result.found);
  // With no device at all, exactly one not-found message appears and the selection ends at 1.
  EXPECT_EQ(window_.selection, 1);
  ASSERT_EQ(window_.messages.size(), 1u);
  EXPECT_EQ(window_.messages[0].text, text::kDeviceNotFound);
}

TEST_F(ScanEndToEndTest, BannerBehindAStrayByteIsFoundBehindAZeroByteIsNot) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> before;
    bool found;
  };
  const Case cases[] = {{"one stray byte", {'~'}, true}, {"a zero byte", {0}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    devices_.clear();
    window_ = RecordingWindow();
    // Bytes in before_banner arrive ahead of the banner: a '~' still lets the banner be found, but
    // a zero byte does not.
    AddDevice(2, {.before_banner = c.before});
    EXPECT_EQ(ScanPorts().found, c.found);
  }
}

TEST_F(ScanEndToEndTest, SilentPortsAreSkipped) {
  AddDevice(1, {.send_banner = false});
  AddDevice(5);
  const ScanResult result = ScanPorts();
  EXPECT_EQ(result.port, 5);
  // The silent port 1 is opened exactly once and then passed over, and the scan goes on to port 5.
  EXPECT_EQ(devices_[1]->OpenCount(), 1);
}

}  // namespace
}  // namespace tolvarin::testing
