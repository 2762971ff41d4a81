// The scan's port table on Linux, without a port directory: the ports are
// the system's serial devices, listed from /dev.
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "link/port_names.h"
#include "protocol/device_session.h"
#include "protocol/messages.h"
#include "tests/core/protocol_fixture.h"

namespace tolvarin::testing {
namespace {

class ScanPortTableTest : public ProtocolTest {};

// Without a port directory the ports are the system's serial devices, numbered
// from a listing of /dev taken when the scan starts. Devices plugged in after
// the scan must not renumber the port it found: the update opens the very
// device the scan identified, not whatever now has its number (here a USB
// adapter, which sorts first, with another unit on it).
//
// The listing is of the real /dev, so the case runs in a child process with a
// /dev of its own (a private mount namespace), where the devices are plain
// files and the fake port backend plays them.
TEST_F(ScanPortTableTest, UpdateOpensThePortTheScanFoundWhateverIsPluggedInMeanwhile) {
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

}  // namespace
}  // namespace tolvarin::testing
