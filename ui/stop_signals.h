// Stopping the window from outside. SIGTERM (a session or service manager,
// `timeout`) and SIGHUP (the session that showed the window ended) would by
// default end the program at once, in the middle of an upload: the device left
// in update mode with part of an image. Instead:
//
//  - the handler asks the upload in progress to stop before its next page (it
//    then leaves update mode and closes the port), and wakes the event loop
//    through a pipe;
//  - there, the window is closed and the application quits: at once when no
//    operation runs, otherwise as soon as the operation has ended.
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
  // Installs the handlers for SIGTERM and SIGHUP; one bridge at a time.
  explicit StopSignalBridge(QObject* parent = nullptr);
  // Puts the default handlers back.
  ~StopSignalBridge() override;
  StopSignalBridge(const StopSignalBridge&) = delete;
  StopSignalBridge& operator=(const StopSignalBridge&) = delete;

  // What a signal does to `window`: it is closed, and the application quits,
  // once no operation runs.
  void CloseOnSignal(UpdateDialog& window);

 signals:
  // On the event loop, once for each signal, after the upload was asked to stop.
  void Received(int signal);

 private:
  void OnWake();
  void CloseWhenIdle();

  QSocketNotifier* notifier_ = nullptr;
  QTimer* dismisser_ = nullptr;
  QPointer<UpdateDialog> window_;
  bool closing_ = false;
};

}  // namespace tolvarin::ui
