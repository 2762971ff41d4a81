// The window's language: the device's own texts by default and for Chinese,
// English when the system's user-interface languages ask for it first.
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QtTest>

#include "ui/window_events.h"
#include "ui/about_dialog.h"
#include "ui/hover_button.h"
#include "ui/translation.h"
#include "ui/update_dialog.h"

namespace tolvarin::ui::testing {

// Two data-driven checks: Choice turns a list of user-interface language tags into a window
// language, and Window installs a translation and reads back the texts that the update dialog, the
// about dialog and the system menu show.
class LanguageTest : public QObject {
  Q_OBJECT

 private slots:
  // QtTest calls cleanup after every test function and data row, so putting the original
  // translation back here keeps an English row from leaking into the rows or functions that
  // follow.
  void cleanup() { InstallTranslation(WindowLanguage::kOriginal); }
  void Choice_data();
  void Choice();
  void Window_data();
  void Window();
};

// The rows expect English only when an English tag comes before any Chinese one. Tags in other
// languages are skipped, so German then English gives English. The C locale, an empty list or
// German alone keep the original texts.
void LanguageTest::Choice_data() {
  QTest::addColumn<QStringList>("ui_languages");
  QTest::addColumn<bool>("english");
  QTest::newRow("C locale") << QStringList{"C"} << false;
  QTest::newRow("none") << QStringList{} << false;
  QTest::newRow("American English") << QStringList{"en-US", "en-Latn-US", "en"} << true;
  QTest::newRow("Taiwan") << QStringList{"zh-TW", "zh-Hant-TW"} << false;
  QTest::newRow("Chinese before English") << QStringList{"zh-TW", "zh-Hant-TW", "en", "en-US"} << false;
  QTest::newRow("English before Chinese") << QStringList{"en-GB", "zh-TW"} << true;
  QTest::newRow("German, then English") << QStringList{"de-DE", "de", "en-GB"} << true;
  QTest::newRow("German only") << QStringList{"de-DE", "de"} << false;
}

void LanguageTest::Choice() {
  QFETCH(QStringList, ui_languages);
  QFETCH(bool, english);
  // Only whether the result is kEnglish is compared, so any other result counts as the original
  // language.
  QCOMPARE(LanguageFor(ui_languages) == WindowLanguage::kEnglish, english);
}

void LanguageTest::Window_data() {
  QTest::addColumn<bool>("english");
  QTest::addColumn<QStringList>("buttons");  // database, exit, voice data, port, voice test
  QTest::addColumn<QString>("firmware");     // the label after a readout
  QTest::addColumn<QString>("database");
  QTest::addColumn<QString>("about_caption");
  QTest::addColumn<QString>("about_ok");
  QTest::addColumn<QString>("menu_entry");
  // The original row keeps the device's words as they are, including the accelerator written as
  // "(&A)" after the caption. The English row moves the ampersand in front of the A.
  QTest::newRow("original") << false
                            << QStringList{"Database更新", "離開", "語音資料更新", "開啟Com Port", "語音測試"}
                            << QStringLiteral("Firmware版本：1.2") << QStringLiteral("Database版本 ： DB 2026")
                            << QStringLiteral("關於 Update") << QStringLiteral("確定")
                            << QStringLiteral("關於 Update(&A)...");
  QTest::newRow("English") << true
                           << QStringList{"Update Database", "Exit", "Update Voice Data", "Open COM Port", "Voice Test"}
                           << QStringLiteral("Firmware version: 1.2") << QStringLiteral("Database version: DB 2026")
                           << QStringLiteral("About Update") << QStringLiteral("OK")
                           << QStringLiteral("&About Update...");
}

void LanguageTest::Window() {
  QFETCH(bool, english);
  QFETCH(QStringList, buttons);
  QFETCH(QString, firmware);
  QFETCH(QString, database);
  QFETCH(QString, about_caption);
  QFETCH(QString, about_ok);
  QFETCH(QString, menu_entry);

  // The row stops here if the translation cannot be installed, since every later comparison
  // depends on it.
  QVERIFY(InstallTranslation(english ? WindowLanguage::kEnglish : WindowLanguage::kOriginal));
  UpdateDialog dialog;
  QStringList shown;
  // The ids are listed in the same order as the buttons column, so the two lists compare element
  // by element.
  for (const int id : {control::kDatabaseButton, control::kExitButton, control::kVoiceDataButton,
                       control::kPortButton, control::kVoiceTestButton}) {
    shown << dialog.Button(id)->text();
  }
  QCOMPARE(shown, buttons);

  // The device code shows its texts in the device's words; the captions are
  // translated, the values and the English texts kept.
  dialog.ShowDeviceLabel(DeviceLabel::kFirmware, "Firmware版本：", "1.2");
  dialog.ShowDeviceLabel(DeviceLabel::kDatabase, "Database版本 ： ", "DB 2026");
  dialog.ShowStatus("COM opened ....");
  QCOMPARE(dialog.Label(control::kFirmwareLabel)->text(), firmware);
  QCOMPARE(dialog.Label(control::kDatabaseLabel)->text(), database);
  QCOMPARE(dialog.Label(control::kStatusText)->text(), QStringLiteral("COM opened ...."));
  // The size label is never given a text in this test, so it stays empty whatever the language.
  QCOMPARE(dialog.Label(control::kSizeLabel)->text(), QString());

  AboutDialog about(&dialog);
  QCOMPARE(about.windowTitle(), about_caption);
  QCOMPARE(about.OkButton()->text(), about_ok);
  // The caller owns the returned menu and deletes it below. The About entry is expected as its
  // last action.
  QMenu* menu = dialog.CreateSystemMenu(&dialog);
  QCOMPARE(menu->actions().last()->text(), menu_entry);
  delete menu;
}

}  // namespace tolvarin::ui::testing

// QTEST_MAIN creates the application object and runs each private slot, with its data rows, in
// turn.
QTEST_MAIN(tolvarin::ui::testing::LanguageTest)
#include "language_test.moc"
