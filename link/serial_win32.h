// What the Win32 port backend shows of itself beyond PortBackend. Windows only.
#pragma once

#include <cstdint>

#include "link/serial_link.h"

namespace tolvarin {

// Why a COM port could not be opened, from the error CreateFile left
// (GetLastError()). Windows opens a COM port for one program at a time, so
// access denied there means another program has it, never that this user may
// not.
OpenFailure OpenFailureOfError(std::uint32_t error);

}  // namespace tolvarin
