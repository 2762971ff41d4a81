#include "protocol/frames.h"

#include <algorithm>

#include "images/staged_image.h"
#include "link/serial_link.h"

namespace tolvarin {
namespace {

struct State {
  std::array<std::uint8_t, kIoBufferSize> io_buffer{};
};

State& GetState() {
  static State state;
  return state;
}

void SendFrame(std::span<const std::uint8_t> frame) {
  auto io = IoBuffer();
  std::copy(frame.begin(), frame.end(), io.begin());
  WritePort(io.data(), static_cast<std::int32_t>(frame.size()));
}

}  // namespace

std::span<std::uint8_t, kIoBufferSize> IoBuffer() { return GetState().io_buffer; }

bool IoBufferStartsWith(std::span<const std::uint8_t> reply) {
  return std::equal(reply.begin(), reply.end(), GetState().io_buffer.begin());
}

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

void SendUpdateModeCode() { SendFrame(kUpdateModeCode); }
void SendDeviceInfoCommand() { SendFrame(kDeviceInfoCommand); }
void SendVoiceTestCommand() { SendFrame(kVoiceTestCommand); }
void SendExitCommand() { SendFrame(kExitCommand); }

void SendDatabaseUploadCommand(std::int32_t size) {
  SendFrame(BuildUploadCommand(ImageKind::kCameraDatabase, size, ImageChecksum()));
}

void SendVoiceUploadCommand(std::int32_t size) {
  SendFrame(BuildUploadCommand(ImageKind::kVoiceData, size, ImageChecksum()));
}

void ResetFramesForTesting() { GetState() = State{}; }

}  // namespace tolvarin
