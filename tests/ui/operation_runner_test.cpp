// The worker thread of a device operation and the relay that brings its
// events to the window's thread: the handler's wait ends when the worker has
// finished and not before, a wait of the worker for the window's thread ends
// when the relay is cancelled, and an operation that throws ends as a failure
// that the window can report.
#include <QCoreApplication>
#include <QTimer>
#include <QtTest>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "ui/device_operation.h"
#include "ui/event_relay.h"

namespace tolvarin::ui::testing {
namespace {

using namespace std::chrono_literals;

// Ends the test program with a failure when it is still alive after `limit`:
// a deadlock cannot be reported from the thread that is stuck in it.
class Watchdog {
 public:
  Watchdog(std::chrono::seconds limit, const char* what)
      : thread_([this, limit, what] {
          std::unique_lock guard(lock_);
          if (!signal_.wait_for(guard, limit, [this] { return done_; })) {
            std::fprintf(stderr, "FAIL!  : %s (still waiting after %llds)\n", what,
                         static_cast<long long>(limit.count()));
            std::_Exit(1);
          }
        }) {}
  ~Watchdog() {
    {
      const std::lock_guard guard(lock_);
      done_ = true;
    }
    signal_.notify_one();
    thread_.join();
  }

 private:
  std::mutex lock_;
  std::condition_variable signal_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace

class OperationRunnerTest : public QObject {
  Q_OBJECT

 private slots:
  void AQuitOfEveryLoopDoesNotEndTheWait();
  void ThrownOperationsEndAsFailures();
  void CallReturnsWhenTheRelayIsCancelledWhileItsActionRuns();
};

// Something quits every event loop that runs (here the application's quit,
// from an action the operation posted) while the worker then waits for the
// window's thread (a box): the handler keeps waiting, the box is shown, and
// the operation ends; the window's thread is never stuck joining a worker
// that waits for it.
void OperationRunnerTest::AQuitOfEveryLoopDoesNotEndTheWait() {
  UiThreadRelay relay;
  DeviceOperationRunner runner(relay);
  bool box_shown = false;
  bool after_box = false;
  bool handler_returned = false;
  auto ended = DeviceOperationRunner::Ended::kNotStarted;
  const Watchdog watchdog(20s, "the window's thread waits for ever for the operation");
  // A button's handler, under the application's event loop.
  QTimer::singleShot(0, qApp, [&] {
    ended = runner.Run([&] {
      relay.Post([] { QCoreApplication::quit(); });
      relay.Call([&] { box_shown = true; });
      relay.Post([&] { after_box = true; });
    });
    handler_returned = true;
  });
  QCoreApplication::exec();

  QVERIFY(handler_returned);
  QCOMPARE(ended, DeviceOperationRunner::Ended::kCompleted);
  QVERIFY(box_shown);
  QVERIFY2(after_box, "the handler went on before all the operation posted was shown");
  QVERIFY(!runner.Running());
}

// An exception ends the operation as a failure with its text, on the window's
// thread and not beyond; the next operation runs.
void OperationRunnerTest::ThrownOperationsEndAsFailures() {
  UiThreadRelay relay;
  DeviceOperationRunner runner(relay);

  QCOMPARE(runner.Run([] { throw std::runtime_error("page buffer lost"); }),
           DeviceOperationRunner::Ended::kFailed);
  QCOMPARE(runner.FailureText(), std::string("page buffer lost"));
  QVERIFY(!runner.Running());

  QCOMPARE(runner.Run([] { throw 42; }), DeviceOperationRunner::Ended::kFailed);
  QCOMPARE(runner.FailureText(), std::string("unknown error"));

  // Thrown on the window's thread by what the worker waited for (a box).
  QCOMPARE(runner.Run([&relay] { relay.Call([] { throw std::length_error("box text too long"); }); }),
           DeviceOperationRunner::Ended::kFailed);
  QCOMPARE(runner.FailureText(), std::string("box text too long"));

  // Thrown on the window's thread by what the worker posted (a label).
  QCOMPARE(runner.Run([&relay] { relay.Post([] { throw std::runtime_error("label gone"); }); }),
           DeviceOperationRunner::Ended::kFailed);
  QCOMPARE(runner.FailureText(), std::string("label gone"));

  bool ran = false;
  QCOMPARE(runner.Run([&] { ran = true; }), DeviceOperationRunner::Ended::kCompleted);
  QVERIFY(ran);
}

// The window goes while a box the worker waits for is still open: the
// worker's call returns at once, without waiting for the box, and later calls
// and posts do nothing.
void OperationRunnerTest::CallReturnsWhenTheRelayIsCancelledWhileItsActionRuns() {
  UiThreadRelay relay;
  std::promise<bool> call_result;
  std::future<bool> call_returned = call_result.get_future();
  bool box_open = false;
  auto seen_from_box = std::future_status::timeout;
  std::thread worker([&] {
    call_result.set_value(relay.Call([&] {
      box_open = true;
      relay.Cancel();
      seen_from_box = call_returned.wait_for(5s);
    }));
  });
  QTRY_VERIFY_WITH_TIMEOUT(box_open, 5000);
  // The box closes only now: the worker must have gone on while it was open.
  worker.join();
  QCOMPARE(seen_from_box, std::future_status::ready);
  QCOMPARE(call_returned.get(), false);

  bool later_ran = false;
  bool later_returned = true;
  std::thread([&] { later_returned = relay.Call([&] { later_ran = true; }); }).join();
  relay.Post([&] { later_ran = true; });
  QCoreApplication::processEvents();
  QVERIFY(!later_returned);
  QVERIFY(!later_ran);
}

}  // namespace tolvarin::ui::testing

QTEST_MAIN(tolvarin::ui::testing::OperationRunnerTest)
#include "operation_runner_test.moc"
