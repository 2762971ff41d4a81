// What the main window presents to assistive technology.
//
// The window keeps some controls hidden for good: the 256-entry port list,
// the voice-test button and two device labels. A screen reader must not read
// them out (a user would hear "COM001" to "COM256" with no way to reach them),
// so the window's accessible object lists only the controls that are shown.
// The status line is presented as a status bar whose changes are announced.
#pragma once

#include <QString>

class QLabel;

namespace tolvarin::ui {

// The object name the window gives its status line.
QString StatusLineObjectName();
// Tells assistive technology that the status line shows a new text.
void AnnounceStatusChange(QLabel* status_line);

// Installs, once per process, the accessible object of the main window.
void InstallWindowAccessibility();

}  // namespace tolvarin::ui
