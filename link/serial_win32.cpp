// The Win32 port backend: \\.\COMn opened with no sharing (Windows' own
// exclusive open: a port another program has is refused as busy), the line
// as 115200 8N1, binary, no flow control, DTR and RTS on; reads bounded by
// the port's total read timeout, writes by its total write timeout.
//
// A port is somebody else's before and after us: every port we open gets its
// line settings and timeouts back when we close it, on the open's error paths
// too, and when the program ends from a console control event
// (RestorePortsForExit()).
//
// COMMTIMEOUTS with a total read timeout of T (and an interval timeout as
// long, which never ends a read first) says "return when n bytes arrived or T
// after the read began", which is the link's read exactly. The open sets the
// link's timeouts; a read or write asking for other ones sets those. An empty read is either silence or a device gone (a USB adapter
// pulled out): ClearCommError tells them apart, since it fails on a port
// whose device is gone.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "link/port_backend.h"
#include "link/serial_win32.h"

namespace tolvarin {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

std::error_code LastError() { return {static_cast<int>(::GetLastError()), std::system_category()}; }

// The errors of a read or write on a port whose device has gone away.
bool IsHangUpError(DWORD error) {
  switch (error) {
    case ERROR_OPERATION_ABORTED:
    case ERROR_BAD_COMMAND:
    case ERROR_DEVICE_REMOVED:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_GEN_FAILURE:
    case ERROR_INVALID_HANDLE:
    case ERROR_ACCESS_DENIED:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_NOT_READY:
    case ERROR_BROKEN_PIPE:
      return true;
    default:
      return false;
  }
}

constexpr milliseconds kCloseDrainLimit{200};
// How long a read or write that finds the ports taken back for the exit
// waits for the exit (see Win32Backend::ExitUnderWay).
constexpr milliseconds kExitWait{5000};

class Win32Backend;

// The open ports, for RestorePortsForExit(). A console control handler runs
// on a thread of its own and may take locks, so this is a plain locked list.
// `exiting` is set once the restore has begun; from then on no backend
// changes, writes to or closes its port. Every change of a port is made with
// its backend's change lock held, so the restore never runs beside one. Locks
// are taken in one order: the list's, then a backend's.
struct OpenPorts {
  std::timed_mutex lock;
  std::vector<Win32Backend*> backends;
  std::atomic<bool> exiting{false};
};
OpenPorts& GetOpenPorts() {
  // Never destroyed: a console event may come while the program is ending,
  // and its handler must still find the list.
  static OpenPorts& ports = *new OpenPorts;
  return ports;
}

class Win32Backend final : public PortBackend {
 public:
  ~Win32Backend() override { Close(); }

  OpenFailure Open(const std::string& path, std::int32_t baud_rate) override {
    if (port_ != INVALID_HANDLE_VALUE) Close();
    const std::wstring wide(path.begin(), path.end());  // \\.\COMn: ASCII
    const HANDLE port = ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (port == INVALID_HANDLE_VALUE) return OpenFailureOfError(::GetLastError());
    if (::GetFileType(port) != FILE_TYPE_CHAR || !::GetCommState(port, &saved_dcb_) ||
        !::GetCommTimeouts(port, &saved_timeouts_)) {
      ::CloseHandle(port);
      return OpenFailure::kNotConfigurable;
    }
    {
      OpenPorts& ports = GetOpenPorts();
      const std::lock_guard list_guard(ports.lock);
      if (ports.exiting.load()) {
        ::CloseHandle(port);
        return OpenFailure::kInUse;
      }
      port_ = port;
      ports.backends.push_back(this);
    }
    // The line as the device is spoken to: a record of its own, every field
    // not named here zero (no flow control of any kind, no error or event
    // characters). The XON/XOFF characters are the usual ones although
    // software flow control is off: a driver may refuse a record whose two
    // are the same.
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    dcb.BaudRate = static_cast<DWORD>(baud_rate);
    dcb.fBinary = TRUE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;  // DTR raised while the port is open
    dcb.fRtsControl = RTS_CONTROL_ENABLE;  // and RTS
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    {
      OpenPorts& ports = GetOpenPorts();
      const std::lock_guard list_guard(ports.lock);
      const std::lock_guard guard(change_);
      if (ports.exiting.load()) return OpenFailure::kInUse;  // the port is the restore's
      line_changed_ = true;
      if (!::SetCommState(port_, &dcb)) {
        const std::error_code refused = LastError();
        PutBackAndClose();
        return refused.value() == ERROR_INVALID_PARAMETER || refused.value() == ERROR_NOT_SUPPORTED
                   ? OpenFailure::kNotConfigurable
                   : OpenFailureOfError(static_cast<DWORD>(refused.value()));
      }
      // The link's bounds, 100 ms a read and 100 ms a write attempt. A port
      // left with the timeouts it had (none, perhaps: a read that waits for
      // ever) is no port to use.
      if (!ApplyTimeouts(Total(kReadTimeout), Total(kWriteTimeout))) {
        PutBackAndClose();
        return OpenFailure::kNotConfigurable;
      }
    }
    hung_up_ = false;
    return OpenFailure::kNone;
  }

  bool Close() override {
    if (port_ == INVALID_HANDLE_VALUE) return false;
    const bool drained = !hung_up_ && WaitForOutputToDrain(kCloseDrainLimit);
    OpenPorts& ports = GetOpenPorts();
    const std::lock_guard list_guard(ports.lock);
    const std::lock_guard guard(change_);
    if (ports.exiting.load()) return false;  // the port is the restore's and the exit's
    ::PurgeComm(port_, PURGE_RXABORT | PURGE_RXCLEAR | (drained ? 0 : PURGE_TXABORT | PURGE_TXCLEAR));
    return PutBackAndClose();
  }

  IoResult Write(std::span<const std::uint8_t> bytes, milliseconds timeout) override {
    DWORD written = 0;
    BOOL ok = FALSE;
    {
      std::unique_lock guard(change_);
      if (GetOpenPorts().exiting.load()) {
        guard.unlock();
        return ExitUnderWay();
      }
      if (Total(timeout) != write_total_ && !ApplyTimeouts(read_total_, Total(timeout))) return Failed(0);
      ok = ::WriteFile(port_, bytes.data(), static_cast<DWORD>(std::min<std::size_t>(bytes.size(), MAXDWORD)),
                       &written, nullptr);
    }
    // The restore for the exit purges the port: a write it cut short is no
    // failure of the device.
    if (GetOpenPorts().exiting.load()) return ExitUnderWay();
    if (!ok) return Failed(written);
    if (written > 0) return {static_cast<std::int32_t>(written), IoStatus::kOk};
    return DeviceGone() ? HangUp(0) : IoResult{0, IoStatus::kTimeout};
  }

  IoResult Read(std::span<std::uint8_t> into, milliseconds timeout) override {
    {
      std::unique_lock guard(change_);
      if (GetOpenPorts().exiting.load()) {
        guard.unlock();
        return ExitUnderWay();
      }
      if (Total(timeout) != read_total_ && !ApplyTimeouts(Total(timeout), write_total_)) return Failed(0);
    }
    DWORD got = 0;
    const BOOL ok =
        ::ReadFile(port_, into.data(), static_cast<DWORD>(std::min<std::size_t>(into.size(), MAXDWORD)), &got, nullptr);
    if (GetOpenPorts().exiting.load()) return ExitUnderWay();
    if (!ok) return Failed(got);
    if (got > 0) return {static_cast<std::int32_t>(got), IoStatus::kOk};
    return DeviceGone() ? HangUp(0) : IoResult{0, IoStatus::kTimeout};
  }

  // For RestorePortsForExit(), with the list's lock held and `exiting` set.
  // A change under way on another thread is one system call, bounded by the
  // port's timeouts; a driver wedged beyond a second is left to the exit.
  void RestoreForExit() {
    if (!change_.try_lock_for(std::chrono::seconds(1))) return;
    if (line_changed_) {
      ::PurgeComm(port_, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);
      ::SetCommState(port_, &saved_dcb_);
    }
    ::SetCommTimeouts(port_, &saved_timeouts_);
    change_.unlock();
  }

 private:
  // The ports have been taken back for the exit, by a console control
  // handler on a thread of its own that ends the program next. On Linux the
  // signal handler that does this runs in place of the program, which says
  // nothing more; here the update would go on beside it, take the purge for
  // a lost device and report that after "Interrupted." (or while the exit
  // tears the output down). So the read or write waits for the exit. Bounded
  // all the same: an exit that does not come lets the caller go on, told that
  // the port was taken away.
  static IoResult ExitUnderWay() {
    ::Sleep(static_cast<DWORD>(kExitWait.count()));
    return {0, IoStatus::kError, std::make_error_code(std::errc::operation_canceled)};
  }

  // A total timeout in the port's terms: never zero, which would mean none.
  static DWORD Total(milliseconds timeout) {
    return static_cast<DWORD>(std::clamp<milliseconds::rep>(timeout.count(), 1, MAXDWORD - 1));
  }

  // With the change lock held. A read returns when its bytes are in or
  // `read_total` ms after it began (an interval as long as the whole read is
  // never the first bound reached); one write attempt gives up after
  // `write_total` ms, possibly having written part of its bytes.
  bool ApplyTimeouts(DWORD read_total, DWORD write_total) {
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = read_total;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = read_total;
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = write_total;
    if (!::SetCommTimeouts(port_, &timeouts)) return false;
    read_total_ = read_total;
    write_total_ = write_total;
    return true;
  }

  bool DeviceGone() {
    DWORD errors = 0;
    COMSTAT status{};
    return !::ClearCommError(port_, &errors, &status);
  }

  IoResult Failed(DWORD moved) {
    const DWORD error = ::GetLastError();
    if (IsHangUpError(error)) return HangUp(moved);
    // Some USB serial drivers end a write that reached its timeout with
    // ERROR_SEM_TIMEOUT in place of a short count: a full queue, which the
    // link waits out up to its stall limit.
    if (error == ERROR_SEM_TIMEOUT) {
      return {static_cast<std::int32_t>(moved), moved > 0 ? IoStatus::kOk : IoStatus::kTimeout};
    }
    return {static_cast<std::int32_t>(moved), IoStatus::kError,
            std::error_code(static_cast<int>(error), std::system_category())};
  }

  IoResult HangUp(DWORD moved) {
    hung_up_ = true;
    return {static_cast<std::int32_t>(moved), IoStatus::kHangUp};
  }

  bool WaitForOutputToDrain(milliseconds limit) {
    const auto deadline = steady_clock::now() + limit;
    for (;;) {
      DWORD errors = 0;
      COMSTAT status{};
      if (!::ClearCommError(port_, &errors, &status)) return false;
      if (status.cbOutQue == 0) return true;
      if (steady_clock::now() >= deadline) return false;
      ::Sleep(1);
    }
  }

  // With the list's lock and the change lock held.
  bool PutBackAndClose() {
    if (line_changed_) ::SetCommState(port_, &saved_dcb_);
    ::SetCommTimeouts(port_, &saved_timeouts_);
    line_changed_ = false;
    std::erase(GetOpenPorts().backends, this);
    const bool closed = ::CloseHandle(port_) != 0;
    port_ = INVALID_HANDLE_VALUE;
    return closed;
  }

  HANDLE port_ = INVALID_HANDLE_VALUE;
  DCB saved_dcb_{};
  COMMTIMEOUTS saved_timeouts_{};
  bool line_changed_ = false;
  bool hung_up_ = false;
  DWORD read_total_ = 0;   // the port's timeouts as the open or a later read or write set them
  DWORD write_total_ = 0;
  std::timed_mutex change_;  // held for every change of the port
};

}  // namespace

OpenFailure OpenFailureOfError(std::uint32_t error) {
  switch (error) {
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
      return OpenFailure::kInUse;
    default:
      // ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, a device gone: nothing usable there.
      return OpenFailure::kNoSuchPort;
  }
}

void RestorePortsForExit() {
  OpenPorts& ports = GetOpenPorts();
  ports.exiting.store(true);
  // An open or a close under way holds the list for a few system calls.
  if (!ports.lock.try_lock_for(std::chrono::seconds(1))) return;
  for (Win32Backend* backend : ports.backends) backend->RestoreForExit();
  ports.lock.unlock();
}

std::unique_ptr<PortBackend> MakeSystemPortBackend() { return std::make_unique<Win32Backend>(); }

}  // namespace tolvarin
