// The main window: the buttons that start every device operation, the hidden
// port list, the device labels and the status line that show what the device
// session does.
//
// The window is built from its dialog template (dialog_template.h) and owns
// one device session. The session's events reach the window through the
// window's event adapter (window_events.h), which shows them through the
// window's MainWindowView. Its command handlers stage an
// image, run the device operation and put the honest outcome on the status
// line; the device logic itself lives in protocol/ and images/.
//
// Each operation runs on a worker thread under a DeviceOperationRunner, in the
// device's order, while the handler of its button waits in a local event loop:
// the window keeps painting and answering, input made meanwhile is dropped,
// and no second operation starts. Closing the window
// while an operation runs (close button, Esc, the window manager's close) is
// refused and the window simply stays: the operation cannot be interrupted
// without leaving the device half-written, and the status line keeps showing
// its progress rather than a notice that would hide it. The close can be
// repeated once the operation has ended.
//
// A stop asked from outside (a signal, ui/stop_signals.h) stops the upload
// that runs, and the window starts nothing more: no second operation, no file
// chooser.
//
// The window is never painted minimised on this desktop, so it has no painting
// of its own for that state.
#pragma once

#include <QDialog>
#include <QRgb>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "link/clock.h"
#include "protocol/device_session.h"
#include "protocol/link_log.h"
#include "protocol/upload.h"
#include "protocol/wire_model.h"
#include "ui/device_operation.h"
#include "ui/event_relay.h"
#include "ui/qt_window_system.h"
#include "ui/window_events.h"

class QComboBox;
class QLabel;
class QMenu;
class QTimer;

namespace tolvarin::ui {

class HoverButton;

// The window's text colour and the background of the window and of every
// static control.
inline constexpr QRgb kTextColour = qRgb(4, 97, 149);
inline constexpr QRgb kBackgroundColour = qRgb(203, 215, 221);

// Asks the user for a file: returns its path, or an empty text when the user
// chose none. Tests put their own in place of the desktop's file chooser.
using FileChooser =
    std::function<QString(QWidget* parent, const QString& caption, const QString& folder, const QString& filter)>;
QString ChooseFileWithDialog(QWidget* parent, const QString& caption, const QString& folder, const QString& filter);

class UpdateDialog final : public QDialog, public MainWindowView {
  Q_OBJECT
 public:
  explicit UpdateDialog(QWidget* parent = nullptr);
  ~UpdateDialog() override;

  // MainWindowView: texts are UTF-8. A device label's caption is shown in
  // the window's language, its value as it is.
  void ShowStatus(std::string_view text) override;
  void ShowDeviceLabel(DeviceLabel label, std::string_view caption, std::string_view value) override;
  void EnableUpdates() override;
  void ShowPortSelected(int index) override;
  void ShowMessage(MessageOwner owner, std::string_view text, std::string_view caption) override;
  void ShowImageSize(std::int32_t size) override;
  // The status line fills as far as the wire has carried the bytes handed to the port.
  void ShowUploadStarted(std::int64_t total) override;
  void ShowUploadProgress(std::int64_t sent) override;
  // The device has taken in every byte it was going to: the fill is complete.
  void ShowImageTakenIn() override;

  // A control's text by its number (a whole text of the window, translated
  // as a whole), its enabled state, and the port list's selection.
  void SetControlText(int control_id, std::string_view text);
  void EnableControl(int control_id, bool enable);
  void SetPortListSelection(int index);

  // The window's device session (UseDeviceLink replaces it).
  DeviceSession& Session() { return *session_; }
  // Selects the port the next connection opens (the port list follows).
  void SelectPort(int index) { session_->SelectPort(index); }
  // A new session on `backend` and `clock` (nullptr: termios, the system
  // clock), for tests; not while an operation runs. The window's progress
  // reads `clock` too. The protocol log and a StopSignalBridge follow the new
  // session (SessionReplaced).
  void UseDeviceLink(PortBackend* backend, Clock* clock);
  // Writes the protocol log of the window's session, whichever it is, to
  // `trace`, with times since `start`. From the operations' thread.
  void SetProtocolLog(TraceLineSink trace, std::chrono::steady_clock::time_point start);

  // A stop asked from outside: the upload that runs stops before its next
  // page, and nothing more starts (no operation, no file chooser).
  void RequestStop();
  bool StopRequested() const { return stop_requested_; }
  // Where the session's message boxes are shown; tests capture them.
  void SetMessagePresenter(MessagePresenter presenter) { window_system_.SetPresenter(std::move(presenter)); }

  // The control numbered `id`, or nullptr.
  QWidget* Control(int id) const;
  HoverButton* Button(int id) const;
  QLabel* Label(int id) const;
  QComboBox* PortList() const;
  // Every control, numbered or not, in template order.
  const std::vector<QWidget*>& TemplateControls() const { return template_controls_; }

  // The command handlers. Each runs its device operation to the end, unless
  // another one is running, in which case it does nothing.
  void OnOK();           // database update: button 1 and Enter
  void OnVoiceUpdate();  // voice-data update: button 1005
  void OnScanPorts();    // port scan: button 1014
  void OnVoiceTest();    // voice test: button 1006, which stays hidden

  // The window's system commands. The about command (0x0010, whatever its low
  // four bits) opens the about box and returns true; any other value is left
  // to the desktop and returns false.
  bool HandleSystemCommand(std::uint32_t command);
  // The window's own system-menu entries, as its context menu offers them.
  QMenu* CreateSystemMenu(QWidget* parent);

  // The folder whose CameraDB.sr and Wave.bin the updates use (at first the
  // current directory).
  void SetWorkFolder(const QString& folder) { work_folder_ = folder; }
  const QString& WorkFolder() const { return work_folder_; }
  // When a file is not in the work folder, the user is offered this chooser
  // after the message; the folder chosen becomes the work folder and is
  // remembered for the chooser's next start.
  void SetFileChooser(FileChooser chooser) { choose_file_ = std::move(chooser); }


  bool OperationRunning() const { return operations_.Running(); }
  const DeviceOperationRunner& Operations() const { return operations_; }

  // The OK command: the database update. It never closes the window.
  void accept() override;
  // The cancel command (button 2, Esc, closing the window): ends the dialog,
  // unless an operation is running.
  void reject() override;

 signals:
  void ControlTextChanged(int control_id, const QString& text);
  void OperationEnded();
  // Session() is another session; the one it replaces is still there.
  void SessionReplaced();

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void CreateControls();
  // Shows `shown` on the label or button numbered `control_id`.
  void ShowControlText(int control_id, const QString& shown);
  void RunDeviceOperation(const std::function<void()>& operation);
  // From the running operation's thread: `action` on the window's thread, in
  // order with the session's events.
  void OnWindow(std::function<void()> action) { relay_.Post(std::move(action)); }
  // From the running operation's thread: a message box, which the operation
  // waits for.
  void ShowFromOperation(MessageOwner owner, const std::string& text, std::string_view caption = {});
  // The update of one file: stages it and has the device take it. Returns
  // false when the file was not there (its message has been shown).
  bool UpdateDatabaseFrom(const QString& path);
  bool UpdateVoiceDataFrom(const QString& path);
  // On the operation's thread, once a file is staged: its size on the window,
  // the upload, and how it ended on the status line.
  // One update job of `kind` from the file at `path`; false when the file
  // was not there (so that the chooser is offered).
  bool UpdateFrom(ImageKind kind, const QString& path);
  // After a file was not found: the chooser, starting in the last folder
  // chosen (else Downloads); the path chosen, or empty.
  QString OfferChooser(std::string_view file_name);
  // What to do when a connection could not open the port.
  void ExplainRefusedPort(UploadOutcome outcome);
  // After an operation that threw: the port put back, and a box that says so.
  void ReportFailedOperation();
  // Makes the session, its events carried to this window.
  void CreateSession(PortBackend* backend, Clock* clock);
  void RefreshProgress();

  std::map<int, QWidget*> controls_;
  std::vector<QWidget*> template_controls_;
  QtWindowSystem window_system_;
  WindowEventAdapter adapter_{*this};
  UiThreadRelay relay_;
  RelayedEvents events_{relay_, adapter_};
  std::unique_ptr<DeviceSession> session_;
  TraceLineSink trace_;
  std::chrono::steady_clock::time_point trace_start_;
  std::unique_ptr<LinkLog> link_log_;  // on session_'s link, while there is a trace
  DeviceOperationRunner operations_{relay_};
  bool stop_requested_ = false;
  QString work_folder_;
  FileChooser choose_file_;
  // The window's own time, for the fill; the session's clock belongs to the
  // operation's thread.
  Clock* clock_;
  WireModel wire_;
  std::optional<std::int64_t> upload_total_;  // while an upload's progress is shown
  QTimer* progress_timer_ = nullptr;          // moves the fill while the device takes in the image
};

}  // namespace tolvarin::ui
