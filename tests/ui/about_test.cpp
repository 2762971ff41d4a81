// The about box and the window's about entry.
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <functional>

#include "tests/ui/widget_test_support.h"
#include "ui/about_dialog.h"
#include "ui/update_dialog.h"

namespace tolvarin::ui::testing {

// Tests the about box an UpdateDialog opens: which system command values open it, what it shows,
// how it closes, and the entry on the window's context menu. Each test gets a freshly shown dialog
// from init, which cleanup deletes. WhileModal drives the box: a short timer looks for the active
// modal widget while the opening call runs, hands the first one found to the test's callback, and
// returns its class name. That name is compared against kAboutClass, which is read from
// AboutDialog's meta-object.
const QString kAboutClass = QString::fromLatin1(AboutDialog::staticMetaObject.className());

class AboutTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void SystemCommands_data();
  void SystemCommands();
  void AboutBox();
  void Closing_data();
  void Closing();
  void ContextMenuEntry();

 private:
  // Runs `open` and, once a modal box is up, `inside` on it; returns the class
  // of the box seen (empty when none opened before `open` returned).
  QString WhileModal(const std::function<void()>& open, const std::function<void(QWidget*)>& inside);

  UpdateDialog* dialog_ = nullptr;
};

void AboutTest::init() {
  dialog_ = new UpdateDialog;
  QVERIFY(ShowActive(dialog_));
}

void AboutTest::cleanup() {
  delete dialog_;
  dialog_ = nullptr;
}

// The timer can only fire while `open` runs an event loop of its own, as a modal box does.
// `inside` must close the box, or `open` would not return.
QString AboutTest::WhileModal(const std::function<void()>& open, const std::function<void(QWidget*)>& inside) {
  QString seen;
  QTimer poll;
  poll.setInterval(5);
  connect(&poll, &QTimer::timeout, this, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    // Once `seen` is set, later ticks do nothing, so `inside` runs at most once even if another
    // modal widget appears.
    if (modal == nullptr || !seen.isEmpty()) return;
    seen = QString::fromLatin1(modal->metaObject()->className());
    inside(modal);
  });
  poll.start();
  open();
  poll.stop();
  return seen;
}

// Values inside the range 0x0010 to 0x001F should open the box; the other rows sit just outside
// that range or are named commands, and should not.
void AboutTest::SystemCommands_data() {
  QTest::addColumn<uint>("command");
  QTest::addColumn<bool>("opens");
  QTest::newRow("0x0010") << 0x0010u << true;
  QTest::newRow("0x0011") << 0x0011u << true;
  QTest::newRow("0x0017") << 0x0017u << true;
  QTest::newRow("0x001F") << 0x001Fu << true;
  QTest::newRow("0x0000") << 0x0000u << false;
  QTest::newRow("0x0020") << 0x0020u << false;
  QTest::newRow("0x0110") << 0x0110u << false;
  QTest::newRow("close (0xF060)") << 0xF060u << false;
  QTest::newRow("minimise (0xF020)") << 0xF020u << false;
}

void AboutTest::SystemCommands() {
  QFETCH(uint, command);
  QFETCH(bool, opens);
  bool handled = false;
  const QString box = WhileModal([&] { handled = dialog_->HandleSystemCommand(command); },
                                  [](QWidget* modal) { qobject_cast<QDialog*>(modal)->reject(); });
  QCOMPARE(handled, opens);
  // When no box should open, WhileModal never sees a modal widget and returns an empty string.
  QCOMPARE(box, opens ? kAboutClass : QString());
  // The other commands are the desktop's: the window is left as it was.
  QVERIFY(dialog_->isVisible());
}

void AboutTest::AboutBox() {
  QString caption, button_text, program;
  QSize icon_size;
  bool owner_blocked = false;
  QColor background;
  // Values are copied into locals and checked after WhileModal returns, because a failing QCOMPARE
  // inside the lambda would only return from the lambda.
  WhileModal([&] { dialog_->HandleSystemCommand(0x0010); },
             [&](QWidget* modal) {
               auto* about = qobject_cast<AboutDialog*>(modal);
               caption = about->windowTitle();
               button_text = about->OkButton()->text();
               program = about->ProgramLabel()->text();
               icon_size = about->IconLabel()->pixmap().size();
               // This is true only when the box is parented to the main window and is itself
               // modal.
               owner_blocked = about->parentWidget() == dialog_ && about->isModal();
               background = about->palette().color(QPalette::Window);
               about->reject();
             });
  QCOMPARE(caption, QStringLiteral("關於 Update"));
  QCOMPARE(button_text, QStringLiteral("確定"));
  QCOMPARE(icon_size, QSize(32, 32));
  QCOMPARE(program, QStringLiteral("tolvarin-update %1\nMIT License").arg(QStringLiteral(TOLVARIN_VERSION)));
  QVERIFY(owner_blocked);
  // The about box keeps the desktop's colours.
  QVERIFY(background != QColor(203, 215, 221));
}

void AboutTest::Closing_data() {
  // 0 stands for a mouse click on OK; any other value is a Qt key code, cast back with Qt::Key.
  QTest::addColumn<int>("key");  // 0: click the button
  QTest::newRow("button") << 0;
  QTest::newRow("Enter") << int(Qt::Key_Return);
  QTest::newRow("Esc") << int(Qt::Key_Escape);
}

void AboutTest::Closing() {
  QFETCH(int, key);
  const QString status_before = dialog_->Label(control::kStatusText)->text();
  bool closed_itself = false;
  const QString box = WhileModal([&] { dialog_->HandleSystemCommand(0x0010); },
                                  [&](QWidget* modal) {
                              auto* about = qobject_cast<AboutDialog*>(modal);
                              if (key == 0) {
                                QTest::mouseClick(about->OkButton(), Qt::LeftButton);
                              } else {
                                QTest::keyClick(about, Qt::Key(key));
                              }
                              // This records whether the click or key alone hid the box. The
                              // reject that follows exists only so that a box which stayed open
                              // cannot hang the test.
                              closed_itself = !about->isVisible();
                              if (!closed_itself) about->reject();
                            });
  QCOMPARE(box, kAboutClass);
  QVERIFY(closed_itself);
  QVERIFY(dialog_->isVisible());
  // Opening and closing the box must leave the status line text as it was.
  QCOMPARE(dialog_->Label(control::kStatusText)->text(), status_before);
}

// The desktop's window manager owns the system menu here, so the entry is on
// the window's context menu, with the same text and command.
void AboutTest::ContextMenuEntry() {
  std::unique_ptr<QMenu> menu(dialog_->CreateSystemMenu(dialog_));
  QList<QAction*> entries;
  for (QAction* action : menu->actions()) {
    // Separators are skipped, so exactly one real entry is expected.
    if (!action->isSeparator()) entries << action;
  }
  QCOMPARE(entries.size(), 1);
  QCOMPARE(entries[0]->text(), QStringLiteral("關於 Update(&A)..."));
  QCOMPARE(entries[0]->data().toUInt(), 0x0010u);

  // The box opens once the menu has closed, from the event loop.
  bool opened = false;
  const QString box = WhileModal(
      [&] {
        entries[0]->trigger();
        // QTRY_VERIFY spins the event loop until the box has been seen. The box opens only later,
        // from the event loop, so without this wait `open` would return before the box exists and
        // WhileModal would return an empty string.
        QTRY_VERIFY(opened);
      },
      [&](QWidget* modal) {
        opened = true;
        qobject_cast<QDialog*>(modal)->reject();
      });
  QCOMPARE(box, kAboutClass);
}

}  // namespace tolvarin::ui::testing

// QTEST_MAIN builds main, which runs every private slot in turn, with init before each one and
// cleanup after.
QTEST_MAIN(tolvarin::ui::testing::AboutTest)
#include "about_test.moc"
