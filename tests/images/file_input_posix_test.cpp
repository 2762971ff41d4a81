// The input files' entries only Linux has: FIFOs, symbolic links (to
// nothing, to a device, to themselves, to a file) and permissions.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "file_input_entries.h"
#include "images/file_input.h"
#include "scratch_directory.h"

namespace tolvarin {
namespace {

namespace fs = std::filesystem;

// Each case builds its entry under the name a test passes in. The dangling link answers kNotFound,
// as a missing file does, because following it finds nothing. A link to itself can never be
// followed to a file, so it answers kUnreadable, not kNotFound.
const EntryCase kPosixEntryCases[] = {
    {"DanglingLink", [](const fs::path& name) { fs::create_symlink("nowhere", name); }, FileStatus::kNotFound,
     DatabaseLoadStatus::kNotFound, VoiceStatus::kNotFound},
    // Opening a FIFO with no writer would block for ever.
    {"Fifo", [](const fs::path& name) { ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0) << errno; },
     FileStatus::kNotRegularFile, DatabaseLoadStatus::kNotRegularFile, VoiceStatus::kNotRegularFile},
    // Reading it would never end.
    {"LinkToDevZero", [](const fs::path& name) { fs::create_symlink("/dev/zero", name); },
     FileStatus::kNotRegularFile, DatabaseLoadStatus::kNotRegularFile, VoiceStatus::kNotRegularFile},
    {"LinkLoop", [](const fs::path& name) { fs::create_symlink(name, name); }, FileStatus::kUnreadable,
     DatabaseLoadStatus::kUnreadable, VoiceStatus::kUnreadable},
};

// These cases run through every TEST_P of InputEntryTest, and each generated test is named after
// its case's name.
INSTANTIATE_TEST_SUITE_P(PosixEntries, InputEntryTest, ::testing::ValuesIn(kPosixEntryCases),
                         [](const auto& info) { return std::string(info.param.name); });

class PosixInputFileTest : public testing::ScratchDirectoryTest {};

// The relative target "real" resolves against the link's own directory, which is the scratch
// directory. Under kRefuse the limit of 1024 still lets all three bytes through.
TEST_F(PosixInputFileTest, LinkToARegularFileIsFollowed) {
  WriteFile("real", {0x01, 0x02, 0x03});
  fs::create_symlink("real", "input");
  const FileContents contents = ReadInputFile("input", 1024, BeyondLimit::kRefuse);
  ASSERT_EQ(contents.status, FileStatus::kRead);
  EXPECT_EQ(contents.bytes, (std::vector<std::uint8_t>{0x01, 0x02, 0x03}));
}

// Permission bits do not stop an effective uid of 0 from opening the file, so root skips this
// test. With perms::none the open itself fails, so failed_call is "open" and error holds
// permission_denied.
TEST_F(PosixInputFileTest, FileWithoutReadPermissionIsUnreadable) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  WriteFile("input", {0x01});
  fs::permissions("input", fs::perms::none);
  const FileContents contents = ReadInputFile("input", 1024, BeyondLimit::kRefuse);
  EXPECT_EQ(contents.status, FileStatus::kUnreadable);
  EXPECT_EQ(contents.error, std::errc::permission_denied);
  EXPECT_STREQ(contents.failed_call, "open");
}

}  // namespace
}  // namespace tolvarin
