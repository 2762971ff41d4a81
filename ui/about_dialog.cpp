/*
 * Builds the about box from its dialog template: the dialog font fixes the base units, every
 * template place is turned from dialog units into pixels, and each entry becomes the OK button or
 * the icon before the program label is placed by hand. The font is set before the units are
 * measured, because every size follows from them.
 */
#include "ui/about_dialog.h"

#include <QLabel>
#include <QPushButton>

#include "ui/artwork.h"
#include "ui/dialog_template.h"
#include "ui/dialog_font.h"
#include "ui/dialog_units.h"
#include "ui/translation.h"

namespace tolvarin::ui {

AboutDialog::AboutDialog(QWidget* owner) : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
  setWindowTitle(Translated(kAboutCaption));
  setFont(DialogFont());
  const BaseUnits units = BaseUnitsOf(font());
  setFixedSize(DluToPixels(units, kAboutDialogSize.width, kAboutDialogSize.height));

  for (const ControlTemplate& entry : kAboutDialogTemplate) {
    const QRect place = DluToPixels(units, entry.x, entry.y, entry.width, entry.height);
    const QString text = Translated(entry.text);
    switch (entry.kind) {
      case ControlKind::kPushButton: {
        ok_button_ = new QPushButton(text, this);
        ok_button_->setGeometry(place);
        ok_button_->setDefault(entry.Has(style::kDefaultButton));
        // Clicking OK accepts the dialog, which closes it.
        connect(ok_button_, &QPushButton::clicked, this, &QDialog::accept);
        break;
      }
      case ControlKind::kIcon: {
        // An icon picture takes the size of its icon.
        icon_label_ = new QLabel(this);
        // 32 is above 16, so the 32 x 32 resource is taken.
        const QPixmap icon = IconPixmap(32);
        icon_label_->setPixmap(icon);
        icon_label_->setGeometry(QRect(place.topLeft(), icon.size()));
        break;
      }
      case ControlKind::kHoverButton:
      case ControlKind::kStaticText:
      case ControlKind::kComboBox:
      case ControlKind::kBitmap:
        break;  // not in this template
    }
  }
  // The program's name, version and licence, between the icon and the button.
  program_label_ = new QLabel(QString::fromUtf8(kAboutProgramText), this);
  program_label_->setTextFormat(Qt::PlainText);
  program_label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // At x = 44 DLU the label starts past the icon (16 + 20 = 36) and ends at 172, short of the
  // button at 178.
  program_label_->setGeometry(DluToPixels(units, 44, 10, 128, 36));
  ok_button_->setFocus();
}

}  // namespace tolvarin::ui
