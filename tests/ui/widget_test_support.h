// Helpers shared by the window tests.
#pragma once

#include <QColor>
#include <QCursor>
#include <QDir>
#include <QImage>
#include <QPoint>
#include <QString>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

namespace tolvarin::ui::testing {

// Qt Test keeps the pointer where the previous test left it, where it could
// light a hover button or start a drag: every test begins with it far away.
inline void MoveMouseAway() { QCursor::setPos(QPoint(5000, 5000)); }

// Shows `window` as the user finds it, active and with the pointer far away;
// whether it became active.
[[nodiscard]] inline bool ShowActive(QWidget* window) {
  MoveMouseAway();
  window->show();
  window->activateWindow();
  return QTest::qWaitForWindowActive(window);
}

// The folder the window reads its files from (the working directory): a fresh
// one for the test, and back to the one the test began in when it ends.
class WorkFolder {
 public:
  WorkFolder() = default;
  ~WorkFolder() { Leave(); }
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;

  // Whether the folder was made and is now the working directory.
  [[nodiscard]] bool Enter() {
    if (!directory_.isValid()) return false;
    if (original_.isEmpty()) original_ = QDir::currentPath();
    return QDir::setCurrent(directory_.path());
  }
  void Leave() {
    if (original_.isEmpty()) return;
    QDir::setCurrent(original_);
    original_.clear();
  }

  QString path() const { return directory_.path(); }
  QString filePath(const QString& name) const { return directory_.filePath(name); }

 private:
  QTemporaryDir directory_;
  QString original_;
};

inline QColor Inverted(const QColor& colour) {
  return QColor(255 - colour.red(), 255 - colour.green(), 255 - colour.blue());
}

inline QString Describe(const QColor& colour) {
  return QStringLiteral("RGB(%1, %2, %3)").arg(colour.red()).arg(colour.green()).arg(colour.blue());
}

// "" when pixel (x, y) of `image` is `expected`, else what was found there.
inline QString PixelMismatch(const QImage& image, int x, int y, const QColor& expected) {
  const QColor found = image.pixelColor(x, y);
  if (found.rgb() == expected.rgb()) return {};
  return QStringLiteral("pixel (%1, %2) is %3, expected %4").arg(x).arg(y).arg(Describe(found), Describe(expected));
}

}  // namespace tolvarin::ui::testing
