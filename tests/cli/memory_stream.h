// An in-memory stream for the command line's output, read back as a string.
#pragma once

#include <stdio.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace tolvarin::cli {

class MemoryStream {
 public:
  MemoryStream() : stream_(::open_memstream(&buffer_, &size_)) {}
  ~MemoryStream() {
    std::fclose(stream_);
    std::free(buffer_);
  }
  MemoryStream(const MemoryStream&) = delete;
  MemoryStream& operator=(const MemoryStream&) = delete;

  std::FILE* get() { return stream_; }
  std::string Text() {
    std::fflush(stream_);
    return std::string(buffer_, size_);
  }

 private:
  char* buffer_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* stream_;
};

}  // namespace tolvarin::cli
