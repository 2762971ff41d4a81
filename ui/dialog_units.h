// Dialog units: the font-relative coordinates the dialog templates are written
// in, turned into pixels the way the platform the templates come from does it.
//
// A horizontal unit is a quarter of the dialog font's average character width
// (the mean width of the Latin letters), a vertical unit an eighth of its
// character height. Each conversion is a multiply-then-divide rounded to the
// nearest pixel, halves away from zero.
#pragma once

#include <QFont>
#include <QRect>
#include <QSize>

namespace tolvarin::ui {

struct BaseUnits {
  int char_width;   // average width of the Latin letters, pixels
  int char_height;  // character height, pixels
};

BaseUnits BaseUnitsOf(const QFont& font);

// (n * numerator) / denominator, rounded to the nearest integer, halves away from zero.
int MulDiv(int n, int numerator, int denominator);

int DluToPixelsX(const BaseUnits& units, int x);
int DluToPixelsY(const BaseUnits& units, int y);
QRect DluToPixels(const BaseUnits& units, int x, int y, int width, int height);
QSize DluToPixels(const BaseUnits& units, int width, int height);

}  // namespace tolvarin::ui
