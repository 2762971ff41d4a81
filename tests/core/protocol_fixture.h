// The fixture of the protocol tests: a device session whose real serial link
// runs on a scripted fake port and a fake clock, its events shown on a
// recording window through the window's own adapter, with helpers that script
// a device up to a named step of the exchange.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "link/clock.h"
#include "link/port_backend.h"
#include "protocol/device_session.h"
#include "protocol/frames.h"
#include "support/fake_port.h"
#include "support/recording_window.h"
#include "support/session_calls.h"
#include "ui/window_events.h"

namespace tolvarin::testing {

using ByteVector = std::vector<std::uint8_t>;

inline ByteVector Concat(std::initializer_list<ByteVector> parts) {
  ByteVector all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

inline ByteVector TextBytes(std::string_view text) { return {text.begin(), text.end()}; }

// A 72-byte device-information record.
struct RecordFields {
  std::uint8_t status0 = 0x01;
  std::uint8_t firmware = 0x0A;
  std::uint8_t hardware = 0x50;
  std::uint8_t status3 = 0x02;
  std::uint32_t serial = 123456;
  std::string text = "ABC";  // padded with zero bytes to 32
};

inline ByteVector Record(const RecordFields& fields) {
  ByteVector record(72, 0x33);
  record[0] = fields.status0;
  record[1] = fields.firmware;
  record[2] = fields.hardware;
  record[3] = fields.status3;
  for (int i = 0; i < 4; ++i) record[4 + i] = static_cast<std::uint8_t>(fields.serial >> (8 * i));
  for (std::size_t i = 0; i < 32; ++i) record[8 + i] = i < fields.text.size() ? fields.text[i] : 0;
  return record;
}

inline ByteVector DatabaseVersion(std::string_view text) {
  ByteVector version(16, 0);
  std::copy(text.begin(), text.end(), version.begin());
  return version;
}

class ProtocolTest : public ::testing::Test, public SessionCalls {
 protected:
  void SetUp() override {
    ::setenv("TOLVARIN_PORT_DIR", "/fake", 1);
    session_ = std::make_unique<DeviceSession>(&adapter_, &port_, &clock_);
  }

  void TearDown() override {
    session_.reset();
    ::unsetenv("TOLVARIN_PORT_DIR");
  }

  // A fresh start for one row of a table of cases: no ports, a clean window,
  // the clock back at zero, a new session.
  void ResetCase() {
    session_.reset();
    port_.Reset();
    window_ = RecordingWindow();
    clock_ = FakeClock();
    session_ = std::make_unique<DeviceSession>(&adapter_, &port_, &clock_);
  }

  DeviceSession& session() override { return *session_; }

  static std::string Path(int number) { return "/fake/com" + std::to_string(number); }

  // A device on port `number`, selected in the port list.
  FakePortState& AddDevice(int number) {
    session_->SelectPort(number - 1);
    return port_.AddPort(Path(number));
  }

  // Greeting, then the handshake answered at attempt `answer_at`.
  void ScriptConnect(int number, int answer_at = 1) {
    port_.QueueRead(Path(number), kIdentBanner);
    port_.QueueSilence(Path(number), answer_at - 1);
    port_.QueueRead(Path(number), Bytes(kHandshakeReply));
  }

  void ScriptReadout(int number, const RecordFields& fields = {}, std::string_view version = "DB 2026.11") {
    port_.QueueRead(Path(number), Record(fields));
    port_.QueueRead(Path(number), DatabaseVersion(version));
    port_.QueueRead(Path(number), Bytes(kDoneReply));
  }

  const ByteVector& Written(int number) { return port_.Port(Path(number)).written; }

  FakeClock clock_;
  FakePort port_{clock_};
  RecordingWindow window_;
  WindowEventAdapter adapter_{window_};
  std::unique_ptr<DeviceSession> session_;
};

}  // namespace tolvarin::testing
