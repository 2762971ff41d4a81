#include "ui/stop_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QTimer>
#include <atomic>
#include <cerrno>

#include "protocol/device_session.h"
#include "ui/update_dialog.h"

namespace tolvarin::ui {
namespace {

// The self-pipe: the handler writes the signal's number, the event loop reads it.
// Plain data initialised at compile time, as a handler may run no first-use guard.
constinit std::atomic<int> wake_write_fd{-1};
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
// The session of the window the bridge closes, whose upload a signal stops.
constinit std::atomic<DeviceSession*> stoppable_session{nullptr};
// How often boxes are looked for while the window waits for an operation to end.
constexpr int kDismissIntervalMs = 50;

extern "C" void OnStopSignal(int signal) {
  const int saved_errno = errno;
  // Asked at once: an upload may send all its pages without handing on a
  // single event. The event loop forgets the request if no operation ran.
  if (DeviceSession* session = stoppable_session.load()) session->RequestUploadStop();
  const int fd = wake_write_fd.load();
  if (fd >= 0) {
    const char number = static_cast<char>(signal);
    (void)!::write(fd, &number, 1);
  }
  errno = saved_errno;
}

void DismissMessageBoxes() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* box = qobject_cast<QMessageBox*>(widget); box != nullptr && box->isVisible()) box->close();
  }
}

}  // namespace

StopSignalBridge::StopSignalBridge(QObject* parent) : QObject(parent) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  notifier_ = new QSocketNotifier(fds[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &StopSignalBridge::OnWake);
  wake_write_fd.store(fds[1]);
  dismisser_ = new QTimer(this);
  dismisser_->setInterval(kDismissIntervalMs);
  connect(dismisser_, &QTimer::timeout, this, &DismissMessageBoxes);

  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // Port reads and writes restart by themselves; their waits are bounded, so
  // the stop request is seen within one page or one read.
  action.sa_flags = SA_RESTART;
  for (const int signal : kSignals) sigaction(signal, &action, nullptr);
}

StopSignalBridge::~StopSignalBridge() {
  stoppable_session.store(nullptr);
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (const int signal : kSignals) sigaction(signal, &action, nullptr);
  const int write_fd = wake_write_fd.exchange(-1);
  if (write_fd >= 0) ::close(write_fd);
  if (notifier_ != nullptr) {
    const int read_fd = static_cast<int>(notifier_->socket());
    delete notifier_;  // no longer watching before its descriptor goes
    ::close(read_fd);
  }
}

void StopSignalBridge::CloseOnSignal(UpdateDialog& window) {
  window_ = &window;
  stoppable_session.store(&window.Session());
  // Emitted before the window lets go of the session it replaces.
  connect(&window, &UpdateDialog::SessionReplaced, this, [this] {
    if (window_) stoppable_session.store(&window_->Session());
  });
  // Emitted inside the handler that ran the operation, which has more to do.
  connect(&window, &UpdateDialog::OperationEnded, this, [this] {
    if (closing_) CloseWhenIdleLater();
  });
}

void StopSignalBridge::OnWake() {
  char numbers[16];
  const ssize_t got = ::read(static_cast<int>(notifier_->socket()), numbers, sizeof numbers);
  if (got <= 0) return;
  for (ssize_t i = 0; i < got; ++i) emit Received(numbers[i]);
  closing_ = true;
  if (window_) window_->RequestStop();
  CloseWhenIdleLater();
}

void StopSignalBridge::CloseWhenIdleLater() {
  QMetaObject::invokeMethod(this, &StopSignalBridge::CloseWhenIdle, Qt::QueuedConnection);
}

void StopSignalBridge::CloseWhenIdle() {
  if (window_ && window_->OperationRunning()) {
    // The operation ends on its own (the upload at its next page); what it
    // shows meanwhile must not hold it up.
    DismissMessageBoxes();
    dismisser_->start();
    return;
  }
  dismisser_->stop();
  // A request that the operation did not take (a scan, a voice test) must not
  // stop a later upload, were the window to outlive the quit.
  if (window_) window_->Session().ForgetUploadStopRequest();
  DismissMessageBoxes();
  if (window_) window_->close();
  QCoreApplication::quit();
}

}  // namespace tolvarin::ui
