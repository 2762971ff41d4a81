/*
 * Keeps, under a single mutex, what the emulated device has been sent and what it has done, so
 * that one thread can write while others read. Every member locks that mutex for the duration of
 * its one read or write, and each reader returns a copy. Note and StoreUpload also pass the new
 * entry to an optional sink. The sink is copied while the lock is held and called after it is
 * released.
 */
#include "emulator/journal.h"

#include <utility>

namespace tolvarin::emulator {

const char* ToString(Frame frame) {
  switch (frame) {
    case Frame::kUpdateModeCode: return "UpdateModeCode";
    case Frame::kDeviceInfoCommand: return "DeviceInfoCommand";
    case Frame::kDatabaseUploadCommand: return "DatabaseUploadCommand";
    case Frame::kVoiceUploadCommand: return "VoiceUploadCommand";
    case Frame::kVoiceTestCommand: return "VoiceTestCommand";
    case Frame::kExitCommand: return "ExitCommand";
  }
  // Reached only for a value outside the six enumerators, such as one cast from an int.
  return "?";
}

// Sinks run outside the lock so that they may call back into the journal.
void Journal::Note(std::string line) {
  LineSink sink;
  {
    std::lock_guard lock(mutex_);
    // The line is copied rather than moved, because the sink still needs it after the lock is
    // released.
    lines_.push_back(line);
    sink = line_sink_;
  }
  if (sink) sink(line);
}

void Journal::Count(Frame frame) {
  std::lock_guard lock(mutex_);
  // The frame must be one of the six enumerators, whose values 0 through 5 index the kFrameKinds
  // counters.
  ++frame_counts_[static_cast<int>(frame)];
}

void Journal::CountStray(std::int64_t bytes) {
  std::lock_guard lock(mutex_);
  stray_bytes_ += bytes;
}

void Journal::StoreUpload(UploadRecord record) {
  UploadSink sink;
  {
    std::lock_guard lock(mutex_);
    last_upload_ = std::move(record);
    ++upload_count_;
    sink = upload_sink_;
  }
  // LastUpload takes the mutex again, so it can only be called here, after the scope above has
  // released the lock.
  if (sink) sink(*LastUpload());
}

void Journal::CountOpen() {
  std::lock_guard lock(mutex_);
  ++open_count_;
}

void Journal::NoteImageProgress(std::int64_t received) {
  std::lock_guard lock(mutex_);
  image_progress_ = received;
}

std::int64_t Journal::ImageProgress() const {
  std::lock_guard lock(mutex_);
  return image_progress_;
}

std::vector<std::string> Journal::Lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

int Journal::FrameCount(Frame frame) const {
  std::lock_guard lock(mutex_);
  return frame_counts_[static_cast<int>(frame)];
}

std::int64_t Journal::StrayBytes() const {
  std::lock_guard lock(mutex_);
  return stray_bytes_;
}

std::optional<UploadRecord> Journal::LastUpload() const {
  std::lock_guard lock(mutex_);
  return last_upload_;
}

int Journal::UploadCount() const {
  std::lock_guard lock(mutex_);
  return upload_count_;
}

int Journal::OpenCount() const {
  std::lock_guard lock(mutex_);
  return open_count_;
}

void Journal::SetLineSink(LineSink sink) {
  std::lock_guard lock(mutex_);
  line_sink_ = std::move(sink);
}

void Journal::SetUploadSink(UploadSink sink) {
  std::lock_guard lock(mutex_);
  upload_sink_ = std::move(sink);
}

}  // namespace tolvarin::emulator
