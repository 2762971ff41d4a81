#include "emulator/emulated_device.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <deque>
#include <filesystem>
#include <string>
#include <system_error>

#include "emulator/device_responder.h"

namespace tolvarin::emulator {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// How much the device reads at a time when it is not pacing itself.
constexpr std::size_t kReadChunk = 4096;

int CeilMs(steady_clock::duration left) {
  if (left <= steady_clock::duration::zero()) return 0;
  return static_cast<int>(std::min<std::int64_t>(std::chrono::ceil<milliseconds>(left).count(), INT_MAX));
}

// A transmission waiting for its time, possibly partly written.
struct Outgoing {
  std::vector<std::uint8_t> bytes;
  std::size_t written = 0;
  steady_clock::time_point due;
};

// Closes the descriptors of a Start that failed half-way.
struct FdGuard {
  int fds[4] = {-1, -1, -1, -1};
  ~FdGuard() {
    for (const int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  }
};

[[noreturn]] void Throw(int error, const char* what) { throw std::system_error(error, std::generic_category(), what); }

}  // namespace

struct EmulatedDevice::Connection {
  Connection(DeviceConfig settings, Journal& journal) : config(std::move(settings)), responder(config, journal) {}

  void Enqueue(std::vector<Transmission> transmissions) {
    for (Transmission& t : transmissions) {
      const auto after = outbox.empty() ? steady_clock::now() : outbox.back().due;
      outbox.push_back({std::move(t.bytes), 0, after + t.delay});
    }
  }

  const DeviceConfig config;  // the settings the connection began with
  DeviceResponder responder;
  std::deque<Outgoing> outbox;
  bool reading = true;  // false once the device has stopped taking bytes in
  steady_clock::time_point next_read = steady_clock::now();
};

std::unique_ptr<EmulatedDevice> EmulatedDevice::Start(const std::filesystem::path& port_dir, int port_number,
                                                      DeviceConfig config) {
  std::filesystem::create_directories(port_dir);
  // The slave is made raw at 115200 baud before anyone can open it, so that the
  // greeting is never taken through a line discipline (CR to LF, echo). The
  // settings stay with the terminal between opens (whatever the last opener
  // set, in fact: a pseudo-terminal keeps its settings while its master lives).
  termios tio{};
  ::cfmakeraw(&tio);
  ::cfsetspeed(&tio, B115200);
  FdGuard guard;
  int& master = guard.fds[0];
  int& slave = guard.fds[1];
  if (::openpty(&master, &slave, nullptr, &tio, nullptr) != 0) Throw(errno, "openpty");
  char name[PATH_MAX];
  const int named = ::ptsname_r(master, name, sizeof name);
  if (named != 0) Throw(named, "ptsname_r");
  for (const int fd : {master, slave}) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  int& watch = guard.fds[2];
  watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch < 0 || ::inotify_add_watch(watch, name, IN_OPEN | IN_CLOSE) < 0) Throw(errno, "inotify");
  int& wake = guard.fds[3];
  wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) Throw(errno, "eventfd");

  const auto port_path = port_dir / ("com" + std::to_string(port_number));
  std::error_code error;
  std::filesystem::remove(port_path, error);  // a stale entry of an earlier run
  std::filesystem::create_symlink(name, port_path, error);
  if (error) throw std::filesystem::filesystem_error("cannot register the port", port_path, error);

  std::unique_ptr<EmulatedDevice> device(new EmulatedDevice(port_path, name, master, slave, watch, wake));
  master = slave = watch = wake = -1;  // owned by the device now
  device->config_ = std::move(config);
  device->thread_ = std::thread([raw = device.get()] { raw->Run(); });
  return device;
}

std::unique_ptr<EmulatedDevice> EmulatedDevice::Attach(const std::string& tty_path, const DtrWatch& watch,
                                                       DeviceConfig config) {
  FdGuard guard;
  int& tty = guard.fds[0];
  tty = ::open(tty_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (tty < 0) Throw(errno, "cannot open the terminal to attach to");
  // Raw, so that the greeting and the replies go out as they are; 115200
  // baud, which is what a real serial port on the device's side would need.
  termios tio{};
  if (::tcgetattr(tty, &tio) != 0) Throw(errno, "not a terminal");
  ::cfmakeraw(&tio);
  tio.c_cflag |= CLOCAL | CREAD;
  tio.c_cflag &= ~CRTSCTS;
  ::cfsetspeed(&tio, B115200);
  if (::tcsetattr(tty, TCSANOW, &tio) != 0) Throw(errno, "cannot make the terminal raw");
  ::tcflush(tty, TCIOFLUSH);
  int& trace = guard.fds[2];
  trace = ::fcntl(watch.trace_fd, F_DUPFD_CLOEXEC, 0);
  if (trace < 0) Throw(errno, "cannot take the trace");
  ::fcntl(trace, F_SETFL, ::fcntl(trace, F_GETFL) | O_NONBLOCK);
  int& wake = guard.fds[3];
  wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) Throw(errno, "eventfd");

  std::unique_ptr<EmulatedDevice> device(new EmulatedDevice({}, tty_path, tty, -1, trace, wake));
  tty = trace = wake = -1;  // owned by the device now
  device->config_ = std::move(config);
  if (watch.source == DtrSource::kUsbSerialControl) {
    device->trace_.emplace(ModemControlTrace::UsbSerial());
  } else {
    device->trace_.emplace(watch.mcr_address);
  }
  device->lag_ = watch.lag;
  device->thread_ = std::thread([raw = device.get()] { raw->Run(); });
  return device;
}

EmulatedDevice::EmulatedDevice(std::filesystem::path port_path, std::string slave_path, int master, int slave,
                               int watch, int wake)
    : port_path_(std::move(port_path)),
      slave_path_(std::move(slave_path)),
      master_(master),
      slave_(slave),
      watch_(watch),
      wake_(wake) {}

EmulatedDevice::~EmulatedDevice() {
  Stop();
  ::close(watch_);
  ::close(wake_);
}

void EmulatedDevice::SetConfig(DeviceConfig config) {
  std::lock_guard lock(config_mutex_);
  config_ = std::move(config);
}

DeviceConfig EmulatedDevice::Config() const {
  std::lock_guard lock(config_mutex_);
  return config_;
}

void EmulatedDevice::Wake() {
  const std::uint64_t one = 1;
  (void)!::write(wake_, &one, sizeof one);
}

void EmulatedDevice::Unplug() {
  unplug_requested_ = true;
  Wake();
  while (!released_ && !stopping_) std::this_thread::sleep_for(milliseconds(1));
}

void EmulatedDevice::DropDtr() {
  drop_dtr_requested_ = true;
  Wake();
}

void EmulatedDevice::Stop() {
  std::lock_guard lock(stop_mutex_);
  if (thread_.joinable()) {
    stopping_ = true;
    Wake();
    thread_.join();
  }
  ReleaseTerminal();
}

void EmulatedDevice::ReleaseTerminal() {
  if (master_ < 0) return;
  // The entry goes first, so that whoever sees the hang-up finds the port gone.
  // It is removed only if it is still ours: another device may have taken the
  // number since.
  std::error_code error;
  if (!port_path_.empty() && std::filesystem::read_symlink(port_path_, error) == slave_path_) {
    std::filesystem::remove(port_path_, error);
  }
  ::close(master_);
  if (slave_ >= 0) ::close(slave_);
  master_ = slave_ = -1;
  port_open_ = false;
  released_ = true;
}

void EmulatedDevice::Run() {
  std::unique_ptr<Connection> connection;
  for (;;) {
    if (stopping_) return;
    if (unplug_requested_) {
      if (connection) {
        connection->responder.Close();
        connection.reset();
      }
      // Told before the terminal closes, so that it is true by the time the
      // updater sees the hang-up.
      journal_.Note("unplugged");
      unplugged_ = true;
      ReleaseTerminal();
      return;
    }

    // An attached device whose trace has ended has nothing left to watch there.
    pollfd fds[3] = {{trace_open_ ? watch_ : -1, POLLIN, 0}, {wake_, POLLIN, 0}, {master_, 0, 0}};
    int timeout = -1;
    const auto sooner = [&timeout](int ms) { timeout = timeout < 0 ? ms : std::min(timeout, ms); };
    if (!changes_.empty()) sooner(CeilMs(changes_.front().due - steady_clock::now()));
    if (connection) {
      const auto now = steady_clock::now();
      if (connection->reading) {
        if (now < connection->next_read) {
          sooner(CeilMs(connection->next_read - now));
        } else {
          fds[2].events |= POLLIN;
        }
      }
      if (!connection->outbox.empty()) {
        if (connection->outbox.front().due <= now) {
          fds[2].events |= POLLOUT;
        } else {
          sooner(CeilMs(connection->outbox.front().due - now));
        }
      }
    }
    if (::poll(fds, connection ? 3 : 2, timeout) < 0) continue;  // EINTR
    if ((fds[1].revents & POLLIN) != 0) {
      std::uint64_t count;
      (void)!::read(wake_, &count, sizeof count);
    }
    if (connection) {
      if ((fds[2].revents & POLLIN) != 0) TakeIn(*connection);
      if (connection->responder.fault() == ResponderFault::kHangUp) {
        unplug_requested_ = true;
        continue;
      }
      if ((fds[2].revents & POLLOUT) != 0) SendDue(*connection);
    }
    if (trace_) {
      if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) FollowTrace(connection);
      if (drop_dtr_requested_.exchange(false) && trace_->Drop()) {
        changes_.push_back({DtrChange::kDropped, steady_clock::now() + lag_});
      }
      ActOnDueChanges(connection);
    } else if ((fds[0].revents & POLLIN) != 0) {
      FollowPortEvents(connection);
    }
  }
}

void EmulatedDevice::FollowTrace(std::unique_ptr<Connection>& connection) {
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(watch_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got == 0 || (got < 0 && errno != EAGAIN)) {
      // The virtual machine is gone, and its UART with it: a port nobody holds.
      trace_open_ = false;
      journal_.Note("trace ended");
      changes_.clear();
      EndConnection(connection);
      return;
    }
    if (got < 0) return;  // EAGAIN: all read
    const auto due = steady_clock::now() + lag_;
    for (const DtrChange change : trace_->Feed(std::span(buffer, static_cast<std::size_t>(got)))) {
      changes_.push_back({change, due});
    }
    for (std::string& line : trace_->TakeOtherLines()) journal_.Note("virtual machine: " + line);
  }
}

void EmulatedDevice::ActOnDueChanges(std::unique_ptr<Connection>& connection) {
  while (!changes_.empty() && changes_.front().due <= steady_clock::now()) {
    const DtrChange change = changes_.front().change;
    changes_.pop_front();
    journal_.Note(ToString(change));
    if (change == DtrChange::kRaised) {
      BeginConnection(connection);
    } else {
      EndConnection(connection);
    }
  }
}

void EmulatedDevice::TakeIn(Connection& connection) {
  std::uint8_t buffer[kReadChunk];
  // A wire of baud_rate bits a second carries a byte (start, 8 data, stop
  // bits) every 10 / baud_rate seconds; pieces of about 10 ms keep it even.
  const int baud = connection.config.baud_rate;
  const bool trickling = connection.responder.Trickling();
  const std::size_t piece = trickling  ? std::max<std::size_t>(connection.config.trickle_bytes, 1)
                            : baud > 0 ? static_cast<std::size_t>(std::max(1, baud / 100))
                                       : kReadChunk;
  const ssize_t got = ::read(master_, buffer, std::min({piece, connection.responder.Acceptable(), sizeof buffer}));
  if (got <= 0) return;
  if (trickling) {
    connection.next_read = steady_clock::now() + connection.config.trickle_interval;
  } else if (baud > 0) {
    // The schedule is kept on absolute time, so that the thread's late wake-ups
    // do not add up into a wire slower than the real one; a wire that sat idle
    // (nothing to read) does not earn more than a short burst of catching up.
    constexpr std::chrono::milliseconds kCatchUp{50};
    const std::chrono::duration<double> wire_time(static_cast<double>(got) * 10.0 / baud);
    connection.next_read = std::max(connection.next_read, steady_clock::now() - kCatchUp) +
                           std::chrono::duration_cast<steady_clock::duration>(wire_time);
  }
  connection.responder.Receive(std::span(buffer, static_cast<std::size_t>(got)));
  connection.Enqueue(connection.responder.TakeTransmissions());
  if (const std::optional<int> signal = connection.responder.TakeSignal()) SignalPortUsers(*signal);
  if (connection.responder.fault() == ResponderFault::kStopReading) connection.reading = false;
  // The first trickled byte comes one interval after the trickle began.
  if (!trickling && connection.responder.Trickling()) {
    connection.next_read = steady_clock::now() + connection.config.trickle_interval;
  }
}

void EmulatedDevice::SignalPortUsers(int signal) {
  // Every process but this one with a descriptor on the slave side: the
  // updater. Only plain directory walks and stat(): no library of the updater's.
  struct stat port {};
  if (::fstat(slave_, &port) != 0) return;
  const pid_t self = ::getpid();
  std::error_code error;
  for (const auto& process : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = process.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (pid == self) continue;
    std::error_code fd_error;
    for (const auto& fd : std::filesystem::directory_iterator(process.path() / "fd", fd_error)) {
      struct stat target {};
      if (::stat(fd.path().c_str(), &target) == 0 && S_ISCHR(target.st_mode) && target.st_rdev == port.st_rdev) {
        ::kill(pid, signal);
        journal_.Note("sent signal " + std::to_string(signal) + " to process " + name);
        break;
      }
    }
  }
}

void EmulatedDevice::SendDue(Connection& connection) {
  if (connection.outbox.empty()) return;
  Outgoing& front = connection.outbox.front();
  const ssize_t sent = ::write(master_, front.bytes.data() + front.written, front.bytes.size() - front.written);
  if (sent > 0) front.written += static_cast<std::size_t>(sent);
  if (front.written == front.bytes.size()) connection.outbox.pop_front();
}

void EmulatedDevice::FollowPortEvents(std::unique_ptr<Connection>& connection) {
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(watch_, buffer, sizeof buffer);
    if (got <= 0) return;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      // inotify merges an event into an identical unread one before it. One
      // holder's opens and closes alternate and never merge; with two holders
      // at once the count can come out low, and the connection then ends
      // early rather than never.
      if ((event->mask & IN_OPEN) != 0 && holders_++ == 0) BeginConnection(connection);
      if ((event->mask & IN_CLOSE) != 0 && holders_ > 0 && --holders_ == 0) EndConnection(connection);
    }
  }
}

void EmulatedDevice::BeginConnection(std::unique_ptr<Connection>& connection) {
  if (connection) EndConnection(connection);
  journal_.CountOpen();
  port_open_ = true;
  journal_.Note("open #" + std::to_string(journal_.OpenCount()));
  DeviceConfig settings = Config();
  if (settings.swap_after_opens && journal_.OpenCount() > *settings.swap_after_opens) {
    settings.serial_number = settings.swapped_serial;
    settings.device_text = settings.swapped_text;
  }
  connection = std::make_unique<Connection>(std::move(settings), journal_);
  connection->Enqueue(connection->responder.Open());
}

void EmulatedDevice::EndConnection(std::unique_ptr<Connection>& connection) {
  if (!connection) return;
  // The updater may write its last frame (ExitCommand) and close at once: what
  // it wrote belongs to this connection. A read also pushes through bytes the
  // terminal has not handed over yet.
  // A trickling device takes no more at the close than it would have anyway.
  if (connection->reading && !connection->responder.Trickling()) {
    std::uint8_t buffer[kReadChunk];
    while (connection->responder.fault() == ResponderFault::kNone) {
      const ssize_t got = ::read(master_, buffer, std::min(sizeof buffer, connection->responder.Acceptable()));
      if (got <= 0) break;  // EAGAIN or EIO once drained
      connection->responder.Receive(std::span(buffer, static_cast<std::size_t>(got)));
    }
  }
  connection->responder.Close();
  journal_.Note("close");
  // What is left either way belongs to nobody: the rest of a stalled upload,
  // and replies the updater did not read, which a pseudo-terminal (unlike a
  // serial port, whose buffers go with its last close) would hand to the next
  // open ahead of the greeting.
  ::tcflush(master_, TCIFLUSH);
  if (slave_ >= 0) ::tcflush(slave_, TCIFLUSH);
  if (connection->responder.fault() == ResponderFault::kHangUp) unplug_requested_ = true;
  connection.reset();
  // Only now: whoever waits for the close may open the port again at once.
  port_open_ = false;
}

}  // namespace tolvarin::emulator
