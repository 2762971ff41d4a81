// Who else has a serial device open, asked before the updater touches it.
//
// An exclusive open on Linux (TIOCEXCL, flock) only keeps out programs that
// also ask for it; a terminal program, a logger or a shell redirect that simply
// opened the device would otherwise see its port reconfigured, its modem lines
// raised and its pending input read away. So before opening, the link looks:
//
// - at every process's open files under /proc/PID/fd: a descriptor whose link
//   names the device's own path is another user. The look reads only the links'
//   text (readlink) and never stats or opens what they point at: a descriptor
//   on a stale network or FUSE mount would put a stat to sleep, beyond the
//   reach of Ctrl-C, until its server answered. The kernel writes a
//   descriptor's link as the path the file was reached by with every symlink
//   resolved, so comparing with the device's own resolved path is enough.
// - at lock files of the UUCP convention (LCK..ttyUSB0 in /run/lock or
//   /var/lock, holding the owner's process number): a lock whose process is
//   alive marks the port in use; a stale or unreadable one is ignored.
//
// What the look cannot see counts as not seen, and the port then rests on its
// exclusive flag (which keeps out every user but root once the updater has the
// port): other users' processes, those hidden by a hidepid mount, and the
// processes not yet looked at when the look's time runs out (kPortUserLookLimit,
// far beyond what walking /proc takes on any ordinary system; a port that
// could never be opened because the machine runs too many processes would be
// worse than a look that is sometimes partial). A process that also holds the
// master side of the same pseudo-terminal is the far end of the line (an
// emulated device), not another user of the port.
//
// This is Linux-only, like the termios backend that calls it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace tolvarin {

inline constexpr const char* kSystemLockDirectories[] = {"/run/lock", "/var/lock"};
inline constexpr std::chrono::milliseconds kPortUserLookLimit{500};

// A port's name resolved once: the device's own path, with no symlink left in
// it, and the identity of the node found there. The link checks this node for
// other users and then opens this path, and the open must find this very node.
struct ResolvedPort {
  std::string path;
  dev_t file_system = 0;  // st_dev of the node
  ino_t inode = 0;
  dev_t device = 0;  // st_rdev: the device the node stands for
  bool is_device = false;  // a character device (anything else has no users to look for)
};

// Resolves `name` (a symlink is followed). Nothing, with `error` set to the
// errno, when it leads nowhere.
std::optional<ResolvedPort> ResolvePort(const std::string& name, int& error);

struct PortUser {
  pid_t pid = 0;
  bool by_lock_file = false;  // false: the process has the device open
};

// Where the look goes, and what it passes over.
struct PortUserLook {
  std::span<const char* const> lock_directories = kSystemLockDirectories;
  std::filesystem::path proc = "/proc";
  std::chrono::steady_clock::duration limit = kPortUserLookLimit;
  // A descriptor of this process on the device, which is not another user:
  // the link looks again once it has the port open.
  int own_descriptor = -1;
};

// Another program using the device `port`, if any. Our own process is left out
// of the lock-file check only: any other descriptor of our own on the device
// is a user like any other, since the link closes its port before it opens the
// next. The look at /proc ends after `look.limit`; see above for what that means.
std::optional<PortUser> FindPortUser(const ResolvedPort& port, const PortUserLook& look = {});

}  // namespace tolvarin
