#include "ui/device_operation.h"

#include <QApplication>
#include <QEventLoop>
#include <QEvent>
#include <QMessageBox>
#include <QScopeGuard>
#include <QWidget>
#include <exception>
#include <thread>

#include "ui/hover_button.h"

namespace tolvarin::ui {
namespace {

bool IsUserInput(QEvent::Type type) {
  switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Shortcut:
    case QEvent::ShortcutOverride:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::TabletMove:
    case QEvent::InputMethod:
      return true;
    default:
      return false;
  }
}

// Whether `event` is user input that must not reach `receiver` now.
bool Swallows(QObject* receiver, QEvent* event) {
  if (!IsUserInput(event->type())) return false;
  // Input reaches a window object first and its widgets next; it is judged at
  // the widget, where it is known which window it is for.
  if (receiver->isWindowType()) return false;
  if (const auto* widget = qobject_cast<const QWidget*>(receiver)) {
    // The boxes the operation shows must stay usable, or it could never end.
    if (qobject_cast<const QMessageBox*>(widget->window()) != nullptr) return false;
  }
  return true;
}

}  // namespace

bool InputSwallower::eventFilter(QObject* receiver, QEvent* event) {
  if (!Swallows(receiver, event)) return false;
  // A shortcut override left unaccepted would let the shortcut itself fire;
  // accepting it turns the key into a plain key event, swallowed in turn.
  if (event->type() == QEvent::ShortcutOverride) event->accept();
  ++swallowed_;
  return true;
}

DeviceOperationRunner::Ended DeviceOperationRunner::Run(const std::function<void()>& operation) {
  if (running_) return Ended::kNotStarted;
  InputSwallower swallower;
  running_ = true;
  qApp->installEventFilter(&swallower);
  // Undone however the operation ends, so that the window never stays deaf.
  const auto done = qScopeGuard([&] {
    qApp->removeEventFilter(&swallower);
    dropped_ = swallower.swallowed();
    running_ = false;
    // The pointer's moves were dropped meanwhile: a button it has left since
    // (the one that started the operation, usually) must not stay lit.
    HoverButton::PutOutLeftButtons();
  });
  (void)relay_.TakeFailure();  // not this operation's
  std::exception_ptr failure;
  bool finished = false;  // set on this thread, by the last action the worker posts
  std::thread worker([&] {
    try {
      operation();
    } catch (...) {
      failure = std::current_exception();
    }
    // After everything the operation posted: the wait ends once all of it is shown.
    relay_.Post([&finished] { finished = true; });
  });
  // Not an event loop of its own: a quit of the application's loops, which
  // ends every loop that runs, leaves this wait alone. Each action the worker
  // posts comes with an event, which wakes it.
  while (!finished && !relay_.Cancelled()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  worker.join();
  // Input that arrived during the last stretch of the operation is still
  // queued: drop it too, before the window takes input again.
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  // What the window's thread did for the operation may have thrown too.
  if (!failure) failure = relay_.TakeFailure();
  if (!failure) return Ended::kCompleted;
  failure_text_ = "unknown error";
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& thrown) {
    if (*thrown.what() != '\0') failure_text_ = thrown.what();
  } catch (...) {
  }
  return Ended::kFailed;
}

}  // namespace tolvarin::ui
