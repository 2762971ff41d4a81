#include "protocol/port_scan.h"

#include <array>
#include <string>

#include "images/staged_image.h"
#include "link/port_names.h"
#include "link/serial_link.h"
#include "protocol/device_connection.h"
#include "protocol/frames.h"
#include "protocol/messages.h"
#include "protocol/window_access.h"

namespace tolvarin {
namespace {

// Where the port list points when no device was found: entry 1, port 2, as the
// device's updater has always left it.
constexpr int kNotFoundSelection = 1;

}  // namespace

bool ProbePort(std::int32_t number) { return OpenPortByNumber(number, kBaudRate); }

ScanResult ScanPorts() {
  // The device list is taken now and kept until the next scan, so that later
  // connections open the very device found here.
  RefreshPortTable();
  // Whatever device was known before may be gone: a scan that finds none must
  // not leave its values to key the next update.
  ForgetDeviceValues();
  ScanResult result;
  std::array<std::uint8_t, 128> receive{};
  for (std::int32_t number = 1; number <= kPortCount && !result.found; ++number) {
    if (!ProbePort(number)) continue;
    const std::int32_t count = ReadPort(receive.data(), kBannerReadLength);
    result.found = count > 0 && ContainsIdentBanner(std::span(receive.data(), static_cast<std::size_t>(count)));
    ClosePort();
    if (result.found) result.port = number;
  }

  if (!result.found) {
    SelectMainWindowPort(kNotFoundSelection);
    ShowMessageBox(MessageOwner::kMainWindow, text::kDeviceNotFound, text::kScanCaption);
    return result;
  }
  SelectMainWindowPort(result.port - 1);
  result.identified = IdentifyDevice();
  ShowMessageBox(MessageOwner::kMainWindow, std::string(text::kAutoScanPrefix) + std::to_string(result.port),
                 text::kScanCaption);
  return result;
}

}  // namespace tolvarin
