// Reading one input file whole into memory, safely, for the two image loaders.
//
// The updater's input files are named by the user's working directory, not
// chosen by us, so anything can stand behind the name: a directory, a FIFO
// that would block an open for ever, a symbolic link to /dev/zero that never
// ends, a serial port whose opening would itself talk to a device, a file far
// larger than any image, a file still being written. Only a regular file is
// read, its size is taken before any memory is obtained for it, never more than
// a caller-given number of bytes is read, and the bytes are kept only when the
// file did not change while they were read. What went wrong is told apart so
// the user can be told what to do about it; the failing call and its errno are
// kept for a closer look.
//
// This module only reads. What the bytes mean, and what the user is told, is
// left to the loaders and their callers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <system_error>
#include <vector>

namespace tolvarin {

enum class FileStatus {
  kRead,            // the bytes are in FileContents::bytes
  kNotFound,        // no such file (or a path component is not a directory)
  kNotRegularFile,  // a directory, FIFO, device or socket: refused without reading
  kUnreadable,      // exists but cannot be opened or read (permission, I/O error)
  kChanged,         // changed while it was read, every time it was read
  kNoMemory,        // no memory could be had for the bytes
  kOverLimit,       // larger than the limit, under BeyondLimit::kRefuse
};
const char* ToString(FileStatus status);

// What to do with a file larger than the limit.
enum class BeyondLimit {
  kRefuse,      // refuse it with kOverLimit, before any memory is obtained
  kReadPrefix,  // read its first `limit` bytes and ignore the rest
};

struct FileContents {
  FileStatus status = FileStatus::kNotFound;
  std::vector<std::uint8_t> bytes;  // the bytes read: at most the limit
  std::uint64_t file_size = 0;      // the size the file had when opened, when it could be taken
  const char* failed_call = "";     // the system call that failed ("stat", "open", "read"...)
  std::error_code error{};          // what it said; empty when no call failed
};

// Reads the regular file at `path` (relative names are looked for in the
// current directory). The size is taken from the open file before memory is
// obtained; at most `limit` bytes are read. The file must end where its size
// said (unless only a prefix is read), and be in the same state after the read
// as before it: the same device and inode, size, and modification and change
// times to the nanosecond. A file that changed is read again, three times in
// all; if it changed every time it is kChanged, with no bytes.
FileContents ReadInputFile(const std::filesystem::path& path, std::size_t limit,
                           BeyondLimit beyond);

// Makes the next ReadInputFile fail as if no memory could be had for the bytes
// (once only), so the no-memory path can be tested.
void FailNextInputAllocationForTesting();

// Runs `hook` in the next read of a file once the file is open and its size
// taken, before its bytes are read (once only): a test changes the file there.
void OnNextInputSizeTakenForTesting(std::function<void()> hook);

// Runs `hook` in the next read of a file once its bytes are read, before its
// state is looked at again (once only; a hook may set the next one): a test
// rewrites the file there, as a writer that is not done with it would.
void OnNextInputReadForTesting(std::function<void()> hook);

}  // namespace tolvarin
