// The exit statuses: distinct, and each outcome of the core lands on the code
// the documentation promises for it.
#include "cli/exit_status.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <set>
#include <string>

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
