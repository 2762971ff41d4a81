#include "support/recording_window.h"

namespace tolvarin::testing {

MainWindowAccess* RecordingWindow::FindWindowByTitle(std::string_view title) {
  return present && title == kWindowTitle ? this : nullptr;
}

void RecordingWindow::ShowMessage(MessageOwner owner, std::string_view text, std::string_view caption) {
  messages.push_back({owner, std::string(text), std::string(caption)});
}

void RecordingWindow::OnUploadProgress(std::int64_t sent, std::int64_t total) { progress.emplace_back(sent, total); }

void RecordingWindow::SetControlText(int control_id, std::string_view text) {
  texts[control_id] = std::string(text);
  text_history[control_id].emplace_back(text);
}

void RecordingWindow::EnableControl(int control_id, bool enable) { enabled[control_id] = enable; }

void RecordingWindow::SetPortListSelection(int index) {
  selection = index;
  selections.push_back(index);
}

}  // namespace tolvarin::testing
