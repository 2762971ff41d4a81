// The window's command handlers against a scripted device: what each shows
// on the labels and the status line, which message boxes it shows (captured
// rather than shown), and the guard around the device operations: input made
// while one runs is dropped, no second one starts, the window does not close.
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "images/staged_image.h"
#include "images/voice_file.h"
#include "link/clock.h"
#include "link/port_backend.h"
#include "link/serial_link.h"
#include "protocol/frames.h"
#include "protocol/messages.h"
#include "protocol/staging.h"
#include "protocol/window_access.h"
#include "support/fake_port.h"
#include "tests/ui/widget_test_support.h"
#include "ui/hover_button.h"
#include "ui/qt_window_system.h"
#include "ui/update_dialog.h"

namespace tolvarin::ui::testing {
namespace {

using ByteVector = std::vector<std::uint8_t>;
using tolvarin::testing::Bytes;

constexpr int kDevicePort = 3;

std::string Path(int number) { return "/fake/com" + std::to_string(number); }

// A 72-byte device-information record: firmware 1.2, hardware 10.0.
ByteVector Record(std::uint32_t serial) {
  ByteVector record(72, 0x33);
  record[0] = 0x01;
  record[1] = 0x0A;
  record[2] = 0x50;
  record[3] = 0x02;
  for (int i = 0; i < 4; ++i) record[4 + i] = static_cast<std::uint8_t>(serial >> (8 * i));
  const std::string text = "DEMO";
  for (std::size_t i = 0; i < 32; ++i) record[8 + i] = i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0;
  return record;
}

ByteVector DatabaseVersion() {
  ByteVector version(16, 0);
  const std::string text = "DB 2026.11";
  std::copy(text.begin(), text.end(), version.begin());
  return version;
}

void WriteFile(const char* name, const ByteVector& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// What the device does after the image has arrived.
enum class Device { kConfirms, kChecksumError, kNoHandshake, kAbsent, kNoVerdict };

// Counts the events it is sent.
class EventCounter final : public QObject {
 public:
  int count = 0;
  bool event(QEvent* event) override {
    if (event->type() != QEvent::User) return QObject::event(event);
    ++count;
    return true;
  }
};

void PostClick(QWidget* widget) {
  const QPointF at = QRectF(widget->rect()).center();
  const QPointF global = widget->mapToGlobal(at);
  QCoreApplication::postEvent(
      widget, new QMouseEvent(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
  QCoreApplication::postEvent(
      widget, new QMouseEvent(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
}

void PostKey(QWidget* widget, Qt::Key key) {
  QCoreApplication::postEvent(widget, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier));
  QCoreApplication::postEvent(widget, new QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier));
}

}  // namespace
}  // namespace tolvarin::ui::testing

Q_DECLARE_METATYPE(tolvarin::ui::testing::Device)

namespace tolvarin::ui::testing {

class HandlersTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void ScanFindsAndIdentifiesTheDevice();
  void DatabaseUpdate_data();
  void DatabaseUpdate();
  void DatabaseFileMissing();
  void DatabaseKeyedForTheDeviceNeedsAReadoutInStep();
  void VoiceUpdate();
  void VoiceFileMissing();
  void VoiceTest();

  void PostedClicksAreRealClicks();
  void InputDuringAnOperationIsDropped();
  void NoSecondOperationFromInsideABox();
  void ClosingRefusedWhileRunning();
  void WindowKeepsProcessingEventsDuringAnOperation();
  void RealBoxesTakeInputDuringAnOperation_data();
  void RealBoxesTakeInputDuringAnOperation();

 private:
  struct Shown {
    QWidget* owner;
    QString text;
    QString caption;
    QString status_then;  // the status line while the box was up
  };
  struct Change {
    int id;
    QString text;
  };

  // A device on kDevicePort that greets, enters update mode and, when
  // `readout`, answers a whole readout.
  void ScriptConnect() {
    port_.QueueRead(Path(kDevicePort), kIdentBanner);
    port_.QueueRead(Path(kDevicePort), Bytes(kHandshakeReply));
  }
  void ScriptReadout() {
    port_.QueueRead(Path(kDevicePort), Record(123456));
    port_.QueueRead(Path(kDevicePort), DatabaseVersion());
    port_.QueueRead(Path(kDevicePort), Bytes(kDoneReply));
  }
  // The device on kDevicePort, found by a scan.
  void ScriptScan() {
    port_.AddPort(Path(kDevicePort));
    port_.QueueRead(Path(kDevicePort), kIdentBanner);  // the probe
    ScriptConnect();
    ScriptReadout();
  }
  void ScriptUpload(Device device);

  QString Text(int id) const { return dialog_->Label(id)->text(); }
  QStringList History(int id) const {
    QStringList texts;
    for (const Change& change : changes_) {
      if (change.id == id) texts << change.text;
    }
    return texts;
  }
  int Opens() { return port_.Port(Path(kDevicePort)).open_count; }

  QTemporaryDir directory_;
  QString original_directory_;
  tolvarin::testing::FakeClock clock_;
  tolvarin::testing::FakePort port_{clock_};
  QtWindowSystem windows_;
  UpdateDialog* dialog_ = nullptr;
  std::vector<Shown> shown_;
  std::vector<Change> changes_;
  std::function<void()> inside_box_;              // run while a captured box is up
  std::function<void(int id)> on_change_;         // run after each change of a control's text
};

void HandlersTest::init() {
  MoveMouseAway();
  original_directory_ = QDir::currentPath();
  QVERIFY(directory_.isValid());
  QDir::setCurrent(directory_.path());
  QFile::remove(QStringLiteral("CameraDB.sr"));
  QFile::remove(QStringLiteral("Wave.bin"));

  ::setenv("TOLVARIN_PORT_DIR", "/fake", 1);
  ResetSerialLinkForTesting();
  ResetFramesForTesting();
  ResetStagedImageForTesting();
  ResetStagingForTesting();
  ResetVoiceFileForTesting();
  port_.Reset();
  clock_ = tolvarin::testing::FakeClock();
  SetClockForTesting(&clock_);
  SetPortBackendForTesting(&port_);

  shown_.clear();
  changes_.clear();
  inside_box_ = nullptr;
  on_change_ = nullptr;
  windows_.SetPresenter([this](QWidget* owner, const QString& text, const QString& caption) {
    shown_.push_back({owner, text, caption, dialog_->Label(control::kStatusText)->text()});
    if (inside_box_) inside_box_();
  });
  SetWindowSystem(&windows_);

  dialog_ = new UpdateDialog;
  connect(dialog_, &UpdateDialog::ControlTextChanged, this, [this](int id, const QString& text) {
    changes_.push_back({id, text});
    if (on_change_) on_change_(id);
  });
  dialog_->show();
  dialog_->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(dialog_));
}

void HandlersTest::cleanup() {
  delete dialog_;
  dialog_ = nullptr;
  SetWindowSystem(nullptr);
  SetPortBackendForTesting(nullptr);
  SetClockForTesting(nullptr);
  ::unsetenv("TOLVARIN_PORT_DIR");
  QDir::setCurrent(original_directory_);
}

void HandlersTest::ScriptUpload(Device device) {
  const std::string path = Path(kDevicePort);
  switch (device) {
    case Device::kAbsent:
      return;
    case Device::kNoHandshake:
      port_.AddPort(path);
      port_.QueueRead(path, kIdentBanner);
      port_.QueueSilence(path, 6);
      return;
    case Device::kConfirms:
    case Device::kChecksumError:
    case Device::kNoVerdict:
      port_.AddPort(path);
      ScriptConnect();
      break;
  }
  if (device == Device::kNoVerdict) return;  // silent from here on
  port_.QueueRead(path, Bytes(device == Device::kConfirms ? kChecksumOkReply : kChecksumErrorReply));
  port_.QueueRead(path, Bytes(kDoneReply));
  ScriptReadout();
}

void HandlersTest::ScanFindsAndIdentifiesTheDevice() {
  ScriptScan();
  QTest::mouseClick(dialog_->Control(control::kPortButton), Qt::LeftButton);

  QCOMPARE(shown_.size(), std::size_t{1});
  QCOMPARE(shown_[0].text, QStringLiteral("Auto scan to COM 3"));
  QCOMPARE(shown_[0].caption, QStringLiteral("API-return"));
  QCOMPARE(shown_[0].owner, dialog_);
  QCOMPARE(dialog_->PortList()->currentIndex(), kDevicePort - 1);
  QCOMPARE(Text(control::kFirmwareLabel), QStringLiteral("Firmware版本：1.2"));
  QCOMPARE(Text(control::kHardwareLabel), QStringLiteral("Hardware Version : 10.0"));
  QCOMPARE(Text(control::kSerialLabel), QStringLiteral("Serial Number : 123456"));
  QCOMPARE(Text(control::kDatabaseLabel), QStringLiteral("Database版本 ： DB 2026.11"));
  QCOMPARE(Text(control::kStatusText), QStringLiteral("COM opened ...."));
  for (const int id : {control::kDatabaseButton, control::kVoiceDataButton, control::kVoiceTestButton}) {
    QVERIFY(dialog_->Control(id)->isEnabled());
  }
  QVERIFY(!dialog_->Control(control::kPortList)->isEnabled());
  QVERIFY(!dialog_->Control(control::kVoiceTestButton)->isVisible());
  QVERIFY(!port_.IsOpen());
}

void HandlersTest::DatabaseUpdate_data() {
  QTest::addColumn<Device>("device");
  QTest::addColumn<QString>("status");
  QTest::addColumn<QString>("message");  // empty: none
  QTest::addColumn<QString>("firmware");

  QTest::newRow("confirmed") << Device::kConfirms << QStringLiteral("Camera DataBase file update successful")
                             << QString() << QStringLiteral("Firmware版本：1.2");
  QTest::newRow("checksum error") << Device::kChecksumError
                                  << QStringLiteral("Camera DataBase file update failed (checksum error)")
                                  << QStringLiteral("Checksum error,please update again ... ")
                                  << QStringLiteral("Firmware版本：1.2");
  QTest::newRow("no handshake") << Device::kNoHandshake
                                << QStringLiteral("Camera DataBase file update failed (device not in update mode)")
                                << QStringLiteral("Device can not into update mode,please try again.") << QString();
  QTest::newRow("port gone") << Device::kAbsent
                             << QStringLiteral("Camera DataBase file update failed (COM port not found)") << QString()
                             << QString();
  QTest::newRow("no verdict") << Device::kNoVerdict
                              << QStringLiteral("Camera DataBase file update failed (no answer from device)")
                              << QString() << QString();
}

// The labels are cleared first, the size shown, and the status line ends with
// the success text only when the device confirmed the update; a failure's
// message box comes before the failure text.
void HandlersTest::DatabaseUpdate() {
  QFETCH(Device, device);
  QFETCH(QString, status);
  QFETCH(QString, message);
  QFETCH(QString, firmware);

  WriteFile("CameraDB.sr", ByteVector(100, 0x5A));
  ScriptUpload(device);
  dialog_->SetPortListSelection(kDevicePort - 1);
  for (const int id : {control::kSerialLabel, control::kDatabaseLabel, control::kFirmwareLabel,
                       control::kHardwareLabel}) {
    dialog_->SetControlText(id, "old");
  }
  changes_.clear();

  dialog_->OnOK();

  QCOMPARE(changes_.size() >= 5, true);
  const std::vector<std::pair<int, QString>> first{
      {1024, {}}, {1026, {}}, {1027, {}}, {1025, {}}, {1008, QStringLiteral("100")}};
  for (std::size_t i = 0; i < first.size(); ++i) {
    QCOMPARE(changes_[i].id, first[i].first);
    QCOMPARE(changes_[i].text, first[i].second);
  }
  QCOMPARE(Text(control::kSizeLabel), QStringLiteral("100"));
  QCOMPARE(Text(control::kStatusText), status);
  QCOMPARE(Text(control::kFirmwareLabel), firmware);
  if (message.isEmpty()) {
    QCOMPARE(shown_.size(), std::size_t{0});
  } else {
    QCOMPARE(shown_.size(), std::size_t{1});
    QCOMPARE(shown_[0].text, message);
    QCOMPARE(shown_[0].owner, nullptr);
    QCOMPARE(shown_[0].caption, QCoreApplication::applicationName());
    QVERIFY(shown_[0].status_then != status);
  }
  if (device != Device::kAbsent) QVERIFY(!port_.IsOpen());
}

void HandlersTest::DatabaseFileMissing() {
  port_.AddPort(Path(kDevicePort));
  dialog_->SetPortListSelection(kDevicePort - 1);
  dialog_->SetControlText(control::kSizeLabel, "4096");
  dialog_->SetControlText(control::kStatusText, "Camera DataBase file update successful");
  dialog_->SetControlText(control::kFirmwareLabel, "Firmware版本：1.2");

  dialog_->OnOK();

  QCOMPARE(shown_.size(), std::size_t{1});
  QCOMPARE(shown_[0].text, QStringLiteral("Can not found CameraDB.sr file,please check it ... "));
  QCOMPARE(shown_[0].owner, nullptr);
  for (const int id : {control::kSerialLabel, control::kDatabaseLabel, control::kFirmwareLabel,
                       control::kHardwareLabel}) {
    QCOMPARE(Text(id), QString());
  }
  QCOMPARE(Text(control::kSizeLabel), QStringLiteral("4096"));
  QCOMPARE(Text(control::kStatusText), QStringLiteral("Camera DataBase file update successful"));
  QCOMPARE(Opens(), 0);
}

// A database keyed with the device's serial number, and no readout in step
// behind it (here: none at all): refused with its message before the port is
// opened, and the status line says the update failed and why.
void HandlersTest::DatabaseKeyedForTheDeviceNeedsAReadoutInStep() {
  ByteVector file(100, 0x5A);
  file[14] = 0x00;
  WriteFile("CameraDB.sr", file);
  port_.AddPort(Path(kDevicePort));
  dialog_->SetPortListSelection(kDevicePort - 1);

  dialog_->OnOK();

  QCOMPARE(shown_.size(), std::size_t{1});
  QCOMPARE(shown_[0].text, QString::fromUtf8(tolvarin::text::kDeviceNotIdentified.data(),
                                             static_cast<int>(tolvarin::text::kDeviceNotIdentified.size())));
  QCOMPARE(shown_[0].owner, nullptr);
  QCOMPARE(Text(control::kStatusText),
           QStringLiteral("Camera DataBase file update failed (device information not read in full)"));
  QCOMPARE(Opens(), 0);
}

// A voice file of no clips stages nothing and is sent as an empty image; the
// labels are not cleared first.
void HandlersTest::VoiceUpdate() {
  WriteFile("Wave.bin", ByteVector{kBuiltinPhraseVoiceType, 0x00});
  ScriptUpload(Device::kConfirms);
  dialog_->SetPortListSelection(kDevicePort - 1);
  dialog_->SetControlText(control::kFirmwareLabel, "Firmware版本：0.1");
  changes_.clear();

  dialog_->OnVoiceUpdate();

  QVERIFY(!History(control::kFirmwareLabel).contains(QString()));
  QCOMPARE(Text(control::kFirmwareLabel), QStringLiteral("Firmware版本：1.2"));
  QCOMPARE(Text(control::kSizeLabel), QStringLiteral("0"));
  QCOMPARE(Text(control::kStatusText), QStringLiteral("Wave files update successful"));
  QCOMPARE(shown_.size(), std::size_t{0});
  const auto upload = BuildUploadCommand(ImageKind::kVoiceData, 0, 0);
  const ByteVector& written = port_.Port(Path(kDevicePort)).written;
  QVERIFY(std::search(written.begin(), written.end(), upload.begin(), upload.end()) != written.end());
}

void HandlersTest::VoiceFileMissing() {
  port_.AddPort(Path(kDevicePort));
  dialog_->SetPortListSelection(kDevicePort - 1);
  dialog_->SetControlText(control::kSizeLabel, "4096");
  dialog_->SetControlText(control::kFirmwareLabel, "Firmware版本：1.2");
  const QString status = Text(control::kStatusText);

  dialog_->OnVoiceUpdate();

  QCOMPARE(shown_.size(), std::size_t{1});
  QCOMPARE(shown_[0].text, QStringLiteral("Can not found Wave.bin file,please check it ..."));
  QCOMPARE(shown_[0].owner, dialog_);
  QCOMPARE(Text(control::kFirmwareLabel), QStringLiteral("Firmware版本：1.2"));
  QCOMPARE(Text(control::kSizeLabel), QStringLiteral("4096"));
  QCOMPARE(Text(control::kStatusText), status);
  QCOMPARE(Opens(), 0);
}

void HandlersTest::VoiceTest() {
  port_.AddPort(Path(kDevicePort));
  ScriptConnect();
  port_.QueueRead(Path(kDevicePort), Bytes(kDoneReply));
  dialog_->SetPortListSelection(kDevicePort - 1);

  // The button is hidden; its command still reaches the window.
  dialog_->EnableControl(control::kVoiceTestButton, true);
  dialog_->Button(control::kVoiceTestButton)->click();

  QCOMPARE(History(control::kStatusText),
           (QStringList{QStringLiteral("COM opened ...."), QStringLiteral(" Test wave ....."),
                        QStringLiteral(" Test wave over.....")}));
  QVERIFY(!port_.IsOpen());
}

// The clicks the next tests post are real clicks: without an operation
// running, one starts a scan.
void HandlersTest::PostedClicksAreRealClicks() {
  PostClick(dialog_->Control(control::kPortButton));
  QCoreApplication::processEvents();
  QCOMPARE(shown_.size(), std::size_t{1});
  QCOMPARE(shown_[0].text, QStringLiteral("Don't found device,please connect device via USB"));
}

// Clicks and keys made while an operation runs are dropped, not replayed once
// it has ended: no second scan, no closed window.
void HandlersTest::InputDuringAnOperationIsDropped() {
  ScriptScan();
  int posts = 0;
  auto post_input = [&] {
    ++posts;
    PostClick(dialog_->Control(control::kPortButton));
    PostClick(dialog_->Control(control::kExitButton));
    PostKey(dialog_, Qt::Key_Escape);
    PostKey(QApplication::focusWidget(), Qt::Key_Space);
  };
  // Early on, and at the very end (the scan's box is its last step), where
  // only the operation's own last look at the queue can catch the input.
  on_change_ = [&](int) {
    if (posts == 0) post_input();
  };
  inside_box_ = post_input;

  dialog_->OnScanPorts();
  QCoreApplication::processEvents();

  QCOMPARE(posts, 2);
  QVERIFY(dialog_->isVisible());
  QCOMPARE(shown_.size(), std::size_t{1});
  QCOMPARE(Opens(), 2);  // the probe and the identification: one scan
  QVERIFY(dialog_->Operations().DroppedInput() >= 2 * 8);
  // And the window takes input again afterwards.
  QTest::keyClick(dialog_, Qt::Key_Escape);
  QVERIFY(!dialog_->isVisible());
}

// Inside a box the operation shows, the main window may still be reached
// (an ownerless box leaves it enabled): no handler starts a second operation.
void HandlersTest::NoSecondOperationFromInsideABox() {
  ScriptScan();
  inside_box_ = [this] {
    dialog_->OnOK();
    dialog_->OnVoiceUpdate();
    dialog_->OnScanPorts();
    dialog_->OnVoiceTest();
    dialog_->Button(control::kPortButton)->click();
    dialog_->accept();
  };

  dialog_->OnScanPorts();

  QCOMPARE(shown_.size(), std::size_t{1});  // no "Can not found CameraDB.sr", no second scan's box
  QCOMPARE(Opens(), 2);
  QVERIFY(dialog_->isVisible());
}

// Closing the window while an operation runs is refused; afterwards it closes.
void HandlersTest::ClosingRefusedWhileRunning() {
  ScriptScan();
  bool close_returned = true;
  inside_box_ = [&] {
    close_returned = dialog_->close();
    dialog_->reject();
    QTest::keyClick(dialog_, Qt::Key_Escape);
  };

  dialog_->OnScanPorts();

  QVERIFY(!close_returned);
  QVERIFY(dialog_->isVisible());
  QVERIFY(dialog_->close());
  QVERIFY(!dialog_->isVisible());
}

// Events reach their receivers while the operation runs, not only after it:
// the window repaints as the status line and the labels change.
void HandlersTest::WindowKeepsProcessingEventsDuringAnOperation() {
  ScriptScan();
  EventCounter counter;
  on_change_ = [&](int) {
    if (counter.count == 0) QCoreApplication::postEvent(&counter, new QEvent(QEvent::User));
  };
  int delivered_before_the_end = -1;
  inside_box_ = [&] { delivered_before_the_end = counter.count; };

  dialog_->OnScanPorts();

  QCOMPARE(delivered_before_the_end, 1);
}

void HandlersTest::RealBoxesTakeInputDuringAnOperation_data() {
  QTest::addColumn<bool>("owned");
  QTest::addColumn<QString>("text");
  QTest::newRow("the scan's box, owned by the window") << true << QStringLiteral("Auto scan to COM 3");
  QTest::newRow("the checksum box, with no owner") << false << QStringLiteral("Checksum error,please update again ... ");
}

// The boxes really shown during an operation get their clicks through the
// input filter, while the main window's buttons do not.
void HandlersTest::RealBoxesTakeInputDuringAnOperation() {
  QFETCH(bool, owned);
  QFETCH(QString, text);
  windows_.SetPresenter(&ShowMessageBoxModally);

  QString seen_text;
  bool window_blocked = false;
  bool forced = false;
  QTimer poll;
  poll.setInterval(10);
  connect(&poll, &QTimer::timeout, this, [&] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(widget);
      if (box == nullptr || !box->isVisible() || !seen_text.isEmpty()) continue;
      seen_text = box->text();
      window_blocked = QApplication::activeModalWidget() == box;
      PostClick(dialog_->Control(control::kPortButton));
      QCoreApplication::processEvents();
      QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
      break;
    }
  });
  QTimer give_up;  // a box that never takes its click must not hang the test
  give_up.setSingleShot(true);
  connect(&give_up, &QTimer::timeout, this, [&] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (auto* box = qobject_cast<QMessageBox*>(widget); box != nullptr && box->isVisible()) {
        forced = true;
        box->done(0);
      }
    }
  });
  give_up.start(5000);
  poll.start();
  if (owned) {
    ScriptScan();
    dialog_->OnScanPorts();
  } else {
    WriteFile("CameraDB.sr", ByteVector(100, 0x5A));
    ScriptUpload(Device::kChecksumError);
    dialog_->SetPortListSelection(kDevicePort - 1);
    dialog_->OnOK();
  }
  poll.stop();

  QVERIFY2(!forced, "the box did not take its OK click");
  QCOMPARE(seen_text, text);
  // A box owned by the window blocks it; one with no owner leaves it alone.
  QCOMPARE(window_blocked, owned);
  QVERIFY(dialog_->isVisible());
  QVERIFY(dialog_->Operations().DroppedInput() >= 2);
}

}  // namespace tolvarin::ui::testing

QTEST_MAIN(tolvarin::ui::testing::HandlersTest)
#include "handlers_test.moc"
