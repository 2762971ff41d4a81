// Port numbers on Windows: port n is COMn, opened as \\.\COMn (the form that
// also reaches COM10 and above). Windows numbers its ports itself and keeps a
// number for an adapter across plugging, so its table is only that rule.
#include <windows.h>

#include <charconv>
#include <string_view>

#include "link/port_names.h"
#include "link/serial_link.h"

namespace tolvarin {
namespace {

bool IsPortNumber(std::int32_t number) { return number >= 1 && number <= kPortCount; }

}  // namespace

PortDirectoryState CheckPortDirectory() { return PortDirectoryState::kUnset; }

PortTable TakePortTable() { return PortTable::Numbered("\\\\.\\COM"); }

std::optional<std::uint64_t> PortTable::Device(std::int32_t number) const {
  if (!IsPortNumber(number)) return std::nullopt;
  return static_cast<std::uint64_t>(number);
}

std::optional<std::int32_t> PortTable::NumberOfPath(const std::string& path) const {
  // "COM5", "com5" or "\\.\COM5".
  std::string_view name = path;
  if (name.starts_with("\\\\.\\")) name.remove_prefix(4);
  const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
  if (name.size() < 4 || upper(name[0]) != 'C' || upper(name[1]) != 'O' || upper(name[2]) != 'M') return std::nullopt;
  name.remove_prefix(3);
  std::int32_t number = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), number);
  if (error != std::errc() || end != name.data() + name.size() || !IsPortNumber(number)) return std::nullopt;
  return number;
}

bool PortTable::Present(std::int32_t number) const {
  // The system's name for the port's device (\Device\Serial0, ...), if
  // there is one; asking opens nothing.
  if (!IsPortNumber(number)) return false;
  wchar_t target[512];
  const std::wstring name = L"COM" + std::to_wstring(number);
  return ::QueryDosDeviceW(name.c_str(), target, static_cast<DWORD>(std::size(target))) != 0;
}

bool PortTable::AdapterPresent() const {
  for (std::int32_t number = 1; number <= kPortCount; ++number) {
    if (Present(number)) return true;
  }
  return false;
}

std::optional<UsbAdapter> UsbAdapterOf(const std::string&, const std::filesystem::path&) { return std::nullopt; }

}  // namespace tolvarin
