// The port auto-scan: finds the device by its greeting on ports 1 to 256,
// selects it in the main window's port list and identifies it.
#pragma once

#include <cstdint>

namespace tolvarin {

struct ScanResult {
  bool found = false;
  std::int32_t port = 0;    // the port the device greeted on, when found
  bool identified = false;  // IdentifyDevice's connection succeeded
};

// Opens port `number` at 115200 baud for a look; the caller closes it.
bool ProbePort(std::int32_t number);
// Probes ports 1..256 in ascending order; the lowest port that greets wins.
// Shows "Auto scan to COM n" or "Don't found device,..." (caption "API-return").
ScanResult ScanPorts();

}  // namespace tolvarin
