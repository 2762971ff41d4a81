// What the termios backend shows of itself beyond PortBackend: the hooks its
// tests use, and the Ctrl-\ handler. Linux only.
#pragma once

namespace tolvarin {

// The termios backend's access to a port's modem lines (TIOCM_DTR, TIOCM_RTS).
// A pseudo-terminal has none, so tests of the line handling install a fake.
class ModemLineAccess {
 public:
  virtual ~ModemLineAccess() = default;
  // The lines as they are; false when the port has no modem lines.
  virtual bool Get(int fd, int& lines) = 0;
  virtual void Raise(int fd, int lines) = 0;
  virtual void Lower(int fd, int lines) = 0;
};
// Installs `access` for the termios backend; nullptr restores the ioctl calls.
void SetModemLineAccessForTesting(ModemLineAccess* access);

// The steps of the termios backend's open, in order, each named for what has
// just been done. Tests watch them to act between two steps (re-point a port's
// name, start another user, call RestorePortsForExit()).
enum class OpenStep {
  kChecked,       // the name resolved and the device found free; nothing opened
  kOpened,        // opened, found to be the device checked, locked; nothing changed
  kPublished,     // its settings saved and published for RestorePortsForExit()
  kExclusive,     // the exclusive flag taken
  kConfigured,    // made raw, 115200 8N1
  kCheckedAgain,  // found free again with the port held
  kLinesRaised,   // DTR and RTS raised: the port is open
};
class OpenStepObserver {
 public:
  virtual ~OpenStepObserver() = default;
  virtual void After(OpenStep step) = 0;
};
// Installs `observer` for every termios backend's opens; nullptr removes it.
void SetOpenStepObserverForTesting(OpenStepObserver* observer);
// Lets the termios backends change their ports again after a test called
// RestorePortsForExit(), which otherwise holds for the rest of the program.
void CancelExitForTesting();

// Ctrl-\ (SIGQUIT) ends a program at once, with a core dump where enabled,
// and no program stops it; installs a handler that puts the open ports back
// (RestorePortsForExit) and then lets the signal end the program as it would
// have. For programs that leave SIGQUIT otherwise as it is.
void RestorePortsOnQuitSignal();

}  // namespace tolvarin
