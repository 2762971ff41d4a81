// The exit statuses: distinct, and each outcome of the core lands on the code
// the documentation promises for it.
#include "cli/exit_status.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace tolvarin::cli {
namespace {

// The README's table of exit statuses, as scripts read it: each number, once.
struct DocumentedStatus {
  ExitStatus status;
  int code;
  const char* name;  // in --json output
};
constexpr DocumentedStatus kDocumented[] = {
    {ExitStatus::kSuccess, 0, "success"},
    {ExitStatus::kUnexpected, 1, "unexpected"},
    {ExitStatus::kUsage, 2, "usage"},
    {ExitStatus::kFile, 3, "file"},
    {ExitStatus::kNoDevice, 4, "no-device"},
    {ExitStatus::kPermissionDenied, 5, "permission-denied"},
    {ExitStatus::kPortBusy, 6, "port-busy"},
    {ExitStatus::kNoHandshake, 7, "no-handshake"},
    {ExitStatus::kChecksumError, 8, "checksum-error"},
    {ExitStatus::kDeviceGone, 9, "device-gone"},
    {ExitStatus::kHungUp, 129, "hung-up"},
    {ExitStatus::kInterrupted, 130, "interrupted"},
    {ExitStatus::kTerminated, 143, "terminated"},
};

// Scripts compare against these numbers: they must not move, and every status
// the program can end with is one of them.
TEST(ExitStatusTest, EachDocumentedStatusKeepsItsNumberAndName) {
  ASSERT_EQ(kExitStatuses.size(), std::size(kDocumented));
  for (const DocumentedStatus& documented : kDocumented) {
    SCOPED_TRACE(documented.code);
    EXPECT_EQ(ToInt(documented.status), documented.code);
    EXPECT_EQ(ToString(documented.status), documented.name);
    EXPECT_EQ(std::count(kExitStatuses.begin(), kExitStatuses.end(), documented.status), 1);
    EXPECT_FALSE(Describe(documented.status).empty());
  }
}

// The README's table lists exactly these numbers, each in a row of its own.
TEST(ExitStatusTest, TheReadmeTableListsEveryStatus) {
  std::ifstream readme(std::string(TOLVARIN_SOURCE_DIR) + "/README.md");
  ASSERT_TRUE(readme) << "README.md not found";
  std::set<int> rows;
  bool in_table = false;
  for (std::string line; std::getline(readme, line);) {
    if (line.starts_with("| Exit status |")) {
      in_table = true;
      continue;
    }
    if (!in_table) continue;
    if (!line.starts_with("|")) break;
    int code = -1;
    if (std::sscanf(line.c_str(), "| %d |", &code) == 1) {
      EXPECT_TRUE(rows.insert(code).second) << line;
    }
  }
  std::set<int> documented;
  for (const DocumentedStatus& status : kDocumented) documented.insert(status.code);
  EXPECT_EQ(rows, documented);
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
#ifdef SIGHUP  // Linux only: Windows has no terminal to hang up
  EXPECT_EQ(ExitStatusForStopSignal(SIGHUP), ExitStatus::kHungUp);
#endif
  EXPECT_EQ(ExitStatusForStopSignal(SIGTERM), ExitStatus::kTerminated);
}

TEST(ExitStatusTest, UploadOutcomes) {
  struct Case {
    UploadOutcome outcome;
    OpenFailure open_failure;
    int expected;  // the README's number
  };
  const Case cases[] = {
      {UploadOutcome::kDone, OpenFailure::kNone, 0},
      {UploadOutcome::kPortNotOpened, OpenFailure::kNoSuchPort, 4},
      {UploadOutcome::kPortNotOpened, OpenFailure::kNotConfigurable, 4},
      {UploadOutcome::kPortNotOpened, OpenFailure::kPermissionDenied, 5},
      {UploadOutcome::kPortNotOpened, OpenFailure::kInUse, 6},
      {UploadOutcome::kNoHandshake, OpenFailure::kNone, 7},
      {UploadOutcome::kChecksumError, OpenFailure::kNone, 8},
      {UploadOutcome::kNoVerdict, OpenFailure::kNone, 9},
      {UploadOutcome::kLinkLost, OpenFailure::kNone, 9},
      {UploadOutcome::kStopped, OpenFailure::kNone, 130},
      // A device-keyed image with no readout in step to key it: no device information.
      {UploadOutcome::kDeviceNotIdentified, OpenFailure::kNone, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(ToString(c.outcome)) + " / " + ToString(c.open_failure));
    EXPECT_EQ(ToInt(ExitStatusFor(c.outcome, c.open_failure)), c.expected);
  }
}

TEST(ExitStatusTest, VoiceTestOutcomes) {
  struct Case {
    VoiceTestOutcome outcome;
    OpenFailure open_failure;
    int expected;  // the README's number
  };
  const Case cases[] = {
      {VoiceTestOutcome::kDone, OpenFailure::kNone, 0},
      {VoiceTestOutcome::kPortNotOpened, OpenFailure::kInUse, 6},
      {VoiceTestOutcome::kNoHandshake, OpenFailure::kNone, 7},
      {VoiceTestOutcome::kTimedOut, OpenFailure::kNone, 9},
      {VoiceTestOutcome::kLinkLost, OpenFailure::kNone, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToString(c.outcome));
    EXPECT_EQ(ToInt(ExitStatusFor(c.outcome, c.open_failure)), c.expected);
  }
}

}  // namespace
}  // namespace tolvarin::cli
