// The protocol log of --trace and the refused ports a scan reports, on the
// scripted fake port behind the real serial link.
#include "cli/reporter.h"
#include "protocol/link_log.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "protocol/device_connection.h"
#include "protocol/device_session.h"
#include "tests/cli/memory_stream.h"
#include "tests/core/protocol_fixture.h"

namespace tolvarin::cli {
namespace {

using std::chrono::microseconds;
using testing::Bytes;

// Each case pins one line layout. The time stamp of 1,250,000 µs is shown as seconds with six
// decimals, right-aligned in the brackets. The event word is padded to five characters. Reads and
// writes show an arrow, then the byte count right-aligned to four places, then the hex bytes, then
// a column where bytes that do not print become '.'.
TEST(FormatTraceLineTest, Lines) {
  const std::vector<std::uint8_t> done = Bytes(kDoneReply);
  // Zero, DEL, 0xFF and a space: only the space prints as itself, so the column reads "|... |".
  const std::vector<std::uint8_t> binary{0x00, 0x7F, 0xFF, 0x20};
  struct Case {
    const char* name;
    TraceEvent event;
    std::vector<std::uint8_t> bytes;
    // The facts give the path first, then an open failure and a link fault; the cases spell out
    // the last two only when they change the line, as in refused and hang_up.
    TraceFacts facts;
    const char* line;
  };
  const Case cases[] = {
      {"opened", TraceEvent::kOpen, {}, {"/dev/ttyUSB0"}, "[    1.250000] open  /dev/ttyUSB0: opened"},
      {"refused", TraceEvent::kOpen, {}, {"/dev/ttyS0", OpenFailure::kPermissionDenied},
       "[    1.250000] open  /dev/ttyS0: permission denied"},
      {"closed", TraceEvent::kClose, {}, {"/dev/ttyUSB0"}, "[    1.250000] close /dev/ttyUSB0"},
      {"frame_sent", TraceEvent::kWrite, binary, {"p"}, "[    1.250000] ->    4  00 7f ff 20  |... |"},
      {"reply_read", TraceEvent::kRead, done, {"p"},
       "[    1.250000] <-   15  4b 54 20 55 70 64 61 74 65 20 4f 76 65 72 00  |KT Update Over.|"},
      {"nothing_read", TraceEvent::kRead, {}, {"p"}, "[    1.250000] <-    0  (nothing)"},
      {"hang_up", TraceEvent::kRead, {}, {"p", OpenFailure::kNone, LinkFault::kHungUp},
       "[    1.250000] <-    0  (nothing)  (hang-up)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same stamp in every case keeps the expected lines fixed.
    EXPECT_EQ(FormatTraceLine(c.event, c.bytes, microseconds(1'250'000), c.facts), c.line);
  }
}

// The real serial link runs over the scripted fake port from ProtocolTest, and the trace goes to
// an in-memory stderr that is read back.
class LinkLogTest : public testing::ProtocolTest {
 protected:
  // The logged lines without their time stamps.
  std::vector<std::string> Logged() {
    std::vector<std::string> lines;
    const std::string text = err_stream_.Text();
    // Only text ended by '\n' counts as a line, and the part through the first "] " is cut off.
    // The log counts from steady_clock::now(), so the stamps differ from run to run.
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      const std::string line = text.substr(start, end - start);
      lines.push_back(line.substr(line.find("] ") + 2));
    }
    return lines;
  }

  MemoryStream err_stream_;
  // This is declared after err_stream_ so that it is set from a stream that is already built.
  std::FILE* err_ = err_stream_.get();
};

// Every open, frame, read (empty ones too) and close of a connection, in order.
TEST_F(LinkLogTest, TracesAWholeConnection) {
  Reporter reporter(OutputFormat::kText, ProgressStyle::kNone, stdout, err_,
                    [] { return std::chrono::steady_clock::now(); });
  // The lambda holds the reporter by reference, so the log must not outlive it. Each line the log
  // formats goes through the reporter to err_.
  LinkLog log(link(), [&reporter](std::string_view line) { reporter.TraceLine(line); },
              std::chrono::steady_clock::now());
  AddDevice(1);
  // The port answers the second UpdateModeCode, so the log shows one empty read between two frames
  // of that code.
  ScriptConnect(1, /*answer_at=*/2);
  ScriptReadout(1);
  ASSERT_TRUE(IdentifyDevice());

  const std::vector<std::string> lines = Logged();
  // Each expected line is only a prefix, so long frames are pinned by their first bytes and the
  // order of events.
  const std::vector<std::string> prefixes = {
      "open  " + Path(1) + ": opened",
      "<-   22  43 6f 72 76",                             // the greeting, drained
      "->   18  4b 27 54 20 55 6e 69 74",                 // UpdateModeCode
      "<-    0  (nothing)",                               // first attempt unanswered
      "->   18  4b 27 54 20",
      "<-   10  4b 54 20 47 50 53 2b 42 54 00  |KT GPS+BT.|",
      "->    7  5b b0 00 00 00 00 00",                    // DeviceInfoCommand
      "<-   72  01 0a 50 02 40 e2 01 00 41 42 43 00",
      "<-   16  44 42 20 32 30 32 36",
      "<-   15  4b 54 20 55 70 64 61 74 65 20 4f 76 65 72 00",
      "->   11  4a 45 20 45 42 2d 48 7a 77 7a 00  |JE EB-Hzwz.|",  // ExitCommand
      "close " + Path(1),
  };
  // The counts are checked first, so an extra or missing line fails with the whole list printed,
  // before the loop indexes past either vector.
  ASSERT_EQ(lines.size(), prefixes.size()) << ::testing::PrintToString(lines);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_TRUE(lines[i].starts_with(prefixes[i])) << lines[i];
  }
}

// A scan reports the ports that would not open for a reason the user can fix,
// and the log leaves the missing ones out.
TEST_F(LinkLogTest, ScanReportsRefusedPortsAndLogsNoMissingOnes) {
  Reporter reporter(OutputFormat::kText, ProgressStyle::kNone, stdout, err_,
                    [] { return std::chrono::steady_clock::now(); });
  LinkLog log(link(), [&reporter](std::string_view line) { reporter.TraceLine(line); },
              std::chrono::steady_clock::now());
  // Port 2 refuses with permission denied, 5 is in use, and 9 opens but stays silent. The other
  // numbers are not added, so they are missing and leave no line in the log.
  port_.AddPort(Path(2), OpenFailure::kPermissionDenied);
  port_.AddPort(Path(5), OpenFailure::kInUse);
  port_.AddPort(Path(9));  // opens, but says nothing
  const ScanResult scan = ScanPorts();
  EXPECT_FALSE(scan.found);

  // Refusals come in the order the ports were tried, 2 before 5.
  ASSERT_EQ(scan.refused.size(), 2u);
  EXPECT_EQ(scan.refused[0].path, Path(2));
  EXPECT_EQ(scan.refused[0].failure, OpenFailure::kPermissionDenied);
  EXPECT_EQ(scan.refused[1].path, Path(5));
  EXPECT_EQ(scan.refused[1].failure, OpenFailure::kInUse);
  EXPECT_EQ(Logged(), (std::vector<std::string>{"open  " + Path(2) + ": permission denied",
                                                "open  " + Path(5) + ": in use", "open  " + Path(9) + ": opened",
                                                "<-    0  (nothing)", "close " + Path(9)}));
  // Each scan reports its own refusals, none carried over from the last.
  EXPECT_EQ(ScanPorts().refused.size(), 2u);
  // Once the ports are cleared, the next scan refuses none, so refusals come only from the scan
  // that ran.
  port_.Reset();
  EXPECT_TRUE(ScanPorts().refused.empty());
}

TEST_F(LinkLogTest, StopsWhenDestroyed) {
  {
    Reporter reporter(OutputFormat::kText, ProgressStyle::kNone, stdout, err_,
                      [] { return std::chrono::steady_clock::now(); });
    // The log is destroyed before the reporter at the end of the block, so the reporter it refers
    // to is still alive.
    LinkLog log(link(), [&reporter](std::string_view line) { reporter.TraceLine(line); },
              std::chrono::steady_clock::now());
  }
  AddDevice(1);
  ASSERT_TRUE(OpenPortByNumber(1, kBaudRate));
  // The open after the block writes nothing, so a destroyed LinkLog no longer receives link
  // events.
  EXPECT_TRUE(Logged().empty());
}

}  // namespace
}  // namespace tolvarin::cli
