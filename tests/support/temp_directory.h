// A fresh directory of the test's own under the system's directory for
// temporary files, named `stem` and a random suffix (mkdtemp's job, which
// Windows lacks).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace tolvarin::testing {

inline std::filesystem::path MakeTempDirectory(const std::string& stem) {
  static std::mt19937_64 random{std::random_device{}()};
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path candidate = base / (stem + std::to_string(random()));
    std::error_code error;
    // False (and no error) when the name is taken: try another.
    if (std::filesystem::create_directory(candidate, error)) return candidate;
    if (error) {
      ADD_FAILURE() << "cannot make " << candidate << ": " << error.message();
      return {};
    }
  }
  ADD_FAILURE() << "no free name for a temporary directory under " << base;
  return {};
}

}  // namespace tolvarin::testing
