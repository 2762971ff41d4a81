// Helpers shared by the window tests.
#pragma once

#include <QColor>
#include <QCursor>
#include <QImage>
#include <QPoint>
#include <QString>

namespace tolvarin::ui::testing {

// Qt Test keeps the pointer where the previous test left it, where it could
// light a hover button or start a drag: every test begins with it far away.
inline void MoveMouseAway() { QCursor::setPos(QPoint(5000, 5000)); }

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
