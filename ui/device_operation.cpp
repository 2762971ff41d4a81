#include "ui/device_operation.h"

#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QScopeGuard>
#include <QWidget>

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

DeviceOperationRunner::Started DeviceOperationRunner::Run(const std::function<void()>& operation) {
  if (running_) return Started::kNo;
  InputSwallower swallower;
  running_ = true;
  last_control_ = 0;
  since_last_.invalidate();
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
  operation();
  // Input that arrived during the last stretch of the operation is still
  // queued: drop it too, before the window takes input again.
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  return Started::kYes;
}

void DeviceOperationRunner::KeepPainted(int control_id) {
  if (!running_) return;
  if (control_id == last_control_ && since_last_.isValid() && since_last_.elapsed() < kRepeatIntervalMs) return;
  last_control_ = control_id;
  since_last_.start();
  // All events, user input included: input is dropped by the filter as it is
  // handled, rather than left queued for after the operation.
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

}  // namespace tolvarin::ui
