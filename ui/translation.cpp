/*
 * Chooses the window's language from the user's preferred UI languages, installs or removes a
 * single English translator, and looks up whole window texts in the "UpdateWindow" context. The
 * arrays exist only so the translation tools extract those texts.
 */
#include "ui/translation.h"

#include <QCoreApplication>
#include <QTranslator>
#include <array>
#include <memory>

namespace tolvarin::ui {
namespace {

// Must match the context in the QT_TRANSLATE_NOOP entries below, or no lookup finds its
// translation.
constexpr const char* kContext = "UpdateWindow";

// Every Chinese text of the window, as the translation tools find them.
// Whole texts:
[[maybe_unused]] constexpr std::array kWholeTexts = {
    QT_TRANSLATE_NOOP("UpdateWindow", "Database更新"),
    QT_TRANSLATE_NOOP("UpdateWindow", "離開"),
    QT_TRANSLATE_NOOP("UpdateWindow", "語音資料更新"),
    QT_TRANSLATE_NOOP("UpdateWindow", "開啟Com Port"),
    QT_TRANSLATE_NOOP("UpdateWindow", "語音測試"),
    QT_TRANSLATE_NOOP("UpdateWindow", "Database版本："),
    QT_TRANSLATE_NOOP("UpdateWindow", "關於 Update"),
    QT_TRANSLATE_NOOP("UpdateWindow", "確定"),
    QT_TRANSLATE_NOOP("UpdateWindow", "關於 Update(&A)..."),
};
// Captions of the device labels, which the window shows with a value behind
// them.
[[maybe_unused]] constexpr std::array kLabelCaptions = {
    QT_TRANSLATE_NOOP("UpdateWindow", "Firmware版本："),
    QT_TRANSLATE_NOOP("UpdateWindow", "Database版本 ： "),
};

// Holds the one installed translator; returned by reference so InstallTranslation can replace it.
std::unique_ptr<QTranslator>& Installed() {
  static std::unique_ptr<QTranslator> translator;
  return translator;
}

}  // namespace

WindowLanguage LanguageFor(const QStringList& ui_languages) {
  for (const QString& language : ui_languages) {
    // The first entry naming zh or en wins, and other languages are skipped: {"fr", "en-GB",
    // "zh-TW"} gives kEnglish.
    if (language == QLatin1String("zh") || language.startsWith(QLatin1String("zh-"))) return WindowLanguage::kOriginal;
    if (language == QLatin1String("en") || language.startsWith(QLatin1String("en-"))) return WindowLanguage::kEnglish;
  }
  return WindowLanguage::kOriginal;
}

bool InstallTranslation(WindowLanguage language) {
  std::unique_ptr<QTranslator>& installed = Installed();
  // The old translator is removed before loading, so a failed load leaves no translation installed
  // and the original texts show.
  if (installed != nullptr) {
    QCoreApplication::removeTranslator(installed.get());
    installed.reset();
  }
  if (language == WindowLanguage::kOriginal) return true;
  auto translator = std::make_unique<QTranslator>();
  if (!translator->load(QStringLiteral(":/i18n/tolvarin-update_en.qm"))) return false;
  QCoreApplication::installTranslator(translator.get());
  installed = std::move(translator);
  return true;
}

QString Translated(const QString& text) {
  // translate() takes the source as UTF-8 bytes; utf8 keeps them alive through the call.
  const QByteArray utf8 = text.toUtf8();
  return QCoreApplication::translate(kContext, utf8.constData());
}

QString Translated(std::string_view text) {
  return Translated(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

}  // namespace tolvarin::ui
