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
#include "support/device_script.h"
#include "support/fake_port.h"
#include "support/fake_port_names.h"
#include "support/recording_window.h"
#include "support/session_calls.h"
#include "ui/window_events.h"

namespace tolvarin::testing {

class ProtocolTest : public ::testing::Test, public SessionCalls {
 protected:
  void SetUp() override {
    UseFakePortNames();
    session_ = std::make_unique<DeviceSession>(&adapter_, &port_, &clock_);
  }

  void TearDown() override {
    session_.reset();
    ForgetFakePortNames();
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

  static std::string Path(int number) { return FakePortPath(number); }

  // A device on port `number`, selected in the port list.
  FakePortState& AddDevice(int number) {
    session_->SelectPort(number - 1);
    return port_.AddPort(Path(number));
  }

  // Greeting, then the handshake answered at attempt `answer_at`.
  void ScriptConnect(int number, int answer_at = 1) {
    ::tolvarin::testing::ScriptConnect(port_, Path(number), answer_at);
  }

  void ScriptReadout(int number, const RecordFields& fields = {},
                     std::string_view version = kDefaultDatabaseVersion) {
    ::tolvarin::testing::ScriptReadout(port_, Path(number), fields, version);
  }

  const ByteVector& Written(int number) { return port_.Port(Path(number)).written; }

  FakeClock clock_;
  FakePort port_{clock_};
  RecordingWindow window_;
  WindowEventAdapter adapter_{window_};
  std::unique_ptr<DeviceSession> session_;
};

}  // namespace tolvarin::testing
