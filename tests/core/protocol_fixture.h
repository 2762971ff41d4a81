// The fixture of the protocol tests: a scripted fake port behind the real serial
// link, a fake clock, and a recording window, with helpers that script a device
// up to a named step of the exchange.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "images/staged_image.h"
#include "link/clock.h"
#include "link/port_backend.h"
#include "link/serial_link.h"
#include "protocol/frames.h"
#include "protocol/window_access.h"
#include "support/fake_port.h"
#include "support/recording_window.h"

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

class ProtocolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TOLVARIN_PORT_DIR", "/fake", 1);
    ResetSerialLinkForTesting();
    ResetFramesForTesting();
    ResetStagedImageForTesting();
    SetClockForTesting(&clock_);
    SetPortBackendForTesting(&port_);
    SetWindowSystem(&window_);
  }

  void TearDown() override {
    SetPortBackendForTesting(nullptr);
    SetClockForTesting(nullptr);
    SetWindowSystem(nullptr);
    ::unsetenv("TOLVARIN_PORT_DIR");
  }

  // A fresh start for one row of a table of cases: no ports, a clean window,
  // the clock back at zero.
  void ResetCase() {
    ResetSerialLinkForTesting();
    port_.Reset();
    window_ = RecordingWindow();
    clock_ = FakeClock();
  }

  static std::string Path(int number) { return "/fake/com" + std::to_string(number); }

  // A device on port `number`, selected in the port list.
  FakePortState& AddDevice(int number) {
    window_.selection = number - 1;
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
};

}  // namespace tolvarin::testing
