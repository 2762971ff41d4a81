// What a device says, for scripting it on the fake port: its information
// record, its database version, and the replies of a connection and a readout
// queued in the order the device sends them.
//
// Shared by the protocol tests, the window's handler tests and the exchange
// fuzzer, so it depends on neither GoogleTest nor Qt.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/frames.h"
#include "support/fake_port.h"
#include "tests/support/bytes.h"

namespace tolvarin::testing {

// A 72-byte device-information record. The defaults are firmware 1.2 and
// hardware 10.0.
struct RecordFields {
  std::uint8_t status0 = 0x01;
  std::uint8_t firmware = 0x0A;
  std::uint8_t hardware = 0x50;
  std::uint8_t status3 = 0x02;
  std::uint32_t serial = 123456;
  std::string text = "ABC";  // padded with zero bytes to 32
};

inline ByteVector Record(const RecordFields& fields) {
  ByteVector record(72, 0x33);
  record[0] = fields.status0;
  record[1] = fields.firmware;
  record[2] = fields.hardware;
  record[3] = fields.status3;
  for (int i = 0; i < 4; ++i) record[4 + i] = static_cast<std::uint8_t>(fields.serial >> (8 * i));
  for (std::size_t i = 0; i < 32; ++i) {
    record[8 + i] = i < fields.text.size() ? static_cast<std::uint8_t>(fields.text[i]) : 0;
  }
  return record;
}

// The 16-byte database version field: the text, padded with zero bytes.
inline ByteVector DatabaseVersion(std::string_view text) {
  ByteVector version(16, 0);
  std::copy(text.begin(), text.end(), version.begin());
  return version;
}

inline constexpr std::string_view kDefaultDatabaseVersion = "DB 2026.11";

// The greeting, then the handshake answered at attempt `answer_at` (the
// attempts before it go unanswered).
inline void ScriptConnect(FakePort& port, const std::string& path, int answer_at = 1) {
  port.QueueRead(path, kIdentBanner);
  port.QueueSilence(path, answer_at - 1);
  port.QueueRead(path, Bytes(kHandshakeReply));
}

// A whole readout: the record, the database version and DoneReply.
inline void ScriptReadout(FakePort& port, const std::string& path, const RecordFields& fields = {},
                          std::string_view version = kDefaultDatabaseVersion) {
  port.QueueRead(path, Record(fields));
  port.QueueRead(path, DatabaseVersion(version));
  port.QueueRead(path, Bytes(kDoneReply));
}

}  // namespace tolvarin::testing
