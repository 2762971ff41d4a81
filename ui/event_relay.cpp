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

UiThreadRelay::~UiThreadRelay() { Cancel(); }

void UiThreadRelay::Post(std::function<void()> action) {
  bool wake = false;
  {
    const std::lock_guard guard(lock_);
    if (cancelled_) return;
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

bool UiThreadRelay::Call(const std::function<void()>& action) {
  if (QThread::currentThread() == thread()) {
    if (Cancelled()) return false;
    while (RunNext()) {}  // what was posted before comes first
    action();
    return true;
  }
  auto wait = std::make_shared<CallWait>();
  {
    const std::lock_guard guard(lock_);
    if (cancelled_) return false;
    std::erase_if(waits_, [](const std::weak_ptr<CallWait>& other) { return other.expired(); });
    waits_.push_back(wait);
  }
  // The action is copied: a cancelled call returns while its action may
  // still be running on the window's thread (a box still open).
  Post([wait, action] {
    std::exception_ptr failure;
    try {
      action();
    } catch (...) {
      failure = std::current_exception();
    }
    const std::lock_guard guard(wait->lock);
    wait->done = true;
    wait->failure = failure;
    wait->signal.notify_one();
  });
  std::unique_lock guard(wait->lock);
  wait->signal.wait(guard, [&] { return wait->done || wait->cancelled; });
  if (!wait->done) return false;
  if (wait->failure) std::rethrow_exception(wait->failure);
  return true;
}

void UiThreadRelay::Cancel() {
  std::vector<std::weak_ptr<CallWait>> waits;
  std::deque<std::function<void()>> dropped;
  {
    const std::lock_guard guard(lock_);
    cancelled_ = true;
    waits.swap(waits_);
    dropped.swap(queue_);
  }
  for (const std::weak_ptr<CallWait>& weak : waits) {
    if (const std::shared_ptr<CallWait> wait = weak.lock()) {
      const std::lock_guard guard(wait->lock);
      wait->cancelled = true;
      wait->signal.notify_one();
    }
  }
}

bool UiThreadRelay::Cancelled() const {
  const std::lock_guard guard(lock_);
  return cancelled_;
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
  try {
    action();
  } catch (...) {
    const std::lock_guard guard(lock_);
    if (!failure_) failure_ = std::current_exception();
  }
  return true;
}

std::exception_ptr UiThreadRelay::TakeFailure() {
  const std::lock_guard guard(lock_);
  return std::exchange(failure_, nullptr);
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
