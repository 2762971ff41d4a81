// The window started exactly as the program starts it (the application
// object's start-up and its real event loop), with its message boxes closed
// by input delivered through the window system, as a user's keys and clicks
// arrive. A box that a modal main window blocked would never see that input.
#include <QAbstractButton>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <functional>

#include "app/update_app.h"
#include "images/camera_database.h"
#include "protocol/messages.h"
#include "ui/window_events.h"
#include "ui/qt_window_system.h"
#include "ui/update_dialog.h"
#include "tests/ui/widget_test_support.h"

namespace tolvarin::ui::testing {
namespace {

QString FromUtf8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

UpdateDialog* MainWindow() { return qobject_cast<UpdateDialog*>(QtWindowSystem::FindMainWidget(kWindowTitle)); }

QMessageBox* ShownBox() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* box = qobject_cast<QMessageBox*>(widget); box != nullptr && box->isVisible()) return box;
  }
  return nullptr;
}

QFileDialog* ShownChooser() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* chooser = qobject_cast<QFileDialog*>(widget); chooser != nullptr && chooser->isVisible()) return chooser;
  }
  return nullptr;
}

// Input is delivered from the event loop, not from inside the driver's timer:
// what it starts (a device operation, a box) runs a loop of its own, and a
// timer does not fire again while its own handler is still running.
void Later(const std::function<void()>& input) { QTimer::singleShot(0, qApp, input); }

// A click on `widget` delivered to the window that holds it, through the
// window system.
void ClickThroughWindowSystem(QWidget* widget) {
  QPointer<QWidget> target(widget);
  Later([target] {
    if (target == nullptr) return;
    QTest::mouseClick(target->window()->windowHandle(), Qt::LeftButton, {},
                      target->mapTo(target->window(), target->rect().center()));
  });
}

void KeyThroughWindowSystem(QWidget* window, Qt::Key key) {
  QPointer<QWidget> target(window);
  Later([target, key] {
    if (target != nullptr) QTest::keyClick(target->windowHandle(), key);
  });
}

}  // namespace

class AppStartTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void cleanupTestCase();
  void BoxesCloseAsAUserClosesThem_data();
  void BoxesCloseAsAUserClosesThem();

 private:
  WorkFolder directory_;
};

void AppStartTest::initTestCase() {
  // No CameraDB.sr here, and no port at all: the scan finds nothing.
  QVERIFY(directory_.Enter());
  QVERIFY(QDir(directory_.path()).mkdir(QStringLiteral("ports")));
  qputenv("TOLVARIN_PORT_DIR", directory_.filePath(QStringLiteral("ports")).toLocal8Bit());
}

void AppStartTest::cleanupTestCase() { directory_.Leave(); }

void AppStartTest::BoxesCloseAsAUserClosesThem_data() {
  QTest::addColumn<QString>("box");    // which box the window shows
  QTest::addColumn<QString>("close");  // how the user closes it
  for (const char* close : {"Return", "click on OK", "Esc"}) {
    QTest::addRow("owned: the scan's, %s", close) << QStringLiteral("owned") << QString::fromLatin1(close);
    QTest::addRow("ownerless: a failed load's, %s", close) << QStringLiteral("ownerless") << QString::fromLatin1(close);
  }
}

void AppStartTest::BoxesCloseAsAUserClosesThem() {
  QFETCH(QString, box);
  QFETCH(QString, close);
  const bool owned = box == QLatin1String("owned");
  const QString expected_text = FromUtf8(owned ? text::kDeviceNotFound : text::kCameraDatabaseNotFound);

  enum class Stage { kStarting, kBoxOpen, kBoxClosed, kClosing } stage = Stage::kStarting;
  QString seen_text;
  bool main_blocked = false;
  bool box_closed = false;
  bool chooser_offered = false;

  QTimer driver;
  driver.setInterval(20);
  connect(&driver, &QTimer::timeout, [&] {
    UpdateDialog* window = MainWindow();
    if (window == nullptr || !window->windowHandle() || !window->windowHandle()->isExposed()) return;
    switch (stage) {
      case Stage::kStarting:
        // The port button scans (and finds nothing); the database button,
        // enabled here as a scan that found a device would, loads a file that
        // is not there.
        stage = Stage::kBoxOpen;
        if (!owned) window->EnableControl(control::kDatabaseButton, true);
        ClickThroughWindowSystem(window->Control(owned ? control::kPortButton : control::kDatabaseButton));
        return;
      case Stage::kBoxOpen: {
        QMessageBox* shown = ShownBox();
        if (shown == nullptr) return;
        seen_text = shown->text();
        main_blocked = QApplication::activeModalWidget() == shown;
        if (close == QLatin1String("Return")) {
          KeyThroughWindowSystem(shown, Qt::Key_Return);
        } else if (close == QLatin1String("Esc")) {
          KeyThroughWindowSystem(shown, Qt::Key_Escape);
        } else {
          ClickThroughWindowSystem(shown->button(QMessageBox::Ok));
        }
        stage = Stage::kBoxClosed;
        return;
      }
      case Stage::kBoxClosed:
        if (ShownBox() != nullptr || window->OperationRunning()) return;
        // After a file that is not there, the window offers to choose it:
        // the user declines.
        if (QFileDialog* chooser = ShownChooser()) {
          chooser_offered = true;
          KeyThroughWindowSystem(chooser, Qt::Key_Escape);
          return;
        }
        box_closed = true;
        stage = Stage::kClosing;
        KeyThroughWindowSystem(window, Qt::Key_Escape);
        return;
      case Stage::kClosing:
        return;
    }
  });
  // Whatever goes wrong, the test ends: every box and then the window are
  // closed from here, and the stage reached tells what did not happen.
  QTimer watchdog;
  watchdog.setSingleShot(true);
  connect(&watchdog, &QTimer::timeout, [] {
    while (QMessageBox* shown = ShownBox()) shown->done(0);
    while (QFileDialog* chooser = ShownChooser()) chooser->reject();
    if (UpdateDialog* window = MainWindow()) window->done(0);
  });
  driver.start();
  watchdog.start(15000);

  auto* app = static_cast<UpdateApp*>(qApp);
  QCOMPARE(app->Run(), 0);

  QCOMPARE(seen_text, expected_text);
  QVERIFY2(box_closed, "the box did not close");
  QVERIFY2(watchdog.isActive(), "the window did not close on Esc after the box");
  // A box owned by the window blocks it; an ownerless one leaves it enabled.
  QCOMPARE(main_blocked, owned);
  QCOMPARE(chooser_offered, !owned);
}

}  // namespace tolvarin::ui::testing

// The application object is the program's own, not Qt Test's.
int main(int argc, char** argv) {
  // The test's own arguments are not the program's.
  int app_argc = 1;
  tolvarin::UpdateApp app(app_argc, argv);
  tolvarin::ui::testing::AppStartTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "app_start_test.moc"
