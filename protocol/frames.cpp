#include "protocol/frames.h"

#include <algorithm>

namespace tolvarin {

bool ContainsIdentBanner(std::span<const std::uint8_t> received) {
  // The received bytes are a text that ends at its first zero byte.
  const auto text_end = std::find(received.begin(), received.end(), std::uint8_t{0});
  return std::search(received.begin(), text_end, kIdentBanner.begin(), kIdentBanner.end(),
                     [](std::uint8_t byte, char c) { return byte == static_cast<std::uint8_t>(c); }) !=
         text_end;
}

bool ReplySearch::Feed(std::span<const std::uint8_t> bytes) {
  if (found_ || reply_.empty()) return found_;
  // The bytes kept from earlier reads, then this read's: only as many earlier
  // bytes as a reply could still need, so the search costs the same however
  // long the run of reads.
  tail_.insert(tail_.end(), bytes.begin(), bytes.end());
  found_ = std::search(tail_.begin(), tail_.end(), reply_.begin(), reply_.end()) != tail_.end();
  const std::size_t keep = std::min(tail_.size(), reply_.size() - 1);
  tail_.erase(tail_.begin(), tail_.end() - static_cast<std::ptrdiff_t>(keep));
  return found_;
}

}  // namespace tolvarin
