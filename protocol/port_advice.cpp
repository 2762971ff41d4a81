/*
 * Builds the texts that name serial ports to the user. Each gives the port's device path and the
 * symlink target it holds, and adds the USB adapter's manufacturer, product and serial number when
 * one is found. Port numbers are looked up in the PortTable, and a number without a path reads
 * "(no device)". RefusedPortsAdvice sums up the ports a scan could not open in two lines: advice,
 * then a list.
 */
#include "protocol/port_advice.h"

#include <filesystem>
#include <optional>

#include "link/port_names.h"
#include "protocol/messages.h"
#include "protocol/outcome_text.h"

namespace tolvarin {

std::string PortDescription(const PortTable& ports, std::int32_t number) {
  const std::optional<std::string> path = ports.Path(number);
  if (!path) return "(no device)";
  std::error_code error;
  // The error_code overloads do not throw; a failed check or read falls back to the plain path.
  // The target is shown as the link stores it, possibly relative.
  if (std::filesystem::is_symlink(*path, error)) {
    const std::filesystem::path target = std::filesystem::read_symlink(*path, error);
    if (!error) return *path + " -> " + target.string();
  }
  return *path;
}

namespace {

// "[FTDI FT232R USB UART, serial number A10K3XQ2]", or empty for a device that
// is no USB adapter or tells nothing of itself.
std::string AdapterText(const std::string& path) {
  const std::optional<UsbAdapter> adapter = UsbAdapterOf(path);
  if (!adapter) return "";
  // Parts join only when present: no manufacturer, product "X" and serial "S" give " [X, serial
  // number S]".
  std::string text = adapter->manufacturer;
  if (!adapter->product.empty()) text += (text.empty() ? "" : " ") + adapter->product;
  if (!adapter->serial_number.empty()) text += (text.empty() ? "" : ", ") + ("serial number " + adapter->serial_number);
  return text.empty() ? "" : " [" + text + "]";
}

}  // namespace

std::string DevicePathLabel(const std::string& path) { return path + AdapterText(path); }

std::string PortLabel(const PortTable& ports, std::int32_t number) {
  const std::optional<std::string> path = ports.Path(number);
  // The adapter is looked up from the link's own path, not its target.
  return PortDescription(ports, number) + (path ? AdapterText(*path) : "");
}

std::string RefusedPortText(const PortTable& ports, std::int32_t number, OpenFailure failure) {
  // E.g. "COM 3 (/dev/ttyUSB0): " followed by the advice for that failure.
  return "COM " + std::to_string(number) + " (" + PortLabel(ports, number) + "): " +
         std::string(PortFailureAdvice(failure));
}

std::string ScannedPortGoneText(const PortTable& ports, std::int32_t number) {
  return "COM " + std::to_string(number) + " (" + PortLabel(ports, number) + "): " +
         std::string(text::kScannedPortGone);
}

std::vector<std::string> RefusedPortsAdvice(const std::vector<RefusedPort>& refused) {
  // The first few ports are named, the rest counted.
  constexpr std::size_t kListed = 4;
  if (refused.empty()) return {};
  std::string ports;
  std::size_t listed = 0;
  for (const RefusedPort& port : refused) {
    // With six refused ports, four are named, then " and 2 more"; with exactly four the loop ends
    // with no count.
    if (listed == kListed) {
      ports += " and " + std::to_string(refused.size() - listed) + " more";
      break;
    }
    if (listed > 0) ports += ", ";
    ports += DevicePathLabel(port.path) + " (" + ToString(port.failure) + ")";
    ++listed;
  }
  // The advice line follows only the first refused port's failure, though the list names each
  // port's own.
  return {std::string(PortFailureAdvice(refused.front().failure)), std::string(text::kRefusedPortsPrefix) + ports};
}

}  // namespace tolvarin
