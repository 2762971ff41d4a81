#include "cli/shared_output.h"

#include <utility>

#include "cli/console.h"

namespace tolvarin::cli {
namespace {

// `line` cut to fit one row of `width` columns: a line that wrapped would
// throw off the cursor moves that redraw the block. Cut between characters,
// never inside one; every character counts as one column, which is true of
// everything a progress line holds.
std::string_view FitTo(std::string_view line, std::size_t width) {
  if (width == 0) return line;
  std::size_t columns = 0;
  for (std::size_t at = 0; at < line.size(); ++at) {
    const auto byte = static_cast<unsigned char>(line[at]);
    if ((byte & 0xC0) == 0x80) continue;  // inside a UTF-8 character
    if (columns == width - 1) return line.substr(0, at);
    ++columns;
  }
  return line;
}

}  // namespace

SharedOutput::SharedOutput(std::FILE* terminal, std::vector<std::string> block)
    : terminal_(terminal), lines_(std::move(block)) {
  if (!lines_.empty()) width_ = TerminalWidth(terminal);
  for (std::string& line : lines_) line = std::string(FitTo(line, width_));
}

bool SharedOutput::Write(std::FILE* stream, std::string_view bytes) {
  std::lock_guard lock(mutex_);
  EraseBlock();
  std::fwrite(bytes.data(), 1, bytes.size(), stream);
  std::fflush(stream);
  const bool ok = std::ferror(stream) == 0;
  DrawBlock();
  return ok;
}

void SharedOutput::SetLine(std::size_t index, std::string_view line) {
  std::lock_guard lock(mutex_);
  if (index >= lines_.size() || block_ended_) return;
  lines_[index] = std::string(FitTo(line, width_));
  block_used_ = true;
  EraseBlock();
  DrawBlock();
}

void SharedOutput::EndBlock() {
  std::lock_guard lock(mutex_);
  block_ended_ = true;
  // The cursor already stands below the block.
  drawn_ = 0;
}

void SharedOutput::EraseBlock() {
  if (drawn_ == 0 || terminal_lost_) return;
  // Up to the block's first line, and everything from there down erased.
  const std::string erase = "\x1b[" + std::to_string(drawn_) + "A\r\x1b[J";
  std::fwrite(erase.data(), 1, erase.size(), terminal_);
  // Out before the line that takes the block's place, which may go to stderr.
  std::fflush(terminal_);
  drawn_ = 0;
}

void SharedOutput::DrawBlock() {
  if (!block_used_ || block_ended_ || terminal_lost_) return;
  std::string block;
  for (const std::string& line : lines_) block += "\r\x1b[K" + line + "\n";
  std::fwrite(block.data(), 1, block.size(), terminal_);
  std::fflush(terminal_);
  if (std::ferror(terminal_) != 0) {
    terminal_lost_ = true;
    return;
  }
  drawn_ = lines_.size();
}

}  // namespace tolvarin::cli
