#include "cli/reporter.h"

#include <algorithm>
#include <cmath>

#include "cli/json_line.h"
#include "protocol/messages.h"

namespace tolvarin::cli {
namespace {

using std::chrono::steady_clock;

// A terminal is redrawn at most this often; the last state is always drawn.
constexpr std::chrono::milliseconds kRedrawInterval{100};
// Without a terminal, progress is written at every tenth.
constexpr int kLinePercentStep = 10;
// Erases the rest of the terminal line after a carriage return.
constexpr std::string_view kEraseLine = "\r\x1b[K";

std::string Duration(double seconds) {
  const auto whole = static_cast<long long>(std::llround(seconds));
  char text[32];
  if (whole >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
  }
  return text;
}

}  // namespace

ProgressFigures ComputeProgress(std::int64_t sent, std::int64_t total, std::int64_t sent_since_start,
                                steady_clock::duration elapsed) {
  ProgressFigures figures;
  figures.sent = sent;
  figures.total = total;
  figures.percent = total > 0 ? static_cast<int>(sent * 100 / total) : 100;
  const double seconds = std::chrono::duration<double>(elapsed).count();
  if (seconds > 0 && sent_since_start > 0) {
    figures.bytes_per_second = static_cast<double>(sent_since_start) / seconds;
    figures.seconds_left = static_cast<double>(total - sent) / *figures.bytes_per_second;
  }
  return figures;
}

std::string FormatProgress(const ProgressFigures& figures) {
  char head[64];
  std::snprintf(head, sizeof head, "%3d%%  %lld/%lld bytes", figures.percent,
                static_cast<long long>(figures.sent), static_cast<long long>(figures.total));
  std::string line = head;
  if (figures.bytes_per_second) {
    char rate[32];
    std::snprintf(rate, sizeof rate, "  %.1f KiB/s", *figures.bytes_per_second / 1024.0);
    line += rate;
  }
  if (figures.seconds_left && figures.sent < figures.total) {
    line += "  " + Duration(*figures.seconds_left) + " left";
  }
  return line;
}

namespace {

// The length of the well-formed UTF-8 sequence at the start of `text`, or 0
// when its first byte does not begin one (a byte of another encoding, a stray
// continuation byte, a sequence cut short, an overlong form, a surrogate).
std::size_t Utf8SequenceLength(std::string_view text) {
  const auto byte = [&text](std::size_t at) { return static_cast<unsigned char>(text[at]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char second_low = 0x80;  // the range of the second byte
  unsigned char second_high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) second_low = 0xA0;
    if (lead == 0xED) second_high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) second_low = 0x90;
    if (lead == 0xF4) second_high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length || byte(1) < second_low || byte(1) > second_high) return 0;
  for (std::size_t at = 2; at < length; ++at) {
    if (byte(at) < 0x80 || byte(at) > 0xBF) return 0;
  }
  return length;
}

}  // namespace

std::string EscapeControls(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  char code[8];
  for (std::size_t at = 0; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    const std::size_t length = Utf8SequenceLength(text.substr(at));
    if (length == 0 || byte < 0x20 || byte == 0x7F) {
      // A terminal set for 8 bits takes a lone byte from 0x80 to 0x9F as a C1
      // control (0x9B opens a control sequence); one set for UTF-8 may read a
      // malformed sequence leniently. Only well-formed UTF-8 goes out.
      std::snprintf(code, sizeof code, "\\x%02x", byte);
      escaped += code;
      ++at;
    } else if (length == 2 && byte == 0xC2 && static_cast<unsigned char>(text[at + 1]) <= 0x9F) {
      // U+0080 to U+009F: the C1 controls, which a terminal obeys as such.
      std::snprintf(code, sizeof code, "\\u%04x", static_cast<unsigned char>(text[at + 1]));
      escaped += code;
      at += 2;
    } else {
      escaped.append(text.substr(at, length));
      at += length;
    }
  }
  return escaped;
}

Reporter::Reporter(OutputFormat format, ProgressStyle progress, std::FILE* out, std::FILE* err, NowFunction now)
    : format_(format), progress_(progress), out_(out), err_(err), now_(std::move(now)) {}

void Reporter::ForDevice(SharedOutput& shared, std::size_t block_line, std::int32_t port) {
  shared_ = &shared;
  block_line_ = block_line;
  port_ = port;
  prefix_ = "port " + std::to_string(port) + ": ";
}

void Reporter::Emit(std::FILE* stream, std::string_view line) { WriteLine(stream, prefix_ + EscapeControls(line)); }

void Reporter::EmitJson(const std::string& line) { WriteLine(out_, line); }

JsonLine Reporter::Event(std::string_view name) const {
  JsonLine line(name);
  if (port_) line.Add("port", static_cast<std::int64_t>(*port_));
  return line;
}

void Reporter::WriteLine(std::FILE* stream, std::string_view line) {
  EndRedrawnLine();
  last_status_line_.clear();
  Put(stream, std::string(line) + '\n');
}

void Reporter::Put(std::FILE* stream, std::string_view bytes) {
  bool& lost = stream == out_ ? out_lost_ : err_lost_;
  if (lost) return;
  if (shared_ != nullptr) {
    if (!shared_->Write(stream, bytes)) lost = true;
    return;
  }
  std::fwrite(bytes.data(), 1, bytes.size(), stream);
  // Every event is flushed at once: a program following the output must see
  // it when it happens, and stdout and stderr must stay in order on a terminal.
  std::fflush(stream);
  // A reader that went away (EPIPE: `| head -1`) or a terminal that hung up
  // (EIO) takes no more output; the update goes on to its verdict and exit
  // status all the same, and nothing more is tried on that stream.
  if (std::ferror(stream) != 0) lost = true;
}

void Reporter::Status(const tolvarin::Status& status) {
  const std::string text = StatusText(status);
  const bool page_counter = status.kind == StatusKind::kPageSent;
  status_ = text;
  if (progress_ == ProgressStyle::kNone) return;
  if (format_ == OutputFormat::kJson) {
    // The page counter changes with every page; progress events carry it.
    if (!page_counter) EmitJson(Event("status").Add("text", text).Finish());
    return;
  }
  if (progress_ == ProgressStyle::kRedrawnLine) {
    line_dirty_ = true;
    Redraw(!page_counter);
    return;
  }
  // A text repeated right after itself says nothing new.
  if (page_counter || text == last_status_line_) return;
  Emit(out_, text);
  last_status_line_ = text;
}

void Reporter::UploadStarted(std::int64_t total) {
  // The wire starts carrying the image with its first page.
  const auto now = now_();
  upload_start_ = now;
  wire_.Start(now);
  upload_total_ = total;
  figures_.reset();
  last_percent_reported_ = -1;
}

void Reporter::Progress(std::int64_t sent) {
  if (!upload_total_) return;  // no upload has started
  const auto now = now_();
  wire_.Written(sent, now);
  ShowProgress(now);
}

void Reporter::Tick() {
  if (!upload_total_ || !figures_ || figures_->sent >= *upload_total_) return;
  ShowProgress(now_());
}

void Reporter::ImageTakenIn() {
  if (!upload_total_ || !figures_ || figures_->sent >= *upload_total_) return;
  wire_.AllTakenIn();
  ShowProgress(now_());
}

void Reporter::ShowProgress(steady_clock::time_point now) {
  const std::int64_t total = *upload_total_;
  const auto carried = static_cast<std::int64_t>(wire_.Carried(now));
  figures_ = ComputeProgress(carried, total, carried, now - upload_start_);
  // Only a device confirming the image sooner than the line could have carried
  // it (an emulated one without a wire) would push the rate past the line's.
  if (figures_->bytes_per_second) {
    figures_->bytes_per_second = std::min(*figures_->bytes_per_second, WireModel::kWireBytesPerSecond);
  }
  if (progress_ == ProgressStyle::kNone) return;

  const int percent = figures_->percent;
  if (format_ == OutputFormat::kJson) {
    if (percent == last_percent_reported_) return;
    last_percent_reported_ = percent;
    JsonLine line = Event("progress");
    line.Add("sent", carried).Add("total", total).Add("percent", percent);
    if (figures_->bytes_per_second) line.Add("bytes_per_second", *figures_->bytes_per_second);
    if (figures_->seconds_left) line.Add("seconds_left", *figures_->seconds_left);
    EmitJson(line.Finish());
    return;
  }
  if (progress_ == ProgressStyle::kRedrawnLine) {
    line_dirty_ = true;
    Redraw(carried >= total);
    return;
  }
  const int step = percent / kLinePercentStep;
  if (step == last_percent_reported_) return;
  last_percent_reported_ = step;
  Emit(out_, FormatProgress(*figures_));
}

void Reporter::Redraw(bool force) {
  const auto now = now_();
  if (!line_dirty_ || (!force && line_showing_ && now - last_redraw_ < kRedrawInterval)) return;
  std::string line;
  if (figures_) {
    line += FormatProgress(*figures_);
    if (!status_.empty()) line += "  ";
  }
  line += EscapeControls(status_);
  if (shared_ != nullptr && port_) {
    // One of several devices: its line of the shared block.
    shared_->SetLine(block_line_, prefix_ + line);
  } else {
    Put(out_, std::string(kEraseLine) + line);
  }
  line_showing_ = true;
  line_dirty_ = false;
  last_redraw_ = now;
}

void Reporter::EndRedrawnLine() {
  if (!line_showing_) return;
  // Whatever changed since the last redraw is shown before the line is left.
  if (line_dirty_) Redraw(true);
  // A line of the shared block stays where it is.
  if (shared_ == nullptr || !port_) Put(out_, "\n");
  line_showing_ = false;
  last_status_line_ = status_;
  figures_.reset();
}

void Reporter::Note(std::string_view text) {
  if (format_ == OutputFormat::kJson) {
    EmitJson(Event("message").Add("text", text).Finish());
    return;
  }
  Emit(out_, text);
}

void Reporter::Error(std::string_view text) {
  if (format_ == OutputFormat::kJson) EmitJson(Event("error").Add("text", text).Finish());
  Emit(err_, text);
}

namespace {

void AddAdapter(JsonLine& line, const std::optional<UsbAdapter>& adapter) {
  if (!adapter) return;
  line.Add("usb_manufacturer", adapter->manufacturer)
      .Add("usb_product", adapter->product)
      .Add("usb_serial", adapter->serial_number);
}

}  // namespace

void Reporter::ScanResult(bool found, std::int32_t port, std::string_view port_description,
                          const std::optional<UsbAdapter>& adapter) {
  // In text the scan's own message ("Auto scan to COM 3 (/dev/ttyUSB0 [...])")
  // says it all.
  if (format_ != OutputFormat::kJson) return;
  JsonLine line("scan");
  line.Add("found", found);
  if (found) {
    line.Add("port", static_cast<std::int64_t>(port)).Add("path", port_description);
    AddAdapter(line, adapter);
  }
  EmitJson(line.Finish());
}

void Reporter::Device(const DeviceReport& device, DeviceFields fields, std::int32_t port,
                      std::string_view port_description, const std::optional<UsbAdapter>& adapter) {
  if (format_ == OutputFormat::kJson) {
    JsonLine line("device");
    line.Add("port", static_cast<std::int64_t>(port)).Add("path", port_description);
    AddAdapter(line, adapter);
    if (device.record) {
      line.Add("firmware", VersionText(device.record->firmware))
          .Add("hardware", VersionText(device.record->hardware))
          .Add("serial", static_cast<std::int64_t>(device.record->serial));
    }
    if (device.database) line.Add("database", *device.database);
    EmitJson(line.Finish());
    return;
  }
  // The labels exactly as the window shows them; the serial number is one of
  // the window's hidden labels, shown by `info` only.
  if (device.record) {
    Emit(out_, std::string(text::kFirmwarePrefix) + VersionText(device.record->firmware));
    Emit(out_, std::string(text::kHardwarePrefix) + VersionText(device.record->hardware));
    if (fields == DeviceFields::kVersionsAndSerial) {
      Emit(out_, std::string(text::kSerialPrefix) + std::to_string(device.record->serial));
    }
  }
  if (device.database) Emit(out_, std::string(text::kDatabaseVersionPrefix) + *device.database);
}

void Reporter::Verdict(const VerdictReport& verdict) {
  const bool ok = verdict.status == ExitStatus::kSuccess;
  if (format_ == OutputFormat::kJson) {
    JsonLine line = Event("verdict");
    line.Add("command", ToString(verdict.command))
        .Add("ok", ok)
        .Add("exit_status", ToInt(verdict.status))
        .Add("status", ToString(verdict.status))
        .Add("outcome", verdict.outcome);
    if (!verdict.text.empty()) line.Add("text", verdict.text);
    if (verdict.file) line.Add("file", *verdict.file);
    EmitJson(line.Finish());
    if (!ok && !verdict.text.empty()) Emit(err_, verdict.text);
    return;
  }
  if (verdict.text.empty()) {
    EndRedrawnLine();
    return;
  }
  if (!ok) {
    Emit(err_, verdict.text);
    return;
  }
  // Not twice in a row: the status line may already say it (" Test wave over.....").
  EndRedrawnLine();
  if (verdict.text == last_status_line_ && progress_ != ProgressStyle::kNone) return;
  Emit(out_, verdict.text);
}

void Reporter::Summary(std::int32_t port, std::string_view port_description, ExitStatus status,
                       std::string_view outcome) {
  const bool ok = status == ExitStatus::kSuccess;
  if (format_ == OutputFormat::kJson) {
    EmitJson(JsonLine("summary")
                 .Add("port", static_cast<std::int64_t>(port))
                 .Add("path", port_description)
                 .Add("ok", ok)
                 .Add("exit_status", ToInt(status))
                 .Add("status", ToString(status))
                 .Add("outcome", outcome)
                 .Finish());
    return;
  }
  // "port 2: ok (done)", "port 3: failed, checksum-error (checksum error)"
  std::string line = "port " + std::to_string(port) + ": ";
  line += ok ? std::string("ok") : "failed, " + std::string(ToString(status));
  if (!outcome.empty()) line += " (" + std::string(outcome) + ")";
  Emit(out_, line);
}

void Reporter::TraceLine(std::string_view line) { Emit(err_, line); }

}  // namespace tolvarin::cli
