// The modem-control lines a guest sets on an emulated UART, read from the
// virtual machine's trace of the UART's register writes.
//
// A virtual machine's UART hands its data to the host through a pty, which
// carries no modem lines: the only place where the guest's DTR shows on the
// host is the trace of its writes to the modem-control register (MCR, bit 0 is
// DTR). Two trace events carry those writes, one text line each:
//
//   memory_region_ops_write cpu 0 mr 0x55e.. addr 0x2fc value 0xb size 1 name 'serial'
//   serial_write write addr 0x04 val 0x0b
//
// The first names the register by its absolute I/O address (0x2fc: the MCR of
// the UART at 0x2f8), so it tells the guest's UARTs apart; the second only by
// its offset in the UART (4), which every UART shares. The device follows the
// address it is given and ignores the rest, whatever else the trace holds.
//
// An emulated USB serial adapter (an FTDI chip to its driver) carries no modem
// lines to its pty either; its driver sets them with a control request, which
// the trace shows as:
//
//   usb_serial_handle_control dev 0:1 got control 0x4001, value 0x303
//
// Request 0x4001 sets the modem lines: in its value, bit 8 says that DTR is
// being set and bit 0 is its level (0x303 at an open, 0x300 at a close);
// bit 9 and bit 1 do the same for RTS. The other requests (line settings,
// the baud rate, status reads) leave DTR alone.
//
// This is a pure parser: bytes in, line changes out, no input or output of its
// own. A line may arrive in pieces; it is looked at once it is whole.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvarin::emulator {

// DTR, bit 0 of the modem-control register.
inline constexpr std::uint8_t kMcrDtr = 0x01;

enum class DtrChange { kRaised, kDropped };

const char* ToString(DtrChange change);

// One register write that a trace line reports.
struct RegisterWrite {
  std::uint64_t address = 0;
  std::uint64_t value = 0;
};

// The register write a trace line reports, or nothing for a line of another
// kind (another event, a message of the virtual machine's own).
std::optional<RegisterWrite> ParseRegisterWrite(std::string_view line);

// One control request to an emulated USB serial adapter.
struct UsbControl {
  std::uint64_t request = 0;
  std::uint64_t value = 0;
};

// The control request a trace line reports, or nothing for a line of another kind.
std::optional<UsbControl> ParseUsbControl(std::string_view line);

// Where the trace shows the guest's DTR.
enum class DtrSource {
  kUartRegister,      // writes to a UART's modem-control register
  kUsbSerialControl,  // a USB serial adapter's modem-control requests
};

class ModemControlTrace {
 public:
  // `mcr_address`: the modem-control register to follow, as the trace names it
  // (0x2fc, or 0x04 in the trace that has offsets only).
  explicit ModemControlTrace(std::uint64_t mcr_address)
      : source_(DtrSource::kUartRegister), mcr_address_(mcr_address) {}
  // Follows the control requests of the trace's one USB serial adapter.
  static ModemControlTrace UsbSerial() { return ModemControlTrace(DtrSource::kUsbSerialControl); }

  // Takes in trace text; returns the changes of DTR that its whole lines show,
  // in order. Writes that leave DTR as it was are no change: a driver rewrites
  // the register with every change of line settings.
  std::vector<DtrChange> Feed(std::span<const char> text);
  // Lines that are neither a trace event nor empty (the virtual machine's
  // warnings and errors), for the log. Taken out by this call.
  std::vector<std::string> TakeOtherLines();

  bool Dtr() const { return dtr_; }
  // DTR fell where the trace cannot show it: the adapter was unplugged, and
  // its driver's close reached no device. True if DTR was up.
  bool Drop() { return std::exchange(dtr_, false); }

 private:
  explicit ModemControlTrace(DtrSource source) : source_(source), mcr_address_(0) {}
  void TakeLine(std::string_view line, std::vector<DtrChange>& changes);
  // The level of DTR that a trace event sets, or nothing when it sets none.
  std::optional<bool> DtrSet(std::string_view line) const;

  const DtrSource source_;
  const std::uint64_t mcr_address_;
  bool dtr_ = false;  // low until the guest raises it
  std::string partial_;
  std::vector<std::string> other_lines_;
};

}  // namespace tolvarin::emulator
