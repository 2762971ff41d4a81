/*
 * Builds and queries the Linux port table. With the port directory variable set, port n is an
 * entry under that directory; otherwise the ports are /dev's serial devices, sorted with USB
 * adapters first in natural order, keeping one name per device. Every query stats a port's path,
 * which follows links, and compares the character device number st_rdev, so two names of one
 * device count as one port. UsbAdapterOf climbs sysfs from a tty to its USB device to read the
 * device's strings.
 */
#include "link/port_names.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>

namespace tolvarin {
namespace {

// USB adapters come first: a device updater's user plugs the device in, and
// its adapter must not be shadowed by the built-in UARTs that every PC lists.
int FamilyRank(std::string_view name) {
  // Ranks decide the first sort key: ttyUSB0 ranks 0, ttyACM0 ranks 1, ttyS0 or rfcomm0 ranks 2.
  if (name.starts_with("ttyUSB")) return 0;
  if (name.starts_with("ttyACM")) return 1;
  return 2;
}

// Splits "ttyUSB10" into ("ttyUSB", 10) for natural ordering.
std::pair<std::string_view, long> SplitNumber(std::string_view name) {
  // Walks back over the trailing digits: for "ttyUSB10" it stops at 6, so the stem is "ttyUSB" and
  // the number 10; a name without digits gets -1 and sorts before numbered names of its stem.
  std::size_t digits = name.size();
  while (digits > 0 && std::isdigit(static_cast<unsigned char>(name[digits - 1]))) --digits;
  long number = -1;
  if (digits < name.size()) number = std::strtol(std::string(name.substr(digits)).c_str(), nullptr, 10);
  return {name.substr(0, digits), number};
}

bool IsSerialDeviceName(std::string_view name) {
  static constexpr std::string_view kPrefixes[] = {"ttyUSB", "ttyACM", "ttyS", "ttyAMA", "rfcomm"};
  return std::any_of(std::begin(kPrefixes), std::end(kPrefixes),
                     [&](std::string_view prefix) { return name.starts_with(prefix); });
}

std::optional<std::uint64_t> DeviceBehind(const std::string& path) {
  struct stat node {};
  if (::stat(path.c_str(), &node) != 0 || !S_ISCHR(node.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(node.st_rdev);
}

std::vector<std::string> ListSystemSerialDevices() {
  std::vector<std::string> names;
  std::error_code error;
  // With the error_code overload an unreadable /dev yields no entries instead of throwing, so the
  // listing is empty.
  for (const auto& entry : std::filesystem::directory_iterator("/dev", error)) {
    const std::string name = entry.path().filename().string();
    if (IsSerialDeviceName(name)) names.push_back(name);
  }
  std::vector<std::string> paths;
  std::vector<std::uint64_t> devices;
  // Sorting before removing duplicates makes the kept name of a device the one that sorts first.
  for (const auto& name : OrderSerialDevices(std::move(names))) {
    const std::string path = "/dev/" + name;
    // A name whose stat fails or is no character device has no device number to compare, so it is
    // listed without a duplicate check.
    if (const std::optional<std::uint64_t> device = DeviceBehind(path)) {
      if (std::find(devices.begin(), devices.end(), *device) != devices.end()) continue;
      devices.push_back(*device);
    }
    paths.push_back(path);
  }
  return paths;
}

const char* PortDirectory() {
  const char* dir = std::getenv(kPortDirVariable);
  // An empty value counts as unset.
  return dir != nullptr && *dir != '\0' ? dir : nullptr;
}

// The character device at `path`, links followed.
std::optional<dev_t> CharacterDevice(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISCHR(info.st_mode)) return std::nullopt;
  return info.st_rdev;
}

// The first line of a sysfs attribute, or empty. The strings come from the
// USB device itself: control characters (a terminal's escape sequences) are
// shown as '?', and a string longer than USB allows is cut.
std::string Attribute(const std::filesystem::path& file) {
  constexpr std::size_t kLongest = 255;
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  if (line.size() > kLongest) line.resize(kLongest);
  for (char& c : line) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return line;
}

}  // namespace

std::optional<std::int32_t> PortTable::NumberOfPath(const std::string& path) const {
  const std::optional<dev_t> device = CharacterDevice(path);
  if (!device) return std::nullopt;
  // Returns the lowest matching number. The loop ends at the first number without a path: past a
  // listing's end, while a numbered table yields a path up to kPortCount.
  for (std::int32_t number = 1; number <= 256; ++number) {
    const std::optional<std::string> port = Path(number);
    if (!port) break;
    if (CharacterDevice(*port) == device) return number;
  }
  return std::nullopt;
}

bool PortTable::Present(std::int32_t number) const {
  const std::optional<std::string> path = Path(number);
  return path && CharacterDevice(*path);
}

bool PortTable::AdapterPresent() const {
  for (std::int32_t number = 1; number <= 256; ++number) {
    const std::optional<std::string> path = Path(number);
    if (!path) break;
    // A port directory counts only entries that lead to a character device now.
    if (prefix_) {
      if (CharacterDevice(*path)) return true;
    } else {
      // USB adapters come first in a listing.
      return FamilyRank(std::filesystem::path(*path).filename().string()) < 2;
    }
  }
  return false;
}

std::optional<UsbAdapter> UsbAdapterOf(const std::string& path, const std::filesystem::path& sysfs) {
  std::error_code error;
  const std::string name = std::filesystem::canonical(path, error).filename().string();
  // canonical resolves links to the tty's own name, so /dev/serial/by-id/... finds the ttyUSB0
  // entry under class/tty.
  if (error || name.empty()) return std::nullopt;
  std::filesystem::path dir = std::filesystem::canonical(sysfs / "class" / "tty" / name / "device", error);
  if (error) return std::nullopt;
  // A ttyUSB port sits under its USB interface, a ttyACM is the interface;
  // the strings are the USB device's, a level or two further up.
  for (int level = 0; level < 4 && dir.has_relative_path(); ++level, dir = dir.parent_path()) {
    // An error from exists counts as absent, and the climb goes on.
    if (!std::filesystem::exists(dir / "idVendor", error)) continue;
    return UsbAdapter{Attribute(dir / "manufacturer"), Attribute(dir / "product"), Attribute(dir / "serial")};
  }
  return std::nullopt;
}

PortDirectoryState CheckPortDirectory() {
  const char* dir = PortDirectory();
  if (dir == nullptr) return PortDirectoryState::kUnset;
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(dir, error);
  if (status.type() == std::filesystem::file_type::not_found) return PortDirectoryState::kMissing;
  return std::filesystem::is_directory(status) ? PortDirectoryState::kDirectory : PortDirectoryState::kNotADirectory;
}

std::vector<std::string> OrderSerialDevices(std::vector<std::string> names) {
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    const int rank_a = FamilyRank(a);
    const int rank_b = FamilyRank(b);
    // Rank, then stem, then number: ttyUSB2 comes before ttyUSB10 because 2 < 10, where a plain
    // string comparison would put "ttyUSB10" first.
    if (rank_a != rank_b) return rank_a < rank_b;
    const auto [stem_a, number_a] = SplitNumber(a);
    const auto [stem_b, number_b] = SplitNumber(b);
    if (stem_a != stem_b) return stem_a < stem_b;
    return number_a < number_b;
  });
  return names;
}

PortTable TakePortTable() {
  // The prefix ends in "com", so port 3 is "DIR/com3".
  if (const char* dir = PortDirectory()) return PortTable::Numbered(std::string(dir) + "/com");
  return PortTable::Listed(ListSystemSerialDevices());
}

std::optional<std::uint64_t> PortTable::Device(std::int32_t number) const {
  const std::optional<std::string> path = Path(number);
  if (!path) return std::nullopt;
  // Gives searches the st_rdev to compare, so that of two numbers leading to one device they keep
  // the lower.
  return DeviceBehind(*path);
}

}  // namespace tolvarin
