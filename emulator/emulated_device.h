// A device played on a pseudo-terminal, registered as port N of a port
// directory ("DIR/comN", a symlink to the terminal's slave side), so that the
// updater finds and talks to it as to the real thing.
//
// The device runs on its own thread: it notices each open of the port, greets
// it, answers the protocol through a DeviceSession, and forgets the connection
// when the port is closed. It keeps draining the master unless told to stall,
// because a pseudo-terminal buffers only some 16 KiB each way.
//
// Opens and closes come from inotify on the slave device. The master's POLLHUP
// (set while nobody has the slave open) cannot serve: the updater closes a port
// and opens it again within some 100 us (the scan's probe, then the
// connection), too fast for a poll loop to see the gap, whereas inotify events
// queue up. The device keeps a slave descriptor of its own, never read, so that
// it can flush what the updater left unread without opening the slave (which
// would add events of its own, and inotify merges identical events).
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "emulator/device_config.h"
#include "emulator/journal.h"

namespace tolvarin::emulator {

class EmulatedDevice {
 public:
  // Creates the pseudo-terminal and `port_dir`/com`port_number` (replacing a
  // stale entry; the directory is created if needed) and starts listening.
  // Throws std::system_error when the terminal or the entry cannot be made.
  static std::unique_ptr<EmulatedDevice> Start(const std::filesystem::path& port_dir, int port_number,
                                               DeviceConfig config = {});
  ~EmulatedDevice();
  EmulatedDevice(const EmulatedDevice&) = delete;
  EmulatedDevice& operator=(const EmulatedDevice&) = delete;

  // The slave side, e.g. "/dev/pts/4", and the port entry that points to it.
  const std::string& SlavePath() const { return slave_path_; }
  const std::filesystem::path& PortPath() const { return port_path_; }

  // Takes effect at the next open of the port.
  void SetConfig(DeviceConfig config);
  DeviceConfig Config() const;

  std::optional<UploadRecord> LastUpload() const { return journal_.LastUpload(); }
  int UploadCount() const { return journal_.UploadCount(); }
  std::vector<std::string> Log() const { return journal_.Lines(); }
  int FrameCount(Frame frame) const { return journal_.FrameCount(frame); }
  std::int64_t StrayBytes() const { return journal_.StrayBytes(); }
  int OpenCount() const { return journal_.OpenCount(); }
  // Whether the port is open now, as far as the device has noticed.
  bool PortOpen() const { return port_open_; }

  // Called on the device's thread for each new log line / finished or cut-off
  // upload. Set them before the updater starts talking.
  void SetLogSink(Journal::LineSink sink) { journal_.SetLineSink(std::move(sink)); }
  void SetUploadSink(Journal::UploadSink sink) { journal_.SetUploadSink(std::move(sink)); }

  // Pulls the cable: the terminal is closed and the port entry removed, so the
  // updater's reads see a hang-up and its writes fail. Returns once done.
  void Unplug();
  bool Unplugged() const { return unplugged_; }

  // Stops the thread and removes the port entry (also done by the destructor).
  void Stop();

 private:
  struct Connection;

  EmulatedDevice(std::filesystem::path port_path, std::string slave_path, int master, int slave, int watch,
                 int wake);
  void Run();
  // Takes in bytes from the master, within the session's and the wire's limits.
  void TakeIn(Connection& connection);
  void SendDue(Connection& connection);
  // Sends `signal` to every other process that has the port open.
  void SignalPortUsers(int signal);
  // Reads the queued opens and closes of the slave and starts or ends
  // connections accordingly.
  void FollowPortEvents(std::unique_ptr<Connection>& connection);
  void BeginConnection(std::unique_ptr<Connection>& connection);
  // The updater closed the port: take in what it wrote last, forget the rest.
  void EndConnection(std::unique_ptr<Connection>& connection);
  void ReleaseTerminal();
  void Wake();

  const std::filesystem::path port_path_;
  const std::string slave_path_;
  int master_;
  int slave_;        // the device's own, for flushing only
  const int watch_;  // inotify on the slave: its opens and closes
  const int wake_;   // eventfd that interrupts the device's poll
  int holders_ = 0;  // the updater's open descriptions of the slave (device's thread only)

  mutable std::mutex config_mutex_;
  DeviceConfig config_;
  Journal journal_;

  std::atomic<bool> stopping_{false};
  std::atomic<bool> unplug_requested_{false};
  std::atomic<bool> unplugged_{false};
  std::atomic<bool> released_{false};  // the terminal is closed
  std::atomic<bool> port_open_{false};
  std::mutex stop_mutex_;
  std::thread thread_;
};

}  // namespace tolvarin::emulator
