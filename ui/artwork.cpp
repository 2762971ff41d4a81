/*
 * Loads the banner and icon pictures from resources compiled into the program.
 */
#include "ui/artwork.h"

#include <QString>

namespace tolvarin::ui {

QPixmap BannerPixmap() { return QPixmap(QStringLiteral(":/artwork/banner.png")); }

QPixmap IconPixmap(int size) {
  return QPixmap(size <= 16 ? QStringLiteral(":/artwork/icon_16.png") : QStringLiteral(":/artwork/icon_32.png"));
}

QIcon ApplicationIcon() {
  QIcon icon;
  // With both sizes added, Qt can pick the closer one wherever the icon is drawn.
  icon.addPixmap(IconPixmap(32));
  icon.addPixmap(IconPixmap(16));
  return icon;
}

}  // namespace tolvarin::ui
