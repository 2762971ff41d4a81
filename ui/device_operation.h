// Running one device operation at a time without freezing the window or
// queueing phantom input.
//
// Every device operation (port scan, update, voice test) is started by the
// handler of its button and runs, in the order the device expects, on a
// worker thread of its own; it may take many seconds. The handler waits for
// it in a local event loop, so that its code reads in the device's order
// while the window's thread goes on handling events. While it runs:
//  - the window keeps painting and answering the desktop: its thread only
//    shows what the operation's events say (ui/event_relay.h) and never
//    waits on the device;
//  - input made meanwhile is dropped, not deferred: an application-wide event
//    filter swallows mouse, key, wheel, shortcut and context-menu events, so a
//    click made during an upload cannot start a second update once the first
//    has ended. Only the message boxes the operation itself shows get input;
//  - no second operation can start, not even from inside the nested event loop
//    of a message box the first one shows.
//
// This class knows nothing of the device; the window hands it the operation.
#pragma once

#include <QObject>
#include <functional>

#include "ui/event_relay.h"

namespace tolvarin::ui {

// Drops user input everywhere but in message boxes, while it is installed.
class InputSwallower final : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  int swallowed() const { return swallowed_; }

 protected:
  bool eventFilter(QObject* receiver, QEvent* event) override;

 private:
  int swallowed_ = 0;
};

class DeviceOperationRunner {
 public:
  enum class Started { kNo, kYes };

  // `relay` carries the operation's window actions to this thread; the runner
  // uses it to learn, in order after them, that the operation has ended.
  explicit DeviceOperationRunner(UiThreadRelay& relay) : relay_(relay) {}

  bool Running() const { return running_; }
  // Runs `operation` on a worker thread to its end, handling this thread's
  // events meanwhile, unless one is already running (then nothing happens
  // and kNo is returned). Whatever the operation posted to the relay has
  // been shown when this returns; an exception it threw is thrown here.
  Started Run(const std::function<void()>& operation);

  // How many input events the last operation dropped.
  int DroppedInput() const { return dropped_; }

 private:
  UiThreadRelay& relay_;
  bool running_ = false;
  int dropped_ = 0;
};

}  // namespace tolvarin::ui
