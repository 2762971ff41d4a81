#include "ui/hover_button.h"

#include <QApplication>
#include <QCursor>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <algorithm>
#include <cstdlib>

namespace tolvarin::ui {
namespace {

// The drawing follows the rules of the 2-D line and rectangle calls the buttons
// were first drawn with: rectangles exclude their right and bottom edges, and a
// line includes its start point but not its end point. Every stroke here is
// one pixel wide and axis-parallel, so it is drawn as a filled 1-pixel rectangle,
// which lands on exactly the pixels meant, whatever the painter's pen rules.

void FillPixels(QPainter& painter, int left, int top, int width, int height, const QColor& colour) {
  if (width > 0 && height > 0) painter.fillRect(QRect(left, top, width, height), colour);
}

// A line from `from` towards `to` (horizontal or vertical), without `to`.
void LineTo(QPainter& painter, QPoint from, QPoint to, const QColor& colour) {
  if (from.y() == to.y()) {
    const int step = to.x() > from.x() ? 1 : -1;
    const int first = from.x();
    const int last = to.x() - step;  // the end point is not drawn
    if ((last - first) * step < 0) return;
    FillPixels(painter, std::min(first, last), from.y(), std::abs(last - first) + 1, 1, colour);
  } else {
    const int step = to.y() > from.y() ? 1 : -1;
    const int first = from.y();
    const int last = to.y() - step;
    if ((last - first) * step < 0) return;
    FillPixels(painter, from.x(), std::min(first, last), 1, std::abs(last - first) + 1, colour);
  }
}

// A rectangle spanning [left, right) x [top, bottom).
struct ExclusiveRect {
  int left, top, right, bottom;
  ExclusiveRect Shrunk(int by) const { return {left + by, top + by, right - by, bottom - by}; }
  bool Empty() const { return right <= left || bottom <= top; }
};

// Left and top edges in `first`, then bottom and right edges in `second`; at
// the bottom-left and top-right corners the second colour shows.
void DrawEdges(QPainter& painter, const ExclusiveRect& r, const QColor& first, const QColor& second) {
  LineTo(painter, {r.left, r.bottom - 1}, {r.left, r.top}, first);
  LineTo(painter, {r.left, r.top}, {r.right, r.top}, first);
  LineTo(painter, {r.left, r.bottom - 1}, {r.right - 1, r.bottom - 1}, second);
  LineTo(painter, {r.right - 1, r.bottom - 1}, {r.right - 1, r.top - 1}, second);
}

// The outline of `r`, on its outermost pixels.
void DrawOutline(QPainter& painter, const ExclusiveRect& r, const QColor& colour) {
  if (r.Empty()) return;
  const int width = r.right - r.left;
  const int height = r.bottom - r.top;
  FillPixels(painter, r.left, r.top, width, 1, colour);
  FillPixels(painter, r.left, r.bottom - 1, width, 1, colour);
  FillPixels(painter, r.left, r.top, 1, height, colour);
  FillPixels(painter, r.right - 1, r.top, 1, height, colour);
}

// The dotted focus rectangle: every other pixel of the outline of `r` inverted,
// starting with the top-left pixel, so that it shows on any background and a
// second call takes it away again.
void DrawFocusRect(QPainter& painter, const ExclusiveRect& r) {
  if (r.Empty()) return;
  painter.save();
  painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
  const QColor invert(Qt::white);
  auto dot = [&](int x, int y) {
    if (((x - r.left) + (y - r.top)) % 2 == 0) painter.fillRect(QRect(x, y, 1, 1), invert);
  };
  for (int x = r.left; x < r.right; ++x) {
    dot(x, r.top);
    if (r.bottom - 1 != r.top) dot(x, r.bottom - 1);
  }
  for (int y = r.top + 1; y < r.bottom - 1; ++y) {
    dot(r.left, y);
    if (r.right - 1 != r.left) dot(r.right - 1, y);
  }
  painter.restore();
}

ExclusiveRect FromQRect(const QRect& rect) {
  return {rect.left(), rect.top(), rect.left() + rect.width(), rect.top() + rect.height()};
}

}  // namespace

SystemColours SystemColoursOf(const QPalette& palette) {
  // The desktop's grey text is the text colour of a disabled control; the light
  // and dark sides of a 3-D edge are the Light and Dark roles. Qt has no role
  // for an inactive window border: Midlight is the light frame tone between
  // Button and Light that the classic schemes give it.
  return {
      palette.color(QPalette::Disabled, QPalette::ButtonText),
      palette.color(QPalette::Active, QPalette::Midlight),
      palette.color(QPalette::Active, QPalette::Dark),
      palette.color(QPalette::Active, QPalette::Light),
  };
}

QColor HighlightTextOf(const QPalette& palette) {
  return palette.color(QPalette::Active, QPalette::HighlightedText);
}

QString LeadingCodePageBytes(const QString& text, int max_bytes) {
  int bytes = 0;
  qsizetype end = 0;
  while (end < text.size()) {
    // Characters outside the BMP take two UTF-16 units; they were never in the
    // code page and count as one double-byte character here.
    const char32_t code = text.at(end).isHighSurrogate() && end + 1 < text.size()
                              ? QChar::surrogateToUcs4(text.at(end), text.at(end + 1))
                              : text.at(end).unicode();
    const int units = code > 0xFFFF ? 2 : 1;
    const int width = code < 0x80 ? 1 : 2;
    if (bytes + width > max_bytes) break;
    bytes += width;
    end += units;
  }
  return text.left(end);
}

void PaintHoverButton(QPainter& painter, const HoverButtonLook& look, const SystemColours& system,
                      const HoverButtonState& state, const QRect& item, const QString& text) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.setClipRect(item);
  ExclusiveRect r = FromQRect(item);

  // A non-flat button that has the focus or is the default gets a black frame,
  // and everything else moves one pixel in.
  if (!look.flat && (state.focused || state.is_default)) {
    DrawOutline(painter, r, Qt::black);
    r = r.Shrunk(1);
  }

  QColor background = look.background;
  QColor foreground = look.text;
  QColor border = look.border_colour;
  if (state.disabled) {
    foreground = system.gray_text;
    border = system.inactive_border;
  } else if (state.hovered || state.pressed) {
    background = look.active_background;
    foreground = look.active_text;
  }

  if (!r.Empty()) painter.fillRect(QRect(r.left, r.top, r.right - r.left, r.bottom - r.top), background);

  if (state.pressed) {
    DrawEdges(painter, r, system.shadow, system.highlight);
  } else if (!look.flat || state.hovered) {
    DrawEdges(painter, r, system.highlight, system.shadow);
  } else if (look.border) {
    DrawOutline(painter, r, border);
  }

  const QString shown = LeadingCodePageBytes(text, kButtonTextBytes);
  if (!shown.isEmpty()) {
    // Centred on the whole item (not the shrunk rectangle), halves truncated,
    // moved one pixel right and down while pressed.
    QRect t = item;
    if (state.pressed) t.translate(1, 1);
    const QFontMetrics metrics(painter.font());
    const int text_width = metrics.horizontalAdvance(shown);
    const int text_height = metrics.height();
    const int left = t.left() + (t.width() - text_width) / 2;
    const int top = t.top() + (t.height() - text_height) / 2;
    painter.setPen(foreground);
    painter.drawText(QPoint(left, top + metrics.ascent()), shown);
  }

  if (state.focused && (!look.flat || look.focus_rect)) DrawFocusRect(painter, r.Shrunk(2));
  painter.restore();
}

HoverButton::HoverButton(const QString& text, Default is_default, QWidget* parent)
    : QPushButton(text, parent), default_(is_default == Default::kYes) {
  // A push button that has the focus is the dialog's default button while it
  // has it: Return presses the focused button, and the template's default
  // button only when no other push button has the focus.
  setAutoDefault(true);
  setDefault(default_);
  setMouseTracking(true);
  ResetColours();
}

void HoverButton::ResetColours() {
  look_.background = QColor(150, 206, 235);
  look_.active_background = QColor(43, 200, 213);
  look_.text = QColor(17, 62, 87);
  look_.active_text = HighlightTextOf(palette());
  look_.border_colour = QColor(89, 148, 178);
}

HoverButtonState HoverButton::CurrentState() const {
  HoverButtonState state;
  state.pressed = isDown();
  state.disabled = !isEnabled();
  state.focused = hasFocus();
  state.hovered = hovered_;
  state.is_default = default_;
  return state;
}

void HoverButton::PutOutLeftButtons() {
  for (QWidget* widget : QApplication::allWidgets()) {
    auto* button = qobject_cast<HoverButton*>(widget);
    if (button == nullptr || !button->hovered_) continue;
    const bool over = button->isVisible() && button->rect().contains(button->mapFromGlobal(QCursor::pos()));
    if (!over || !button->isEnabled() || !button->isActiveWindow()) button->SetHovered(false);
  }
}

void HoverButton::SetHovered(bool hovered) {
  if (hovered_ == hovered) return;
  hovered_ = hovered;
  update();
}

void HoverButton::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setFont(font());
  PaintHoverButton(painter, look_, SystemColoursOf(palette()), CurrentState(), rect(), text());
}

void HoverButton::mouseMoveEvent(QMouseEvent* event) {
  QPushButton::mouseMoveEvent(event);
  if (!look_.flat) return;
  // A drag that enters the button does not light it.
  const bool left_down = (event->buttons() & Qt::LeftButton) != 0;
  if (left_down && !hovered_) return;
  // While the left button is down the press keeps sending the moves here, also
  // from outside the button.
  SetHovered(isEnabled() && rect().contains(event->position().toPoint()));
}

void HoverButton::leaveEvent(QEvent* event) {
  QPushButton::leaveEvent(event);
  SetHovered(false);
}

void HoverButton::focusOutEvent(QFocusEvent* event) {
  QPushButton::focusOutEvent(event);
  // A flat button keeps its light when only the keyboard focus moves on.
  if (!look_.flat) SetHovered(false);
}

void HoverButton::changeEvent(QEvent* event) {
  QPushButton::changeEvent(event);
  if (event->type() == QEvent::EnabledChange && !isEnabled()) SetHovered(false);
}

bool HoverButton::event(QEvent* event) {
  // A button whose window has lost the focus to another (a box opening, the
  // user switching away) is not lit.
  if (event->type() == QEvent::WindowDeactivate) SetHovered(false);
  return QPushButton::event(event);
}

}  // namespace tolvarin::ui
