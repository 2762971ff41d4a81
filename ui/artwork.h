// The window's pictures: the banner across the top of the main window and the
// application icon. They are drawn by artwork/make_artwork.cpp when the
// project is built and compiled in as resources.
#pragma once

#include <QIcon>
#include <QPixmap>

namespace tolvarin::ui {

inline constexpr int kBannerWidth = 448;
inline constexpr int kBannerHeight = 146;

QPixmap BannerPixmap();
// The icon at 32 x 32 and 16 x 16.
QIcon ApplicationIcon();
QPixmap IconPixmap(int size);

}  // namespace tolvarin::ui
