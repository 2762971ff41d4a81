// A stream for the command line's output, read back as a string: a file of
// its own in the temporary directory, opened in binary mode, so that every
// byte written (a "\n" as much as anything else) reads back as it was.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "support/temp_directory.h"

namespace tolvarin::cli {

class MemoryStream {
 public:
  MemoryStream() : directory_(::tolvarin::testing::MakeTempDirectory("tolvarin-output-")) {
    if (!directory_.empty()) stream_ = std::fopen((directory_ / "output").string().c_str(), "w+b");
    if (stream_ == nullptr) ADD_FAILURE() << "cannot make a file for the output in " << directory_;
  }
  ~MemoryStream() {
    if (stream_ != nullptr) std::fclose(stream_);
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }
  MemoryStream(const MemoryStream&) = delete;
  MemoryStream& operator=(const MemoryStream&) = delete;

  std::FILE* get() { return stream_; }
  // Everything written so far. Writing goes on at the end afterwards.
  std::string Text() {
    std::string text;
    if (stream_ == nullptr) return text;
    std::fflush(stream_);
    std::rewind(stream_);
    char chunk[4096];
    std::size_t read;
    while ((read = std::fread(chunk, 1, sizeof chunk, stream_)) > 0) text.append(chunk, read);
    std::fseek(stream_, 0, SEEK_END);
    return text;
  }

 private:
  std::filesystem::path directory_;
  std::FILE* stream_ = nullptr;
};

}  // namespace tolvarin::cli
