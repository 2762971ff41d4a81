// The window's command handlers against a scripted device: what each shows
// on the labels and the status line, which message boxes it shows (captured
// rather than shown), and the guard around the device operations: input made
// while one runs is dropped, no second one starts, the window does not close.
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "images/staged_image.h"
#include "images/voice_file.h"
#include "link/clock.h"
#include "link/port_backend.h"
#include "link/serial_link.h"
#include "protocol/frames.h"
#include "protocol/link_log.h"
#include "protocol/outcome_text.h"
#include "protocol/messages.h"
#include "protocol/device_session.h"
#include "protocol/upload.h"
#include "ui/window_events.h"
#include "support/device_script.h"
#include "support/fake_port.h"
#include "tests/ui/widget_test_support.h"
#include "ui/hover_button.h"
#include "ui/qt_window_system.h"
#include "ui/status_line.h"
#include "ui/stop_signals.h"
#include "ui/update_dialog.h"

namespace tolvarin::ui::testing {
namespace {

using tolvarin::testing::ByteVector;
using tolvarin::testing::Bytes;

constexpr int kDevicePort = 3;

std::string Path(int number) { return "/fake/com" + std::to_string(number); }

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
  void EachWindowShowsItsOwnSession();
  void DatabaseUpdate_data();
  void DatabaseUpdate();
  void DatabaseFileMissing();
  void DatabaseKeyedForTheDeviceNeedsAReadoutInStep();
  void VoiceUpdate();
  void VoiceFileMissing();
  void MalformedFilesAreRefusedBeforeThePort_data();
  void MalformedFilesAreRefusedBeforeThePort();
  void VoiceTest();
  void FilesFromTheWorkFolder();
  void StatusLineFillsAsTheWireCarries();
  void ChooserAfterAMissingFile();

  void PostedClicksAreRealClicks();
  void InputDuringAnOperationIsDropped();
  void NoSecondOperationFromInsideABox();
  void ClosingRefusedWhileRunning();
  void WindowKeepsProcessingEventsDuringAnOperation();
  void WindowHandlesEventsThroughAScanOfSilentPorts();
  void ScanSaysWhichPortsRefused_data();
  void ScanSaysWhichPortsRefused();
  void RealBoxesTakeInputDuringAnOperation_data();
  void RealBoxesTakeInputDuringAnOperation();
  void OperationThatThrowsIsReported_data();
  void OperationThatThrowsIsReported();
  void StopSignalWhileIdleClosesTheWindow();
  void StopSignalDuringAnUploadStopsItBeforeClosing_data();
  void StopSignalDuringAnUploadStopsItBeforeClosing();
  void StopSignalAndProtocolLogFollowANewSession();
  void StopSignalOffersNoChooserAndClosesAfterTheHandler();
  void StopSignalDismissesTheBoxesOfTheOperation_data();
  void StopSignalDismissesTheBoxesOfTheOperation();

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
  void ScriptConnect() { tolvarin::testing::ScriptConnect(port_, Path(kDevicePort)); }
  void ScriptReadout() { tolvarin::testing::ScriptReadout(port_, Path(kDevicePort), {.text = "DEMO"}); }
  // The device on kDevicePort, found by a scan.
  void ScriptScan() {
    port_.AddPort(Path(kDevicePort));
    port_.QueueRead(Path(kDevicePort), kIdentBanner);  // the probe
    ScriptConnect();
    ScriptReadout();
  }
  void ScriptUpload(Device device);
  bool RunOperationWithABox(bool owned, QTimer& poll);

  QString Text(int id) const { return dialog_->Label(id)->text(); }
  QStringList History(int id) const {
    QStringList texts;
    for (const Change& change : changes_) {
      if (change.id == id) texts << change.text;
    }
    return texts;
  }
  int Opens() { return port_.Port(Path(kDevicePort)).open_count; }
  // A window whose session runs on the scripted port and clock, its boxes captured.
  UpdateDialog* NewDialog() {
    auto* dialog = new UpdateDialog;
    dialog->UseDeviceLink(&port_, &clock_);
    dialog->SetMessagePresenter([this](QWidget* owner, const QString& text, const QString& caption) {
      shown_.push_back({owner, text, caption, dialog_->Label(control::kStatusText)->text()});
      if (inside_box_) inside_box_();
    });
    return dialog;
  }

  WorkFolder directory_;
  tolvarin::testing::FakeClock clock_;
  tolvarin::testing::FakePort port_{clock_};
  UpdateDialog* dialog_ = nullptr;
  std::vector<Shown> shown_;
  std::vector<Change> changes_;
  std::function<void()> inside_box_;              // run while a captured box is up
  std::function<void(int id)> on_change_;         // run after each change of a control's text
  struct Offer {
    QString caption;
    QString folder;
  };
  std::vector<Offer> offers_;  // the file chooser's openings
  QString chosen_;             // what the user chooses there (empty: nothing)
};

void HandlersTest::init() {
  // The chooser's remembered folder lives in the test's own settings.
  QStandardPaths::setTestModeEnabled(true);
  QSettings(QStringLiteral("tolvarin"), QStringLiteral("tolvarin-update")).clear();
  offers_.clear();
  chosen_.clear();
  QVERIFY(directory_.Enter());
  QFile::remove(QStringLiteral("CameraDB.sr"));
  QFile::remove(QStringLiteral("Wave.bin"));

  ::setenv("TOLVARIN_PORT_DIR", "/fake", 1);
  port_.Reset();
  clock_.Reset();

  shown_.clear();
  changes_.clear();
  inside_box_ = nullptr;
  on_change_ = nullptr;
  dialog_ = NewDialog();
  dialog_->SetFileChooser([this](QWidget*, const QString& caption, const QString& folder, const QString&) {
    offers_.push_back({caption, folder});
    return chosen_;
  });
  connect(dialog_, &UpdateDialog::ControlTextChanged, this, [this](int id, const QString& text) {
    changes_.push_back({id, text});
    if (on_change_) on_change_(id);
  });
  QVERIFY(ShowActive(dialog_));
}

void HandlersTest::cleanup() {
  delete dialog_;
  dialog_ = nullptr;
  ::unsetenv("TOLVARIN_PORT_DIR");
  directory_.Leave();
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

// Two windows with the same title (two copies of the window): what each
// one's session shows, labels and boxes, reaches that window and no other.
void HandlersTest::EachWindowShowsItsOwnSession() {
  UpdateDialog other;
  other.UseDeviceLink(&port_, &clock_);
  std::vector<QWidget*> other_owners;
  other.SetMessagePresenter([&](QWidget* owner, const QString&, const QString&) { other_owners.push_back(owner); });
  other.show();
  QVERIFY(QTest::qWaitForWindowExposed(&other));
  QCOMPARE(other.windowTitle(), dialog_->windowTitle());

  for (UpdateDialog* window : {dialog_, &other}) {
    UpdateDialog* idle = window == dialog_ ? &other : dialog_;
    for (UpdateDialog* each : {dialog_, &other}) each->SetControlText(control::kFirmwareLabel, "");
    port_.Reset();
    ScriptScan();
    window->OnScanPorts();
    QCOMPARE(window->Label(control::kFirmwareLabel)->text(), QStringLiteral("Firmware版本：1.2"));
    QCOMPARE(idle->Label(control::kFirmwareLabel)->text(), QString());
    QCOMPARE(window->PortList()->currentIndex(), kDevicePort - 1);
    QVERIFY(window->Control(control::kDatabaseButton)->isEnabled());
    // Enabled for good by its own first connection, and only by that.
    if (window == dialog_) QVERIFY(!idle->Control(control::kDatabaseButton)->isEnabled());
  }
  QCOMPARE(shown_.size(), std::size_t{1});
  QCOMPARE(shown_[0].owner, dialog_);
  QCOMPARE(other_owners, std::vector<QWidget*>{&other});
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
  // The window says which port it could not open and what to do: the port
  // is the one the scan found, so the device has gone from there.
  QTest::newRow("port gone") << Device::kAbsent
                             << QStringLiteral("Camera DataBase file update failed (COM port not found)")
                             << QStringLiteral("COM 3 (/fake/com3): the device is no longer where the scan found it "
                                               "(unplugged, or plugged in again under another name),please connect it "
                                               "and open the COM port again")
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
  dialog_->SelectPort(kDevicePort - 1);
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
  dialog_->SelectPort(kDevicePort - 1);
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
  // After the message, the file can be chosen; the chooser starts in the
  // user's Downloads folder. Choosing nothing ends it there.
  QCOMPARE(offers_.size(), std::size_t{1});
  QCOMPARE(offers_[0].caption, QStringLiteral("CameraDB.sr"));
  QCOMPARE(offers_[0].folder, QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));
}

// While an image goes out, the status line fills as far as the wire has
// carried it: never ahead of what was handed over, never backwards, full once
// the device reports in after the image, and gone when the update has ended.
void HandlersTest::StatusLineFillsAsTheWireCarries() {
  WriteFile("CameraDB.sr", ByteVector(6400, 0x5A));
  ScriptUpload(Device::kConfirms);
  dialog_->SelectPort(kDevicePort - 1);
  auto* status = static_cast<StatusLine*>(dialog_->Control(control::kStatusText));
  struct Seen {
    QString status;
    std::optional<double> fill;
  };
  std::vector<Seen> seen;
  on_change_ = [&](int id) {
    if (id == control::kStatusText || id == control::kFirmwareLabel) seen.push_back({Text(control::kStatusText), status->Fill()});
  };

  dialog_->OnOK();

  double last = 0;
  bool full_at_readout = false;
  for (const Seen& s : seen) {
    if (!s.fill) continue;
    QVERIFY(*s.fill >= last);
    last = *s.fill;
    if (s.status.endsWith(QLatin1String(" page"))) {
      // "N page" follows page N (from 0).
      const int index = s.status.left(s.status.indexOf(QLatin1Char(' '))).trimmed().toInt();
      QVERIFY2(*s.fill * 6400 <= (index + 1) * 64 + 0.5, qPrintable(s.status));
    }
    full_at_readout = *s.fill == 1.0;
  }
  QVERIFY(full_at_readout);
  QCOMPARE(Text(control::kStatusText), QStringLiteral("Camera DataBase file update successful"));
  QVERIFY(!status->Fill().has_value());
}

// Started on a folder, the window takes its files from there and offers no
// chooser when they are there.
void HandlersTest::FilesFromTheWorkFolder() {
  QVERIFY(QDir(directory_.path()).mkpath(QStringLiteral("elsewhere")));
  const QString folder = directory_.filePath(QStringLiteral("elsewhere"));
  WriteFile(QDir(folder).filePath(QStringLiteral("CameraDB.sr")).toLocal8Bit().constData(), ByteVector(77, 0x5A));
  ScriptUpload(Device::kConfirms);
  dialog_->SelectPort(kDevicePort - 1);
  dialog_->SetWorkFolder(folder);

  dialog_->OnOK();

  QCOMPARE(Text(control::kSizeLabel), QStringLiteral("77"));
  QCOMPARE(Text(control::kStatusText), QStringLiteral("Camera DataBase file update successful"));
  QCOMPARE(offers_.size(), std::size_t{0});
  QCOMPARE(shown_.size(), std::size_t{0});
}

// A file chosen after the message is updated from; its folder becomes the
// work folder, and the chooser starts there the next time.
void HandlersTest::ChooserAfterAMissingFile() {
  QVERIFY(QDir(directory_.path()).mkpath(QStringLiteral("downloads")));
  const QString folder = directory_.filePath(QStringLiteral("downloads"));
  chosen_ = QDir(folder).filePath(QStringLiteral("CameraDB (1).sr"));
  WriteFile(chosen_.toLocal8Bit().constData(), ByteVector(55, 0x5A));
  ScriptUpload(Device::kConfirms);
  dialog_->SelectPort(kDevicePort - 1);

  dialog_->OnOK();

  QCOMPARE(shown_.size(), std::size_t{1});
  QCOMPARE(shown_[0].text, QStringLiteral("Can not found CameraDB.sr file,please check it ... "));
  QCOMPARE(offers_.size(), std::size_t{1});
  QCOMPARE(Text(control::kSizeLabel), QStringLiteral("55"));
  QCOMPARE(Text(control::kStatusText), QStringLiteral("Camera DataBase file update successful"));
  QCOMPARE(dialog_->WorkFolder(), folder);

  // No Wave.bin there either: the chooser now starts where the user chose,
  // also after a restart.
  chosen_.clear();
  delete dialog_;
  dialog_ = NewDialog();
  dialog_->SetFileChooser([this](QWidget*, const QString& caption, const QString& start, const QString&) {
    offers_.push_back({caption, start});
    return chosen_;
  });
  dialog_->OnVoiceUpdate();
  QCOMPARE(offers_.size(), std::size_t{2});
  QCOMPARE(offers_[1].caption, QStringLiteral("Wave.bin"));
  QCOMPARE(offers_[1].folder, folder);
}

// A database keyed with the device's serial number, and no readout in step
// behind it (here: none at all): refused with its message before the port is
// opened, and the status line says the update failed and why.
void HandlersTest::DatabaseKeyedForTheDeviceNeedsAReadoutInStep() {
  ByteVector file(100, 0x5A);
  file[14] = 0x00;
  WriteFile("CameraDB.sr", file);
  port_.AddPort(Path(kDevicePort));
  dialog_->SelectPort(kDevicePort - 1);

  dialog_->OnOK();

  QCOMPARE(shown_.size(), std::size_t{1});
  QCOMPARE(shown_[0].text, QString::fromUtf8(tolvarin::text::kDeviceNotIdentified.data(),
                                             static_cast<int>(tolvarin::text::kDeviceNotIdentified.size())));
  QCOMPARE(shown_[0].owner, nullptr);
  QCOMPARE(Text(control::kStatusText),
           QStringLiteral("Camera DataBase file update failed (device information not read in full)"));
  QCOMPARE(Opens(), 0);
}

// A voice file's clips are deciphered and sent; the labels are not cleared first.
void HandlersTest::VoiceUpdate() {
  // One clip, "Hi!" enciphered with the built-in key's first bytes 72 41 AD.
  WriteFile("Wave.bin", ByteVector{kBuiltinPhraseVoiceType, 0x01, 0x03, 0x00, 0x00, 0x00, 0x72 ^ 'H', 0x41 ^ 'i',
                                   0xAD ^ '!'});
  ScriptUpload(Device::kConfirms);
  dialog_->SelectPort(kDevicePort - 1);
  dialog_->SetControlText(control::kFirmwareLabel, "Firmware版本：0.1");
  changes_.clear();

  dialog_->OnVoiceUpdate();

  QVERIFY(!History(control::kFirmwareLabel).contains(QString()));
  QCOMPARE(Text(control::kFirmwareLabel), QStringLiteral("Firmware版本：1.2"));
  QCOMPARE(Text(control::kSizeLabel), QStringLiteral("3"));
  QCOMPARE(Text(control::kStatusText), QStringLiteral("Wave files update successful"));
  QCOMPARE(shown_.size(), std::size_t{0});
  const auto command = BuildUploadCommand(ImageKind::kVoiceData, 3, 'H' ^ 'i' ^ '!');
  ByteVector sent(command.begin(), command.end());
  sent.insert(sent.end(), {'H', 'i', '!'});
  const ByteVector& written = port_.Port(Path(kDevicePort)).written;
  QVERIFY(std::search(written.begin(), written.end(), sent.begin(), sent.end()) != written.end());
}

void HandlersTest::MalformedFilesAreRefusedBeforeThePort_data() {
  QTest::addColumn<bool>("database");
  QTest::addColumn<QByteArray>("file");
  QTest::addColumn<QString>("message");

  QTest::newRow("empty database")
      << true << QByteArray()
      << QStringLiteral("CameraDB.sr is empty (0 bytes: a copy or download cut short?),please check it ... ");
  QTest::newRow("voice file of no clips") << false << QByteArray("\x9A\x00", 2)
                                           << QStringLiteral("File Format Error,please check it ... ");
}

// A file that is there but cannot be an image: its message, with no owner as
// the device's file-content messages have; no port is opened, no chooser is
// offered, and the size and status line keep what they showed.
void HandlersTest::MalformedFilesAreRefusedBeforeThePort() {
  QFETCH(bool, database);
  QFETCH(QByteArray, file);
  QFETCH(QString, message);

  WriteFile(database ? "CameraDB.sr" : "Wave.bin", ByteVector(file.begin(), file.end()));
  port_.AddPort(Path(kDevicePort));
  dialog_->SelectPort(kDevicePort - 1);
  dialog_->SetControlText(control::kSizeLabel, "4096");
  dialog_->SetControlText(control::kStatusText, "Wave files update successful");

  if (database) {
    dialog_->OnOK();
  } else {
    dialog_->OnVoiceUpdate();
  }

  QCOMPARE(shown_.size(), std::size_t{1});
  QCOMPARE(shown_[0].text, message);
  QCOMPARE(shown_[0].owner, nullptr);
  QCOMPARE(Text(control::kSizeLabel), QStringLiteral("4096"));
  QCOMPARE(Text(control::kStatusText), QStringLiteral("Wave files update successful"));
  QCOMPARE(Opens(), 0);
  QCOMPARE(offers_.size(), std::size_t{0});
}

void HandlersTest::VoiceFileMissing() {
  port_.AddPort(Path(kDevicePort));
  dialog_->SelectPort(kDevicePort - 1);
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
  dialog_->SelectPort(kDevicePort - 1);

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

// A scan through silent ports changes nothing on the window until it ends;
// the window still handles its events after each read.
void HandlersTest::WindowHandlesEventsThroughAScanOfSilentPorts() {
  for (int number = 1; number <= 4; ++number) port_.AddPort(Path(number));
  LinkLog link_log(dialog_->Session().link(), {}, std::chrono::steady_clock::now());
  EventCounter counter;
  int reads = 0;
  // On the operation's thread: the window's thread is free to handle the event.
  link_log.SetReadListener([&] {
    if (++reads == 1) QCoreApplication::postEvent(&counter, new QEvent(QEvent::User));
  });
  int delivered_before_the_end = -1;
  inside_box_ = [&] { delivered_before_the_end = counter.count; };

  dialog_->OnScanPorts();

  QCOMPARE(shown_.size(), std::size_t{1});
  QCOMPARE(shown_[0].text, QStringLiteral("Don't found device,please connect device via USB"));
  QVERIFY(reads >= 4);
  QCOMPARE(delivered_before_the_end, 1);
}

// Runs an operation that shows a real box (the scan's result when `owned`,
// else a checksum error), with `poll` running meanwhile. A box still up after
// five seconds is closed from here, so that no test hangs; returns whether
// that was needed.
bool HandlersTest::RunOperationWithABox(bool owned, QTimer& poll) {
  bool forced = false;
  QTimer give_up;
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
    dialog_->SelectPort(kDevicePort - 1);
    dialog_->OnOK();
  }
  poll.stop();
  return forced;
}

void HandlersTest::ScanSaysWhichPortsRefused_data() {
  QTest::addColumn<QList<int>>("failures");  // OpenFailure of ports 1, 2, ...
  QTest::addColumn<QString>("advice");       // empty: no second box
  const int denied = int(OpenFailure::kPermissionDenied);
  const int busy = int(OpenFailure::kInUse);
  const int none = int(OpenFailure::kNone);
  QTest::newRow("permission denied")
      << QList<int>{denied, none}
      << QStringLiteral("Permission denied on COM port: add your user to the 'dialout' group "
                        "(sudo usermod -aG dialout $USER) and log in again\n"
                        "Ports that could not be opened: /fake/com1 (permission denied)");
  QTest::newRow("in use, then denied: the first says what to do")
      << QList<int>{none, busy, denied}
      << QStringLiteral("COM port is in use by another program (a modem manager or a terminal program often "
                        "holds it; a modem manager probes a port for a few seconds after it is plugged in): "
                        "close that program, or wait a moment, and try again\n"
                        "Ports that could not be opened: /fake/com2 (in use), /fake/com3 (permission denied)");
  QTest::newRow("silent ports only: nothing more to say") << QList<int>{none, none} << QString();
}

// A scan that finds no device says so, as always; when ports refused to
// open, the window then says which and what to do, as the command line does.
void HandlersTest::ScanSaysWhichPortsRefused() {
  QFETCH(QList<int>, failures);
  QFETCH(QString, advice);
  for (int i = 0; i < failures.size(); ++i) port_.AddPort(Path(i + 1), OpenFailure(failures[i]));

  dialog_->OnScanPorts();

  QCOMPARE(shown_.size(), std::size_t{advice.isEmpty() ? 1u : 2u});
  QCOMPARE(shown_[0].text, QStringLiteral("Don't found device,please connect device via USB"));
  if (advice.isEmpty()) return;
  QCOMPARE(shown_[1].text, advice);
  QCOMPARE(shown_[1].owner, dialog_);
  QCOMPARE(shown_[1].caption, QStringLiteral("API-return"));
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
  dialog_->SetMessagePresenter(&ShowMessageBoxModally);

  QString seen_text;
  bool window_blocked = false;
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
  const bool forced = RunOperationWithABox(owned, poll);

  QVERIFY2(!forced, "the box did not take its OK click");
  QCOMPARE(seen_text, text);
  // A box owned by the window blocks it; one with no owner leaves it alone.
  QCOMPARE(window_blocked, owned);
  QVERIFY(dialog_->isVisible());
  QVERIFY(dialog_->Operations().DroppedInput() >= 2);
}

void HandlersTest::OperationThatThrowsIsReported_data() {
  QTest::addColumn<bool>("in_box");
  QTest::newRow("thrown on the operation's thread, mid-upload") << false;
  QTest::newRow("thrown by a box the operation shows") << true;
}

// An operation that throws ends as a failure: the window says so in a box of
// its own with what the error said, puts the port back, and the next
// operation runs.
void HandlersTest::OperationThatThrowsIsReported() {
  QFETCH(bool, in_box);
  const QString expected = QStringLiteral(
      "The operation failed on an unexpected error. If it was an update, the device may hold part of the "
      "image: please update again.\n(out of memory for the page)");
  std::size_t failure_box = 0;
  if (in_box) {
    ScriptScan();
    inside_box_ = [this] {
      inside_box_ = nullptr;
      throw std::runtime_error("out of memory for the page");
    };
    dialog_->OnScanPorts();
    failure_box = 1;  // after "Auto scan to COM 3"
  } else {
    WriteFile("CameraDB.sr", ByteVector(64 * 10, 0x5A));
    ScriptUpload(Device::kConfirms);
    dialog_->SelectPort(kDevicePort - 1);
    port_.Port(Path(kDevicePort)).after_write = [](const tolvarin::testing::FakePortState& port) {
      if (port.written.size() > 3 * 64) throw std::runtime_error("out of memory for the page");
    };
    dialog_->OnOK();
    QCOMPARE(offers_.size(), std::size_t{0});
  }

  QCOMPARE(shown_.size(), failure_box + 1);
  QCOMPARE(shown_[failure_box].text, expected);
  QCOMPARE(shown_[failure_box].owner, dialog_);
  QCOMPARE(shown_[failure_box].caption, QCoreApplication::applicationName());
  QCOMPARE(shown_[failure_box].status_then, QStringLiteral("Operation failed (unexpected error)"));
  QCOMPARE(Text(control::kStatusText), QStringLiteral("Operation failed (unexpected error)"));
  QVERIFY(!port_.IsOpen());
  QVERIFY(!dialog_->OperationRunning());
  QVERIFY(!static_cast<StatusLine*>(dialog_->Control(control::kStatusText))->Fill().has_value());

  // The window is usable: the next operation runs.
  port_.Reset();
  shown_.clear();
  ScriptScan();
  dialog_->OnScanPorts();
  QCOMPARE(shown_.size(), std::size_t{1});
  QCOMPARE(shown_[0].text, QStringLiteral("Auto scan to COM 3"));
}

// SIGINT (Ctrl-C in the terminal), SIGTERM or SIGHUP (logout) while nothing
// runs: the window closes.
void HandlersTest::StopSignalWhileIdleClosesTheWindow() {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    dialog_->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog_));
    StopSignalBridge bridge;
    bridge.CloseOnSignal(*dialog_);
    QCOMPARE(std::raise(signal), 0);
    QTRY_VERIFY(!dialog_->isVisible());
  }
}

void HandlersTest::StopSignalDuringAnUploadStopsItBeforeClosing_data() {
  QTest::addColumn<int>("signal");
  QTest::newRow("SIGINT (Ctrl-C)") << int(SIGINT);
  QTest::newRow("SIGTERM") << int(SIGTERM);
  QTest::newRow("SIGHUP") << int(SIGHUP);
}

// While an upload runs, the signal stops it before its next page (the device
// is told to leave update mode and the port is closed, as for a lost link),
// and only then does the window close: never the default death in mid-image.
void HandlersTest::StopSignalDuringAnUploadStopsItBeforeClosing() {
  QFETCH(int, signal);
  constexpr int kImageSize = 64 * 40;
  WriteFile("CameraDB.sr", ByteVector(kImageSize, 0x5A));
  ScriptUpload(Device::kConfirms);
  dialog_->SelectPort(kDevicePort - 1);
  StopSignalBridge bridge;
  bridge.CloseOnSignal(*dialog_);
  bool raised = false;
  bool closed_while_running = false;
  // Raised by the device's side once a few pages are in, while the upload runs.
  port_.Port(Path(kDevicePort)).after_write = [&](const tolvarin::testing::FakePortState& port) {
    if (!raised && port.written.size() > 4 * 64) {
      raised = true;
      std::raise(signal);
    }
  };
  on_change_ = [&](int) {
    if (dialog_->OperationRunning() && !dialog_->isVisible()) closed_while_running = true;
  };

  dialog_->OnOK();

  QVERIFY(raised);
  QVERIFY(!closed_while_running);
  QTRY_VERIFY(!dialog_->isVisible());
  QCOMPARE(Text(control::kStatusText), QString::fromUtf8(UpdateStatusText(ImageKind::kCameraDatabase,
                                                                          UploadOutcome::kStopped).c_str()));
  const ByteVector& written = port_.Port(Path(kDevicePort)).written;
  QVERIFY(written.size() < static_cast<std::size_t>(kImageSize));
  QVERIFY(std::equal(kExitCommand.begin(), kExitCommand.end(), written.end() - kExitCommand.size()));
  QVERIFY(!port_.IsOpen());
}

// The window's session replaced after the bridge and the protocol log were
// set up: the signal stops the new session's upload, and the log is the new
// session's.
void HandlersTest::StopSignalAndProtocolLogFollowANewSession() {
  constexpr int kImageSize = 64 * 40;
  WriteFile("CameraDB.sr", ByteVector(kImageSize, 0x5A));
  StopSignalBridge bridge;
  bridge.CloseOnSignal(*dialog_);
  std::vector<std::string> log;  // written on the operation's thread, read after it
  dialog_->SetProtocolLog([&log](std::string_view line) { log.emplace_back(line); }, std::chrono::steady_clock::now());
  tolvarin::testing::FakeClock other_clock;
  tolvarin::testing::FakePort other_port{other_clock};
  dialog_->UseDeviceLink(&other_port, &other_clock);

  const std::string path = Path(kDevicePort);
  other_port.AddPort(path);
  tolvarin::testing::ScriptConnect(other_port, path);
  bool raised = false;
  other_port.Port(path).after_write = [&](const tolvarin::testing::FakePortState& port) {
    if (!raised && port.written.size() > 4 * 64) {
      raised = true;
      std::raise(SIGINT);
    }
  };
  dialog_->SelectPort(kDevicePort - 1);

  dialog_->OnOK();

  QVERIFY(raised);
  QTRY_VERIFY(!dialog_->isVisible());
  const ByteVector& written = other_port.Port(path).written;
  QVERIFY(written.size() < static_cast<std::size_t>(kImageSize));
  QVERIFY(std::equal(kExitCommand.begin(), kExitCommand.end(), written.end() - kExitCommand.size()));
  const auto opened = std::find_if(log.begin(), log.end(), [](const std::string& line) {
    return line.find("open") != std::string::npos && line.find("/fake/com3") != std::string::npos;
  });
  QVERIFY2(opened != log.end(), "the protocol log has no open of the new session's port");
  dialog_->UseDeviceLink(&port_, &clock_);  // before the other port goes
}

// A signal while the operation's box is up (here: the database file is not
// there): no file chooser is offered afterwards, and the window closes once
// the button's handler has returned, not from inside it.
void HandlersTest::StopSignalOffersNoChooserAndClosesAfterTheHandler() {
  port_.AddPort(Path(kDevicePort));
  dialog_->SelectPort(kDevicePort - 1);
  StopSignalBridge bridge;
  bridge.CloseOnSignal(*dialog_);
  int received = 0;
  connect(&bridge, &StopSignalBridge::Received, this, [&] { ++received; });
  inside_box_ = [&] {
    QCOMPARE(std::raise(SIGTERM), 0);
    QTRY_COMPARE(received, 1);
  };

  dialog_->OnOK();

  QCOMPARE(shown_.size(), std::size_t{1});
  QCOMPARE(shown_[0].text, QStringLiteral("Can not found CameraDB.sr file,please check it ... "));
  QCOMPARE(offers_.size(), std::size_t{0});
  QVERIFY2(dialog_->isVisible(), "closed from inside the button's handler");
  QTRY_VERIFY(!dialog_->isVisible());
  // And nothing starts any more.
  WriteFile("CameraDB.sr", ByteVector(64, 0x5A));
  dialog_->OnOK();
  QCOMPARE(Opens(), 0);
}

void HandlersTest::StopSignalDismissesTheBoxesOfTheOperation_data() {
  QTest::addColumn<bool>("owned");
  QTest::newRow("the window's box (the scan's result)") << true;
  QTest::newRow("a box without owner (checksum error)") << false;
}

// After SIGTERM or SIGHUP nobody is there to click a box: the boxes the
// running operation shows are dismissed, so that it ends and the window closes.
void HandlersTest::StopSignalDismissesTheBoxesOfTheOperation() {
  QFETCH(bool, owned);
  dialog_->SetMessagePresenter(&ShowMessageBoxModally);
  StopSignalBridge bridge;
  bridge.CloseOnSignal(*dialog_);

  bool raised = false;
  QTimer poll;
  poll.setInterval(10);
  connect(&poll, &QTimer::timeout, this, [&] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(widget);
      if (box != nullptr && box->isVisible() && !raised) {
        raised = true;
        std::raise(SIGTERM);
      }
    }
  });
  const bool forced = RunOperationWithABox(owned, poll);

  QVERIFY(raised);
  QVERIFY2(!forced, "the box stayed up after the signal");
  QTRY_VERIFY(!dialog_->isVisible());
  QVERIFY(!port_.IsOpen());
}

}  // namespace tolvarin::ui::testing

QTEST_MAIN(tolvarin::ui::testing::HandlersTest)
#include "handlers_test.moc"
