// What the window presents to assistive technology, read back through
// QAccessible: the banner's name, the labels with their texts, the status
// line as a status bar named by its text, and Shift+F10 opening the
// context menu (with the about entry) as the Menu key does.
#include <QAccessible>
#include <QLabel>
#include <QMenu>
#include <QTimer>
#include <QtTest>

#include "ui/window_events.h"
#include "tests/ui/widget_test_support.h"
#include "ui/update_dialog.h"

namespace tolvarin::ui::testing {
namespace {

QAccessibleInterface* Accessible(QWidget* widget) { return QAccessible::queryAccessibleInterface(widget); }

}  // namespace

class AccessibilityTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();
  void BannerAndLabels();
  void StatusLineIsAStatusBar();
  void ShiftF10OpensTheContextMenu();

 private:
  UpdateDialog* dialog_ = nullptr;
};

void AccessibilityTest::init() {
  dialog_ = new UpdateDialog;
  QVERIFY(ShowActive(dialog_));
}

void AccessibilityTest::cleanup() {
  delete dialog_;
  dialog_ = nullptr;
}

void AccessibilityTest::BannerAndLabels() {
  QCOMPARE(Accessible(dialog_->Control(control::kBanner))->text(QAccessible::Name),
           QString::fromUtf8(kWindowTitle.data()));
  for (const int id : {control::kDatabaseLabel, control::kFirmwareLabel, control::kStatusText}) {
    QLabel* label = dialog_->Label(id);
    QCOMPARE(Accessible(label)->text(QAccessible::Name), label->text());
  }
  dialog_->SetControlText(control::kFirmwareLabel, "Firmware版本：1.2");
  QCOMPARE(Accessible(dialog_->Label(control::kFirmwareLabel))->text(QAccessible::Name),
           QStringLiteral("Firmware版本：1.2"));
}

void AccessibilityTest::StatusLineIsAStatusBar() {
  QLabel* status = dialog_->Label(control::kStatusText);
  QCOMPARE(Accessible(status)->role(), QAccessible::StatusBar);
  // The change itself is announced to the platform's accessibility bridge,
  // which the offscreen platform does not have: what a reader then reads is
  // the status bar's new name.
  dialog_->SetControlText(control::kStatusText, "COM opened ....");
  QCOMPARE(Accessible(status)->text(QAccessible::Name), QStringLiteral("COM opened ...."));
}

void AccessibilityTest::ShiftF10OpensTheContextMenu() {
  QStringList entries;
  QTimer::singleShot(0, this, [&entries] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (menu == nullptr) return;
    for (QAction* action : menu->actions()) {
      if (!action->isSeparator()) entries << action->text();
    }
    menu->close();
  });
  QTest::keyClick(dialog_, Qt::Key_F10, Qt::ShiftModifier);
  QCOMPARE(entries, QStringList{QStringLiteral("關於 Update(&A)...")});
}

}  // namespace tolvarin::ui::testing

QTEST_MAIN(tolvarin::ui::testing::AccessibilityTest)
#include "accessibility_test.moc"
