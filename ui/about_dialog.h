// The about box: the application icon and an OK button, opened from the main
// window's system command (the context-menu entry on desktops whose window
// manager owns the system menu). It keeps the desktop's own colours.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

namespace tolvarin::ui {

class AboutDialog final : public QDialog {
  Q_OBJECT
 public:
  // `owner` is the window the box opens over, and that it blocks while open.
  explicit AboutDialog(QWidget* owner);

  QPushButton* OkButton() const { return ok_button_; }
  QLabel* IconLabel() const { return icon_label_; }

 private:
  QPushButton* ok_button_ = nullptr;
  QLabel* icon_label_ = nullptr;
};

}  // namespace tolvarin::ui
