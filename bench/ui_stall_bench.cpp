// ui_stall_bench [--smoke]: the longest time the window's user-interface thread goes
// without handling events while a device operation runs.
//
// A desktop greys a window that has not handled its events for a few seconds
// and offers to force-quit it; the window is meant to answer within 50 ms
// whatever the device does. The window is started exactly as the program
// starts it (the application object, its folder argument, its own event loop)
// on the offscreen platform, against emulated devices on pseudo-terminals
// behind TOLVARIN_PORT_DIR. A 1 ms timer on the user-interface thread notes
// each time it fires; the figure is the longest gap between two firings, from
// the click that starts an operation to the operation's end. A message box the
// operation shows runs an event loop of its own, so the time it stays open is
// no stall; each is answered with its OK button as soon as it is seen.
//
// Scenarios, each its own figure:
// - scan: ports 1 to 8 never answer (the scan reads 100 ms on each), the
//   device is on port 9 and is then identified;
// - upload: a 64 KiB database into the device at 115200 baud (the device
//   takes it in at the wire's pace), the verdict wait and the readout after it;
// - readout: a scan whose readout never gets its completion reply, so it
//   waits its whole bound (30 s).
//
// --smoke only shows that the scenarios can be measured: one silent port, a
// 1 KiB database, and no readout scenario (its bound alone is 30 s); its
// figures mean little.
//
// Prints one line per scenario; exits 0 whatever the figures, 1 when a
// scenario did not run as meant (its figure would mean nothing).
#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <QtTest>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/update_app.h"
#include "emulator/emulated_device.h"
#include "protocol/device_connection.h"
#include "ui/window_contract.h"
#include "ui/update_dialog.h"

namespace tolvarin {
namespace {

using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::duration<double, std::milli>;
using Seconds = std::chrono::duration<double>;

constexpr int kBaud = 115200;
constexpr double kGoalMs = 50;

// How much each scenario does.
struct Sizes {
  int silent_ports = 8;  // the device is on the port after them
  std::int32_t database_size = 64 * 1024;
  bool readout = true;  // the scenario that waits the readout's whole bound
};

std::string Plural(int count, const char* what) {
  return std::to_string(count) + " " + what + (count == 1 ? "" : "s");
}

// However the window behaves, the run ends: every operation here ends within
// its bounds in well under this (the readout's is the longest, at 30 s).
constexpr std::chrono::seconds kScenarioLimit{120};

// The longest gap between two firings of a 1 ms timer on this thread while
// measuring; the click and the operation's end count as firings.
class StallMeter {
 public:
  StallMeter() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(1);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Fire(); });
    timer_.start();
  }

  void Start() {
    measuring_ = true;
    start_ = last_ = Clock::now();
    longest_ = {};
    over_goal_ = 0;
  }
  void Stop() {
    Fire();
    measuring_ = false;
    end_ = Clock::now();
  }

  bool Measuring() const { return measuring_; }
  double LongestMs() const { return Milliseconds(longest_).count(); }
  int OverGoal() const { return over_goal_; }
  double DurationSeconds() const { return Seconds(end_ - start_).count(); }

 private:
  void Fire() {
    if (!measuring_) return;
    const auto now = Clock::now();
    const auto gap = now - last_;
    if (Milliseconds(gap).count() > kGoalMs) ++over_goal_;
    longest_ = std::max(longest_, gap);
    last_ = now;
  }

  QTimer timer_;
  bool measuring_ = false;
  Clock::time_point start_, last_, end_;
  Clock::duration longest_{};
  int over_goal_ = 0;
};

ui::UpdateDialog* MainWindow() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* dialog = qobject_cast<ui::UpdateDialog*>(widget); dialog != nullptr && dialog->isVisible()) return dialog;
  }
  return nullptr;
}

// Answers every message box as a user would, with a click on its OK button,
// and declines a file chooser (none is expected: it would mean the database
// file was not found).
class BoxAnswerer {
 public:
  BoxAnswerer() {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Answer(); });
    timer_.start();
  }
  int answered() const { return answered_; }
  bool chooser_seen() const { return chooser_seen_; }

 private:
  void Answer() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (!widget->isVisible()) continue;
      if (auto* box = qobject_cast<QMessageBox*>(widget)) {
        ++answered_;
        if (QAbstractButton* ok = box->button(QMessageBox::Ok)) {
          QTest::mouseClick(ok, Qt::LeftButton);
        } else {
          box->done(0);
        }
        return;
      }
      if (auto* chooser = qobject_cast<QFileDialog*>(widget)) {
        chooser_seen_ = true;
        chooser->reject();
        return;
      }
    }
  }

  QTimer timer_;
  int answered_ = 0;
  bool chooser_seen_ = false;
};

// The ports and the work folder, removed at the end.
struct Scratch {
  std::filesystem::path root;
  Scratch() {
    root = std::filesystem::temp_directory_path() / ("tolvarin-ui-stall-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "ports");
    std::filesystem::create_directories(root / "work");
    ::setenv("TOLVARIN_PORT_DIR", (root / "ports").c_str(), 1);
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
};

struct Scenario {
  const char* name;
  std::string what;
  int button;  // the window's control that starts it
  std::function<void()> prepare;
  // Empty when the operation did what the scenario means; else what went wrong.
  std::function<std::string(double seconds)> check;
};

class Bench {
 public:
  Bench(const Scratch& scratch, const Sizes& sizes) : scratch_(scratch) {
    const int device_port = sizes.silent_ports + 1;
    const std::int32_t database_size = sizes.database_size;
    emulator::DeviceConfig device;
    device.baud_rate = kBaud;
    device_ = emulator::EmulatedDevice::Start(scratch.root / "ports", device_port, device);

    std::vector<char> file(static_cast<std::size_t>(database_size));
    for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>(i * 31 + 7);
    std::ofstream(scratch.root / "work" / "CameraDB.sr", std::ios::binary).write(file.data(), database_size);

    scenarios_ = {
        {"scan",
         Plural(sizes.silent_ports, "silent port") + ", then the device on port " + std::to_string(device_port) +
             ", identified",
         control::kPortButton,
         [this, silent_ports = sizes.silent_ports] {
           emulator::DeviceConfig silent;
           silent.silent = true;
           for (int port = 1; port <= silent_ports; ++port) {
             silent_.push_back(emulator::EmulatedDevice::Start(scratch_.root / "ports", port, silent));
           }
         },
         [this](double) -> std::string {
           for (const auto& port : silent_) {
             if (port->OpenCount() == 0) return "a silent port was never probed";
           }
           if (device_->FrameCount(emulator::Frame::kDeviceInfoCommand) == 0) return "the device was not read out";
           return {};
         }},
        {"upload",
         std::to_string(database_size / 1024) + " KiB database at 115200 baud, with the verdict wait and the readout after it",
         control::kDatabaseButton,
         [this] {
           silent_.clear();
           uploads_before_ = device_->UploadCount();
         },
         [this, database_size](double) -> std::string {
           const auto upload = device_->LastUpload();
           if (device_->UploadCount() != uploads_before_ + 1 || !upload) return "the device received no upload";
           if (!upload->complete || upload->announced_size != static_cast<std::uint32_t>(database_size)) return "the upload was cut short";
           if (upload->received_checksum != upload->announced_checksum) return "the device saw a checksum error";
           return {};
         }},
        {"readout", "scan whose readout gets no completion reply and waits its whole bound", control::kPortButton,
         [this] {
           emulator::DeviceConfig no_done = device_->Config();
           no_done.done_after_readout = false;
           device_->SetConfig(no_done);
           readouts_before_ = device_->FrameCount(emulator::Frame::kDeviceInfoCommand);
         },
         [this](double seconds) -> std::string {
           if (device_->FrameCount(emulator::Frame::kDeviceInfoCommand) == readouts_before_) {
             return "the device was not read out";
           }
           if (seconds < Seconds(kReadoutDoneLimit).count()) return "the readout did not wait its bound";
           return {};
         }},
    };
    if (!sizes.readout) scenarios_.pop_back();
  }

  // Runs the window as the program does, the scenarios one after the other,
  // and closes it. Returns whether every scenario ran as meant.
  bool Run() {
    std::string folder = (scratch_.root / "work").string();
    std::string program = "tolvarin-update";
    char* argv[] = {program.data(), folder.data(), nullptr};
    int argc = 2;
    UpdateApp app(argc, argv);

    StallMeter meter;
    BoxAnswerer answerer;
    QTimer driver;
    driver.setInterval(20);
    QObject::connect(&driver, &QTimer::timeout, [&] { Drive(meter); });
    driver.start();
    QTimer limit;
    limit.setSingleShot(true);
    limit.setInterval(kScenarioLimit);
    QObject::connect(&limit, &QTimer::timeout, [this] { GiveUp(); });
    limit_ = &limit;

    const int result = app.Run();
    limit_ = nullptr;
    if (result != 0) std::printf("ui_stall: the window ended with status %d\n", result);
    if (answerer.chooser_seen()) std::printf("ui_stall: a file chooser was offered: the database file was not found\n");
    return all_ran_ && next_ == scenarios_.size() && result == 0;
  }

 private:
  void Drive(StallMeter& meter) {
    ui::UpdateDialog* window = MainWindow();
    if (window == nullptr || window->windowHandle() == nullptr || !window->windowHandle()->isExposed()) return;
    if (connected_ != window) {
      connected_ = window;
      QObject::connect(window, &ui::UpdateDialog::OperationEnded, window, [this, &meter] { Ended(meter); });
    }
    if (meter.Measuring() || running_) return;
    if (next_ == scenarios_.size()) {
      window->reject();
      return;
    }
    Scenario& scenario = scenarios_[next_];
    scenario.prepare();
    running_ = true;
    // Delivered from the event loop rather than from inside this timer's
    // handler: today the click's handler runs the whole operation.
    QPointer<QWidget> button(window->Control(scenario.button));
    limit_->start();
    QTimer::singleShot(0, [button, &meter] {
      if (button == nullptr) return;
      meter.Start();
      QTest::mouseClick(button->window()->windowHandle(), Qt::LeftButton, {},
                        button->mapTo(button->window(), button->rect().center()));
    });
  }

  void Ended(StallMeter& meter) {
    if (!meter.Measuring()) return;
    meter.Stop();
    limit_->stop();
    const Scenario& scenario = scenarios_[next_];
    const std::string failure = scenario.check(meter.DurationSeconds());
    if (!failure.empty()) all_ran_ = false;
    std::printf("ui_stall %s: max %.0f ms (goal <= %.0f ms); %d stretches over %.0f ms; operation %.1f s (%s)%s%s\n",
                scenario.name, meter.LongestMs(), kGoalMs, meter.OverGoal(), kGoalMs, meter.DurationSeconds(),
                scenario.what.c_str(), failure.empty() ? "" : "; NOT AS MEANT: ", failure.c_str());
    std::fflush(stdout);
    ++next_;
    running_ = false;
  }

  // A scenario took far longer than it can (or its click started nothing):
  // say which and end.
  void GiveUp() {
    std::printf("ui_stall %s: NOT AS MEANT: the operation did not end within %lld s (or its click started none)\n",
                scenarios_[next_].name, static_cast<long long>(kScenarioLimit.count()));
    std::fflush(stdout);
    std::error_code ignored;
    std::filesystem::remove_all(scratch_.root, ignored);
    std::_Exit(1);
  }

  const Scratch& scratch_;
  std::unique_ptr<emulator::EmulatedDevice> device_;
  std::vector<std::unique_ptr<emulator::EmulatedDevice>> silent_;
  std::vector<Scenario> scenarios_;
  std::size_t next_ = 0;
  bool running_ = false;
  bool all_ran_ = true;
  int uploads_before_ = 0;
  int readouts_before_ = 0;
  QPointer<ui::UpdateDialog> connected_;
  QTimer* limit_ = nullptr;  // the running scenario's bound
};

}  // namespace
}  // namespace tolvarin

int main(int argc, char** argv) {
  tolvarin::Sizes sizes;
  if (argc == 2 && std::string(argv[1]) == "--smoke") {
    sizes.silent_ports = 1;
    sizes.database_size = 1024;
    sizes.readout = false;
  } else if (argc != 1) {
    std::fprintf(stderr, "usage: ui_stall_bench [--smoke]\n");
    return 2;
  }
  // The figure is the window's own, not a display server's.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  tolvarin::Scratch scratch;
  tolvarin::Bench bench(scratch, sizes);
  return bench.Run() ? 0 : 1;
}
