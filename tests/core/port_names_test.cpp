#include "link/port_names.h"

#include <pty.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace tolvarin {
namespace {

TEST(PortNamesTest, UsbAdaptersFirstInNaturalOrder) {
  const std::vector<std::string> names{"ttyS10", "ttyUSB10", "ttyS2", "ttyACM0", "ttyUSB2", "ttyS0", "ttyUSB0"};
  EXPECT_EQ(OrderSerialDevices(names),
            (std::vector<std::string>{"ttyUSB0", "ttyUSB2", "ttyUSB10", "ttyACM0", "ttyS0", "ttyS2", "ttyS10"}));
}

// A table is the ports as they were when it was taken: a port directory
// named later does not renumber it.
TEST(PortNamesTest, PortDirectoryNamesPortsComN) {
  ::setenv("TOLVARIN_PORT_DIR", "/tmp/ports", 1);
  const PortTable ports = TakePortTable();
  ::setenv("TOLVARIN_PORT_DIR", "/tmp/other", 1);
  EXPECT_EQ(ports.Path(1), "/tmp/ports/com1");
  EXPECT_EQ(ports.Path(256), "/tmp/ports/com256");
  EXPECT_EQ(ports.Path(0), std::nullopt);
  EXPECT_EQ(ports.Path(257), std::nullopt);
  EXPECT_EQ(TakePortTable().Path(1), "/tmp/other/com1");
  ::unsetenv("TOLVARIN_PORT_DIR");
}

TEST(PortNamesTest, AListingNumbersItsEntriesFromOne) {
  const PortTable ports = PortTable::Listed({"/dev/ttyUSB0", "/dev/ttyS0"});
  EXPECT_EQ(ports.Path(1), "/dev/ttyUSB0");
  EXPECT_EQ(ports.Path(2), "/dev/ttyS0");
  EXPECT_EQ(ports.Path(3), std::nullopt);
  EXPECT_EQ(ports.Path(0), std::nullopt);
  EXPECT_EQ(PortTable().Path(1), std::nullopt) << "no ports";
}

// Two links to one terminal are one device; a missing entry or a plain file
// is none.
TEST(PortNamesTest, TwoNamesOfOneDeviceShareItsNumber) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("tolvarin-names-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  int masters[2];
  int slaves[2];
  char names[2][128];
  for (int i = 0; i < 2; ++i) ASSERT_EQ(::openpty(&masters[i], &slaves[i], names[i], nullptr, nullptr), 0);
  std::filesystem::create_symlink(names[0], dir / "com1");
  std::filesystem::create_symlink(names[0], dir / "com2");
  std::filesystem::create_symlink(names[1], dir / "com3");
  std::filesystem::create_symlink(dir / "com1", dir / "com5");  // a link to a link
  { std::FILE* plain = std::fopen((dir / "com6").c_str(), "w"); std::fclose(plain); }
  ::setenv("TOLVARIN_PORT_DIR", dir.c_str(), 1);
  const PortTable ports = TakePortTable();

  ASSERT_TRUE(ports.Device(1));
  EXPECT_EQ(ports.Device(2), ports.Device(1));
  EXPECT_EQ(ports.Device(5), ports.Device(1));
  ASSERT_TRUE(ports.Device(3));
  EXPECT_NE(ports.Device(3), ports.Device(1));
  EXPECT_EQ(ports.Device(4), std::nullopt);
  EXPECT_EQ(ports.Device(6), std::nullopt);

  ::unsetenv("TOLVARIN_PORT_DIR");
  for (int i = 0; i < 2; ++i) {
    ::close(masters[i]);
    ::close(slaves[i]);
  }
  std::filesystem::remove_all(dir);
}

// A port directory whose entries link to terminals: a device path names the
// port whose entry leads to the same device, whichever link it goes through.
TEST(PortNamesTest, ADevicePathNamesThePortOfTheSameDevice) {
  std::string dir_pattern = (std::filesystem::temp_directory_path() / "tolvarin-ports-XXXXXX").string();
  ASSERT_NE(::mkdtemp(dir_pattern.data()), nullptr);
  const std::filesystem::path dir(dir_pattern);
  // /dev/null and /dev/zero stand for two serial devices: what counts is that
  // they are character devices, and different ones.
  std::filesystem::create_symlink("/dev/zero", dir / "com1");
  std::filesystem::create_symlink("/dev/null", dir / "com3");
  std::filesystem::create_symlink(dir / "com3", dir / "by-id-link");
  std::ofstream(dir / "plain-file") << "x";
  ::setenv("TOLVARIN_PORT_DIR", dir.c_str(), 1);
  const PortTable ports = TakePortTable();
  EXPECT_EQ(ports.NumberOfPath("/dev/null"), 3);
  EXPECT_EQ(ports.NumberOfPath((dir / "by-id-link").string()), 3);
  EXPECT_EQ(ports.NumberOfPath((dir / "com1").string()), 1);
  EXPECT_EQ(ports.NumberOfPath((dir / "plain-file").string()), std::nullopt) << "no character device";
  EXPECT_EQ(ports.NumberOfPath((dir / "missing").string()), std::nullopt);
  EXPECT_EQ(ports.NumberOfPath("/dev/full"), std::nullopt) << "a device that is none of the ports";
  ::unsetenv("TOLVARIN_PORT_DIR");
  std::filesystem::remove_all(dir);
}

// A sysfs tree as the kernel lays it out for an FTDI adapter (ttyUSB0 under
// its USB interface), a CDC-ACM device (ttyACM0 is the interface) and a UART.
class UsbAdapterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "tolvarin-sysfs-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    const auto usb = root_ / "sys/devices/pci0000:00/0000:00:04.0/usb1";
    Device(usb / "1-1", {{"manufacturer", "FTDI"}, {"product", "FT232R USB UART"}, {"serial", "A10K3XQ2"}});
    std::filesystem::create_directories(usb / "1-1/1-1:1.0/ttyUSB0/tty/ttyUSB0");
    // No manufacturer, no serial number, and a product string that would
    // clear the terminal it is printed on.
    Device(usb / "1-2", {{"product", "Tolvarin\x1b[2J CDC\x7f"}});
    std::filesystem::create_directories(usb / "1-2/1-2:1.0/tty/ttyACM0");
    std::filesystem::create_directories(root_ / "sys/devices/platform/serial8250/tty/ttyS0");
    Link("ttyUSB0", "../../../devices/pci0000:00/0000:00:04.0/usb1/1-1/1-1:1.0/ttyUSB0");
    Link("ttyACM0", "../../../devices/pci0000:00/0000:00:04.0/usb1/1-2/1-2:1.0");
    Link("ttyS0", "../../../devices/platform/serial8250");
    std::filesystem::create_directories(root_ / "dev/serial/by-id");
    for (const char* name : {"ttyUSB0", "ttyACM0", "ttyS0"}) std::ofstream(root_ / "dev" / name) << "";
    std::filesystem::create_symlink("../../ttyUSB0", root_ / "dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3XQ2-if00-port0");
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  void Device(const std::filesystem::path& dir, std::vector<std::pair<const char*, const char*>> attributes) {
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "idVendor") << "0403\n";
    for (const auto& [name, value] : attributes) std::ofstream(dir / name) << value << "\n";
  }
  void Link(const char* name, const char* target) {
    std::filesystem::create_directories(root_ / "sys/class/tty" / name);
    std::filesystem::create_symlink(target, root_ / "sys/class/tty" / name / "device");
  }
  std::optional<UsbAdapter> Of(const std::string& dev) { return UsbAdapterOf((root_ / dev).string(), root_ / "sys"); }

  std::filesystem::path root_;
};

TEST_F(UsbAdapterTest, ReadsTheStringsOfTheUsbDeviceBehindTheNode) {
  const auto ftdi = Of("dev/ttyUSB0");
  ASSERT_TRUE(ftdi);
  EXPECT_EQ(ftdi->manufacturer, "FTDI");
  EXPECT_EQ(ftdi->product, "FT232R USB UART");
  EXPECT_EQ(ftdi->serial_number, "A10K3XQ2");
  const auto by_id = Of("dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3XQ2-if00-port0");
  ASSERT_TRUE(by_id);
  EXPECT_EQ(by_id->serial_number, "A10K3XQ2");
  const auto acm = Of("dev/ttyACM0");
  ASSERT_TRUE(acm);
  EXPECT_EQ(acm->manufacturer, "");
  EXPECT_EQ(acm->product, "Tolvarin?[2J CDC?");
  EXPECT_EQ(acm->serial_number, "");
}

TEST_F(UsbAdapterTest, AUartOrAMissingNodeIsNoAdapter) {
  EXPECT_FALSE(Of("dev/ttyS0"));
  EXPECT_FALSE(Of("dev/ttyUSB9"));
}

}  // namespace
}  // namespace tolvarin
