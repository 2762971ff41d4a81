// Looking for other users of a serial device: open descriptors under /proc and
// UUCP lock files. See port_users.h for what this can and cannot see.
#include "link/port_users.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>
#include <vector>

namespace tolvarin {
namespace {

namespace fs = std::filesystem;

// Unix98 pseudo-terminal slaves have majors 136 to 143; the multiplexer that
// hands out their masters is character device 5:2 (/dev/ptmx, /dev/pts/ptmx).
constexpr unsigned kPtySlaveMajorFirst = 136;
constexpr unsigned kPtySlaveMajorLast = 143;
const dev_t kPtyMultiplexer = makedev(5, 2);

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

// The pseudo-terminal index of a master descriptor, from the "tty-index:" line
// that the kernel writes into its fdinfo.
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

// Whether process `pid_dir` has the device open as anything but the far end of
// its own pseudo-terminal. Processes whose descriptors we may not see count as
// not holding it.
bool ProcessHolds(const fs::path& pid_dir, dev_t device, std::optional<int> pty_index) {
  const fs::path fd_dir = pid_dir / "fd";
  DirPtr dir(::opendir(fd_dir.c_str()));
  if (!dir) return false;
  bool holds_device = false;
  bool holds_far_end = false;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (!IsNumber(entry->d_name)) continue;
    struct stat target {};
    if (::stat((fd_dir / entry->d_name).c_str(), &target) != 0 || !S_ISCHR(target.st_mode)) continue;
    if (target.st_rdev == device) {
      holds_device = true;
    } else if (pty_index && target.st_rdev == kPtyMultiplexer &&
               MasterIndex(pid_dir / "fdinfo" / entry->d_name) == pty_index) {
      holds_far_end = true;
    }
  }
  return holds_device && !holds_far_end;
}

std::optional<pid_t> FindHoldingProcess(dev_t device, const fs::path& proc) {
  const std::optional<int> pty_index = PtyIndex(device);
  DirPtr dir(::opendir(proc.c_str()));
  if (!dir) return std::nullopt;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (!IsNumber(entry->d_name)) continue;
    if (ProcessHolds(proc / entry->d_name, device, pty_index)) {
      return static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10));
    }
  }
  return std::nullopt;
}

// The process number in a lock file: ten ASCII digits padded with spaces (the
// usual form), or a 4-byte binary number (the oldest one).
std::optional<pid_t> LockOwner(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (text.size() == 4 && std::isdigit(static_cast<unsigned char>(text[0])) == 0) {
    std::int32_t binary = 0;
    std::memcpy(&binary, text.data(), sizeof binary);
    return binary > 0 ? std::optional<pid_t>(binary) : std::nullopt;
  }
  std::size_t at = text.find_first_not_of(" \t");
  if (at == std::string::npos || std::isdigit(static_cast<unsigned char>(text[at])) == 0) return std::nullopt;
  const long value = std::strtol(text.c_str() + at, nullptr, 10);
  return value > 0 ? std::optional<pid_t>(static_cast<pid_t>(value)) : std::nullopt;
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

std::optional<PortUser> FindPortUser(const std::string& path, std::span<const char* const> lock_directories,
                                     const fs::path& proc) {
  struct stat device {};
  if (::stat(path.c_str(), &device) != 0 || !S_ISCHR(device.st_mode)) return std::nullopt;
  if (const std::optional<pid_t> pid = FindHoldingProcess(device.st_rdev, proc)) return PortUser{*pid, false};
  std::error_code error;
  const fs::path real = fs::canonical(path, error);
  if (error) return std::nullopt;
  if (const std::optional<pid_t> pid = FindLockingProcess(real, lock_directories)) return PortUser{*pid, true};
  return std::nullopt;
}

}  // namespace tolvarin
