// The device's side of one connection, from the open of its port to the close:
// it takes in the byte stream the updater writes, picks the frames out of it,
// and says what the device sends back and when. No input or output of its own:
// EmulatedDevice moves the bytes and keeps the time.
//
// The stream has no framing, so frames are told apart by their leading bytes:
// the two stored texts (UpdateModeCode, ExitCommand) whole, the 7-byte commands
// by their two opcode bytes. Bytes that start no frame are counted as stray and
// skipped one at a time. After an upload command the next `size` bytes are image
// bytes, whatever they look like. Outside update mode only UpdateModeCode is
// acted on.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "emulator/device_config.h"
#include "emulator/journal.h"

namespace tolvarin::emulator {

// Bytes for the updater, to be written `delay` after the previous transmission
// went out (or after now, when nothing is waiting).
struct Transmission {
  std::vector<std::uint8_t> bytes;
  std::chrono::milliseconds delay{0};
};

// A fault the responder has reached; the device's loop carries it out.
enum class ResponderFault {
  kNone,
  kHangUp,       // the device vanishes
  kStopReading,  // the device takes no more bytes in
};

class DeviceResponder {
 public:
  DeviceResponder(DeviceConfig config, Journal& journal);

  // The greeting for a port that has just been opened.
  std::vector<Transmission> Open();
  // How many bytes to take in next so as not to read past the end of the frame
  // under way, nor past a point of an image where something happens (the noise,
  // a fault). Reading in such steps leaves the rest in the pseudo-terminal, so a
  // device that stops reading stops at an exact byte count. Feeding more is
  // allowed; bytes after a fault are ignored.
  std::size_t Acceptable() const;
  void Receive(std::span<const std::uint8_t> bytes);
  // The port was closed: notes what was left unfinished.
  void Close();

  std::vector<Transmission> TakeTransmissions();
  // A signal the device's loop is to send to the port's other users, once.
  std::optional<int> TakeSignal() { return std::exchange(pending_signal_, std::nullopt); }
  ResponderFault fault() const { return fault_; }
  // Whether the device now takes in one image byte every trickle_interval.
  bool Trickling() const;

 private:
  enum class Mode { kIdle, kUpdate, kImage };

  // Handles one frame at the start of pending_, or skips one stray byte.
  // Returns false when pending_ holds only the start of a frame.
  bool ParseOne();
  void TakeImageBytes();
  // Acts on the points of an image upload reached at the current byte count:
  // noise, faults, the end of the image.
  void ReachImagePoints();
  void OnFrame(Frame frame, std::span<const std::uint8_t> bytes);
  void StartUpload(Frame frame, std::span<const std::uint8_t> command);
  void FinishUpload();
  void Reply(std::vector<std::uint8_t> bytes, std::chrono::milliseconds extra_delay = {});
  void FlushStray();

  const DeviceConfig config_;
  Journal& journal_;
  Mode mode_ = Mode::kIdle;
  std::vector<std::uint8_t> pending_;
  std::vector<Transmission> outbox_;
  ResponderFault fault_ = ResponderFault::kNone;
  int handshake_attempts_ = 0;
  std::int64_t stray_run_ = 0;
  std::string stray_sample_;

  // The upload under way (mode_ == kImage).
  UploadRecord upload_;
  bool noise_sent_ = false;
  bool signal_sent_ = false;
  std::optional<int> pending_signal_;
  bool trickle_noted_ = false;
};

}  // namespace tolvarin::emulator
