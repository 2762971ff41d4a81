/*
 * Records each window call into public maps and lists for tests to inspect. While `present` is
 * false, texts, enabled states and the port selection are dropped, but message boxes and upload
 * progress are still recorded.
 */
#include "support/recording_window.h"

#include <utility>

namespace tolvarin::testing {

void RecordingWindow::SetText(int control_id, std::string text) {
  if (!present) return;
  // The history takes its copy before the move below empties `text`, so both maps end with the
  // same latest text.
  text_history[control_id].push_back(text);
  texts[control_id] = std::move(text);
}

void RecordingWindow::Enable(int control_id, bool enable) {
  if (present) enabled[control_id] = enable;
}

void RecordingWindow::ShowStatus(std::string_view text) { SetText(control::kStatusText, std::string(text)); }

void RecordingWindow::ShowDeviceLabel(DeviceLabel label, std::string_view caption, std::string_view value) {
  // Caption and value are joined with nothing between: "Serial: " and "42" give "Serial: 42".
  SetText(ControlOf(label), std::string(caption) + std::string(value));
}

// Enabling updates also disables the port list, recorded as false.
void RecordingWindow::EnableUpdates() {
  Enable(control::kPortList, false);
  Enable(control::kVoiceDataButton, true);
  Enable(control::kDatabaseButton, true);
  Enable(control::kVoiceTestButton, true);
}

void RecordingWindow::ShowPortSelected(int index) {
  if (!present) return;
  selection = index;
  selections.push_back(index);
}

void RecordingWindow::ShowMessage(MessageOwner owner, std::string_view text, std::string_view caption) {
  messages.push_back({owner, std::string(text), std::string(caption)});
}

void RecordingWindow::ShowImageSize(std::int32_t size) { SetText(control::kSizeLabel, std::to_string(size)); }
void RecordingWindow::ShowUploadStarted(std::int64_t total) { progress.push_back("start " + std::to_string(total)); }
void RecordingWindow::ShowUploadProgress(std::int64_t sent) { progress.push_back("sent " + std::to_string(sent)); }
void RecordingWindow::ShowImageTakenIn() { progress.push_back("taken in"); }

}  // namespace tolvarin::testing
