// Stopping the window from outside. SIGINT (Ctrl-C in the terminal that
// started the window), SIGTERM (a session or service manager, `timeout`) and
// SIGHUP (the session that showed the window ended) would by default end the
// program at once, in the middle of an upload: the device left in update mode
// with part of an image, the port left raw with its exclusive flag set.
// Instead:
//
//  - the handler asks the upload in progress to stop before its next page (it
//    then leaves update mode and closes the port), and wakes the event loop
//    through a pipe;
//  - there, the window is told that a stop was asked (it starts nothing more:
//    no file chooser, no second update), and it is closed and the application
//    quits once no operation runs: the close is queued, so that it comes after
//    the handler of the button that started the operation has returned.
//    Message boxes shown meanwhile are dismissed, as nobody is there to read
//    them any more.
//
// The voice test has no stop: a signal during it ends the window when the
// device has played its clips (or at the test's own bound).
#pragma once

#include <QObject>
#include <QPointer>

class QSocketNotifier;
class QTimer;

namespace tolvarin::ui {

class UpdateDialog;

class StopSignalBridge final : public QObject {
  Q_OBJECT
 public:
  // Installs the handlers for SIGINT, SIGTERM and SIGHUP; one bridge at a time.
  explicit StopSignalBridge(QObject* parent = nullptr);
  // Puts the default handlers back.
  ~StopSignalBridge() override;
  StopSignalBridge(const StopSignalBridge&) = delete;
  StopSignalBridge& operator=(const StopSignalBridge&) = delete;

  // What a signal does to `window`: it stops the upload of the window's
  // session (the current one: it follows UpdateDialog::UseDeviceLink), and
  // the window is closed, and the application quits, once no operation runs.
  void CloseOnSignal(UpdateDialog& window);

 signals:
  // On the event loop, once for each signal, after the upload was asked to stop.
  void Received(int signal);

 private:
  void OnWake();
  void CloseWhenIdle();
  // CloseWhenIdle, once the handler that runs now has returned.
  void CloseWhenIdleLater();

  QSocketNotifier* notifier_ = nullptr;
  QTimer* dismisser_ = nullptr;
  QPointer<UpdateDialog> window_;
  bool closing_ = false;
};

}  // namespace tolvarin::ui
