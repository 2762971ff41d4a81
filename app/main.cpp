// tolvarin-update: the window that finds the device and updates its camera
// database and voice data.
#include <QGuiApplication>
#include <QString>
#include <cstdio>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "app/update_app.h"

int main(int argc, char** argv) {
  // --help and --version print and end before any window or display is needed.
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  if (const std::optional<int> status = tolvarin::AnswerInformationOptions(args, stdout)) return *status;

  // The desktop entry's name: Wayland desktops match the window to its entry
  // (and so to its icon) by it.
  QGuiApplication::setDesktopFileName(QStringLiteral("org.tolvarin.Update"));
  tolvarin::UpdateApp app(argc, argv);
  return app.Run();
}
