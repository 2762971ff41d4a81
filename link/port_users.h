// Who else has a serial device open, asked before the updater touches it.
//
// An exclusive open on Linux (TIOCEXCL, flock) only keeps out programs that
// also ask for it; a terminal program, a logger or a shell redirect that simply
// opened the device would otherwise see its port reconfigured, its modem lines
// raised and its pending input read away. So before opening, the link looks:
//
// - at every process's open files under /proc/PID/fd: a descriptor on the same
//   device is another user. The system shows us the descriptors of our own
//   user's processes (all of them for root); other users' processes and those
//   hidden by a hidepid mount are not seen, and their opens rest on TIOCEXCL.
//   A process that also holds the master side of the same pseudo-terminal is
//   the far end of the line (an emulated device), not another user of the port.
// - at lock files of the UUCP convention (LCK..ttyUSB0 in /run/lock or
//   /var/lock, holding the owner's process number): a lock whose process is
//   alive marks the port in use; a stale or unreadable one is ignored.
//
// This is Linux-only, like the termios backend that calls it.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace tolvarin {

inline constexpr const char* kSystemLockDirectories[] = {"/run/lock", "/var/lock"};

struct PortUser {
  pid_t pid = 0;
  bool by_lock_file = false;  // false: the process has the device open
};

// Another program using the device at `path` (a symlink is followed), if any.
// `self` is left out of the lock-file check only: a descriptor of our own on
// the device is a user like any other, since the link closes its port before
// it opens the next.
std::optional<PortUser> FindPortUser(const std::string& path,
                                     std::span<const char* const> lock_directories = kSystemLockDirectories,
                                     const std::filesystem::path& proc = "/proc");

}  // namespace tolvarin
