// Finding another program on a serial device before touching it: descriptors
// seen under /proc (the real one, and a made-up one whose links the test
// chooses) and UUCP lock files, on real pseudo-terminals.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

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

  static ResolvedPort Resolve(const std::string& name) {
    int error = 0;
    const std::optional<ResolvedPort> port = ResolvePort(name, error);
    EXPECT_TRUE(port) << name << ": " << std::strerror(error);
    return port.value_or(ResolvedPort{});
  }

  std::optional<PortUser> Find() { return FindPortUser(Resolve(slave_path_), {.lock_directories = lock_dirs_}); }

  // A made-up /proc with one process `pid`, whose descriptors are symlinks
  // with the given texts, and fdinfo files for those that have one.
  struct FakeDescriptor {
    int number;
    std::string link_text;
    std::string fdinfo;  // "" for none
  };
  fs::path FakeProc(pid_t pid, const std::vector<FakeDescriptor>& descriptors) {
    const fs::path proc = lock_dir_ / "proc";
    fs::remove_all(proc);
    const fs::path process = proc / std::to_string(pid);
    fs::create_directories(process / "fd");
    fs::create_directories(process / "fdinfo");
    for (const FakeDescriptor& d : descriptors) {
      fs::create_symlink(d.link_text, process / "fd" / std::to_string(d.number));
      if (!d.fdinfo.empty()) std::ofstream(process / "fdinfo" / std::to_string(d.number)) << d.fdinfo;
    }
    return proc;
  }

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
  const ResolvedPort port = Resolve(link.string());
  EXPECT_EQ(port.path, slave_path_);
  EXPECT_TRUE(port.is_device);
  EXPECT_TRUE(FindPortUser(port, {.lock_directories = lock_dirs_}));
}

// The look reads each descriptor's link as text and compares it with the
// device's own path; it never follows a link. A descriptor on a stale network
// or FUSE mount would put a stat or an open to sleep for as long as its server
// is away, Ctrl-C or not. The made-up /proc shows it: its "alias" descriptor
// names a symlink outside /dev that leads to the very device, which only a
// look through the link could learn, and must not.
TEST_F(PortUsersTest, TheLookReadsTheLinksTextAndNeverFollowsIt) {
  const fs::path alias = lock_dir_ / "alias-of-the-device";
  fs::create_symlink(slave_path_, alias);
  const std::string index = fs::path(slave_path_).filename().string();
  const std::string other_index = std::to_string(std::stoi(index) + 1);
  const pid_t self = ::getpid();
  struct Case {
    const char* what;
    pid_t pid;
    std::vector<FakeDescriptor> descriptors;
    int own_descriptor;
    bool in_use;
  };
  const Case cases[] = {
      {"the device's path", 4001, {{3, slave_path_, ""}}, -1, true},
      {"a name outside /dev that leads to it", 4002, {{3, alias.string(), ""}}, -1, false},
      {"another device", 4003, {{3, "/dev/null", ""}}, -1, false},
      {"the far end of its line too", 4004,
       {{0, slave_path_, ""}, {5, "/dev/ptmx", "pos:\t0\nflags:\t02\nmnt_id:\t1\ntty-index:\t" + index + "\n"}}, -1,
       false},
      {"the far end, through /dev/pts/ptmx", 4005,
       {{5, "/dev/pts/ptmx", "tty-index:\t" + index + "\n"}, {6, slave_path_, ""}}, -1, false},
      {"the far end of another line", 4006,
       {{0, slave_path_, ""}, {5, "/dev/ptmx", "tty-index:\t" + other_index + "\n"}}, -1, true},
      {"our own descriptor, passed over", self, {{7, slave_path_, ""}}, 7, false},
      {"our own other descriptor", self, {{7, slave_path_, ""}, {9, slave_path_, ""}}, 7, true},
  };
  const ResolvedPort port = Resolve(slave_path_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path proc = FakeProc(c.pid, c.descriptors);
    const std::optional<PortUser> user =
        FindPortUser(port, {.lock_directories = lock_dirs_, .proc = proc, .own_descriptor = c.own_descriptor});
    ASSERT_EQ(user.has_value(), c.in_use);
    if (user) {
      EXPECT_EQ(user->pid, c.pid);
      EXPECT_FALSE(user->by_lock_file);
    }
  }
}

// However many processes there are, the look ends at its limit; what it has
// not seen by then counts as not seen.
TEST_F(PortUsersTest, TheLookEndsAtItsLimit) {
  const fs::path proc = FakeProc(4001, {{3, slave_path_, ""}});
  const ResolvedPort port = Resolve(slave_path_);
  EXPECT_TRUE(FindPortUser(port, {.lock_directories = lock_dirs_, .proc = proc}));
  EXPECT_FALSE(FindPortUser(port, {.lock_directories = lock_dirs_, .proc = proc, .limit = {}}));
}

// A live process whose number's lowest byte is an ASCII digit: its binary
// lock file begins with a digit. About one process number in 25 has one.
pid_t StartProcessWithDigitFirstByte() {
  for (int attempt = 0; attempt < 5000; ++attempt) {
    const pid_t child = ::fork();
    if (child == 0) {
      ::pause();
      ::_exit(0);
    }
    if (child < 0) return -1;
    const int low_byte = child & 0xFF;
    if (low_byte >= '0' && low_byte <= '9') return child;
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
  return -1;
}

std::string Binary(std::int32_t pid) {
  std::string bytes(4, '\0');
  std::memcpy(bytes.data(), &pid, 4);
  return bytes;
}

// Lock files come in two forms: the process number in ASCII (digits and
// blanks, with or without a newline) or, in exactly four bytes, in binary.
// The form is told by the whole content; a live owner means busy either way.
TEST_F(PortUsersTest, LockFilesAreReadByTheirForm) {
  // A process number that is certainly dead: a child already reaped.
  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ::waitpid(dead, nullptr, 0);
  holder_ = StartProcessWithDigitFirstByte();
  ASSERT_GT(holder_, 0);
  const std::string index = fs::path(slave_path_).filename().string();
  const std::string lock = "LCK.." + index;

  struct Case {
    const char* what;
    std::string name;
    std::string content;
    pid_t owner;  // 0: not in use
  };
  const Case cases[] = {
      {"ASCII, ten columns and a newline", lock, "         1\n", 1},
      {"ASCII, ten columns, no newline", lock, "         1", 1},
      {"ASCII in four bytes, no newline", lock, "   1", 1},
      {"ASCII, bare number and a newline", lock, "1\n", 1},
      {"ASCII, the live process's number", lock, std::to_string(holder_) + "\n", holder_},
      {"ASCII, path below /dev", "LCK..pts_" + index, "1\n", 1},
      {"binary", lock, Binary(1), 1},
      {"binary, first byte a digit", lock, Binary(holder_), holder_},
      {"binary, the owner is gone", lock, Binary(dead), 0},
      {"ASCII, the owner is gone", lock, std::to_string(dead) + "\n", 0},
      {"our own lock", lock, std::to_string(::getpid()) + "\n", 0},
      {"garbage", lock, "not a number\n", 0},
      {"garbage in four bytes", lock, "1x\n\n", 0},
      {"a number and garbage", lock, "1 and more\n", 0},
      {"empty", lock, "", 0},
      {"another device's lock", "LCK..ttyUSB9", "1\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& entry : fs::directory_iterator(lock_dir_)) fs::remove_all(entry.path());
    WriteLock(c.name, c.content);
    const std::optional<PortUser> user = Find();
    ASSERT_EQ(user.has_value(), c.owner != 0);
    if (user) {
      EXPECT_TRUE(user->by_lock_file);
      EXPECT_EQ(user->pid, c.owner);
    }
  }
}

// The lock directory is anyone's to write in. A lock file that is not a plain
// file is no lock: a pipe would hold the open until a writer came, and a
// symlink to a device would open that device (a serial port raises its modem
// lines; a watchdog starts counting) and wait on its reads. The look passes
// over both at once. Each look runs in a child that an alarm ends, so that a
// look that waits fails the case instead of holding up the tests.
TEST_F(PortUsersTest, LockFilesThatAreNoPlainFilesAreIgnoredAtOnce) {
  const std::string lock = "LCK.." + fs::path(slave_path_).filename().string();
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
  };
  const Case cases[] = {
      {"a pipe", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0); }},
      {"a symlink to the device", [this](const fs::path& at) { fs::create_symlink(slave_path_, at); }},
      {"a folder", [](const fs::path& at) { fs::create_directory(at); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& entry : fs::directory_iterator(lock_dir_)) fs::remove_all(entry.path());
    c.make(lock_dir_ / lock);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::alarm(5);
      ::_exit(Find() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << "the look did not end";
    if (WIFEXITED(status)) EXPECT_EQ(WEXITSTATUS(status), 0) << "a user was found";
  }
}

TEST_F(PortUsersTest, WhatIsNotADeviceHasNoUsers) {
  int error = 0;
  EXPECT_FALSE(ResolvePort((lock_dir_ / "missing").string(), error));
  EXPECT_EQ(error, ENOENT);
  WriteLock("plain", "x");
  WriteLock("LCK..plain", "1\n");
  const ResolvedPort plain = Resolve((lock_dir_ / "plain").string());
  EXPECT_FALSE(plain.is_device);
  EXPECT_FALSE(FindPortUser(plain, {.lock_directories = lock_dirs_}));
}

}  // namespace
}  // namespace tolvarin
