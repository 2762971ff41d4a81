#include "emulator/emulated_device.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <deque>
#include <system_error>

#include "emulator/device_session.h"

namespace tolvarin::emulator {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// While nobody has the port open the master reports POLLHUP at once on every
// poll, so the device looks again after this pause.
constexpr milliseconds kIdleLook{1};
// How much the device reads at a time when it is not pacing itself.
constexpr std::size_t kReadChunk = 4096;

[[noreturn]] void ThrowErrno(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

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

}  // namespace

std::unique_ptr<EmulatedDevice> EmulatedDevice::Start(const std::filesystem::path& port_dir, int port_number,
                                                      DeviceConfig config) {
  std::filesystem::create_directories(port_dir);
  // The slave is made raw at 115200 baud before anyone can open it, so that the
  // greeting is never taken through a line discipline (CR to LF, echo). The
  // settings stay with the terminal when the slave is closed.
  termios tio{};
  ::cfmakeraw(&tio);
  ::cfsetspeed(&tio, B115200);
  int master = -1;
  int slave = -1;
  if (::openpty(&master, &slave, nullptr, &tio, nullptr) != 0) ThrowErrno("openpty");
  char name[PATH_MAX];
  const int named = ::ptsname_r(master, name, sizeof name);
  // The device holds only the master, so the master's POLLHUP tells whether the
  // updater has the port open.
  ::close(slave);
  if (named != 0) {
    ::close(master);
    throw std::system_error(named, std::generic_category(), "ptsname_r");
  }
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    const int error = errno;
    ::close(master);
    throw std::system_error(error, std::generic_category(), "eventfd");
  }
  const auto port_path = port_dir / ("com" + std::to_string(port_number));
  std::error_code error;
  std::filesystem::remove(port_path, error);  // a stale entry of an earlier run
  std::filesystem::create_symlink(name, port_path, error);
  if (error) {
    ::close(master);
    ::close(wake);
    throw std::filesystem::filesystem_error("cannot register the port", port_path, error);
  }
  std::unique_ptr<EmulatedDevice> device(new EmulatedDevice(port_path, name, master, wake));
  device->config_ = std::move(config);
  device->thread_ = std::thread([raw = device.get()] { raw->Run(); });
  return device;
}

EmulatedDevice::EmulatedDevice(std::filesystem::path port_path, std::string slave_path, int master, int wake)
    : port_path_(std::move(port_path)), slave_path_(std::move(slave_path)), master_(master), wake_(wake) {}

EmulatedDevice::~EmulatedDevice() {
  Stop();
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
  while (!released_ && !stopping_) std::this_thread::sleep_for(kIdleLook);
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
  if (std::filesystem::read_symlink(port_path_, error) == slave_path_) std::filesystem::remove(port_path_, error);
  ::close(master_);
  master_ = -1;
  port_open_ = false;
  released_ = true;
}

void EmulatedDevice::Run() {
  for (;;) {
    if (stopping_) return;
    if (unplug_requested_) {
      // Told before the terminal closes, so that it is true by the time the
      // updater sees the hang-up.
      journal_.Note("unplugged");
      unplugged_ = true;
      ReleaseTerminal();
      return;
    }
    pollfd look{master_, 0, 0};
    ::poll(&look, 1, 0);
    if ((look.revents & POLLHUP) == 0) {
      Serve();
      continue;
    }
    if ((look.revents & POLLIN) != 0) {
      // Someone opened, wrote and closed between two looks.
      ::tcflush(master_, TCIFLUSH);
      journal_.Note("input from an open too short to notice: discarded");
    }
    pollfd wake{wake_, POLLIN, 0};
    if (::poll(&wake, 1, static_cast<int>(kIdleLook.count())) > 0) {
      std::uint64_t count;
      (void)!::read(wake_, &count, sizeof count);
    }
  }
}

void EmulatedDevice::Serve() {
  const DeviceConfig config = Config();
  journal_.CountOpen();
  port_open_ = true;
  journal_.Note("open #" + std::to_string(journal_.OpenCount()));
  DeviceSession session(config, journal_);

  std::deque<Outgoing> outbox;
  const auto enqueue = [&](std::vector<Transmission> transmissions) {
    for (Transmission& t : transmissions) {
      const auto after = outbox.empty() ? steady_clock::now() : outbox.back().due;
      outbox.push_back({std::move(t.bytes), 0, after + t.delay});
    }
  };
  enqueue(session.Open());

  // A wire of baud_rate bits a second carries a byte (start, 8 data, stop bits)
  // every 10 / baud_rate seconds. Reading in pieces of about 10 ms keeps the
  // pace even.
  const bool paced = config.baud_rate > 0;
  const double seconds_per_byte = paced ? 10.0 / config.baud_rate : 0.0;
  const std::size_t paced_chunk = paced ? std::max<std::size_t>(1, config.baud_rate / 1000) : kReadChunk;
  auto next_read = steady_clock::now();
  bool reading = true;
  std::vector<std::uint8_t> buffer(kReadChunk);

  const auto take_in = [&](std::size_t limit) -> ssize_t {
    const ssize_t got = ::read(master_, buffer.data(), std::min({limit, session.Acceptable(), buffer.size()}));
    if (got > 0) {
      session.Receive(std::span(buffer).first(static_cast<std::size_t>(got)));
      enqueue(session.TakeTransmissions());
    }
    return got;
  };

  for (;;) {
    if (stopping_) return;
    if (unplug_requested_) {
      session.Close();
      port_open_ = false;
      return;  // Run() pulls the cable
    }
    const auto now = steady_clock::now();
    short events = 0;
    int timeout = -1;
    const auto sooner = [&timeout](int ms) { timeout = timeout < 0 ? ms : std::min(timeout, ms); };
    if (reading) {
      if (now < next_read) {
        sooner(CeilMs(next_read - now));
      } else {
        events |= POLLIN;
      }
    }
    if (!outbox.empty()) {
      if (outbox.front().due <= now) {
        events |= POLLOUT;
      } else {
        sooner(CeilMs(outbox.front().due - now));
      }
    }
    pollfd fds[2] = {{master_, events, 0}, {wake_, POLLIN, 0}};
    if (::poll(fds, 2, timeout) < 0) continue;  // EINTR
    if ((fds[1].revents & POLLIN) != 0) {
      std::uint64_t count;
      (void)!::read(wake_, &count, sizeof count);
      continue;
    }
    const short revents = fds[0].revents;
    if ((revents & POLLHUP) != 0) {
      CloseConnection(session, reading);
      return;
    }
    if ((revents & POLLIN) != 0) {
      const ssize_t got = take_in(paced ? paced_chunk : kReadChunk);
      if (got > 0 && paced) {
        const auto wire_time = std::chrono::duration<double>(static_cast<double>(got) * seconds_per_byte);
        next_read = std::max(next_read, steady_clock::now()) +
                    std::chrono::duration_cast<steady_clock::duration>(wire_time);
      }
      if (session.fault() == SessionFault::kHangUp) {
        session.Close();
        unplug_requested_ = true;
        return;
      }
      if (session.fault() == SessionFault::kStopReading) reading = false;
    }
    if ((revents & POLLOUT) != 0 && !outbox.empty()) {
      Outgoing& front = outbox.front();
      const ssize_t sent = ::write(master_, front.bytes.data() + front.written, front.bytes.size() - front.written);
      if (sent > 0) front.written += static_cast<std::size_t>(sent);
      if (front.written == front.bytes.size()) outbox.pop_front();
    }
  }
}

void EmulatedDevice::CloseConnection(DeviceSession& session, bool reading) {
  // The updater may write its last frame (ExitCommand) and close at once: what
  // it wrote is still in the master and belongs to this connection.
  if (reading) {
    std::vector<std::uint8_t> buffer(kReadChunk);
    while (session.fault() == SessionFault::kNone) {
      const ssize_t got = ::read(master_, buffer.data(), std::min(buffer.size(), session.Acceptable()));
      if (got <= 0) break;  // EIO once drained
      session.Receive(std::span(buffer).first(static_cast<std::size_t>(got)));
    }
  }
  session.Close();
  ::tcflush(master_, TCIFLUSH);
  journal_.Note("close");
  if (session.fault() == SessionFault::kHangUp) {
    unplug_requested_ = true;
  } else {
    ForgetStaleInput();
  }
  // Only now: whoever waits for the close may open the port again at once.
  port_open_ = false;
}

// Replies the updater did not read stay in the slave's input when it closes,
// and a pseudo-terminal (unlike a serial port, whose buffers go with its last
// close) would hand them to the next open ahead of the greeting. Only the slave
// side can flush them, so the device opens it for a moment. Should the port be
// taken exclusively by someone without the right to override that, the open
// fails and the bytes stay.
void EmulatedDevice::ForgetStaleInput() {
  pollfd look{master_, 0, 0};
  ::poll(&look, 1, 0);
  if ((look.revents & POLLHUP) == 0) return;  // already opened again
  const int slave = ::open(slave_path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (slave < 0) {
    journal_.Note(std::string("cannot flush the port's input: ") + std::strerror(errno));
    return;
  }
  ::tcflush(slave, TCIFLUSH);
  ::close(slave);
}

}  // namespace tolvarin::emulator
