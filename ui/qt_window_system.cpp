#include "ui/qt_window_system.h"

#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QWidget>

#include "ui/update_dialog.h"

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
    if (widget->windowTitle() == wanted && dynamic_cast<MainWindowAccess*>(widget) != nullptr) return widget;
  }
  return nullptr;
}

MainWindowAccess* QtWindowSystem::FindWindowByTitle(std::string_view title) {
  return dynamic_cast<MainWindowAccess*>(FindMainWidget(title));
}

void QtWindowSystem::ShowMessage(MessageOwner owner, std::string_view text, std::string_view caption) {
  QWidget* parent = owner == MessageOwner::kMainWindow ? FindMainWidget(kWindowTitle) : nullptr;
  const QString shown_caption = caption.empty()
                                    ? DefaultCaption()
                                    : QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size()));
  presenter_(parent, QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), shown_caption);
}

}  // namespace tolvarin::ui

namespace tolvarin::ui {

namespace {

UpdateDialog* MainDialog() { return qobject_cast<UpdateDialog*>(QtWindowSystem::FindMainWidget(kWindowTitle)); }

}  // namespace

void QtWindowSystem::OnUploadStarted(std::int64_t total) {
  if (UpdateDialog* window = MainDialog()) window->OnUploadStarted(total);
}

void QtWindowSystem::OnUploadProgress(std::int64_t sent) {
  if (UpdateDialog* window = MainDialog()) window->OnUploadProgress(sent);
}

void QtWindowSystem::OnImageTakenIn() {
  if (UpdateDialog* window = MainDialog()) window->OnImageTakenIn();
}

}  // namespace tolvarin::ui
