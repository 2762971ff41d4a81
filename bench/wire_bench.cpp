// wire_bench [--long | --smoke]: the upload against the wire, and the scan.
//
// The emulated device reads at 115200 baud (10 bits a byte), as the real link
// does, so the figures below are what a user waits for. Prints a Markdown table.
//
// - upload/wire: time from the device seeing the upload command to it holding
//   the last image byte, divided by the wire time of those bytes. 1.00 is the
//   wire itself.
// - fixed time: a whole session (scan, handshake, readouts, verdict, exit)
//   minus the wire time of the image.
// - scan: finding the device on port 1; the cost of each silent port before
//   it; the cost of each missing port before it.
//
// --long adds the largest database. --smoke only shows that every row can be
// measured: one silent port and a 1 KiB database (its figures mean little).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>

#include "emulator/emulated_device.h"
#include "images/staged_image.h"
#include "link/serial_link.h"
#include "protocol/device_session.h"
#include "protocol/upload.h"

namespace tolvarin {
namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

constexpr int kBaud = 115200;

struct Scratch {
  std::filesystem::path root;
  Scratch() {
    root = std::filesystem::temp_directory_path() / ("tolvarin-bench-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "ports");
    ::setenv("TOLVARIN_PORT_DIR", (root / "ports").c_str(), 1);
  }
  ~Scratch() { std::filesystem::remove_all(root); }
};

double WireSeconds(std::int64_t bytes) { return static_cast<double>(bytes) * 10.0 / kBaud; }

void UploadRow(const Scratch& scratch, std::int32_t size) {
  emulator::DeviceConfig config;
  config.baud_rate = kBaud;
  auto device = emulator::EmulatedDevice::Start(scratch.root / "ports", 1, config);
  std::mutex mutex;
  std::optional<Clock::time_point> command_seen;
  std::optional<Clock::time_point> last_byte;
  device->SetLogSink([&](const std::string& line) {
    if (line.find("UploadCommand size") != std::string::npos) {
      std::lock_guard lock(mutex);
      command_seen = Clock::now();
    }
  });
  device->SetUploadSink([&](const emulator::UploadRecord&) {
    std::lock_guard lock(mutex);
    last_byte = Clock::now();
  });

  std::vector<char> file(static_cast<std::size_t>(size));
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>(i * 31 + 7);
  std::ofstream(scratch.root / "CameraDB.sr", std::ios::binary).write(file.data(), size);
  std::filesystem::current_path(scratch.root);

  // The bench shows nothing: the session's events go nowhere.
  DeviceSession session;
  const auto session_start = Clock::now();
  const ScanResult scan = session.ScanPorts();
  const bool staged = session.StageCameraDatabase() == DatabaseLoadStatus::kLoaded;
  const UploadOutcome outcome = session.UploadImage(ImageKind::kCameraDatabase);
  const auto session_end = Clock::now();
  if (!scan.identified() || !staged || outcome != UploadOutcome::kDone || !command_seen || !last_byte) {
    std::printf("| upload %d bytes | failed: %s | | |\n", size, ToString(outcome));
    return;
  }
  const double transfer = Seconds(*last_byte - *command_seen).count();
  const double ratio = transfer / WireSeconds(size);
  const double fixed = Seconds(session_end - session_start).count() - WireSeconds(size);
  std::printf("| upload %d bytes at %d baud | %.1f s (wire %.1f s) | upload/wire %.3f (goal <= 1.01) | fixed time %.2f s (goal <= 1.5 s) |\n",
              size, kBaud, transfer, WireSeconds(size), ratio, fixed);
}

double ScanSeconds() {
  DeviceSession session;
  const auto start = Clock::now();
  session.ScanPorts();
  return Seconds(Clock::now() - start).count();
}

void ScanRows(const Scratch& scratch, int silent_ports) {
  const auto ports = scratch.root / "ports";
  double first_port = 0;
  {
    auto device = emulator::EmulatedDevice::Start(ports, 1);
    first_port = ScanSeconds();
  }
  std::printf("| scan, device on port 1 | %.0f ms | | |\n", first_port * 1000);

  {
    std::vector<std::unique_ptr<emulator::EmulatedDevice>> silent;
    emulator::DeviceConfig quiet;
    quiet.send_banner = false;
    for (int port = 1; port <= silent_ports; ++port) silent.push_back(emulator::EmulatedDevice::Start(ports, port, quiet));
    auto device = emulator::EmulatedDevice::Start(ports, silent_ports + 1);
    const double seconds = ScanSeconds();
    std::printf("| scan, each silent port before the device | %.0f ms | (read timeout 100 ms) | |\n",
                (seconds - first_port) * 1000 / silent_ports);
  }
  constexpr int kMissing = 255;
  {
    auto device = emulator::EmulatedDevice::Start(ports, kMissing + 1);
    const double seconds = ScanSeconds();
    // Below the noise of a single scan's timing, the difference can come out negative.
    std::printf("| scan, each missing port before the device | %.3f ms | (goal: near zero) | |\n",
                std::max(0.0, (seconds - first_port) * 1000 / kMissing));
  }
}

}  // namespace
}  // namespace tolvarin

int main(int argc, char** argv) {
  const bool long_run = argc > 1 && std::strcmp(argv[1], "--long") == 0;
  const bool smoke = argc > 1 && std::strcmp(argv[1], "--smoke") == 0;
  if (argc > 2 || (argc == 2 && !long_run && !smoke)) {
    std::fprintf(stderr, "usage: wire_bench [--long | --smoke]\n");
    return 2;
  }
  tolvarin::Scratch scratch;
  std::printf("| measure | figure | against | |\n|---|---|---|---|\n");
  tolvarin::ScanRows(scratch, smoke ? 1 : 5);
  tolvarin::UploadRow(scratch, smoke ? 1024 : 64 * 1024);
  if (long_run) tolvarin::UploadRow(scratch, 0x1D0000 - 1);
  return 0;
}
