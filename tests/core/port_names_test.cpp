#include "link/port_names.h"

#include <gtest/gtest.h>

#include <cstdlib>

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

}  // namespace
}  // namespace tolvarin
