// The push buttons of the main window: buttons that draw themselves completely
// (fill, edges, text, focus rectangle) and, in their flat form, show only a thin
// border while idle and light up while the pointer is over them.
//
// The drawing is a free function over any QPainter, so that it can be checked
// pixel by pixel in an image. The hover tracking follows the pointer with the
// ordinary move, enter and leave events and never grabs the pointer: on X11 a
// grab is global, and a button holding one would keep screen lockers,
// screenshot tools and the window manager's own drags from the pointer. The
// button does not start anything itself: its clicks reach the window's
// handlers as usual.
#pragma once

#include <QColor>
#include <QPushButton>
#include <QRect>
#include <QString>

class QPainter;
class QPalette;

namespace tolvarin::ui {

// The colours and flags of one button; the defaults are those of every button
// of the main window.
struct HoverButtonLook {
  bool flat = true;        // flat look and hover tracking
  bool border = true;      // an idle flat button draws a one-pixel border
  bool focus_rect = true;  // a flat button draws the focus rectangle
  QColor background{150, 206, 235};         // idle, and disabled
  QColor active_background{43, 200, 213};   // hovered or pressed
  QColor text{17, 62, 87};                  // idle
  QColor active_text{Qt::white};            // hovered or pressed: the highlight-text colour
  QColor border_colour{89, 148, 178};
};

// The desktop's colours that the drawing borrows, taken from the palette roles
// that mean the same thing.
struct SystemColours {
  QColor gray_text;        // text of a disabled control
  QColor inactive_border;  // the border of a disabled flat button
  QColor shadow;           // the dark side of a 3-D edge
  QColor highlight;        // the lit side of a 3-D edge
};
SystemColours SystemColoursOf(const QPalette& palette);
// The highlight-text colour, which lit buttons use for their text.
QColor HighlightTextOf(const QPalette& palette);

struct HoverButtonState {
  bool pressed = false;
  bool disabled = false;
  bool focused = false;     // the button has the keyboard focus
  bool hovered = false;     // the hover flag
  bool is_default = false;  // the default flag
};

// Paints a whole button into `item` (exclusive of nothing: every pixel of
// `item` is painted). `text` is drawn in the painter's current font.
void PaintHoverButton(QPainter& painter, const HoverButtonLook& look, const SystemColours& system,
                      const HoverButtonState& state, const QRect& item, const QString& text);

// The longest start of `text` that fits in `max_bytes` bytes of the double-byte
// code page the button texts were written in (a Chinese character takes two
// bytes, an ASCII one one byte), as the button reads its text into a 64-byte
// buffer.
QString LeadingCodePageBytes(const QString& text, int max_bytes);
inline constexpr int kButtonTextBytes = 63;

class HoverButton : public QPushButton {
  Q_OBJECT
 public:
  enum class Default { kNo, kYes };

  explicit HoverButton(const QString& text, Default is_default, QWidget* parent = nullptr);

  // Sets the colours back to their initial values; the lit text colour is read
  // from the palette now.
  void ResetColours();

  const HoverButtonLook& look() const { return look_; }
  bool hovered() const { return hovered_; }
  HoverButtonState CurrentState() const;

  // Puts out every lit button of the application that the pointer is no
  // longer over. The moves of the pointer are not delivered while a device
  // operation runs, so a button that started one may have been left meanwhile.
  static void PutOutLeftButtons();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void SetHovered(bool hovered);

  HoverButtonLook look_;
  bool default_ = false;
  bool hovered_ = false;
};

}  // namespace tolvarin::ui
