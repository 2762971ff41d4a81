#include <array>

#include "link/port_names.h"
#include "protocol/device_session.h"

namespace tolvarin {
namespace {

// Where the port list points when no device was found: entry 1, port 2, as the
// device's updater has always left it.
constexpr int kNotFoundSelection = 1;

bool RefusedToOpen(OpenFailure failure) {
  return failure == OpenFailure::kPermissionDenied || failure == OpenFailure::kInUse;
}

}  // namespace

ScanResult DeviceSession::ScanPorts() {
  // The device list is taken now and kept until the next scan, so that later
  // connections open the very device found here.
  RefreshPortTable();
  // Whatever device was known before may be gone: a scan that finds none must
  // not leave its values to key the next update.
  device_.Forget();
  ScanResult result;
  std::array<std::uint8_t, 128> receive{};
  for (std::int32_t number = 1; number <= kPortCount && !result.found; ++number) {
    // Only opened, for a look at what the port says by itself.
    if (!link_.OpenPortByNumber(number, kBaudRate)) {
      if (RefusedToOpen(link_.LastOpenFailure())) result.refused.push_back({link_.LastOpenedPath(), link_.LastOpenFailure()});
      continue;
    }
    const std::int32_t count = link_.ReadPort(receive.data(), kBannerReadLength);
    result.found = count > 0 && ContainsIdentBanner(std::span(receive.data(), static_cast<std::size_t>(count)));
    link_.ClosePort();
    if (result.found) result.port = number;
  }

  if (!result.found) {
    SelectPort(kNotFoundSelection);
    Notify({.kind = NoticeKind::kDeviceNotFound});
    return result;
  }
  SelectPort(result.port - 1);
  result.identification = IdentifyDevice();
  Notify({.kind = NoticeKind::kDeviceFound, .port = result.port});
  return result;
}

}  // namespace tolvarin
