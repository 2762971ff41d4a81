// Small helpers shared by the fuzz targets: a scratch directory of their own
// for the input files (the working directory is left alone, libFuzzer writes
// its findings there) and a plain whole-file write.
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace tolvarin::fuzz {

// `name` inside a directory made once per process and removed at its exit.
inline std::filesystem::path ScratchFile(const char* name) {
  static const std::filesystem::path directory = [] {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tolvarin-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      perror("mkdtemp");
      abort();
    }
    static std::filesystem::path to_remove;
    to_remove = pattern;
    atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(to_remove, ignored);
    });
    return std::filesystem::path(pattern);
  }();
  return directory / name;
}

inline void WriteWholeFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  FILE* out = fopen(path.c_str(), "wb");
  if (out == nullptr || fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() ||
      fclose(out) != 0) {
    perror("writing the fuzz input");
    abort();
  }
}

}  // namespace tolvarin::fuzz
