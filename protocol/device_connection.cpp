#include "protocol/device_connection.h"

#include <algorithm>

#include "link/clock.h"
#include "protocol/device_session.h"

namespace tolvarin {

const char* ToString(ConnectOutcome outcome) {
  switch (outcome) {
    case ConnectOutcome::kConnected: return "connected";
    case ConnectOutcome::kPortNotOpened: return "port not opened";
    case ConnectOutcome::kNoHandshake: return "no handshake";
  }
  return "?";
}

const char* ToString(WaitOutcome outcome) {
  switch (outcome) {
    case WaitOutcome::kDone: return "done";
    case WaitOutcome::kTimedOut: return "timed out";
    case WaitOutcome::kLinkLost: return "link lost";
  }
  return "?";
}

DeviceSession::DeviceSession(SessionEvents* events, PortBackend* backend, Clock* clock)
    : events_(events), link_(backend, clock) {}

void DeviceSession::SelectPort(std::int32_t index) {
  selected_index_ = index;
  if (events_ != nullptr) events_->OnPortSelected(index);
}

void DeviceSession::Notify(const Notice& notice) {
  if (events_ != nullptr) events_->OnNotice(notice);
}

std::int32_t DeviceSession::ReadIntoIoBuffer(std::int32_t length) {
  const std::int32_t count = link_.ReadPort(io_.data(), length);
  if (count > 0 && checksum_error_watch_) {
    checksum_error_watch_->Feed(std::span(io_).first(static_cast<std::size_t>(count)));
  }
  return count;
}

bool DeviceSession::IoBufferStartsWith(std::span<const std::uint8_t> reply) const {
  return std::equal(reply.begin(), reply.end(), io_.begin());
}

void DeviceSession::SendFrame(std::span<const std::uint8_t> frame) {
  std::copy(frame.begin(), frame.end(), io_.begin());
  link_.WritePort(io_.data(), static_cast<std::int32_t>(frame.size()));
}

// Reads 15-byte frames until one is DoneReply, for at most `limit`, or until
// a stop is asked: a readout that waits its whole bound (30 s) for a device
// that never completes must not hold up a stop.
DeviceSession::DoneWait DeviceSession::AwaitDone(std::chrono::milliseconds limit) {
  Clock& clock = link_.clock();
  const auto deadline = clock.Now() + limit;
  DoneWait wait;
  bool bytes_seen = false;
  for (;;) {
    if (const std::int32_t count = ReadIntoIoBuffer(kReplyLength); count > 0) {
      if (IoBufferStartsWith(kDoneReply)) {
        wait.outcome = WaitOutcome::kDone;
        wait.first_frame = !bytes_seen && count == kReplyLength;
        return wait;
      }
      bytes_seen = true;
    }
    if (link_.CurrentLinkFault() == LinkFault::kHungUp) {
      wait.outcome = WaitOutcome::kLinkLost;
      return wait;
    }
    if (stop_requested_.load() || clock.Now() >= deadline) return wait;
  }
}

ConnectOutcome DeviceSession::ConnectDevice() {
  // The port is the one selected in the port list; with no selection the
  // number is 0, which names no port.
  if (!link_.OpenPortByIndex(selected_index_, kBaudRate)) return ConnectOutcome::kPortNotOpened;

  // The device greets every open of its port; take the greeting out of the way.
  ReadIntoIoBuffer(kBannerReadLength);

  bool in_update_mode = false;
  for (int attempt = 0; attempt < kHandshakeAttempts && !in_update_mode; ++attempt) {
    SendFrame(kUpdateModeCode);
    // Pre-fill, so that an empty or short read cannot match on the bytes of
    // the access code just sent.
    std::fill_n(io_.begin(), kHandshakeReply.size(), std::uint8_t{0xFF});
    ReadIntoIoBuffer(static_cast<std::int32_t>(kHandshakeReply.size()));
    in_update_mode = IoBufferStartsWith(kHandshakeReply);
  }
  if (!in_update_mode) {
    Notify({.kind = NoticeKind::kNoUpdateMode});
    SendFrame(kExitCommand);
    link_.ClosePort();
    return ConnectOutcome::kNoHandshake;
  }

  if (events_ != nullptr) {
    events_->OnConnected();
    events_->OnStatus({StatusKind::kComOpened});
  }
  return ConnectOutcome::kConnected;
}

Readout DeviceSession::ReadDeviceInfo() {
  SendFrame(kDeviceInfoCommand);
  Readout readout;
  const std::int32_t count = ReadIntoIoBuffer(kDeviceInfoLength);
  // A record cut short is shown over what the buffer held. Its values are
  // kept for keying only when the whole record came in its read and the
  // readout then ends in step (below).
  std::optional<DeviceInfoRecord> whole_record;
  if (const auto record = ParseDeviceInfo(io_, count)) {
    readout.record = record;
    if (events_ != nullptr) events_->OnDeviceRecord(*record);
    if (count == kDeviceInfoLength) whole_record = record;
  }
  if (ReadIntoIoBuffer(kDatabaseVersionLength) > 0) {
    readout.database_version =
        DeviceBytesToText(std::span(io_).first(static_cast<std::size_t>(kDatabaseVersionLength)));
    if (events_ != nullptr) events_->OnDatabaseVersion(*readout.database_version);
  }
  const DoneWait done = AwaitDone(kReadoutDoneLimit);
  readout.done_wait = done.outcome;
  // DoneReply is recognised only at the start of a read. A record that came in
  // two pieces, or behind stray bytes, shifts every read after it; DoneReply
  // then straddles two reads and is never seen, or (for a shift of a multiple
  // of 15 bytes) is seen only after a read of other bytes. So DoneReply as the
  // very next bytes after the version, whole in a read of its own, means the
  // record's read began where the record did. And a link given up on (writes
  // that stalled, the command itself perhaps never sent) vouches for nothing.
  if (whole_record && done.outcome == WaitOutcome::kDone && done.first_frame &&
      link_.CurrentLinkFault() == LinkFault::kNone) {
    device_.Keep(whole_record->serial, whole_record->text);
    readout.in_step = true;
  }
  return readout;
}

WaitOutcome DeviceSession::WaitForDone(std::chrono::milliseconds limit) { return AwaitDone(limit).outcome; }

void DeviceSession::LeaveUpdateMode() {
  SendFrame(kExitCommand);
  link_.ClosePort();
}

Identification DeviceSession::IdentifyDevice() {
  // A new identification: whatever an earlier device or attempt left must not
  // key this device's images.
  device_.Forget();
  Identification identification;
  identification.connection = ConnectDevice();
  if (!identification.connected()) return identification;
  identification.readout = ReadDeviceInfo();
  LeaveUpdateMode();
  return identification;
}

}  // namespace tolvarin
