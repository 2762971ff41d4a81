/*
 * Reads input files through POSIX calls: LookUp stats a path without opening it, Open gets a
 * read-only, non-blocking descriptor that StateOf examines with fstat and Read drains, and Close
 * releases it. Each failure carries the call's name and errno, which StatusOfOpenError turns into
 * a FileStatus; Open and Read try again when a signal interrupts them.
 */
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "images/input_file_system.h"

namespace tolvarin::input_file {
namespace {

// Reads errno at once, so it must run right after the failing call, before anything else can
// change errno.
CallResult Fail(const char* call) { return {false, std::error_code(errno, std::generic_category()), call}; }

FileState StateOf(const struct stat& info) {
  const auto nanoseconds = [](const timespec& time) {
    // Seconds and nanoseconds become one count: 2 s and 5 ns give 2000000005.
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
  };
  return {.volume = static_cast<std::uint64_t>(info.st_dev),
          .file = static_cast<std::uint64_t>(info.st_ino),
          .size = static_cast<std::uint64_t>(info.st_size < 0 ? 0 : info.st_size),
          .modified = nanoseconds(info.st_mtim),
          .changed = nanoseconds(info.st_ctim)};
}

}  // namespace

CallResult LookUp(const std::filesystem::path& path, bool& regular) {
  struct stat info {};
  if (::stat(path.c_str(), &info) < 0) return Fail("stat");
  regular = S_ISREG(info.st_mode);
  return {};
}

CallResult Open(const std::filesystem::path& path, InputHandle& handle) {
  // O_NONBLOCK: a FIFO that took the file's place does not block the open.
  for (;;) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd >= 0) {
      handle = fd;
      return {};
    }
    // EINTR means a signal cut the call short, not that the open failed, so it is tried again.
    if (errno != EINTR) return Fail("open");
  }
}

CallResult StateOf(InputHandle handle, bool& regular, FileState& state) {
  struct stat info {};
  if (::fstat(static_cast<int>(handle), &info) < 0) return Fail("fstat");
  regular = S_ISREG(info.st_mode);
  state = StateOf(info);
  return {};
}

CallResult Read(InputHandle handle, std::span<std::uint8_t> into, std::size_t& got) {
  for (;;) {
    const ssize_t count = ::read(static_cast<int>(handle), into.data(), into.size());
    if (count >= 0) {
      got = static_cast<std::size_t>(count);
      return {};
    }
    if (errno != EINTR) return Fail("read");
  }
}

void Close(InputHandle handle) { ::close(static_cast<int>(handle)); }

FileStatus StatusOfOpenError(const std::error_code& error) {
  switch (error.value()) {
    case ENOENT:
    case ENOTDIR:
      return FileStatus::kNotFound;
    case ENOMEM:
      return FileStatus::kNoMemory;
    default:
      return FileStatus::kUnreadable;
  }
}

}  // namespace tolvarin::input_file
