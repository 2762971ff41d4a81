// The message boxes of the window's device session, on Qt.
//
// Every message box goes through one seam, a MessagePresenter, so that tests
// capture the boxes instead of showing them. The real presenter shows a box
// with a single OK button and returns once it is closed: one owned by the main
// window blocks that window while it is open; an ownerless one leaves it
// enabled, as the device's updater always did (the operation guard keeps a
// second operation from starting under it), and is kept above it.
#pragma once

#include <QString>
#include <functional>
#include <string_view>

#include "ui/window_contract.h"

class QWidget;

namespace tolvarin::ui {

// Shows `text` in a box captioned `caption` (never empty here) with one OK
// button, owned by `owner` (nullptr: no owner), and returns once it is closed.
using MessagePresenter = std::function<void(QWidget* owner, const QString& text, const QString& caption)>;

void ShowMessageBoxModally(QWidget* owner, const QString& text, const QString& caption);

class QtWindowSystem final {
 public:
  QtWindowSystem();

  void SetPresenter(MessagePresenter presenter) { presenter_ = std::move(presenter); }

  // A box owned by `owner` (nullptr: none); an empty caption is the default one.
  void ShowMessage(QWidget* owner, std::string_view text, std::string_view caption);

  // The top-level widget titled `title` that is a main window, or nullptr.
  static QWidget* FindMainWidget(std::string_view title);

 private:
  MessagePresenter presenter_;
};

// The caption of a box that names none: the application's name.
QString DefaultCaption();

}  // namespace tolvarin::ui
