// The window's texts in the user's language.
//
// The window's own texts are the device's, Traditional Chinese mixed with
// English, and they stay so by default and for Chinese. When the system's
// user-interface languages name English before any Chinese, the Chinese
// texts are shown in English (Qt's translation system; the sources are in
// ui/translations/ and compiled into the program). Texts that are English
// already, the message boxes and the status line, are left as they are.
#pragma once

#include <QString>
#include <QStringList>
#include <string_view>

namespace tolvarin::ui {

enum class WindowLanguage { kOriginal, kEnglish };

// The language the window takes for these user-interface languages (as
// QLocale::uiLanguages() gives them, most preferred first).
WindowLanguage LanguageFor(const QStringList& ui_languages);

// Installs the translation for `language` in the application (kOriginal
// removes any); returns false when the translation could not be loaded.
bool InstallTranslation(WindowLanguage language);

// `text`, a whole text of the window (a button, a device label's caption
// such as "Firmware版本：", a status text), in the installed language; texts
// without a translation are kept as they are.
QString Translated(std::string_view text);
QString Translated(const QString& text);

}  // namespace tolvarin::ui
