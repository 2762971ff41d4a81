#include "link/port_names.h"

#include <pty.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace tolvarin {
namespace {

TEST(PortNamesTest, UsbAdaptersFirstInNaturalOrder) {
  const std::vector<std::string> names{"ttyS10", "ttyUSB10", "ttyS2", "ttyACM0", "ttyUSB2", "ttyS0", "ttyUSB0"};
  EXPECT_EQ(OrderSerialDevices(names),
            (std::vector<std::string>{"ttyUSB0", "ttyUSB2", "ttyUSB10", "ttyACM0", "ttyS0", "ttyS2", "ttyS10"}));
}

TEST(PortNamesTest, PortDirectoryNamesPortsComN) {
  ::setenv("TOLVARIN_PORT_DIR", "/tmp/ports", 1);
  EXPECT_EQ(PortPath(1), "/tmp/ports/com1");
  EXPECT_EQ(PortPath(256), "/tmp/ports/com256");
  EXPECT_EQ(PortPath(0), std::nullopt);
  ::unsetenv("TOLVARIN_PORT_DIR");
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

  ASSERT_TRUE(PortDevice(1));
  EXPECT_EQ(PortDevice(2), PortDevice(1));
  EXPECT_EQ(PortDevice(5), PortDevice(1));
  ASSERT_TRUE(PortDevice(3));
  EXPECT_NE(PortDevice(3), PortDevice(1));
  EXPECT_EQ(PortDevice(4), std::nullopt);
  EXPECT_EQ(PortDevice(6), std::nullopt);

  ::unsetenv("TOLVARIN_PORT_DIR");
  for (int i = 0; i < 2; ++i) {
    ::close(masters[i]);
    ::close(slaves[i]);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tolvarin
