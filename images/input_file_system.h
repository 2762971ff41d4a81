// The system calls behind ReadInputFile, one file per system
// (file_input_posix.cpp, file_input_win32.cpp). Each call says whether it
// worked, and when it did not, which call failed and what the system said,
// so that a missing file, a refused one and a failing disk stay apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <system_error>

#include "images/file_input.h"

namespace tolvarin::input_file {

struct CallResult {
  bool ok = true;
  std::error_code error;  // when !ok
  const char* call = "";
};

// A file open for reading: a descriptor on Linux, a HANDLE on Windows.
using InputHandle = std::intptr_t;

// What tells one state of an open file from another: which file it is (its
// file system or volume, and its number there), its size, and when its
// contents and its metadata last changed, as finely as the system keeps them.
struct FileState {
  std::uint64_t volume = 0;
  std::uint64_t file = 0;
  std::uint64_t size = 0;
  std::int64_t modified = 0;
  std::int64_t changed = 0;
  bool operator==(const FileState&) const = default;
};

// Looks at what `path` names without opening it: `regular` is false for a
// directory, FIFO, device or anything else that is not a plain file.
CallResult LookUp(const std::filesystem::path& path, bool& regular);
// Opens `path` for reading, without blocking on what may have replaced the
// file since LookUp, and in binary mode: the bytes are the file's, unchanged.
CallResult Open(const std::filesystem::path& path, InputHandle& handle);
// The open file's state, and whether it is a plain file.
CallResult StateOf(InputHandle handle, bool& regular, FileState& state);
// Reads up to `into.size()` bytes; `got` is 0 at the end of the file.
CallResult Read(InputHandle handle, std::span<std::uint8_t> into, std::size_t& got);
void Close(InputHandle handle);

// What a failed LookUp or Open means for the user.
FileStatus StatusOfOpenError(const std::error_code& error);

}  // namespace tolvarin::input_file
