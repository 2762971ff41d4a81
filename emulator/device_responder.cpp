/*
 * Turns the bytes the updater writes into the emulated device's answers. Receive appends bytes to
 * pending_ and, outside an upload, cuts frames from it by matching leading bytes against
 * kFrameShapes; in update mode OnFrame queues Transmissions in outbox_, which TakeTransmissions
 * hands over and empties. An upload command switches mode_ to kImage, where raw bytes are taken
 * only up to the next configured point (noise, signal, fault, trickle, end), so every point is met
 * on its exact byte. When the last byte arrives, or a fault or Close cuts the upload short, the
 * upload goes to the journal and mode_ returns. Open gives the greeting; Acceptable sizes the next
 * read.
 */
#include "emulator/device_responder.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <utility>

#include "images/little_endian.h"

namespace tolvarin::emulator {
namespace {

using std::chrono::milliseconds;

// How each frame is told apart: the leading bytes that must match, and the
// frame's whole length. The 7-byte commands are known by their opcode alone;
// their parameter bytes are taken as they come.
struct FrameShape {
  Frame frame;
  // Only the first two bytes of the fixed commands are matched, and only the opcode of the upload
  // commands, so any parameter bytes are accepted.
  std::span<const std::uint8_t> lead;
  std::size_t length;
};

// ParseOne tries these shapes in this order and takes the first complete one; Acceptable looks at
// all of them.
const FrameShape kFrameShapes[] = {
    // frame                        lead                                        length
    {Frame::kUpdateModeCode, kUpdateModeCode, kUpdateModeCode.size()},
    {Frame::kExitCommand, kExitCommand, kExitCommand.size()},
    {Frame::kDeviceInfoCommand, std::span(kDeviceInfoCommand).first<2>(), kDeviceInfoCommand.size()},
    {Frame::kVoiceTestCommand, std::span(kVoiceTestCommand).first<2>(), kVoiceTestCommand.size()},
    {Frame::kDatabaseUploadCommand, kDatabaseUploadOpcode, 7},
    {Frame::kVoiceUploadCommand, kVoiceUploadOpcode, 7},
};

// Whether `received` could be the start of (or is) a frame of this shape.
bool Consistent(const FrameShape& shape, std::span<const std::uint8_t> received) {
  // Only the overlap is compared, so a partial frame matches every shape it could still grow into;
  // an empty `received` matches them all.
  const std::size_t n = std::min(shape.lead.size(), received.size());
  return std::equal(shape.lead.begin(), shape.lead.begin() + n, received.begin());
}

template <std::size_t N>
std::vector<std::uint8_t> Bytes(const std::array<std::uint8_t, N>& frame) {
  return {frame.begin(), frame.end()};
}

// Four characters plus the terminator fit the eight-byte buffer, as in "0x0a".
std::string Hex(std::uint8_t byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02x", byte);
  return text;
}

// The checksum the device checks against the upload command's last byte: {0x01, 0x03} gives 0x02,
// and an empty image gives 0.
std::uint8_t Xor(std::span<const std::uint8_t> bytes) {
  std::uint8_t sum = 0;
  for (const std::uint8_t byte : bytes) sum ^= byte;
  return sum;
}

// Each sampled byte adds five characters (" 0xNN") to stray_sample_, hence the `* 5` where the
// sample is capped.
constexpr std::size_t kStraySampleBytes = 8;

}  // namespace

std::array<std::uint8_t, kDeviceInfoSize> DeviceInfoRecord(const DeviceConfig& config) {
  std::array<std::uint8_t, kDeviceInfoSize> record{};
  record[0] = config.status_byte0;
  record[1] = config.firmware_version;
  record[2] = config.hardware_version;
  record[3] = config.status_byte3;
  // The serial number goes into bytes 4..7, low byte first: 0x01020304 becomes 04 03 02 01.
  WriteLittleEndian32(config.serial_number, std::span(record).subspan<4, 4>());
  std::copy(config.device_text.begin(), config.device_text.end(), record.begin() + 8);
  std::copy(config.further_data.begin(), config.further_data.end(), record.begin() + 40);
  return record;
}

DeviceResponder::DeviceResponder(DeviceConfig config, Journal& journal)
    : config_(std::move(config)), journal_(journal) {}

// The greeting is one write, delayed by banner_delay alone: the stray bytes first, then the banner
// or its replacement. With send_banner off and no stray bytes there is nothing to send.
std::vector<Transmission> DeviceResponder::Open() {
  if (config_.silent) {
    journal_.Note("no greeting (silent)");
    return {};
  }
  Transmission greeting{config_.before_banner, config_.banner_delay};
  const std::string_view banner = config_.banner_text ? std::string_view(*config_.banner_text) : kIdentBanner;
  if (config_.send_banner) greeting.bytes.insert(greeting.bytes.end(), banner.begin(), banner.end());
  if (greeting.bytes.empty()) {
    journal_.Note("no greeting");
    return {};
  }
  std::string line = "greeting:";
  if (!config_.before_banner.empty()) line += " " + std::to_string(config_.before_banner.size()) + " stray byte(s)";
  if (config_.send_banner) {
    line += config_.banner_text ? " other banner (" + std::to_string(banner.size()) + " bytes)" : " IdentBanner";
  }
  journal_.Note(line);
  return {std::move(greeting)};
}

// In an upload, the bytes left before the nearest point still ahead, capped by the announced size.
// Example: 1000 announced, 200 received, hang-up at 600 and noise at 100 already passed gives 400.
// Outside an upload, the bytes missing from the shortest frame pending_ can still become. The
// result is never below 1, so a byte that starts no frame can still be read and skipped.
std::size_t DeviceResponder::Acceptable() const {
  if (mode_ == Mode::kImage) {
    const auto received = static_cast<std::int64_t>(upload_.bytes.size());
    std::int64_t next = upload_.announced_size;
    const auto consider = [&](std::int64_t point) {
      if (point > received) next = std::min(next, point);
    };
    if (config_.hang_up_after_image_bytes) consider(*config_.hang_up_after_image_bytes);
    if (config_.stop_reading_after_image_bytes) consider(*config_.stop_reading_after_image_bytes);
    if (!config_.upload_noise.empty() && !noise_sent_) consider(config_.upload_noise_after_bytes);
    if (config_.signal_after_image_bytes && !signal_sent_) consider(*config_.signal_after_image_bytes);
    if (config_.trickle_after_image_bytes) consider(*config_.trickle_after_image_bytes);
    return static_cast<std::size_t>(std::max<std::int64_t>(next - received, 1));
  }
  // The rest of the shortest frame that the bytes so far can still be.
  std::size_t need = std::numeric_limits<std::size_t>::max();
  for (const FrameShape& shape : kFrameShapes) {
    if (Consistent(shape, pending_) && shape.length > pending_.size()) {
      need = std::min(need, shape.length - pending_.size());
    }
  }
  return need == std::numeric_limits<std::size_t>::max() ? 1 : need;
}

// Once a fault is set, nothing more is taken in. The loop checks the mode on each pass because an
// upload command can arrive in the same chunk as the first image bytes, which must then go to the
// image.
void DeviceResponder::Receive(std::span<const std::uint8_t> bytes) {
  if (fault_ != ResponderFault::kNone) return;
  pending_.insert(pending_.end(), bytes.begin(), bytes.end());
  while (fault_ == ResponderFault::kNone && !pending_.empty()) {
    if (mode_ == Mode::kImage) {
      TakeImageBytes();
    } else if (!ParseOne()) {
      break;
    }
  }
}

// A complete frame wins even when an earlier shape is still incomplete. A byte that could start no
// frame is dropped and counted as stray, and the search starts again from the next byte.
bool DeviceResponder::ParseOne() {
  bool partial = false;
  for (const FrameShape& shape : kFrameShapes) {
    if (!Consistent(shape, pending_)) continue;
    if (pending_.size() < shape.length) {
      partial = true;
      continue;
    }
    // Reports the stray run before the frame, so the journal keeps the order in which the bytes
    // arrived.
    FlushStray();
    const std::vector<std::uint8_t> frame(pending_.begin(), pending_.begin() + shape.length);
    pending_.erase(pending_.begin(), pending_.begin() + shape.length);
    OnFrame(shape.frame, frame);
    return true;
  }
  if (partial) return false;
  // Starts no frame: skip it and look again from the next byte.
  if (stray_sample_.size() < kStraySampleBytes * 5) stray_sample_ += " " + Hex(pending_.front());
  ++stray_run_;
  pending_.erase(pending_.begin());
  return true;
}

// Gives one journal note per run of skipped bytes. The " ..." marks a run longer than its
// eight-byte sample.
void DeviceResponder::FlushStray() {
  if (stray_run_ == 0) return;
  journal_.CountStray(stray_run_);
  journal_.Note("stray " + std::to_string(stray_run_) + " byte(s):" + stray_sample_ +
                (stray_run_ > static_cast<std::int64_t>(kStraySampleBytes) ? " ..." : ""));
  stray_run_ = 0;
  stray_sample_.clear();
}

// Every frame is counted, including the ones that are then ignored.
void DeviceResponder::OnFrame(Frame frame, std::span<const std::uint8_t> bytes) {
  journal_.Count(frame);
  const std::string name = ToString(frame);
  const std::string silent = config_.silent ? " (silent)" : "";
  if (frame == Frame::kUpdateModeCode) {
    ++handshake_attempts_;
    const std::string line = name + " #" + std::to_string(handshake_attempts_);
    const auto& from = config_.handshake_from_attempt;
    // Example: with handshake_from_attempt 3, attempts 1 and 2 go unanswered and attempt 3 is
    // answered; with no value, none ever is.
    if (!from || handshake_attempts_ < *from) {
      journal_.Note(line + ": not answered");
      return;
    }
    // Update mode is entered even when garbage or a short reply is sent in place of
    // HandshakeReply.
    mode_ = Mode::kUpdate;
    if (config_.handshake_reply) {
      Reply(*config_.handshake_reply);
      journal_.Note(line + " -> " + std::to_string(config_.handshake_reply->size()) +
                    " byte(s) in place of HandshakeReply" + silent);
      return;
    }
    Reply(Bytes(kHandshakeReply));
    journal_.Note(line + " -> HandshakeReply" + silent);
    return;
  }
  if (mode_ != Mode::kUpdate) {
    journal_.Note(name + " outside update mode: ignored");
    return;
  }
  switch (frame) {
    case Frame::kUpdateModeCode:
      break;  // handled above
    case Frame::kDeviceInfoCommand: {
      const auto record = DeviceInfoRecord(config_);
      // A record_length above 72 is clamped to the whole record.
      const std::size_t length = std::min(config_.record_length.value_or(kDeviceInfoSize), kDeviceInfoSize);
      std::vector<std::uint8_t> first = config_.before_record;
      first.insert(first.end(), record.begin(), record.begin() + static_cast<std::ptrdiff_t>(length));
      first.insert(first.end(), config_.record_noise.begin(), config_.record_noise.end());
      // The record is split only when the split point falls inside the first write. Example:
      // split_at 40 with a 72-byte record sends 40 bytes, then 32 after split_pause. With split_at
      // 0 the first part is empty and is skipped.
      if (config_.record_split_at && *config_.record_split_at < first.size()) {
        const auto at = first.begin() + static_cast<std::ptrdiff_t>(*config_.record_split_at);
        std::vector<std::uint8_t> second(at, first.end());
        first.erase(at, first.end());
        if (!first.empty()) Reply(std::move(first));
        Reply(std::move(second), config_.split_pause);
      } else if (!first.empty()) {
        // An empty first write would still cost a reply latency.
        Reply(std::move(first));
      }
      Reply(Bytes(config_.database_version));
      if (config_.done_after_readout) Reply(Bytes(kDoneReply));
      std::string what = length == kDeviceInfoSize ? "DeviceInfo"
                                                   : "DeviceInfo (first " + std::to_string(length) + " bytes)";
      if (!config_.record_noise.empty()) what += " + " + std::to_string(config_.record_noise.size()) + " noise byte(s)";
      if (!config_.before_record.empty()) what += " behind " + std::to_string(config_.before_record.size()) + " stray byte(s)";
      if (config_.record_split_at) what += " split at byte " + std::to_string(*config_.record_split_at);
      journal_.Note(name + " -> " + what + ", DatabaseVersionReply" +
                    (config_.done_after_readout ? ", DoneReply" : ", no DoneReply") + silent);
      break;
    }
    case Frame::kDatabaseUploadCommand:
    case Frame::kVoiceUploadCommand:
      StartUpload(frame, bytes);
      break;
    case Frame::kVoiceTestCommand:
      // The DoneReply waits voice_play_time plus the usual reply latency.
      if (config_.done_after_voice_test) Reply(Bytes(kDoneReply), config_.voice_play_time);
      journal_.Note(name + (config_.done_after_voice_test
                                ? " -> DoneReply after " + std::to_string(config_.voice_play_time.count()) + " ms"
                                : " -> no DoneReply") +
                    silent);
      break;
    case Frame::kExitCommand:
      // Back to idle: every command except UpdateModeCode is ignored until a new handshake.
      mode_ = Mode::kIdle;
      journal_.Note(name + ": update mode left");
      break;
  }
}

// Bytes 2..5 of the command hold the size, low byte first: 00 00 40 00 gives 0x400000, exactly
// kMaxImageSize, which is accepted.
void DeviceResponder::StartUpload(Frame frame, std::span<const std::uint8_t> command) {
  std::uint32_t size = 0;
  for (int i = 0; i < 4; ++i) size |= static_cast<std::uint32_t>(command[2 + i]) << (8 * i);
  const std::uint8_t checksum = command[6];
  journal_.Note(std::string(ToString(frame)) + " size " + std::to_string(size) + " checksum " + Hex(checksum));
  // A refused size never enters kImage mode, so any bytes that follow are parsed as frames.
  if (size > kMaxImageSize) {
    // More than the image memory holds (or a negative size): refused at once.
    Reply(Bytes(kChecksumErrorReply));
    if (config_.done_after_upload) Reply(Bytes(kDoneReply));
    journal_.Note("image size refused -> ChecksumErrorReply");
    return;
  }
  upload_ = UploadRecord{};
  upload_.kind = frame == Frame::kDatabaseUploadCommand ? ImageKind::kCameraDatabase : ImageKind::kVoiceData;
  upload_.announced_size = size;
  upload_.announced_checksum = checksum;
  upload_.bytes.reserve(size);
  noise_sent_ = false;
  trickle_noted_ = false;
  mode_ = Mode::kImage;
  // Called right away so that points at byte 0 take effect before any image byte; an announced
  // size of 0 finishes the upload here.
  ReachImagePoints();
}

void DeviceResponder::TakeImageBytes() {
  // Stops exactly on the next point; the rest stays in pending_ for the next pass of Receive's
  // loop.
  const std::size_t take = std::min(pending_.size(), Acceptable());
  upload_.bytes.insert(upload_.bytes.end(), pending_.begin(), pending_.begin() + take);
  pending_.erase(pending_.begin(), pending_.begin() + take);
  ReachImagePoints();
}

void DeviceResponder::ReachImagePoints() {
  const auto received = static_cast<std::int64_t>(upload_.bytes.size());
  journal_.NoteImageProgress(received);
  if (!config_.upload_noise.empty() && !noise_sent_ && received >= config_.upload_noise_after_bytes) {
    noise_sent_ = true;
    // Queued directly instead of through Reply, so the noise goes out without reply latency even
    // from a silent device.
    outbox_.push_back({config_.upload_noise, milliseconds(0)});
    journal_.Note("noise: " + std::to_string(config_.upload_noise.size()) + " byte(s) after " +
                  std::to_string(received) + " image bytes");
  }
  const auto reached = [&](const std::optional<std::int64_t>& point) { return point && received >= *point; };
  if (!signal_sent_ && reached(config_.signal_after_image_bytes)) {
    signal_sent_ = true;
    // Only recorded here; the signal itself is sent elsewhere, from pending_signal_.
    pending_signal_ = config_.signal_to_port_users;
    journal_.Note("signal " + std::to_string(config_.signal_to_port_users) + " to the port's users after " +
                  std::to_string(received) + " image bytes");
  }
  // An exact match is enough because Acceptable stops taking bytes on the trickle point, so the
  // note is written once, on the point itself.
  if (config_.trickle_after_image_bytes && received == *config_.trickle_after_image_bytes && !trickle_noted_) {
    trickle_noted_ = true;
    journal_.Note("trickle after " + std::to_string(received) + " image bytes: " +
                  std::to_string(config_.trickle_bytes) + " byte(s) every " +
                  std::to_string(config_.trickle_interval.count()) + " ms");
  }
  // If both points are reached at once, the hang-up wins over stop-reading.
  if (reached(config_.hang_up_after_image_bytes)) {
    fault_ = ResponderFault::kHangUp;
    journal_.Note("hang up after " + std::to_string(received) + " image bytes");
  } else if (reached(config_.stop_reading_after_image_bytes)) {
    fault_ = ResponderFault::kStopReading;
    journal_.Note("stop reading after " + std::to_string(received) + " image bytes");
  }
  // A faulted upload is stored incomplete, with the XOR of what did arrive, and the device is back
  // in update mode.
  if (fault_ != ResponderFault::kNone) {
    upload_.received_checksum = Xor(upload_.bytes);
    journal_.StoreUpload(std::move(upload_));
    upload_ = UploadRecord{};
    mode_ = Mode::kUpdate;
    return;
  }
  // Only an exact count finishes the upload: Acceptable never takes more than the announced size.
  if (received == static_cast<std::int64_t>(upload_.announced_size)) FinishUpload();
}

void DeviceResponder::FinishUpload() {
  upload_.complete = true;
  upload_.received_checksum = Xor(upload_.bytes);
  const bool matches = upload_.received_checksum == upload_.announced_checksum;
  std::string line = "image " + std::to_string(upload_.bytes.size()) + " bytes, xor " +
                     Hex(upload_.received_checksum) + (matches ? " (matches)" : " (differs)") + " ->";
  std::vector<std::uint8_t> verdict;
  switch (config_.checksum_verdict) {
    case ChecksumVerdict::kComputed:
      verdict = Bytes(matches ? kChecksumOkReply : kChecksumErrorReply);
      line += matches ? " ChecksumOkReply" : " ChecksumErrorReply";
      break;
    case ChecksumVerdict::kForceError:
      verdict = Bytes(kChecksumErrorReply);
      line += " ChecksumErrorReply (forced)";
      break;
    case ChecksumVerdict::kNone:
      line += " no verdict";
      break;
  }
  // Out of step on purpose: stray bytes ahead of the verdict, or the verdict
  // in two writes; DoneReply then comes after a pause, at the start of a read.
  const bool out_of_step = !verdict.empty() && (!config_.before_verdict.empty() || config_.verdict_split_at);
  if (out_of_step) {
    verdict.insert(verdict.begin(), config_.before_verdict.begin(), config_.before_verdict.end());
    if (!config_.before_verdict.empty()) line += " behind " + std::to_string(config_.before_verdict.size()) + " stray byte(s)";
    if (config_.verdict_split_at && *config_.verdict_split_at < verdict.size()) {
      const auto at = verdict.begin() + static_cast<std::ptrdiff_t>(*config_.verdict_split_at);
      std::vector<std::uint8_t> second(at, verdict.end());
      verdict.erase(at, verdict.end());
      Reply(std::move(verdict));
      Reply(std::move(second), config_.split_pause);
      line += " split at byte " + std::to_string(*config_.verdict_split_at);
    } else {
      Reply(std::move(verdict));
    }
  } else if (!verdict.empty()) {
    Reply(std::move(verdict));
  }
  // After a shifted or split verdict, the DoneReply waits split_pause so that it starts a read of
  // its own.
  if (config_.done_after_upload) Reply(Bytes(kDoneReply), out_of_step ? config_.split_pause : milliseconds(0));
  line += config_.done_after_upload ? ", DoneReply" : ", no DoneReply";
  if (!config_.after_upload_done.empty()) {
    Reply(config_.after_upload_done);
    line += ", then " + std::to_string(config_.after_upload_done.size()) + " more byte(s)";
  }
  if (config_.silent) line += " (silent)";
  journal_.Note(line);
  journal_.StoreUpload(std::move(upload_));
  upload_ = UploadRecord{};
  mode_ = Mode::kUpdate;
}

// A silent device queues nothing, but the journal notes still record what it would have sent. Each
// write waits reply_latency plus `extra_delay`.
void DeviceResponder::Reply(std::vector<std::uint8_t> bytes, milliseconds extra_delay) {
  if (config_.silent) return;
  outbox_.push_back({std::move(bytes), config_.reply_latency + extra_delay});
}

void DeviceResponder::Close() {
  FlushStray();
  // Closing mid-upload stores the partial image with its XOR and leaves the device idle.
  if (mode_ == Mode::kImage) {
    journal_.Note("closed after " + std::to_string(upload_.bytes.size()) + " of " +
                  std::to_string(upload_.announced_size) + " image bytes");
    upload_.received_checksum = Xor(upload_.bytes);
    journal_.StoreUpload(std::move(upload_));
    upload_ = UploadRecord{};
    mode_ = Mode::kIdle;
  } else if (!pending_.empty() && fault_ == ResponderFault::kNone) {
    journal_.Note("closed inside a frame (" + std::to_string(pending_.size()) + " bytes)");
  }
}

// True from the trickle point on, for as long as the upload lasts.
bool DeviceResponder::Trickling() const {
  return mode_ == Mode::kImage && config_.trickle_after_image_bytes &&
         static_cast<std::int64_t>(upload_.bytes.size()) >= *config_.trickle_after_image_bytes;
}

// Each queued transmission is handed out once; the outbox starts again empty.
std::vector<Transmission> DeviceResponder::TakeTransmissions() { return std::exchange(outbox_, {}); }

}  // namespace tolvarin::emulator
