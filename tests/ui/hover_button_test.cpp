// The hover button: its drawing checked pixel by pixel in an image, and its
// hover tracking, which follows the pointer without ever grabbing it.
#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QtTest>

#include "tests/ui/widget_test_support.h"
#include "ui/hover_button.h"

using tolvarin::ui::HoverButton;
using tolvarin::ui::HoverButtonLook;
using tolvarin::ui::HoverButtonState;
using tolvarin::ui::SystemColours;

Q_DECLARE_METATYPE(HoverButtonState)

namespace tolvarin::ui::testing {
namespace {

const QColor kIdleFill(150, 206, 235);
const QColor kActiveFill(43, 200, 213);
const QColor kIdleText(17, 62, 87);
const QColor kBorder(89, 148, 178);
const QColor kSentinel(255, 0, 255);

// Desktop colours unlike any of the button's own, so each pixel tells which
// rule painted it.
const SystemColours kSystem{
    QColor(1, 2, 3),        // grey text
    QColor(10, 20, 30),     // inactive border
    QColor(40, 50, 60),     // shadow
    QColor(200, 210, 220),  // highlight
};
const QColor kActiveText(250, 240, 230);

HoverButtonLook Look(bool flat) {
  HoverButtonLook look;
  look.flat = flat;
  look.active_text = kActiveText;
  return look;
}

// Text drawn without smoothing, so that every glyph pixel is the text colour.
QFont CrispFont() {
  QFont font = QApplication::font();
  font.setPixelSize(14);
  font.setStyleStrategy(QFont::NoAntialias);
  return font;
}

// Paints a button into an image of `image_size` filled with the sentinel, the
// item being `item`.
QImage Render(const HoverButtonLook& look, const HoverButtonState& state, QSize image_size, QRect item,
              const QString& text = {}) {
  QImage image(image_size, QImage::Format_RGB32);
  image.fill(kSentinel);
  QPainter painter(&image);
  painter.setFont(CrispFont());
  PaintHoverButton(painter, look, kSystem, state, item, text);
  return image;
}

QImage Render(const HoverButtonLook& look, const HoverButtonState& state, QSize size, const QString& text = {}) {
  return Render(look, state, size, QRect(QPoint(0, 0), size), text);
}

// The ring of pixels `inset` from the edges: the top row and left column in
// `first`, the bottom row and right column in `second`, which also holds the
// bottom-left and top-right corners (it is drawn last).
QString RingMismatch(const QImage& image, int inset, const QColor& first, const QColor& second) {
  const int left = inset, top = inset, right = image.width() - 1 - inset, bottom = image.height() - 1 - inset;
  for (int x = left; x <= right; ++x) {
    const QString top_row = PixelMismatch(image, x, top, x == right ? second : first);
    if (!top_row.isEmpty()) return top_row;
    const QString bottom_row = PixelMismatch(image, x, bottom, second);
    if (!bottom_row.isEmpty()) return bottom_row;
  }
  for (int y = top; y <= bottom; ++y) {
    const QString left_column = PixelMismatch(image, left, y, y == bottom ? second : first);
    if (!left_column.isEmpty()) return left_column;
    const QString right_column = PixelMismatch(image, right, y, second);
    if (!right_column.isEmpty()) return right_column;
  }
  return {};
}

// The dotted focus rectangle `inset` from the edges: every other pixel of the
// ring inverted, from the top-left one on.
QString FocusRingMismatch(const QImage& image, int inset, const QColor& fill) {
  const int left = inset, top = inset, right = image.width() - 1 - inset, bottom = image.height() - 1 - inset;
  auto check = [&](int x, int y) {
    const bool dot = ((x - left) + (y - top)) % 2 == 0;
    return PixelMismatch(image, x, y, dot ? Inverted(fill) : fill);
  };
  for (int x = left; x <= right; ++x) {
    for (const int y : {top, bottom}) {
      const QString mismatch = check(x, y);
      if (!mismatch.isEmpty()) return mismatch;
    }
  }
  for (int y = top; y <= bottom; ++y) {
    for (const int x : {left, right}) {
      const QString mismatch = check(x, y);
      if (!mismatch.isEmpty()) return mismatch;
    }
  }
  return {};
}

HoverButtonState State(std::initializer_list<bool HoverButtonState::*> flags) {
  HoverButtonState state;
  for (bool HoverButtonState::*flag : flags) state.*flag = true;
  return state;
}

}  // namespace

class HoverButtonTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init() { MoveMouseAway(); }

  // Fill, edges, border and focus rectangle, ring by ring from the outside in.
  void Paint_data();
  void Paint();
  // The text moves one pixel right and down while the button is pressed.
  void PressedTextShifts();
  void TextColours_data();
  void TextColours();
  // Text wider than the button is clipped at the button's edges.
  void TextClippedAtEdges();
  // Only the first 63 bytes of a long text are drawn.
  void LongTextDrawsFirst63Bytes();
  void LeadingCodePageBytes_data();
  void LeadingCodePageBytes();

  void HoverStates_data();
  void HoverStates();
  void LeftDuringOperationIsPutOut();
  void LitButtonPaintsLit();
};

void HoverButtonTest::initTestCase() {}

void HoverButtonTest::Paint_data() {
  QTest::addColumn<bool>("flat");
  QTest::addColumn<HoverButtonState>("state");
  // The rings from the outermost pixels in; a ring whose two colours are the
  // fill colour is plain fill.
  QTest::addColumn<QList<QColor>>("rings");  // first, second, first, second, ...
  QTest::addColumn<QColor>("fill");
  QTest::addColumn<int>("focus_inset");  // -1: no focus rectangle

  const QColor hi = kSystem.highlight, sh = kSystem.shadow, black(Qt::black);
  using S = HoverButtonState;
  QTest::newRow("idle: fill and a one-pixel border")
      << true << S{} << QList<QColor>{kBorder, kBorder, kIdleFill, kIdleFill} << kIdleFill << -1;
  QTest::newRow("hovered: lit fill, raised edges")
      << true << State({&S::hovered}) << QList<QColor>{hi, sh, kActiveFill, kActiveFill} << kActiveFill << -1;
  QTest::newRow("pressed: lit fill, sunken edges")
      << true << State({&S::pressed}) << QList<QColor>{sh, hi, kActiveFill, kActiveFill} << kActiveFill << -1;
  QTest::newRow("pressed while hovered: sunken wins")
      << true << State({&S::pressed, &S::hovered}) << QList<QColor>{sh, hi} << kActiveFill << -1;
  QTest::newRow("disabled: idle fill, inactive border")
      << true << State({&S::disabled}) << QList<QColor>{kSystem.inactive_border, kSystem.inactive_border}
      << kIdleFill << -1;
  QTest::newRow("focused: focus rectangle 2 pixels in, no black frame")
      << true << State({&S::focused}) << QList<QColor>{kBorder, kBorder, kIdleFill, kIdleFill} << kIdleFill << 2;
  QTest::newRow("focused and hovered")
      << true << State({&S::focused, &S::hovered}) << QList<QColor>{hi, sh, kActiveFill, kActiveFill}
      << kActiveFill << 2;
  QTest::newRow("default flat button: no black frame")
      << true << State({&S::is_default}) << QList<QColor>{kBorder, kBorder, kIdleFill, kIdleFill} << kIdleFill
      << -1;
  QTest::newRow("not flat, idle: raised edges")
      << false << S{} << QList<QColor>{hi, sh, kIdleFill, kIdleFill} << kIdleFill << -1;
  QTest::newRow("not flat, focused: black frame, edges inside it, focus 3 pixels in")
      << false << State({&S::focused}) << QList<QColor>{black, black, hi, sh} << kIdleFill << 3;
  QTest::newRow("not flat, default: black frame, edges inside it")
      << false << State({&S::is_default}) << QList<QColor>{black, black, hi, sh, kIdleFill, kIdleFill}
      << kIdleFill << -1;
}

void HoverButtonTest::Paint() {
  QFETCH(bool, flat);
  QFETCH(HoverButtonState, state);
  QFETCH(QList<QColor>, rings);
  QFETCH(QColor, fill);
  QFETCH(int, focus_inset);

  const QImage image = Render(Look(flat), state, QSize(40, 20));
  for (int ring = 0; ring * 2 < rings.size(); ++ring) {
    const QString mismatch = RingMismatch(image, ring, rings[ring * 2], rings[ring * 2 + 1]);
    QVERIFY2(mismatch.isEmpty(), qPrintable(QStringLiteral("ring %1: ").arg(ring) + mismatch));
  }
  if (focus_inset >= 0) {
    const QString mismatch = FocusRingMismatch(image, focus_inset, fill);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
  }
  // Inside the rings (no text here) everything is fill.
  for (int y = 4; y < image.height() - 4; ++y) {
    for (int x = 4; x < image.width() - 4; ++x) {
      const QString mismatch = PixelMismatch(image, x, y, fill);
      QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    }
  }
}

void HoverButtonTest::PressedTextShifts() {
  const QSize size(150, 30);
  const QString text = QStringLiteral("Database更新");
  const QImage hovered = Render(Look(true), State({&HoverButtonState::hovered}), size, text);
  const QImage pressed = Render(Look(true), State({&HoverButtonState::pressed}), size, text);

  int glyph_pixels = 0;
  for (int y = 2; y < size.height() - 3; ++y) {
    for (int x = 2; x < size.width() - 3; ++x) {
      if (hovered.pixelColor(x, y) != kActiveFill) ++glyph_pixels;
      const QString mismatch = PixelMismatch(pressed, x + 1, y + 1, hovered.pixelColor(x, y));
      QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    }
  }
  QVERIFY2(glyph_pixels > 50, "the text was not drawn");
}

void HoverButtonTest::TextColours_data() {
  QTest::addColumn<HoverButtonState>("state");
  QTest::addColumn<QColor>("text");
  QTest::newRow("idle") << HoverButtonState{} << kIdleText;
  QTest::newRow("hovered: highlight text") << State({&HoverButtonState::hovered}) << kActiveText;
  QTest::newRow("pressed: highlight text") << State({&HoverButtonState::pressed}) << kActiveText;
  QTest::newRow("disabled: grey text") << State({&HoverButtonState::disabled}) << kSystem.gray_text;
}

void HoverButtonTest::TextColours() {
  QFETCH(HoverButtonState, state);
  QFETCH(QColor, text);
  const QImage image = Render(Look(true), state, QSize(150, 30), QStringLiteral("離開 Exit"));
  const QColor fill = image.pixelColor(5, 15);
  int text_pixels = 0;
  for (int y = 2; y < image.height() - 2; ++y) {
    for (int x = 2; x < image.width() - 2; ++x) {
      const QColor pixel = image.pixelColor(x, y);
      if (pixel == fill) continue;
      QCOMPARE(Describe(pixel), Describe(text));
      ++text_pixels;
    }
  }
  QVERIFY(text_pixels > 20);
}

void HoverButtonTest::TextClippedAtEdges() {
  const QRect item(10, 10, 20, 16);
  const QImage image =
      Render(Look(true), HoverButtonState{}, QSize(60, 40), item, QStringLiteral("WWWWWWWWWWWWWWWWWWWW"));
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (item.contains(x, y)) continue;
      const QString mismatch = PixelMismatch(image, x, y, kSentinel);
      QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    }
  }
  // And the text overflowing on both sides covers the middle of the button.
  bool text_inside = false;
  for (int x = item.left() + 2; x < item.right() - 1; ++x) text_inside |= image.pixelColor(x, 18) == kIdleText;
  QVERIFY(text_inside);
}

void HoverButtonTest::LongTextDrawsFirst63Bytes() {
  const QSize size(1000, 30);
  const QImage long_text = Render(Look(true), HoverButtonState{}, size, QString(70, QLatin1Char('i')));
  const QImage first_63 = Render(Look(true), HoverButtonState{}, size, QString(63, QLatin1Char('i')));
  const QImage first_62 = Render(Look(true), HoverButtonState{}, size, QString(62, QLatin1Char('i')));
  QVERIFY(long_text == first_63);
  QVERIFY(long_text != first_62);
}

void HoverButtonTest::LeadingCodePageBytes_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<int>("kept");  // characters kept of 63 bytes
  const QString hanzi(QChar(0x66F4));
  QTest::newRow("empty") << QString() << 0;
  QTest::newRow("mixed, short") << QStringLiteral("Database更新") << 10;
  QTest::newRow("63 ASCII") << QString(63, QLatin1Char('a')) << 63;
  QTest::newRow("64 ASCII") << QString(64, QLatin1Char('a')) << 63;
  QTest::newRow("31 Chinese and one ASCII: 63 bytes") << hanzi.repeated(31) + QLatin1Char('a') << 32;
  QTest::newRow("32 Chinese: the last does not fit") << hanzi.repeated(32) << 31;
  QTest::newRow("one ASCII then 31 Chinese: 63 bytes") << QLatin1Char('a') + hanzi.repeated(31) << 32;
  QTest::newRow("two ASCII then 31 Chinese: half a character left") << QStringLiteral("ab") + hanzi.repeated(31)
                                                                    << 32;
}

void HoverButtonTest::LeadingCodePageBytes() {
  QFETCH(QString, text);
  QFETCH(int, kept);
  QCOMPARE(tolvarin::ui::LeadingCodePageBytes(text, tolvarin::ui::kButtonTextBytes), text.left(kept));
}

// --- Hover tracking. ---

namespace {

enum class Step {
  kEnter,           // the pointer moves over the button, left button up
  kEnterDragging,   // the same with the left button down
  kMoveWithin,      // a move inside the button
  kLeave,           // the pointer moves out, left button up
  kLeaveDragging,   // the same with the left button down
  kLeaveWindow,     // the pointer leaves the button straight out of the window
  kClick,           // a click on the button ends, the pointer still over it
  kOtherWindow,     // another window takes the focus (a box opens, the user switches away)
  kFocusLost,       // only the keyboard focus moves on
  kDisabled,        // the button is disabled
};

}  // namespace

}  // namespace tolvarin::ui::testing

Q_DECLARE_METATYPE(tolvarin::ui::testing::Step)

namespace tolvarin::ui::testing {
namespace {

void Move(HoverButton& button, QPoint at, Qt::MouseButtons buttons) {
  QMouseEvent move(QEvent::MouseMove, at, button.mapToGlobal(at), Qt::NoButton, buttons, Qt::NoModifier);
  QApplication::sendEvent(&button, &move);
}

void Apply(HoverButton& button, Step step) {
  const QPoint inside(10, 8);
  const QPoint outside(-30, 8);
  switch (step) {
    case Step::kEnter: return Move(button, inside, Qt::NoButton);
    case Step::kEnterDragging: return Move(button, inside, Qt::LeftButton);
    case Step::kMoveWithin: return Move(button, inside + QPoint(5, 2), Qt::NoButton);
    case Step::kLeave: return Move(button, outside, Qt::NoButton);
    case Step::kLeaveDragging: return Move(button, outside, Qt::LeftButton);
    case Step::kLeaveWindow: {
      QEvent leave(QEvent::Leave);
      QApplication::sendEvent(&button, &leave);
      return;
    }
    case Step::kClick:
      QTest::mousePress(&button, Qt::LeftButton, {}, inside);
      QTest::mouseRelease(&button, Qt::LeftButton, {}, inside);
      return;
    case Step::kOtherWindow: {
      auto* other = new QWidget(nullptr);
      other->setAttribute(Qt::WA_DeleteOnClose);
      other->resize(50, 50);
      other->show();
      other->activateWindow();
      QVERIFY(QTest::qWaitForWindowActive(other));
      other->close();
      return;
    }
    case Step::kFocusLost: {
      QFocusEvent focus_out(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
      QApplication::sendEvent(&button, &focus_out);
      return;
    }
    case Step::kDisabled: return button.setEnabled(false);
  }
}

}  // namespace

void HoverButtonTest::HoverStates_data() {
  QTest::addColumn<QList<Step>>("steps");
  QTest::addColumn<bool>("hovered");

  QTest::newRow("idle; the pointer comes over it: lit") << QList{Step::kEnter} << true;
  QTest::newRow("idle; a drag comes over it: stays idle") << QList{Step::kEnterDragging} << false;
  QTest::newRow("hovered; moves within: stays lit") << QList{Step::kEnter, Step::kMoveWithin} << true;
  QTest::newRow("hovered; the pointer moves out: idle") << QList{Step::kEnter, Step::kLeave} << false;
  QTest::newRow("hovered; moves out with the button down: idle") << QList{Step::kEnter, Step::kLeaveDragging} << false;
  QTest::newRow("hovered; leaves straight out of the window: idle") << QList{Step::kEnter, Step::kLeaveWindow} << false;
  QTest::newRow("hovered; a click ends with the pointer over it: stays lit") << QList{Step::kEnter, Step::kClick} << true;
  QTest::newRow("hovered; a click ends and the pointer leaves: idle")
      << QList{Step::kEnter, Step::kClick, Step::kLeaveWindow} << false;
  QTest::newRow("hovered; another window takes the focus: idle") << QList{Step::kEnter, Step::kOtherWindow} << false;
  QTest::newRow("hovered; the button is disabled: idle") << QList{Step::kEnter, Step::kDisabled} << false;
  QTest::newRow("a disabled button does not light") << QList{Step::kDisabled, Step::kEnter} << false;
  QTest::newRow("a flat button keeps its light when the focus leaves") << QList{Step::kEnter, Step::kFocusLost} << true;
}

void HoverButtonTest::HoverStates() {
  QFETCH(QList<Step>, steps);
  QFETCH(bool, hovered);

  QWidget window;
  window.resize(200, 80);
  auto* button = new HoverButton(QStringLiteral("開啟Com Port"), HoverButton::Default::kNo, &window);
  button->setGeometry(50, 20, 100, 30);
  window.show();
  window.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&window));

  for (const Step step : steps) {
    Apply(*button, step);
    // The pointer is never grabbed: on X11 a grab would be global.
    QCOMPARE(QWidget::mouseGrabber(), nullptr);
  }
  QCOMPARE(button->hovered(), hovered);
}

// A button that started a device operation and that the pointer left while
// it ran (its moves were not delivered then) is put out when it ends.
void HoverButtonTest::LeftDuringOperationIsPutOut() {
  QWidget window;
  window.resize(200, 80);
  auto* left = new HoverButton(QStringLiteral("Database更新"), HoverButton::Default::kNo, &window);
  left->setGeometry(10, 20, 80, 30);
  auto* under = new HoverButton(QStringLiteral("離開"), HoverButton::Default::kNo, &window);
  under->setGeometry(110, 20, 80, 30);
  window.show();
  window.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&window));

  Apply(*left, Step::kEnter);
  Apply(*under, Step::kEnter);
  QCursor::setPos(under->mapToGlobal(QPoint(10, 8)));
  HoverButton::PutOutLeftButtons();
  QVERIFY(!left->hovered());
  QVERIFY(under->hovered());
}

void HoverButtonTest::LitButtonPaintsLit() {
  QWidget window;
  window.resize(200, 80);
  auto* button = new HoverButton(QStringLiteral("離開"), HoverButton::Default::kNo, &window);
  button->setGeometry(50, 20, 100, 30);
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  const SystemColours system = SystemColoursOf(button->palette());

  QCOMPARE(Describe(button->grab().toImage().pixelColor(0, 0)), Describe(kBorder));
  Apply(*button, Step::kEnter);
  QCOMPARE(Describe(button->grab().toImage().pixelColor(0, 0)), Describe(system.highlight));
  QCOMPARE(Describe(button->grab().toImage().pixelColor(99, 29)), Describe(system.shadow));
  QCOMPARE(Describe(button->grab().toImage().pixelColor(50, 3)), Describe(kActiveFill));
  Apply(*button, Step::kLeave);
  QCOMPARE(Describe(button->grab().toImage().pixelColor(0, 0)), Describe(kBorder));
}

}  // namespace tolvarin::ui::testing

QTEST_MAIN(tolvarin::ui::testing::HoverButtonTest)
#include "hover_button_test.moc"
