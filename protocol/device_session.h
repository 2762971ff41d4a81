// One device, as the updater speaks to it: a session owns the serial link to
// the device (its port backend and clock), the 2 KiB frame buffer, the staged
// image and the device values, and runs the device's operations on them.
//
// The operations keep the device updater's names and order. Each runs to its
// end on the calling thread and returns what happened; what the user is to be
// told leaves through the session's SessionEvents as it happens. Several
// sessions can run at once, each on its own thread (one per device); a session
// itself is used from one thread at a time, except RequestUploadStop, which
// any thread (or a signal handler) may call.
//
// The frame buffer: every frame is built at its start and every reply read
// into its start. A read writes only the bytes that arrived, so after a short
// read the rest of a compared window still holds older bytes. The device is
// spoken to that way, and may rely on it.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "images/camera_database.h"
#include "images/staged_image.h"
#include "images/voice_file.h"
#include "link/serial_link.h"
#include "protocol/device_connection.h"
#include "protocol/frames.h"
#include "protocol/session_events.h"
#include "protocol/upload.h"
#include "protocol/voice_test.h"

namespace tolvarin {

// What a readout of the device information brought.
struct Readout {
  // How the wait for DoneReply that ends the readout came out.
  WaitOutcome done_wait = WaitOutcome::kTimedOut;
  // The record as shown (a record cut short is shown over older bytes).
  std::optional<DeviceInfoRecord> record;
  // The database version text, when its read brought any byte.
  std::optional<std::string> database_version;
  // The readout went in step: its record's values are now the session's
  // trusted device values.
  bool in_step = false;
};

// A connection that only reads the device information.
struct Identification {
  ConnectOutcome connection = ConnectOutcome::kPortNotOpened;
  Readout readout;  // when connected
  bool connected() const { return connection == ConnectOutcome::kConnected; }
};

// A port the scan could not look at: another program holds it, or the user
// may not open it.
struct RefusedPort {
  std::string path;
  OpenFailure failure;
};

struct ScanResult {
  bool found = false;
  std::int32_t port = 0;  // the port the device greeted on, when found
  // The identification that followed on that port.
  Identification identification;
  bool identified() const { return identification.connected(); }
  // Ports that refused to open (permission, in use), in the order tried.
  std::vector<RefusedPort> refused;
  // The ports as the scan took them, `port` among them; the session keeps them.
  PortTable table;
};

// Every device a search over all ports found.
struct DeviceSearch {
  // The ports that greeted, in ascending order.
  std::vector<std::int32_t> ports;
  // Ports that refused to open (permission, in use), in the order tried.
  std::vector<RefusedPort> refused;
  // The ports as the search took them: the numbers above are theirs.
  PortTable table;
};

class DeviceSession {
 public:
  // `events` receives what the user is to be told (nullptr: nobody); `backend`
  // and `clock` are the link's (nullptr: termios and the system clock). All
  // three must outlive the session.
  explicit DeviceSession(SessionEvents* events = nullptr, PortBackend* backend = nullptr,
                         Clock* clock = nullptr);
  DeviceSession(const DeviceSession&) = delete;
  DeviceSession& operator=(const DeviceSession&) = delete;

  // The port the next connection opens, as a position in the port list
  // (port number - 1; -1, the start, names no port). A scan sets it.
  void SelectPort(std::int32_t index);
  std::int32_t SelectedPortIndex() const { return selected_index_; }
  // The same port by its number, as the user reads it ("COM 3"; 0 for none).
  std::int32_t SelectedPortNumber() const { return selected_index_ + 1; }

  // Opens the selected port, takes the device's greeting out of the way and
  // puts the device in update mode (six tries).
  ConnectOutcome ConnectDevice();
  // Sends DeviceInfoCommand, shows an accepted record, reads the database
  // version, then waits for DoneReply. The kept device values are replaced,
  // and trusted, only when the readout went in step: the whole record came in
  // its read, and the first bytes after the database version were DoneReply,
  // at the start of a read. Otherwise they stay as they were.
  Readout ReadDeviceInfo();
  // Reads 15-byte frames until one is DoneReply, for at most `limit`.
  WaitOutcome WaitForDone(std::chrono::milliseconds limit);
  // Sends ExitCommand and closes the port.
  void LeaveUpdateMode();
  // A whole connection that only reads the device information. It forgets the
  // kept device values first.
  Identification IdentifyDevice();

  // Takes the system's ports afresh and keeps them (Ports()), then probes
  // ports 1..256 in ascending order; the lowest port that greets wins, is
  // selected and identified. Notices "Auto scan to COM n" or "Don't found
  // device,...".
  ScanResult ScanPorts();
  // Probes ports 1..256 as ScanPorts does, but goes on past the first port
  // that greets and collects them all, for front ends that update several
  // devices at once (each then in a session of its own, given the search's
  // table with UsePorts so that it opens the very device found here). Selects
  // nothing, identifies nothing, gives no notice and leaves the device values
  // alone. Takes the system's ports afresh and keeps them, as a scan does.
  DeviceSearch FindDevices();

  // The ports the session opens by number: those of the last scan or search,
  // or of UsePorts; before any, the system's ports as they are at the first
  // open (or this call), kept from then on.
  const PortTable& Ports() { return link_.Ports(); }
  // Opens ports through `table` from now on (a search's, for the session of
  // one of the devices it found).
  void UsePorts(PortTable table) { link_.UsePorts(std::move(table)); }

  // Loads CameraDB.sr (or the named file) into the staged image; on failure
  // gives the notice and stages nothing.
  DatabaseLoadStatus StageCameraDatabase(const std::filesystem::path& path = kCameraDatabaseFileName);
  // Reads Wave.bin (or the named file) and checks it before any device is
  // known (CheckVoiceFile): the staged image then has the size the device
  // will be sent. On failure gives the notice and stages nothing.
  VoiceStatus StageVoiceFile(const std::filesystem::path& path = kVoiceFileName);
  // Deciphers the voice file StageVoiceFile read for the device, with the kept
  // device values (a file keyed with the updater's phrase needs none). No
  // notice: the caller gives it, once the port is closed.
  VoiceStatus DecipherVoiceForDevice();
  // Loads and deciphers Wave.bin (or the named file) into the staged image,
  // with this device's phrase for a device-keyed file; on failure gives the
  // notice and stages nothing.
  VoiceStatus StageVoiceData(const std::filesystem::path& path = kVoiceFileName);

  // Writes the staged image into the device (upload.h): connects, keys a
  // database with the kept device values, then SendStagedImage.
  UploadOutcome UploadImage(ImageKind kind);
  // In update mode: sends the staged image as it stands (keyed or deciphered
  // for this device already): the upload command, the pages, the verdict wait,
  // a readout, then leaves update mode. "Checksum Error" anywhere in what the
  // device sends after the last page, until the port is closed, makes the
  // outcome kChecksumError.
  UploadOutcome SendStagedImage(ImageKind kind);
  // Whether the last SendStagedImage got as far as the upload command: a
  // device that was not told of an image keeps the one it holds.
  bool UploadBegun() const { return upload_begun_; }
  // Asks the upload in progress to stop sending: within one write attempt of
  // the page under way (kWriteTimeout), or before its next page, it leaves
  // update mode (ExitCommand, port closed) and returns kStopped, with no
  // notice. A request made before the upload command has gone out stops the
  // upload there, before the device is told of an image (it keeps the one it
  // holds); the request is forgotten when UploadImage returns. Safe from any
  // thread and from a signal handler.
  // A readout's wait for the device's completion reply (before the upload
  // command or after the verdict) ends at once on a request too.
  void RequestUploadStop() { stop_requested_.store(true); }
  bool UploadStopRequested() const { return stop_requested_.load(); }
  // Drops a stop request that no upload has taken.
  void ForgetUploadStopRequest() { stop_requested_.store(false); }

  // The voice test: the device plays its clips while the session waits.
  VoiceTestOutcome RunVoiceTest();

  // Gives `notice` to the front end; returns once the user has taken note.
  void Notify(const Notice& notice);
  // Where the session's events go (nullptr: nowhere).
  SessionEvents* events() const { return events_; }

  SerialLink& link() { return link_; }
  StagedImage& image() { return image_; }
  const DeviceValues& device_values() const { return device_; }
  DeviceValues& device_values() { return device_; }
  // The frame buffer.
  std::span<std::uint8_t, kIoBufferSize> IoBuffer() { return io_; }

 private:
  struct DoneWait {
    WaitOutcome outcome = WaitOutcome::kTimedOut;
    // DoneReply came whole in the first read that brought any byte (not made
    // up with bytes an earlier read left in the buffer).
    bool first_frame = false;
  };
  struct Verdict {
    bool done = false;
    bool checksum_error = false;
  };
  enum class PagesResult { kSent, kLinkLost, kStopped };

  // Opens port `number`, reads what it says by itself and closes it again:
  // whether that held the device's greeting. A port that refused to open for a
  // reason the user can fix is added to `refused`.
  bool ProbeForBanner(std::int32_t number, std::vector<RefusedPort>& refused);
  DoneWait AwaitDone(std::chrono::milliseconds limit);
  UploadOutcome Upload(ImageKind kind);
  UploadOutcome SendImage(ImageKind kind);
  // One read of up to `length` bytes into the frame buffer's start; what it
  // brought also goes to the checksum-error watch, while one is kept.
  std::int32_t ReadIntoIoBuffer(std::int32_t length);
  PagesResult SendPages(std::int32_t size);
  Verdict WaitForVerdict();

  // Whether the first bytes of the frame buffer equal `reply`, its terminating zero included.
  bool IoBufferStartsWith(std::span<const std::uint8_t> reply) const;
  // Builds the frame at the start of the frame buffer and writes it with one WritePort.
  void SendFrame(std::span<const std::uint8_t> frame);

  SessionEvents* events_;
  SerialLink link_;
  StagedImage image_;
  DeviceValues device_;
  std::array<std::uint8_t, kIoBufferSize> io_{};
  std::int32_t selected_index_ = -1;
  std::atomic<bool> stop_requested_{false};
  bool upload_begun_ = false;
  // From an upload's last page until its port is closed.
  std::optional<ReplySearch> checksum_error_watch_;
};

}  // namespace tolvarin
