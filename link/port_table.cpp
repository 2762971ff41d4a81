// What a port table is on every system: a number either follows a prefix
// (a port directory's "DIR/com", Windows' "\\.\COM") or picks an entry of a
// listing taken at one moment. Taking the system's table, and asking the
// system about the devices behind it, is each system's own (port_names.cpp,
// port_names_win32.cpp).
#include <utility>

#include "link/port_names.h"
#include "link/serial_link.h"

namespace tolvarin {

PortTable PortTable::Numbered(std::string prefix) {
  PortTable table;
  table.prefix_ = std::move(prefix);
  return table;
}

PortTable PortTable::Listed(std::vector<std::string> paths) {
  PortTable table;
  table.listed_ = std::move(paths);
  return table;
}

std::optional<std::string> PortTable::Path(std::int32_t number) const {
  if (number < 1 || number > kPortCount) return std::nullopt;
  if (prefix_) return *prefix_ + std::to_string(number);
  if (static_cast<std::size_t>(number) > listed_.size()) return std::nullopt;
  return listed_[static_cast<std::size_t>(number) - 1];
}

}  // namespace tolvarin
