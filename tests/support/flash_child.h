// tolvarin-flash run as a child process, as a shell would start it: the
// arguments, a small fixed environment naming the port directory, standard
// input from /dev/null, the signal dispositions at their defaults, and a
// bounded wait for its end.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/polling.h"

namespace tolvarin::testing {

struct FlashChild {
  std::string binary;
  std::vector<std::string> args;
  std::filesystem::path port_dir;  // its TOLVARIN_PORT_DIR
  std::filesystem::path work_dir;  // its working directory
  int stdout_fd = -1;              // its standard output and error; the caller closes them
  int stderr_fd = -1;
  std::optional<uid_t> run_as;     // as this user and group, with no supplementary groups
};

// Starts the child; its process id, or -1. Everything is prepared before the
// fork: the test process has threads (the emulated devices), so the child may
// make only async-signal-safe calls. A child that cannot set itself up ends
// with 126 (descriptors, directory), 125 (privileges) or 127 (exec).
inline pid_t SpawnFlash(const FlashChild& child) {
  std::vector<std::string> strings{child.binary};
  strings.insert(strings.end(), child.args.begin(), child.args.end());
  std::vector<char*> argv;
  for (std::string& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_strings{"TOLVARIN_PORT_DIR=" + child.port_dir.string(), "PATH=/usr/bin:/bin",
                                       "LC_ALL=C.UTF-8"};
  std::vector<char*> envp;
  for (std::string& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const std::string work = child.work_dir.string();
  const bool drop = child.run_as.has_value();
  const uid_t user = child.run_as.value_or(0);

  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::dup2(in, 0) < 0 || ::dup2(child.stdout_fd, 1) < 0 || ::dup2(child.stderr_fd, 2) < 0 ||
        ::chdir(work.c_str()) != 0) {
      ::_exit(126);
    }
    if (drop && (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0)) ::_exit(125);
    // Ignored dispositions survive an exec: start the program from the defaults.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::signal(signal, SIG_DFL);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  if (in >= 0) ::close(in);
  return pid;
}

struct Reaped {
  int status = -1;     // the exit status, or 128 + the signal that ended it
  bool ended = false;  // on its own within the limit (otherwise it was killed)
};

// Waits up to `limit` for the child to end; past it, kills and reaps it.
inline Reaped ReapWithin(pid_t pid, std::chrono::milliseconds limit) {
  Reaped reaped;
  if (pid <= 0) return reaped;
  int status = 0;
  reaped.ended = Eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit,
                            std::chrono::milliseconds(5));
  if (!reaped.ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  reaped.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return reaped;
}

}  // namespace tolvarin::testing
