// A device played on a pseudo-terminal, registered as port N of a port
// directory ("DIR/comN", a symlink to the terminal's slave side), so that the
// updater finds and talks to it as to the real thing.
//
// The device holds only the master side and runs on its own thread: it notices
// each open of the port (the master reports POLLHUP while nobody has the slave
// open), greets it, answers the protocol through a DeviceSession, and forgets
// the connection when the port is closed. It keeps draining the master unless
// told to stall, because a pseudo-terminal buffers only some 16 KiB each way.
//
// Two opens in quick succession (close and reopen within the same millisecond)
// may be seen as one; the updater always reads for a while after opening, so
// its opens are far enough apart.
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

class DeviceSession;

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
  EmulatedDevice(std::filesystem::path port_path, std::string slave_path, int master, int wake);
  void Run();
  // One connection, from the open of the port to its close (or a stop, an unplug).
  void Serve();
  // The updater closed the port: take in what it wrote last, forget the rest.
  void CloseConnection(DeviceSession& session, bool reading);
  void ReleaseTerminal();
  void ForgetStaleInput();
  void Wake();

  const std::filesystem::path port_path_;
  const std::string slave_path_;
  int master_;
  const int wake_;  // eventfd that interrupts the device's poll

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
