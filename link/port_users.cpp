// Looking for other users of a serial device: open descriptors under /proc and
// UUCP lock files. See port_users.h for what this can and cannot see.
#include "link/port_users.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <string_view>
#include <vector>

namespace tolvarin {
namespace {

namespace fs = std::filesystem;
using std::chrono::steady_clock;

// Unix98 pseudo-terminal slaves have majors 136 to 143.
constexpr unsigned kPtySlaveMajorFirst = 136;
constexpr unsigned kPtySlaveMajorLast = 143;
// The multiplexer that hands out pseudo-terminal masters, under the names a
// descriptor's link shows for it.
constexpr std::string_view kPtyMultiplexerPaths[] = {"/dev/ptmx", "/dev/pts/ptmx"};

std::optional<int> PtyIndex(dev_t device) {
  const unsigned major_number = major(device);
  if (major_number < kPtySlaveMajorFirst || major_number > kPtySlaveMajorLast) return std::nullopt;
  return static_cast<int>((major_number - kPtySlaveMajorFirst) * 256 + minor(device));
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

bool IsNumber(const char* name) {
  if (*name == '\0') return false;
  for (; *name != '\0'; ++name) {
    if (std::isdigit(static_cast<unsigned char>(*name)) == 0) return false;
  }
  return true;
}

// The text of a descriptor's link: the path the kernel keeps for the open
// file. Only the link itself is read, never what it names.
std::optional<std::string> LinkText(int fd_dir, const char* name) {
  char text[PATH_MAX];
  const ssize_t length = ::readlinkat(fd_dir, name, text, sizeof text);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof text) return std::nullopt;
  return std::string(text, static_cast<std::size_t>(length));
}

// The pseudo-terminal index of a master descriptor, from the "tty-index:" line
// that the kernel writes into its fdinfo (a file of /proc itself).
std::optional<int> MasterIndex(const fs::path& fdinfo) {
  std::ifstream in(fdinfo);
  std::string key;
  while (in >> key) {
    if (key == "tty-index:") {
      int index = -1;
      if (in >> index) return index;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

enum class Holding { kNo, kYes, kOutOfTime };

// Whether process `pid_dir` has the device open as anything but the far end of
// its own pseudo-terminal. Processes whose descriptors we may not see count as
// not holding it.
Holding ProcessHolds(const fs::path& pid_dir, const ResolvedPort& port, std::optional<int> pty_index,
                     const char* own_descriptor, steady_clock::time_point deadline) {
  const fs::path fd_dir = pid_dir / "fd";
  DirPtr dir(::opendir(fd_dir.c_str()));
  if (!dir) return Holding::kNo;
  bool holds_device = false;
  bool holds_far_end = false;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (steady_clock::now() >= deadline) return Holding::kOutOfTime;
    if (!IsNumber(entry->d_name)) continue;
    if (own_descriptor != nullptr && std::strcmp(entry->d_name, own_descriptor) == 0) continue;
    const std::optional<std::string> text = LinkText(::dirfd(dir.get()), entry->d_name);
    if (!text) continue;
    if (*text == port.path) {
      holds_device = true;
    } else if (pty_index &&
               std::find(std::begin(kPtyMultiplexerPaths), std::end(kPtyMultiplexerPaths), *text) !=
                   std::end(kPtyMultiplexerPaths) &&
               MasterIndex(pid_dir / "fdinfo" / entry->d_name) == pty_index) {
      holds_far_end = true;
    }
  }
  return holds_device && !holds_far_end ? Holding::kYes : Holding::kNo;
}

std::optional<pid_t> FindHoldingProcess(const ResolvedPort& port, const PortUserLook& look) {
  const steady_clock::time_point deadline = steady_clock::now() + look.limit;
  const std::optional<int> pty_index = PtyIndex(port.device);
  const std::string self = std::to_string(::getpid());
  const std::string own_descriptor = std::to_string(look.own_descriptor);
  DirPtr dir(::opendir(look.proc.c_str()));
  if (!dir) return std::nullopt;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (!IsNumber(entry->d_name)) continue;
    const char* passed_over = look.own_descriptor >= 0 && entry->d_name == self ? own_descriptor.c_str() : nullptr;
    const Holding holding = ProcessHolds(look.proc / entry->d_name, port, pty_index, passed_over, deadline);
    if (holding == Holding::kOutOfTime) return std::nullopt;
    if (holding == Holding::kYes) return static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10));
  }
  return std::nullopt;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The ASCII form: a decimal number between blanks, with or without a newline
// ("      1234\n", "1234", "   1").
std::optional<pid_t> AsciiLockOwner(std::string_view text) {
  if (text.ends_with('\n')) text.remove_suffix(1);
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), IsDigit)) return std::nullopt;
  pid_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value <= 0) return std::nullopt;
  return value;
}

// The process number in a lock file. The ASCII form (ten digits padded with
// blanks, usually with a newline) whenever the content is digits and blanks;
// otherwise, for exactly four bytes, the oldest form: the number in binary, as
// the locking program's int. A binary number's first byte may well be a digit,
// so the ASCII form is recognised by all of its bytes, never by the first.
// (A binary process number cannot be all digits and blanks: its top byte is
// zero, since process numbers stay below 2^22.)
//
// The lock directory is anyone's to write in, and a lock file is a plain
// file: anything else there is no lock, and is never waited on nor opened as
// what it is. A symlink is not followed (it could lead to a device, whose
// open acts on it), a pipe is opened without waiting for a writer, and what
// the open found is looked at before anything is read.
std::optional<pid_t> LockOwner(const fs::path& file) {
  // A lock file holds a dozen bytes; more is something else.
  constexpr std::size_t kLongestLock = 64;
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  char buffer[kLongestLock + 1];
  std::size_t length = 0;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    for (;;) {
      const ssize_t got = ::read(fd, buffer + length, sizeof buffer - length);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      length += static_cast<std::size_t>(got);
      if (length == sizeof buffer) break;
    }
  }
  ::close(fd);
  const std::string_view text(buffer, length);
  if (text.size() > kLongestLock) return std::nullopt;
  if (const std::optional<pid_t> ascii = AsciiLockOwner(text)) return ascii;
  if (text.size() == sizeof(std::int32_t)) {
    std::int32_t binary = 0;
    std::memcpy(&binary, text.data(), sizeof binary);
    if (binary > 0) return static_cast<pid_t>(binary);
  }
  return std::nullopt;
}

bool IsAlive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// Lock-file names in use for a device: its base name ("LCK..ttyUSB0"), and
// its path below /dev with '/' as '_' ("LCK..pts_3"), which some programs take.
std::vector<std::string> LockNames(const fs::path& device_path) {
  std::vector<std::string> names{"LCK.." + device_path.filename().string()};
  const std::string full = device_path.string();
  if (full.starts_with("/dev/")) {
    std::string below = full.substr(5);
    if (below.find('/') != std::string::npos) {
      for (char& c : below) c = c == '/' ? '_' : c;
      names.push_back("LCK.." + below);
    }
  }
  return names;
}

std::optional<pid_t> FindLockingProcess(const fs::path& device_path, std::span<const char* const> lock_directories) {
  for (const char* directory : lock_directories) {
    for (const std::string& name : LockNames(device_path)) {
      const std::optional<pid_t> owner = LockOwner(fs::path(directory) / name);
      if (owner && *owner != ::getpid() && IsAlive(*owner)) return owner;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<ResolvedPort> ResolvePort(const std::string& name, int& error) {
  char* real = ::realpath(name.c_str(), nullptr);
  if (real == nullptr) {
    error = errno;
    return std::nullopt;
  }
  ResolvedPort port;
  port.path = real;
  ::free(real);
  struct stat node {};
  if (::stat(port.path.c_str(), &node) != 0) {
    error = errno;
    return std::nullopt;
  }
  port.file_system = node.st_dev;
  port.inode = node.st_ino;
  port.device = node.st_rdev;
  port.is_device = S_ISCHR(node.st_mode);
  error = 0;
  return port;
}

std::optional<PortUser> FindPortUser(const ResolvedPort& port, const PortUserLook& look) {
  if (!port.is_device) return std::nullopt;
  if (const std::optional<pid_t> pid = FindHoldingProcess(port, look)) return PortUser{*pid, false};
  if (const std::optional<pid_t> pid = FindLockingProcess(port.path, look.lock_directories)) {
    return PortUser{*pid, true};
  }
  return std::nullopt;
}

}  // namespace tolvarin
