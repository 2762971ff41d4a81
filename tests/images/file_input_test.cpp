// Whatever stands behind an input file's name, the loaders answer at once and
// say what it is: nothing is read from a directory, a FIFO or a device. The
// entries only Linux has (FIFOs, links, permissions) are in
// file_input_posix_test.cpp.

#include "images/file_input.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "images/camera_database.h"
#include "images/staged_image.h"
#include "images/voice_file.h"
#include "file_input_entries.h"
#include "scratch_directory.h"

namespace tolvarin {
namespace {

namespace fs = std::filesystem;

const EntryCase kEntryCases[] = {
    {"Missing", [](const fs::path&) {}, FileStatus::kNotFound, DatabaseLoadStatus::kNotFound,
     VoiceStatus::kNotFound},
    {"Directory", [](const fs::path& name) { fs::create_directory(name); }, FileStatus::kNotRegularFile,
     DatabaseLoadStatus::kNotRegularFile, VoiceStatus::kNotRegularFile},
};

TEST_P(InputEntryTest, ReadInputFileSaysWhatItIs) {
  const EntryCase& c = GetParam();
  c.make("input");
  const FileContents contents = ReadInputFile("input", 1024, BeyondLimit::kReadPrefix);
  EXPECT_EQ(contents.status, c.file_status) << ToString(contents.status);
  EXPECT_TRUE(contents.bytes.empty());
}

TEST_P(InputEntryTest, CameraDatabaseIsRefused) {
  const EntryCase& c = GetParam();
  c.make(kCameraDatabaseFileName);
  ImageSize() = 77;
  EXPECT_EQ(LoadCameraDatabase(), c.database_status);
  EXPECT_EQ(ImageSize(), 0);
}

TEST_P(InputEntryTest, VoiceFileIsRefused) {
  const EntryCase& c = GetParam();
  c.make(kVoiceFileName);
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

// A file that changed while it was read is read again: what comes back is the
// file as its writer left it, never a mix of before and after.
TEST_F(ReadInputFileTest, FileThatChangesWhileReadIsReadAgain) {
  struct Case {
    const char* name;
    void (*change)();  // as the file's size is taken, before its bytes are read
    bool rewrite_during_read;  // in place, at the same size, once its bytes are read
    std::size_t limit;
    BeyondLimit beyond;
    std::vector<std::uint8_t> expected;
  };
  static void (*const shrink)() = [] { fs::resize_file("input", 40); };
  static void (*const grow)() = [] { std::ofstream("input", std::ios::app | std::ios::binary) << "more"; };
  std::vector<std::uint8_t> grown(100, 0x42);
  grown.insert(grown.end(), {'m', 'o', 'r', 'e'});
  std::vector<std::uint8_t> rewritten(100, 0x42);
  rewritten[0] = 0x42 ^ 0xFF;
  const Case cases[] = {
      {"shrinks", shrink, false, 1000, BeyondLimit::kRefuse, std::vector<std::uint8_t>(40, 0x42)},
      {"grows", grow, false, 1000, BeyondLimit::kRefuse, grown},
      {"shrinks under a prefix read", shrink, false, 50, BeyondLimit::kReadPrefix,
       std::vector<std::uint8_t>(40, 0x42)},
      {"grows beyond a prefix read", grow, false, 50, BeyondLimit::kReadPrefix, std::vector<std::uint8_t>(50, 0x42)},
      // rsync --inplace, dd conv=notrunc: the size stays, the times move on.
      {"rewritten in place at the same size", nullptr, true, 1000, BeyondLimit::kRefuse, rewritten},
      {"rewritten in place under a prefix read", nullptr, true, 50, BeyondLimit::kReadPrefix,
       std::vector<std::uint8_t>(rewritten.begin(), rewritten.begin() + 50)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile("input", std::vector<std::uint8_t>(100, 0x42));
    if (c.change != nullptr) OnNextInputSizeTakenForTesting(c.change);
    testing::RewriteAfterReads writer("input", c.rewrite_during_read ? 1 : 0);
    const FileContents contents = ReadInputFile("input", c.limit, c.beyond);
    EXPECT_EQ(contents.status, FileStatus::kRead) << ToString(contents.status);
    EXPECT_EQ(contents.bytes, c.expected);
  }
}

// A file still being written whenever it is read is refused after three reads,
// by the loaders too, with nothing staged: no call failed, so there is no errno.
TEST_F(ReadInputFileTest, FileThatKeepsChangingIsRefused) {
  WriteFile("input", std::vector<std::uint8_t>(100, 0x42));
  {
    testing::RewriteAfterReads writer("input", 1000);
    const FileContents contents = ReadInputFile("input", 1000, BeyondLimit::kRefuse);
    EXPECT_EQ(contents.status, FileStatus::kChanged);
    EXPECT_TRUE(contents.bytes.empty());
    EXPECT_FALSE(contents.error);
    EXPECT_STREQ(contents.failed_call, "");
    EXPECT_EQ(writer.rewrites(), 3) << "read three times in all";
  }
  {
    // Changed twice, whole the third time.
    testing::RewriteAfterReads writer("input", 2);
    EXPECT_EQ(ReadInputFile("input", 1000, BeyondLimit::kRefuse).status, FileStatus::kRead);
  }

  WriteFile(kCameraDatabaseFileName, std::vector<std::uint8_t>(1000, 0x42));
  WriteFile(kVoiceFileName, {0x9A, 0x01, 0x01, 0x00, 0x00, 0x00, 0x72});
  ImageSize() = 77;
  {
    testing::RewriteAfterReads writer(kCameraDatabaseFileName, 1000);
    EXPECT_EQ(LoadCameraDatabase(), DatabaseLoadStatus::kChanged);
    EXPECT_EQ(ImageSize(), 0);
  }
  {
    testing::RewriteAfterReads writer(kVoiceFileName, 1000);
    EXPECT_EQ(DecodeVoiceFile(), VoiceStatus::kChanged);
    EXPECT_EQ(ImageSize(), 0);
    EXPECT_TRUE(VoiceFileData().empty());
  }
}

}  // namespace
}  // namespace tolvarin
