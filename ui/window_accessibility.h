// What the main window presents to assistive technology.
//
// The window keeps some controls hidden for good: the 256-entry port list,
// the voice-test button and two device labels. A screen reader must not read
// them out (a user would hear "COM001" to "COM256" with no way to reach them),
// so the window's accessible object lists only the controls that are shown.
#pragma once

namespace tolvarin::ui {

// Installs, once per process, the accessible object of the main window.
void InstallWindowAccessibility();

}  // namespace tolvarin::ui
