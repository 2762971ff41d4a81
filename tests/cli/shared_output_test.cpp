// The output several devices share with --all: the block of progress lines on
// a terminal, and whole lines whatever the threads writing them.
#include "cli/shared_output.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/memory_stream.h"

namespace tolvarin::cli {
namespace {

// The block stays below everything else: a line written while it shows takes
// its place, and the block is drawn again under it; once ended it stays.
TEST(SharedOutputTest, BlockOfProgressLinesStaysBelowOtherLines) {
  MemoryStream out;
  MemoryStream err;
  SharedOutput shared(out.get(), {"port 1:", "port 4:"});
  const std::string up_and_erase = "\x1b[2A\r\x1b[J";
  const auto block = [](std::string_view first, std::string_view second) {
    return "\r\x1b[K" + std::string(first) + "\n\r\x1b[K" + std::string(second) + "\n";
  };

  ASSERT_TRUE(shared.Write(out.get(), "before any progress\n"));
  EXPECT_EQ(out.Text(), "before any progress\n") << "no block until a device has a line";

  shared.SetLine(1, "port 4: COM opened ....");
  shared.SetLine(0, "port 1:  10%  6400/64000 bytes");
  ASSERT_TRUE(shared.Write(err.get(), "port 4: Checksum error\n"));
  ASSERT_TRUE(shared.Write(out.get(), "port 1: Firmware 1.2\n"));
  shared.EndBlock();
  shared.SetLine(0, "port 1: 100%");  // after the end: changes nothing
  ASSERT_TRUE(shared.Write(out.get(), "port 1: ok (done)\n"));

  const std::string drawn = block("port 1:", "port 4: COM opened ....");
  const std::string latest = block("port 1:  10%  6400/64000 bytes", "port 4: COM opened ....");
  EXPECT_EQ(out.Text(), "before any progress\n" + drawn +                       // the first line set
                            up_and_erase + latest +                             // the second
                            up_and_erase + latest +                             // around the line on stderr
                            up_and_erase + "port 1: Firmware 1.2\n" + latest +  // a line above it
                            "port 1: ok (done)\n");                             // below the ended block
  EXPECT_EQ(err.Text(), "port 4: Checksum error\n");
}

// Devices write and redraw their lines from threads of their own: every line
// arrives whole, and the block is always erased whole and drawn whole, each
// device's line in its place.
TEST(SharedOutputTest, ThreadsNeverTearALineOrTheBlock) {
  MemoryStream out;
  constexpr int kThreads = 4;
  constexpr int kLines = 1000;
  std::vector<std::string> start;
  for (int t = 0; t < kThreads; ++t) start.push_back("port " + std::to_string(t) + ":");
  SharedOutput shared(out.get(), start);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&shared, &out, t] {
      const std::string port = "port " + std::to_string(t) + ": ";
      for (int i = 0; i < kLines; ++i) {
        shared.SetLine(static_cast<std::size_t>(t), port + "step " + std::to_string(i));
        shared.Write(out.get(), port + "line " + std::to_string(i) + " " + std::string(100, 'a' + t) + "\n");
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  const std::string text = out.Text();
  const std::string erase = "\x1b[" + std::to_string(kThreads) + "A\r\x1b[J";
  const std::regex plain(R"(port ([0-9]): line ([0-9]+) ([a-z])\3{99})");
  const std::regex progress(R"(port ([0-9]):( step [0-9]+)?)");
  std::size_t at = 0;
  int plain_lines = 0;
  // One line up to its end, without it; empty when there is no line end.
  const auto take_line = [&](std::string& line) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos) return false;
    line = text.substr(at, end - at);
    at = end + 1;
    return true;
  };
  const auto take_block = [&] {
    for (int t = 0; t < kThreads; ++t) {
      std::string line;
      ASSERT_EQ(text.compare(at, 4, "\r\x1b[K"), 0) << "a block line at " << at;
      at += 4;
      ASSERT_TRUE(take_line(line));
      std::smatch match;
      ASSERT_TRUE(std::regex_match(line, match, progress)) << line;
      EXPECT_EQ(match[1], std::to_string(t)) << "each device's line in its place";
    }
  };
  ASSERT_NO_FATAL_FAILURE(take_block());
  while (at < text.size()) {
    ASSERT_EQ(text.compare(at, erase.size(), erase), 0) << "the block is erased whole, at " << at;
    at += erase.size();
    if (text.compare(at, 4, "\r\x1b[K") != 0) {
      std::string line;
      ASSERT_TRUE(take_line(line));
      EXPECT_TRUE(std::regex_match(line, plain)) << line.substr(0, 60);
      ++plain_lines;
    }
    ASSERT_NO_FATAL_FAILURE(take_block());
  }
  EXPECT_EQ(plain_lines, kThreads * kLines);
}

}  // namespace
}  // namespace tolvarin::cli
