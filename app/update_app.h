// The application object: reads the command line (a FOLDER or FILE to update
// from, --trace FILE, and the hidden --screenshot FILE the documentation's
// script uses), shows the main window and ends when it is closed.
#pragma once

#include <QApplication>
#include <QString>

namespace tolvarin {

class UpdateApp final : public QApplication {
  Q_OBJECT
 public:
  UpdateApp(int& argc, char** argv);

  // Runs the main window to its end; the process then ends with this result
  // (2 when the folder named is not there or the log cannot be written).
  int Run();

 private:
  // --screenshot FILE: after each device operation, the window's picture is
  // written to FILE (scripts/screenshot.sh makes the README's picture so).
  QString screenshot_path_;
  QString trace_path_;
  QString target_;  // the FOLDER or FILE named
};

}  // namespace tolvarin
