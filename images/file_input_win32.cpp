/*
 * Reads input files through Win32 calls, with the same contract as the POSIX build: LookUp
 * consults the directory entry, Open gets a shared read handle that StateOf and Read use, and
 * Close releases it. A HANDLE travels as the integer InputHandle and AsHandle casts it back; each
 * failure carries the call's name and GetLastError.
 */
#include <windows.h>

#include <algorithm>
#include <limits>

#include "images/input_file_system.h"

namespace tolvarin::input_file {
namespace {

CallResult Fail(const char* call) {
  // GetLastError is read at once, before another call can replace it; system_category fits the
  // ERROR_ values StatusOfOpenError matches.
  return {false, std::error_code(static_cast<int>(::GetLastError()), std::system_category()), call};
}

HANDLE AsHandle(InputHandle handle) { return reinterpret_cast<HANDLE>(handle); }

// FILE_BASIC_INFO times are counts of 100-nanosecond intervals, kept as that raw 64-bit count.
std::int64_t Ticks(const LARGE_INTEGER& time) { return time.QuadPart; }

}  // namespace

CallResult LookUp(const std::filesystem::path& path, bool& regular) {
  // FindFirstFileW reads the directory entry and opens nothing: a device
  // name (COM1, NUL, CON) has none and is never taken for a file.
  WIN32_FIND_DATAW found{};
  const HANDLE search = ::FindFirstFileW(path.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return Fail("FindFirstFile");
  ::FindClose(search);
  // A plain file is an entry with neither the directory nor the device attribute.
  regular = (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
  return {};
}

CallResult Open(const std::filesystem::path& path, InputHandle& handle) {
  // Others may go on reading, writing or renaming the file: a change while
  // it is read is caught by its state, not prevented.
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Fail("CreateFile");
  handle = reinterpret_cast<InputHandle>(file);
  return {};
}

CallResult StateOf(InputHandle handle, bool& regular, FileState& state) {
  // A pipe or character device is not of disk type: it returns at once, with state untouched.
  regular = ::GetFileType(AsHandle(handle)) == FILE_TYPE_DISK;
  if (!regular) return {};
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(AsHandle(handle), &info)) return Fail("GetFileInformationByHandle");
  FILE_BASIC_INFO times{};
  if (!::GetFileInformationByHandleEx(AsHandle(handle), FileBasicInfo, &times, sizeof times)) {
    return Fail("GetFileInformationByHandleEx");
  }
  // Directories are of disk type too, so the attributes decide once more.
  regular = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  state = {.volume = info.dwVolumeSerialNumber,
           .file = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
           .size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow,
           .modified = Ticks(times.LastWriteTime),
           .changed = Ticks(times.ChangeTime)};
  return {};
}

CallResult Read(InputHandle handle, std::span<std::uint8_t> into, std::size_t& got) {
  // ReadFile takes a DWORD count, so a larger span is read only up to 4294967295 bytes and the
  // caller sees a short read.
  const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(into.size(), std::numeric_limits<DWORD>::max()));
  DWORD count = 0;
  if (!::ReadFile(AsHandle(handle), into.data(), wanted, &count, nullptr)) return Fail("ReadFile");
  got = count;
  return {};
}

void Close(InputHandle handle) { ::CloseHandle(AsHandle(handle)); }

FileStatus StatusOfOpenError(const std::error_code& error) {
  switch (error.value()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
      return FileStatus::kNotFound;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return FileStatus::kNoMemory;
    default:
      return FileStatus::kUnreadable;
  }
}

}  // namespace tolvarin::input_file
