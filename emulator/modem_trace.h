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
// This is a pure parser: bytes in, line changes out, no input or output of its
// own. A line may arrive in pieces; it is looked at once it is whole.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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

class ModemControlTrace {
 public:
  // `mcr_address`: the modem-control register to follow, as the trace names it
  // (0x2fc, or 0x04 in the trace that has offsets only).
  explicit ModemControlTrace(std::uint64_t mcr_address) : mcr_address_(mcr_address) {}

  // Takes in trace text; returns the changes of DTR that its whole lines show,
  // in order. Writes that leave DTR as it was are no change: a driver rewrites
  // the register with every change of line settings.
  std::vector<DtrChange> Feed(std::span<const char> text);
  // Lines that are neither a trace event nor empty (the virtual machine's
  // warnings and errors), for the log. Taken out by this call.
  std::vector<std::string> TakeOtherLines();

  bool Dtr() const { return dtr_; }

 private:
  void TakeLine(std::string_view line, std::vector<DtrChange>& changes);

  const std::uint64_t mcr_address_;
  bool dtr_ = false;  // low until the guest raises it
  std::string partial_;
  std::vector<std::string> other_lines_;
};

}  // namespace tolvarin::emulator
