// The exit statuses: distinct, and each outcome of the core lands on the code
// the documentation promises for it.
#include "cli/exit_status.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace tolvarin::cli {
namespace {

TEST(ExitStatusTest, CodesAndNamesAreDistinct) {
  std::set<int> codes;
  std::set<std::string> names;
  for (const ExitStatus status : kExitStatuses) {
    EXPECT_TRUE(codes.insert(ToInt(status)).second) << ToInt(status);
    EXPECT_TRUE(names.insert(std::string(ToString(status))).second) << ToString(status);
    EXPECT_FALSE(Describe(status).empty());
  }
  // Scripts compare against these numbers: they must not move.
  EXPECT_EQ(ToInt(ExitStatus::kSuccess), 0);
  EXPECT_EQ(ToInt(ExitStatus::kUsage), 2);
  EXPECT_EQ(ToInt(ExitStatus::kChecksumError), 8);
  EXPECT_EQ(ToInt(ExitStatus::kInterrupted), 130);
  EXPECT_EQ(ToInt(ExitStatus::kHungUp), 129);
  EXPECT_EQ(ToInt(ExitStatus::kTerminated), 143);
}

// --all exits with the worst of its devices' outcomes.
TEST(ExitStatusTest, WorstOfSeveralDevices) {
  // Every code is ranked, once.
  for (const ExitStatus status : kExitStatuses) {
    EXPECT_EQ(std::count(kSeverityOrder.begin(), kSeverityOrder.end(), status), 1) << ToString(status);
  }
  struct Case {
    std::vector<ExitStatus> devices;
    ExitStatus expected;
  };
  const Case cases[] = {
      {{ExitStatus::kSuccess, ExitStatus::kSuccess}, ExitStatus::kSuccess},
      {{ExitStatus::kSuccess, ExitStatus::kChecksumError, ExitStatus::kSuccess}, ExitStatus::kChecksumError},
      {{ExitStatus::kNoHandshake, ExitStatus::kSuccess}, ExitStatus::kNoHandshake},
      // A device that may hold a broken image outweighs one left as it was.
      {{ExitStatus::kDeviceGone, ExitStatus::kPortBusy, ExitStatus::kNoHandshake}, ExitStatus::kDeviceGone},
      {{ExitStatus::kPermissionDenied, ExitStatus::kNoDevice}, ExitStatus::kPermissionDenied},
      {{ExitStatus::kChecksumError, ExitStatus::kDeviceGone}, ExitStatus::kChecksumError},
      // A stop from outside is what a script must see, whatever else happened.
      {{ExitStatus::kChecksumError, ExitStatus::kInterrupted, ExitStatus::kSuccess}, ExitStatus::kInterrupted},
      {{ExitStatus::kTerminated, ExitStatus::kUnexpected}, ExitStatus::kTerminated},
  };
  for (const Case& c : cases) {
    ExitStatus forward = ExitStatus::kSuccess;
    for (const ExitStatus status : c.devices) forward = Worst(forward, status);
    ExitStatus backward = ExitStatus::kSuccess;
    for (auto it = c.devices.rbegin(); it != c.devices.rend(); ++it) backward = Worst(backward, *it);
    SCOPED_TRACE(ToString(c.expected));
    EXPECT_EQ(forward, c.expected);
    EXPECT_EQ(backward, c.expected) << "the order the devices finish in does not matter";
  }
}

TEST(ExitStatusTest, StopSignals) {
  EXPECT_EQ(ExitStatusForStopSignal(SIGINT), ExitStatus::kInterrupted);
  EXPECT_EQ(ExitStatusForStopSignal(SIGHUP), ExitStatus::kHungUp);
  EXPECT_EQ(ExitStatusForStopSignal(SIGTERM), ExitStatus::kTerminated);
}

TEST(ExitStatusTest, UploadOutcomes) {
  struct Case {
    UploadOutcome outcome;
    OpenFailure open_failure;
    ExitStatus expected;
  };
  const Case cases[] = {
      {UploadOutcome::kDone, OpenFailure::kNone, ExitStatus::kSuccess},
      {UploadOutcome::kPortNotOpened, OpenFailure::kNoSuchPort, ExitStatus::kNoDevice},
      {UploadOutcome::kPortNotOpened, OpenFailure::kNotConfigurable, ExitStatus::kNoDevice},
      {UploadOutcome::kPortNotOpened, OpenFailure::kPermissionDenied, ExitStatus::kPermissionDenied},
      {UploadOutcome::kPortNotOpened, OpenFailure::kInUse, ExitStatus::kPortBusy},
      {UploadOutcome::kNoHandshake, OpenFailure::kNone, ExitStatus::kNoHandshake},
      {UploadOutcome::kChecksumError, OpenFailure::kNone, ExitStatus::kChecksumError},
      {UploadOutcome::kNoVerdict, OpenFailure::kNone, ExitStatus::kDeviceGone},
      {UploadOutcome::kLinkLost, OpenFailure::kNone, ExitStatus::kDeviceGone},
      {UploadOutcome::kStopped, OpenFailure::kNone, ExitStatus::kInterrupted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(ToString(c.outcome)) + " / " + ToString(c.open_failure));
    EXPECT_EQ(ExitStatusFor(c.outcome, c.open_failure), c.expected);
  }
}

TEST(ExitStatusTest, VoiceTestOutcomes) {
  struct Case {
    VoiceTestOutcome outcome;
    OpenFailure open_failure;
    ExitStatus expected;
  };
  const Case cases[] = {
      {VoiceTestOutcome::kDone, OpenFailure::kNone, ExitStatus::kSuccess},
      {VoiceTestOutcome::kPortNotOpened, OpenFailure::kInUse, ExitStatus::kPortBusy},
      {VoiceTestOutcome::kNoHandshake, OpenFailure::kNone, ExitStatus::kNoHandshake},
      {VoiceTestOutcome::kTimedOut, OpenFailure::kNone, ExitStatus::kDeviceGone},
      {VoiceTestOutcome::kLinkLost, OpenFailure::kNone, ExitStatus::kDeviceGone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToString(c.outcome));
    EXPECT_EQ(ExitStatusFor(c.outcome, c.open_failure), c.expected);
  }
}

}  // namespace
}  // namespace tolvarin::cli
