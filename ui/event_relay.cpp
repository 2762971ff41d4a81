#include "ui/event_relay.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>
#include <string>
#include <utility>

namespace tolvarin::ui {
namespace {

const QEvent::Type kRunNextEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

}  // namespace

void UiThreadRelay::Post(std::function<void()> action) {
  bool wake = false;
  {
    const std::lock_guard guard(lock_);
    queue_.push_back(std::move(action));
    wake = !wake_pending_;
    wake_pending_ = true;
  }
  if (wake) Wake();
}

void UiThreadRelay::Wake() { QCoreApplication::postEvent(this, new QEvent(kRunNextEvent)); }

bool UiThreadRelay::event(QEvent* event) {
  if (event->type() != kRunNextEvent) return QObject::event(event);
  // One action per event, and the next event sent only after it has run:
  // whatever the window's thread was sent meanwhile (input, painting, the
  // desktop's questions) is handled before the next action, however many the
  // operation has posted.
  RunNext();
  bool wake = false;
  {
    const std::lock_guard guard(lock_);
    wake = !queue_.empty();
    wake_pending_ = wake;
  }
  if (wake) Wake();
  return true;
}

void UiThreadRelay::Call(const std::function<void()>& action) {
  if (QThread::currentThread() == thread()) {
    while (RunNext()) {}  // what was posted before comes first
    action();
    return;
  }
  std::mutex done_lock;
  std::condition_variable done_signal;
  bool done = false;
  Post([&] {
    action();
    const std::lock_guard guard(done_lock);
    done = true;
    done_signal.notify_one();
  });
  std::unique_lock wait(done_lock);
  done_signal.wait(wait, [&] { return done; });
}

bool UiThreadRelay::RunNext() {
  // An action may run a nested event loop (a message box), in which other
  // events are handled: each action is taken off the queue before it runs.
  std::function<void()> action;
  {
    const std::lock_guard guard(lock_);
    if (queue_.empty()) return false;
    action = std::move(queue_.front());
    queue_.pop_front();
  }
  action();
  return true;
}

void RelayedEvents::OnStatus(const Status& status) {
  relay_.Post([this, status] { target_.OnStatus(status); });
}

void RelayedEvents::OnProgress(std::int64_t sent, std::int64_t total) {
  relay_.Post([this, sent, total] { target_.OnProgress(sent, total); });
}

void RelayedEvents::OnNotice(const Notice& notice) {
  relay_.Call([this, &notice] { target_.OnNotice(notice); });
}

void RelayedEvents::OnConnected() {
  relay_.Post([this] { target_.OnConnected(); });
}

void RelayedEvents::OnDeviceRecord(const DeviceInfoRecord& record) {
  relay_.Post([this, record] { target_.OnDeviceRecord(record); });
}

void RelayedEvents::OnDatabaseVersion(std::string_view text) {
  relay_.Post([this, copy = std::string(text)] { target_.OnDatabaseVersion(copy); });
}

void RelayedEvents::OnPortSelected(std::int32_t index) {
  relay_.Post([this, index] { target_.OnPortSelected(index); });
}

void RelayedEvents::OnImageStaged(ImageKind kind, std::int32_t size) {
  relay_.Post([this, kind, size] { target_.OnImageStaged(kind, size); });
}

void RelayedEvents::OnUploadStarted(ImageKind kind, std::int64_t size) {
  relay_.Post([this, kind, size] { target_.OnUploadStarted(kind, size); });
}

void RelayedEvents::OnAllPagesSent() {
  relay_.Post([this] { target_.OnAllPagesSent(); });
}

void RelayedEvents::OnVerdictWaitOver() {
  relay_.Post([this] { target_.OnVerdictWaitOver(); });
}

}  // namespace tolvarin::ui
