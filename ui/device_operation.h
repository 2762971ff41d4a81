// Running one device operation at a time on the user-interface thread without
// freezing the window or queueing phantom input.
//
// Every device operation (port scan, update, voice test) runs synchronously
// inside the handler of the button that started it, in the order the device
// expects, and may take many seconds. While it runs:
//  - the window keeps painting: each change the operation makes to the window
//    calls KeepPainted(), which lets pending paint, expose and close events be
//    handled;
//  - input made meanwhile is dropped, not deferred: an application-wide event
//    filter swallows mouse, key, wheel, shortcut and context-menu events, so a
//    click made during an upload cannot start a second update once the first
//    has ended. Only the message boxes the operation itself shows get input;
//  - no second operation can start, not even from inside the nested event loop
//    of a message box the first one shows.
//
// This class knows nothing of the device; the window hands it the operation.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <functional>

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

  bool Running() const { return running_; }
  // Runs `operation` to its end, unless one is already running (then nothing
  // happens and kNo is returned).
  Started Run(const std::function<void()>& operation);
  // Called after each change the running operation makes to the window; does
  // nothing when no operation runs. A control that changes again within
  // kRepeatIntervalMs (the page counter of an upload, say) is not painted each
  // time: the next change of another control, or the end, paints it.
  void KeepPainted(int control_id);

  // How many input events the last operation dropped.
  int DroppedInput() const { return dropped_; }

 private:
  static constexpr int kRepeatIntervalMs = 15;

  bool running_ = false;
  int dropped_ = 0;
  int last_control_ = 0;
  QElapsedTimer since_last_;
};

}  // namespace tolvarin::ui
