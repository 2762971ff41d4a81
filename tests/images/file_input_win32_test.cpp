// The input files' entries only Windows has: the names of devices, which
// Windows finds in every directory (NUL, CON, COM1, also with an extension).
// Opening CON would read the console, and COM1 a serial port: nothing is
// read from them, and the loaders answer at once.

#include <gtest/gtest.h>

#include <string>

#include "images/file_input.h"
#include "scratch_directory.h"

namespace tolvarin {
namespace {

class DeviceNameTest : public testing::ScratchDirectoryTest {};

TEST_F(DeviceNameTest, NothingIsReadFromADevice) {
  for (const char* name : {"NUL", "CON", "nul.sr", "COM1", "AUX"}) {
    SCOPED_TRACE(name);
    const FileContents contents = ReadInputFile(name, 1024, BeyondLimit::kReadPrefix);
    EXPECT_NE(contents.status, FileStatus::kRead) << ToString(contents.status);
    EXPECT_TRUE(contents.bytes.empty());
  }
}

}  // namespace
}  // namespace tolvarin
