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
// The handler's wait ends when the worker says it has finished, and only
// then: a quit of the application's event loops meanwhile does not end it, so
// the worker is never joined while it waits for the window's thread (a box it
// shows). Cancelling the relay (the window goes) also ends the wait; the
// worker's waits for the window's thread then return at once.
//
// An exception the operation throws, on its thread or in what it has the
// window's thread do for it, ends it as a failure that the runner reports
// (Ended::kFailed and the exception's text); it never reaches the window's
// event handling.
//
// This class knows nothing of the device; the window hands it the operation.
#pragma once

#include <QObject>
#include <functional>
#include <string>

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
  enum class Ended {
    kNotStarted,  // another operation was running
    kCompleted,
    kFailed,  // the operation threw: FailureText() says what
  };

  // `relay` carries the operation's window actions to this thread; the runner
  // uses it to learn, in order after them, that the operation has ended.
  explicit DeviceOperationRunner(UiThreadRelay& relay) : relay_(relay) {}

  bool Running() const { return running_; }
  // Runs `operation` on a worker thread to its end, handling this thread's
  // events meanwhile, unless one is already running (then nothing happens
  // and kNotStarted is returned). Whatever the operation posted to the relay
  // has been shown when this returns (unless the relay was cancelled).
  Ended Run(const std::function<void()>& operation);
  // What the exception that ended the last failed operation said.
  const std::string& FailureText() const { return failure_text_; }

  // How many input events the last operation dropped.
  int DroppedInput() const { return dropped_; }

 private:
  UiThreadRelay& relay_;
  bool running_ = false;
  int dropped_ = 0;
  std::string failure_text_;
};

}  // namespace tolvarin::ui
