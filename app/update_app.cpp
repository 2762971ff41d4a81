#include "app/update_app.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <utility>

#include "protocol/link_log.h"
#include "link/serial_posix.h"
#include "ui/window_events.h"
#include "ui/qt_window_system.h"
#include "ui/translation.h"
#include "ui/stop_signals.h"
#include "ui/update_dialog.h"

namespace tolvarin {
namespace {

constexpr const char* kApplicationName = "tolvarin-update";
constexpr const char* kTraceVariable = "TOLVARIN_TRACE";
constexpr std::chrono::milliseconds kScreenshotDelay{300};

}  // namespace

UpdateApp::UpdateApp(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName(QString::fromLatin1(kApplicationName));
  const QStringList args = arguments();
  bool options_end = false;
  for (qsizetype i = 1; i < args.size(); ++i) {
    const QString& arg = args.at(i);
    if (!options_end && arg == QLatin1String("--")) {
      options_end = true;
    } else if (!options_end && (arg == QLatin1String("--screenshot") || arg == QLatin1String("--trace"))) {
      if (i + 1 < args.size()) (arg == QLatin1String("--trace") ? trace_path_ : screenshot_path_) = args.at(++i);
    } else if (!options_end && arg.startsWith(QLatin1Char('-'))) {
      continue;  // one of Qt's own
    } else if (target_.isEmpty()) {
      target_ = arg;
    }
  }
  if (trace_path_.isEmpty()) trace_path_ = qEnvironmentVariable(kTraceVariable);
}

int UpdateApp::Run() {
  // What the user named: a folder, or a file whose folder is meant.
  QString work_folder = QDir::currentPath();
  if (!target_.isEmpty()) {
    const QFileInfo target(target_);
    if (!target.exists()) {
      std::fprintf(stderr, "%s: %s: no such file or folder\n", kApplicationName, qPrintable(target_));
      return 2;
    }
    work_folder = target.isDir() ? target.absoluteFilePath() : target.absolutePath();
  }
  // The protocol log, for a bug report: the same lines as the command line's.
  std::ofstream trace_file;
  if (!trace_path_.isEmpty()) {
    trace_file.open(QFile::encodeName(trace_path_).toStdString(), std::ios::out | std::ios::trunc);
    if (!trace_file) {
      std::fprintf(stderr, "%s: cannot write the protocol log %s\n", kApplicationName, qPrintable(trace_path_));
      return 2;
    }
  }
  TraceLineSink trace;
  if (trace_file.is_open()) trace = [&trace_file](std::string_view line) { trace_file << line << '\n' << std::flush; };

  ui::InstallTranslation(ui::LanguageFor(QLocale::system().uiLanguages()));
  {
    ui::UpdateDialog dialog;
    dialog.SetWorkFolder(work_folder);
    // Written from the thread that runs the device operation.
    if (trace) dialog.SetProtocolLog(std::move(trace), std::chrono::steady_clock::now());
    // SIGINT (Ctrl-C), SIGTERM and SIGHUP (logout) stop an upload before its
    // next page, then close the window.
    ui::StopSignalBridge stop_signals;
    stop_signals.CloseOnSignal(dialog);
    // Ctrl-\ (SIGQUIT) ends the window at once; the port is put back first.
    RestorePortsOnQuitSignal();
    if (!screenshot_path_.isEmpty()) {
      // Taken once the window has settled (the focus back from the box the
      // operation may have shown), as a user would see it.
      QObject::connect(&dialog, &ui::UpdateDialog::OperationEnded, &dialog, [&dialog, this] {
        QTimer::singleShot(kScreenshotDelay, &dialog,
                           [&dialog, this] { dialog.grab().save(screenshot_path_, "PNG"); });
      });
    }
    // The window runs as an ordinary top-level window under the application's
    // own event loop, not as a modal dialog: a modal main window would block
    // input to every message box shown without an owner (a file that cannot
    // be read, a checksum error), and the user could never close them. Its
    // result is of no interest: closing it ends the application.
    QObject::connect(&dialog, &QDialog::finished, this, &QCoreApplication::quit);
    dialog.show();
    exec();
  }
  return 0;
}

}  // namespace tolvarin
