#include "support/recording_window.h"

namespace tolvarin::testing {

MainWindowAccess* RecordingWindow::FindWindowByTitle(std::string_view title) {
  return present && title == kWindowTitle ? this : nullptr;
}

void RecordingWindow::ShowMessage(MessageOwner owner, std::string_view text, std::string_view caption) {
  messages.push_back({owner, std::string(text), std::string(caption)});
}

void RecordingWindow::OnUploadStarted(std::int64_t total) { progress.push_back("start " + std::to_string(total)); }
void RecordingWindow::OnUploadProgress(std::int64_t sent) { progress.push_back("sent " + std::to_string(sent)); }
void RecordingWindow::OnImageTakenIn() { progress.push_back("taken in"); }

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
