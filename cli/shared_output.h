// One output shared by the reporters of several devices (--all), each of them
// on the thread that runs its device: every write goes through one lock, so
// that lines from two devices never interleave.
//
// On a terminal the devices' progress lines stand as a block at the bottom of
// the output, one line per device, each redrawn in place. Any other line is
// written above the block, which is then drawn again below it, so the block
// always shows the latest state of every device.
#pragma once

#include <cstddef>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tolvarin::cli {

class SharedOutput {
 public:
  // `terminal`: the stream the block is drawn on; `block`: its lines as they
  // start, one for each device (none: no block, lines only). The block is
  // first drawn when a line is set.
  SharedOutput(std::FILE* terminal, std::vector<std::string> block);
  SharedOutput(const SharedOutput&) = delete;
  SharedOutput& operator=(const SharedOutput&) = delete;

  // Writes `bytes` (whole lines) to `stream` and flushes it; with the block on
  // the screen, above the block. False when the stream failed (a reader that
  // went away, a terminal that hung up).
  bool Write(std::FILE* stream, std::string_view bytes);
  // Sets line `index` of the block (without a line end) and redraws the block.
  void SetLine(std::size_t index, std::string_view line);
  // Leaves the block on the screen as it stands: what follows is written below it.
  void EndBlock();

 private:
  // Both with the lock held.
  void DrawBlock();
  void EraseBlock();

  std::mutex mutex_;
  std::FILE* terminal_;
  std::vector<std::string> lines_;
  std::size_t width_ = 0;      // the terminal's columns; 0: unknown
  std::size_t drawn_ = 0;      // lines of the block now on the screen, above the cursor
  bool block_used_ = false;    // a line has been set
  bool block_ended_ = false;
  bool terminal_lost_ = false;
};

}  // namespace tolvarin::cli
