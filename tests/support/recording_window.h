// A window system that records what the device code shows: control texts (with
// their history), enabled states, the port list's selection and message boxes.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ui/window_contract.h"

namespace tolvarin::testing {

struct RecordedMessage {
  MessageOwner owner;
  std::string text;
  std::string caption;
  bool operator==(const RecordedMessage&) const = default;
};

class RecordingWindow final : public WindowSystem, public MainWindowAccess {
 public:
  // The window can be taken away to check that texts then go nowhere.
  bool present = true;
  std::map<int, std::string> texts;
  std::map<int, std::vector<std::string>> text_history;
  std::map<int, bool> enabled;
  int selection = -1;
  std::vector<int> selections;  // every selection set, in order
  std::vector<RecordedMessage> messages;
  // The upload's course as the window is told it: "start <total>", "sent <n>", "taken in".
  std::vector<std::string> progress;

  MainWindowAccess* FindWindowByTitle(std::string_view title) override;
  void ShowMessage(MessageOwner owner, std::string_view text, std::string_view caption) override;
  void OnUploadStarted(std::int64_t total) override;
  void OnUploadProgress(std::int64_t sent) override;
  void OnImageTakenIn() override;
  void SetControlText(int control_id, std::string_view text) override;
  void EnableControl(int control_id, bool enable) override;
  void SetPortListSelection(int index) override;

  const std::vector<std::string>& History(int control_id) { return text_history[control_id]; }
};

}  // namespace tolvarin::testing
