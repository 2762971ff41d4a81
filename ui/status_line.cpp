#include "ui/status_line.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace tolvarin::ui {

void StatusLine::SetFill(std::optional<double> fraction) {
  if (fraction) fraction = std::clamp(*fraction, 0.0, 1.0);
  if (fraction == fill_) return;
  // Only a change the eye can see is painted.
  const auto pixels = [this](std::optional<double> f) { return f ? std::lround(*f * contentsRect().width()) : -1; };
  const bool visible_change = pixels(fraction) != pixels(fill_);
  fill_ = fraction;
  if (visible_change) update();
}

void StatusLine::paintEvent(QPaintEvent* event) {
  if (fill_) {
    // Inside the sunken frame, under the text.
    QPainter painter(this);
    QRect filled = contentsRect();
    filled.setWidth(static_cast<int>(std::lround(*fill_ * filled.width())));
    painter.fillRect(filled, QColor(kStatusFillColour));
  }
  QLabel::paintEvent(event);
}

}  // namespace tolvarin::ui
