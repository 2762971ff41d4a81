/*
 * Reaches the main window and message boxes through a WindowSystem registered with SetWindowSystem
 * and kept in one shared state. Each call looks the window up by its title afresh. When no system
 * is set or no window has that title, a call does nothing, and the port selection reads -1.
 */
#include "protocol/window_access.h"

namespace tolvarin {
namespace {

struct State {
  WindowSystem* system = nullptr;
};

// A function-local static is built on first use, so registering the system does not depend on the
// order in which other files' statics are initialised.
State& GetState() {
  static State state;
  return state;
}

MainWindowAccess* FindMainWindow() {
  WindowSystem* system = GetState().system;
  return system != nullptr ? system->FindWindowByTitle(kWindowTitle) : nullptr;
}

}  // namespace

void SetWindowSystem(WindowSystem* system) { GetState().system = system; }

WindowSystem* CurrentWindowSystem() { return GetState().system; }

void SetMainWindowText(int control_id, std::string_view text) {
  if (MainWindowAccess* window = FindMainWindow()) window->SetControlText(control_id, text);
}

void EnableMainWindowControl(int control_id, bool enable) {
  if (MainWindowAccess* window = FindMainWindow()) window->EnableControl(control_id, enable);
}

int MainWindowPortSelection() {
  MainWindowAccess* window = FindMainWindow();
  return window != nullptr ? window->PortListSelection() : -1;
}

void SelectMainWindowPort(int index) {
  if (MainWindowAccess* window = FindMainWindow()) window->SetPortListSelection(index);
}

void ShowMessageBox(MessageOwner owner, std::string_view text, std::string_view caption) {
  if (WindowSystem* system = GetState().system) system->ShowMessage(owner, text, caption);
}

}  // namespace tolvarin
