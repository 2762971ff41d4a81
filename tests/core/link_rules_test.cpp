// The serial link's own rules on the fake backend: writes that lose progress
// or the device give up instead of looping, and open failures keep their reason.
#include <cerrno>

#include "tests/core/protocol_fixture.h"

namespace tolvarin::testing {
namespace {

using LinkRulesTest = ProtocolTest;

TEST_F(LinkRulesTest, OpenByIndexAndByNumberNameTheSamePorts) {
  port_.AddPort(Path(1));
  port_.AddPort(Path(256));
  EXPECT_TRUE(OpenPortByIndex(0, kBaudRate));
  EXPECT_EQ(port_.OpenPath(), Path(1));
  EXPECT_TRUE(OpenPortByIndex(255, kBaudRate));
  EXPECT_EQ(port_.OpenPath(), Path(256)) << "a second open replaces the first";
  EXPECT_EQ(port_.Port(Path(1)).close_count, 1);
  EXPECT_TRUE(ClosePort());
  EXPECT_TRUE(OpenPortByNumber(1, kBaudRate));
  EXPECT_TRUE(ClosePort());
  EXPECT_FALSE(IsPortOpen());
  EXPECT_FALSE(OpenPortByNumber(0, kBaudRate));
  EXPECT_FALSE(OpenPortByNumber(257, kBaudRate));
}

TEST_F(LinkRulesTest, OpenFailuresKeepTheirReason) {
  port_.AddPort(Path(2), OpenFailure::kPermissionDenied);
  port_.AddPort(Path(3), OpenFailure::kInUse);
  const std::pair<int, OpenFailure> cases[] = {
      {1, OpenFailure::kNoSuchPort}, {2, OpenFailure::kPermissionDenied}, {3, OpenFailure::kInUse}};
  for (const auto& [number, failure] : cases) {
    EXPECT_FALSE(OpenPortByNumber(number, kBaudRate));
    EXPECT_EQ(LastOpenFailure(), failure) << number;
    EXPECT_EQ(LastOpenedPath(), Path(number));
    EXPECT_FALSE(IsPortOpen());
  }
}

TEST_F(LinkRulesTest, WriteOfNothingWritesNothing) {
  port_.AddPort(Path(1));
  ASSERT_TRUE(OpenPortByNumber(1, kBaudRate));
  const std::uint8_t byte = 1;
  WritePort(&byte, 0);
  WritePort(&byte, -3);
  EXPECT_TRUE(port_.Port(Path(1)).writes.empty());
}

TEST_F(LinkRulesTest, WriteWithoutProgressGivesUpAfterTheStallLimit) {
  FakePortState& port = port_.AddPort(Path(1));
  port.stall_after_bytes = 5;
  ASSERT_TRUE(OpenPortByNumber(1, kBaudRate));
  const ByteVector bytes(64, 0xAA);
  WritePort(bytes.data(), 64);
  EXPECT_EQ(CurrentLinkFault(), LinkFault::kWriteStalled);
  EXPECT_GE(clock_.Elapsed(), kWriteStallLimit);
  EXPECT_LT(clock_.Elapsed(), kWriteStallLimit + kWriteTimeout * 2);
  EXPECT_EQ(port.written.size(), 5u);

  // A lost link stays lost until the next open: later writes return at once.
  const auto before = clock_.Elapsed();
  WritePort(bytes.data(), 64);
  EXPECT_EQ(clock_.Elapsed(), before);
  ClosePort();
  port.stall_after_bytes.reset();
  ASSERT_TRUE(OpenPortByNumber(1, kBaudRate));
  EXPECT_EQ(CurrentLinkFault(), LinkFault::kNone);
}

// One byte now and then keeps the stall clock from running out; the write's
// own time limit, 2 s plus twice its bytes' time on the wire, ends it all the
// same (at the first 100 ms attempt past it), and nothing more is written after.
TEST_F(LinkRulesTest, TricklingWriteGivesUpAtItsTimeLimit) {
  struct Case {
    std::int32_t length;
    std::chrono::microseconds limit;
  };
  const Case cases[] = {
      {18, std::chrono::microseconds(2'003'124)},    // 1.56 ms on the wire
      {4000, std::chrono::microseconds(2'694'444)},  // 347 ms on the wire
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    ResetCase();
    FakePortState& port = port_.AddPort(Path(1));
    port.trickle_after_bytes = 0;
    port.trickle_interval = std::chrono::milliseconds(1900);
    ASSERT_TRUE(OpenPortByNumber(1, kBaudRate));
    const ByteVector bytes(static_cast<std::size_t>(c.length), 0x55);
    WritePort(bytes.data(), c.length);
    EXPECT_EQ(CurrentLinkFault(), LinkFault::kWriteTooSlow);
    EXPECT_GE(clock_.Elapsed(), c.limit);
    EXPECT_LT(clock_.Elapsed(), c.limit + std::chrono::milliseconds(200));
    EXPECT_EQ(port.written.size(), 1u);
    const auto before = clock_.Elapsed();
    WritePort(kExitCommand.data(), static_cast<std::int32_t>(kExitCommand.size()));
    EXPECT_EQ(clock_.Elapsed(), before);
  }
}

// A write the port refuses with an error of its own (neither a full queue nor
// a hang-up) is not retried until the stall limit: the link is lost at once,
// and the errno kept for the user.
TEST_F(LinkRulesTest, RefusedWriteEndsTheLinkAtOnce) {
  FakePortState& port = port_.AddPort(Path(1));
  port.error_after_bytes = 0;
  port.write_error = std::make_error_code(std::errc::invalid_argument);
  ASSERT_TRUE(OpenPortByNumber(1, kBaudRate));
  const ByteVector bytes(64, 0xAA);
  WritePort(bytes.data(), 64);
  EXPECT_EQ(CurrentLinkFault(), LinkFault::kWriteFailed);
  EXPECT_EQ(link().LastWriteError(), std::errc::invalid_argument);
  EXPECT_EQ(clock_.Elapsed(), std::chrono::microseconds(0));
  EXPECT_EQ(port.writes.size(), 0u);
  ASSERT_TRUE(OpenPortByNumber(1, kBaudRate));
  EXPECT_FALSE(link().LastWriteError()) << "each open starts afresh";
}

TEST_F(LinkRulesTest, HangUpIsNotATimeout) {
  port_.AddPort(Path(1));
  port_.QueueSilence(Path(1));
  port_.QueueHangUp(Path(1));
  ASSERT_TRUE(OpenPortByNumber(1, kBaudRate));
  std::uint8_t buffer[8];
  EXPECT_EQ(ReadPort(buffer, 8), 0);
  EXPECT_EQ(CurrentLinkFault(), LinkFault::kNone);
  EXPECT_EQ(ReadPort(buffer, 8), 0);
  EXPECT_EQ(CurrentLinkFault(), LinkFault::kHungUp);
  const ByteVector bytes(3, 1);
  WritePort(bytes.data(), 3);
  EXPECT_TRUE(port_.Port(Path(1)).written.empty());
}

}  // namespace
}  // namespace tolvarin::testing
