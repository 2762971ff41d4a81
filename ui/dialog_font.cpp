/*
 * Builds the dialog font from the template's families, in order of preference, at the template's
 * point size.
 */
#include "ui/dialog_font.h"

#include <QStringList>

#include "ui/dialog_template.h"

namespace tolvarin::ui {

QFont DialogFont() {
  QStringList families;
  for (const std::string_view family : kDialogFontFamilies) {
    // A string_view need not end in a null, so its length is passed as well.
    families << QString::fromUtf8(family.data(), static_cast<qsizetype>(family.size()));
  }
  QFont font;
  font.setFamilies(families);
  font.setPointSize(kDialogFontPointSize);
  return font;
}

}  // namespace tolvarin::ui
