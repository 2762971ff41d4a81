// What an emulated device has been sent: a log of short lines, a count per
// frame, and the last image it received. Written by the device's thread, read
// by tests and by the emulator program; every member is safe to call from any
// thread.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "protocol/frames.h"

namespace tolvarin::emulator {

// The frames the device recognises.
enum class Frame {
  kUpdateModeCode,
  kDeviceInfoCommand,
  kDatabaseUploadCommand,
  kVoiceUploadCommand,
  kVoiceTestCommand,
  kExitCommand,
};
inline constexpr int kFrameKinds = 6;

const char* ToString(Frame frame);

// One image upload as the device saw it.
struct UploadRecord {
  ImageKind kind = ImageKind::kCameraDatabase;
  std::uint32_t announced_size = 0;
  std::uint8_t announced_checksum = 0;
  std::uint8_t received_checksum = 0;  // XOR of `bytes`
  std::vector<std::uint8_t> bytes;     // as received; shorter than announced when cut off
  bool complete = false;               // all announced bytes arrived
};

class Journal {
 public:
  using LineSink = std::function<void(const std::string&)>;
  using UploadSink = std::function<void(const UploadRecord&)>;

  void Note(std::string line);
  void Count(Frame frame);
  void CountStray(std::int64_t bytes);
  void StoreUpload(UploadRecord record);
  void CountOpen();
  // How many bytes of the image under way have arrived so far.
  void NoteImageProgress(std::int64_t received);

  std::vector<std::string> Lines() const;
  int FrameCount(Frame frame) const;
  std::int64_t StrayBytes() const;
  std::optional<UploadRecord> LastUpload() const;
  int UploadCount() const;
  int OpenCount() const;
  // Bytes of the upload under way, or of the last one, that have arrived.
  std::int64_t ImageProgress() const;

  // Called on the device's thread for each new line or finished upload.
  void SetLineSink(LineSink sink);
  void SetUploadSink(UploadSink sink);

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  int frame_counts_[kFrameKinds] = {};
  std::int64_t stray_bytes_ = 0;
  std::optional<UploadRecord> last_upload_;
  int upload_count_ = 0;
  int open_count_ = 0;
  std::int64_t image_progress_ = 0;
  LineSink line_sink_;
  UploadSink upload_sink_;
};

}  // namespace tolvarin::emulator
