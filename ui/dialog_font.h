// The dialog font of the window and the about box.
#pragma once

#include <QFont>

namespace tolvarin::ui {

QFont DialogFont();

}  // namespace tolvarin::ui
