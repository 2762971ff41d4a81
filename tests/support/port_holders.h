// Other programs that have a serial port open while a test runs: the two kinds
// the link tells apart. A terminal program opens the port plainly and is seen
// only by the look at who has it open; a serial tool takes the advisory lock
// and, whether or not that look sees it, is kept out by the lock.
//
// The child processes run only plain system calls between fork and exit: the
// test process may have threads.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace tolvarin::testing {

namespace port_holder_detail {

// A holder answers at once; one that does not within this bound has failed,
// and is killed at its release rather than waited for.
inline constexpr int kAnswerLimitMs = 10000;

// Whether `fd` has something to read, or its writer is gone, within the bound.
inline bool Answered(int fd) {
  pollfd wait{fd, POLLIN, 0};
  int ready = 0;
  while ((ready = ::poll(&wait, 1, kAnswerLimitMs)) < 0 && errno == EINTR) {
  }
  return ready == 1;
}

// Reads the one-byte answer `fd` carries, within the bound.
inline bool ReadAnswer(int fd, char& answer) { return Answered(fd) && ::read(fd, &answer, 1) == 1; }

// The two pipes between a test and its holder: the holder says it is ready
// on one, the test releases it through the other. Both or neither.
inline bool MakePipes(int ready[2], int release[2]) {
  if (::pipe2(ready, O_CLOEXEC) != 0) return false;
  if (::pipe2(release, O_CLOEXEC) == 0) return true;
  ::close(ready[0]);
  ::close(ready[1]);
  return false;
}

}  // namespace port_holder_detail

// A terminal program with the port open: a child that opens it as such a
// program does (no lock, no exclusive flag) and keeps it until released. It
// keeps none of the test process's descriptors, the master side of the
// terminal among them, so the look at the port's users sees it as another
// program and not as the far end of the line. It ends when released, when
// this object goes, or when the thread that started it ends, however that
// ends (a failed assertion, a crash).
struct TerminalProgramOptions {
  int access = O_RDWR;  // O_RDWR or O_RDONLY
  // Sets line settings of its own (9600 baud, canonical input with echo), and
  // tells at release whether they are still its own.
  bool own_settings = false;
};

class TerminalProgram {
 public:
  using Options = TerminalProgramOptions;

  explicit TerminalProgram(const std::string& path, Options options = {}) {
    int ready[2];
    int release[2];
    if (!port_holder_detail::MakePipes(ready, release)) return;
    const pid_t pid = ::fork();
    if (pid == 0) RunChild(path.c_str(), options, ready[1], release[0]);
    ::close(ready[1]);
    ::close(release[0]);
    ready_ = ready[0];
    release_ = release[1];
    if (pid < 0) {
      Release();
      return;
    }
    pid_ = pid;
    char flag = 0;
    started_ = port_holder_detail::ReadAnswer(ready_, flag) && flag == 1;
  }
  ~TerminalProgram() { Release(); }
  TerminalProgram(const TerminalProgram&) = delete;
  TerminalProgram& operator=(const TerminalProgram&) = delete;

  // The port was opened (and, with own settings, they were set).
  bool started() const { return started_; }

  // Ends the program. True when it had the port open to the end and, with
  // own settings, they were still its own.
  bool Release() {
    if (release_ < 0) return false;
    ::close(release_);
    release_ = -1;
    char flag = 0;
    const bool answered = port_holder_detail::ReadAnswer(ready_, flag);
    ::close(ready_);
    ready_ = -1;
    if (pid_ > 0) {
      if (!answered) ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
    return answered && flag == 1;
  }

 private:
  [[noreturn]] static void RunChild(const char* path, Options options, int ready, int release) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Its two pipe ends move to fixed numbers above the rest, which close.
    constexpr int kReady = 1000;
    constexpr int kRelease = 1001;
    if (::dup2(ready, kReady) < 0 || ::dup2(release, kRelease) < 0) ::_exit(1);
    if (::close_range(3, kReady - 1, 0) != 0 || ::close_range(kRelease + 1, ~0U, 0) != 0) {
      for (int fd = 3; fd < 1024; ++fd) {
        if (fd != kReady && fd != kRelease) ::close(fd);
      }
    }
    const int fd = ::open(path, options.access | O_NOCTTY | O_NONBLOCK);
    termios own{};
    bool ok = fd >= 0;
    if (ok && options.own_settings) {
      ok = ::tcgetattr(fd, &own) == 0;
      ::cfsetspeed(&own, B9600);
      own.c_lflag |= ICANON | ECHO;
      ok = ok && ::tcsetattr(fd, TCSANOW, &own) == 0;
    }
    char flag = ok ? 1 : 0;
    (void)!::write(kReady, &flag, 1);
    char byte;
    while (::read(kRelease, &byte, 1) < 0 && errno == EINTR) {
    }
    if (ok && options.own_settings) {
      termios now{};
      ok = ::tcgetattr(fd, &now) == 0 && ::cfgetospeed(&now) == B9600 && (now.c_lflag & ICANON) != 0 &&
           (now.c_lflag & ECHO) != 0 && now.c_iflag == own.c_iflag && now.c_cflag == own.c_cflag;
    }
    flag = ok ? 1 : 0;
    (void)!::write(kReady, &flag, 1);
    ::_exit(0);
  }

  pid_t pid_ = -1;
  int ready_ = -1;
  int release_ = -1;
  bool started_ = false;
};

// A serial tool holding the port: it opens it and takes the advisory lock,
// and keeps both until released or until this object goes.
//
// In a child process (the default) the child keeps every descriptor of the
// test process, so where the test process holds the master side of the
// terminal (an emulated device), the look at the port's users takes the child
// for the far end of the line and only the lock keeps the updater out. In the
// test process itself it is the same when the updater runs as a program of
// its own.
//
// It opens the port for reading only by default. The emulated device follows
// opens and closes through inotify, which merges an event into an identical
// unread one before it: the updater's refused open closes for writing right
// before the holder's release would, and two such closes in a row would count
// as one, leaving the device believing the port open. A read-only close
// differs.
struct PortLockOptions {
  enum class Where { kChildProcess, kThisProcess };
  Where where = Where::kChildProcess;
  int access = O_RDONLY;  // O_RDONLY or O_RDWR
};

class PortLockHolder {
 public:
  using Options = PortLockOptions;
  using Where = PortLockOptions::Where;

  explicit PortLockHolder(const std::string& path, Options options = {}) {
    if (options.where == Where::kThisProcess) {
      fd_ = ::open(path.c_str(), options.access | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
      locked_ = fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
      return;
    }
    int ready[2];
    int release[2];
    if (!port_holder_detail::MakePipes(ready, release)) return;
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      const int fd = ::open(path.c_str(), options.access | O_NOCTTY | O_NONBLOCK);
      const char locked = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 1 : 0;
      (void)!::write(ready[1], &locked, 1);
      char byte;
      while (::read(release[0], &byte, 1) < 0 && errno == EINTR) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    ready_ = ready[0];
    release_ = release[1];
    pid_ = pid;
    char locked = 0;
    locked_ = pid > 0 && port_holder_detail::ReadAnswer(ready_, locked) && locked == 1;
  }
  ~PortLockHolder() { Release(); }
  PortLockHolder(const PortLockHolder&) = delete;
  PortLockHolder& operator=(const PortLockHolder&) = delete;

  bool locked() const { return locked_; }

  // The holder closes the port (in a child, the child ends).
  void Release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (release_ >= 0) ::close(release_);
    release_ = -1;
    if (ready_ >= 0) {
      // The child's end of the pipe closes as it ends.
      if (!port_holder_detail::Answered(ready_) && pid_ > 0) ::kill(pid_, SIGKILL);
      ::close(ready_);
      ready_ = -1;
    }
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  int fd_ = -1;  // held in this process
  pid_t pid_ = -1;
  int ready_ = -1;
  int release_ = -1;
  bool locked_ = false;
};

}  // namespace tolvarin::testing
