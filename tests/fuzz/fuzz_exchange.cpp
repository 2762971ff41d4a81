// Fuzzes the exchange with the device itself, on the scripted fake port and
// the fake clock: the input says what the device does at each of its reads
// (bytes, whole or cut or behind stray bytes, silence, a hang-up, records
// whose serial number and text change from one read to the next, as another
// unit's would) and how it takes the bytes written to it (at once, in a
// trickle, not at all, or not after a point), through a port scan with its
// readout and a database update run by the update job: its own readout, the
// keying, the upload, the verdict and the readout after it. Whatever the
// device does:
//
//   - every wait ends within the bounds the README gives;
//   - "done" never follows a checksum-error text anywhere among the bytes
//     received after the last page, up to the port's close;
//   - the device values used for keying change only from a readout that went
//     in step, and then hold the record's bytes;
//   - the image sent is the file keyed with the values of an in-step readout
//     of the upload's own connection (for an image that depends on the
//     device), byte for byte as far as it went;
//   - a database keyed with device values is never sent without trusted ones;
//   - the port is closed at the end of the scan and of the update.
//
// Input: 6 header bytes, then the script.
//   0  bits 0-1 the database's selector (0x00, 0x17, 0x01, 0x00);
//      bits 2-3 how the device takes writes (normally, trickle, stop, hang up)
//   1  that behaviour's parameter
//   2-3 the image size, little-endian, modulo 1500, plus 1
//   4  the UTC second at the start, and bit 7: half a second into it
//   5  the page after which a stop is requested (0xFF: none)
// Script steps, one byte each and their operands:
//   0 raw bytes (count byte, then the bytes)   1 a silent read   2 a hang-up
//   3 a reply whole   4 a reply in two reads   5 a reply behind stray bytes
//   6 a record with fields from the input      7 a reply cut short
// A reply is chosen by one byte: banner, HandshakeReply, the record, a
// database version, DoneReply, ChecksumErrorReply, ChecksumOkReply.

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>
#include <vector>

#include "images/camera_database.h"
#include "images/staged_image.h"
#include "link/clock.h"
#include "link/port_backend.h"
#include "link/serial_link.h"
#include "protocol/device_connection.h"
#include "protocol/frames.h"
#include "protocol/device_session.h"
#include "protocol/session_events.h"
#include "protocol/update_job.h"
#include "protocol/upload.h"
#include "support/device_script.h"
#include "support/fake_port.h"

namespace {

using namespace tolvarin;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using Bytes = std::vector<std::uint8_t>;

void Require(bool condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "exchange fuzz check failed: %s\n", what);
    abort();
  }
}

constexpr std::string_view kPath = "/fake/com1";
constexpr std::uint32_t kRecordSerial = 0x11223344;

Bytes Frame(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

Bytes TemplateRecord() { return testing::Record({.serial = kRecordSerial, .text = "FUZZ UNIT"}); }

Bytes Reply(std::uint8_t which) {
  switch (which % 7) {
    case 0: return Bytes(kIdentBanner.begin(), kIdentBanner.end());
    case 1: return Frame(kHandshakeReply);
    case 2: return TemplateRecord();
    case 3: return testing::DatabaseVersion("DB 2026.12");
    case 4: return Frame(kDoneReply);
    case 5: return Frame(kChecksumErrorReply);
    default: return Frame(kChecksumOkReply);
  }
}

// Reads the input a byte at a time; 0 once it runs out.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  std::uint8_t Next() { return at_ < size_ ? data_[at_++] : 0; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// The front end as far as the exchange needs one: the upload's progress,
// through which the last page is noted and a stop is requested.
class Events final : public SessionEvents {
 public:
  DeviceSession* session = nullptr;
  std::int32_t stop_after_page = -1;
  bool all_sent = false;

  void OnProgress(std::int64_t sent, std::int64_t total) override {
    if (sent == total) all_sent = true;
    if (stop_after_page >= 0 && (sent - 1) / kPageSize == stop_after_page) session->RequestUploadStop();
  }
};

// What the link did, from its trace: every write and every read's bytes.
struct Event {
  TraceEvent kind;
  Bytes bytes;
  bool after_pages;  // the upload had sent its last page when this happened
};

// The reads of each readout: the ones that follow a DeviceInfoCommand, up to
// the next write or close.
std::vector<std::vector<Bytes>> Readouts(const std::vector<Event>& events, std::size_t from) {
  std::vector<std::vector<Bytes>> readouts;
  bool in_readout = false;
  for (std::size_t i = from; i < events.size(); ++i) {
    const Event& e = events[i];
    if (e.kind == TraceEvent::kWrite || e.kind == TraceEvent::kClose || e.kind == TraceEvent::kOpen) {
      in_readout = e.kind == TraceEvent::kWrite && e.bytes == Frame(kDeviceInfoCommand);
      if (in_readout) readouts.emplace_back();
    } else if (in_readout) {
      readouts.back().push_back(e.bytes);
    }
  }
  return readouts;
}

// Whether a readout went in step, judged from its reads alone: the whole
// record in the first, and the first bytes after the version's read are
// DoneReply, whole in one read.
bool InStep(const std::vector<Bytes>& reads) {
  if (reads.size() < 3 || reads[0].size() != static_cast<std::size_t>(kDeviceInfoLength)) return false;
  for (std::size_t i = 2; i < reads.size(); ++i) {
    if (!reads[i].empty()) return reads[i] == Frame(kDoneReply);
  }
  return false;
}

struct Values {
  bool trusted;
  std::uint32_t serial;
  std::array<std::uint8_t, 32> text;
  bool operator==(const Values&) const = default;
};

Values CurrentValues(const DeviceSession& session) {
  const DeviceValues& values = session.device_values();
  return {values.trusted, values.serial, values.text};
}

// How the values may change: a scan always forgets them first; an update
// forgets them before its own readout, once connected, for an image that
// depends on the device.
enum class Forget { kAlways, kMaybe };

// Trusted values, when they changed, hold the fields of some in-step
// readout's record.
void CheckValues(const Values& before, const Values& after, const std::vector<std::vector<Bytes>>& readouts,
                 Forget forget) {
  const bool forgotten = !after.trusted && after.serial == 0 &&
                         std::all_of(after.text.begin(), after.text.end(), [](std::uint8_t b) { return b == 0; });
  if (!after.trusted) {
    Require(forget == Forget::kAlways ? forgotten : (after == before || forgotten),
            "untrusted values are forgotten ones, or were untrusted already");
    return;
  }
  if (before == after && forget == Forget::kMaybe) return;
  bool matched = false;
  for (const std::vector<Bytes>& reads : readouts) {
    if (!InStep(reads)) continue;
    const Bytes& record = reads[0];
    const std::uint32_t serial = static_cast<std::uint32_t>(record[4]) | static_cast<std::uint32_t>(record[5]) << 8 |
                                 static_cast<std::uint32_t>(record[6]) << 16 |
                                 static_cast<std::uint32_t>(record[7]) << 24;
    matched = matched || (serial == after.serial && std::equal(after.text.begin(), after.text.end(), record.begin() + 8));
  }
  Require(matched, "trusted values come only from an in-step readout's record");
}

bool ContainsChecksumError(const Bytes& bytes) {
  return std::search(bytes.begin(), bytes.end(), kChecksumErrorReply.begin(), kChecksumErrorReply.end()) !=
         bytes.end();
}

// The README's bounds, as the program knows them. A limit is looked at after
// each attempt, so a read or write may run one attempt past it.
constexpr microseconds Write(std::int32_t length) { return WriteTimeLimit(length) + kWriteTimeout; }
constexpr microseconds kLeaveBound = Write(static_cast<std::int32_t>(kExitCommand.size()));
// Drain, six handshakes, and the ExitCommand of a failed one.
constexpr microseconds kConnectBound =
    kReadTimeout + kHandshakeAttempts * (Write(static_cast<std::int32_t>(kUpdateModeCode.size())) + kReadTimeout) +
    kLeaveBound;
constexpr microseconds kReadoutBound = Write(7) + 2 * kReadTimeout + kReadoutDoneLimit + kReadTimeout;
// The probe of the one port there is; the other 255 are missing and cost nothing.
constexpr microseconds kScanBound = kReadTimeout + kConnectBound + kReadoutBound + kLeaveBound;
// 4 to 5 s by the clock's seconds from the first look, which follows the first read.
constexpr microseconds kVerdictBound = std::chrono::seconds(5) + 2 * kReadTimeout;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 6) return 0;
  Input input(data, size);
  static constexpr std::uint8_t kSelectors[] = {kSerialKeyingSelector, kTextKeyingSelector, 0x01,
                                                kSerialKeyingSelector};
  const std::uint8_t mode = input.Next();
  const std::uint8_t parameter = input.Next();
  const std::uint8_t size_low = input.Next();
  const std::uint8_t size_high = input.Next();
  const std::int32_t image_size = ((size_low | size_high << 8) % 1500) + 1;
  const std::uint8_t start = input.Next();
  const std::uint8_t stop_page = input.Next();

  static bool environment_set = [] { return ::setenv("TOLVARIN_PORT_DIR", "/fake", 1) == 0; }();
  Require(environment_set, "port directory set");
  // One session for every run, brought back to a fresh session's state: a new
  // one would obtain and clear the 4 MiB image buffer the run writes its image
  // into (below), which costs more than the run. Only the bytes the run stages,
  // the frame buffer and the device values matter.
  static testing::FakeClock& clock = *new testing::FakeClock();
  static testing::FakePort& port = *new testing::FakePort(clock);
  static Events& events_out = *new Events();
  static DeviceSession& session = *new DeviceSession(&events_out, &port, &clock);
  clock.Reset();
  clock.SetStart(start % 60, milliseconds(start & 0x80 ? 500 : 0));
  port.Reset();
  events_out = Events{};
  events_out.session = &session;
  std::ranges::fill(session.IoBuffer(), std::uint8_t{0});
  session.device_values().Forget();
  session.image().size = 0;
  session.image().checksum = 0;
  session.SelectPort(-1);
  session.ForgetUploadStopRequest();

  testing::FakePortState& device = port.AddPort(std::string(kPath));
  switch ((mode >> 2) & 3) {
    case 0: break;
    case 1:
      device.trickle_after_bytes = static_cast<std::size_t>(parameter) * 8;
      device.trickle_interval = milliseconds(20 * (parameter % 100 + 1));
      break;
    case 2: device.stall_after_bytes = static_cast<std::size_t>(parameter) * 16; break;
    case 3: device.hang_up_after_bytes = static_cast<std::size_t>(parameter) * 16; break;
  }

  const std::string path(kPath);
  while (!input.empty()) {
    const std::uint8_t op = input.Next() % 8;
    if (op == 0) {
      Bytes bytes(input.Next() % 48);
      for (auto& byte : bytes) byte = input.Next();
      if (!bytes.empty()) port.QueueRead(path, bytes);
    } else if (op == 1) {
      port.QueueSilence(path);
    } else if (op == 2) {
      port.QueueHangUp(path);
      break;  // every later read sees it
    } else if (op == 6) {
      Bytes record = TemplateRecord();
      for (int i = 0; i < 8; ++i) record[static_cast<std::size_t>(i)] = input.Next();
      port.QueueRead(path, record);
    } else {
      Bytes reply = Reply(input.Next());
      const std::size_t cut = input.Next() % reply.size();
      if (op == 3) {
        port.QueueRead(path, reply);
      } else if (op == 4) {
        port.QueueRead(path, Bytes(reply.begin(), reply.begin() + static_cast<std::ptrdiff_t>(cut)));
        port.QueueRead(path, Bytes(reply.begin() + static_cast<std::ptrdiff_t>(cut), reply.end()));
      } else if (op == 5) {
        Bytes shifted(cut % 4 + 1);
        for (auto& byte : shifted) byte = input.Next();
        shifted.insert(shifted.end(), reply.begin(), reply.end());
        port.QueueRead(path, shifted);
      } else {
        port.QueueRead(path, Bytes(reply.begin(), reply.begin() + static_cast<std::ptrdiff_t>(cut)));
      }
    }
  }

  std::vector<Event> events;
  session.link().SetTrace([&](const SerialLink&, TraceEvent kind, std::span<const std::uint8_t> bytes) {
    events.push_back({kind, Bytes(bytes.begin(), bytes.end()), events_out.all_sent});
  });

  // Left over from an earlier device: the scan must not keep it.
  session.device_values().trusted = true;
  session.device_values().serial = 0xDEADBEEF;

  // --- The scan and its readout.
  auto began = clock.Elapsed();
  const ScanResult scan = session.ScanPorts();
  Require(clock.Elapsed() - began <= kScanBound, "the scan ends within its bounds");
  Require(!session.link().IsPortOpen() && !port.IsOpen(), "the port is closed after the scan");
  Require(scan.found || !session.device_values().trusted, "no device, no trusted values");
  const Values after_scan = CurrentValues(session);
  CheckValues({true, 0xDEADBEEF, {}}, after_scan, Readouts(events, 0), Forget::kAlways);

  // --- A database update to the port the scan selected, as the window's
  // button runs it.
  Bytes database(static_cast<std::size_t>(image_size));
  for (std::size_t i = 0; i < database.size(); ++i) database[i] = static_cast<std::uint8_t>(i * 13 + 5);
  if (database.size() > kSelectorOffset) database[kSelectorOffset] = kSelectors[mode & 3];
  static const std::filesystem::path file = [] {
    std::string folder = (std::filesystem::temp_directory_path() / "tolvarin-fuzz-XXXXXX").string();
    Require(::mkdtemp(folder.data()) != nullptr, "a folder for the database");
    return std::filesystem::path(folder) / "CameraDB.sr";
  }();
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(database.data()), static_cast<std::streamsize>(database.size()));
    Require(out.good(), "the database written");
  }
  events_out.stop_after_page = stop_page == 0xFF ? -1 : stop_page % PageCount(image_size);
  const std::size_t upload_from = events.size();

  began = clock.Elapsed();
  const UpdateResult result = RunUpdate(session, ImageKind::kCameraDatabase, file);
  const UploadOutcome outcome = result.outcome;
  const auto took = clock.Elapsed() - began;
  const microseconds upload_bound = kConnectBound + kReadoutBound + Write(7) + PagesTimeLimit(image_size) +
                                    kWriteTimeout + kVerdictBound + kReadoutBound + kLeaveBound;
  Require(took <= upload_bound, "the update ends within its bounds");
  Require(!session.link().IsPortOpen() && !port.IsOpen(), "the port is closed after the update");
  Require(result.file.staged(), "a database of at least one byte is staged");
  // The keying the file asks for. A file too short to hold its selector has no
  // body block, so the device's values cannot change a byte of it.
  const bool needs_values =
      database.size() > kSelectorOffset && KeyingNeedsDeviceValues(KeyingForSelector(database[kSelectorOffset]));

  if (needs_values && !after_scan.trusted) {
    Require(outcome == UploadOutcome::kDeviceNotIdentified, "no trusted values: refused");
    Require(events.size() == upload_from, "refused before the port is touched");
  }

  // The upload command, and what went out after it.
  const Bytes command_opcode = Frame(kDatabaseUploadOpcode);
  std::size_t command_at = events.size();
  for (std::size_t i = upload_from; i < events.size(); ++i) {
    const Event& e = events[i];
    if (e.kind == TraceEvent::kWrite && e.bytes.size() == 7 &&
        std::equal(command_opcode.begin(), command_opcode.end(), e.bytes.begin())) {
      command_at = i;
      break;
    }
  }
  Require(result.upload_begun == (command_at < events.size()), "the job says whether the upload command went out");
  if (command_at < events.size()) {
    // The values that keyed the image: those of the last in-step readout of
    // this connection, before the command.
    std::optional<Values> keyed_with;
    const auto readouts = Readouts(std::vector<Event>(events.begin() + static_cast<std::ptrdiff_t>(upload_from),
                                                      events.begin() + static_cast<std::ptrdiff_t>(command_at)),
                                   0);
    for (const std::vector<Bytes>& reads : readouts) {
      if (!InStep(reads)) continue;
      Values values{true, 0, {}};
      for (int i = 0; i < 4; ++i) values.serial |= static_cast<std::uint32_t>(reads[0][4 + i]) << (8 * i);
      std::copy_n(reads[0].begin() + 8, 32, values.text.begin());
      keyed_with = values;
    }
    Require(!needs_values || keyed_with, "an image keyed for the device only after its own readout in step");
    Bytes expected = database;
    const Values key = keyed_with.value_or(Values{});
    KeyDatabaseImage(expected, key.serial, key.text);
    Bytes sent;
    // The pages, up to the first read, or the ExitCommand of an upload that was cut off.
    for (std::size_t i = command_at + 1; i < events.size() && sent.size() < expected.size(); ++i) {
      if (events[i].kind != TraceEvent::kWrite || events[i].bytes == Frame(kExitCommand)) break;
      sent.insert(sent.end(), events[i].bytes.begin(), events[i].bytes.end());
    }
    sent.resize(std::min(sent.size(), expected.size()));
    Require(std::equal(sent.begin(), sent.end(), expected.begin()), "the image sent is the file keyed for the device");
  }

  // Everything read after the last page, up to the port's close.
  Bytes after_pages;
  for (std::size_t i = upload_from; i < events.size(); ++i) {
    const Event& e = events[i];
    if (!e.after_pages) continue;
    if (e.kind == TraceEvent::kClose) break;
    if (e.kind == TraceEvent::kRead) after_pages.insert(after_pages.end(), e.bytes.begin(), e.bytes.end());
  }
  if (ContainsChecksumError(after_pages)) {
    Require(outcome != UploadOutcome::kDone, "no success after a checksum error text");
  }
  CheckValues(after_scan, CurrentValues(session), Readouts(events, upload_from), Forget::kMaybe);

  session.link().SetTrace({});
  return 0;
}
