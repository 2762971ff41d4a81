// The termios port backend: Linux serial devices (and pseudo-terminals, which
// the emulator and the tests use) opened exclusively, raw, 115200 8N1, no flow
// control, DTR and RTS raised; reads and writes bounded by poll() against a
// monotonic deadline.
//
// A port is somebody else's before and after us: one that another program has
// open is left untouched (not configured, not read, not written), and every
// port we open gets its line settings, modem lines and exclusive flag back as
// they were when we close it, on the error paths of the open too, and when
// the program ends from a signal handler (RestorePortsForExit()).
//
// VMIN/VTIME cannot express "return when n bytes arrived or 100 ms after the
// read began" (VMIN=0,VTIME=1 returns on the first chunk; VMIN=n waits without
// bound for the first byte), so the descriptor is non-blocking with VMIN=0,
// VTIME=0 and the deadline lives here.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>

#include "link/port_backend.h"
#include "link/serial_posix.h"
#include "link/port_users.h"

namespace tolvarin {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// The open keeps its errno beside its result, so that the reasons a user can
// act on (missing, permission, in use) stay apart.
struct SysResult {
  int value;
  int error;
};

SysResult SysOpen(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  return {fd, fd < 0 ? errno : 0};
}

OpenFailure FailureFromErrno(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
      return OpenFailure::kPermissionDenied;
    case EBUSY:
    case EWOULDBLOCK:
      return OpenFailure::kInUse;
    case ENOTTY:
    case EINVAL:
      return OpenFailure::kNotConfigurable;
    default:
      // ENOENT, ENXIO, ENODEV, ENOTDIR, EIO and the rest: nothing usable there.
      return OpenFailure::kNoSuchPort;
  }
}

speed_t SpeedFor(std::int32_t baud_rate) {
  switch (baud_rate) {
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    default: return B0;
  }
}

// Remaining time until `deadline`, rounded up to whole milliseconds so that a
// read never returns early for want of a fraction of a millisecond.
int RemainingMs(steady_clock::time_point deadline) {
  const auto left = deadline - steady_clock::now();
  if (left <= steady_clock::duration::zero()) return 0;
  return static_cast<int>(std::chrono::ceil<milliseconds>(left).count());
}

// What a program that ends from a signal handler needs to put its open ports
// back: one slot per open port, plain data published through lock-free
// atomics, since a handler may take no lock. A slot is claimed (kClaiming),
// filled with what the open found, and published with the port's descriptor
// before the backend changes anything on the port; it is withdrawn only after
// the port has been put back.
//
// The restore must see every change to a published port, and no change may
// come after it, also from the other threads of --all. So every change is made
// under a PortChange: the changing thread writes its id into the slot, then
// looks at `exiting`; the restore sets `exiting`, then waits for each slot's
// changer to finish. Both sides use sequentially consistent atomics, so either
// the thread sees `exiting` and changes nothing, or the restore sees the
// thread's mark and waits for its change, one system call, to end.
struct ExitRestoreSlot {
  std::atomic<int> fd{-1};
  std::atomic<pid_t> changer{0};  // the thread changing the port right now
  termios settings{};
  int lines = 0;
  bool lines_known = false;
  std::atomic<bool> exclusive{false};     // set before the flag is taken
  std::atomic<bool> line_changed{false};  // set before the line settings are
};
constexpr int kFreeSlot = -1;
constexpr int kClaiming = -2;
// As many as there are port numbers: every port could be open at once.
constinit ExitRestoreSlot exit_restore_slots[kPortCount];
// Set by RestorePortsForExit(): from then on no backend changes a port.
constinit std::atomic<bool> exiting{false};
// How long the restore waits, in all, for other threads' changes under way. A
// change is one system call on the port (a few USB transfers at most); the
// bound only keeps a wedged driver from holding up the exit.
constexpr std::int64_t kChangeWaitLimitNs = 1'000'000'000;

// One change of a published port by this thread; refused (false) once the
// program has begun to exit. Without a slot (all taken) there is nothing for
// the restore to see, and only `exiting` is looked at.
class PortChange {
 public:
  explicit PortChange(ExitRestoreSlot* slot) : slot_(slot) {
    if (slot_ != nullptr) slot_->changer.store(::gettid());
    allowed_ = !exiting.load();
  }
  ~PortChange() {
    if (slot_ != nullptr) slot_->changer.store(0);
  }
  PortChange(const PortChange&) = delete;
  PortChange& operator=(const PortChange&) = delete;
  explicit operator bool() const { return allowed_; }

 private:
  ExitRestoreSlot* slot_;
  bool allowed_ = false;
};

std::int64_t MonotonicNs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Waits, until `give_up` at most, for another thread's change of `slot` to
// end. A change by the thread the restore runs on has either been made or
// never will be: the handler interrupted it and the program ends.
void WaitForChangeToEnd(const ExitRestoreSlot& slot, pid_t self, std::int64_t give_up) {
  for (;;) {
    const pid_t changer = slot.changer.load();
    if (changer == 0 || changer == self || MonotonicNs() >= give_up) return;
    ::sched_yield();
  }
}

class IoctlModemLines final : public ModemLineAccess {
 public:
  bool Get(int fd, int& lines) override { return ::ioctl(fd, TIOCMGET, &lines) == 0; }
  void Raise(int fd, int lines) override { ::ioctl(fd, TIOCMBIS, &lines); }
  void Lower(int fd, int lines) override { ::ioctl(fd, TIOCMBIC, &lines); }
};

constinit IoctlModemLines ioctl_modem_lines;  // no first-use guard: usable from a handler
constinit std::atomic<ModemLineAccess*> modem_lines{nullptr};

ModemLineAccess& ModemLines() {
  ModemLineAccess* access = modem_lines.load();
  return access != nullptr ? *access : ioctl_modem_lines;
}

void PutLineBack(int fd, const termios& settings, int lines, bool lines_known) {
  ::tcsetattr(fd, TCSANOW, &settings);
  if (lines_known) {
    const int raise = lines & (TIOCM_DTR | TIOCM_RTS);
    const int lower = ~lines & (TIOCM_DTR | TIOCM_RTS);
    if (raise != 0) ModemLines().Raise(fd, raise);
    if (lower != 0) ModemLines().Lower(fd, lower);
  }
}

// Long enough for a few frames at 115200 baud, short enough not to be noticed.
constexpr milliseconds kCloseDrainLimit{200};

bool IsHangUpErrno(int error) { return error == EIO || error == EPIPE || error == ENXIO || error == EBADF; }

constinit std::atomic<OpenStepObserver*> open_step_observer{nullptr};

void After(OpenStep step) {
  if (OpenStepObserver* observer = open_step_observer.load()) observer->After(step);
}

// Whether the descriptor `fd` is the very node that was checked: the name's
// target may have been replaced between the check and the open.
bool IsNodeChecked(int fd, const ResolvedPort& port) {
  struct stat opened {};
  return ::fstat(fd, &opened) == 0 && opened.st_dev == port.file_system && opened.st_ino == port.inode &&
         opened.st_rdev == port.device;
}

class TermiosBackend final : public PortBackend {
 public:
  // The name is resolved once, and that device is checked for other users,
  // opened, verified, locked, made exclusive and configured, then checked
  // again with our hold on it (found busy: put back as it was found). Its settings are published for RestorePortsForExit() before the
  // first change, and every change is refused once the program has begun to
  // exit.
  OpenFailure Open(const std::string& name, std::int32_t baud_rate) override {
    if (fd_ >= 0) Close();  // one abandoned to an exit that was then cancelled (tests only)
    int error = 0;
    const std::optional<ResolvedPort> port = ResolvePort(name, error);
    if (!port) return FailureFromErrno(error);
    // Asked before the open: even an open that changes nothing can raise the
    // modem lines of a port that nobody has open yet, so a port in use is not
    // opened at all.
    if (FindPortUser(*port)) return OpenFailure::kInUse;
    After(OpenStep::kChecked);
    // The resolved path, not the name: the name may lead elsewhere by now.
    const SysResult opened = SysOpen(port->path);
    if (opened.value < 0) return FailureFromErrno(opened.error);
    fd_ = opened.value;
    // The device checked is gone from its path (unplugged, another in its
    // place): what was opened is unknown, so it is left as it is.
    if (!IsNodeChecked(fd_, *port)) return CloseUnchanged(OpenFailure::kNoSuchPort);
    // The advisory lock keeps out any program that also takes it (this one,
    // another thread of it, a second copy, most serial tools).
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) return CloseUnchanged(OpenFailure::kInUse);
    After(OpenStep::kOpened);
    if (::tcgetattr(fd_, &saved_settings_) != 0) return CloseUnchanged(OpenFailure::kNotConfigurable);
    // A pseudo-terminal has no modem lines and answers ENOTTY: nothing to restore.
    saved_lines_known_ = ModemLines().Get(fd_, saved_lines_);
    // An exclusive flag that is already set is not ours (only root gets past
    // it) and is left to its owner.
    int already_exclusive = 0;
    if (::ioctl(fd_, TIOCGEXCL, &already_exclusive) != 0) already_exclusive = 0;
    PublishForExit();
    After(OpenStep::kPublished);
    // Taken before the second look, so that nobody but root opens the device
    // between that look and the configuration; put back if the port is busy.
    if (already_exclusive == 0) {
      PortChange change(exit_slot_);
      if (!change) return AbandonToExit();
      if (exit_slot_ != nullptr) exit_slot_->exclusive.store(true);
      exclusive_set_ = ::ioctl(fd_, TIOCEXCL) == 0;
    }
    After(OpenStep::kExclusive);
    termios tio = saved_settings_;
    ::cfmakeraw(&tio);
    tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    const speed_t speed = SpeedFor(baud_rate);
    if (speed == B0 || ::cfsetispeed(&tio, speed) != 0 || ::cfsetospeed(&tio, speed) != 0) {
      return FailAndClose(OpenFailure::kNotConfigurable);
    }
    {
      PortChange change(exit_slot_);
      if (!change) return AbandonToExit();
      // From here on the line is ours to put back, a refused change included:
      // a driver may have taken part of it.
      line_changed_ = true;
      if (exit_slot_ != nullptr) exit_slot_->line_changed.store(true);
      if (::tcsetattr(fd_, TCSANOW, &tio) != 0) {
        errno_of_failure_ = errno;
        return FailAndClose(OpenFailure::kNotConfigurable);
      }
    }
    After(OpenStep::kConfigured);
    // Another program may have opened the device between the first look and
    // ours, or the lock file may have appeared: then the line settings and
    // the exclusive flag are put back as they were found. The look comes
    // after the line is made raw, not before: the device greets the moment
    // DTR rises at the open, and a greeting that arrives before the line is
    // raw is echoed back to the device and has its carriage returns turned
    // into newlines. The look reads every process's descriptors and may take
    // a while; making the line raw takes microseconds.
    if (FindPortUser(*port, {.own_descriptor = fd_})) return FailAndClose(OpenFailure::kInUse);
    After(OpenStep::kCheckedAgain);
    {
      // DTR and RTS up while the port is open.
      PortChange change(exit_slot_);
      if (!change) return AbandonToExit();
      lines_raised_ = true;
      ModemLines().Raise(fd_, TIOCM_DTR | TIOCM_RTS);
    }
    After(OpenStep::kLinesRaised);
    // No input purge here: the device greets the port the moment it opens, and
    // the scan reads exactly that greeting.
    hung_up_ = false;
    return OpenFailure::kNone;
  }

  ~TermiosBackend() override { Close(); }

  bool Close() override {
    if (fd_ < 0) return false;
    // Closing a real serial port waits for unsent output to drain, for as long
    // as the driver's closing wait (tens of seconds) when the device has stopped
    // reading. Give the last frame (ExitCommand) a short while to go out, then
    // drop whatever is left so that closing never hangs.
    // Unread input is always dropped; output only when it would not drain.
    const bool drained = !hung_up_ && WaitForOutputToDrain(kCloseDrainLimit);
    {
      PortChange change(exit_slot_);
      if (!change) return false;  // the port is the restore's and the exit's
      ::tcflush(fd_, drained ? TCIFLUSH : TCIOFLUSH);
    }
    if (!RestoreLine()) return false;
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    return closed;
  }

  IoResult Write(std::span<const std::uint8_t> bytes, milliseconds timeout) override {
    const auto deadline = steady_clock::now() + timeout;
    for (;;) {
      ssize_t written = 0;
      {
        // Bytes queued after the restore has dropped the queue would hold up
        // the exit's close while they drain.
        PortChange change(exit_slot_);
        if (!change) return {0, IoStatus::kError, std::make_error_code(std::errc::operation_canceled)};
        written = ::write(fd_, bytes.data(), bytes.size());
      }
      if (written > 0) return {static_cast<std::int32_t>(written), IoStatus::kOk};
      if (written < 0 && errno != EAGAIN && errno != EINTR) {
        if (IsHangUpErrno(errno)) return HangUp(0);
        return {0, IoStatus::kError, std::error_code(errno, std::generic_category())};
      }
      pollfd pfd{fd_, POLLOUT, 0};
      const int ready = ::poll(&pfd, 1, RemainingMs(deadline));
      if (ready == 0) return {0, IoStatus::kTimeout};
      if (ready > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return HangUp(0);
    }
  }

  IoResult Read(std::span<std::uint8_t> into, milliseconds timeout) override {
    const auto deadline = steady_clock::now() + timeout;
    std::size_t got = 0;
    while (got < into.size()) {
      pollfd pfd{fd_, POLLIN, 0};
      const int ready = ::poll(&pfd, 1, RemainingMs(deadline));
      if (ready < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (ready == 0) break;  // the deadline passed
      if ((pfd.revents & POLLIN) != 0) {
        const ssize_t n = ::read(fd_, into.data() + got, into.size() - got);
        if (n > 0) {
          got += static_cast<std::size_t>(n);
          continue;
        }
        if (n == 0 || IsHangUpErrno(errno)) return HangUp(got);
        continue;  // EAGAIN, EINTR
      }
      if ((pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return HangUp(got);
    }
    return {static_cast<std::int32_t>(got), got > 0 ? IoStatus::kOk : IoStatus::kTimeout};
  }

 private:
  // Closes a port that has not been changed (nor published).
  OpenFailure CloseUnchanged(OpenFailure failure) {
    if (failure == OpenFailure::kNotConfigurable && errno == EIO) failure = OpenFailure::kNoSuchPort;
    ::close(fd_);
    fd_ = -1;
    saved_lines_known_ = false;
    return failure;
  }

  OpenFailure FailAndClose(OpenFailure failure) {
    // A serial device node with no UART behind it (ttyS2 and ttyS3 on a PC with
    // two UARTs) opens, then answers everything with EIO: no port is there,
    // which is not the same as a terminal that is not a serial port.
    if (failure == OpenFailure::kNotConfigurable && errno_of_failure_ == EIO) failure = OpenFailure::kNoSuchPort;
    errno_of_failure_ = 0;
    if (!RestoreLine()) return failure;
    ::close(fd_);
    fd_ = -1;
    return failure;
  }

  // The program has begun to exit: the port, published, is the restore's, and
  // the exit closes it. Nothing more is done to it here.
  OpenFailure AbandonToExit() { return OpenFailure::kInUse; }

  // Puts back what the open changed, and only that, then withdraws the port
  // from the exit's restore. The line settings go first: with HUPCL among them, the driver
  // then drops DTR and RTS on the last close as it would have for the program
  // that set them. The exclusive flag outlives the descriptor on some drivers
  // (pseudo-terminals among them) and would lock every other user out, so
  // ours is cleared whatever happened after it was set; a flag that was not
  // ours is not touched. False when the program has begun to exit: the port
  // is then left to the restore and the exit.
  bool RestoreLine() {
    {
      PortChange change(exit_slot_);
      if (!change) return false;
      // Modem lines that were never raised are not even set to what they were.
      if (line_changed_) PutLineBack(fd_, saved_settings_, saved_lines_, saved_lines_known_ && lines_raised_);
      if (exclusive_set_) ::ioctl(fd_, TIOCNXCL);
    }
    line_changed_ = false;
    lines_raised_ = false;
    saved_lines_known_ = false;
    exclusive_set_ = false;
    // Withdrawn only if the restore has not taken the slot meanwhile; if it
    // has, it may be using the descriptor right now, and the exit closes it.
    return WithdrawFromExit();
  }

  void PublishForExit() {
    for (ExitRestoreSlot& slot : exit_restore_slots) {
      int expected = kFreeSlot;
      if (!slot.fd.compare_exchange_strong(expected, kClaiming)) continue;
      slot.settings = saved_settings_;
      slot.lines = saved_lines_;
      slot.lines_known = saved_lines_known_;
      slot.exclusive.store(false);
      slot.line_changed.store(false);
      slot.fd.store(fd_);
      exit_slot_ = &slot;
      return;
    }
  }

  bool WithdrawFromExit() {
    if (exit_slot_ == nullptr) return true;
    int published = fd_;
    const bool withdrawn = exit_slot_->fd.compare_exchange_strong(published, kFreeSlot);
    exit_slot_ = nullptr;
    // (Taken by a restore that a test then cancelled: that restore is over.)
    return withdrawn || !exiting.load();
  }

  // Whether the output queue emptied within `limit`. (A pseudo-terminal always
  // reports an empty queue.)
  bool WaitForOutputToDrain(milliseconds limit) {
    const auto deadline = steady_clock::now() + limit;
    int queued = 0;
    while (::ioctl(fd_, TIOCOUTQ, &queued) == 0 && queued > 0) {
      if (steady_clock::now() >= deadline) return false;
      ::usleep(1000);
    }
    return true;
  }

  IoResult HangUp(std::size_t got) {
    hung_up_ = true;
    return {static_cast<std::int32_t>(got), IoStatus::kHangUp};
  }

  int fd_ = -1;
  bool hung_up_ = false;
  int errno_of_failure_ = 0;
  termios saved_settings_{};
  bool line_changed_ = false;  // the line settings (and then the modem lines) changed
  bool lines_raised_ = false;  // DTR and RTS raised by the open
  int saved_lines_ = 0;
  bool saved_lines_known_ = false;
  bool exclusive_set_ = false;
  ExitRestoreSlot* exit_slot_ = nullptr;
};

}  // namespace

void RestorePortsForExit() {
  exiting.store(true);
  const pid_t self = ::gettid();
  const std::int64_t give_up = MonotonicNs() + kChangeWaitLimitNs;
  for (ExitRestoreSlot& slot : exit_restore_slots) {
    int fd = slot.fd.load();
    // A slot being filled belongs to a port not yet changed, and none will be.
    if (fd < 0) continue;
    WaitForChangeToEnd(slot, self, give_up);
    // Taken from the thread that would withdraw it, which then leaves the
    // descriptor to the exit.
    if (!slot.fd.compare_exchange_strong(fd, kFreeSlot)) continue;
    // A port found busy by the open's second look was never configured: its
    // line and its queues are another program's.
    if (slot.line_changed.load()) {
      ::tcflush(fd, TCIOFLUSH);
      PutLineBack(fd, slot.settings, slot.lines, slot.lines_known);
    }
    if (slot.exclusive.load()) ::ioctl(fd, TIOCNXCL);
  }
}

namespace {

extern "C" void OnQuitSignal(int signal) {
  RestorePortsForExit();
  // Pending while this handler runs (the signal is blocked in it), and taken
  // as by default once it returns.
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

}  // namespace

void RestorePortsOnQuitSignal() {
  struct sigaction action {};
  action.sa_handler = OnQuitSignal;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGQUIT, &action, nullptr);
}

void SetOpenStepObserverForTesting(OpenStepObserver* observer) { open_step_observer.store(observer); }

void CancelExitForTesting() { exiting.store(false); }

void SetModemLineAccessForTesting(ModemLineAccess* access) { modem_lines.store(access); }

std::unique_ptr<PortBackend> MakeSystemPortBackend() { return std::make_unique<TermiosBackend>(); }

}  // namespace tolvarin
