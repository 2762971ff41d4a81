// The window contract (window_contract.h) on Qt: finds the main window by its
// title among the top-level widgets each time it is asked, and shows the
// message boxes of the window's device session.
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

#include "ui/window_events.h"

class QWidget;

namespace tolvarin::ui {

// Shows `text` in a box captioned `caption` (never empty here) with one OK
// button, owned by `owner` (nullptr: no owner), and returns once it is closed.
using MessagePresenter = std::function<void(QWidget* owner, const QString& text, const QString& caption)>;

void ShowMessageBoxModally(QWidget* owner, const QString& text, const QString& caption);

class QtWindowSystem final : public WindowSystem {
 public:
  QtWindowSystem();

  void SetPresenter(MessagePresenter presenter) { presenter_ = std::move(presenter); }

  MainWindowAccess* FindWindowByTitle(std::string_view title) override;
  void ShowMessage(MessageOwner owner, std::string_view text, std::string_view caption) override;
  void OnUploadStarted(std::int64_t total) override;
  void OnUploadProgress(std::int64_t sent) override;
  void OnImageTakenIn() override;

  // The top-level widget titled `title` that is a main window, or nullptr.
  static QWidget* FindMainWidget(std::string_view title);

 private:
  MessagePresenter presenter_;
};

// The caption of a box that names none: the application's name.
QString DefaultCaption();

}  // namespace tolvarin::ui
