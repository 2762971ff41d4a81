// A fixture that runs each test in a fresh directory of its own (the loaders
// read their files from the current directory) with a fresh staged image and
// device values of its own, reached under the names the tests have always used.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "images/file_input.h"
#include "images/staged_image.h"
#include "images/voice_file.h"
#include "support/session_calls.h"
#include "support/temp_directory.h"

namespace tolvarin::testing {

class ScratchDirectoryTest : public ::testing::Test, public ImageCalls {
 protected:
  void SetUp() override {
    original_ = std::filesystem::current_path();
    directory_ = MakeTempDirectory("tolvarin-images-");
    ASSERT_FALSE(directory_.empty());
    std::filesystem::current_path(directory_);
    staged_ = std::make_unique<StagedImage>();
    values_ = DeviceValues{};
  }

  void TearDown() override {
    std::filesystem::current_path(original_);
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }

  static void WriteFile(const std::filesystem::path& name, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << name;
  }

  // A file of `size` bytes, all zero, made without writing them (sparse).
  static void WriteZeroFile(const std::filesystem::path& name, std::uintmax_t size) {
    { std::ofstream touch(name, std::ios::binary | std::ios::trunc); }
    std::filesystem::resize_file(name, size);
  }

  const std::filesystem::path& directory() const { return directory_; }

  StagedImage& Staged() override { return *staged_; }
  DeviceValues& Values() override { return values_; }

 private:
  std::filesystem::path original_;
  std::filesystem::path directory_;
  std::unique_ptr<StagedImage> staged_;
  DeviceValues values_;
};

// A writer that is not done with a file: after each of the next `times` reads
// of an input file (once its bytes are read, before its state is looked at
// again), it rewrites the file in place at the same size, its first byte
// inverted and its modification time a second later. Stops when it goes.
class RewriteAfterReads {
 public:
  RewriteAfterReads(std::filesystem::path name, int times) : name_(std::move(name)), left_(times) { Arm(); }
  RewriteAfterReads(const RewriteAfterReads&) = delete;
  RewriteAfterReads& operator=(const RewriteAfterReads&) = delete;
  ~RewriteAfterReads() { OnNextInputReadForTesting({}); }
  // How many times the file was rewritten.
  int rewrites() const { return rewrites_; }

 private:
  void Arm() {
    if (left_-- > 0) OnNextInputReadForTesting([this] { Rewrite(); });
  }
  void Rewrite() {
    {
      std::fstream file(name_, std::ios::in | std::ios::out | std::ios::binary);
      const int first = file.get();
      file.seekp(0);
      file.put(static_cast<char>(first ^ 0xFF));
    }
    std::filesystem::last_write_time(name_, std::filesystem::last_write_time(name_) + std::chrono::seconds(1));
    ++rewrites_;
    Arm();
  }

  std::filesystem::path name_;
  int left_;
  int rewrites_ = 0;
};

}  // namespace tolvarin::testing
