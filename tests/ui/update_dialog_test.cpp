// The main window as it starts: its controls, their numbers, texts, states,
// places and tab order, the port list, the colours; and how it closes.
#include <QAccessible>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <functional>

#include "ui/window_events.h"
#include "tests/ui/widget_test_support.h"
#include "ui/artwork.h"
#include "ui/dialog_units.h"
#include "ui/hover_button.h"
#include "ui/update_dialog.h"

namespace tolvarin::ui::testing {

class UpdateDialogTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void Controls_data();
  void Controls();
  void ShownControlsDoNotOverlap();
  void Placement_data();
  void Placement();
  void StatusLine();
  void TabOrderAndFocus();
  void PortList_data();
  void PortList();
  void Colours();
  void TitleAndIcon();
  void Closing_data();
  void Closing();
  void HiddenControlsAreNotExposed();
  void KeysPressTheFocusedButton_data();
  void KeysPressTheFocusedButton();
  void DatabaseUpdateNeverCloses();

 private:
  WorkFolder directory_;
  UpdateDialog* dialog_ = nullptr;
};

void UpdateDialogTest::init() {
  // The window's handlers read their files from the current directory.
  QVERIFY(directory_.Enter());
  dialog_ = new UpdateDialog;
  // The boxes an operation shows are taken as read at once.
  dialog_->SetMessagePresenter([](QWidget*, const QString&, const QString&) {});
  // A missing file is offered to be chosen: the user here chooses none.
  dialog_->SetFileChooser([](QWidget*, const QString&, const QString&, const QString&) { return QString(); });
  QVERIFY(ShowActive(dialog_));
}

void UpdateDialogTest::cleanup() {
  delete dialog_;
  dialog_ = nullptr;
  directory_.Leave();
}

// What the user finds at start, control by control: what it shows, whether it
// is shown at all and whether it takes a click. A control is looked up by the
// number the window's events address it with, an unnumbered one by its text.
void UpdateDialogTest::Controls_data() {
  QTest::addColumn<int>("id");  // 0: not numbered
  QTest::addColumn<QString>("kind");
  QTest::addColumn<QString>("text");
  QTest::addColumn<bool>("visible");
  QTest::addColumn<bool>("enabled");

  const QString button = QStringLiteral("button"), label = QStringLiteral("label"),
                list = QStringLiteral("list"), picture = QStringLiteral("picture");
  QTest::newRow("database button") << 1 << button << QStringLiteral("Database更新") << true << false;
  QTest::newRow("exit button") << 2 << button << QStringLiteral("離開") << true << true;
  QTest::newRow("size caption") << 0 << label << QStringLiteral("Update Data Size :") << true << true;
  QTest::newRow("voice data button") << 1005 << button << QStringLiteral("語音資料更新") << true << false;
  QTest::newRow("size label") << 1008 << label << QString() << true << true;
  QTest::newRow("bytes caption") << 0 << label << QStringLiteral("Bytes") << true << true;
  QTest::newRow("status line") << 1009 << label << QStringLiteral("Please choose COM and open COM port") << true
                               << true;
  QTest::newRow("port button") << 1014 << button << QStringLiteral("開啟Com Port") << true << true;
  QTest::newRow("port list") << 1022 << list << QString() << false << false;
  QTest::newRow("voice test button") << 1006 << button << QStringLiteral("語音測試") << false << false;
  QTest::newRow("serial label") << 1024 << label << QStringLiteral("Serial Number :") << false << true;
  QTest::newRow("database label") << 1025 << label << QStringLiteral("Database版本：") << true << true;
  QTest::newRow("firmware label") << 1026 << label << QStringLiteral("Firmware版本：") << true << true;
  QTest::newRow("hardware label") << 1027 << label << QStringLiteral("Hardware Version :") << false << true;
  QTest::newRow("banner") << 1029 << picture << QString() << true << true;
}

void UpdateDialogTest::Controls() {
  QFETCH(int, id);
  QFETCH(QString, kind);
  QFETCH(QString, text);
  QFETCH(bool, visible);
  QFETCH(bool, enabled);

  QWidget* widget = nullptr;
  if (id != 0) {
    widget = dialog_->Control(id);
  } else {
    for (QWidget* control : dialog_->TemplateControls()) {
      auto* label = qobject_cast<QLabel*>(control);
      if (label != nullptr && label->text() == text) widget = control;
    }
  }
  QVERIFY(widget != nullptr);
  QCOMPARE(widget->isVisible(), visible);
  QCOMPARE(widget->isEnabled(), enabled);
  if (kind == QLatin1String("button")) {
    auto* button = qobject_cast<HoverButton*>(widget);
    QVERIFY(button != nullptr);
    QCOMPARE(button->text(), text);
    // The database button is the template's default button; every button is
    // the default while it has the focus.
    QCOMPARE(button->CurrentState().is_default, id == control::kDatabaseButton);
    QVERIFY(button->autoDefault());
  } else if (kind == QLatin1String("label")) {
    auto* label = qobject_cast<QLabel*>(widget);
    QVERIFY(label != nullptr);
    QCOMPARE(label->text(), text);
    QCOMPARE(label->focusPolicy(), Qt::NoFocus);
  } else if (kind == QLatin1String("list")) {
    QVERIFY(qobject_cast<QComboBox*>(widget) != nullptr);
  } else {
    auto* banner = qobject_cast<QLabel*>(widget);
    QVERIFY(banner != nullptr);
    QCOMPARE(banner->pixmap().size(), QSize(kBannerWidth, kBannerHeight));
  }
  if (!visible) return;

  // Where the user sees it: wholly inside the window, and its text whole (a
  // button's on one line, a caption's in the lines its height holds).
  QVERIFY2(dialog_->rect().contains(widget->geometry()), qPrintable(QStringLiteral("outside the window")));
  if (text.isEmpty()) return;
  const QFontMetrics metrics(widget->font());
  if (kind == QLatin1String("button") || id == control::kStatusText) {
    QVERIFY2(metrics.horizontalAdvance(text) <= widget->width(),
             qPrintable(QStringLiteral("%1 px of text in %2 px")
                            .arg(metrics.horizontalAdvance(text))
                            .arg(widget->width())));
  } else {
    // Lines by the font's line spacing: a glyph may reach a pixel past it.
    const QRect needed = metrics.boundingRect(QRect(0, 0, widget->width(), 10000), Qt::TextWordWrap, text);
    const int lines = std::max(1, needed.height() / metrics.lineSpacing());
    QVERIFY2(lines * metrics.height() <= widget->height() && needed.width() <= widget->width(),
             qPrintable(QStringLiteral("needs %1 lines of %2 px, %3 px wide; has %4x%5 px")
                            .arg(lines)
                            .arg(metrics.height())
                            .arg(needed.width())
                            .arg(widget->width())
                            .arg(widget->height())));
  }
}

// No two controls the user sees at start cover each other, and the table
// above names every control the window has.
void UpdateDialogTest::ShownControlsDoNotOverlap() {
  const auto& controls = dialog_->TemplateControls();
  QCOMPARE(controls.size(), std::size_t{15});
  for (std::size_t i = 0; i < controls.size(); ++i) {
    for (std::size_t j = i + 1; j < controls.size(); ++j) {
      if (!controls[i]->isVisible() || !controls[j]->isVisible()) continue;
      QVERIFY2(!controls[i]->geometry().intersects(controls[j]->geometry()),
               qPrintable(controls[i]->objectName() + QStringLiteral(" covers ") + controls[j]->objectName()));
    }
  }
}

void UpdateDialogTest::Placement_data() {
  QTest::addColumn<int>("id");
  QTest::addColumn<QRect>("dialog_units");
  QTest::newRow("database button") << 1 << QRect(20, 194, 108, 23);
  QTest::newRow("exit button") << 2 << QRect(146, 126, 129, 24);
  QTest::newRow("status line") << 1009 << QRect(20, 157, 255, 18);
  QTest::newRow("firmware label") << 1026 << QRect(159, 109, 102, 8);
}

// Dialog units follow the dialog font: x by a quarter of the mean width of
// its Latin letters, y by an eighth of its height, rounded.
void UpdateDialogTest::Placement() {
  QFETCH(int, id);
  QFETCH(QRect, dialog_units);

  const QFontMetrics metrics(dialog_->font());
  const int letters = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  const double cx = ((letters / 26 + 1) / 2) / 4.0;
  const double cy = metrics.height() / 8.0;
  auto round = [](double v) { return static_cast<int>(v + 0.5); };
  const QRect expected(round(dialog_units.x() * cx), round(dialog_units.y() * cy), round(dialog_units.width() * cx),
                       round(dialog_units.height() * cy));
  QCOMPARE(dialog_->Control(id)->geometry(), expected);
  QCOMPARE(dialog_->size(), QSize(round(292 * cx), round(233 * cy)));
  // The banner takes the size of its picture, at the top-left corner.
  QCOMPARE(dialog_->Control(control::kBanner)->geometry(), QRect(0, 0, 448, 146));
  // The font is one that renders the Chinese texts.
  QVERIFY(QFontMetrics(dialog_->font()).inFontUcs4(0x96E2));  // 離
  QCOMPARE(dialog_->font().pointSize(), 9);
}

void UpdateDialogTest::StatusLine() {
  QLabel* status = dialog_->Label(control::kStatusText);
  QCOMPARE(status->frameShape(), QFrame::Panel);
  QCOMPARE(status->frameShadow(), QFrame::Sunken);
  QCOMPARE(status->lineWidth(), 1);
  QCOMPARE(status->alignment(), Qt::AlignLeft | Qt::AlignVCenter);
  QVERIFY(!status->wordWrap());
  // The other texts wrap at words and sit at the top, with no frame.
  QLabel* size_caption = qobject_cast<QLabel*>(dialog_->TemplateControls().at(2));
  QCOMPARE(size_caption->alignment(), Qt::AlignLeft | Qt::AlignTop);
  QVERIFY(size_caption->wordWrap());
  QCOMPARE(size_caption->frameShape(), QFrame::NoFrame);
}

void UpdateDialogTest::TabOrderAndFocus() {
  // The tab stops in template order.
  QList<int> chain;
  QWidget* start = dialog_->Control(control::kDatabaseButton);
  QWidget* widget = start;
  do {
    if (widget->focusPolicy() & Qt::TabFocus) chain << widget->objectName().mid(8).toInt();
    widget = widget->nextInFocusChain();
  } while (widget != start);
  QCOMPARE(chain, (QList<int>{1, 2, 1005, 1014, 1022, 1006}));

  // The focus starts on the exit button (the database button is disabled), and
  // Tab goes between the two enabled visible buttons only.
  QCOMPARE(QApplication::focusWidget(), dialog_->Control(control::kExitButton));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  QCOMPARE(QApplication::focusWidget(), dialog_->Control(control::kPortButton));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  QCOMPARE(QApplication::focusWidget(), dialog_->Control(control::kExitButton));

  // Once a device has been connected, Tab visits all four visible buttons.
  dialog_->EnableControl(control::kDatabaseButton, true);
  dialog_->EnableControl(control::kVoiceDataButton, true);
  QList<QWidget*> visited;
  for (int i = 0; i < 4; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    visited << QApplication::focusWidget();
  }
  QCOMPARE(visited, (QList<QWidget*>{dialog_->Control(1005), dialog_->Control(1014), dialog_->Control(1),
                                     dialog_->Control(2)}));
}

void UpdateDialogTest::PortList_data() {
  QTest::addColumn<int>("index");
  QTest::addColumn<QString>("text");
  QTest::newRow("first") << 0 << QStringLiteral("COM001");
  QTest::newRow("last of one digit") << 8 << QStringLiteral("COM009");
  QTest::newRow("first of two digits") << 9 << QStringLiteral("COM010");
  QTest::newRow("last of two digits") << 98 << QStringLiteral("COM099");
  QTest::newRow("first of three digits") << 99 << QStringLiteral("COM100");
  QTest::newRow("last") << 255 << QStringLiteral("COM256");
}

void UpdateDialogTest::PortList() {
  QFETCH(int, index);
  QFETCH(QString, text);
  QComboBox* list = dialog_->PortList();
  QCOMPARE(list->count(), 256);
  QCOMPARE(list->itemText(index), text);
  QCOMPARE(list->itemData(index).toInt(), index + 1);
  // Nothing is selected until a scan selects the device's port.
  QCOMPARE(list->currentIndex(), -1);
  QCOMPARE(dialog_->Session().SelectedPortIndex(), -1);
  dialog_->SetPortListSelection(index);
  QCOMPARE(list->currentIndex(), index);
}

void UpdateDialogTest::Colours() {
  const QColor text(4, 97, 149), background(203, 215, 221);
  QCOMPARE(dialog_->palette().color(QPalette::Window), background);
  for (QWidget* widget : dialog_->TemplateControls()) {
    auto* label = qobject_cast<QLabel*>(widget);
    if (label == nullptr || !label->pixmap().isNull()) continue;
    QVERIFY(label->autoFillBackground());
    QCOMPARE(label->palette().color(QPalette::Window), background);
    QCOMPARE(label->palette().color(QPalette::WindowText), text);
  }

  // On screen: the window's background, a label's background and its text.
  const QImage image = dialog_->grab().toImage();
  QCOMPARE(Describe(image.pixelColor(dialog_->width() - 3, dialog_->height() - 3)), Describe(background));
  const QRect status = dialog_->Control(control::kStatusText)->geometry();
  QCOMPARE(Describe(image.pixelColor(status.right() - 4, status.center().y())), Describe(background));
  bool text_colour_seen = false;
  for (int x = status.left() + 2; x < status.left() + 60 && !text_colour_seen; ++x) {
    for (int y = status.top() + 2; y < status.bottom() - 1; ++y) text_colour_seen |= image.pixelColor(x, y) == text;
  }
  QVERIFY(text_colour_seen);
}

void UpdateDialogTest::TitleAndIcon() {
  QCOMPARE(dialog_->windowTitle(), QStringLiteral("TOLVARIN - Flash Update Utility"));
  const QList<QSize> sizes = dialog_->windowIcon().availableSizes();
  QVERIFY(sizes.contains(QSize(32, 32)));
  QVERIFY(sizes.contains(QSize(16, 16)));
  // Both icons are drawn in at most 16 colours.
  for (const int size : {16, 32}) {
    const QImage icon = IconPixmap(size).toImage();
    QCOMPARE(icon.size(), QSize(size, size));
    QSet<QRgb> colours;
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) colours.insert(icon.pixel(x, y));
    }
    QVERIFY(colours.size() <= 16);
  }
}

void UpdateDialogTest::Closing_data() {
  QTest::addColumn<QString>("how");
  QTest::newRow("exit button") << QStringLiteral("exit button");
  QTest::newRow("Esc") << QStringLiteral("Esc");
  QTest::newRow("close command") << QStringLiteral("close");
}

void UpdateDialogTest::Closing() {
  QFETCH(QString, how);
  if (how == QLatin1String("exit button")) {
    QTest::mouseClick(dialog_->Control(control::kExitButton), Qt::LeftButton);
  } else if (how == QLatin1String("Esc")) {
    QTest::keyClick(dialog_, Qt::Key_Escape);
  } else {
    dialog_->close();
  }
  QVERIFY(!dialog_->isVisible());
  QCOMPARE(dialog_->result(), int(QDialog::Rejected));
}

// Assistive technology sees the shown controls and none of the hidden ones:
// not the port list with its 256 entries, not the hidden button and labels.
void UpdateDialogTest::HiddenControlsAreNotExposed() {
  QAccessibleInterface* window = QAccessible::queryAccessibleInterface(dialog_);
  QVERIFY(window != nullptr);
  QCOMPARE(window->text(QAccessible::Name), QString::fromUtf8(kWindowTitle.data()));

  QList<QObject*> exposed;
  QStringList names;
  std::function<void(QAccessibleInterface*)> walk = [&](QAccessibleInterface* node) {
    for (int i = 0; i < node->childCount(); ++i) {
      QAccessibleInterface* child = node->child(i);
      QVERIFY(child != nullptr);
      QCOMPARE(node->indexOfChild(child), i);
      exposed.append(child->object());
      names.append(child->text(QAccessible::Name));
      walk(child);
    }
  };
  walk(window);

  for (QWidget* control : dialog_->TemplateControls()) {
    QCOMPARE(exposed.contains(control), control->isVisible());
  }
  for (const QString& name : names) QVERIFY2(!name.startsWith(QLatin1String("COM")), qPrintable(name));
  QVERIFY(!exposed.contains(dialog_->PortList()));
  QVERIFY(exposed.contains(dialog_->Control(control::kExitButton)));
}

void UpdateDialogTest::KeysPressTheFocusedButton_data() {
  QTest::addColumn<int>("focus");  // a control number, 0 for no focused control
  QTest::addColumn<bool>("database_enabled");
  QTest::addColumn<int>("key");
  QTest::addColumn<int>("pressed");  // the control number pressed, 0 for none

  const int kReturn = Qt::Key_Return;
  const int kEnter = Qt::Key_Enter;  // the keypad's
  const int kSpace = Qt::Key_Space;
  using namespace control;
  QTest::newRow("Return on the port button scans") << kPortButton << true << kReturn << kPortButton;
  QTest::newRow("Return on the exit button exits") << kExitButton << true << kReturn << kExitButton;
  QTest::newRow("Return on the voice button") << kVoiceDataButton << true << kReturn << kVoiceDataButton;
  QTest::newRow("Return on the database button") << kDatabaseButton << true << kReturn << kDatabaseButton;
  QTest::newRow("keypad Enter on the port button") << kPortButton << true << kEnter << kPortButton;
  QTest::newRow("Space on the port button") << kPortButton << true << kSpace << kPortButton;
  QTest::newRow("no focused button: Return is the database update") << 0 << true << kReturn << kDatabaseButton;
  QTest::newRow("no focused button, database disabled: nothing") << 0 << false << kReturn << 0;
  QTest::newRow("exit button, database disabled: Return exits") << kExitButton << false << kReturn << kExitButton;
}

// Return presses the push button that has the focus, and the database button
// only when no other push button has it.
void UpdateDialogTest::KeysPressTheFocusedButton() {
  QFETCH(int, focus);
  QFETCH(bool, database_enabled);
  QFETCH(int, key);
  QFETCH(int, pressed);

  // Clicks are recorded instead of running the device operations.
  int clicked = 0;
  for (const int id : {control::kDatabaseButton, control::kExitButton, control::kVoiceDataButton,
                       control::kPortButton}) {
    QPushButton* button = dialog_->Button(id);
    QObject::disconnect(button, &QPushButton::clicked, dialog_, nullptr);
    connect(button, &QPushButton::clicked, dialog_, [&clicked, id] { clicked = id; });
  }
  dialog_->EnableControl(control::kDatabaseButton, database_enabled);
  dialog_->EnableControl(control::kVoiceDataButton, true);
  if (focus != 0) {
    dialog_->Control(focus)->setFocus(Qt::TabFocusReason);
    QCOMPARE(QApplication::focusWidget(), dialog_->Control(focus));
  } else {
    QApplication::focusWidget()->clearFocus();
    QCOMPARE(QApplication::focusWidget(), nullptr);
  }
  QTest::keyClick(focus != 0 ? dialog_->Control(focus) : static_cast<QWidget*>(dialog_), Qt::Key(key));
  QCOMPARE(clicked, pressed);
  QVERIFY(dialog_->isVisible());
}

// The OK command (the database button, or Return on it) runs the database
// update and never closes the window.
void UpdateDialogTest::DatabaseUpdateNeverCloses() {
  dialog_->SetControlText(control::kFirmwareLabel, "Firmware版本：1.2");
  dialog_->EnableControl(control::kDatabaseButton, true);
  dialog_->Control(control::kDatabaseButton)->setFocus(Qt::TabFocusReason);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  QVERIFY(dialog_->isVisible());
  // The database update ran: it begins by clearing the device labels (and
  // then stops, as there is no CameraDB.sr here).
  QCOMPARE(dialog_->Label(control::kFirmwareLabel)->text(), QString());

  QTest::mouseClick(dialog_->Control(control::kDatabaseButton), Qt::LeftButton);
  QVERIFY(dialog_->isVisible());
}

}  // namespace tolvarin::ui::testing

QTEST_MAIN(tolvarin::ui::testing::UpdateDialogTest)
#include "update_dialog_test.moc"
