#include "ui/qt_window_system.h"

#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QWidget>


namespace tolvarin::ui {

QString DefaultCaption() { return QCoreApplication::applicationName(); }

void ShowMessageBoxModally(QWidget* owner, const QString& text, const QString& caption) {
  if (owner != nullptr) {
    // Owned: the main window is blocked until the box is closed.
    QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok, owner);
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::WindowModal);
    box.exec();
    return;
  }
  // Without an owner the box leaves the main window enabled, so it is not
  // modal: a local loop waits for it instead of exec(). It is still made
  // transient for the main window, which only tells the window manager to keep
  // it above that window; without the hint a window manager may map it behind
  // the window the user was looking at.
  QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok,
                  QtWindowSystem::FindMainWidget(kWindowTitle));
  box.setTextFormat(Qt::PlainText);
  box.setWindowModality(Qt::NonModal);
  QEventLoop loop;
  QObject::connect(&box, &QDialog::finished, &loop, &QEventLoop::quit);
  box.show();
  box.raise();
  box.activateWindow();
  loop.exec();
}

QtWindowSystem::QtWindowSystem() : presenter_(&ShowMessageBoxModally) {}

QWidget* QtWindowSystem::FindMainWidget(std::string_view title) {
  const QString wanted = QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size()));
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->windowTitle() == wanted && dynamic_cast<MainWindowView*>(widget) != nullptr) return widget;
  }
  return nullptr;
}

void QtWindowSystem::ShowMessage(QWidget* owner, std::string_view text, std::string_view caption) {
  const QString shown_caption = caption.empty()
                                    ? DefaultCaption()
                                    : QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size()));
  presenter_(owner, QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), shown_caption);
}

}  // namespace tolvarin::ui
