#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "link/port_names.h"
#include "protocol/device_session.h"

namespace tolvarin {
namespace {

// Where the port list points when no device was found: entry 1, port 2, the
// port a connection made without a further scan then opens.
constexpr int kNotFoundSelection = 1;

bool RefusedToOpen(OpenFailure failure) {
  return failure == OpenFailure::kPermissionDenied || failure == OpenFailure::kInUse;
}

}  // namespace

bool DeviceSession::ProbeForBanner(std::int32_t number, std::vector<RefusedPort>& refused) {
  // Only opened, for a look at what the port says by itself.
  if (!link_.OpenPortByNumber(number, kBaudRate)) {
    if (RefusedToOpen(link_.LastOpenFailure())) refused.push_back({link_.LastOpenedPath(), link_.LastOpenFailure()});
    return false;
  }
  std::array<std::uint8_t, 128> receive{};
  const std::int32_t count = link_.ReadPort(receive.data(), kBannerReadLength);
  const bool found = count > 0 && ContainsIdentBanner(std::span(receive.data(), static_cast<std::size_t>(count)));
  link_.ClosePort();
  return found;
}

DeviceSearch DeviceSession::FindDevices() {
  link_.UsePorts(TakePortTable());
  DeviceSearch search;
  search.table = link_.Ports();
  // Two numbers naming one device are one device, found at the lower number
  // only: a session for each would find it busy with the other.
  std::vector<std::uint64_t> devices;
  for (std::int32_t number = 1; number <= kPortCount; ++number) {
    if (const std::optional<std::uint64_t> device = search.table.Device(number)) {
      if (std::find(devices.begin(), devices.end(), *device) != devices.end()) continue;
      devices.push_back(*device);
    }
    if (ProbeForBanner(number, search.refused)) search.ports.push_back(number);
  }
  return search;
}

ScanResult DeviceSession::ScanPorts() {
  // The ports are taken now and kept until the next scan, so that later
  // connections open the very device found here.
  link_.UsePorts(TakePortTable());
  // Whatever device was known before may be gone: a scan that finds none must
  // not leave its values to key the next update.
  device_.Forget();
  ScanResult result;
  result.table = link_.Ports();
  for (std::int32_t number = 1; number <= kPortCount && !result.found; ++number) {
    result.found = ProbeForBanner(number, result.refused);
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
