// Brings what a device operation does on its worker thread to the window's
// thread, in the order it happened.
//
// The worker posts actions (a status text, a label, progress) and goes on; it
// calls an action (a message box) and waits until the window's thread has run
// it to its end, so that the operation goes on only once the user has closed
// the box. The queue is a plain locked list; one event at a time is on its way
// to the window's thread, which runs the first action waiting and then sends
// itself the next, behind whatever else the window was sent meanwhile.
//
// A worker never waits for ever on the window's thread: once the relay is
// cancelled (the window goes; the relay's destruction cancels it too), a call
// waiting for its action returns at once, and later posts and calls do
// nothing, so that whoever joins the worker is never left waiting on a wait
// for the window.
#pragma once

#include <QObject>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "protocol/session_events.h"

namespace tolvarin::ui {

class UiThreadRelay final : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  ~UiThreadRelay() override;

  // From any thread: runs `action` on this object's thread, after every
  // action posted before it.
  void Post(std::function<void()> action);
  // From a thread other than this object's: runs `action` there, after every
  // action posted before it, and returns once it has returned; an exception
  // it throws is thrown here. On this object's own thread it simply runs it.
  // Returns false, at once, when the relay is or gets cancelled before the
  // action has returned (it may then not run at all).
  bool Call(const std::function<void()>& action);

  // From this object's thread: drops what is waiting, ends the wait of every
  // call, and makes later posts and calls do nothing. The relay must still
  // outlive the threads that use it.
  void Cancel();
  bool Cancelled() const;

  // The first exception a posted action threw since the last call, if any;
  // it stops at the relay and never reaches the window's event handling.
  std::exception_ptr TakeFailure();

 protected:
  bool event(QEvent* event) override;

 private:
  // Runs the first action waiting; false when there was none.
  bool RunNext();
  void Wake();

  // One call's wait; shared with the action it posted, which may outlive both
  // the call and the relay.
  struct CallWait {
    std::mutex lock;
    std::condition_variable signal;
    bool done = false;
    bool cancelled = false;
    std::exception_ptr failure;
  };

  mutable std::mutex lock_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::weak_ptr<CallWait>> waits_;  // the calls that may be waiting
  bool wake_pending_ = false;  // an event to run the next action is on its way
  bool cancelled_ = false;
  std::exception_ptr failure_;
};

// A session's events, carried to `target` on the relay's thread: notices wait
// for the target to return (the window's box to be closed), the rest do not.
class RelayedEvents final : public SessionEvents {
 public:
  RelayedEvents(UiThreadRelay& relay, SessionEvents& target) : relay_(relay), target_(target) {}

  void OnStatus(const Status& status) override;
  void OnProgress(std::int64_t sent, std::int64_t total) override;
  void OnNotice(const Notice& notice) override;
  void OnConnected() override;
  void OnDeviceRecord(const DeviceInfoRecord& record) override;
  void OnDatabaseVersion(std::string_view text) override;
  void OnPortSelected(std::int32_t index) override;
  void OnImageStaged(ImageKind kind, std::int32_t size) override;
  void OnUploadStarted(ImageKind kind, std::int64_t size) override;
  void OnAllPagesSent() override;
  void OnVerdictWaitOver() override;

 private:
  UiThreadRelay& relay_;
  SessionEvents& target_;
};

}  // namespace tolvarin::ui
