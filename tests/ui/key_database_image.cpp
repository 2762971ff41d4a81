// Writes what a device should receive for a camera database: the file keyed
// for the device's serial number and text, as the end-to-end test expects it.
//
//   key_database_image IN OUT SERIAL TEXT
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "images/camera_database.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: key_database_image IN OUT SERIAL TEXT\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::vector<std::uint8_t> image{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const auto serial = static_cast<std::uint32_t>(std::stoul(argv[3]));
  std::vector<std::uint8_t> text(32, 0);
  const std::string given = argv[4];
  for (std::size_t i = 0; i < given.size() && i < text.size(); ++i) text[i] = static_cast<std::uint8_t>(given[i]);
  tolvarin::KeyDatabaseImage(image, serial, text);
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  return out ? 0 : 1;
}
