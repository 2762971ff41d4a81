// The about box: the application icon, the program's name, version and
// licence, and an OK button, opened from the main
// window's system command (the context-menu entry on desktops whose window
// manager owns the system menu). It keeps the desktop's own colours.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

namespace tolvarin::ui {

// "tolvarin-update 1.0.0" and the licence, as the about box shows them.
inline constexpr const char* kAboutProgramText = "tolvarin-update " TOLVARIN_VERSION "\nMIT License";

class AboutDialog final : public QDialog {
  Q_OBJECT
 public:
  // `owner` is the window the box opens over, and that it blocks while open.
  explicit AboutDialog(QWidget* owner);

  QPushButton* OkButton() const { return ok_button_; }
  QLabel* IconLabel() const { return icon_label_; }
  QLabel* ProgramLabel() const { return program_label_; }

 private:
  QLabel* program_label_ = nullptr;
  QPushButton* ok_button_ = nullptr;
  QLabel* icon_label_ = nullptr;
};

}  // namespace tolvarin::ui
