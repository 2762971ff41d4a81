#include "images/file_input.h"

#include <algorithm>
#include <functional>
#include <mutex>
#include <new>
#include <span>
#include <utility>

#include "images/input_file_system.h"

namespace tolvarin {
namespace {

// The test hooks. Files are read on several threads at once (one per device
// session), so the hooks are taken under a lock.
struct State {
  std::mutex lock;
  bool fail_next_allocation = false;
  std::function<void()> after_size_taken;  // once, for tests
  std::function<void()> after_read;        // once, for tests
};

State& GetState() {
  static State state;
  return state;
}

bool TakeAllocationFailure() {
  State& state = GetState();
  const std::lock_guard guard(state.lock);
  return std::exchange(state.fail_next_allocation, false);
}

std::function<void()> TakeSizeTakenHook() {
  State& state = GetState();
  const std::lock_guard guard(state.lock);
  return std::exchange(state.after_size_taken, {});
}

std::function<void()> TakeReadHook() {
  State& state = GetState();
  const std::lock_guard guard(state.lock);
  return std::exchange(state.after_read, {});
}

using input_file::CallResult;
using input_file::FileState;
using input_file::InputHandle;

// Closing a file opened only for reading loses nothing if it fails.
class OpenFile {
 public:
  explicit OpenFile(InputHandle handle) : handle_(handle) {}
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() { input_file::Close(handle_); }
  InputHandle handle() const { return handle_; }

 private:
  InputHandle handle_;
};

FileContents Failed(FileStatus status, const CallResult& result) {
  FileContents contents;
  contents.status = status;
  contents.failed_call = result.call;
  contents.error = result.error;
  return contents;
}

bool AllocationRefusedForTesting() { return TakeAllocationFailure(); }

}  // namespace

const char* ToString(FileStatus status) {
  switch (status) {
    case FileStatus::kRead:
      return "read";
    case FileStatus::kNotFound:
      return "not found";
    case FileStatus::kNotRegularFile:
      return "not a regular file";
    case FileStatus::kUnreadable:
      return "unreadable";
    case FileStatus::kChanged:
      return "changed while read";
    case FileStatus::kNoMemory:
      return "no memory";
    case FileStatus::kOverLimit:
      return "over limit";
  }
  return "unknown";
}

namespace {

// How many times a file that changes while it is read is read in all.
constexpr int kReadAttempts = 3;

// A file that changed while it was read: what was read is not the file. No
// call failed, so there is neither a call nor an errno to tell.
FileContents Changed(std::uint64_t size_at_open) {
  FileContents changed;
  changed.status = FileStatus::kChanged;
  changed.file_size = size_at_open;
  return changed;
}

// One attempt at reading the file: kChanged when it changed meanwhile.
FileContents ReadOnce(const std::filesystem::path& path, std::size_t limit, BeyondLimit beyond) {
  // Look before opening: opening a FIFO blocks until a writer comes, and
  // opening a device node can itself act on the device (a serial port raises
  // its modem lines). Neither is ever an image file.
  bool regular = false;
  if (const CallResult looked = input_file::LookUp(path, regular); !looked.ok) {
    return Failed(input_file::StatusOfOpenError(looked.error), looked);
  }
  if (!regular) return Failed(FileStatus::kNotRegularFile, {});

  // The name may have been replaced since the look: the open never blocks on
  // what slipped in, and the state taken from the open file refuses it.
  InputHandle handle{};
  if (const CallResult opened = input_file::Open(path, handle); !opened.ok) {
    return Failed(input_file::StatusOfOpenError(opened.error), opened);
  }
  const OpenFile file(handle);

  FileState at_open;
  if (const CallResult looked = input_file::StateOf(file.handle(), regular, at_open); !looked.ok) {
    return Failed(FileStatus::kUnreadable, looked);
  }
  if (!regular) return Failed(FileStatus::kNotRegularFile, {});

  FileContents contents;
  contents.file_size = at_open.size;
  if (contents.file_size > limit && beyond == BeyondLimit::kRefuse) {
    contents.status = FileStatus::kOverLimit;
    return contents;
  }
  const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(contents.file_size, limit));

  try {
    if (AllocationRefusedForTesting()) throw std::bad_alloc();
    contents.bytes.resize(wanted);
  } catch (const std::bad_alloc&) {
    contents.bytes = {};
    contents.status = FileStatus::kNoMemory;
    return contents;
  }

  if (auto hook = TakeSizeTakenHook()) hook();
  const auto read_failed = [&contents](const CallResult& result) {
    FileContents failed = Failed(FileStatus::kUnreadable, result);
    failed.file_size = contents.file_size;
    return failed;
  };
  std::size_t filled = 0;
  while (filled < wanted) {
    std::size_t got = 0;
    const CallResult read = input_file::Read(file.handle(), std::span(contents.bytes).subspan(filled), got);
    if (!read.ok) return read_failed(read);
    if (got == 0) return Changed(contents.file_size);  // it shrank after its size was taken
    filled += got;
  }
  // A file still being written (a copy in progress, a download) must not be
  // taken as whole: past its size there must be nothing more. What is beyond
  // the limit of a prefix read is not looked at.
  if (contents.file_size <= limit) {
    std::uint8_t beyond_end = 0;
    std::size_t got = 0;
    const CallResult more = input_file::Read(file.handle(), std::span(&beyond_end, 1), got);
    if (!more.ok) return read_failed(more);
    if (got > 0) return Changed(contents.file_size);
  }
  // Nor must a file rewritten in place at the same size (rsync --inplace, dd
  // conv=notrunc), whose bytes would be partly old and partly new: the file
  // must be in the very state it had when it was opened.
  if (auto hook = TakeReadHook()) hook();
  FileState after_read;
  if (const CallResult looked = input_file::StateOf(file.handle(), regular, after_read); !looked.ok) {
    return read_failed(looked);
  }
  if (after_read != at_open) return Changed(contents.file_size);
  contents.status = FileStatus::kRead;
  return contents;
}

}  // namespace

FileContents ReadInputFile(const std::filesystem::path& path, std::size_t limit,
                           BeyondLimit beyond) {
  // A file that changed while it was read is read again from its name: a
  // writer that has just finished leaves the whole file there. One that is
  // still changing after every attempt is refused.
  FileContents contents;
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    contents = ReadOnce(path, limit, beyond);
    if (contents.status != FileStatus::kChanged) break;
  }
  return contents;
}

void FailNextInputAllocationForTesting() {
  State& state = GetState();
  const std::lock_guard guard(state.lock);
  state.fail_next_allocation = true;
}

void OnNextInputSizeTakenForTesting(std::function<void()> hook) {
  State& state = GetState();
  const std::lock_guard guard(state.lock);
  state.after_size_taken = std::move(hook);
}

void OnNextInputReadForTesting(std::function<void()> hook) {
  State& state = GetState();
  const std::lock_guard guard(state.lock);
  state.after_read = std::move(hook);
}

}  // namespace tolvarin
