#include "images/file_input.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <new>
#include <span>
#include <utility>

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

// Each system call is wrapped once: the wrapper keeps the call's name and errno
// so that the caller can tell ENOENT from EACCES from EIO.
struct CallResult {
  long value = 0;  // the call's result; -1 on failure
  int error = 0;   // errno when value is -1
  const char* call = "";
};

CallResult Fail(const char* call) { return {-1, errno, call}; }

CallResult Stat(const char* path, struct stat& info) {
  if (::stat(path, &info) < 0) return Fail("stat");
  return {0, 0, "stat"};
}

CallResult Open(const char* path, int flags) {
  for (;;) {
    const int fd = ::open(path, flags);
    if (fd >= 0) return {fd, 0, "open"};
    if (errno != EINTR) return Fail("open");
  }
}

CallResult Fstat(int fd, struct stat& info) {
  if (::fstat(fd, &info) < 0) return Fail("fstat");
  return {0, 0, "fstat"};
}

CallResult Read(int fd, std::span<std::uint8_t> into) {
  for (;;) {
    const ssize_t count = ::read(fd, into.data(), into.size());
    if (count >= 0) return {static_cast<long>(count), 0, "read"};
    if (errno != EINTR) return Fail("read");
  }
}

// Closing a file opened only for reading loses nothing if it fails.
void Close(int fd) { ::close(fd); }

class OpenFile {
 public:
  explicit OpenFile(int fd) : fd_(fd) {}
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() { Close(fd_); }
  int fd() const { return fd_; }

 private:
  int fd_;
};

FileContents Failed(FileStatus status, const CallResult& result) {
  FileContents contents;
  contents.status = status;
  contents.failed_call = result.call;
  contents.error_number = result.error;
  return contents;
}

// Why a name could not be looked up or opened.
FileStatus StatusOfOpenError(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return FileStatus::kNotFound;
    case ENOMEM:
      return FileStatus::kNoMemory;
    default:
      return FileStatus::kUnreadable;
  }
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

// What tells one state of an open file from another: which file it is, its
// size, and when its contents and its inode last changed (to the nanosecond).
struct FileState {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};
};

FileState StateOf(const struct stat& info) {
  return {info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
}

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

bool SameState(const FileState& a, const FileState& b) {
  return a.device == b.device && a.inode == b.inode && a.size == b.size && SameTime(a.modified, b.modified) &&
         SameTime(a.changed, b.changed);
}

// A file that changed while it was read: what was read is not the file. No
// call failed, so there is neither a call nor an errno to tell.
FileContents Changed(std::uint64_t size_at_open) {
  FileContents changed;
  changed.status = FileStatus::kChanged;
  changed.file_size = size_at_open;
  return changed;
}

// One attempt at reading the file: kChanged when it changed meanwhile.
FileContents ReadOnce(const char* name, std::size_t limit, BeyondLimit beyond) {
  // Look before opening: opening a FIFO blocks until a writer comes, and
  // opening a device node can itself act on the device (a serial port raises
  // its modem lines). Neither is ever an image file.
  struct stat info {};
  if (const CallResult looked = Stat(name, info); looked.value < 0) {
    return Failed(StatusOfOpenError(looked.error), looked);
  }
  if (!S_ISREG(info.st_mode)) return Failed(FileStatus::kNotRegularFile, {});

  // The name may have been replaced since the look; O_NONBLOCK keeps a FIFO
  // that slipped in from blocking the open, and the fstat below refuses it.
  const CallResult opened = Open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (opened.value < 0) return Failed(StatusOfOpenError(opened.error), opened);
  const OpenFile file(static_cast<int>(opened.value));

  if (const CallResult looked = Fstat(file.fd(), info); looked.value < 0) {
    return Failed(FileStatus::kUnreadable, looked);
  }
  if (!S_ISREG(info.st_mode)) return Failed(FileStatus::kNotRegularFile, {});
  const FileState at_open = StateOf(info);

  FileContents contents;
  contents.file_size = static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0));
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
    const CallResult got = Read(file.fd(), std::span(contents.bytes).subspan(filled));
    if (got.value < 0) return read_failed(got);
    if (got.value == 0) return Changed(contents.file_size);  // it shrank after its size was taken
    filled += static_cast<std::size_t>(got.value);
  }
  // A file still being written (a copy in progress, a download) must not be
  // taken as whole: past its size there must be nothing more. What is beyond
  // the limit of a prefix read is not looked at.
  if (contents.file_size <= limit) {
    std::uint8_t beyond_end = 0;
    const CallResult more = Read(file.fd(), std::span(&beyond_end, 1));
    if (more.value < 0) return read_failed(more);
    if (more.value > 0) return Changed(contents.file_size);
  }
  // Nor must a file rewritten in place at the same size (rsync --inplace, dd
  // conv=notrunc), whose bytes would be partly old and partly new: the file
  // must be in the very state it had when it was opened.
  if (auto hook = TakeReadHook()) hook();
  if (const CallResult looked = Fstat(file.fd(), info); looked.value < 0) {
    return read_failed(looked);
  }
  if (!SameState(StateOf(info), at_open)) return Changed(contents.file_size);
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
    contents = ReadOnce(path.c_str(), limit, beyond);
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
