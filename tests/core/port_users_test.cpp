// Finding another program on a serial device before touching it: descriptors
// seen under /proc and UUCP lock files, on real pseudo-terminals.
#include <fcntl.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "link/port_users.h"

namespace tolvarin {
namespace {

namespace fs = std::filesystem;

class PortUsersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[128];
    ASSERT_EQ(::openpty(&master_, &slave_, name, nullptr, nullptr), 0);
    slave_path_ = name;
    std::string pattern = (fs::temp_directory_path() / "tolvarin-locks-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    lock_dir_ = pattern;
    lock_dirs_[0] = lock_dir_.c_str();
  }

  void TearDown() override {
    if (holder_ > 0) {
      ::kill(holder_, SIGKILL);
      ::waitpid(holder_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
    std::error_code ignored;
    fs::remove_all(lock_dir_, ignored);
  }

  std::optional<PortUser> Find() { return FindPortUser(slave_path_, lock_dirs_); }

  // A child that keeps only the slave side open, as a terminal program would.
  void StartHolder() {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    holder_ = ::fork();
    if (holder_ == 0) {
      ::close(master_);
      (void)!::write(ready[1], "x", 1);
      ::pause();
      ::_exit(0);
    }
    char flag;
    ASSERT_EQ(::read(ready[0], &flag, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
  }

  void WriteLock(const std::string& name, const std::string& content) {
    std::ofstream(lock_dir_ / name, std::ios::binary) << content;
  }

  int master_ = -1;
  int slave_ = -1;
  pid_t holder_ = -1;
  std::string slave_path_;
  fs::path lock_dir_;
  const char* lock_dirs_[1] = {nullptr};
};

// This process holds both sides, like the emulated device: it is the far end
// of the line, not a user of the port.
TEST_F(PortUsersTest, TheFarEndOfAPseudoTerminalIsNoUser) { EXPECT_FALSE(Find()); }

TEST_F(PortUsersTest, AProcessWithTheDeviceOpenIsAUser) {
  StartHolder();
  ::close(slave_);
  slave_ = -1;
  const std::optional<PortUser> user = Find();
  ASSERT_TRUE(user);
  EXPECT_EQ(user->pid, holder_);
  EXPECT_FALSE(user->by_lock_file);

  ::kill(holder_, SIGKILL);
  ::waitpid(holder_, nullptr, 0);
  holder_ = -1;
  EXPECT_FALSE(Find()) << "free once the holder is gone";
}

TEST_F(PortUsersTest, ASymlinkToTheDeviceIsFollowed) {
  StartHolder();
  ::close(slave_);
  slave_ = -1;
  const fs::path link = lock_dir_ / "com7";
  fs::create_symlink(slave_path_, link);
  EXPECT_TRUE(FindPortUser(link.string(), lock_dirs_));
}

TEST_F(PortUsersTest, LiveLockFilesMarkThePortInUseStaleOrGarbledOnesDoNot) {
  // A process number that is certainly dead: a child already reaped.
  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ::waitpid(dead, nullptr, 0);
  const std::string index = fs::path(slave_path_).filename().string();
  std::int32_t binary_init = 1;
  std::string binary(4, '\0');
  std::memcpy(binary.data(), &binary_init, 4);

  struct Case {
    const char* what;
    std::string name;
    std::string content;
    bool in_use;
  };
  const Case cases[] = {
      {"ASCII process number, base name", "LCK.." + index, "         1\n", true},
      {"ASCII process number, path below /dev", "LCK..pts_" + index, "1\n", true},
      {"binary process number", "LCK.." + index, binary, true},
      {"stale: the owner is gone", "LCK.." + index, std::to_string(dead) + "\n", false},
      {"our own lock", "LCK.." + index, std::to_string(::getpid()) + "\n", false},
      {"garbled", "LCK.." + index, "not a number\n", false},
      {"empty", "LCK.." + index, "", false},
      {"another device's lock", "LCK..ttyUSB9", "1\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& entry : fs::directory_iterator(lock_dir_)) fs::remove(entry.path());
    WriteLock(c.name, c.content);
    const std::optional<PortUser> user = Find();
    EXPECT_EQ(user.has_value(), c.in_use);
    if (user) {
      EXPECT_TRUE(user->by_lock_file);
      EXPECT_EQ(user->pid, 1);
    }
  }
}

TEST_F(PortUsersTest, WhatIsNotADeviceHasNoUsers) {
  EXPECT_FALSE(FindPortUser((lock_dir_ / "missing").string(), lock_dirs_));
  WriteLock("plain", "x");
  EXPECT_FALSE(FindPortUser((lock_dir_ / "plain").string(), lock_dirs_));
}

}  // namespace
}  // namespace tolvarin
