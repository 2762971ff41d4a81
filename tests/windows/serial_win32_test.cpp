// The Win32 port backend on real COM ports: under wine, pseudo-terminals named
// as COM ports, whose far end port_far_end.py plays (it gives the ports'
// numbers in TOLVARIN_WIRE_PORT_<ROLE>).
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cli/exit_status.h"
#include "link/port_backend.h"
#include "link/port_names.h"
#include "link/serial_link.h"
#include "link/serial_win32.h"
#include "protocol/outcome_text.h"
#include "tests/support/bytes.h"

namespace tolvarin {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using testing::ByteVector;
using testing::Pattern;

std::int32_t PortOf(const char* role) {
  const std::string name = std::string("TOLVARIN_WIRE_PORT_") + role;
  const char* number = std::getenv(name.c_str());
  if (number == nullptr) {
    ADD_FAILURE() << name << " is not set: run this under port_far_end.py";
    return 0;
  }
  return std::atoi(number);
}

std::wstring DeviceName(std::int32_t number) { return L"\\\\.\\COM" + std::to_wstring(number); }

// The port opened with the system's own calls, beside the backend: wine lets
// a second handle in, which shows the line the backend left.
struct RawPort {
  explicit RawPort(std::int32_t number)
      : handle(::CreateFileW(DeviceName(number).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                             nullptr)) {}
  ~RawPort() {
    if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  }
  DCB State() const {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    EXPECT_TRUE(::GetCommState(handle, &dcb)) << ::GetLastError();
    return dcb;
  }
  HANDLE handle;
};

// Reads until `count` bytes have come or `limit` has passed.
ByteVector ReadAll(SerialLink& link, std::size_t count, milliseconds limit) {
  ByteVector got;
  ByteVector chunk(4096);
  const auto deadline = steady_clock::now() + limit;
  while (got.size() < count && steady_clock::now() < deadline && link.CurrentLinkFault() == LinkFault::kNone) {
    const auto wanted = static_cast<std::int32_t>(std::min(chunk.size(), count - got.size()));
    const std::int32_t n = link.ReadPort(chunk.data(), wanted);
    got.insert(got.end(), chunk.begin(), chunk.begin() + n);
  }
  return got;
}

void Send(SerialLink& link, std::string_view text) {
  link.WritePort(reinterpret_cast<const std::uint8_t*>(text.data()), static_cast<std::int32_t>(text.size()));
}

TEST(SerialWin32, ReadWithNothingArrivingEndsAtItsTimeout) {
  SerialLink link;
  ASSERT_TRUE(link.OpenPortByNumber(PortOf("TALK"), kBaudRate)) << ToString(link.LastOpenFailure());
  for (int read = 0; read < 3; ++read) {
    std::uint8_t byte = 0;
    const auto start = steady_clock::now();
    EXPECT_EQ(link.ReadPort(&byte, 1), 0);
    const auto took = std::chrono::duration_cast<milliseconds>(steady_clock::now() - start);
    // 100 ms: not at once, and not for ever.
    EXPECT_GE(took.count(), 80) << "read " << read;
    EXPECT_LT(took.count(), 2000) << "read " << read;
    EXPECT_EQ(link.CurrentLinkFault(), LinkFault::kNone) << "silence is no hang-up";
  }
}

TEST(SerialWin32, ReadTakesInBytesThatArriveInChunks) {
  // "spl", then "it!" 30 ms later: a read of six bytes waits for the second
  // chunk within its timeout rather than returning the first.
  const std::unique_ptr<PortBackend> backend = MakeSystemPortBackend();
  ASSERT_EQ(backend->Open(*TakePortTable().Path(PortOf("TALK")), kBaudRate), OpenFailure::kNone);
  const std::uint8_t command = 'S';
  ASSERT_EQ(backend->Write(std::span(&command, 1), milliseconds(1000)).count, 1);
  ByteVector got(6);
  const IoResult result = backend->Read(got, milliseconds(2000));
  EXPECT_EQ(result.status, IoStatus::kOk);
  EXPECT_EQ(result.count, 6);
  EXPECT_EQ(got, testing::TextBytes("split!"));
  EXPECT_TRUE(backend->Close());
}

TEST(SerialWin32, SixtyFourKibibytesBothWaysByteExact) {
  SerialLink link;
  ASSERT_TRUE(link.OpenPortByNumber(PortOf("TALK"), kBaudRate)) << ToString(link.LastOpenFailure());
  Send(link, "E");
  const ByteVector out = Pattern(65536, 1);
  link.WritePort(out.data(), static_cast<std::int32_t>(out.size()));
  ASSERT_EQ(link.CurrentLinkFault(), LinkFault::kNone);
  const ByteVector back = ReadAll(link, 65536 + 1, milliseconds(20000));
  ASSERT_EQ(back.size(), 65536u + 1);
  EXPECT_TRUE(std::equal(back.begin(), back.end() - 1, Pattern(65536, 2).begin())) << "the bytes received";
  EXPECT_EQ(back.back(), 'Y') << "the far end's verdict on the bytes sent";
  EXPECT_TRUE(link.ClosePort());
}

TEST(SerialWin32, LineIs115200EightNoneOneWithoutFlowControlWhileOpen) {
  SerialLink link;
  ASSERT_TRUE(link.OpenPortByNumber(PortOf("TALK"), kBaudRate)) << ToString(link.LastOpenFailure());
  const RawPort beside(PortOf("TALK"));
  ASSERT_NE(beside.handle, INVALID_HANDLE_VALUE);
  const DCB line = beside.State();
  EXPECT_EQ(line.BaudRate, 115200u);
  EXPECT_EQ(line.ByteSize, 8);
  EXPECT_EQ(line.Parity, NOPARITY);
  EXPECT_EQ(line.StopBits, ONESTOPBIT);
  EXPECT_FALSE(line.fOutX);
  EXPECT_FALSE(line.fInX);
  EXPECT_FALSE(line.fOutxCtsFlow);
  EXPECT_FALSE(line.fOutxDsrFlow);
  EXPECT_NE(line.fRtsControl, static_cast<DWORD>(RTS_CONTROL_HANDSHAKE));
  // The usual XON and XOFF characters, although software flow control is off.
  EXPECT_EQ(line.XonChar, 0x11);
  EXPECT_EQ(line.XoffChar, 0x13);
}

TEST(SerialWin32, RefusedModemLinesDoNotStopTheOpen) {
  // A pseudo-terminal has no DTR or RTS: the system refuses to raise them.
  {
    const RawPort raw(PortOf("TALK"));
    ASSERT_NE(raw.handle, INVALID_HANDLE_VALUE);
    ASSERT_FALSE(::EscapeCommFunction(raw.handle, SETDTR)) << "this port takes DTR: the case is not shown";
  }
  SerialLink link;
  ASSERT_TRUE(link.OpenPortByNumber(PortOf("TALK"), kBaudRate)) << ToString(link.LastOpenFailure());
  Send(link, "S");
  EXPECT_EQ(ReadAll(link, 6, milliseconds(3000)), testing::TextBytes("split!"));
}

TEST(SerialWin32, LineSettingsAreAsFoundAfterClose) {
  DCB found{};
  {
    // Another program's settings: 9600 baud, two stop bits, XON/XOFF and
    // RTS/CTS. (A pseudo-terminal keeps eight data bits and no parity
    // whatever it is told.)
    const RawPort other(PortOf("TALK"));
    ASSERT_NE(other.handle, INVALID_HANDLE_VALUE);
    DCB dcb = other.State();
    dcb.BaudRate = 9600;
    dcb.StopBits = TWOSTOPBITS;
    dcb.fOutX = TRUE;
    dcb.fInX = TRUE;
    dcb.fOutxCtsFlow = TRUE;
    dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
    ASSERT_TRUE(::SetCommState(other.handle, &dcb)) << ::GetLastError();
    found = other.State();
    ASSERT_EQ(found.BaudRate, 9600u);
    ASSERT_EQ(found.StopBits, TWOSTOPBITS);
    ASSERT_TRUE(found.fOutX);
    ASSERT_TRUE(found.fInX);
    ASSERT_TRUE(found.fOutxCtsFlow);
  }
  {
    SerialLink link;
    ASSERT_TRUE(link.OpenPortByNumber(PortOf("TALK"), kBaudRate)) << ToString(link.LastOpenFailure());
    const RawPort beside(PortOf("TALK"));
    ASSERT_EQ(beside.State().BaudRate, 115200u);
    EXPECT_TRUE(link.ClosePort());
  }
  const RawPort after(PortOf("TALK"));
  ASSERT_NE(after.handle, INVALID_HANDLE_VALUE);
  const DCB left = after.State();
  EXPECT_EQ(left.BaudRate, found.BaudRate);
  EXPECT_EQ(left.ByteSize, found.ByteSize);
  EXPECT_EQ(left.Parity, found.Parity);
  EXPECT_EQ(left.StopBits, found.StopBits);
  EXPECT_EQ(left.fOutX, found.fOutX);
  EXPECT_EQ(left.fInX, found.fInX);
  EXPECT_EQ(left.fOutxCtsFlow, found.fOutxCtsFlow);
  EXPECT_EQ(left.fRtsControl, found.fRtsControl);
  EXPECT_EQ(left.fDtrControl, found.fDtrControl);
  // The line made usable again for the tests after this one.
  DCB usable = left;
  usable.BaudRate = 115200;
  usable.ByteSize = 8;
  usable.Parity = NOPARITY;
  usable.fParity = FALSE;
  usable.StopBits = ONESTOPBIT;
  usable.fOutX = FALSE;
  usable.fInX = FALSE;
  usable.fOutxCtsFlow = FALSE;
  usable.fRtsControl = RTS_CONTROL_ENABLE;
  EXPECT_TRUE(::SetCommState(after.handle, &usable));
}

// Last on the ports it uses: the far end goes away.
TEST(SerialWin32, FarEndGoneReadsAsHangUpNotSilence) {
  const std::int32_t port = PortOf("HANGUP");
  SerialLink link;
  ASSERT_TRUE(link.OpenPortByNumber(port, kBaudRate)) << ToString(link.LastOpenFailure());
  Send(link, "H");
  const auto start = steady_clock::now();
  std::uint8_t byte = 0;
  while (link.CurrentLinkFault() == LinkFault::kNone && steady_clock::now() - start < std::chrono::seconds(3)) {
    EXPECT_EQ(link.ReadPort(&byte, 1), 0);
  }
  EXPECT_EQ(link.CurrentLinkFault(), LinkFault::kHungUp);
  // A write to a port that is gone ends, and says so.
  const ByteVector page(512, 0x55);
  const auto write_start = steady_clock::now();
  link.WritePort(page.data(), static_cast<std::int32_t>(page.size()));
  EXPECT_LT(steady_clock::now() - write_start, std::chrono::seconds(3));
  EXPECT_EQ(link.CurrentLinkFault(), LinkFault::kHungUp);
  const auto close_start = steady_clock::now();
  link.ClosePort();
  EXPECT_LT(steady_clock::now() - close_start, std::chrono::seconds(2));
  // The device unplugged: its port is not there any more.
  EXPECT_FALSE(link.OpenPortByNumber(port, kBaudRate));
  EXPECT_EQ(link.LastOpenFailure(), OpenFailure::kNoSuchPort);
}

TEST(SerialWin32, OpenFailuresSayWhy) {
  struct Case {
    const char* role;
    OpenFailure failure;
  };
  const Case cases[] = {
      {"MISSING", OpenFailure::kNoSuchPort},       // no such COM port
      {"DANGLING", OpenFailure::kNoSuchPort},      // its device unplugged
      {"NULL", OpenFailure::kNotConfigurable},     // a device, but no serial port
      {"FILE", OpenFailure::kNotConfigurable},     // a file, no device at all
  };
  for (const Case& c : cases) {
    SerialLink link;
    EXPECT_FALSE(link.OpenPortByNumber(PortOf(c.role), kBaudRate)) << c.role;
    EXPECT_EQ(link.LastOpenFailure(), c.failure) << c.role << ": " << ToString(link.LastOpenFailure());
    EXPECT_FALSE(link.IsPortOpen()) << c.role;
  }
}

// Wine lets any number of programs open a COM port; Windows opens it for one,
// and refuses the others with access denied or a sharing violation. That
// refusal means busy, and what the user is told must say so.
TEST(SerialWin32, AccessDeniedIsAPortInUse) {
  struct Case {
    DWORD error;
    OpenFailure failure;
  };
  const Case cases[] = {
      {ERROR_ACCESS_DENIED, OpenFailure::kInUse},    {ERROR_SHARING_VIOLATION, OpenFailure::kInUse},
      {ERROR_BUSY, OpenFailure::kInUse},             {ERROR_FILE_NOT_FOUND, OpenFailure::kNoSuchPort},
      {ERROR_PATH_NOT_FOUND, OpenFailure::kNoSuchPort},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OpenFailureOfError(c.error), c.failure) << c.error;
  }
  const OpenFailure busy = OpenFailureOfError(ERROR_ACCESS_DENIED);
  const std::string advice(PortFailureAdvice(busy));
  EXPECT_EQ(advice,
            "COM port is in use by another program (a modem manager or a terminal program "
            "often holds it; a modem manager probes a port for a few seconds after it is "
            "plugged in): close that program, or wait a moment, and try again");
  EXPECT_EQ(advice.find("dialout"), std::string::npos);
  EXPECT_EQ(static_cast<int>(cli::ExitStatusFor(busy)), 6);
}

}  // namespace
}  // namespace tolvarin
