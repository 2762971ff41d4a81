// End-to-end fixture: a device session on the real termios link and clock,
// devices played by the emulator on pseudo-terminals registered in a temporary
// port directory, and a recording window behind the window's event adapter.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <vector>

#include "emulator/emulated_device.h"
#include "protocol/device_session.h"
#include "protocol/frames.h"
#include "support/recording_window.h"
#include "tests/support/bytes.h"
#include "tests/support/image_files.h"
#include "support/session_calls.h"
#include "ui/window_events.h"

namespace tolvarin::testing {

class EmulatorTest : public ::testing::Test, public SessionCalls {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() /
            ("tolvarin-e2e-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(ports_dir());
    std::filesystem::create_directories(files_dir());
    ::setenv("TOLVARIN_PORT_DIR", ports_dir().c_str(), 1);
    previous_dir_ = std::filesystem::current_path();
    std::filesystem::current_path(files_dir());
    session_ = std::make_unique<DeviceSession>(&adapter_);
  }

  void TearDown() override {
    session_.reset();
    devices_.clear();
    std::filesystem::current_path(previous_dir_);
    std::filesystem::remove_all(root_);
    ::unsetenv("TOLVARIN_PORT_DIR");
  }

  emulator::EmulatedDevice& AddDevice(int port, emulator::DeviceConfig config = {}) {
    auto device = emulator::EmulatedDevice::Start(ports_dir(), port, std::move(config));
    EXPECT_NE(device, nullptr);
    return *(devices_[port] = std::move(device));
  }

  // A new session for the next row of a table of cases: nothing staged, no
  // device values, no port selected.
  void FreshSession() {
    session_.reset();
    session_ = std::make_unique<DeviceSession>(&adapter_);
  }

  std::filesystem::path ports_dir() const { return root_ / "ports"; }
  std::filesystem::path files_dir() const { return root_ / "files"; }

  std::filesystem::path root_;
  std::filesystem::path previous_dir_;
  std::map<int, std::unique_ptr<emulator::EmulatedDevice>> devices_;
  DeviceSession& session() override { return *session_; }

  RecordingWindow window_;
  WindowEventAdapter adapter_{window_};
  std::unique_ptr<DeviceSession> session_;
};

}  // namespace tolvarin::testing
