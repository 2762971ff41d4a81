// Whatever stands behind an input file's name, the loaders answer at once and
// say what it is: nothing is read from a directory, a FIFO or a device.

#include "images/file_input.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "images/camera_database.h"
#include "images/staged_image.h"
#include "images/voice_file.h"
#include "scratch_directory.h"

namespace tolvarin {
namespace {

namespace fs = std::filesystem;

enum class Entry { kMissing, kDanglingLink, kDirectory, kFifo, kLinkToDevZero, kLinkLoop };

struct EntryCase {
  const char* name;
  Entry entry;
  FileStatus file_status;
  DatabaseLoadStatus database_status;
  VoiceStatus voice_status;
};
// Cases print as their names, not as bytes.
void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.name; }

const EntryCase kEntryCases[] = {
    {"Missing", Entry::kMissing, FileStatus::kNotFound, DatabaseLoadStatus::kNotFound,
     VoiceStatus::kNotFound},
    {"DanglingLink", Entry::kDanglingLink, FileStatus::kNotFound, DatabaseLoadStatus::kNotFound,
     VoiceStatus::kNotFound},
    {"Directory", Entry::kDirectory, FileStatus::kNotRegularFile,
     DatabaseLoadStatus::kNotRegularFile, VoiceStatus::kNotRegularFile},
    // Opening a FIFO with no writer would block for ever.
    {"Fifo", Entry::kFifo, FileStatus::kNotRegularFile, DatabaseLoadStatus::kNotRegularFile,
     VoiceStatus::kNotRegularFile},
    // Reading it would never end.
    {"LinkToDevZero", Entry::kLinkToDevZero, FileStatus::kNotRegularFile,
     DatabaseLoadStatus::kNotRegularFile, VoiceStatus::kNotRegularFile},
    {"LinkLoop", Entry::kLinkLoop, FileStatus::kUnreadable, DatabaseLoadStatus::kUnreadable,
     VoiceStatus::kUnreadable},
};

class InputEntryTest : public testing::ScratchDirectoryTest,
                       public ::testing::WithParamInterface<EntryCase> {
 protected:
  static void Make(Entry entry, const fs::path& name) {
    switch (entry) {
      case Entry::kMissing:
        break;
      case Entry::kDanglingLink:
        fs::create_symlink("nowhere", name);
        break;
      case Entry::kDirectory:
        fs::create_directory(name);
        break;
      case Entry::kFifo:
        ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0) << errno;
        break;
      case Entry::kLinkToDevZero:
        fs::create_symlink("/dev/zero", name);
        break;
      case Entry::kLinkLoop:
        fs::create_symlink(name, name);
        break;
    }
  }
};

TEST_P(InputEntryTest, ReadInputFileSaysWhatItIs) {
  const EntryCase& c = GetParam();
  Make(c.entry, "input");
  const FileContents contents = ReadInputFile("input", 1024, BeyondLimit::kReadPrefix);
  EXPECT_EQ(contents.status, c.file_status) << ToString(contents.status);
  EXPECT_TRUE(contents.bytes.empty());
}

TEST_P(InputEntryTest, CameraDatabaseIsRefused) {
  const EntryCase& c = GetParam();
  Make(c.entry, kCameraDatabaseFileName);
  ImageSize() = 77;
  EXPECT_EQ(LoadCameraDatabase(), c.database_status);
  EXPECT_EQ(ImageSize(), 0);
}

TEST_P(InputEntryTest, VoiceFileIsRefused) {
  const EntryCase& c = GetParam();
  Make(c.entry, kVoiceFileName);
  ImageSize() = 77;
  EXPECT_EQ(DecodeVoiceFile(), c.voice_status);
  EXPECT_EQ(ImageSize(), 0);
}

INSTANTIATE_TEST_SUITE_P(Entries, InputEntryTest, ::testing::ValuesIn(kEntryCases),
                         [](const auto& info) { return std::string(info.param.name); });

class ReadInputFileTest : public testing::ScratchDirectoryTest {};

TEST_F(ReadInputFileTest, LimitRefusesOrCutsAsAsked) {
  WriteFile("input", std::vector<std::uint8_t>(100, 0x42));
  const auto check = [](std::size_t limit, BeyondLimit beyond, FileStatus status,
                        std::size_t read) {
    SCOPED_TRACE(::testing::Message()
                 << "limit " << limit << " beyond " << static_cast<int>(beyond));
    const FileContents contents = ReadInputFile("input", limit, beyond);
    EXPECT_EQ(contents.status, status);
    EXPECT_EQ(contents.bytes.size(), read);
    EXPECT_EQ(contents.file_size, 100u);
  };
  check(100, BeyondLimit::kRefuse, FileStatus::kRead, 100);
  check(99, BeyondLimit::kRefuse, FileStatus::kOverLimit, 0);
  check(1000, BeyondLimit::kReadPrefix, FileStatus::kRead, 100);
  check(10, BeyondLimit::kReadPrefix, FileStatus::kRead, 10);
  check(0, BeyondLimit::kReadPrefix, FileStatus::kRead, 0);
}

// A file still being written is not an image: whatever was read of it, it is
// refused, by the loaders too, so nothing of it is uploaded.
TEST_F(ReadInputFileTest, FileThatChangesWhileReadIsUnreadable) {
  struct Case {
    const char* name;
    void (*change)();
    std::size_t limit;
    BeyondLimit beyond;
    FileStatus status;
  };
  static void (*const shrink)() = [] { fs::resize_file("input", 40); };
  static void (*const grow)() = [] { std::ofstream("input", std::ios::app | std::ios::binary) << "more"; };
  static void (*const rewrite_same_size)() = [] { WriteFile("input", std::vector<std::uint8_t>(100, 0x43)); };
  const Case cases[] = {
      {"shrinks", shrink, 1000, BeyondLimit::kRefuse, FileStatus::kUnreadable},
      {"grows", grow, 1000, BeyondLimit::kRefuse, FileStatus::kUnreadable},
      {"shrinks under a prefix read", shrink, 50, BeyondLimit::kReadPrefix, FileStatus::kUnreadable},
      {"grows beyond a prefix read", grow, 50, BeyondLimit::kReadPrefix, FileStatus::kRead},
      {"rewritten at the same size", rewrite_same_size, 1000, BeyondLimit::kRefuse, FileStatus::kRead},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile("input", std::vector<std::uint8_t>(100, 0x42));
    OnNextInputSizeTakenForTesting(c.change);
    const FileContents contents = ReadInputFile("input", c.limit, c.beyond);
    EXPECT_EQ(contents.status, c.status);
    if (c.status != FileStatus::kRead) {
      EXPECT_TRUE(contents.bytes.empty());
      EXPECT_EQ(contents.error_number, 0) << "no call failed";
    }
  }

  WriteFile(kCameraDatabaseFileName, std::vector<std::uint8_t>(1000, 0x42));
  OnNextInputSizeTakenForTesting([] { fs::resize_file(kCameraDatabaseFileName, 500); });
  EXPECT_EQ(LoadCameraDatabase(), DatabaseLoadStatus::kUnreadable);
  EXPECT_EQ(ImageSize(), 0);
}

TEST_F(ReadInputFileTest, LinkToARegularFileIsFollowed) {
  WriteFile("real", {0x01, 0x02, 0x03});
  fs::create_symlink("real", "input");
  const FileContents contents = ReadInputFile("input", 1024, BeyondLimit::kRefuse);
  ASSERT_EQ(contents.status, FileStatus::kRead);
  EXPECT_EQ(contents.bytes, (std::vector<std::uint8_t>{0x01, 0x02, 0x03}));
}

TEST_F(ReadInputFileTest, FileWithoutReadPermissionIsUnreadable) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  WriteFile("input", {0x01});
  fs::permissions("input", fs::perms::none);
  const FileContents contents = ReadInputFile("input", 1024, BeyondLimit::kRefuse);
  EXPECT_EQ(contents.status, FileStatus::kUnreadable);
  EXPECT_EQ(contents.error_number, EACCES);
  EXPECT_STREQ(contents.failed_call, "open");
}

}  // namespace
}  // namespace tolvarin
