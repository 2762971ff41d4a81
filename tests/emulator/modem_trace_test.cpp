// Reading the guest's DTR out of a virtual machine's trace: which lines are
// register writes, which writes are the device's UART's, and which of them
// change DTR.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emulator/modem_trace.h"

namespace tolvarin::emulator {
namespace {

constexpr std::uint64_t kMcr = 0x2fc;

std::string Mcr(std::uint64_t address, unsigned value) {
  char line[160];
  std::snprintf(line, sizeof line,
                "memory_region_ops_write cpu 0 mr 0x55eef612a240 addr 0x%llx value 0x%x size 1 name 'serial'\n",
                static_cast<unsigned long long>(address), value);
  return line;
}

std::vector<DtrChange> FeedAll(ModemControlTrace& trace, const std::string& text) {
  return trace.Feed(std::span(text.data(), text.size()));
}

TEST(ModemTraceTest, ParsesBothWriteEventsAndNothingElse) {
  struct Case {
    const char* name;
    const char* line;
    std::optional<RegisterWrite> expected;
  };
  const Case cases[] = {
      {"absolute_address", "memory_region_ops_write cpu 0 mr 0x55e addr 0x2fc value 0xb size 1 name 'serial'",
       RegisterWrite{0x2fc, 0xb}},
      {"offset_only", "serial_write write addr 0x04 val 0x0b", RegisterWrite{0x04, 0x0b}},
      {"with_pid_and_time", "4711@1765590000.123456:serial_write write addr 0x04 val 0x08", RegisterWrite{4, 8}},
      {"a_read_is_no_write", "memory_region_ops_read cpu 0 mr 0x55e addr 0x2fd value 0x60 size 1 name 'serial'",
       std::nullopt},
      {"a_longer_event_name", "serial_write_extra write addr 0x04 val 0x0b", std::nullopt},
      {"machine_message", "qemu-system-x86_64: warning: addr 0x2fc value 0x1", std::nullopt},
      {"value_missing", "serial_write write addr 0x04", std::nullopt},
      {"value_not_hex", "serial_write write addr 0x04 val 0xzz", std::nullopt},
      {"value_glued_to_text", "serial_write write addr 0x04 val 0x0bq", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto write = ParseRegisterWrite(c.line);
    ASSERT_EQ(write.has_value(), c.expected.has_value());
    if (!write) continue;
    EXPECT_EQ(write->address, c.expected->address);
    EXPECT_EQ(write->value, c.expected->value);
  }
}

// An open of the port by the 8250 driver and its close, as traced:
// start-up (OUT2), DTR and RTS up, line settings rewriting the register
// unchanged, then DTR dropped and the UART shut down.
TEST(ModemTraceTest, OneOpenAndCloseIsOneRiseAndOneDrop) {
  ModemControlTrace trace(kMcr);
  const std::string open_close = Mcr(kMcr, 0x8) + Mcr(kMcr, 0xb) + Mcr(kMcr, 0xb) + Mcr(kMcr, 0x8) + Mcr(kMcr, 0x0);
  EXPECT_EQ(FeedAll(trace, open_close), (std::vector{DtrChange::kRaised, DtrChange::kDropped}));
  EXPECT_FALSE(trace.Dtr());
}

TEST(ModemTraceTest, FollowsOnlyItsOwnUart) {
  ModemControlTrace trace(kMcr);
  // The console's UART (0x3f8) raising DTR, and other registers of the
  // device's UART with bit 0 set (data, interrupt enable, line control).
  const std::string others = Mcr(0x3fc, 0xb) + Mcr(0x2f8, 0x01) + Mcr(0x2f9, 0x05) + Mcr(0x2fb, 0x03);
  EXPECT_TRUE(FeedAll(trace, others).empty());
  EXPECT_EQ(FeedAll(trace, Mcr(kMcr, 0x1)), std::vector{DtrChange::kRaised});
}

TEST(ModemTraceTest, LinesSplitAcrossReadsAreTakenWhole) {
  const std::string text = Mcr(kMcr, 0xb) + "serial_write write addr 0x04 val 0x0b\n" + Mcr(kMcr, 0x8);
  for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{64}}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    ModemControlTrace trace(kMcr);
    std::vector<DtrChange> changes;
    for (std::size_t at = 0; at < text.size(); at += piece) {
      const auto some = trace.Feed(std::span(text.data() + at, std::min(piece, text.size() - at)));
      changes.insert(changes.end(), some.begin(), some.end());
    }
    EXPECT_EQ(changes, (std::vector{DtrChange::kRaised, DtrChange::kDropped}));
  }
}

std::string UsbControlLine(unsigned request, unsigned value) {
  char line[120];
  std::snprintf(line, sizeof line, "usb_serial_handle_control dev 0:1 got control 0x%x, value 0x%x\n", request, value);
  return line;
}

TEST(ModemTraceTest, ParsesUsbControlRequestsAndNothingElse) {
  struct Case {
    const char* name;
    const char* line;
    std::optional<UsbControl> expected;
  };
  const Case cases[] = {
      {"set_modem_lines", "usb_serial_handle_control dev 0:1 got control 0x4001, value 0x303", UsbControl{0x4001, 0x303}},
      {"with_pid_and_time", "4711@1765590000.123456:usb_serial_handle_control dev 0:3 got control 0x4003, value 0x4138",
       UsbControl{0x4003, 0x4138}},
      {"another_event", "usb_serial_unsupported_control dev 0:1 got unsupported/bogus control 0x8006, value 0x600",
       std::nullopt},
      {"value_missing", "usb_serial_handle_control dev 0:1 got control 0x4001,", std::nullopt},
      {"request_glued_to_text", "usb_serial_handle_control dev 0:1 got control 0x4001x, value 0x303", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto control = ParseUsbControl(c.line);
    ASSERT_EQ(control.has_value(), c.expected.has_value());
    if (!control) continue;
    EXPECT_EQ(control->request, c.expected->request);
    EXPECT_EQ(control->value, c.expected->value);
  }
}

// ftdi_sio's open and close of ttyUSB0, as traced: descriptor reads at the
// plug-in, line settings and the baud rate, DTR and RTS up (0x303), a status
// read, flow control, RTS alone (0x200: DTR not being set), DTR and RTS down.
TEST(ModemTraceTest, AUsbSerialOpenAndCloseIsOneRiseAndOneDrop) {
  ModemControlTrace trace = ModemControlTrace::UsbSerial();
  const std::string open_close = UsbControlLine(0x8006, 0x100) + UsbControlLine(0x4004, 0x8) +
                                 UsbControlLine(0x4003, 0x4138) + "usb_serial_set_baud dev 0:1 baud rate 9600\n" +
                                 UsbControlLine(0x4001, 0x303) + UsbControlLine(0xc005, 0x0) +
                                 UsbControlLine(0x4002, 0x0) + UsbControlLine(0x4001, 0x202) +
                                 UsbControlLine(0x4001, 0x301) + UsbControlLine(0x4001, 0x300);
  EXPECT_EQ(FeedAll(trace, open_close), (std::vector{DtrChange::kRaised, DtrChange::kDropped}));
  EXPECT_FALSE(trace.Dtr());
  // A UART's modem-control register is not the adapter's.
  EXPECT_TRUE(FeedAll(trace, Mcr(kMcr, 0xb)).empty());
}

// After an unplug the trace shows no close; told that DTR fell, the trace
// sees the next open's 0x303 as a rise.
TEST(ModemTraceTest, ADropOutsideTheTraceLetsTheNextOpenRiseAgain) {
  ModemControlTrace trace = ModemControlTrace::UsbSerial();
  EXPECT_EQ(FeedAll(trace, UsbControlLine(0x4001, 0x303)), std::vector{DtrChange::kRaised});
  EXPECT_TRUE(trace.Drop());
  EXPECT_FALSE(trace.Drop());
  EXPECT_EQ(FeedAll(trace, UsbControlLine(0x4001, 0x303)), std::vector{DtrChange::kRaised});
}

TEST(ModemTraceTest, TheMachinesOwnMessagesAreKeptForTheLog) {
  ModemControlTrace trace(kMcr);
  FeedAll(trace, "qemu-system-x86_64: -serial chardev:x: chardev not found\r\n" + Mcr(kMcr, 0xb) +
                     "apic_report_irq_delivered coalescing 0\n\n");
  EXPECT_EQ(trace.TakeOtherLines(), std::vector<std::string>{"qemu-system-x86_64: -serial chardev:x: chardev not found"});
  EXPECT_TRUE(trace.TakeOtherLines().empty());
}

}  // namespace
}  // namespace tolvarin::emulator
