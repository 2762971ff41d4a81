// A main window that records what the device code shows, by control number:
// control texts (a device label's caption and value as one text, with their
// history), enabled states, the port list's selection and message boxes.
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

class RecordingWindow final : public MainWindowView {
 public:
  // The window can be taken away to check that texts then go nowhere (the
  // message boxes still show).
  bool present = true;
  std::map<int, std::string> texts;
  std::map<int, std::vector<std::string>> text_history;
  std::map<int, bool> enabled;
  int selection = -1;
  std::vector<int> selections;  // every selection set, in order
  std::vector<RecordedMessage> messages;
  // The upload's course as the window is told it: "start <total>", "sent <n>", "taken in".
  std::vector<std::string> progress;

  void ShowStatus(std::string_view text) override;
  void ShowDeviceLabel(DeviceLabel label, std::string_view caption, std::string_view value) override;
  void EnableUpdates() override;
  void ShowPortSelected(int index) override;
  void ShowMessage(MessageOwner owner, std::string_view text, std::string_view caption) override;
  void ShowImageSize(std::int32_t size) override;
  void ShowUploadStarted(std::int64_t total) override;
  void ShowUploadProgress(std::int64_t sent) override;
  void ShowImageTakenIn() override;

  const std::vector<std::string>& History(int control_id) { return text_history[control_id]; }

 private:
  void SetText(int control_id, std::string text);
  void Enable(int control_id, bool enable);
};

}  // namespace tolvarin::testing
