#include "app/update_app.h"

#include <QStringList>
#include <QTimer>
#include <chrono>

#include "protocol/window_access.h"
#include "ui/qt_window_system.h"
#include "ui/stop_signals.h"
#include "ui/update_dialog.h"

namespace tolvarin {
namespace {

constexpr const char* kApplicationName = "tolvarin-update";
constexpr std::chrono::milliseconds kScreenshotDelay{300};

}  // namespace

UpdateApp::UpdateApp(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName(QString::fromLatin1(kApplicationName));
  const QStringList args = arguments();
  const qsizetype at = args.indexOf(QStringLiteral("--screenshot"));
  if (at >= 0 && at + 1 < args.size()) screenshot_path_ = args.at(at + 1);
}

int UpdateApp::InitInstance() {
  ui::QtWindowSystem window_system;
  SetWindowSystem(&window_system);
  {
    ui::UpdateDialog dialog;
    // SIGTERM and SIGHUP (logout) stop an upload before its next page, then close the window.
    ui::StopSignalBridge stop_signals;
    stop_signals.CloseOnSignal(dialog);
    if (!screenshot_path_.isEmpty()) {
      // Taken once the window has settled (the focus back from the box the
      // operation may have shown), as a user would see it.
      QObject::connect(&dialog, &ui::UpdateDialog::OperationEnded, &dialog, [&dialog, this] {
        QTimer::singleShot(kScreenshotDelay, &dialog,
                           [&dialog, this] { dialog.grab().save(screenshot_path_, "PNG"); });
      });
    }
    // The dialog's result is of no interest: closing it ends the application.
    dialog.exec();
  }
  SetWindowSystem(nullptr);
  return 0;
}

}  // namespace tolvarin
