// A device played on a pseudo-terminal, registered as port N of a port
// directory ("DIR/comN", a symlink to the terminal's slave side), so that the
// updater finds and talks to it as to the real thing.
//
// The device runs on its own thread: it notices each open of the port, greets
// it, answers the protocol through a DeviceResponder, and forgets the connection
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
//
// A device can also be attached to a terminal that already exists, the host's
// end of a virtual machine's UART, say: then there is no port entry, the bytes
// go through that terminal, and the port counts as open while the guest holds
// DTR up, as the virtual machine's trace of its modem-control register tells
// (see modem_trace.h). The guest's serial driver, unlike a pseudo-terminal,
// takes in nothing while its port is closed but one byte, which it throws
// away when the port opens, and a freshly opened port is in cooked mode until
// the updater makes it raw: so each change of DTR is acted on only a short
// while later (the lag), by which time the updater has set its port up, or,
// at a close, the guest's last bytes have come through.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "emulator/device_config.h"
#include "emulator/journal.h"
#include "emulator/modem_trace.h"

namespace tolvarin::emulator {

// How an attached device learns that the guest opened or closed its port.
struct DtrWatch {
  int trace_fd = -1;              // the trace's text: a pipe or a FIFO; the device reads a copy of it
  std::uint64_t mcr_address = 0;  // the register to follow (ModemControlTrace)
  std::chrono::milliseconds lag{10};
  // A UART's register writes, or a USB serial adapter's control requests
  // (then mcr_address is not used).
  DtrSource source = DtrSource::kUartRegister;
};

class EmulatedDevice {
 public:
  // Creates the pseudo-terminal and `port_dir`/com`port_number` (replacing a
  // stale entry; the directory is created if needed) and starts listening.
  // Throws std::system_error when the terminal or the entry cannot be made.
  static std::unique_ptr<EmulatedDevice> Start(const std::filesystem::path& port_dir, int port_number,
                                               DeviceConfig config = {});
  // Attaches to the terminal at `tty_path` (made raw, 115200 baud) and follows
  // the guest's DTR in `watch`'s trace. Lines of the trace that are not trace
  // events (the virtual machine's own messages) go to the log. Throws
  // std::system_error when the terminal cannot be opened or is no terminal.
  static std::unique_ptr<EmulatedDevice> Attach(const std::string& tty_path, const DtrWatch& watch,
                                                DeviceConfig config = {});
  ~EmulatedDevice();
  EmulatedDevice(const EmulatedDevice&) = delete;
  EmulatedDevice& operator=(const EmulatedDevice&) = delete;

  // The slave side, e.g. "/dev/pts/4", and the port entry that points to it
  // (for an attached device: the terminal it is attached to, and no entry).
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
  // Image bytes of the upload under way (or of the last one) received so far.
  std::int64_t ImageProgress() const { return journal_.ImageProgress(); }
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

  // For an attached device: the guest's DTR fell without the trace showing
  // it, as when a USB serial adapter is unplugged from the virtual machine
  // (its driver's close then reaches no device). Ends the connection, so that
  // the next open after a replug is greeted. Returns at once; acted on after
  // the lag, behind the changes already seen.
  void DropDtr();

  // Stops the thread and removes the port entry (also done by the destructor).
  void Stop();

 private:
  struct Connection;
  // A change of the guest's DTR, to be acted on once due.
  struct PendingChange {
    DtrChange change;
    std::chrono::steady_clock::time_point due;
  };

  EmulatedDevice(std::filesystem::path port_path, std::string slave_path, int master, int slave, int watch,
                 int wake);
  // Reads the trace and acts on the changes of DTR that are due.
  void FollowTrace(std::unique_ptr<Connection>& connection);
  void ActOnDueChanges(std::unique_ptr<Connection>& connection);
  void Run();
  // Takes in bytes from the master, within the responder's and the wire's limits.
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
  const int watch_;  // inotify on the slave: its opens and closes; for an attached device, the trace
  const int wake_;   // eventfd that interrupts the device's poll
  int holders_ = 0;  // the updater's open descriptions of the slave (device's thread only)
  // Attached devices only (device's thread only, but for the constants).
  std::optional<ModemControlTrace> trace_;
  std::chrono::milliseconds lag_{0};
  bool trace_open_ = true;  // false once the trace has ended (the virtual machine is gone)
  std::deque<PendingChange> changes_;

  mutable std::mutex config_mutex_;
  DeviceConfig config_;
  Journal journal_;

  std::atomic<bool> stopping_{false};
  std::atomic<bool> unplug_requested_{false};
  std::atomic<bool> drop_dtr_requested_{false};
  std::atomic<bool> unplugged_{false};
  std::atomic<bool> released_{false};  // the terminal is closed
  std::atomic<bool> port_open_{false};
  std::mutex stop_mutex_;
  std::thread thread_;
};

}  // namespace tolvarin::emulator
