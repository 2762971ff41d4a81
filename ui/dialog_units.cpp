#include "ui/dialog_units.h"

#include <QFontMetrics>
#include <cstdlib>

namespace tolvarin::ui {

BaseUnits BaseUnitsOf(const QFont& font) {
  // The platform's dialog manager does not take the font's own average-width
  // figure: it measures the 52 Latin letters and halves their mean width,
  // rounded. Fonts with wide CJK glyphs report a larger average that would
  // stretch the layout sideways.
  const QFontMetrics metrics(font);
  const int letters = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  return {(letters / 26 + 1) / 2, metrics.height()};
}

int MulDiv(int n, int numerator, int denominator) {
  const long long product = static_cast<long long>(n) * numerator;
  const long long half = std::llabs(denominator) / 2;
  const bool negative = (product < 0) != (denominator < 0);
  const long long magnitude = (std::llabs(product) + half) / std::llabs(denominator);
  return static_cast<int>(negative ? -magnitude : magnitude);
}

int DluToPixelsX(const BaseUnits& units, int x) { return MulDiv(x, units.char_width, 4); }

int DluToPixelsY(const BaseUnits& units, int y) { return MulDiv(y, units.char_height, 8); }

QRect DluToPixels(const BaseUnits& units, int x, int y, int width, int height) {
  // Each of the four numbers is converted on its own, as the platform's dialog
  // manager creates controls, so a layout matches the one it would make.
  return {DluToPixelsX(units, x), DluToPixelsY(units, y), DluToPixelsX(units, width), DluToPixelsY(units, height)};
}

QSize DluToPixels(const BaseUnits& units, int width, int height) {
  return {DluToPixelsX(units, width), DluToPixelsY(units, height)};
}

}  // namespace tolvarin::ui
